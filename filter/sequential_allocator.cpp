// CSequentialAllocator: the buffer ring, its pending data and the samples it queues and consumes.
#include "filter/sequential_allocator.h"

#include <cstring>
#include <new>

#include "platform/com/com_ptr.h"

namespace {
// Buffers that packet mode never hands out while it waits for an abort: the output pin keeps a
// few in reserve for the frames it holds back until the next block's time is known.
constexpr int kPacketReserve = 5;
}  // namespace

CSequentialAllocator::CSequentialAllocator(LPUNKNOWN pUnk, HRESULT* phr, BOOL bSequential)
    : CMemAllocator("CSequential Allocator", pUnk, phr), m_bSequential(bSequential) {}

CSequentialAllocator::~CSequentialAllocator() {
  Flush();
  m_bufferIndex.reset();
}

HRESULT CSequentialAllocator::Alloc() {
  CAutoLock lock(this);
  // The ring's address arithmetic assumes a stride of exactly m_lSize between buffers.
  if (m_bSequential && m_lPrefix != 0) return VFW_E_BADALIGN;
  m_bufferIndex.reset();
  m_lIndexCount = 0;
  if (m_lCount > 0) {
    m_bufferIndex.reset(new (std::nothrow) CMediaSample*[static_cast<std::size_t>(m_lCount)]());
    if (m_bufferIndex == nullptr) return E_OUTOFMEMORY;
    m_lIndexCount = m_lCount;
  }
  const HRESULT hr = CMemAllocator::Alloc();
  if (hr == S_OK) {
    BYTE* lowest = nullptr;
    for (CMediaSample* s = m_lFree.Head(); s != nullptr; s = CSampleList::Next(s)) {
      BYTE* p = nullptr;
      s->GetPointer(&p);
      if (lowest == nullptr || p < lowest) lowest = p;
    }
    m_pBase = lowest;
    for (CMediaSample* s = m_lFree.Head(); s != nullptr; s = CSampleList::Next(s)) {
      BYTE* p = nullptr;
      s->GetPointer(&p);
      const LONG index = IndexOf(p);
      if (index >= 0 && index < m_lIndexCount) m_bufferIndex[index] = s;
    }
  }
  m_pPending = m_pNextBuffer = m_pBase;
  return hr;
}

LONG CSequentialAllocator::IndexOf(const BYTE* p) const {
  if (m_pBase == nullptr || m_lSize <= 0 || p < m_pBase) return 0;
  return static_cast<LONG>(static_cast<std::size_t>(p - m_pBase) / static_cast<std::size_t>(m_lSize));
}

void CSequentialAllocator::ReleaseRange(LONG first, LONG last) {
  if (first < 0) first = 0;
  if (last > m_lIndexCount) last = m_lIndexCount;
  // The pending data's reference to each buffer (AppendSample's, or GetBuffer's in Compact) goes;
  // the index entry stays, as it names the buffer's sample for good.
  for (LONG i = first; i < last; ++i) {
    if (m_bufferIndex[i] != nullptr) ComPtr<CMediaSample>::Adopt(m_bufferIndex[i]).Reset();
  }
}

bool CSequentialAllocator::TurnsEarly(LONG first, LONG last) {
  if (m_lCount <= kRingWorkingBuffers || last < kRingWorkingBuffers - 1) return false;
  CAutoLock lock(this);
  // Nothing handed out beyond the pending data, and the front buffers it needs lie before it.
  if (IndexOf(m_pNextBuffer) != last + 1) return false;
  return m_lPending == 0 ? first >= 1 : last - first + 1 <= first;
}

STDMETHODIMP CSequentialAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*,
                                             DWORD) {
  if (ppBuffer == nullptr) return E_POINTER;
  *ppBuffer = nullptr;
  for (;;) {
    CMediaSample* sample = nullptr;
    {
      CAutoLock lock(this);
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      if (m_bSequential) {
        // The pending data is beyond the ring: the buffer it needs can never come free.
        if (m_bOverflow.load()) return VFW_E_BUFFER_OVERFLOW;
        // The next buffer in ring order is found by its address; it is handed out only when it
        // is back on the free list.
        const LONG next = IndexOf(m_pNextBuffer);
        if (next < m_lIndexCount && m_bufferIndex[next] != nullptr && m_lFree.Remove(m_bufferIndex[next])) {
          sample = m_bufferIndex[next];
          if (m_lPending == 0) m_pPending = m_pNextBuffer;
          m_pNextBuffer += m_lSize;
          if (m_pNextBuffer == m_pBase + static_cast<std::size_t>(m_lSize) * static_cast<std::size_t>(m_lCount)) {
            m_pNextBuffer = m_pBase;
          }
        }
      } else if (m_lFree.GetCount() > kPacketReserve || m_bAbort) {
        sample = m_lFree.RemoveHead();
      }
      if (sample == nullptr) {
        if (m_bAbort) {
          m_bAbort = FALSE;
          return E_FAIL;
        }
        ++m_lWaiting;
      } else {
        sample->SetActualDataLength(0);
        m_bAbort = FALSE;
      }
    }
    if (sample != nullptr) {
      sample->AddRef();
      *ppBuffer = sample;
      return S_OK;
    }
    m_hSem.Wait(INFINITE);
  }
}

HRESULT CSequentialAllocator::AppendSample(IMediaSample* pSample, LONG length) {
  if (pSample == nullptr) return E_POINTER;
  CAutoLock lock(&m_csData);
  if (length <= 0) return S_OK;
  m_lPending += length;
  pSample->AddRef();
  return S_OK;
}

