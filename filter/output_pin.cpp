// CSplitterOutputPin: identity, offered types, connection and allocator, states and flushes.
#include "filter/output_pin.h"

#include <memory>
#include <new>
#include <utility>

#include "filter/base_splitter.h"
#include "filter/sequential_allocator.h"
#include "matroska/codec_id.h"
#include "platform/com/uuids.h"
#include "platform/os/text.h"
#include "platform/os/trace.h"

namespace {

// How long a sample may wait in the delivery queue while the queue's thread collects a burst.
// The reading thread hands over about one block per 64 KiB chunk, paced by its 1 ms pause, and
// waking the queue's thread for every block cost more CPU than reading and parsing the file;
// 10 ms is well below a frame's duration and what renderers keep queued.
constexpr DWORD kDeliveryLatencyMs = 40;

// The large-frame pool: buffers it hands out at once at least, and the address space it may take
// (its buffers, the packet reserve included).
constexpr LONG kLargeMinUsable = 4;
constexpr std::uint64_t kLargePoolBytes = 320ull << 20;
constexpr std::uint64_t kLargeStep = 0x10000;

bool SameKind(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype;
}

}  // namespace

CSplitterOutputPin::CSplitterOutputPin(CBaseSplitter* pFilter, HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin("CSplitterOutputPin", pFilter, pFilter->FilterLock(), phr, pName),
      CSplitterSeeking("CSplitterSeeking", static_cast<IPin*>(this), this, pFilter, phr, pFilter->SeekingLock()),
      m_pSplitter(pFilter) {}

CSplitterOutputPin::~CSplitterOutputPin() {
  ClearMediaTypes();
  m_pPendingType.reset();
  m_pQueue.reset();
  DropPending();
  if (m_pSeqAllocator != nullptr) {
    m_pSeqAllocator->Decommit();
    m_pSeqAllocator.Reset();
  }
  ReleaseLargeBuffers();
}

STDMETHODIMP CSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMediaSeeking) {
    // Only a pin whose filter reads a file seeks.
    BOOL readerConnected = FALSE;
    {
      readerConnected = m_pSplitter->ReaderConnected();
    }
    if (!readerConnected) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CSplitterOutputPin::NonDelegatingAddRef() {
  CAutoLock lock(&m_csRef);
  return static_cast<ULONG>(++m_lRefCount);
}

STDMETHODIMP_(ULONG) CSplitterOutputPin::NonDelegatingRelease() {
  LONG count;
  {
    CAutoLock lock(&m_csRef);
    count = --m_lRefCount;
  }
  if (count == 0) {
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count);
}

// ---- offered types -------------------------------------------------------------------------------

HRESULT CSplitterOutputPin::AddMediaType(const AM_MEDIA_TYPE& mediaType) {
  HRESULT hr = S_OK;
  std::unique_ptr<CMediaType> copy(new (std::nothrow) CMediaType(mediaType, &hr));
  if (copy == nullptr || FAILED(hr)) return E_OUTOFMEMORY;
  CAutoLock lock(&m_csMediaTypes);
  if (m_mediaTypes.AddTail(copy.get()) == nullptr) return E_OUTOFMEMORY;
  copy.release();  // the list's from here on
  IncrementTypeVersion();
  return S_OK;
}

void CSplitterOutputPin::ClearMediaTypes() {
  CAutoLock lock(&m_csMediaTypes);
  while (CMediaType* type = m_mediaTypes.RemoveHead()) {
    const std::unique_ptr<CMediaType> owned(type);
  }
  IncrementTypeVersion();
}

int CSplitterOutputPin::MediaTypeCount() {
  CAutoLock lock(&m_csMediaTypes);
  return m_mediaTypes.GetCount();
}

HRESULT CSplitterOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  CAutoLock lock(&m_csMediaTypes);
  for (POSITION pos = m_mediaTypes.GetHeadPosition(); pos != nullptr;) {
    const CMediaType* offered = m_mediaTypes.GetNext(pos);
    if (SameKind(*offered, *pmt)) return S_OK;
  }
  return S_FALSE;
}

