// CSequentialAllocator: the sample allocator (IMemAllocator) of every pin of the splitter, over
// the platform's memory allocator (whose own block it does not use: its buffers come from the
// system in whole pages, below).
//
// Two modes, fixed at construction:
// - Ring mode (the input pin). GetBuffer hands the buffers out strictly in address order,
//   wrapping at the end of the block, so the upstream reader fills consecutive chunks of the file
//   into consecutive memory. The filter appends each received chunk to the pending data
//   (AppendSample), parses GetPendingData in place and drops what it parsed (Consume). An element
//   cut by the end of a chunk is completed by the next chunk, which follows it in memory; only
//   when the pending bytes reach the last buffer are they copied once to the front (Compact).
// - Packet mode (the output pins). WriteData copies a frame into a buffer of its own and keeps
//   the sample in order until PopSample takes it off. GetBuffer keeps 5 buffers in reserve.
//   The buffers are made on demand: count and size stay the properties agreed, but a Commit
//   allocates nothing, and GetBuffer makes a buffer (its own reserved block, taken from the
//   system and given back to it) only when none given back is free; a buffer's pages are
//   committed as the frames written into it reach them (PrepareBytes), so the memory taken is what the most samples out at once need, not the table's
//   whole count. Buffers not yet made count as free (GetFreeCount) and are kept, once made,
//   until the properties change or the allocator goes.
//
// The ring's working span. A ring of more than kRingWorkingBuffers buffers turns back to the
// front as soon as the pending data reaches buffer kRingWorkingBuffers - 1, when the buffers it
// needs at the front are free and no buffer beyond it is handed out (the pending bytes, if any,
// are copied to the front as at the end of the block). So the steady stream cycles through the
// first 2 MiB of 64 KiB chunks, which stay resident and warm in the cache, instead of touching
// the whole block page by page; an element longer than the span goes on into the rest of the
// block, and only one that reaches the end of the block can overflow.
//
// Ring arithmetic needs buffers with a stride of exactly the buffer size: no prefix and a size
// that is a multiple of the alignment (the pins set alignment 1, prefix 0). The block is
// reserved address space (platform/os/memory.h) and each buffer is committed when GetBuffer
// first hands it out, so buffers that are never used cost no memory at all.
//
// Pending data that does not fit the ring. Compact needs the buffers at the front of the block
// that the pending bytes will occupy; when they cannot come free (an unfinished element longer
// than the buffers before it, or one that covers the whole ring), the ring cannot go on. The
// allocator then refuses instead of waiting for ever: Compact and Consume answer
// VFW_E_BUFFER_OVERFLOW, GetBuffer answers it while the condition lasts, and the filter ends
// the stream with that error (EC_ERRORABORT). Flush (a stop or a seek) clears the condition.
//
// Locks: the base allocator's lock (GetBuffer, ReleaseBuffer, AbortWait, Alloc) and m_csData
// (the pending data and the sample list). GetBuffer waits with the base lock released; WriteData
// and Compact call GetBuffer while holding m_csData, and AbortWait (base lock only) is the way
// to make such a wait fail. In ring mode every call comes from the pull reader's thread except
// Flush, which runs while that thread is paused or stopped.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/dshow/allocator.h"
#include "platform/dshow/list.h"
#include "platform/os/sync.h"

class CSequentialAllocator : public CMemAllocator {
 public:
  static constexpr LONG kRingWorkingBuffers = 32;

  // bSequential: TRUE for ring mode, FALSE for packet mode. *phr as the memory allocator's.
  CSequentialAllocator(LPUNKNOWN pUnk, HRESULT* phr, BOOL bSequential);
  ~CSequentialAllocator() override;

