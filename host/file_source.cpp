// CAsyncFileSource and its output pin.
#include "host/file_source.h"

#include <chrono>
#include <new>

#include "host/file_reader.h"
#include "platform/com/clsids.h"

namespace {

// Serves a byte stream on demand: the filter owns the reader and one pin, and the pin turns each
// pull call into a read on that reader. Plain reads are forwarded as they are, while sample reads
// go through ReadInto, which takes the byte range from the sample's times. Request does its read
// on the calling thread and then queues the sample for WaitForNext. The queue and the flushing
// flag share m_queueLock, which is not held during a read.
constexpr LONGLONG kUnits = 10000000;  // byte positions in sample times are multiplied by this

}  // namespace

// ---- pin ----------------------------------------------------------------------------------------

CAsyncSourcePin::CAsyncSourcePin(CAsyncFileSource* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBasePin("Async source pin", pFilter, pLock, phr, u"Output", PINDIR_OUTPUT), m_pSource(pFilter) {}

CAsyncSourcePin::~CAsyncSourcePin() {
  // Samples that WaitForNext never handed out still hold the reference Request took.
  for (const Done& d : m_done) d.sample->Release();
}

STDMETHODIMP CAsyncSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAsyncSourcePin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  // S_FALSE is a success code, so a caller has to compare with S_OK and not use SUCCEEDED.
  return *pmt->Type() == kMediaTypeByteStream ? S_OK : S_FALSE;
}

HRESULT CAsyncSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (pMediaType == nullptr) return E_POINTER;
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  *pMediaType = CMediaType(&kMediaTypeByteStream);
  pMediaType->SetSubtype(&m_pSource->Options().subtype);
  pMediaType->SetVariableSize();
  pMediaType->SetTemporalCompression(FALSE);
  return S_OK;
}

STDMETHODIMP CAsyncSourcePin::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                               IMemAllocator** ppActual) {
  if (pProps == nullptr || ppActual == nullptr) return E_POINTER;
  *ppActual = nullptr;
  // A copy, so raising the alignment to 1 does not change the caller's properties.
  ALLOCATOR_PROPERTIES wanted = *pProps;
  if (wanted.cbAlign < 1) wanted.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  // An allocator may accept the call yet settle on other values, so the alignment it reports is
  // checked too; otherwise a new allocator is made below.
  if (pPreferred != nullptr && SUCCEEDED(pPreferred->SetProperties(&wanted, &actual)) && actual.cbAlign >= 1) {
    pPreferred->AddRef();
    *ppActual = pPreferred;
    return S_OK;
  }
  IMemAllocator* allocator = nullptr;
  HRESULT hr = CreateMemoryAllocator(&allocator);
  if (FAILED(hr)) return hr;
  hr = allocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) {
    allocator->Release();
    return hr;
  }
  *ppActual = allocator;
  return S_OK;
}

// Reads the bytes named by the sample's times. Start 40960000000 and stop 81920000000 mean
// position 4096 and length 4096; in a stream of 6000 bytes the length is cut to 1904 and the stop
// time becomes 60000000000.
HRESULT CAsyncSourcePin::ReadInto(IMediaSample* pSample) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  HRESULT hr = pSample->GetTime(&start, &stop);
  if (FAILED(hr)) return hr;
  if (start < 0 || stop < start) return E_INVALIDARG;
  const LONGLONG position = start / kUnits;
  LONGLONG length = (stop - start) / kUnits;
  // Keeps the read inside the sample's buffer, and since GetSize is a LONG, the casts of length
  // below lose nothing.
  if (length > pSample->GetSize()) return E_INVALIDARG;
  LONGLONG total = 0;
  LONGLONG available = 0;
  hr = m_pSource->Reader()->Length(&total, &available);
  if (FAILED(hr)) return hr;
  if (position >= total) {
    // Starting at or past the end is no failure: the sample comes back empty with S_FALSE and its
    // times unchanged.
    pSample->SetActualDataLength(0);
    return S_FALSE;
  }
  if (position + length > total) length = total - position;
  BYTE* buffer = nullptr;
  hr = pSample->GetPointer(&buffer);
  if (FAILED(hr)) return hr;
  hr = m_pSource->Reader()->SyncRead(position, static_cast<LONG>(length), buffer);
  if (FAILED(hr)) return hr;
  pSample->SetActualDataLength(static_cast<LONG>(length));
  REFERENCE_TIME newStop = (position + length) * kUnits;
  pSample->SetTime(&start, &newStop);
  return hr;
}

STDMETHODIMP CAsyncSourcePin::Request(IMediaSample* pSample, DWORD_PTR dwUser) {
  if (pSample == nullptr) return E_POINTER;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_bFlushing) return VFW_E_WRONG_STATE;
  }
  // Flushing is tested only before the read, so a read already under way when a flush begins still
  // gets queued.
  const HRESULT hr = ReadInto(pSample);
  if (FAILED(hr)) return hr;
  // The queue's own reference, taken only after the read succeeded, so a failed request leaves
  // nothing to release.
  pSample->AddRef();
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_done.push_back(Done{pSample, dwUser});
  }
  m_queueCond.notify_all();
  // ReadInto's S_FALSE is not passed on; an empty sample is how the caller learns of the end of
  // the stream.
  return S_OK;
}

