/*
 * Pulls a byte stream from an upstream reader on a worker thread and pushes it downstream in
 * chunks, with connection, seeking and thread control built around that loop. Connecting the input
 * pin stores the reader and the stream length in the filter, and the output pin uses that length
 * for its seeking answers and range checks. Pause starts the thread, a seek while streaming
 * replaces it, and Stop joins it. The quit flag, the flush calls and the allocator's decommit
 * together free a blocked thread, so they must come before the join.
 */
#include "tests/host_graph/pull_through.h"

#include <algorithm>
#include <new>


#include "host/file_source.h"
#include "platform/com/clsids.h"
#include "platform/com/evcode.h"

namespace {

constexpr CLSID kPullThroughClsid = {0x6B1F0A52, 0x3C1D, 0x4E8A, {0x9A, 0x11, 0x52, 0x0D, 0x7E, 0x3F, 0x30, 0x10}};

}  // namespace

// ---- input pin ----------------------------------------------------------------------------------

CPullInputPin::CPullInputPin(CPullThrough* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBasePin("Pull input", pFilter, pLock, phr, u"In", PINDIR_INPUT), m_pOwner(pFilter) {}

HRESULT CPullInputPin::CheckMediaType(const CMediaType* pmt) {
  return *pmt->Type() == kMediaTypeByteStream ? S_OK : S_FALSE;
}

// On success the reference from QueryInterface passes to the filter's m_pReader, which
// BreakConnect or the filter's destructor gives back. The failure path after a failed Length call
// has to release it here, because nothing else holds it yet.
HRESULT CPullInputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  IAsyncReader* reader = nullptr;
  if (FAILED(pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || reader == nullptr) {
    return E_FAIL;
  }
  LONGLONG available = 0;
  // The total goes straight into the filter as the end of stream for reading and seeking; the
  // available amount is not used.
  hr = reader->Length(&m_pOwner->m_llLength, &available);
  if (FAILED(hr)) {
    reader->Release();
    return hr;
  }
  m_pOwner->m_pReader = reader;
  // Cleared first so that flags from an earlier connection don't survive when the new source lacks
  // the interface.
  m_pOwner->m_dwSourceFlags = 0;
  PIN_INFO info{};
  if (SUCCEEDED(pPin->QueryPinInfo(&info)) && info.pFilter != nullptr) {
    ISourceFlags* flags = nullptr;
    if (SUCCEEDED(info.pFilter->QueryInterface(IID_ISourceFlags, reinterpret_cast<void**>(&flags)))) {
      flags->GetSourceFlags(&m_pOwner->m_dwSourceFlags);
      flags->Release();
    }
    // QueryPinInfo hands out a counted filter pointer, so it is released whether or not the flags
    // were found.
    info.pFilter->Release();
  }
  return S_OK;
}

// Setting the pointer to null keeps a second call, or the destructor, from releasing the same
// reference again.
HRESULT CPullInputPin::BreakConnect() {
  if (m_pOwner->m_pReader != nullptr) {
    m_pOwner->m_pReader->Release();
    m_pOwner->m_pReader = nullptr;
  }
  return CBasePin::BreakConnect();
}

// ---- output pin ---------------------------------------------------------------------------------

CPullOutputPin::CPullOutputPin(CPullThrough* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin("Pull output", pFilter, pLock, phr, u"Out"), m_pOwner(pFilter) {}

STDMETHODIMP CPullOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPullOutputPin::CheckMediaType(const CMediaType* pmt) {
  return *pmt->Type() == kChunkMajor && (*pmt->Subtype() == kChunkMinor || *pmt->Subtype() == kChunkMinorAlt)
             ? S_OK
             : S_FALSE;
}

HRESULT CPullOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  // Positions 0 and 1 give the two subtypes; position 2 and above give a success code that ends
  // the enumeration, so callers must compare with S_OK.
  if (iPosition > 1) return VFW_S_NO_MORE_ITEMS;
  *pMediaType = CMediaType(&kChunkMajor);
  pMediaType->SetSubtype(iPosition == 0 ? &kChunkMinor : &kChunkMinorAlt);
  pMediaType->SetVariableSize();
  return S_OK;
}

HRESULT CPullOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* /*ppropInputRequest*/) {
  ALLOCATOR_PROPERTIES request{m_pOwner->m_lBuffers, m_pOwner->m_lChunk, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(&request, &actual);
  if (FAILED(hr)) return hr;
  // Fewer buffers than requested are accepted, but not smaller ones: ReadLoop reads up to m_lChunk
  // bytes into a sample without checking its size.
  return actual.cbBuffer >= request.cbBuffer && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

STDMETHODIMP CPullOutputPin::GetCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  *pCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                   AM_SEEKING_CanGetDuration;
  return S_OK;
}
STDMETHODIMP CPullOutputPin::CheckCapabilities(DWORD* pCapabilities) {
  DWORD caps = 0;
  GetCapabilities(&caps);
  if (pCapabilities == nullptr) return E_POINTER;
  // S_FALSE if even one requested bit is missing: asking for duration plus the current position
  // fails although duration alone passes.
  return (*pCapabilities & ~caps) == 0 ? S_OK : S_FALSE;
}
STDMETHODIMP CPullOutputPin::IsFormatSupported(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}
STDMETHODIMP CPullOutputPin::QueryPreferredFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}
STDMETHODIMP CPullOutputPin::GetTimeFormat(GUID* pFormat) { return QueryPreferredFormat(pFormat); }
STDMETHODIMP CPullOutputPin::IsUsingTimeFormat(const GUID* pFormat) { return IsFormatSupported(pFormat); }
STDMETHODIMP CPullOutputPin::SetTimeFormat(const GUID* pFormat) {
  return IsFormatSupported(pFormat) == S_OK ? S_OK : E_INVALIDARG;
}
// The length is 0 until the input pin has connected.
STDMETHODIMP CPullOutputPin::GetDuration(LONGLONG* pDuration) {
  if (pDuration == nullptr) return E_POINTER;
  *pDuration = m_pOwner->m_llLength;
  return S_OK;
}
STDMETHODIMP CPullOutputPin::GetStopPosition(LONGLONG* pStop) { return GetDuration(pStop); }
STDMETHODIMP CPullOutputPin::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; }
STDMETHODIMP CPullOutputPin::ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) { return E_NOTIMPL; }
// Only an absolute start position has an effect. Other modes succeed without moving anything, and
// the stop position is ignored, so reading runs on to the end of the stream.
STDMETHODIMP CPullOutputPin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG*, DWORD) {
  if ((dwCurrentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_AbsolutePositioning) return S_OK;
  if (pCurrent == nullptr) return E_POINTER;
  return m_pOwner->Seek(*pCurrent);
}
STDMETHODIMP CPullOutputPin::GetPositions(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }
STDMETHODIMP CPullOutputPin::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest == nullptr || pLatest == nullptr) return E_POINTER;
  *pEarliest = 0;
  return GetDuration(pLatest);
}
STDMETHODIMP CPullOutputPin::SetRate(double dRate) { return dRate == 1.0 ? S_OK : E_INVALIDARG; }
STDMETHODIMP CPullOutputPin::GetRate(double* pdRate) {
  if (pdRate == nullptr) return E_POINTER;
  *pdRate = 1.0;
  return S_OK;
}
STDMETHODIMP CPullOutputPin::GetPreroll(LONGLONG* pllPreroll) {
  if (pllPreroll == nullptr) return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}