BYTE* CSequentialAllocator::GetPendingData(LONG* pLength) {
  CAutoLock lock(&m_csData);
  if (pLength != nullptr) *pLength = m_lPending;
  return m_pPending;
}

HRESULT CSequentialAllocator::Consume(LONG n) {
  CAutoLock lock(&m_csData);
  if (n < 0 || n > m_lPending) return E_INVALIDARG;
  if (m_pBase == nullptr) return n == 0 ? S_OK : E_UNEXPECTED;
  const std::size_t size = static_cast<std::size_t>(m_lSize);
  LONG i = IndexOf(m_pPending);
  LONG j = IndexOf(m_pPending + n);
  m_lPending -= n;
  m_pPending += n;
  // Buffers wholly before the new first pending byte are finished with.
  ReleaseRange(i, j);
  i = j;
  if (m_lPending == 0) {
    // The partly used buffer goes too; the next chunk starts pending data afresh.
    if (static_cast<std::size_t>(m_pPending - m_pBase) % size != 0) {
      ++j;
      m_pPending = m_pBase + size * static_cast<std::size_t>(j);
    }
    ReleaseRange(i, j);
    if (j >= m_lCount) {
      m_pPending = m_pBase;
    } else if (TurnsEarly(j, j - 1)) {
      CAutoLock lock(this);
      m_pPending = m_pNextBuffer = m_pBase;
    }
    return S_OK;
  }
  const LONG k = IndexOf(m_pPending + m_lPending - 1);
  if (k >= m_lCount - 1 || TurnsEarly(IndexOf(m_pPending), k)) return Compact();
  BYTE* end = m_pPending + m_lPending;
  if (static_cast<std::size_t>(end - m_pBase) % size != 0) {
    // A short chunk: the next one will start at the next buffer, so the pending bytes move up to
    // end where that buffer begins.
    BYTE* bufferStart = m_pBase + size * static_cast<std::size_t>(IndexOf(end));
    BYTE* target = bufferStart + size - static_cast<std::size_t>(m_lPending);
    std::memmove(target, m_pPending, static_cast<std::size_t>(m_lPending));
    m_pPending = target;
    j = IndexOf(m_pPending);
    ReleaseRange(i, j);
  }
  return S_OK;
}

HRESULT CSequentialAllocator::Compact() {
  CAutoLock lock(&m_csData);
  if (m_pBase == nullptr) return E_UNEXPECTED;
  if (m_lPending > 0) {
    const std::size_t size = static_cast<std::size_t>(m_lSize);
    const LONG count = static_cast<LONG>((static_cast<std::size_t>(m_lPending) + size - 1) / size);
    const LONG first = IndexOf(m_pPending);
    BYTE* end = m_pPending + m_lPending;
    LONG last = IndexOf(end);
    if (static_cast<std::size_t>(end - m_pBase) % size == 0) --last;
    // The front buffers the bytes will occupy must be free: the ones from `first` on hold the
    // pending data itself and come free only once it is parsed, which needs more data first.
    if (count > first) {
      m_bOverflow.store(true);
      return VFW_E_BUFFER_OVERFLOW;
    }
    m_pNextBuffer = m_pBase;
    for (LONG b = 0; b < count; ++b) {
      IMediaSample* sample = nullptr;
      const HRESULT hr = GetBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr)) {
        // The buffers taken so far are no pending data: give them back.
        ReleaseRange(0, b);
        return hr;
      }
      // The reference stays; the buffer is found again through m_bufferIndex.
    }
    BYTE* target = m_pBase + size * static_cast<std::size_t>(count) - static_cast<std::size_t>(m_lPending);
    std::memcpy(target, m_pPending, static_cast<std::size_t>(m_lPending));
    m_pPending = target;
    ReleaseRange(first, last + 1);
  } else {
    m_pPending = m_pNextBuffer = m_pBase;
  }
  return S_OK;
}

HRESULT CSequentialAllocator::WriteData(const BYTE* pData, LONG length) {
  CAutoLock lock(&m_csData);
  if (length < 0 || length > m_lSize) return E_FAIL;
  if (pData == nullptr && length > 0) return E_POINTER;
  ComPtr<IMediaSample> sample;
  HRESULT hr = GetBuffer(sample.Put(), nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* p = nullptr;
  hr = sample->GetPointer(&p);
  if (FAILED(hr)) return hr;
  if (m_samples.AddTail(sample.Get()) == nullptr) return E_OUTOFMEMORY;
  sample->SetActualDataLength(length);
  if (length > 0) std::memcpy(p, pData, static_cast<std::size_t>(length));
  sample.Detach();  // the queue's from here on
  return S_OK;
}

IMediaSample* CSequentialAllocator::PopSample() {
  CAutoLock lock(&m_csData);
  return m_samples.RemoveHead();
}

int CSequentialAllocator::GetQueuedCount() {
  CAutoLock lock(&m_csData);
  return m_samples.GetCount();
}

HRESULT CSequentialAllocator::Flush() {
  CAutoLock lock(&m_csData);
  if (!m_bSequential) {
    while (IMediaSample* sample = m_samples.RemoveHead()) ReleaseReference(sample);
    m_lPending = 0;
  } else {
    if (m_lPending > 0) Consume(m_lPending);
    m_bOverflow.store(false);
  }
  return S_OK;
}

HRESULT CSequentialAllocator::AbortWait() {
  CAutoLock lock(this);
  NotifySample();
  m_bAbort = TRUE;
  return S_OK;
}
