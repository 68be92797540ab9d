// CMkvSplitter: creation, the interfaces it answers, the input type check and its file release.
#include "filter/mkv_splitter.h"

#include <new>

#include "filter/input_pin.h"
#include "platform/os/trace.h"

// Builds the filter around one input pin and adds the work tied to an open file. A successful
// connection with a byte source registers the file's fonts, and ReleaseFile undoes that before the
// base class lets go of the file. Interface queries try four groups of controls before the base
// filter.
CMkvSplitter::CMkvSplitter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseSplitter("CMkvSplitter", pUnk, CLSID_MkvSplitter, phr), CMkvSplitterControls(this), CPlayerControls(this, this),
      CAttachmentControls(this, this),
      CMkvEngineAccess(this) {
  HRESULT hrLocal = S_OK;
  if (phr == nullptr) phr = &hrLocal;
  std::unique_ptr<CSplitterInputPin> pin(new (std::nothrow) CSplitterInputPin(this, phr));
  if (pin == nullptr) {
    *phr = E_OUTOFMEMORY;
  } else {
    SetInputPin(std::move(pin));
  }
  // The user's track preferences, once per filter.
  ReadTrackPreferences(&Preferences());
  Trace(4, "MKVSplitter 0x%x: Create Splitter", TraceAddress(this));
}

CMkvSplitter::~CMkvSplitter() {
  // The pin was built with a pointer to this filter, so it is destroyed while the filter's bases
  // and members still exist.
  TakeInputPin().reset();
}

CUnknown* CMkvSplitter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  HRESULT hrLocal = S_OK;
  if (phr == nullptr) phr = &hrLocal;
  // A failed input pin still yields a non-null filter, with the error only in *phr, so a caller
  // has to test both.
  CMkvSplitter* filter = new (std::nothrow) CMkvSplitter(pUnk, phr);
  if (filter == nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

STDMETHODIMP CMkvSplitter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  // Any result but S_OK falls through to the next group, so the first group that answers an
  // identifier wins.
  if (QueryControlInterface(riid, ppv) == S_OK) return S_OK;
  if (QueryPlayerInterface(riid, ppv) == S_OK) return S_OK;
  if (QueryAttachmentInterface(riid, ppv) == S_OK) return S_OK;
  if (QueryEngineAccess(riid, ppv) == S_OK) return S_OK;
#ifdef _WIN32
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(&m_propertyPages, ppv);
#endif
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
  // CSplitterOutputPin::CompleteConnect calls this too, so RegisterFonts can run repeatedly for
  // one file.
  if (SUCCEEDED(hr) && GetByteSource() != nullptr) RegisterFonts();
#endif
  return hr;
}
