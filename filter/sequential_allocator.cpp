// CSequentialAllocator: the buffer ring, its pending data and the samples it queues and consumes.
#include "filter/sequential_allocator.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/com/com_ptr.h"
#include "platform/os/memory.h"

namespace {
// Buffers that packet mode never hands out while it waits for an abort: the output pin keeps a
// few in reserve for the frames it holds back until the next block's time is known.
constexpr int kPacketReserve = 5;

// A packet-mode buffer: its own reservation, committed from its start as far as the largest
// frame written into it has needed.
class CPacketSample final : public CMediaSample {
 public:
  CPacketSample(CBaseAllocator* allocator, HRESULT* phr, void* reservation, BYTE* data, LONG size)
      : CMediaSample("Memory sample", allocator, phr, data, size), m_pReservation(reservation), m_pData(data) {}
  // Commits the buffer's first bytes (whole pages); false when the system refuses.
  bool Commit(LONG bytes) {
    if (bytes <= m_lCommitted) return true;
    const std::size_t lead = static_cast<std::size_t>(m_pData - static_cast<BYTE*>(m_pReservation));
    if (!CommitMemory(m_pReservation, 0, lead + static_cast<std::size_t>(bytes))) return false;
    m_lCommitted = bytes;
    return true;
  }

 private:
  void* m_pReservation;
  BYTE* m_pData;
  LONG m_lCommitted = 0;
};
}  // namespace

CSequentialAllocator::CSequentialAllocator(LPUNKNOWN pUnk, HRESULT* phr, BOOL bSequential)
    : CMemAllocator("CSequential Allocator", pUnk, phr), m_bSequential(bSequential) {}

CSequentialAllocator::~CSequentialAllocator() {
  Flush();
  FreeBuffers();
}

void CSequentialAllocator::FreeBuffers() {
  CAutoLock lock(this);
  for (LONG i = 0; i < m_lIndexCount; ++i) {
    if (m_bufferIndex[i] == nullptr) continue;
    m_lFree.Remove(m_bufferIndex[i].get());
    m_bufferIndex[i].reset();
    --m_lAllocated;
    if (m_packetBlocks != nullptr) ReleaseMemory(m_packetBlocks[i], m_packetBytes);
  }
  m_packetBlocks.reset();
  m_bufferIndex.reset();
  m_lIndexCount = 0;
  ReleaseMemory(m_pRing, m_ringBytes);
  m_pRing = nullptr;
  m_ringBytes = 0;
  m_lCommitted = 0;
  m_pBase = nullptr;
}

// The data of a buffer inside a reservation of m_lAlignment - 1 bytes more than it needs.
BYTE* CSequentialAllocator::AlignedData(void* reservation) const {
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(reservation);
  const std::uintptr_t mask = static_cast<std::uintptr_t>(m_lAlignment) - 1;
  return static_cast<BYTE*>(reservation) + (((address + mask) & ~mask) - address) + m_lPrefix;
}

CMediaSample* CSequentialAllocator::MakePacketBuffer() {
  if (m_lAllocated >= m_lIndexCount || m_packetBlocks == nullptr) return nullptr;
  void* block = ReserveMemory(m_packetBytes);
  if (block == nullptr) return nullptr;
  HRESULT hr = S_OK;
  CMediaSample* sample = new (std::nothrow) CPacketSample(this, &hr, block, AlignedData(block), m_lSize);
  if (sample == nullptr) {
    ReleaseMemory(block, m_packetBytes);
    return nullptr;
  }
  m_bufferIndex[m_lAllocated].reset(sample);
  m_packetBlocks[m_lAllocated] = block;
  ++m_lAllocated;
  return sample;
}

bool CSequentialAllocator::CommitRingBuffer(LONG index) {
  if (index < m_lCommitted) return true;
  const std::size_t size = static_cast<std::size_t>(m_lSize);
  const std::size_t from = static_cast<std::size_t>(m_pBase - static_cast<BYTE*>(m_pRing)) +
                           size * static_cast<std::size_t>(m_lCommitted);
  if (!CommitMemory(m_pRing, from, size * static_cast<std::size_t>(index + 1 - m_lCommitted))) return false;
  m_lCommitted = index + 1;
  return true;
}

