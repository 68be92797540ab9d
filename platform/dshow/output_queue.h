// COutputQueue: delivers an output pin's samples, NewSegment, end-of-stream and flushes to the
// connected input pin, in the order they were handed over.
//
// Two modes, chosen at construction:
// - Queued: the queue has its own thread. Receive, NewSegment and EOS append an entry and return
//   at once; the thread takes the entries in order and calls the downstream pin
//   (IMemInputPin::Receive or ReceiveMultiple for samples, IPin::NewSegment, IPin::EndOfStream),
//   so a downstream pin that blocks in Receive blocks only the queue's thread.
// - Direct: everything is passed on by the calling thread, under the queue's lock.
//
// Samples are delivered in batches of lBatchSize: a batch of one sample through
// IMemInputPin::Receive, a larger one through ReceiveMultiple (a peer still pausing may answer a
// batch with S_FALSE and take a single sample; a well-behaved ReceiveMultiple loops over Receive,
// so other peers see no difference). With exact batches a
// batch leaves only when it is full, or when an end-of-stream, a NewSegment or SendAnyway
// pushes it out; otherwise a queued batch also leaves as soon as nothing more is waiting, and in
// direct mode at the end of each Receive/ReceiveMultiple call.
//
// Downstream failure: once a delivery answers anything but S_OK (S_FALSE included: "send no
// more"), every later sample is released without being delivered, and end-of-stream is not sent,
// until the next EndFlush. In queued mode the delivering thread learns of it from the next
// Receive, ReceiveMultiple (which then answer the failure) or from the failure callback (see
// SetFailureCallback); in direct mode Receive answers the downstream result.
//
// Flushes: BeginFlush drops everything queued and every sample or end-of-stream handed over
// until EndFlush, and passes BeginFlush downstream. EndFlush waits until the queue's thread has
// let go of what it was delivering, passes EndFlush downstream and clears the failure state. A
// NewSegment handed over in between is kept and goes downstream after EndFlush. The caller must
// not hand over samples between BeginFlush and the end of EndFlush.
//
// Ownership: Receive and ReceiveMultiple take over the caller's reference on every sample passed
// in, whatever they answer. The queue holds a reference on the downstream pin (IPin and
// IMemInputPin) until it is destroyed. Destruction ends the thread and releases whatever is still
// queued without delivering it.
//
// Threads: Receive/ReceiveMultiple/NewSegment/EOS/SendAnyway come from one delivering thread;
// BeginFlush/EndFlush from another (the application thread), which is fine. Destruction must not
// race with any other call.
//
// Memory: entries live in a ring sized from lListSize, which only grows (doubling) when more are
// waiting at once; nothing is allocated per sample otherwise.
#pragma once

#include "platform/com/strmif.h"
#include "platform/os/sync.h"
#include "platform/os/thread.h"

