// The input ring finds its next buffer by address: a buffer that is free but out of turn is never
// handed out, a held one never twice, whatever order the free list is in.
#include <gtest/gtest.h>

#include <vector>

#include "filter/sequential_allocator.h"

namespace {

struct RingFixture {
  explicit RingFixture(LONG count) {
    HRESULT hr = S_OK;
    alloc = new CSequentialAllocator(nullptr, &hr, TRUE);
    alloc->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES request{count, 16, 1, 0}, actual{};
    EXPECT_EQ(alloc->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(alloc->Commit(), S_OK);
  }
  ~RingFixture() {
    alloc->Decommit();
    alloc->NonDelegatingRelease();
  }
  IMediaSample* Get() {
    IMediaSample* s = nullptr;
    last = alloc->GetBuffer(&s, nullptr, nullptr, 0);
    return s;
  }
  // The buffer index of a sample.
  long Index(IMediaSample* s) {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    return static_cast<long>((p - alloc->GetBase()) / 16);
  }
  LONG FreeCount() {
    LONG n = -1;
    alloc->GetFreeCount(&n);
    return n;
  }
  CSequentialAllocator* alloc = nullptr;
  HRESULT last = S_OK;
};

TEST(RingOrder, OutOfTurnReleasesWaitForTheNextBuffer) {
  // Release orders of buffers 1..3 while buffer 0, the next in turn after a wrap, is held.
  const std::vector<std::vector<int>> orders = {{1, 2, 3}, {3, 2, 1}, {2, 3, 1}, {3, 1, 2}};
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2]);
    RingFixture f(4);
    std::vector<IMediaSample*> held;
    for (int i = 0; i < 4; ++i) {
      held.push_back(f.Get());
      ASSERT_NE(held.back(), nullptr);
      EXPECT_EQ(f.Index(held.back()), i);
    }
    for (int i : order) held[static_cast<size_t>(i)]->Release();
    EXPECT_EQ(f.FreeCount(), 3);
    // Three buffers are free, none of them in turn: the abort makes the wait fail at once.
    f.alloc->AbortWait();
    EXPECT_EQ(f.Get(), nullptr);
    EXPECT_EQ(f.last, E_FAIL);
    EXPECT_EQ(f.FreeCount(), 3);
    held[0]->Release();
    for (int i = 0; i < 4; ++i) {
      IMediaSample* s = f.Get();
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(f.Index(s), i);
      EXPECT_EQ(f.FreeCount(), 3 - i);
      held[static_cast<size_t>(i)] = s;
    }
    for (IMediaSample* s : held) s->Release();
    EXPECT_EQ(f.FreeCount(), 4);
  }
}

}  // namespace