// ---- filter -------------------------------------------------------------------------------------

CPullThrough::CPullThrough(LONG chunk, LONG buffers, HRESULT* phr)
    : CBaseFilter("Pull through", nullptr, &m_lock, kPullThroughClsid, phr),
      m_input(this, &m_lock, phr),
      m_output(this, &m_lock, phr),
      m_lChunk(chunk),
      m_lBuffers(buffers) {}

CPullThrough::~CPullThrough() {
  // The thread uses the reader and both pins, so it must have ended before the reader is released;
  // destroying a std::thread that is still joinable would also terminate the process.
  StopThread();
  if (m_pReader != nullptr) m_pReader->Release();
}

// The caller owns the one reference taken here. A constructor failure arrives through hr, and
// releasing that same reference disposes of the filter.
CPullThrough* CPullThrough::Create(LONG chunk, LONG buffers) {
  HRESULT hr = S_OK;
  auto* filter = new (std::nothrow) CPullThrough(chunk, buffers, &hr);
  if (filter == nullptr) return nullptr;
  filter->NonDelegatingAddRef();
  if (FAILED(hr)) {
    filter->NonDelegatingRelease();
    return nullptr;
  }
  return filter;
}

CBasePin* CPullThrough::GetPin(int n) {
  if (n == 0) return &m_input;
  if (n == 1) return &m_output;
  return nullptr;
}

