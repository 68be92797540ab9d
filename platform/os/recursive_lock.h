// CRecursiveLock: the recursive lock of the engine, its byte source and the host's readers, usable
// with std::lock_guard (lock, unlock, try_lock). Header only, so that the heart uses it without
// the rest of this folder (CCritSec in sync.h is the base classes' lock). A critical section on
// Windows, whose standard library may come without thread support; std::recursive_mutex elsewhere.
#pragma once

#ifdef _WIN32
#include <windows.h>

class CRecursiveLock {
 public:
  CRecursiveLock() { InitializeCriticalSection(&m_cs); }
  ~CRecursiveLock() { DeleteCriticalSection(&m_cs); }
  CRecursiveLock(const CRecursiveLock&) = delete;
  CRecursiveLock& operator=(const CRecursiveLock&) = delete;
  void lock() { EnterCriticalSection(&m_cs); }
  void unlock() { LeaveCriticalSection(&m_cs); }
  bool try_lock() { return TryEnterCriticalSection(&m_cs) != 0; }

 private:
  CRITICAL_SECTION m_cs;
};
#else
#include <mutex>

class CRecursiveLock {
 public:
  CRecursiveLock() = default;
  CRecursiveLock(const CRecursiveLock&) = delete;
  CRecursiveLock& operator=(const CRecursiveLock&) = delete;
  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }
  bool try_lock() { return m_mutex.try_lock(); }

 private:
  std::recursive_mutex m_mutex;
};
#endif