HRESULT CSplitterOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (pMediaType == nullptr) return E_POINTER;
  if (iPosition < 0) return E_INVALIDARG;
  CAutoLock lock(&m_csMediaTypes);
  if (iPosition >= m_mediaTypes.GetCount()) return VFW_S_NO_MORE_ITEMS;
  POSITION pos = m_mediaTypes.GetHeadPosition();
  for (int i = 0; i < iPosition; ++i) pos = m_mediaTypes.Next(pos);
  return pMediaType->Set(*m_mediaTypes.Get(pos));
}

// ---- connection and allocator ----------------------------------------------------------------------

HRESULT CSplitterOutputPin::BreakConnect() {
  CBaseOutputPin::BreakConnect();
  if (m_pSeqAllocator != nullptr) {
    m_pSeqAllocator->Decommit();
    m_pSeqAllocator.Reset();
  }
  ReleaseLargeBuffers();
  return S_OK;
}

void CSplitterOutputPin::AbortAllocatorWaits() {
  if (m_pSeqAllocator != nullptr) m_pSeqAllocator->AbortWait();
  CAutoLock lock(&m_csLarge);
  if (m_pLargeAllocator != nullptr) m_pLargeAllocator->AbortWait();
}

void CSplitterOutputPin::ReleaseLargeBuffers() {
  ComPtr<CSequentialAllocator> pool;
  {
    CAutoLock lock(&m_csLarge);
    pool = std::move(m_pLargeAllocator);
    m_lLargeSize = 0;
    m_lLargeUsable = 0;
  }
  if (pool != nullptr) pool->Decommit();
}

HRESULT CSplitterOutputPin::PrepareLargeBuffers(std::uint64_t size, LONG count) {
  if (size <= static_cast<std::uint64_t>(m_lBufferSize)) return S_OK;
  if (size > kMaxFrameBytes) return E_FAIL;
  if (count < 1) count = 1;
  if (m_pLargeAllocator != nullptr && size <= static_cast<std::uint64_t>(m_lLargeSize) && count <= m_lLargeUsable) {
    return S_OK;
  }
  // A quarter more than the largest frame met, so that slowly growing frames replace the pool a
  // few times only; as many buffers as the block needs, within the pool's address space.
  std::uint64_t bytes = size > static_cast<std::uint64_t>(m_lLargeSize) ? size : static_cast<std::uint64_t>(m_lLargeSize);
  bytes += bytes / 4;
  bytes = (bytes + kLargeStep - 1) / kLargeStep * kLargeStep;
  if (bytes > kMaxFrameBytes) bytes = kMaxFrameBytes;
  LONG usable = count > m_lLargeUsable ? count : m_lLargeUsable;
  if (usable < kLargeMinUsable) usable = kLargeMinUsable;
  const std::uint64_t fit = kLargePoolBytes / bytes;
  const LONG bound = fit > static_cast<std::uint64_t>(kAllocatorReserve + 2) ? static_cast<LONG>(fit) - kAllocatorReserve : 2;
  if (usable > bound) usable = bound;
  if (m_pLargeAllocator != nullptr && bytes <= static_cast<std::uint64_t>(m_lLargeSize) && usable <= m_lLargeUsable) {
    return S_OK;  // already as large as the bound allows
  }

  HRESULT hr = S_OK;
  CSequentialAllocator* created = new (std::nothrow) CSequentialAllocator(nullptr, &hr, FALSE);
  if (created == nullptr) return E_OUTOFMEMORY;
  ComPtr<CSequentialAllocator> pool(created);
  ALLOCATOR_PROPERTIES request{};
  request.cBuffers = usable + kAllocatorReserve;
  request.cbBuffer = static_cast<LONG>(bytes);
  request.cbAlign = 1;
  request.cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual{};
  if (SUCCEEDED(hr)) hr = pool->SetProperties(&request, &actual);
  if (SUCCEEDED(hr) && m_bActive) hr = pool->Commit();
  if (FAILED(hr)) {
    Trace(2, "MKVSplitter 0x%x no buffers for frames of %llu bytes: 0x%08x", TraceAddress(this),
          static_cast<unsigned long long>(size), static_cast<unsigned>(hr));
    return hr;
  }
  Trace(3, "MKVSplitter 0x%x buffers grown for a frame of %llu bytes: %d of %ld bytes (pin buffers %ld bytes)",
        TraceAddress(this), static_cast<unsigned long long>(size), static_cast<int>(usable),
        static_cast<long>(bytes), static_cast<long>(m_lBufferSize));
  ComPtr<CSequentialAllocator> old;
  {
    CAutoLock lock(&m_csLarge);
    old = std::move(m_pLargeAllocator);
    m_pLargeAllocator = std::move(pool);
    m_lLargeSize = static_cast<LONG>(bytes);
    m_lLargeUsable = usable;
  }
  // Its samples still downstream or waiting keep it alive until they come back.
  if (old != nullptr) old->Decommit();
  return S_OK;
}

