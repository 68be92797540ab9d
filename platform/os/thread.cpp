// Threads, Sleep and timeGetTime.
#include "platform/os/thread.h"

#ifdef _WIN32

#include <process.h>

COsThread::~COsThread() {
  if (m_bCreated) Join();
}

unsigned __stdcall COsThread::Start(void* self) {
  COsThread* thread = static_cast<COsThread*>(self);
  return thread->m_proc(thread->m_param);
}

BOOL COsThread::Create(Proc proc, LPVOID param) {
  if (m_bCreated || proc == nullptr) return FALSE;
  m_proc = proc;
  m_param = param;
  // _beginthreadex, not CreateThread: the thread runs C run-time code.
  const uintptr_t handle = _beginthreadex(nullptr, 0, &COsThread::Start, this, 0, nullptr);
  if (handle == 0) return FALSE;
  m_hThread = reinterpret_cast<HANDLE>(handle);
  m_bCreated = TRUE;
  return TRUE;
}

DWORD COsThread::Join() {
  if (!m_bCreated) return 0;
  WaitForSingleObject(m_hThread, INFINITE);
  DWORD result = 0;
  // The exit code must be read before CloseHandle gives up the handle.
  GetExitCodeThread(m_hThread, &result);
  CloseHandle(m_hThread);
  m_hThread = nullptr;
  m_bCreated = FALSE;
  return result;
}

BOOL COsThread::SetPriority(int nPriority) {
  if (!m_bCreated) return FALSE;
  return SetThreadPriority(m_hThread, nPriority);
}

#else

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#ifdef NV_TEST_HOOKS
#include <cstdlib>

namespace {
// The test builds' stand-in for a coarse system timer: NV_TEST_SLEEP_GRANULARITY_US (microseconds,
// e.g. 15625 for the 64 Hz tick a Windows process gets unless it raises the timer resolution)
// rounds every sleep up to a whole number of ticks. Unset or 0: sleeps are as asked. Read once.
long long SleepGranularityNs() {
  static const long long granularity = [] {
    const char* value = std::getenv("NV_TEST_SLEEP_GRANULARITY_US");
    const long long us = value != nullptr ? std::atoll(value) : 0;
    return us > 0 && us < 10000000 ? us * 1000 : 0;
  }();
  return granularity;
}
}  // namespace
#endif

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  long long ns = static_cast<long long>(dwMilliseconds) * 1000000LL;
#ifdef NV_TEST_HOOKS
  if (const long long tick = SleepGranularityNs(); tick > 0) ns = (ns + tick - 1) / tick * tick;
#endif
  timespec delay{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
  // Resume after a signal until the whole delay has passed.
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

DWORD timeGetTime() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Computed in 64 bits and then cut to 32. Unsigned differences stay right across the wrap: 0x10
  // - 0xFFFFFFF0 is 0x20, or 32 ms.
  const unsigned long long ms =
      static_cast<unsigned long long>(now.tv_sec) * 1000ULL + static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;
  return static_cast<DWORD>(ms);
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

COsThread::~COsThread() {
  if (m_bCreated) Join();
}

void* COsThread::Start(void* self) {
  COsThread* thread = static_cast<COsThread*>(self);
  // Handed over through the object; Join reads it only after pthread_join, when the write is
  // complete.
  thread->m_dwResult = thread->m_proc(thread->m_param);
  return nullptr;
}

BOOL COsThread::Create(Proc proc, LPVOID param) {
  if (m_bCreated || proc == nullptr) return FALSE;
  m_proc = proc;
  m_param = param;
  // Cleared before the thread starts; clearing it later could wipe out the result of a short proc.
  m_dwResult = 0;
  if (pthread_create(&m_thread, nullptr, &COsThread::Start, this) != 0) return FALSE;
  m_bCreated = TRUE;
  return TRUE;
}

DWORD COsThread::Join() {
  if (!m_bCreated) return 0;
  pthread_join(m_thread, nullptr);
  m_bCreated = FALSE;
  return m_dwResult;
}

BOOL COsThread::SetPriority(int) { return m_bCreated; }

#endif
