// The critical section, events, semaphores and threads under concurrent use; Sleep, the
// millisecond clock and the module's own file name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "tests/support/wait_until.h"

namespace {

// Runs proc(param) on n threads and joins them.
void RunThreads(int n, COsThread::Proc proc, void* param) {
  std::vector<COsThread> threads(static_cast<size_t>(n));
  for (COsThread& thread : threads) ASSERT_TRUE(thread.Create(proc, param));
  for (COsThread& thread : threads) thread.Join();
}

struct Counter {
  CCritSec lock;
  long value = 0;  // guarded by lock
};

DWORD WINAPI AddUnderNestedLock(LPVOID param) {
  Counter* counter = static_cast<Counter*>(param);
  for (int i = 0; i < 20000; ++i) {
    CAutoLock outer(&counter->lock);
    CAutoLock inner(&counter->lock);  // recursive
    ++counter->value;
  }
  return 0;
}

TEST(Os, CriticalSectionIsRecursiveAndExclusive) {
  Counter counter;
  RunThreads(4, &AddUnderNestedLock, &counter);
  CAutoLock lock(&counter.lock);
  EXPECT_EQ(counter.value, 4 * 20000);
}

struct EventWaiters {
  CAMEvent* event;
  std::atomic<int> woken{0};
};

DWORD WINAPI WaitOnce(LPVOID param) {
  EventWaiters* waiters = static_cast<EventWaiters*>(param);
  // Long enough for the last waiter to outlast the test's three Sets on a busy machine.
  if (waiters->event->Wait(20000)) ++waiters->woken;
  return 0;
}

TEST(Os, AutoResetEventReleasesOneWaiterPerSet) {
  CAMEvent event(FALSE);
  EventWaiters waiters{&event};
  std::vector<COsThread> threads(3);
  for (COsThread& thread : threads) ASSERT_TRUE(thread.Create(&WaitOnce, &waiters));
  Sleep(50);
  event.Set();
  // One waiter wakes (whenever its thread gets to run), and no second one follows it.
  EXPECT_TRUE(nvtest::WaitUntil([&] { return waiters.woken.load() >= 1; }));
  Sleep(100);
  EXPECT_EQ(waiters.woken.load(), 1);
  // Setting an event that is already signalled does nothing: two quick Sets may free one waiter.
  event.Set();
  nvtest::WaitUntil([&] { return waiters.woken.load() >= 2; });
  EXPECT_EQ(waiters.woken.load(), 2);
  event.Set();
  for (COsThread& thread : threads) thread.Join();
  EXPECT_EQ(waiters.woken.load(), 3);
  // Consumed by the waits: no longer signalled.
  EXPECT_FALSE(event.Check());
}

TEST(Os, ManualResetEventReleasesEveryWaiterUntilReset) {
  CAMEvent event(TRUE);
  EventWaiters waiters{&event};
  EXPECT_FALSE(event.Wait(10));
  std::vector<COsThread> threads(3);
  for (COsThread& thread : threads) ASSERT_TRUE(thread.Create(&WaitOnce, &waiters));
  event.Set();
  for (COsThread& thread : threads) thread.Join();
  EXPECT_EQ(waiters.woken.load(), 3);
  EXPECT_TRUE(event.Check());
  EXPECT_TRUE(event.Wait(0));
  event.Reset();
  EXPECT_FALSE(event.Check());
}

TEST(Os, WaitTimesOut) {
  CAMEvent event;
  const DWORD start = timeGetTime();
  EXPECT_FALSE(event.Wait(60));
  const DWORD elapsed = timeGetTime() - start;
  EXPECT_GE(elapsed, 55u);
  EXPECT_LT(elapsed, 2000u);
  const DWORD before = timeGetTime();
  Sleep(20);
  EXPECT_GE(timeGetTime() - before, 19u);
}

struct Pool {
  CAMSemaphore* semaphore;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
};

DWORD WINAPI UseSlot(LPVOID param) {
  Pool* pool = static_cast<Pool*>(param);
  for (int i = 0; i < 50; ++i) {
    if (!pool->semaphore->Wait(5000)) return 1;
    const int now = ++pool->inside;
    int most = pool->most.load();
    while (now > most && !pool->most.compare_exchange_weak(most, now)) {
    }
    --pool->inside;
    pool->semaphore->Release(1, nullptr);
  }
  return 0;
}

TEST(Os, SemaphoreBoundsConcurrentHolders) {
  CAMSemaphore semaphore(2, 2);
  Pool pool{&semaphore};
  std::vector<COsThread> threads(4);
  for (COsThread& thread : threads) ASSERT_TRUE(thread.Create(&UseSlot, &pool));
  for (COsThread& thread : threads) EXPECT_EQ(thread.Join(), 0u);
  EXPECT_LE(pool.most.load(), 2);

  // The count never passes the maximum; a refused release changes nothing.
  LONG previous = -1;
  EXPECT_FALSE(semaphore.Release(1, &previous));
  EXPECT_EQ(previous, -1);
  EXPECT_TRUE(semaphore.Wait(0));
  EXPECT_TRUE(semaphore.Release(1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_TRUE(semaphore.Wait(0));
  EXPECT_TRUE(semaphore.Wait(0));
  EXPECT_FALSE(semaphore.Wait(0));
  EXPECT_FALSE(semaphore.Release(0, nullptr));
  EXPECT_TRUE(semaphore.Release(2, nullptr));
}

DWORD WINAPI ReturnParam(LPVOID param) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(param)); }

TEST(Os, ThreadJoinGivesTheResult) {
  COsThread thread;
  EXPECT_EQ(thread.Join(), 0u);  // nothing to join
  ASSERT_TRUE(thread.Create(&ReturnParam, reinterpret_cast<LPVOID>(uintptr_t{1234})));
  EXPECT_FALSE(thread.Create(&ReturnParam, nullptr));  // one at a time
  EXPECT_TRUE(thread.SetPriority(THREAD_PRIORITY_ABOVE_NORMAL));
  EXPECT_EQ(thread.Join(), 1234u);
  EXPECT_FALSE(thread.IsCreated());
  ASSERT_TRUE(thread.Create(&ReturnParam, reinterpret_cast<LPVOID>(uintptr_t{5})));
  EXPECT_EQ(thread.Join(), 5u);
}

TEST(Os, ModuleFileName) {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  const std::string expected(exe, static_cast<size_t>(n));

  // This test program is the module of this code, and also the null module.
  HMODULE self = NvThisModule();
  ASSERT_NE(self, nullptr);
  char path[PATH_MAX];
  EXPECT_EQ(GetModuleFileNameA(self, path, sizeof path), expected.size());
  EXPECT_EQ(std::string(path), expected);
  EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof path), expected.size());
  EXPECT_EQ(std::string(path), expected);

  // Wide form.
  WCHAR wide[PATH_MAX];
  ASSERT_EQ(GetModuleFileNameW(self, wide, PATH_MAX), expected.size());
  EXPECT_EQ(wide[0], u'/');
  EXPECT_EQ(wide[expected.size()], 0);

  // Cut to the buffer and terminated.
  char small[5];
  EXPECT_EQ(GetModuleFileNameA(self, small, sizeof small), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), expected.substr(0, 4));

  // A library's code belongs to the library.
  HMODULE libc = NvModuleFromAddress(reinterpret_cast<const void*>(&readlink));
  ASSERT_NE(libc, nullptr);
  EXPECT_NE(libc, self);
  ASSERT_GT(GetModuleFileNameA(libc, path, sizeof path), 0u);
  // (libc's, or a sanitizer runtime's that intercepts readlink)
  EXPECT_NE(std::string(path).find(".so"), std::string::npos) << path;

  // Something that is no module.
  static int notAModule;
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&notAModule), path, sizeof path), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
