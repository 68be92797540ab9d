// CSplitterInputPin: the connection check against the upstream reader, activation of the pull
// reader and the chunks, end of stream and flushes it hands to the filter.
#include "filter/input_pin.h"

#include <new>

#include "filter/base_splitter.h"
#include "filter/pull_pin.h"
#include "filter/sequential_allocator.h"

namespace {

const WCHAR kInputPinName[] = {'I', 'n', 'p', 'u', 't', 0};

// The capability interface some upstream sources offer on their filter. Only its identifier and
// its first method after those of IUnknown are fixed: that method writes the source's 32-bit
// flag word. The sources declare the interface themselves, so it is called through its table
// slot rather than through a declaration of ours that their object does not derive from.
NV_DEFINE_GUID(IID_ISourceCapability, 0x227A47D8, 0x41DC, 0x4CA0, 0x8A, 0x34, 0x59, 0x26, 0xA7, 0x3F, 0x5E, 0x10);

void ReadSourceFlags(IUnknown* capability, DWORD* pdwFlags) {
  using GetFlags = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, DWORD*);
  void* const* table = *reinterpret_cast<void* const* const*>(capability);
  reinterpret_cast<GetFlags>(table[3])(capability, pdwFlags);
}

// Two interface pointers name the same object.
bool SameObject(IUnknown* a, IUnknown* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  ComPtr<IUnknown> ua;
  ComPtr<IUnknown> ub;
  a->QueryInterface(IID_IUnknown, ua.PutVoid());
  b->QueryInterface(IID_IUnknown, ub.PutVoid());
  return ua != nullptr && ua.Get() == ub.Get();
}

}  // namespace

CSplitterInputPin::CSplitterInputPin(CBaseSplitter* pFilter, HRESULT* phr)
    : CBaseInputPin("CSplitterInputPin", pFilter, pFilter->FilterLock(), phr, kInputPinName),
      m_pSplitter(pFilter) {}

CSplitterInputPin::~CSplitterInputPin() {
  m_pPullReader.reset();
  m_pSeqAllocator.Reset();
}

STDMETHODIMP CSplitterInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSplitterInputPin::CheckMediaType(const CMediaType* pmt) {
  CAutoLock lock(&m_csPin);
  return m_pSplitter->CheckInputType(pmt);
}

HRESULT CSplitterInputPin::CheckConnect(IPin* pPin) {
  if (pPin == nullptr) return E_POINTER;
  CAutoLock lock(&m_csPin);
  CAutoLock connection(m_pSplitter->ConnectionLock());

  {
    ComPtr<IAsyncReader> reader;
    if (FAILED(pPin->QueryInterface(IID_IAsyncReader, reader.PutVoid())) || reader == nullptr) return E_FAIL;
  }
  m_pSplitter->SetReaderConnected(TRUE);

  PIN_INFO info{};
  if (SUCCEEDED(pPin->QueryPinInfo(&info)) && info.pFilter != nullptr) {
    const ComPtr<IBaseFilter> upstream = ComPtr<IBaseFilter>::Adopt(info.pFilter);
    ComPtr<IUnknown> capability;
    if (SUCCEEDED(upstream->QueryInterface(IID_ISourceCapability, capability.PutVoid())) && capability != nullptr) {
      DWORD flags = m_pSplitter->SourceFlags();
      ReadSourceFlags(capability.Get(), &flags);
      m_pSplitter->SetSourceFlags(flags);
    }
  }

  m_pPullReader.reset();
  m_pPullReader.reset(new (std::nothrow) CImplPullPin(this));
  if (m_pPullReader == nullptr) return E_OUTOFMEMORY;

  HRESULT hr = CBaseInputPin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;

  m_pSeqAllocator.Reset();
  HRESULT hrAlloc = S_OK;
  CSequentialAllocator* ring = new (std::nothrow) CSequentialAllocator(nullptr, &hrAlloc, TRUE);
  if (ring == nullptr) return E_OUTOFMEMORY;
  m_pSeqAllocator.Assign(ring);

  hr = m_pPullReader->Connect(pPin, m_pSeqAllocator.Get());
  if (FAILED(hr)) return hr;
  m_pPullReader->SourceReader()->SetSourceFlags(m_pSplitter->SourceFlags());

  IMemAllocator* agreed = m_pPullReader->Allocator();
  if (agreed == nullptr) return hr;
  ReplaceReference(m_pAllocator, agreed);
  // The data path parses chunks in place across their boundaries, which needs consecutive chunks
  // in consecutive ring buffers: a reader that hands back another allocator is refused.
  if (!SameObject(agreed, static_cast<IMemAllocator*>(m_pSeqAllocator.Get()))) {
    m_pPullReader->Disconnect();
    return VFW_E_NO_ALLOCATOR;
  }
  return hr;
}

