// The memory-backed IAsyncReader.
#include "host/memory_reader.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/os/recursive_lock.h"

// Answers positioned reads from a byte array, either a private copy or the caller's own memory,
// and bends the answers as the options ask. Both factories build the reader and this state block
// behind it; SyncRead then does all the delivery, while the allocator and queued-read calls answer
// E_NOTIMPL. Options, counters and the read log are shared between calls under the mutex; the
// reference count is atomic and stands outside it. The block is deleted with the reader at the
// last Release.
struct CMemoryReader::State {
  std::atomic<ULONG> cRef{1};
  mutable CRecursiveLock mutex;
  std::vector<BYTE> owned;
  const BYTE* data = nullptr;
  LONGLONG size = 0;
  MemoryReaderOptions options;
  LONG notYetLeft = 0;
  MemoryReaderStats stats;
  bool recording = false;
  std::vector<MemoryReaderRead> reads;
};

CMemoryReader::CMemoryReader() : m_p(nullptr) {}
CMemoryReader::~CMemoryReader() { delete m_p; }

CMemoryReader* CMemoryReader::Create(const BYTE* data, std::size_t size,
                                     const MemoryReaderOptions& options) {
  CMemoryReader* reader = CreateView(nullptr, 0, options);
  if (!reader) return nullptr;
  if (size) {
    // Out of memory surfaces as an exception from the vector; the reader reports it as null.
    try {
      reader->m_p->owned.assign(data, data + size);
    } catch (...) {
      reader->Release();
      return nullptr;
    }
  }
  // Points the view at the private copy; no lock is needed because nobody else has the reader yet.
  // With size 0 the pointer may be null, but SyncRead then copies nothing.
  reader->m_p->data = reader->m_p->owned.data();
  reader->m_p->size = static_cast<LONGLONG>(size);
  return reader;
}

CMemoryReader* CMemoryReader::CreateView(const BYTE* data, std::size_t size,
                                         const MemoryReaderOptions& options) {
  CMemoryReader* reader = new (std::nothrow) CMemoryReader();
  if (!reader) return nullptr;
  reader->m_p = new (std::nothrow) State();
  if (!reader->m_p) {
    // Deleted directly, since Release would reach through the null m_p for the count.
    delete reader;
    return nullptr;
  }
  reader->m_p->data = data;
  reader->m_p->size = static_cast<LONGLONG>(size);
  reader->SetOptions(options);
  return reader;
}

void CMemoryReader::SetOptions(const MemoryReaderOptions& options) {
  std::lock_guard<CRecursiveLock> lock(m_p->mutex);
  m_p->options = options;
  // Reloads the countdown that SyncRead uses up, so setting the same options again restarts the 4
  // answers. GetOptions keeps showing the configured number, not what is left.
  m_p->notYetLeft = options.lNotYetAnswers;
}

MemoryReaderOptions CMemoryReader::GetOptions() const {
  std::lock_guard<CRecursiveLock> lock(m_p->mutex);
  return m_p->options;
}

MemoryReaderStats CMemoryReader::GetStats() const {
  std::lock_guard<CRecursiveLock> lock(m_p->mutex);
  return m_p->stats;
}

void CMemoryReader::ResetStats() {
  std::lock_guard<CRecursiveLock> lock(m_p->mutex);
  // This also restarts the index that lFailReadIndex is compared with, since that is cReads. The
  // countdown of 4 answers and the recording flag stay as they are.
  m_p->stats = MemoryReaderStats();
  m_p->reads.clear();
}

void CMemoryReader::SetRecording(bool record) {
  std::lock_guard<CRecursiveLock> lock(m_p->mutex);
  m_p->recording = record;
}

std::vector<MemoryReaderRead> CMemoryReader::GetReads() const {
  std::lock_guard<CRecursiveLock> lock(m_p->mutex);
  return m_p->reads;
}

