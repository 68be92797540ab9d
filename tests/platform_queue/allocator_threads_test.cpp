/*
 * Exercises the allocator's blocking behaviour with several threads: waiting for a buffer, being
 * woken by Decommit, and competing for a few buffers. Each test starts from an allocator that is
 * already committed and ends by decommitting and releasing it. Results written by worker threads
 * are read only after join, which orders those accesses.
 */
#include "platform/dshow/allocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include "tests/support/wait_until.h"

namespace {

// Returns the allocator with one reference, owned by the caller, who must also decommit it before
// releasing.
IMemAllocator* MakeAllocator(LONG count, LONG size) {
  HRESULT hr = S_OK;
  auto* p = new CMemAllocator("threaded allocator", nullptr, &hr);
  IMemAllocator* alloc = nullptr;
  EXPECT_EQ(p->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&alloc)), S_OK);
  ALLOCATOR_PROPERTIES request{count, size, 1, 0}, actual{};
  EXPECT_EQ(alloc->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(alloc->Commit(), S_OK);
  return alloc;
}

// A GetBuffer that finds no free buffer waits until another thread releases one.
TEST(MemAllocatorThreads, GetBufferWaitsForReleaseBuffer) {
  IMemAllocator* alloc = MakeAllocator(1, 16);
  IMediaSample* held = nullptr;
  ASSERT_EQ(alloc->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  std::atomic<bool> done{false};
  IMediaSample* got = nullptr;
  HRESULT hr = E_FAIL;
  std::thread waiter([&] {
    hr = alloc->GetBuffer(&got, nullptr, nullptr, 0);
    done = true;
  });
  // Gives the waiter time to reach GetBuffer; a call that returned without waiting would have set
  // done by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  held->Release();
  waiter.join();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(got, held);
  got->Release();
  alloc->Decommit();
  alloc->Release();
}

// Decommit wakes every waiter, and each fails with VFW_E_NOT_COMMITTED.
TEST(MemAllocatorThreads, DecommitWakesWaiters) {
  IMemAllocator* alloc = MakeAllocator(1, 16);
  IMediaSample* held = nullptr;
  ASSERT_EQ(alloc->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  std::atomic<int> waiting{0};
  std::vector<HRESULT> results(3, S_OK);
  std::vector<std::thread> waiters;
  for (size_t i = 0; i < results.size(); ++i) {
    waiters.emplace_back([&, i] {
      IMediaSample* s = nullptr;
      ++waiting;
      results[i] = alloc->GetBuffer(&s, nullptr, nullptr, 0);
      if (s != nullptr) s->Release();
    });
  }
  nvtest::WaitUntil([&] { return waiting.load() >= 3; }, std::chrono::hours(1));
  // The counter rises just before GetBuffer, so a short pause lets the threads really block. A
  // late one still gets VFW_E_NOT_COMMITTED, so the result does not depend on timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(alloc->Decommit(), S_OK);
  for (auto& t : waiters) t.join();
  for (HRESULT r : results) EXPECT_EQ(r, VFW_E_NOT_COMMITTED);
  held->Release();
  alloc->Release();
}

// Many threads taking and returning few buffers: no buffer is ever handed to two holders.
TEST(MemAllocatorThreads, NoBufferHasTwoHolders) {
  IMemAllocator* alloc = MakeAllocator(3, 64);
  std::atomic<int> clashes{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 6; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 2000; ++i) {
        IMediaSample* s = nullptr;
        if (alloc->GetBuffer(&s, nullptr, nullptr, 0) != S_OK) {
          ++clashes;
          return;
        }
        BYTE* p = nullptr;
        s->GetPointer(&p);
        // Each worker marks the buffer with its own number and yields. If another thread held the
        // same buffer, its mark could replace this one and count as a clash.
        p[0] = static_cast<BYTE>(w);
        std::this_thread::yield();
        if (p[0] != static_cast<BYTE>(w)) ++clashes;
        s->Release();
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(clashes.load(), 0);
  LONG free = 0;
  IMemAllocatorCallbackTemp* cb = nullptr;
  ASSERT_EQ(alloc->QueryInterface(IID_IMemAllocatorCallbackTemp, reinterpret_cast<void**>(&cb)), S_OK);
  // With every worker finished, all three buffers must be back on the free list.
  cb->GetFreeCount(&free);
  EXPECT_EQ(free, 3);
  cb->Release();
  alloc->Decommit();
  alloc->Release();
}

}  // namespace