HRESULT CSplitterOutputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  return m_pSplitter->CompleteInputConnect(pReceivePin);
}

HRESULT CSplitterOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
  if (ppAlloc == nullptr) return E_POINTER;
  *ppAlloc = nullptr;
  HRESULT hr = S_OK;
  CSequentialAllocator* created = new (std::nothrow) CSequentialAllocator(nullptr, &hr, FALSE);
  if (created == nullptr) return E_OUTOFMEMORY;
  ComPtr<CSequentialAllocator> allocator(created);
  if (FAILED(hr)) return hr;
  *ppAlloc = allocator.Detach();
  return S_OK;
}

HRESULT CSplitterOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) {
  if (pAlloc == nullptr || pProperties == nullptr) return E_POINTER;
  ALLOCATOR_PROPERTIES request = *pProperties;
  request.cBuffers = m_lBufferCount;
  request.cbBuffer = m_lBufferSize;
  request.cbAlign = 1;
  request.cbPrefix = 0;
  SizeForKnownFrames(&request);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(&request, &actual);
  // Frames up to the buffers' size go to this allocator, larger ones to the large-frame pool.
  if (SUCCEEDED(hr) && actual.cbBuffer > m_lBufferSize) m_lBufferSize = actual.cbBuffer;
  return hr;
}

void CSplitterOutputPin::SizeForKnownFrames(ALLOCATOR_PROPERTIES* request) {
  const std::uint64_t largest = m_pSplitter->FirstClusterLargestFrame(m_trackNumber);
  if (largest <= static_cast<std::uint64_t>(request->cbBuffer) || largest > kMaxFrameBytes) return;
  // A quarter more, as for the large-frame pool, so that somewhat larger frames later on still
  // fit; as many buffers as the table's bytes hold (the pin's memory stays what the table
  // gives), at least the large-frame pool's minimum where its address space allows.
  std::uint64_t bytes = largest + largest / 4;
  bytes = (bytes + kLargeStep - 1) / kLargeStep * kLargeStep;
  if (bytes > kMaxFrameBytes) bytes = kMaxFrameBytes;
  const std::uint64_t table =
      static_cast<std::uint64_t>(request->cBuffers) * static_cast<std::uint64_t>(request->cbBuffer);
  std::uint64_t count = table / bytes;
  const std::uint64_t least = kAllocatorReserve + kLargeMinUsable;
  if (count < least) {
    const std::uint64_t fit = kLargePoolBytes / bytes;
    count = fit < least ? fit : least;
    if (count < kAllocatorReserve + 2) count = kAllocatorReserve + 2;
  }
  if (count > static_cast<std::uint64_t>(request->cBuffers)) count = static_cast<std::uint64_t>(request->cBuffers);
  Trace(3,
        "MKVSplitter 0x%x buffers sized at connection for a frame of %llu bytes in the first Cluster: "
        "%d of %ld bytes (table %ld of %ld bytes)",
        TraceAddress(this), static_cast<unsigned long long>(largest), static_cast<int>(count),
        static_cast<long>(bytes), static_cast<long>(request->cBuffers), static_cast<long>(request->cbBuffer));
  request->cBuffers = static_cast<LONG>(count);
  request->cbBuffer = static_cast<LONG>(bytes);
}

