// Synchronisation primitives with Win32 semantics: a recursive critical section, events (manual
// and auto reset), counting semaphores. POSIX threads on Linux, the kernel objects on Windows.
//
// Every object here may be used from any thread; none may be copied or moved.
#pragma once

#include "platform/com/types.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>

// Wait forever (the timeout argument of every Wait).
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
#endif

// Recursive lock: the thread that holds it may take it again; it is free again after as many
// Unlock calls as Lock calls.
class CCritSec {
 public:
  CCritSec();
  ~CCritSec();
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock();
  void Unlock();

 private:
#ifdef _WIN32
  CRITICAL_SECTION m_section;
#else
  std::recursive_mutex m_mutex;
#endif
};

// Holds a CCritSec for the lifetime of the object. The lock pointer must not be null.
class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* pLock) : m_pLock(pLock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

// Event. Manual reset: once Set it stays signalled, releasing every waiter, until Reset.
// Auto reset: Set releases exactly one waiter (or the next thread that waits), and the event is
// reset as that waiter returns.
class CAMEvent {
 public:
  explicit CAMEvent(BOOL fManualReset = FALSE);
  ~CAMEvent();
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;

  void Set();
  void Reset();
  // TRUE when the event was signalled within dwTimeout milliseconds (INFINITE: no limit;
  // 0: only a test). An auto-reset event is consumed by a successful wait.
  BOOL Wait(DWORD dwTimeout = INFINITE);
  // Wait(0).
  BOOL Check() { return Wait(0); }

 private:
#ifdef _WIN32
  HANDLE m_hEvent;
#else
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_bManualReset;
  bool m_bSignalled = false;
#endif
};

// Counting semaphore between 0 and a maximum.
class CAMSemaphore {
 public:
  CAMSemaphore(LONG lInitialCount, LONG lMaximumCount);
  ~CAMSemaphore();
  CAMSemaphore(const CAMSemaphore&) = delete;
  CAMSemaphore& operator=(const CAMSemaphore&) = delete;

  // Adds lReleaseCount (above 0). Returns FALSE and changes nothing when the count would exceed
  // the maximum. The count before the call goes to plPreviousCount when it is not null.
  BOOL Release(LONG lReleaseCount = 1, LONG* plPreviousCount = nullptr);
  // Takes one unit; TRUE when one was available within dwTimeout milliseconds.
  BOOL Wait(DWORD dwTimeout = INFINITE);

 private:
#ifdef _WIN32
  HANDLE m_hSemaphore;
#else
  std::mutex m_mutex;
  std::condition_variable m_cond;
  LONG m_lCount;
  LONG m_lMaximum;
#endif
};
