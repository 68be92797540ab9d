// CBaseInputPin: allocators, samples, flushes and the streaming checks.
#include "platform/com/evcode.h"
#include "platform/dshow/amfilter.h"

CBaseInputPin::CBaseInputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator != nullptr) {
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (ppAllocator == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *ppAllocator = nullptr;
  // Created on first request and kept, so later calls return the same allocator until it is
  // replaced or the pin disconnects.
  if (m_pAllocator == nullptr) {
    const HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
    if (FAILED(hr)) return hr;
  }
  *ppAllocator = m_pAllocator;
  // One reference stays with the pin; this one belongs to the caller.
  m_pAllocator->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  if (pAllocator == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  // The new reference comes first, so passing the current allocator again cannot destroy it.
  pAllocator->AddRef();
  if (m_pAllocator != nullptr) m_pAllocator->Release();
  m_pAllocator = pAllocator;
  m_bReadOnly = bReadOnly;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
  if (pSample == nullptr) return E_POINTER;
  HRESULT hr = CheckStreaming();
  // S_FALSE, returned during a flush, is a success code yet must also stop the sample, so a FAILED
  // test would not do.
  if (hr != S_OK) return hr;

  // The properties come from IMediaSample itself: no query, no allocation per sample.
  AM_SAMPLE2_PROPERTIES& props = m_SampleProps;
  // The flags below are only ever added, so bits left from the previous sample would otherwise
  // survive.
  props = AM_SAMPLE2_PROPERTIES{};
  props.cbData = sizeof(AM_SAMPLE2_PROPERTIES);
  const HRESULT hrTime = pSample->GetTime(&props.tStart, &props.tStop);
  if (SUCCEEDED(hrTime)) {
    props.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
    // VFW_S_NO_STOP_TIME (a success code other than S_OK) means only the start is valid.
    if (hrTime == S_OK) props.dwSampleFlags |= AM_SAMPLE_STOPVALID;
  }
  if (pSample->IsSyncPoint() == S_OK) props.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
  if (pSample->IsPreroll() == S_OK) props.dwSampleFlags |= AM_SAMPLE_PREROLL;
  if (pSample->IsDiscontinuity() == S_OK) props.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
  props.lActual = pSample->GetActualDataLength();
  props.cbBuffer = pSample->GetSize();
  pSample->GetPointer(&props.pbBuffer);

  AM_MEDIA_TYPE* newType = nullptr;
  // The sample returns a copy that this pin must free. It is freed right after Set, before the
  // outcome is examined, so neither path leaks it.
  if (pSample->GetMediaType(&newType) == S_OK && newType != nullptr) {
    props.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    CMediaType type;
    const HRESULT hrCopy = type.Set(*newType);
    DeleteMediaType(newType);
    if (FAILED(hrCopy) || CheckMediaType(&type) != S_OK) {
      // A type the pin cannot take ends the stream with an error.
      m_bRunTimeError = TRUE;
      // With the error flag set, later samples get VFW_E_RUNTIME_ERROR until EndFlush or Inactive
      // clears it.
      EndOfStream();
      m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_INVALIDMEDIATYPE;
    }
  }
  return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
  if (pSamples == nullptr || nSamplesProcessed == nullptr) return E_POINTER;
  HRESULT hr = S_OK;
  *nSamplesProcessed = 0;
  for (LONG i = 0; i < nSamples; ++i) {
    hr = Receive(pSamples[i]);
    // Stops at the first result other than S_OK and does not count that sample. If the third of
    // five gets S_FALSE, the caller sees 2 processed and S_FALSE.
    if (hr != S_OK) break;
    ++*nSamplesProcessed;
  }
  return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
  // Receive blocks when a downstream Receive may block, or when the filter renders (no
  // connected output pin).
  const int count = m_pFilter->GetPinCount();
  int outputs = 0;
  for (int i = 0; i < count; ++i) {
    CBasePin* pin = m_pFilter->GetPin(i);
    if (pin == nullptr) break;
    PIN_DIRECTION direction;
    if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) continue;
    IPin* peer = nullptr;
    // ConnectedTo hands out a reference on the peer, released below as soon as the query is done.
    if (pin->ConnectedTo(&peer) != S_OK || peer == nullptr) continue;
    ++outputs;
    IMemInputPin* transport = nullptr;
    HRESULT hr = peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&transport));
    peer->Release();
    // A peer without IMemInputPin cannot be asked, so it is assumed to block.
    if (FAILED(hr) || transport == nullptr) return S_OK;
    hr = transport->ReceiveCanBlock();
    transport->Release();
    // Only a clear S_FALSE means the peer does not block; errors count as blocking, and one such
    // peer settles the answer.
    if (hr != S_FALSE) return S_OK;
  }
  return outputs == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  // A flush also ends the error state, so samples can be accepted again afterwards.
  m_bRunTimeError = FALSE;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter*, Quality) { return S_OK; }

// The order decides which code is returned: a stopped pin that is also flushing reports
// VFW_E_WRONG_STATE, not S_FALSE.
HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = FALSE;
  m_bFlushing = FALSE;
  // The flags are already reset at this point, even if there is no allocator. CBaseFilter::Stop
  // receives this result for a connected pin.
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator != nullptr) {
    // Decommit must come before Release, as the pin's pointer may not be used afterwards.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}
