// The sequential allocator: ring order, consumption and compaction of the pending data, the
// ring's capacity limit, packet mode's reserve and queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "filter/sequential_allocator.h"

namespace {

// An allocator with one reference held by the fixture, committed with count buffers of size.
struct Ring {
  Ring(BOOL sequential, LONG count, LONG size) {
    HRESULT hr = S_OK;
    alloc = new CSequentialAllocator(nullptr, &hr, sequential);
    alloc->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES request{count, size, 1, 0}, actual{};
    EXPECT_EQ(alloc->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(alloc->Commit(), S_OK);
  }
  ~Ring() {
    alloc->Flush();
    alloc->Decommit();
    alloc->NonDelegatingRelease();
  }
  LONG Free() {
    LONG n = -1;
    alloc->GetFreeCount(&n);
    return n;
  }
  // Takes the next buffer, fills it with length bytes of data and appends it to the pending data
  // as the filter does with a received chunk; the chunk's own reference is dropped afterwards.
  BYTE* Append(const BYTE* data, LONG length) {
    IMediaSample* s = nullptr;
    EXPECT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    if (s == nullptr) return nullptr;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    if (data != nullptr) std::memcpy(p, data, static_cast<size_t>(length));
    s->SetActualDataLength(length);
    EXPECT_EQ(alloc->AppendSample(s, length), S_OK);
    s->Release();
    return p;
  }
  BYTE* NextBuffer() {
    IMediaSample* s = nullptr;
    EXPECT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    BYTE* p = nullptr;
    if (s != nullptr) {
      s->GetPointer(&p);
      s->Release();
    }
    return p;
  }
  CSequentialAllocator* alloc = nullptr;
};

std::vector<BYTE> Pattern(size_t n) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>((i * 131u + i / 251u) & 0xFF);
  return v;
}

TEST(SequentialAllocatorRing, HandsOutBuffersInAddressOrderAndWraps) {
  Ring r(TRUE, 4, 16);
  BYTE* base = r.alloc->GetBase();
  ASSERT_NE(base, nullptr);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.NextBuffer(), base + 16 * i) << "round " << round;
  }
}

TEST(SequentialAllocatorRing, ConsumeKeepsTheTailAndFreesFinishedBuffers) {
  Ring r(TRUE, 4, 16);
  BYTE* base = r.alloc->GetBase();
  r.Append(nullptr, 16);
  r.Append(nullptr, 16);
  EXPECT_EQ(r.Free(), 2);
  EXPECT_EQ(r.alloc->Consume(20), S_OK);
  LONG pending = 0;
  EXPECT_EQ(r.alloc->GetPendingData(&pending), base + 20);
  EXPECT_EQ(pending, 12);
  EXPECT_EQ(r.Free(), 3);  // buffer 0 is back
  EXPECT_EQ(r.NextBuffer(), base + 32);
}

TEST(SequentialAllocatorRing, ReachingTheLastBufferCompactsToTheFront) {
  Ring r(TRUE, 4, 16);
  BYTE* base = r.alloc->GetBase();
  const std::vector<BYTE> data = Pattern(64);
  for (int i = 0; i < 4; ++i) r.Append(data.data() + 16 * i, 16);
  EXPECT_EQ(r.alloc->Consume(60), S_OK);
  LONG pending = 0;
  BYTE* p = r.alloc->GetPendingData(&pending);
  EXPECT_EQ(p, base + 12);
  ASSERT_EQ(pending, 4);
  EXPECT_EQ(std::memcmp(p, data.data() + 60, 4), 0);
  EXPECT_EQ(r.Free(), 3);  // buffer 0 holds the copied tail, buffers 1 to 3 are free
  EXPECT_EQ(r.NextBuffer(), base + 16);
}

TEST(SequentialAllocatorRing, ConsumingEverythingMidBufferMovesToTheNextBuffer) {
  Ring r(TRUE, 4, 16);
  BYTE* base = r.alloc->GetBase();
  r.Append(nullptr, 16);
  r.Append(nullptr, 16);
  EXPECT_EQ(r.alloc->Consume(20), S_OK);
  EXPECT_EQ(r.alloc->Consume(12), S_OK);
  LONG pending = -1;
  EXPECT_EQ(r.alloc->GetPendingData(&pending), base + 32);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(r.Free(), 4);
  // Consumed up to the middle of buffer 2: that buffer is released as well.
  r.Append(nullptr, 16);
  EXPECT_EQ(r.alloc->Consume(5), S_OK);
  EXPECT_EQ(r.alloc->Consume(11), S_OK);
  EXPECT_EQ(r.alloc->GetPendingData(&pending), base + 48);
  EXPECT_EQ(r.Free(), 4);
}