STDMETHODIMP CAsyncSourcePin::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  if (ppSample == nullptr || pdwUser == nullptr) return E_POINTER;
  *ppSample = nullptr;
  *pdwUser = 0;
  std::unique_lock<std::mutex> lock(m_queueLock);
  // A flush must end the wait as well, or a caller waiting with INFINITE could hang on an empty
  // queue.
  auto ready = [&] { return !m_done.empty() || m_bFlushing; };
  if (dwTimeout == INFINITE) {
    m_queueCond.wait(lock, ready);
  } else if (!m_queueCond.wait_for(lock, std::chrono::milliseconds(dwTimeout), ready)) {
    return VFW_E_TIMEOUT;
  }
  if (m_done.empty()) return VFW_E_WRONG_STATE;  // flushing, nothing left
  *ppSample = m_done.front().sample;  // the queue's reference goes to the caller
  *pdwUser = m_done.front().user;
  m_done.pop_front();
  // During a flush queued samples are still handed out, one a call, with this failure code; the
  // caller has to release the sample even so.
  return m_bFlushing ? VFW_E_WRONG_STATE : S_OK;
}

STDMETHODIMP CAsyncSourcePin::SyncReadAligned(IMediaSample* pSample) {
  if (pSample == nullptr) return E_POINTER;
  return ReadInto(pSample);
}

STDMETHODIMP CAsyncSourcePin::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  return m_pSource->Reader()->SyncRead(llPosition, lLength, pBuffer);
}

STDMETHODIMP CAsyncSourcePin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  return m_pSource->Reader()->Length(pTotal, pAvailable);
}

STDMETHODIMP CAsyncSourcePin::BeginFlush() {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    // Changed under the lock so that a waiter cannot check the flag, miss the notify and go on
    // sleeping.
    m_bFlushing = true;
  }
  m_queueCond.notify_all();
  return m_pSource->Reader()->BeginFlush();
}

STDMETHODIMP CAsyncSourcePin::EndFlush() {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_bFlushing = false;
  }
  return m_pSource->Reader()->EndFlush();
}

// ---- filter -------------------------------------------------------------------------------------

CAsyncFileSource::CAsyncFileSource(IAsyncReader* pReader, const FileSourceOptions& options, HRESULT* phr)
    : CBaseFilter("Async file source", nullptr, &m_lock, CLSID_AsyncReader, phr),
      m_pReader(pReader),
      m_options(options),
      m_pin(this, &m_lock, phr) {
  m_pReader->AddRef();
}

// m_pin is destroyed after this body, so the pin's destructor must not use the reader.
CAsyncFileSource::~CAsyncFileSource() { m_pReader->Release(); }

HRESULT CAsyncFileSource::CreateFromReader(IAsyncReader* pReader, const FileSourceOptions& options,
                                           CAsyncFileSource** ppSource) {
  if (pReader == nullptr || ppSource == nullptr) return E_POINTER;
  *ppSource = nullptr;
  HRESULT hr = S_OK;
  auto* source = new (std::nothrow) CAsyncFileSource(pReader, options, &hr);
  if (source == nullptr) return E_OUTOFMEMORY;
  // Taken before the result is checked, so that on failure the release below destroys the filter
  // and, with it, its hold on the reader.
  source->NonDelegatingAddRef();
  if (FAILED(hr)) {
    source->NonDelegatingRelease();
    return hr;
  }
  *ppSource = source;
  return S_OK;
}

HRESULT CAsyncFileSource::CreateFromFile(const char* path, const FileSourceOptions& options,
                                         CAsyncFileSource** ppSource) {
  if (path == nullptr || ppSource == nullptr) return E_POINTER;
  *ppSource = nullptr;
  IAsyncReader* reader = nullptr;
  HRESULT hr = CreateFileReader(path, &reader);
  if (FAILED(hr)) return hr;
  hr = CreateFromReader(reader, options, ppSource);
  // The filter has its own reference by now; if creating it failed, this one is the last and
  // closes the file.
  reader->Release();
  return hr;
}

STDMETHODIMP CAsyncFileSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_ISourceFlags && m_options.bOfferSourceFlags) {
    return GetInterface(static_cast<ISourceFlags*>(this), ppv);
  }
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CAsyncFileSource::GetSourceFlags(DWORD* pdwFlags) {
  if (pdwFlags == nullptr) return E_POINTER;
  *pdwFlags = m_options.dwSourceFlags;
  return S_OK;
}

CBasePin* CAsyncFileSource::GetPin(int n) { return n == 0 ? &m_pin : nullptr; }