  // IMemAllocator::GetBuffer; start, stop and flags are not used (the wait is never bounded).
  //   S_OK                   *ppBuffer holds a sample with one reference, actual length 0
  //   VFW_E_NOT_COMMITTED    not committed (also for a waiter woken by Decommit)
  //   E_FAIL                 AbortWait made this call (or the waiting one) give up
  //   VFW_E_BUFFER_OVERFLOW  ring mode: the pending data is beyond the ring (see above)
  //   E_OUTOFMEMORY          packet mode: a buffer not yet made could not be allocated
  //   E_POINTER              null ppBuffer
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                         REFERENCE_TIME* pEndTime, DWORD dwFlags) override;

  // Ring mode: sample's first length bytes join the pending data (nothing for length 0). The
  // allocator takes a reference on the sample, keeping its buffer out of the free list until
  // its bytes are consumed. The sample must be the last one GetBuffer handed out.
  HRESULT AppendSample(IMediaSample* pSample, LONG length);
  // Ring mode: the first pending byte (null before the first commit) and the pending count.
  BYTE* GetPendingData(LONG* pLength);
  // Ring mode: drops n bytes (0 <= n <= pending) from the front of the pending data, releasing
  // the buffers left behind. S_OK; E_INVALIDARG for n outside that range; the failure of Compact.
  HRESULT Consume(LONG n);
  // Ring mode: copies the pending bytes to the front of the block so that the next buffer follows
  // them. S_OK; VFW_E_BUFFER_OVERFLOW when they are beyond the ring; the failure of GetBuffer.
  HRESULT Compact();

  // Packet mode: makes the first bytes of pSample's buffer (one GetBuffer handed out) writable,
  // committing its pages as far as they reach; bytes below 0 or above the size: the whole
  // buffer. Whoever fills a packet buffer calls it first. S_OK (ring mode: nothing to do);
  // E_OUTOFMEMORY when the system refuses; E_POINTER.
  HRESULT PrepareBytes(IMediaSample* pSample, LONG bytes);
  // Packet mode: copies length bytes into a new buffer and queues the sample. S_OK; E_FAIL for
  // more than a buffer holds (nothing queued) or a negative length; E_POINTER for null data with
  // a length above 0; the failure of GetBuffer.
  HRESULT WriteData(const BYTE* pData, LONG length);
  // Packet mode: the oldest queued sample with the allocator's reference (the caller releases
  // it), or null.
  IMediaSample* PopSample();
  // Packet mode: releases every queued sample. Ring mode: drops all pending data and clears the
  // overflow condition. S_OK.
  HRESULT Flush();
  // Wakes every thread waiting in GetBuffer and makes it (or the next call that finds no usable
  // buffer) fail with E_FAIL once. S_OK.
  HRESULT AbortWait();

  BOOL IsSequential() const { return m_bSequential; }
  // Free buffers: in packet mode those given back plus those not yet made.
  STDMETHODIMP GetFreeCount(LONG* plBuffersFree) override;

  // Packet mode: samples queued by WriteData and not yet popped.
  int GetQueuedCount();
  // Ring mode: the pending data is beyond the ring (cleared by Flush).
  BOOL IsOverflowed() const { return m_bOverflow.load() ? TRUE : FALSE; }
  // Ring mode: the lowest buffer address of the committed block, null before a commit.
  BYTE* GetBase() const { return m_pBase; }

 protected:
  // Commit-time allocation: the platform's block, then the index of buffers by address.
  HRESULT Alloc() override;

 private:
  // Packet mode, under the allocator lock: a new buffer (its own block from the system), or
  // null when all are made or memory is short (GetBuffer then answers E_OUTOFMEMORY).
  CMediaSample* MakePacketBuffer();
  // Ring mode, under the allocator lock: commits the block up to buffer index (buffers are
  // committed in address order, once). False when the system refuses.
  bool CommitRingBuffer(LONG index);
  // Deletes every made buffer and gives the memory back (all must be on the free list).
  void FreeBuffers();
  // The data of a buffer in a block reserved with the alignment's slack (prefix after it).
  BYTE* AlignedData(void* reservation) const;

  // Buffer index of an address inside the block.
  LONG IndexOf(const BYTE* p) const;
  // Releases the samples of buffers first .. last - 1 (the allocator's references).
  void ReleaseRange(LONG first, LONG last);
  // Ring mode, m_csData held, the pending data (if any) in buffers first .. last: the ring may
  // turn back to the front now (see the working span above).
  bool TurnsEarly(LONG first, LONG last);

  BYTE* m_pNextBuffer = nullptr;
  // The made buffers: ring mode every buffer by address; packet mode in the order made.
  // The buffers' samples, made and freed by this allocator: m_lIndexCount entries.
  std::unique_ptr<std::unique_ptr<CMediaSample>[]> m_bufferIndex;
  std::unique_ptr<void*[]> m_packetBlocks;         // packet mode: each made buffer's block
  std::size_t m_packetBytes = 0;           // packet mode: bytes of each block
  void* m_pRing = nullptr;                 // ring mode: the reserved block, owned
  std::size_t m_ringBytes = 0;
  LONG m_lCommitted = 0;                   // ring mode: buffers 0 .. m_lCommitted - 1 committed
  LONG m_lIndexCount = 0;
  BYTE* m_pBase = nullptr;
  const BOOL m_bSequential;
  CCritSec m_csData;
  LONG m_lPending = 0;
  BYTE* m_pPending = nullptr;
  CGenericList<IMediaSample> m_samples{"CSequential Allocator samples", 100};
  BOOL m_bAbort = FALSE;
  std::atomic<bool> m_bOverflow{false};
};
