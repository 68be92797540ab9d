#include "filter/mkv_splitter.h"

#include <new>

#include "filter/input_pin.h"
#include "platform/os/trace.h"

CMkvSplitter::CMkvSplitter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseSplitter("CMkvSplitter", pUnk, CLSID_MkvSplitter, phr), CMkvSplitterControls(this), CPlayerControls(this, this),
      CAttachmentControls(this, this),
      CMkvEngineAccess(this) {
  HRESULT hrLocal = S_OK;
  if (phr == nullptr) phr = &hrLocal;
  CSplitterInputPin* pin = new (std::nothrow) CSplitterInputPin(this, phr);
  if (pin == nullptr) {
    *phr = E_OUTOFMEMORY;
  } else {
    SetInputPin(pin);
  }
  // The user's track preferences, once per filter.
  ReadTrackPreferences(&Preferences());
  Trace(4, "MKVSplitter 0x%x: Create Splitter", TraceAddress(this));
}

CMkvSplitter::~CMkvSplitter() {
  delete TakeInputPin();
}

CUnknown* CMkvSplitter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  HRESULT hrLocal = S_OK;
  if (phr == nullptr) phr = &hrLocal;
  CMkvSplitter* filter = new (std::nothrow) CMkvSplitter(pUnk, phr);
  if (filter == nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

STDMETHODIMP CMkvSplitter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (QueryControlInterface(riid, ppv) == S_OK) return S_OK;
  if (QueryPlayerInterface(riid, ppv) == S_OK) return S_OK;
  if (QueryAttachmentInterface(riid, ppv) == S_OK) return S_OK;
  if (QueryEngineAccess(riid, ppv) == S_OK) return S_OK;
  return CBaseSplitter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMkvSplitter::CheckInputType(const CMediaType*) {
  AcceptInputType();
  return S_OK;
}

HRESULT CMkvSplitter::NotifySubtitleTime(REFERENCE_TIME* rtTime) { return NotifySubtitleCallback(rtTime); }

HRESULT CMkvSplitter::ReleaseFile() {
  ReleaseTrackList();
  RemoveFonts();
  ReleaseMetadata();
  return CBaseSplitter::ReleaseFile();
}

HRESULT CMkvSplitter::CompleteInputConnect(IPin* pPeer) {
  const HRESULT hr = CBaseSplitter::CompleteInputConnect(pPeer);
#ifdef _WIN32
  if (SUCCEEDED(hr) && GetByteSource() != nullptr) RegisterFonts();
#endif
  return hr;
}
