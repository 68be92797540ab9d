// The reader double of the tests: an IAsyncReader that passes every call to a real reader (a file
// or one in memory) unless told to fault: reads held back at a gate, a length that fails, flushes
// refused, an allocator of its own handed back; and slow storage: a latency before every read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/com/strmif.h"

namespace nvtest {

class CReaderDouble final : public IAsyncReader {
 public:
  static CReaderDouble* Create(const std::string& path);  // one reference; null on failure
  static CReaderDouble* Create(IAsyncReader* inner);      // one reference; takes one of inner
  // The gate: while closed, SyncReads at or after llFrom wait (a flush lets them through). Reads
  // of the thread that closed the gate (the seek's own) always pass.
  void Close(LONGLONG llFrom);
  void Open();
  // SyncReads waiting at the gate now.
  int Waiting();
  // Length answers E_FAIL while set (a source whose length cannot be had any more).
  void FailLength(bool fail) { m_bFailLength = fail; }
  // BeginFlush and EndFlush answer E_UNEXPECTED while set, without reaching the real reader.
  void RefuseFlush(bool refuse) { m_bRefuseFlush = refuse; }
  // RequestAllocator hands back a new memory allocator of its own, whatever it is offered (without
  // it, the double takes the offered allocator with the properties asked).
  void OwnAllocator(bool own) { m_bOwnAllocator = own; }
  // Every SyncRead waits this many milliseconds first (0: none), as over a network share or a
  // source that answers one request at a time. Reads() counts the SyncReads made.
  void SetLatency(DWORD dwMilliseconds) { m_dwLatencyMs = dwMilliseconds; }
  LONG Reads() const { return m_lReads.load(); }
  ULONG Refs() const { return m_refs.load(); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                IMemAllocator** ppActual) override;
  STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
  STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
  STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override;
  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 private:
  explicit CReaderDouble(IAsyncReader* inner) : m_pInner(inner) {}
  ~CReaderDouble();
  IAsyncReader* m_pInner;
  std::atomic<ULONG> m_refs{1};
  std::mutex m_lock;
  std::condition_variable m_cond;
  LONGLONG m_llFrom = -1;  // -1: open
  bool m_bFlushing = false;
  int m_nWaiting = 0;
  std::thread::id m_passer;
  std::atomic<bool> m_bFailLength{false};
  std::atomic<bool> m_bRefuseFlush{false};
  std::atomic<DWORD> m_dwLatencyMs{0};
  std::atomic<LONG> m_lReads{0};
  std::atomic<bool> m_bOwnAllocator{false};
};

}  // namespace nvtest