STDMETHODIMP CMemoryReader::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IAsyncReader) {
    *ppv = static_cast<IAsyncReader*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMemoryReader::AddRef() { return ++m_p->cRef; }

STDMETHODIMP_(ULONG) CMemoryReader::Release() {
  // Kept in a local because deleting the reader destroys the count with it.
  const ULONG left = --m_p->cRef;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CMemoryReader::RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*,
                                             IMemAllocator** ppActual) {
  if (ppActual) *ppActual = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CMemoryReader::Request(IMediaSample*, DWORD_PTR) { return E_NOTIMPL; }

STDMETHODIMP CMemoryReader::WaitForNext(DWORD, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  if (ppSample) *ppSample = nullptr;
  if (pdwUser) *pdwUser = 0;
  return E_NOTIMPL;
}

STDMETHODIMP CMemoryReader::SyncReadAligned(IMediaSample*) { return E_NOTIMPL; }

STDMETHODIMP CMemoryReader::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  if (!pBuffer) return E_POINTER;
  if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
  std::lock_guard<CRecursiveLock> lock(m_p->mutex);
  State& s = *m_p;
  const MemoryReaderOptions& o = s.options;
  const ULONG index = s.stats.cReads++;
  const LONGLONG end = llPosition + lLength;

  // Injected failures come before the not-yet test, so a failed read uses up none of the 4
  // answers. These early returns count in cReads but are neither recorded nor added to cbServed.
  if (o.lFailReadIndex >= 0 && index == static_cast<ULONG>(o.lFailReadIndex)) return o.hrReadFailure;
  if (o.llFailFromPosition >= 0 && end > o.llFailFromPosition && lLength > 0) return o.hrReadFailure;

  if (o.llAvailable >= 0 && end > o.llAvailable && s.notYetLeft != 0) {
    if (s.notYetLeft > 0) --s.notYetLeft;
    ++s.stats.cNotYet;
    return 4;
  }

  LONGLONG served = 0;
  // Clips to the end of the data: of 100 bytes, 20 asked at 90 serve 10, and a read at or past 100
  // serves 0.
  if (llPosition < s.size) served = (end <= s.size ? end : s.size) - llPosition;
  bool capped = false;
  if (o.lMaxChunk > 0 && served > o.lMaxChunk) {
    served = o.lMaxChunk;
    capped = true;
  }
  if (served > 0) std::memcpy(pBuffer, s.data + llPosition, static_cast<size_t>(served));
  s.stats.cbServed += static_cast<ULONGLONG>(served);
  if (served > 0 && llPosition + served > s.stats.llHighestEnd) s.stats.llHighestEnd = llPosition + served;
  if (s.recording) {
    try {
      s.reads.push_back({llPosition, lLength, static_cast<LONG>(served)});
    } catch (...) {
      // Running out of memory for the log ends the recording but not the read, whose bytes are
      // already copied.
      s.recording = false;
    }
  }

  // The count sits above the low byte: 10 bytes give 0xA05. From 1 << 23 on, the shift would reach
  // the sign bit and read as a failed HRESULT. Short and capped reads take this path too.
  if (o.bCodedCounts && served < (1 << 23)) {
    return static_cast<HRESULT>((static_cast<ULONG>(served) << 8) | 5u);
  }
  return (served == lLength && !capped) ? S_OK : S_FALSE;
}

STDMETHODIMP CMemoryReader::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  if (!pTotal || !pAvailable) return E_POINTER;
  std::lock_guard<CRecursiveLock> lock(m_p->mutex);
  if (m_p->options.hrLength != S_OK) return m_p->options.hrLength;
  *pTotal = m_p->size;
  // With 1000 bytes, an llAvailable of 400 reports 400, while 5000 or -1 reports 1000.
  const LONGLONG available = m_p->options.llAvailable;
  *pAvailable = (available >= 0 && available < m_p->size) ? available : m_p->size;
  return S_OK;
}

STDMETHODIMP CMemoryReader::BeginFlush() { return S_OK; }
STDMETHODIMP CMemoryReader::EndFlush() { return S_OK; }