TEST(SequentialAllocatorRing, ShortChunkTailMovesUpToTheNextBuffer) {
  Ring r(TRUE, 8, 16);
  BYTE* base = r.alloc->GetBase();
  const std::vector<BYTE> data = Pattern(32);
  r.Append(data.data(), 16);
  r.Append(data.data() + 16, 10);  // short: the data ends inside buffer 1
  EXPECT_EQ(r.alloc->Consume(3), S_OK);
  LONG pending = 0;
  BYTE* p = r.alloc->GetPendingData(&pending);
  ASSERT_EQ(pending, 23);
  EXPECT_EQ(p + pending, base + 32);  // ends where buffer 2 begins
  EXPECT_EQ(std::memcmp(p, data.data() + 3, 23), 0);
}

// A ring longer than its working span turns back to the front once the pending data reaches the
// span's last buffer, when the front buffers it needs are free: the stream then never touches
// the buffers beyond the span. Pending data too long to move goes on into the rest of the block.
// A ring of no more than the span's buffers wraps at its end as before.
TEST(SequentialAllocatorRing, TurnsBackWithinTheWorkingSpan) {
  constexpr LONG kSpan = CSequentialAllocator::kRingWorkingBuffers;
  struct Case {
    LONG count;
    LONG keep;     // bytes left pending after each chunk (16 bytes per buffer)
    LONG highest;  // the highest buffer index the stream reaches
  };
  for (const Case c : {Case{kSpan + 8, 0, kSpan - 1}, Case{kSpan + 8, 5, kSpan - 1},
                       Case{kSpan + 8, 160, kSpan - 1}, Case{kSpan + 8, 272, kSpan + 1},
                       Case{20, 0, 19}}) {
    SCOPED_TRACE(::testing::Message() << c.count << " " << c.keep);
    Ring r(TRUE, c.count, 16);
    BYTE* base = r.alloc->GetBase();
    const std::vector<BYTE> stream = Pattern(16 * 300);
    LONG highest = -1;
    size_t parsed = 0;
    for (size_t at = 0; at < stream.size(); at += 16) {
      BYTE* p = r.Append(stream.data() + at, 16);
      ASSERT_NE(p, nullptr);
      highest = std::max(highest, static_cast<LONG>((p - base) / 16));
      LONG pending = 0;
      r.alloc->GetPendingData(&pending);
      const LONG consume = pending > c.keep ? pending - c.keep : 0;
      ASSERT_EQ(r.alloc->Consume(consume), S_OK);
      parsed += static_cast<size_t>(consume);
      BYTE* data = r.alloc->GetPendingData(&pending);
      ASSERT_EQ(static_cast<size_t>(pending), at + 16 - parsed);
      if (pending > 0) {
        ASSERT_EQ(std::memcmp(data, stream.data() + parsed, static_cast<size_t>(pending)), 0);
      }
    }
    EXPECT_EQ(highest, c.highest);
    EXPECT_FALSE(r.alloc->IsOverflowed());
  }
}

