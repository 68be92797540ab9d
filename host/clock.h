// The graph's reference clock: a monotonic system clock in 100 ns units with one-shot and
// periodic advises.
//
// Advise handles on Linux: an HEVENT is the address of a CAMEvent (platform/os), Set when the
// advise time is reached; an HSEMAPHORE is the address of a CAMSemaphore, released once per
// period. The caller keeps the object alive until the advise fired (one-shot) or was removed with
// Unadvise (every periodic advise, and one-shot advises not yet fired). Unadvise waits for a
// signal of that advise in progress, so after it returns the object may be destroyed.
//
// Thread-safe. A worker thread, started at the first advise and ended by the destructor, fires
// the advises; the clock's lock is never held while it signals.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/strmif.h"

class CSystemClock final : public IReferenceClock {
 public:
  // A new clock holding one reference for the caller; null when it cannot be allocated.
  static CSystemClock* Create();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // The time since an arbitrary start, never decreasing. S_FALSE when it equals the last answer.
  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override;
  // E_INVALIDARG when baseTime + streamTime is not positive or hEvent is 0.
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* pdwAdviseCookie) override;
  // E_INVALIDARG when startTime is not positive, periodTime is not positive or hSemaphore is 0.
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                              DWORD_PTR* pdwAdviseCookie) override;
  // S_OK when the advise was pending, S_FALSE when it is unknown or has fired.
  STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override;

 private:
  CSystemClock();
  ~CSystemClock();
  struct Advise {
    DWORD_PTR cookie;
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0: one-shot
    DWORD_PTR handle;
  };
  static REFERENCE_TIME Now();
  void Worker();
  HRESULT Add(Advise advise, DWORD_PTR* cookie);

  std::atomic<ULONG> m_refs{1};
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<Advise> m_advises;
  std::vector<Advise> m_firing;  // being signalled by the worker, without the lock
  std::condition_variable m_fired;
  DWORD_PTR m_nextCookie = 1;
  REFERENCE_TIME m_last = 0;
  bool m_exit = false;
  std::thread m_worker;
};