HRESULT CSplitterOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  if (pPin == nullptr || ppAlloc == nullptr) return E_POINTER;
  ReleaseReference(*ppAlloc);
  HRESULT hr = InitAllocator(ppAlloc);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES props{};
  hr = DecideBufferSize(*ppAlloc, &props);
  if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(*ppAlloc, TRUE);
  ALLOCATOR_PROPERTIES actual{};
  if (SUCCEEDED(hr)) hr = (*ppAlloc)->GetProperties(&actual);
  if (FAILED(hr)) {
    ReleaseReference(*ppAlloc);
    return hr;
  }
  m_pSeqAllocator.Assign(static_cast<CSequentialAllocator*>(*ppAlloc));
  m_lUsableBuffers = actual.cBuffers - kAllocatorReserve;
  return S_OK;
}

HRESULT CSplitterOutputPin::GetConnectionSubtype(GUID* subtype) {
  if (subtype == nullptr) return E_POINTER;
  if (!IsConnected()) {
    *subtype = GUID_NULL;
    return S_FALSE;
  }
  *subtype = m_mt.subtype;
  return S_OK;
}

// ---- states ----------------------------------------------------------------------------------------

HRESULT CSplitterOutputPin::Active() {
  CAutoLock lock(&m_csDelivery);
  if (!IsConnected()) return S_FALSE;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (m_pSeqAllocator == nullptr) return E_OUTOFMEMORY;
  hr = m_pSeqAllocator->Commit();
  if (FAILED(hr)) return hr;
  if (m_pLargeAllocator != nullptr && FAILED(m_pLargeAllocator->Commit())) ReleaseLargeBuffers();

  // Queued delivery on its own thread, one sample per batch; the pin decides, not the peer.
  hr = S_OK;
  std::unique_ptr<COutputQueue> queue(new (std::nothrow) COutputQueue(
      GetConnected(), &hr, FALSE, TRUE, 1, TRUE, 50, static_cast<DWORD>(THREAD_PRIORITY_NORMAL), false));
  if (queue == nullptr) return E_OUTOFMEMORY;
  if (FAILED(hr)) return hr;
  queue->SetDeliveryLatency(kDeliveryLatencyMs);
  queue->SetFailureCallback(&CSplitterOutputPin::OnQueueFailure, this);
  m_pQueue.reset();
  m_pQueue = std::move(queue);
  m_bActive = TRUE;
  m_bDiscontinuity = TRUE;
  m_bFlushing = FALSE;
  m_bErrorPosted = false;
  ResetTiming();
  return S_OK;
}

HRESULT CSplitterOutputPin::Inactive() {
  CAutoLock lock(&m_csDelivery);
  if (!IsConnected()) return S_FALSE;
  HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr)) return hr;
  m_pQueue.reset();
  DropPending();
  m_leads.clear();
  if (m_pSeqAllocator != nullptr) {
    m_pSeqAllocator->Flush();
    m_pSeqAllocator->Decommit();
  }
  if (m_pLargeAllocator != nullptr) m_pLargeAllocator->Decommit();
  m_bActive = FALSE;
  ResetTiming();
  return S_OK;
}

HRESULT CSplitterOutputPin::DeliverBeginFlush() {
  // Until the flush ends no delivery takes the NewSegment that is due (or the pending type): the
  // flush would throw away what it sent. A delivery queueing its NewSegment at this moment
  // finishes first (MarkDiscontinuity), so that the flush throws that one away too.
  {
    CAutoLock flushMark(&m_csFlushMark);
    m_bFlushing = TRUE;
  }
  if (m_pQueue != nullptr) m_pQueue->BeginFlush();
  return S_OK;
}

HRESULT CSplitterOutputPin::DeliverEndFlush() {
  // A delivery under way since before the flush finishes first: its NewSegment may have gone with
  // the flush while its samples are still to be handed over, and they must not follow the flush
  // without one. Everything after this is due a NewSegment again.
  CAutoLock lock(&m_csDelivery);
  m_bDiscontinuity = TRUE;
  m_bErrorPosted = false;
  DropPending();
  // What the pin sends before the next block (the Vorbis header packets) is timed from the new
  // segment's start, as after an activation, not from the block before the flush.
  m_llCurPTS = 0;
  m_llNextPTS = 0;
  if (m_pSeqAllocator != nullptr) m_pSeqAllocator->Flush();
  if (m_pQueue != nullptr) m_pQueue->EndFlush();
  m_bFlushing = FALSE;
  return S_OK;
}
