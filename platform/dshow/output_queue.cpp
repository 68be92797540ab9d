// COutputQueue: the delivery thread and its queue of samples and notifications.
#include "platform/dshow/output_queue.h"

#include <new>

COutputQueue::COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto, BOOL bQueue, LONG lBatchSize,
                           BOOL bBatchExact, LONG lListSize, DWORD dwPriority, bool bFlushingOpt)
    : m_bBatchExact(bBatchExact), m_lBatchSize(lBatchSize), m_bFlushingOpt(bFlushingOpt) {
  HRESULT hrLocal = S_OK;
  if (phr == nullptr) phr = &hrLocal;
  if (pInputPin == nullptr) {
    *phr = E_POINTER;
    return;
  }
  if (lBatchSize < 1) {
    *phr = E_INVALIDARG;
    return;
  }
  m_pPin = pInputPin;
  m_pPin->AddRef();
  HRESULT hr = m_pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  if (FAILED(hr) || m_pInputPin == nullptr) {
    m_pInputPin = nullptr;
    *phr = FAILED(hr) ? hr : E_NOINTERFACE;
    return;
  }
  m_bQueue = bAuto ? (m_pInputPin->ReceiveCanBlock() == S_OK) : bQueue;

  // Signalled while no flush is in progress, so that an EndFlush without BeginFlush returns.
  m_evFlushComplete.Set();
  m_ppSamples = new (std::nothrow) IMediaSample*[static_cast<size_t>(lBatchSize)];
  if (m_ppSamples == nullptr) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  if (!m_bQueue) return;

  m_lRingSize = lListSize > 0 ? lListSize : kDefaultListSize;
  m_pRing = new (std::nothrow) Entry[static_cast<size_t>(m_lRingSize)];
  if (m_pRing == nullptr) {
    m_lRingSize = 0;
    *phr = E_OUTOFMEMORY;
    return;
  }
  if (!m_thread.Create(&COutputQueue::InitialThreadProc, this)) {
    *phr = E_FAIL;
    return;
  }
  m_thread.SetPriority(static_cast<int>(dwPriority));
}

COutputQueue::~COutputQueue() {
  if (m_thread.IsCreated()) {
    {
      CAutoLock lock(&m_cs);
      m_bTerminate = TRUE;
      Wake();
    }
    m_thread.Join();
  }
  // The thread is gone (or never ran): whatever is left is released here, undelivered.
  Entry entry;
  while (Pop(&entry)) {
    if (entry.pSample != nullptr) entry.pSample->Release();
  }
  for (LONG i = 0; i < m_nBatched; ++i) m_ppSamples[i]->Release();
  delete[] m_pRing;
  delete[] m_ppSamples;
  if (m_pInputPin != nullptr) m_pInputPin->Release();
  if (m_pPin != nullptr) m_pPin->Release();
}

// ---- the ring -------------------------------------------------------------------------------

HRESULT COutputQueue::Push(const Entry& entry) {
  if (m_lRingCount == m_lRingSize) {
    // Grow by doubling; this happens only while more entries wait at once than ever before.
    LONG lNewSize = m_lRingSize > 0 ? m_lRingSize * 2 : kDefaultListSize;
    if (lNewSize <= m_lRingSize) return E_OUTOFMEMORY;
    Entry* pNew = new (std::nothrow) Entry[static_cast<size_t>(lNewSize)];
    if (pNew == nullptr) return E_OUTOFMEMORY;
    for (LONG i = 0; i < m_lRingCount; ++i) pNew[i] = m_pRing[(m_lRingHead + i) % m_lRingSize];
    delete[] m_pRing;
    m_pRing = pNew;
    m_lRingSize = lNewSize;
    m_lRingHead = 0;
  }
  Entry& slot = m_pRing[(m_lRingHead + m_lRingCount) % m_lRingSize];
  slot = entry;
  slot.dwFlushCount = m_dwFlushCount;
  ++m_lRingCount;
  return S_OK;
}

bool COutputQueue::Pop(Entry* pEntry) {
  if (m_lRingCount == 0) return false;
  *pEntry = m_pRing[m_lRingHead];
  m_lRingHead = (m_lRingHead + 1) % m_lRingSize;
  --m_lRingCount;
  return true;
}

void COutputQueue::Wake() {
  if (TakeSleeper(true)) m_evWork.Set();
}