STDMETHODIMP CPullThrough::Pause() {
  const bool fromStop = m_State == State_Stopped;
  const HRESULT hr = CBaseFilter::Pause();  // commits the output allocator
  // Pausing from the running state must not start reading again, and without a reader or a
  // connected output there is nothing to read or deliver to.
  if (SUCCEEDED(hr) && fromStop && m_pReader != nullptr && m_output.IsConnected()) StartThread(m_llStart);
  return hr;
}

STDMETHODIMP CPullThrough::Stop() {
  m_bQuit = true;
  const HRESULT hr = CBaseFilter::Stop();  // decommits: a thread waiting for a buffer gives up
  StopThread();
  m_llStart = 0;  // the next run starts from the beginning
  return hr;
}

void CPullThrough::StartThread(LONGLONG position) {
  std::lock_guard<std::mutex> lock(m_threadLock);
  // A thread that has run to its end stays joinable until StopThread joins it, so reading can't
  // restart without that call. m_starts counts only real starts.
  if (m_thread.joinable()) return;
  m_bQuit = false;
  ++m_starts;
  m_thread = std::thread([this, position] { ReadLoop(position); });
}

// The join happens with m_threadLock held, so ReadLoop must never take that lock, nor may this be
// called from the reading thread, which can't join itself.
void CPullThrough::StopThread() {
  std::lock_guard<std::mutex> lock(m_threadLock);
  m_bQuit = true;
  if (m_thread.joinable()) m_thread.join();
}

HRESULT CPullThrough::Seek(LONGLONG position) {
  // A position equal to the length is allowed: the new thread then sends a segment and end of
  // stream, but no samples.
  if (position < 0 || position > m_llLength) return E_INVALIDARG;
  ++m_seeks;
  if (m_State == State_Stopped) {
    m_llStart = position;
    return S_OK;
  }
  // Flush downstream so that a blocked delivery returns and held buffers come back, end the
  // thread, and start again at the new position.
  m_bQuit = true;
  m_output.DeliverBeginFlush();
  StopThread();
  // Flushing ends only after the join, so no sample from the old position can slip in behind it.
  m_output.DeliverEndFlush();
  StartThread(position);
  if (FAILED(m_hrAbortWhileSeeking)) NotifyEvent(EC_ERRORABORT, m_hrAbortWhileSeeking, 0);
  return S_OK;
}

void CPullThrough::ReadLoop(LONGLONG position) {
  m_output.DeliverNewSegment(position, m_llLength, 1.0);
  bool first = true;
  while (!m_bQuit && position < m_llLength) {
    IMediaSample* sample = nullptr;
    if (FAILED(m_output.GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || sample == nullptr) return;
    // The wait for a buffer may have spanned a stop or a seek, so the flag is tested again before
    // reading.
    if (m_bQuit) {
      sample->Release();
      return;
    }
    // The last chunk is cut to what remains: with a length of 2500 and chunks of 1000, the samples
    // cover 0-1000, 1000-2000 and 2000-2500.
    const LONGLONG length = std::min<LONGLONG>(m_lChunk, m_llLength - position);
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    const HRESULT hr = m_pReader->SyncRead(position, static_cast<LONG>(length), buffer);
    if (FAILED(hr)) {
      sample->Release();
      NotifyEvent(EC_ERRORABORT, hr, 0);
      // End of stream follows the error event so that downstream doesn't keep waiting for data.
      m_output.DeliverEndOfStream();
      return;
    }
    REFERENCE_TIME start = position;
    REFERENCE_TIME stop = position + length;
    sample->SetTime(&start, &stop);
    sample->SetActualDataLength(static_cast<LONG>(length));
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(first ? TRUE : FALSE);
    first = false;
    const HRESULT delivered = m_output.Deliver(sample);
    sample->Release();
    if (delivered != S_OK) return;  // flushing or stopping downstream
    position += length;
  }
  // A thread told to quit stays silent here; otherwise a seek would look like the end of the
  // stream.
  if (!m_bQuit) m_output.DeliverEndOfStream();
}
