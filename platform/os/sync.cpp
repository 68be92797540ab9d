// Critical sections, events and semaphores.
#include "platform/os/sync.h"

#ifdef _WIN32

// Gives locks, events and semaphores one behaviour on two systems. The Windows half forwards each
// call to a system object created in the constructor and released in the destructor. The other
// half keeps a flag or a count under a mutex: Set and Release change it and notify, while Wait
// sleeps in WaitFor until the state allows it to go on, then consumes it before the mutex is
// released.
CCritSec::CCritSec() { InitializeCriticalSection(&m_section); }
CCritSec::~CCritSec() { DeleteCriticalSection(&m_section); }
void CCritSec::Lock() { EnterCriticalSection(&m_section); }
void CCritSec::Unlock() { LeaveCriticalSection(&m_section); }

// The event is unnamed and starts unsignalled, as m_bSignalled does in the other half.
CAMEvent::CAMEvent(BOOL fManualReset) : m_hEvent(CreateEventW(nullptr, fManualReset, FALSE, nullptr)) {}
CAMEvent::~CAMEvent() {
  if (m_hEvent != nullptr) CloseHandle(m_hEvent);
}
void CAMEvent::Set() { SetEvent(m_hEvent); }
void CAMEvent::Reset() { ResetEvent(m_hEvent); }
// A timeout and a failed wait both come back as FALSE.
BOOL CAMEvent::Wait(DWORD dwTimeout) { return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }

CAMSemaphore::CAMSemaphore(LONG lInitialCount, LONG lMaximumCount)
    : m_hSemaphore(CreateSemaphoreW(nullptr, lInitialCount, lMaximumCount, nullptr)) {}
CAMSemaphore::~CAMSemaphore() {
  if (m_hSemaphore != nullptr) CloseHandle(m_hSemaphore);
}
BOOL CAMSemaphore::Release(LONG lReleaseCount, LONG* plPreviousCount) {
  return ReleaseSemaphore(m_hSemaphore, lReleaseCount, plPreviousCount);
}
BOOL CAMSemaphore::Wait(DWORD dwTimeout) { return WaitForSingleObject(m_hSemaphore, dwTimeout) == WAIT_OBJECT_0; }

#else

#include <chrono>

namespace {

// Waits on cond until ready() holds or the timeout passes; the caller holds lock.
template <typename Ready>
bool WaitFor(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, DWORD dwTimeout, Ready ready) {
  // INFINITE needs its own branch: taken as milliseconds, 0xFFFFFFFF would end the wait after
  // about 49.7 days.
  if (dwTimeout == INFINITE) {
    cond.wait(lock, ready);
    return true;
  }
  // The predicate is checked before sleeping and after each wake-up, so a timeout of 0 is a plain
  // test and a spurious wake-up does not end the wait.
  return cond.wait_for(lock, std::chrono::milliseconds(dwTimeout), ready);
}

}  // namespace

CCritSec::CCritSec() = default;
CCritSec::~CCritSec() = default;
void CCritSec::Lock() { m_mutex.lock(); }
void CCritSec::Unlock() { m_mutex.unlock(); }

CAMEvent::CAMEvent(BOOL fManualReset) : m_bManualReset(fManualReset != FALSE) {}
CAMEvent::~CAMEvent() = default;

void CAMEvent::Set() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Set under the mutex, so that a waiter that has just found the flag false cannot miss the
  // notification before it sleeps. Repeated calls with no wait between them leave a single signal.
  m_bSignalled = true;
  // A manual-reset event releases every waiter; an auto-reset one only the first to wake.
  if (m_bManualReset) {
    m_cond.notify_all();
  } else {
    m_cond.notify_one();
  }
}

void CAMEvent::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bSignalled = false;
}

BOOL CAMEvent::Wait(DWORD dwTimeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!WaitFor(m_cond, lock, dwTimeout, [this] { return m_bSignalled; })) return FALSE;
  // Still under the mutex, so a second waiter that wakes finds the flag false and goes back to
  // sleep.
  if (!m_bManualReset) m_bSignalled = false;
  return TRUE;
}

CAMSemaphore::CAMSemaphore(LONG lInitialCount, LONG lMaximumCount)
    : m_lCount(lInitialCount), m_lMaximum(lMaximumCount) {}
CAMSemaphore::~CAMSemaphore() = default;

BOOL CAMSemaphore::Release(LONG lReleaseCount, LONG* plPreviousCount) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Compares with the room left instead of adding first, which could overflow. With a maximum of 5
  // and a count of 3, releasing 3 fails because 3 > 2.
  if (lReleaseCount <= 0 || lReleaseCount > m_lMaximum - m_lCount) return FALSE;
  // Reached only on success; a refused release leaves the caller's variable untouched.
  if (plPreviousCount != nullptr) *plPreviousCount = m_lCount;
  m_lCount += lReleaseCount;
  if (lReleaseCount == 1) {
    m_cond.notify_one();
  } else {
    // May wake more threads than there are units; those that find the count at 0 sleep again.
    m_cond.notify_all();
  }
  return TRUE;
}

BOOL CAMSemaphore::Wait(DWORD dwTimeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!WaitFor(m_cond, lock, dwTimeout, [this] { return m_lCount > 0; })) return FALSE;
  --m_lCount;
  return TRUE;
}

#endif
