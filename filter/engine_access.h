// IMkvEngineAccess: the splitter's private interface for its own command line. mkvsplit loads the
// module, connects a file and reads what the filter's engine found in it (the element tree,
// the tracks, the seek index) from the filter's own opening of the file instead of opening it a
// second time.
//
// The caller reads C++ objects of the module directly. That is sound only when mkvsplit and the
// module come from one build: the same engine headers, compiler, flags and sanitizers, so the
// same object layouts and the same inline code. Each side compiles in the build stamp of its
// build (NV_BUILD_STAMP, cmake/BuildStamp.cmake) and the caller hands its own; the filter refuses
// any other. It is no interface for other hosts: its IID is ours alone and it promises nothing
// across builds. The Windows module answers it too (it has a stamp of its own build), though no
// Windows program calls it.
//
// The declaration depends only on platform/com, so that mkvsplit calls it without linking the
// filter.
#pragma once

#include "platform/com/unknown.h"

class CMkvElementParser;
class CBaseSplitter;

// {B5D05D35-3F2C-4C2E-B42F-84823FF403BC}
NV_DEFINE_GUID(IID_IMkvEngineAccess, 0xB5D05D35, 0x3F2C, 0x4C2E, 0xB4, 0x2F, 0x84, 0x82, 0x3F, 0xF4, 0x03, 0xBC);

// What visit receives: the opened engine, read-only, and the caller's context.
using MkvEngineVisit = void (*)(const CMkvElementParser* engine, void* context);

struct IMkvEngineAccess : public IUnknown {
  // Calls visit(engine, context) once, on the calling thread, under the filter's engine lock, and
  // returns S_OK. Refused without a call: E_POINTER for a null stamp or visit, E_ACCESSDENIED when
  // buildStamp differs from the filter's own, VFW_E_NOT_CONNECTED when no file is open. The
  // engine's element tree and tracks stay as the open left them while the file is connected;
  // what streaming changes (positions, seek state) is consistent only while the filter is
  // stopped. visit must not call back into the filter.
  STDMETHOD(VisitEngine)(const char* buildStamp, MkvEngineVisit visit, void* context) PURE;
};

// The filter's implementation, a base of CMkvSplitter (whose IUnknown answers for it).
class CMkvEngineAccess : public IMkvEngineAccess {
 public:
  explicit CMkvEngineAccess(CBaseSplitter* filter) : m_pFilter(filter) {}
  virtual ~CMkvEngineAccess() = default;
  CMkvEngineAccess(const CMkvEngineAccess&) = delete;
  CMkvEngineAccess& operator=(const CMkvEngineAccess&) = delete;

  // IID_IMkvEngineAccess (AddRef'd through the owner): S_OK; E_NOINTERFACE otherwise.
  HRESULT QueryEngineAccess(REFIID riid, void** ppv);

  STDMETHODIMP VisitEngine(const char* buildStamp, MkvEngineVisit visit, void* context) override;

 private:
  CBaseSplitter* m_pFilter;
};
