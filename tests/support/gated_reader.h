// A reader double that holds reads back: an IAsyncReader over a file whose SyncReads at or after a
// position wait while the gate is closed, so a test can stop the data at a chosen point.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/com/strmif.h"

namespace nvtest {

// An IAsyncReader over a file whose SyncReads at or after a position wait while the gate is
// closed (a flush lets them through). Reads of the thread that closed the gate (the seek's own)
// always pass.
class CGatedReader final : public IAsyncReader {
 public:
  static CGatedReader* Create(const std::string& path);  // one reference; null on failure
  void Close(LONGLONG llFrom);
  void Open();
  // SyncReads waiting at the gate now.
  int Waiting();
  // Length answers E_FAIL while set (a source whose length cannot be had any more).
  void FailLength(bool fail) { m_bFailLength = fail; }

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
  explicit CGatedReader(IAsyncReader* inner) : m_pInner(inner) {}
  ~CGatedReader();
  IAsyncReader* m_pInner;
  std::atomic<ULONG> m_refs{1};
  std::mutex m_lock;
  std::condition_variable m_cond;
  LONGLONG m_llFrom = -1;  // -1: open
  bool m_bFlushing = false;
  int m_nWaiting = 0;
  std::thread::id m_passer;
  std::atomic<bool> m_bFailLength{false};
};

}  // namespace nvtest