HRESULT CSequentialAllocator::Alloc() {
  CAutoLock lock(this);
  // The ring's address arithmetic assumes a stride of exactly m_lSize between buffers.
  if (m_bSequential && m_lPrefix != 0) return VFW_E_BADALIGN;
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE && m_bufferIndex != nullptr) {
    // The buffers made before serve again; the ring starts at its front.
    m_pPending = m_pNextBuffer = m_pBase;
    return S_OK;
  }
  FreeBuffers();
  const std::uint64_t stride = static_cast<std::uint64_t>(m_lSize) + static_cast<std::uint64_t>(m_lPrefix);
  const std::uint64_t bytes = (m_bSequential ? stride * static_cast<std::uint64_t>(m_lCount) : stride) +
                              static_cast<std::uint64_t>(m_lAlignment) - 1;
  if (bytes > static_cast<std::uint64_t>(PTRDIFF_MAX)) return E_OUTOFMEMORY;
  m_bufferIndex.reset(new (std::nothrow) std::unique_ptr<CMediaSample>[static_cast<std::size_t>(m_lCount)]());
  if (m_bufferIndex == nullptr) return E_OUTOFMEMORY;
  m_lIndexCount = m_lCount;
  if (!m_bSequential) {
    // Packet mode: each buffer is made when it is first needed (MakePacketBuffer).
    m_packetBytes = static_cast<std::size_t>(bytes);
    m_packetBlocks.reset(new (std::nothrow) void*[static_cast<std::size_t>(m_lCount)]());
    if (m_packetBlocks == nullptr) {
      FreeBuffers();
      return E_OUTOFMEMORY;
    }
  } else {
    // Ring mode: the whole block is reserved, each buffer committed when first handed out.
    m_ringBytes = static_cast<std::size_t>(bytes);
    m_pRing = ReserveMemory(m_ringBytes);
    if (m_pRing == nullptr) {
      FreeBuffers();
      return E_OUTOFMEMORY;
    }
    m_pBase = AlignedData(m_pRing);
    // Made from the last buffer down, so that buffer 0 is at the head of the free list.
    for (LONG i = m_lCount - 1; i >= 0; --i) {
      BYTE* data = m_pBase + static_cast<std::size_t>(m_lSize) * static_cast<std::size_t>(i);
      CMediaSample* sample = new (std::nothrow) CMediaSample("Memory sample", this, &hr, data, m_lSize);
      if (sample == nullptr) {
        FreeBuffers();
        return E_OUTOFMEMORY;
      }
      m_bufferIndex[i].reset(sample);
      m_lFree.Add(sample);
      ++m_lAllocated;
    }
  }
  m_bChanged = FALSE;
  m_pPending = m_pNextBuffer = m_pBase;
  return S_OK;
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
    if (m_bufferIndex[i] != nullptr) ComPtr<CMediaSample>::Adopt(m_bufferIndex[i].get()).Reset();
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
        if (next < m_lIndexCount && m_bufferIndex[next] != nullptr && m_lFree.Contains(m_bufferIndex[next].get())) {
          if (!CommitRingBuffer(next)) return E_OUTOFMEMORY;
          m_lFree.Remove(m_bufferIndex[next].get());
          sample = m_bufferIndex[next].get();
          if (m_lPending == 0) m_pPending = m_pNextBuffer;
          m_pNextBuffer += m_lSize;
          if (m_pNextBuffer == m_pBase + static_cast<std::size_t>(m_lSize) * static_cast<std::size_t>(m_lCount)) {
            m_pNextBuffer = m_pBase;
          }
        }
      } else if (m_lFree.GetCount() + (m_lIndexCount - m_lAllocated) > kPacketReserve || m_bAbort) {
        // A buffer given back is used again before a new one is made, so the memory taken is
        // what the most samples out at once need.
        sample = m_lFree.RemoveHead();
        if (sample == nullptr && m_lAllocated < m_lIndexCount) {
          sample = MakePacketBuffer();
          if (sample == nullptr) return E_OUTOFMEMORY;
        }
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

HRESULT CSequentialAllocator::PrepareBytes(IMediaSample* pSample, LONG bytes) {
  if (pSample == nullptr) return E_POINTER;
  if (m_bSequential) return S_OK;
  if (bytes < 0 || bytes > m_lSize) bytes = m_lSize;
  return static_cast<CPacketSample*>(static_cast<CMediaSample*>(pSample))->Commit(bytes) ? S_OK : E_OUTOFMEMORY;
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
  hr = PrepareBytes(sample.Get(), length);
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

STDMETHODIMP CSequentialAllocator::GetFreeCount(LONG* plBuffersFree) {
  if (plBuffersFree == nullptr) return E_POINTER;
  CAutoLock lock(this);
  *plBuffersFree = m_lFree.GetCount() + (m_bSequential ? 0 : m_lIndexCount - m_lAllocated);
  return S_OK;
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
