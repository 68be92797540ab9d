// The sequential allocator across threads: a packet-mode producer that waits for buffers, the
// abort that frees it, and memory that is reserved but never touched.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "filter/sequential_allocator.h"
#include "tests/support/wait_until.h"

namespace {

CSequentialAllocator* MakeCommitted(BOOL sequential, LONG count, LONG size) {
  HRESULT hr = S_OK;
  auto* a = new CSequentialAllocator(nullptr, &hr, sequential);
  a->NonDelegatingAddRef();
  ALLOCATOR_PROPERTIES request{count, size, 1, 0}, actual{};
  EXPECT_EQ(a->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(a->Commit(), S_OK);
  return a;
}

void Destroy(CSequentialAllocator* a) {
  a->Flush();
  a->Decommit();
  a->NonDelegatingRelease();
}

bool WaitFor(const std::atomic<bool>& flag, int ms) {
  return nvtest::WaitUntil([&] { return flag.load(); }, std::chrono::milliseconds(ms));
}

TEST(SequentialAllocatorThreads, PacketModeKeepsFiveInReserveAndWaitsForARelease) {
  CSequentialAllocator* a = MakeCommitted(FALSE, 100, 64);
  std::vector<IMediaSample*> out;
  for (int i = 0; i < 95; ++i) {
    IMediaSample* s = nullptr;
    ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    out.push_back(s);
  }
  std::atomic<bool> done{false};
  IMediaSample* late = nullptr;
  std::thread t([&] {
    EXPECT_EQ(a->GetBuffer(&late, nullptr, nullptr, 0), S_OK);
    done = true;
  });
  EXPECT_FALSE(WaitFor(done, 50));  // the 96th waits
  out.back()->Release();
  out.pop_back();
  EXPECT_TRUE(WaitFor(done, 5000));
  t.join();
  if (late != nullptr) late->Release();
  for (IMediaSample* s : out) s->Release();
  Destroy(a);
}

// A WriteData that waits for a buffer returns once AbortWait is called: with E_FAIL when no
// buffer is free at all, else with one of the reserve (the abort lets the reserve be used).
TEST(SequentialAllocatorThreads, AbortWaitReleasesAWaitingWriteData) {
  struct Case {
    int drained;  // reserve buffers taken out before the wait
    HRESULT expected;
  };
  for (const Case c : {Case{5, E_FAIL}, Case{0, S_OK}}) {
    CSequentialAllocator* a = MakeCommitted(FALSE, 8, 64);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(a->WriteData(nullptr, 0), S_OK);
    std::vector<IMediaSample*> held;
    for (int i = 0; i < c.drained; ++i) {
      IMediaSample* s = nullptr;
      a->AbortWait();
      ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
      held.push_back(s);
    }
    std::atomic<bool> done{false};
    HRESULT hr = S_FALSE;
    std::thread t([&] {
      hr = a->WriteData(nullptr, 0);
      done = true;
    });
    EXPECT_FALSE(WaitFor(done, 50));
    EXPECT_EQ(a->AbortWait(), S_OK);
    EXPECT_TRUE(WaitFor(done, 5000));
    t.join();
    EXPECT_EQ(hr, c.expected);
    EXPECT_EQ(a->GetQueuedCount(), c.expected == S_OK ? 4 : 3);
    // The lock the waiting call held is free again: a flush goes through.
    EXPECT_EQ(a->Flush(), S_OK);
    for (IMediaSample* s : held) s->Release();
    Destroy(a);
  }
}

// Kilobytes of resident memory of this process (Linux).
long ResidentKiB() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long pages = 0, resident = 0;
  const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return n == 2 ? resident * 4 : -1;
}

// The input ring (500 x 64 KiB) and an output allocator (100 x 512 KiB) committed together cost
// resident memory only for the buffers that are written.
TEST(SequentialAllocatorThreads, UnusedBuffersCostNoResidentMemory) {
  const long before = ResidentKiB();
  if (before < 0) GTEST_SKIP() << "no /proc/self/statm";
  CSequentialAllocator* ring = MakeCommitted(TRUE, 500, 65536);
  CSequentialAllocator* packets = MakeCommitted(FALSE, 100, 524288);
  std::vector<BYTE> frame(1000, 7);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(packets->WriteData(frame.data(), 1000), S_OK);
  const long after = ResidentKiB();
  // 82 MiB reserved; a few pages touched.
  EXPECT_LT(after - before, 8 * 1024);
  Destroy(packets);
  Destroy(ring);
}

}  // namespace
