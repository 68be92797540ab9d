// Threads, Sleep and the millisecond clock, with Win32 semantics.
#pragma once

#include "platform/com/types.h"

#ifdef _WIN32
#include <windows.h>
#include <mmsystem.h>
#else
#include <pthread.h>

// Thread priorities; on Linux they are accepted and ignored.
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// Suspends the calling thread for at least dwMilliseconds (0 yields the processor).
void Sleep(DWORD dwMilliseconds);

// Milliseconds since an arbitrary start, wrapping at 2^32 (a monotonic clock).
DWORD timeGetTime();

// Identifier of the calling thread.
DWORD GetCurrentThreadId();
#endif

// One operating-system thread running proc(param). Create starts it; Join waits for it to end
// and returns proc's result. An object that was created must be joined before it is destroyed
// or created again (the destructor joins a thread that is still held, so that none is leaked).
// Create, Join and the destructor belong to one owning thread; Join must not be called from the
// thread itself.
class COsThread {
 public:
  using Proc = DWORD(WINAPI*)(LPVOID param);

  COsThread() = default;
  ~COsThread();
  COsThread(const COsThread&) = delete;
  COsThread& operator=(const COsThread&) = delete;

  // FALSE when a thread is already held or the system cannot create one.
  BOOL Create(Proc proc, LPVOID param);
  // Waits for the thread to end and releases it; its result, or 0 without a thread.
  DWORD Join();
  // A thread was created and not yet joined.
  BOOL IsCreated() const { return m_bCreated; }
  // Sets the thread's priority (THREAD_PRIORITY_*); TRUE without effect on Linux.
  BOOL SetPriority(int nPriority);

 private:
#ifdef _WIN32
  static unsigned __stdcall Start(void* self);
  HANDLE m_hThread = nullptr;
#else
  static void* Start(void* self);
  pthread_t m_thread{};
  DWORD m_dwResult = 0;
#endif
  Proc m_proc = nullptr;
  LPVOID m_param = nullptr;
  BOOL m_bCreated = FALSE;
};
