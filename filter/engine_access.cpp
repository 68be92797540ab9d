// mkvsplit's engine access: the query that finds it on the filter and the engine under its lock.
#include "filter/engine_access.h"

#include <cstring>

#include "engine/engine.h"
#include "filter/base_splitter.h"
#include "nv_build_stamp.h"
#include "platform/dshow/combase.h"

HRESULT CMkvEngineAccess::QueryEngineAccess(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMkvEngineAccess) return GetInterface(static_cast<IMkvEngineAccess*>(this), ppv);
  // *ppv is left unwritten here.
  return E_NOINTERFACE;
}

STDMETHODIMP CMkvEngineAccess::VisitEngine(const char* buildStamp, MkvEngineVisit visit, void* context) {
  if (buildStamp == nullptr || visit == nullptr) return E_POINTER;
  // Objects of another build may be laid out differently: the caller would misread them.
  if (std::strcmp(buildStamp, NV_BUILD_STAMP) != 0) return E_ACCESSDENIED;
  // The check for an open file and the visit share one WithEngine call, so the engine lock covers
  // both and the file cannot close between them.
  return m_pFilter->WithEngine([&](CMkvElementParser* engine) -> HRESULT {
    if (engine == nullptr || engine->Segment() == nullptr) return VFW_E_NOT_CONNECTED;
    visit(engine, context);
    return S_OK;
  });
}