bool COutputQueue::TakeSleeper(bool bControl) {
  if (m_bThreadWaiting) {
    m_bThreadWaiting = FALSE;
    return true;
  }
  if (m_bThreadNapping && bControl) {
    m_bThreadNapping = FALSE;
    return true;
  }
  return false;
}

void COutputQueue::SleepUnlocked(DWORD dwTimeout) {
  if (dwTimeout == INFINITE) {
    m_bThreadWaiting = TRUE;
  } else {
    m_bThreadNapping = TRUE;
  }
  m_cs.Unlock();
  m_evWork.Wait(dwTimeout);
  m_cs.Lock();
  // Whoever ended the wait cleared the flag; a nap that timed out clears its own. A signal set
  // after the nap timed out only ends a later wait early, and the loop looks again.
  m_bThreadWaiting = FALSE;
  m_bThreadNapping = FALSE;
}

void COutputQueue::SetDeliveryLatency(DWORD dwMilliseconds) {
  CAutoLock lock(&m_cs);
  m_dwLatency = dwMilliseconds;
}

void COutputQueue::SetFailureCallback(void (*pfn)(void*, HRESULT), void* pContext) {
  CAutoLock lock(&m_cs);
  m_pfnFailure = pfn;
  m_pvFailureContext = pContext;
}

// ---- releasing and delivering ---------------------------------------------------------------

void COutputQueue::ReleaseUnlocked(IMediaSample* pSample) {
  if (m_bQueue) m_cs.Unlock();
  pSample->Release();
  if (m_bQueue) m_cs.Lock();
}

void COutputQueue::DeliverBatch(bool bDeliver) {
  LONG nBatched = m_nBatched;
  if (nBatched == 0) return;
  bDeliver = bDeliver && m_hr == S_OK;
  m_bDelivering = TRUE;
  if (bDeliver) m_bFlushed = FALSE;
  // The batch array is the thread's own in queued mode, so the lock can be left meanwhile.
  if (m_bQueue) m_cs.Unlock();
  HRESULT hr = S_OK;
  if (bDeliver) {
    // A single sample goes through Receive, a real batch through ReceiveMultiple: a peer may
    // refuse batches while it is still pausing (answering S_FALSE, which would stop delivery for
    // good) and take the same sample through Receive.
    if (nBatched == 1) {
      hr = m_pInputPin->Receive(m_ppSamples[0]);
    } else {
      LONG nProcessed = 0;
      hr = m_pInputPin->ReceiveMultiple(m_ppSamples, nBatched, &nProcessed);
    }
  }
  // The downstream pin keeps its own references to what it holds on to.
  for (LONG i = 0; i < nBatched; ++i) m_ppSamples[i]->Release();
  if (m_bQueue) m_cs.Lock();
  m_nBatched = 0;
  m_bDelivering = FALSE;
  // A flush that began meanwhile has already stopped delivery; its EndFlush clears the state.
  if (bDeliver && m_hr == S_OK) {
    m_hr = hr;
    // The delivering thread hears of it only at its next hand-over, which may never come.
    if (m_bQueue && FAILED(hr) && m_pfnFailure != nullptr) {
      m_cs.Unlock();
      m_pfnFailure(m_pvFailureContext, hr);
      m_cs.Lock();
    }
  }
}

// ---- the thread -----------------------------------------------------------------------------

DWORD WINAPI COutputQueue::InitialThreadProc(LPVOID pv) {
  static_cast<COutputQueue*>(pv)->ThreadProc();
  return 0;
}