class COutputQueue {
 public:
  // pInputPin: the connected downstream pin (must offer IMemInputPin). bAuto: choose the mode by
  // asking the pin (queued when ReceiveCanBlock answers S_OK); otherwise bQueue chooses.
  // lBatchSize: samples per delivery (at least 1). lListSize: initial room for waiting
  // entries. dwPriority: THREAD_PRIORITY_* of the queue's thread. bFlushingOpt: skip a downstream
  // BeginFlush/EndFlush pair when nothing was delivered since the previous flush.
  // *phr receives a failure (E_POINTER, E_NOINTERFACE, E_INVALIDARG, E_OUTOFMEMORY, E_FAIL when
  // the thread cannot start) and is left alone on success; a queue that failed must only be
  // destroyed.
  COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto = TRUE, BOOL bQueue = TRUE, LONG lBatchSize = 1,
               BOOL bBatchExact = FALSE, LONG lListSize = kDefaultListSize,
               DWORD dwPriority = static_cast<DWORD>(THREAD_PRIORITY_NORMAL), bool bFlushingOpt = false);
  ~COutputQueue();
  COutputQueue(const COutputQueue&) = delete;
  COutputQueue& operator=(const COutputQueue&) = delete;

  static constexpr LONG kDefaultListSize = 10;

  // Takes over the sample. Queued: S_OK, or the downstream failure that stopped delivery (the
  // sample is dropped then); E_OUTOFMEMORY when the ring cannot grow; E_POINTER for null.
  // Direct: the downstream result, or the failure that stopped delivery.
  HRESULT Receive(IMediaSample* pSample);
  // Takes over nSamples samples; *nSamplesProcessed (when not null) = nSamples.
  HRESULT ReceiveMultiple(IMediaSample** ppSamples, LONG nSamples, LONG* nSamplesProcessed);
  // Queued ahead of whatever follows.
  void NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
  // End-of-stream after everything queued before it (not sent after a downstream failure).
  void EOS();
  // Delivers a partly filled batch now.
  void SendAnyway();
  // Queued: ends a nap of the thread (see SetDeliveryLatency) at once, so that the samples
  // waiting go downstream now; for a caller about to wait for buffers those samples hold.
  // Nothing is queued.
  void DeliverNow();
  void BeginFlush();
  void EndFlush();

  // Queued mode: how long a sample may wait for the thread once it has delivered something.
  // 0 (the default): every sample handed over wakes a sleeping thread at once. Otherwise, after
  // the thread has emptied the queue it waits up to dwMilliseconds before it looks again, and
  // samples handed over meanwhile do not wake it: a steady stream is delivered in bursts, one
  // wake-up per interval instead of one per hand-over. NewSegment, EOS, SendAnyway, flushes and
  // destruction still wake it at once; a sample that finds the thread asleep (the queue had been
  // idle for a whole interval) wakes it too. Order and content of what goes downstream do not
  // change.
  void SetDeliveryLatency(DWORD dwMilliseconds);
  // Queued mode: pfn(pContext, hr) is called on the queue's thread, with the queue's lock left,
  // when a delivery first fails downstream with a failure code (not S_FALSE, not during a flush).
  // The owner learns of the failure although it may hand nothing over again: its end of stream,
  // which the queue then does not send, may have been its last hand-over. Set before the first
  // hand-over; null (the default) for none.
  void SetFailureCallback(void (*pfn)(void* pContext, HRESULT hr), void* pContext);
  // Whether the queue runs its own thread.
  BOOL IsQueued() const { return m_bQueue; }
  // Nothing waits, nothing is being delivered, and (queued) the thread sleeps or naps.
  BOOL IsIdle();
  // Number of entries waiting in the queue (samples, NewSegment and end-of-stream entries), not
  // counting the batch the thread is delivering.
  LONG GetQueueCount();

 private:
  enum EntryKind { kSample, kNewSegment, kEndOfStream, kSendAnyway };
  struct Entry {
    EntryKind kind;
    IMediaSample* pSample;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    double dRate;
    DWORD dwFlushCount;  // flushes begun before it was queued
  };

  static DWORD WINAPI InitialThreadProc(LPVOID pv);
  void ThreadProc();

  // Ring of waiting entries; the caller holds m_cs.
  HRESULT Push(const Entry& entry);
  bool Pop(Entry* pEntry);
  // Wakes the thread when it sleeps or naps; the caller holds m_cs.
  void Wake();
  // The thread sleeps (or naps, for a control entry: bControl) and nobody has woken it yet:
  // marks it woken and returns true, and the caller then sets m_evWork, which may be done after
  // leaving m_cs (the event keeps the signal until the thread waits). The caller holds m_cs.
  bool TakeSleeper(bool bControl);
  // The thread waits on m_evWork for dwTimeout ms (INFINITE: sleeps until woken; otherwise
  // naps), with m_cs left meanwhile. The caller holds m_cs.
  void SleepUnlocked(DWORD dwTimeout);
  // Passes the current batch downstream (bDeliver and no failure so far) or only releases it, and
  // empties it. Called with m_cs held; in queued mode the lock is left meanwhile.
  void DeliverBatch(bool bDeliver);
  // Releases a sample; in queued mode with m_cs left meanwhile (a release may reach the
  // allocator and its waiters).
  void ReleaseUnlocked(IMediaSample* pSample);

  CCritSec m_cs;
  IPin* m_pPin = nullptr;
  IMemInputPin* m_pInputPin = nullptr;
  BOOL m_bQueue = TRUE;
  BOOL m_bBatchExact = FALSE;
  LONG m_lBatchSize = 1;
  bool m_bFlushingOpt = false;

  // Batch being assembled or delivered: owned by the thread in queued mode, by m_cs in direct
  // mode.
  IMediaSample** m_ppSamples = nullptr;
  LONG m_nBatched = 0;

  // Guarded by m_cs.
  Entry* m_pRing = nullptr;
  LONG m_lRingSize = 0;
  LONG m_lRingHead = 0;
  LONG m_lRingCount = 0;
  HRESULT m_hr = S_OK;           // S_OK while delivering; the stopping result otherwise
  BOOL m_bFlushing = FALSE;      // between BeginFlush and EndFlush
  DWORD m_dwFlushCount = 0;      // BeginFlush calls so far
  BOOL m_bFlushDone = TRUE;      // queued: the thread has dropped what the flush discards
  BOOL m_bFlushed = TRUE;        // nothing delivered since the last flush
  BOOL m_bSkipFlush = FALSE;     // this flush is not passed downstream (flushing optimisation)
  BOOL m_bTerminate = FALSE;     // destruction: the thread leaves
  BOOL m_bThreadWaiting = FALSE; // the thread sleeps on m_evWork until woken
  BOOL m_bThreadNapping = FALSE; // the thread waits on m_evWork for m_dwLatency at most
  DWORD m_dwLatency = 0;         // see SetDeliveryLatency
  void (*m_pfnFailure)(void*, HRESULT) = nullptr;  // see SetFailureCallback
  void* m_pvFailureContext = nullptr;
  BOOL m_bDelivering = FALSE;    // a batch or a control call is on its way downstream

  CAMEvent m_evWork{FALSE};          // wakes the thread
  CAMEvent m_evFlushComplete{TRUE};  // the thread has finished its part of a flush
  COsThread m_thread;
};