HRESULT CSplitterInputPin::BreakConnect() {
  CAutoLock lock(&m_csPin);
  FILTER_STATE state = State_Stopped;
  m_pSplitter->GetState(0, &state);
  if (state != State_Stopped) return E_FAIL;
  if (m_pSplitter->ReaderConnected() && m_pPullReader != nullptr) m_pPullReader->Disconnect();
  m_pSplitter->ReleaseFile();
  m_pSplitter->SetReaderConnected(FALSE);
  ReleaseReference(m_pAllocator);
  m_pSeqAllocator.Reset();
  m_pPullReader.reset();
  return CBaseInputPin::BreakConnect();
}

HRESULT CSplitterInputPin::CompleteConnect(IPin* pReceivePin) {
  CAutoLock lock(&m_csPin);
  return m_pSplitter->CompleteInputConnect(pReceivePin);
}

HRESULT CSplitterInputPin::Active() {
  CAutoLock lock(&m_csPin);
  if (m_pSeqAllocator != nullptr) {
    const HRESULT hr = m_pSeqAllocator->Commit();
    if (FAILED(hr)) return hr;
  }
  CBaseInputPin::Active();
  m_bEndOfStreamSent = FALSE;
  m_bActive = TRUE;
  if (m_pPullReader != nullptr) return m_pPullReader->Active();
  return S_OK;
}

HRESULT CSplitterInputPin::Inactive() {
  {
    CAutoLock lock(&m_csPin);
    m_bActive = FALSE;
  }
  // Not under the pin lock: the reading thread may be inside Receive, which takes it.
  if (m_pPullReader != nullptr) m_pPullReader->Inactive();
  if (m_pSeqAllocator != nullptr) m_pSeqAllocator->Decommit();
  return CBaseInputPin::Inactive();
}

STDMETHODIMP CSplitterInputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CSplitterInputPin::Receive(IMediaSample* pSample) {
  CAutoLock lock(&m_csPin);
  if (!m_bActive) return VFW_E_WRONG_STATE;
  // The streaming check reads only atomic state, so it needs no filter lock here. The reading
  // thread must never wait for m_csFilter: the filter's Stop holds it while it joins this thread.
  HRESULT hr = CheckStreaming();
  if (hr == S_OK) {
    hr = m_pSplitter->Receive(pSample);
    if (hr != S_OK) EndStream(hr);
  }
  return hr;
}

STDMETHODIMP CSplitterInputPin::ReceiveCanBlock() { return S_FALSE; }

STDMETHODIMP CSplitterInputPin::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  if (FAILED(hr)) return hr;
  CAutoLock lock(&m_csPin);
  if (!m_bActive) return VFW_E_WRONG_STATE;
  if (m_bEndOfStreamSent.exchange(TRUE)) return S_OK;
  m_pSplitter->EndOfStream();
  return S_OK;
}

STDMETHODIMP CSplitterInputPin::BeginFlush() {
  CAutoLock lock(&m_csFlush);
  CBaseInputPin::BeginFlush();
  m_pSplitter->BeginFlush();
  m_bFlushing = TRUE;
  return S_OK;
}

STDMETHODIMP CSplitterInputPin::EndFlush() {
  CAutoLock lock(&m_csFlush);
  CBaseInputPin::EndFlush();
  m_pSplitter->EndFlush();
  m_pSplitter->ResetParsing();
  m_bEndOfStreamSent = FALSE;
  m_bFlushing = FALSE;
  return S_OK;
}

void CSplitterInputPin::EndStream(HRESULT hr) {
  // The reading loop reports a failed Receive again through OnError: one error, one event.
  if (m_bEndOfStreamSent.load()) return;
  if (FAILED(hr)) m_pSplitter->NotifyEvent(EC_ERRORABORT, static_cast<LONG_PTR>(hr), 0);
  EndOfStream();
}

bool CSplitterInputPin::IsFlushing() { return m_bFlushing.load() != FALSE; }