// The thread's loop, with m_cs held except while it sleeps or calls downstream:
//   terminate requested            -> leave (the destructor releases what is left)
//   flush begun, not yet handled   -> release the batch and every entry queued before the
//                                     flush began, signal m_evFlushComplete
//   flush handled, not yet ended   -> sleep
//   an entry waits                 -> sample: add to the batch, deliver when full;
//                                     control entry: deliver the batch, then pass it on
//   nothing waits                  -> deliver a partial batch unless batches are exact; then,
//                                     with a delivery latency and after samples, nap for it
//                                     (samples queued meanwhile do not wake the thread), else
//                                     sleep until woken (so the first sample after a
//                                     NewSegment, an end of stream or a flush goes at once)
void COutputQueue::ThreadProc() {
  CAutoLock lock(&m_cs);
  // Samples were taken since the thread last napped or slept.
  bool bWorked = false;
  for (;;) {
    if (m_bTerminate) return;
    if (m_bFlushing) {
      if (!m_bFlushDone) {
        DeliverBatch(false);
        // Entries queued since BeginFlush (only NewSegment can be: samples and end-of-stream are
        // refused meanwhile) stay for after the flush; they sit behind the older ones.
        Entry entry;
        while (m_lRingCount > 0 && m_pRing[m_lRingHead].dwFlushCount != m_dwFlushCount && Pop(&entry)) {
          if (entry.pSample != nullptr) ReleaseUnlocked(entry.pSample);
        }
        m_bFlushDone = TRUE;
        m_evFlushComplete.Set();
        continue;
      }
      // Nothing goes downstream until the flush has ended there too.
      SleepUnlocked(INFINITE);
      bWorked = false;
      continue;
    }
    Entry entry;
    if (!Pop(&entry)) {
      if (m_nBatched > 0 && !m_bBatchExact) {
        DeliverBatch(true);
        continue;
      }
      // While samples keep coming, the thread collects them for the latency instead of being
      // woken for each; once a nap brings nothing, it sleeps until the next entry wakes it.
      const DWORD dwTimeout = bWorked && m_dwLatency != 0 ? m_dwLatency : INFINITE;
      bWorked = false;
      SleepUnlocked(dwTimeout);
      continue;
    }
    switch (entry.kind) {
      case kSample:
        bWorked = true;
        if (m_hr != S_OK) {
          ReleaseUnlocked(entry.pSample);
          break;
        }
        m_ppSamples[m_nBatched++] = entry.pSample;
        if (m_nBatched == m_lBatchSize) DeliverBatch(true);
        break;
      case kSendAnyway:
        DeliverBatch(true);
        break;
      case kEndOfStream:
        DeliverBatch(true);
        if (m_hr == S_OK) {
          m_bDelivering = TRUE;
          m_bFlushed = FALSE;
          m_cs.Unlock();
          m_pPin->EndOfStream();
          m_cs.Lock();
          m_bDelivering = FALSE;
        }
        break;
      case kNewSegment:
        DeliverBatch(true);
        // A flush that began while the batch was on its way makes this segment stale.
        if (entry.dwFlushCount != m_dwFlushCount) break;
        m_bDelivering = TRUE;
        m_bFlushed = FALSE;
        m_cs.Unlock();
        m_pPin->NewSegment(entry.tStart, entry.tStop, entry.dRate);
        m_cs.Lock();
        m_bDelivering = FALSE;
        break;
    }
  }
}

// ---- the delivering thread's calls ----------------------------------------------------------

HRESULT COutputQueue::Receive(IMediaSample* pSample) {
  if (pSample == nullptr) return E_POINTER;
  LONG nProcessed = 0;
  return ReceiveMultiple(&pSample, 1, &nProcessed);
}

HRESULT COutputQueue::ReceiveMultiple(IMediaSample** ppSamples, LONG nSamples, LONG* nSamplesProcessed) {
  if (nSamplesProcessed != nullptr) *nSamplesProcessed = 0;
  if (nSamples <= 0) return S_OK;
  if (ppSamples == nullptr) return E_POINTER;
  if (nSamplesProcessed != nullptr) *nSamplesProcessed = nSamples;
  if (m_bQueue) {
    HRESULT hr = S_OK;
    bool bWake = false;
    {
      CAutoLock lock(&m_cs);
      bool bQueued = false;
      for (LONG i = 0; i < nSamples; ++i) {
        IMediaSample* pSample = ppSamples[i];
        if (pSample == nullptr) continue;
        // After a downstream failure or during a flush the sample would only be dropped later.
        if (m_hr != S_OK || FAILED(hr)) {
          ReleaseUnlocked(pSample);
          continue;
        }
        HRESULT hrPush = Push(Entry{kSample, pSample, 0, 0, 0.0, 0});
        if (FAILED(hrPush)) {
          hr = hrPush;
          ReleaseUnlocked(pSample);
          continue;
        }
        bQueued = true;
      }
      bWake = bQueued && TakeSleeper(false);
    }
    // Signalled after the lock is left, so that the woken thread does not at once wait for it.
    if (bWake) m_evWork.Set();
    if (SUCCEEDED(hr)) {
      // A downstream failure the thread met earlier: the caller learns that delivery stopped.
      CAutoLock lock(&m_cs);
      if (FAILED(m_hr)) hr = m_hr;
    }
    return hr;
  }
  CAutoLock lock(&m_cs);
  for (LONG i = 0; i < nSamples; ++i) {
    IMediaSample* pSample = ppSamples[i];
    if (pSample == nullptr) continue;
    if (m_hr != S_OK) {
      pSample->Release();
      continue;
    }
    m_ppSamples[m_nBatched++] = pSample;
    if (m_nBatched == m_lBatchSize) DeliverBatch(true);
  }
  if (!m_bBatchExact) DeliverBatch(true);
  return m_hr;
}