TEST(SequentialAllocatorRing, ArgumentsAndStates) {
  HRESULT hr = S_OK;
  CSequentialAllocator* a = new CSequentialAllocator(nullptr, &hr, TRUE);
  a->NonDelegatingAddRef();
  IMediaSample* s = reinterpret_cast<IMediaSample*>(1);
  EXPECT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(a->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
  EXPECT_EQ(a->Consume(0), S_OK);
  EXPECT_EQ(a->Consume(1), E_INVALIDARG);
  EXPECT_EQ(a->Consume(-1), E_INVALIDARG);
  EXPECT_EQ(a->AppendSample(nullptr, 4), E_POINTER);
  LONG pending = -1;
  EXPECT_EQ(a->GetPendingData(&pending), nullptr);
  EXPECT_EQ(pending, 0);
  // A prefix breaks the ring's stride: the commit is refused.
  ALLOCATOR_PROPERTIES request{4, 16, 1, 8}, actual{};
  EXPECT_EQ(a->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(a->Commit(), VFW_E_BADALIGN);
  a->NonDelegatingRelease();
}

// A stream fed chunk by chunk into rings of several shapes, with a consumer that takes only
// whole elements of one size (as the engine waits for a complete element): the pending data must
// always be exactly the unparsed bytes of the stream, and every buffer must come back.
TEST(SequentialAllocatorRing, PendingDataStaysContiguousForManyChunkAndElementSizes) {
  struct Case {
    LONG count, size, element;
    size_t streamLength;
  };
  const Case cases[] = {
      {4, 16, 1, 300},     {4, 16, 7, 300},      {4, 16, 16, 300},     {4, 16, 17, 301},
      {5, 16, 33, 333},    {8, 16, 63, 1000},    {8, 16, 15, 999},     {16, 64, 1, 5000},
      {16, 64, 65, 5001},  {16, 64, 300, 7777},  {16, 64, 511, 9000},  {32, 512, 4095, 100000},
      {32, 512, 3, 60000}, {500, 64, 2001, 90000}, {500, 64, 15999, 400000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << "x" << c.size << " element " << c.element);
    Ring r(TRUE, c.count, c.size);
    const std::vector<BYTE> stream = Pattern(c.streamLength);
    size_t fed = 0, parsed = 0;
    int compactions = 0;
    while (fed < stream.size()) {
      const LONG chunk = static_cast<LONG>(std::min<size_t>(static_cast<size_t>(c.size), stream.size() - fed));
      r.Append(stream.data() + fed, chunk);
      fed += static_cast<size_t>(chunk);
      LONG pending = 0;
      BYTE* p = r.alloc->GetPendingData(&pending);
      ASSERT_EQ(static_cast<size_t>(pending), fed - parsed);
      ASSERT_EQ(std::memcmp(p, stream.data() + parsed, static_cast<size_t>(pending)), 0) << "at " << parsed;
      const LONG take = pending / c.element * c.element;
      BYTE* before = p;
      ASSERT_EQ(r.alloc->Consume(take), S_OK);
      parsed += static_cast<size_t>(take);
      p = r.alloc->GetPendingData(&pending);
      ASSERT_EQ(static_cast<size_t>(pending), fed - parsed);
      if (pending > 0 && p < before) ++compactions;
      ASSERT_EQ(std::memcmp(p, stream.data() + parsed, static_cast<size_t>(pending)), 0) << "at " << parsed;
    }
    // Elements that divide the buffer size never leave a tail to copy.
    if (c.size % c.element != 0) {
      EXPECT_GT(compactions, 0);
    }
    EXPECT_EQ(r.alloc->Flush(), S_OK);
    EXPECT_EQ(r.Free(), c.count);
  }
}

// An unfinished element that needs more buffers than lie before it when it reaches the end of
// the ring can never be completed: the allocator says so instead of waiting for ever.
TEST(SequentialAllocatorRing, ElementBeyondTheRingOverflowsWithoutWaiting) {
  struct Case {
    LONG count, firstConsumed, chunks;
  };
  // 8 buffers of 16 bytes. Pending data from buffer 3 to buffer 7 needs 5 front buffers: only 3
  // lie before it. From buffer 0, the whole ring is pending.
  const Case cases[] = {{8, 48, 8}, {8, 0, 8}};
  for (const Case& c : cases) {
    Ring r(TRUE, c.count, 16);
    for (LONG i = 0; i < c.chunks - 1; ++i) {
      r.Append(nullptr, 16);
      ASSERT_EQ(r.alloc->Consume(i == 2 ? c.firstConsumed : 0), S_OK);
    }
    r.Append(nullptr, 16);
    EXPECT_EQ(r.alloc->Consume(0), VFW_E_BUFFER_OVERFLOW);
    EXPECT_TRUE(r.alloc->IsOverflowed());
    IMediaSample* s = nullptr;
    EXPECT_EQ(r.alloc->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(r.alloc->Flush(), S_OK);
    EXPECT_FALSE(r.alloc->IsOverflowed());
    EXPECT_EQ(r.Free(), c.count);
    EXPECT_NE(r.NextBuffer(), nullptr);
  }
  // Exactly half the ring before the element still fits.
  Ring r(TRUE, 8, 16);
  for (int i = 0; i < 8; ++i) {
    r.Append(nullptr, 16);
    ASSERT_EQ(r.alloc->Consume(i == 3 ? 64 : 0), S_OK);
  }
  LONG pending = 0;
  EXPECT_EQ(r.alloc->GetPendingData(&pending), r.alloc->GetBase());
  EXPECT_EQ(pending, 64);
}

TEST(SequentialAllocatorRing, RecommitStartsAtTheFirstBuffer) {
  Ring r(TRUE, 4, 16);
  BYTE* base = r.alloc->GetBase();
  r.Append(nullptr, 16);
  r.Append(nullptr, 16);
  EXPECT_EQ(r.alloc->Decommit(), S_OK);
  EXPECT_EQ(r.alloc->Flush(), S_OK);
  EXPECT_EQ(r.alloc->Commit(), S_OK);
  EXPECT_EQ(r.alloc->GetBase(), base);
  EXPECT_EQ(r.NextBuffer(), base);
}

TEST(SequentialAllocatorPacket, WriteDataQueuesCopiesInOrder) {
  Ring r(FALSE, 10, 32);
  const std::vector<BYTE> data = Pattern(32);
  for (LONG n : {1, 32, 0, 17}) EXPECT_EQ(r.alloc->WriteData(data.data(), n), S_OK);
  EXPECT_EQ(r.alloc->WriteData(data.data(), 33), E_FAIL);
  EXPECT_EQ(r.alloc->WriteData(nullptr, 3), E_POINTER);
  EXPECT_EQ(r.alloc->GetQueuedCount(), 4);
  for (LONG n : {1, 32, 0, 17}) {
    IMediaSample* s = r.alloc->PopSample();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetActualDataLength(), n);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    EXPECT_EQ(std::memcmp(p, data.data(), static_cast<size_t>(n)), 0);
    s->Release();
  }
  EXPECT_EQ(r.alloc->PopSample(), nullptr);
  EXPECT_EQ(r.Free(), 10);
}

TEST(SequentialAllocatorPacket, OversizedFrameQueuesNothing) {
  Ring r(FALSE, 100, 524288);
  std::vector<BYTE> frame(524289);
  EXPECT_EQ(r.alloc->WriteData(frame.data(), 524289), E_FAIL);
  EXPECT_EQ(r.alloc->GetQueuedCount(), 0);
  EXPECT_EQ(r.Free(), 100);
}

TEST(SequentialAllocatorPacket, FlushReleasesEveryQueuedSample) {
  Ring r(FALSE, 10, 32);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.alloc->WriteData(nullptr, 0), S_OK);
  EXPECT_EQ(r.Free(), 5);
  EXPECT_EQ(r.alloc->Flush(), S_OK);
  EXPECT_EQ(r.alloc->GetQueuedCount(), 0);
  EXPECT_EQ(r.Free(), 10);
}

TEST(SequentialAllocatorPacket, AbortLetsTheNextCallThatFindsNoBufferFail) {
  Ring r(FALSE, 7, 32);
  EXPECT_EQ(r.alloc->WriteData(nullptr, 0), S_OK);
  EXPECT_EQ(r.alloc->WriteData(nullptr, 0), S_OK);  // 5 left: the reserve
  // Each abort lets one call take a buffer of the reserve; the successful call clears it.
  for (LONG free = 5; free > 0; --free) {
    EXPECT_EQ(r.Free(), free);
    EXPECT_EQ(r.alloc->AbortWait(), S_OK);
    EXPECT_EQ(r.alloc->WriteData(nullptr, 0), S_OK);
  }
  // No buffer at all: the aborted call fails once instead of waiting.
  EXPECT_EQ(r.alloc->AbortWait(), S_OK);
  EXPECT_EQ(r.alloc->WriteData(nullptr, 0), E_FAIL);
  EXPECT_EQ(r.alloc->GetQueuedCount(), 7);
}

// The process's committed private memory (VmData: writable private mappings, which a
// reservation is not until its pages are committed), in KiB; -1 where /proc is missing.
long CommittedKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmData:", 0) == 0) return std::atol(line.c_str() + 7);
  }
  return -1;
}

// The buffer table costs memory only as frames fill it: a commit of 500 buffers of 1 MiB takes
// none, each frame the pages it fills, and every buffer still counts as free until it is made.
TEST(SequentialAllocatorPacket, MemoryIsCommittedAsFramesFillTheBuffers) {
  const long before = CommittedKiB();
  if (before < 0) GTEST_SKIP() << "no /proc/self/status";
  Ring r(FALSE, 500, 1 << 20);
  EXPECT_EQ(r.Free(), 500);
  EXPECT_LT(CommittedKiB() - before, 4096);
  const std::vector<BYTE> frame = Pattern(3000);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(r.alloc->WriteData(frame.data(), 3000), S_OK);
  EXPECT_EQ(r.Free(), 400);
  // 100 frames of 3,000 bytes: a page or two each, far from the 100 MiB of their buffers.
  EXPECT_LT(CommittedKiB() - before, 8192);
  for (int i = 0; i < 100; ++i) {
    IMediaSample* s = r.alloc->PopSample();
    ASSERT_NE(s, nullptr);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    EXPECT_EQ(std::memcmp(p, frame.data(), 3000), 0);
    s->Release();
  }
  EXPECT_EQ(r.Free(), 500);
}

}  // namespace