void COutputQueue::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (m_bQueue) {
    bool bWake = false;
    {
      CAutoLock lock(&m_cs);
      bWake = SUCCEEDED(Push(Entry{kNewSegment, nullptr, tStart, tStop, dRate, 0})) && TakeSleeper(true);
    }
    if (bWake) m_evWork.Set();
    return;
  }
  CAutoLock lock(&m_cs);
  DeliverBatch(true);
  m_bFlushed = FALSE;
  m_pPin->NewSegment(tStart, tStop, dRate);
}

void COutputQueue::EOS() {
  if (m_bQueue) {
    bool bWake = false;
    {
      CAutoLock lock(&m_cs);
      if (m_hr != S_OK) return;
      bWake = SUCCEEDED(Push(Entry{kEndOfStream, nullptr, 0, 0, 0.0, 0})) && TakeSleeper(true);
    }
    if (bWake) m_evWork.Set();
    return;
  }
  CAutoLock lock(&m_cs);
  DeliverBatch(true);
  if (m_hr == S_OK) {
    m_bFlushed = FALSE;
    m_pPin->EndOfStream();
  }
}

void COutputQueue::SendAnyway() {
  if (m_bQueue) {
    bool bWake = false;
    {
      CAutoLock lock(&m_cs);
      bWake = SUCCEEDED(Push(Entry{kSendAnyway, nullptr, 0, 0, 0.0, 0})) && TakeSleeper(true);
    }
    if (bWake) m_evWork.Set();
    return;
  }
  CAutoLock lock(&m_cs);
  DeliverBatch(true);
}

void COutputQueue::DeliverNow() {
  if (!m_bQueue) return;
  bool bWake = false;
  {
    CAutoLock lock(&m_cs);
    bWake = m_lRingCount > 0 && TakeSleeper(true);
  }
  if (bWake) m_evWork.Set();
}

// ---- flushing (application thread) ----------------------------------------------------------

void COutputQueue::BeginFlush() {
  if (m_bQueue) {
    BOOL bSkip;
    {
      CAutoLock lock(&m_cs);
      m_bFlushing = TRUE;
      ++m_dwFlushCount;
      if (m_hr == S_OK) m_hr = S_FALSE;
      m_bSkipFlush = bSkip = (m_bFlushingOpt && m_bFlushed) ? TRUE : FALSE;
      m_bFlushDone = FALSE;
      m_evFlushComplete.Reset();
      Wake();
    }
    // Not under the lock: this is what releases the queue's thread if it is blocked downstream.
    if (!bSkip) m_pPin->BeginFlush();
    return;
  }
  // Downstream first, so that a delivering thread blocked in Receive lets go of the lock.
  m_pPin->BeginFlush();
  CAutoLock lock(&m_cs);
  m_bFlushing = TRUE;
  if (m_hr == S_OK) m_hr = S_FALSE;
  DeliverBatch(false);
}

void COutputQueue::EndFlush() {
  BOOL bSkip = FALSE;
  if (m_bQueue) {
    // The thread has dropped what it held; it stays asleep until the flush ends below.
    m_evFlushComplete.Wait(INFINITE);
    CAutoLock lock(&m_cs);
    bSkip = m_bSkipFlush;
  } else {
    CAutoLock lock(&m_cs);
    DeliverBatch(false);
  }
  if (!bSkip) m_pPin->EndFlush();
  CAutoLock lock(&m_cs);
  m_bFlushing = FALSE;
  m_bFlushed = TRUE;
  m_bSkipFlush = FALSE;
  m_hr = S_OK;
  if (m_bQueue) Wake();
}

// ---- state ----------------------------------------------------------------------------------

BOOL COutputQueue::IsIdle() {
  CAutoLock lock(&m_cs);
  if (m_lRingCount != 0 || m_nBatched != 0 || m_bDelivering) return FALSE;
  return m_bQueue ? (m_bThreadWaiting || m_bThreadNapping) : TRUE;
}

LONG COutputQueue::GetQueueCount() {
  CAutoLock lock(&m_cs);
  return m_lRingCount;
}
