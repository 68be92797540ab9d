#include "platform/dshow/output_queue.h"

#include "platform/dshow/allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "tests/platform_queue/fakes.h"
#include "tests/support/wait_until.h"

namespace {

using nvtest::FakeInputPin;
using nvtest::FakeSample;
using Log = std::vector<std::string>;

// Waits until the queue has nothing left to do (its thread sleeps), at most nvtest::kDefaultWait.
bool WaitIdle(COutputQueue& queue) {
  return nvtest::WaitUntil([&] { return queue.IsIdle(); });
}

struct QueueFixture {
  explicit QueueFixture(bool queued, LONG batch = 1, BOOL exact = TRUE) {
    HRESULT hr = S_OK;
    queue = std::make_unique<COutputQueue>(&pin, &hr, FALSE, queued ? TRUE : FALSE, batch, exact, 4);
    EXPECT_EQ(hr, S_OK);
    for (int i = 0; i < 16; ++i) samples.push_back(std::make_unique<FakeSample>(i + 1));
  }
  ~QueueFixture() { queue.reset(); }
  // Hands sample `id` (1-based) to the queue.
  HRESULT Send(int id) { return queue->Receive(samples[static_cast<size_t>(id - 1)].get()); }
  // Every sample handed over has been given back.
  void ExpectAllReleased() {
    for (auto& s : samples) EXPECT_LE(s->Refs(), 1) << "sample " << s->Id();
    for (int i = 0; i < sent; ++i) EXPECT_EQ(samples[static_cast<size_t>(i)]->Refs(), 0) << "sample " << i + 1;
  }
  void SendRange(int first, int last) {
    for (int id = first; id <= last; ++id) {
      EXPECT_EQ(Send(id), S_OK);
      sent = std::max(sent, id);
    }
  }
  Log Settle() {
    if (queue->IsQueued()) {
      EXPECT_TRUE(WaitIdle(*queue));
    }
    return pin.Log();
  }

  FakeInputPin pin;
  std::unique_ptr<COutputQueue> queue;
  std::vector<std::unique_ptr<FakeSample>> samples;
  int sent = 0;
};

// Samples, NewSegment and end-of-stream reach the downstream pin in the order handed over, in
// both modes; in queued mode on the queue's own thread.
TEST(OutputQueue, DeliversInQueueOrder) {
  for (bool queued : {true, false}) {
    SCOPED_TRACE(queued ? "queued" : "direct");
    QueueFixture f(queued);
    f.queue->NewSegment(0, 100, 1.0);
    f.SendRange(1, 2);
    f.queue->NewSegment(50, 200, 1.0);
    f.SendRange(3, 3);
    f.queue->EOS();
    EXPECT_EQ(f.Settle(), (Log{"seg:0-100@1", "s:1", "s:2", "seg:50-200@1", "s:3", "eos"}));
    f.ExpectAllReleased();
    EXPECT_EQ(f.pin.LastReceiveThread() == std::this_thread::get_id(), !queued);
  }
}

// ReceiveMultiple gets batches of the agreed size; exact batches wait to be full unless a
// control entry or SendAnyway pushes them out.
TEST(OutputQueue, BatchesThroughReceiveMultiple) {
  for (bool queued : {true, false}) {
    SCOPED_TRACE(queued ? "queued" : "direct");
    QueueFixture f(queued, 3, TRUE);
    f.SendRange(1, 7);
    f.queue->EOS();
    f.SendRange(8, 9);
    f.queue->SendAnyway();
    f.SendRange(10, 13);
    EXPECT_EQ(f.pin.WaitForLog(6), (Log{"s:1,2,3", "s:4,5,6", "s:7", "eos", "s:8,9", "s:10,11,12"}));
    // Sample 13 waits for two more.
    EXPECT_EQ(f.samples[12]->Refs(), 1);
    EXPECT_EQ(f.queue->IsIdle(), FALSE);
  }
}

// A single sample goes downstream through Receive, a batch through ReceiveMultiple: a peer that
// refuses batches while pausing (S_FALSE from ReceiveMultiple, Receive taking the sample) still
// gets every single sample and the end-of-stream; sent through ReceiveMultiple, the first S_FALSE
// would stop delivery for good. Blocks handed over as one call (a laced block) with batches of
// one still go one by one.
TEST(OutputQueue, SingleSamplesThroughReceiveIntoPeerRefusingBatches) {
  for (bool queued : {true, false}) {
    SCOPED_TRACE(queued ? "queued" : "direct");
    QueueFixture f(queued);
    f.pin.RefuseBatches(true);
    f.SendRange(1, 2);
    IMediaSample* block[3] = {f.samples[2].get(), f.samples[3].get(), f.samples[4].get()};
    LONG processed = 0;
    EXPECT_EQ(f.queue->ReceiveMultiple(block, 3, &processed), S_OK);
    f.sent = 5;
    f.queue->EOS();
    EXPECT_EQ(f.Settle(), (Log{"s:1", "s:2", "s:3", "s:4", "s:5", "eos"}));
    EXPECT_EQ(f.pin.ReceiveCalls(), 5);
    EXPECT_EQ(f.pin.ReceiveMultipleCalls(), 0);
    f.ExpectAllReleased();
  }
  // Real batches keep going through ReceiveMultiple.
  QueueFixture f(false, 2, TRUE);
  f.SendRange(1, 4);
  EXPECT_EQ(f.pin.Log(), (Log{"s:1,2", "s:3,4"}));
  EXPECT_EQ(f.pin.ReceiveMultipleCalls(), 2);
  EXPECT_EQ(f.pin.ReceiveCalls(), 0);
  f.ExpectAllReleased();
}

// Without exact batches the direct mode sends what each call handed over, cut into batches.
TEST(OutputQueue, DirectInexactBatchesPerCall) {
  QueueFixture f(false, 3, FALSE);
  IMediaSample* five[5];
  for (int i = 0; i < 5; ++i) five[i] = f.samples[static_cast<size_t>(i)].get();
  LONG processed = 0;
  EXPECT_EQ(f.queue->ReceiveMultiple(five, 5, &processed), S_OK);
  EXPECT_EQ(processed, 5);
  f.sent = 5;
  EXPECT_EQ(f.Send(6), S_OK);
  f.sent = 6;
  EXPECT_EQ(f.pin.Log(), (Log{"s:1,2,3", "s:4,5", "s:6"}));
  f.ExpectAllReleased();
}

// Without exact batches the queue's thread sends whatever waits once nothing more comes: every
// sample arrives, in order, in batches of at most the agreed size.
TEST(OutputQueue, QueuedInexactBatchesDeliverEverything) {
  QueueFixture f(true, 3, FALSE);
  f.SendRange(1, 10);
  Log log = f.Settle();
  std::string all;
  for (const std::string& line : log) {
    ASSERT_EQ(line.rfind("s:", 0), 0u) << line;
    EXPECT_LE(std::count(line.begin(), line.end(), ','), 2) << line;
    if (!all.empty()) all += ",";
    all += line.substr(2);
  }
  EXPECT_EQ(all, "1,2,3,4,5,6,7,8,9,10");
  f.ExpectAllReleased();
}

// Once downstream answers anything but S_OK, samples are released undelivered and no
// end-of-stream goes out until the next flush; direct Receive answers the failure, queued Receive
// answers S_OK until the queue's thread has met a failure code, then that code (so that the pin
// can report the error), whichever comes first on the two threads.
// The failure callback hears of a failure code once, on the queue's thread (queued mode only:
// in direct mode the caller gets the result itself); S_FALSE is no failure for it.
struct FailureRecord {
  std::atomic<int> calls{0};
  std::atomic<HRESULT> hr{S_OK};
  static void Note(void* context, HRESULT hr) {
    auto* record = static_cast<FailureRecord*>(context);
    record->hr = hr;
    ++record->calls;
  }
};

TEST(OutputQueue, DropsAfterDownstreamFailureUntilEndFlush) {
  for (HRESULT failure : {E_FAIL, S_FALSE}) {
    for (bool queued : {true, false}) {
      SCOPED_TRACE(std::string(queued ? "queued " : "direct ") + (failure == S_FALSE ? "S_FALSE" : "E_FAIL"));
      QueueFixture f(queued);
      FailureRecord told;
      f.queue->SetFailureCallback(&FailureRecord::Note, &told);
      f.pin.ScriptResults({S_OK, failure});
      EXPECT_EQ(f.Send(1), S_OK);
      // The queue's thread may deliver sample 2 and meet the failure before the queued
      // Receive of sample 2 looks at the queue's state again.
      for (int id : {2, 3}) {
        const HRESULT hr = f.Send(id);
        if (queued && FAILED(failure)) {
          EXPECT_TRUE(hr == S_OK || hr == failure) << "sample " << id << ": " << std::hex << hr;
        } else {
          EXPECT_EQ(hr, queued ? S_OK : failure) << "sample " << id;
        }
      }
      f.queue->EOS();
      f.queue->NewSegment(7, 8, 1.0);
      f.sent = 3;
      EXPECT_EQ(f.Settle(), (Log{"s:1", "s:2", "seg:7-8@1"}));
      EXPECT_EQ(told.calls.load(), queued && FAILED(failure) ? 1 : 0);
      if (told.calls.load() != 0) {
        EXPECT_EQ(told.hr.load(), failure);
      }
      f.queue->BeginFlush();
      f.queue->EndFlush();
      EXPECT_EQ(f.Send(4), S_OK);
      f.queue->EOS();
      f.sent = 4;
      EXPECT_EQ(f.Settle(), (Log{"s:1", "s:2", "seg:7-8@1", "bf", "ef", "s:4", "eos"}));
      EXPECT_EQ(told.calls.load(), queued && FAILED(failure) ? 1 : 0);
      f.ExpectAllReleased();
    }
  }
}

// A flush while downstream blocks in Receive: BeginFlush releases it, what was waiting is
// dropped, EndFlush reaches downstream after the thread let go, and delivery then resumes.
TEST(OutputQueue, FlushDropsWaitingSamplesAndResumes) {
  QueueFixture f(true);
  f.pin.BlockReceive();
  f.SendRange(1, 1);
  ASSERT_TRUE(f.pin.WaitUntilBlocked());
  f.SendRange(2, 3);
  f.queue->NewSegment(0, 10, 1.0);
  f.queue->EOS();
  EXPECT_EQ(f.queue->GetQueueCount(), 4);
  f.queue->BeginFlush();
  // Handed over during the flush: samples and end-of-stream are dropped at once, NewSegment
  // waits for the end of the flush.
  f.SendRange(4, 4);
  EXPECT_EQ(f.samples[3]->Refs(), 0);
  f.queue->EOS();
  f.queue->NewSegment(5, 6, 1.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.pin.Log(), (Log{"s:1", "bf"}));
  f.queue->EndFlush();
  f.SendRange(5, 5);
  EXPECT_EQ(f.Settle(), (Log{"s:1", "bf", "ef", "seg:5-6@1", "s:5"}));
  EXPECT_EQ(f.queue->GetQueueCount(), 0);
  f.ExpectAllReleased();
}

// Direct mode flush: downstream first, the partial batch is dropped.
TEST(OutputQueue, DirectFlushDropsPartialBatch) {
  QueueFixture f(false, 2, TRUE);
  f.SendRange(1, 3);
  f.queue->BeginFlush();
  EXPECT_EQ(f.samples[2]->Refs(), 0);
  f.queue->EndFlush();
  f.SendRange(4, 5);
  EXPECT_EQ(f.pin.Log(), (Log{"s:1,2", "bf", "ef", "s:4,5"}));
  f.ExpectAllReleased();
}

// The flushing optimisation passes a flush downstream only when something went out since the
// previous one.
TEST(OutputQueue, FlushingOptimisationSkipsEmptyFlushes) {
  FakeInputPin pin;
  HRESULT hr = S_OK;
  auto queue = std::make_unique<COutputQueue>(&pin, &hr, FALSE, TRUE, 1, TRUE, 4, 0, true);
  ASSERT_EQ(hr, S_OK);
  FakeSample s1(1);
  queue->BeginFlush();
  queue->EndFlush();
  EXPECT_EQ(queue->Receive(&s1), S_OK);
  ASSERT_TRUE(WaitIdle(*queue));
  queue->BeginFlush();
  queue->EndFlush();
  queue->BeginFlush();
  queue->EndFlush();
  EXPECT_EQ(pin.Log(), (Log{"s:1", "bf", "ef"}));
}

// Destruction releases what is still queued or batched without delivering it, and the
// references on the downstream pin.
TEST(OutputQueue, DestructionReleasesEverything) {
  for (bool queued : {true, false}) {
    SCOPED_TRACE(queued ? "queued" : "direct");
    QueueFixture f(queued, 3, TRUE);
    f.SendRange(1, 2);
    f.queue->EOS();
    f.SendRange(3, 4);
    EXPECT_EQ(f.pin.WaitForLog(2), (Log{"s:1,2", "eos"}));
    f.queue.reset();
    EXPECT_EQ(f.pin.Refs(), 1);
    EXPECT_EQ(f.pin.Log().size(), 2u);
    f.ExpectAllReleased();
  }
}

// Samples downstream holds on to stay alive: the queue releases only its own reference.
TEST(OutputQueue, DownstreamKeepsItsOwnReferences) {
  QueueFixture f(true);
  f.pin.KeepSamples(true);
  f.SendRange(1, 2);
  f.Settle();
  EXPECT_EQ(f.samples[0]->Refs(), 1);
  EXPECT_EQ(f.samples[1]->Refs(), 1);
}

TEST(OutputQueue, ConstructionFailures) {
  HRESULT hr = S_OK;
  COutputQueue nullPin(nullptr, &hr);
  EXPECT_EQ(hr, E_POINTER);

  FakeInputPin noMemInput;
  noMemInput.OfferMemInputPin(false);
  hr = S_OK;
  { COutputQueue q(&noMemInput, &hr); }
  EXPECT_EQ(hr, E_NOINTERFACE);
  EXPECT_EQ(noMemInput.Refs(), 1);

  FakeInputPin pin;
  hr = S_OK;
  { COutputQueue q(&pin, &hr, FALSE, TRUE, 0); }
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(pin.Refs(), 1);
}

// Automatic mode asks the downstream pin whether its Receive may block.
TEST(OutputQueue, AutomaticModeFollowsReceiveCanBlock) {
  for (HRESULT canBlock : {S_OK, S_FALSE}) {
    FakeInputPin pin;
    pin.SetCanBlock(canBlock);
    HRESULT hr = S_OK;
    COutputQueue q(&pin, &hr, TRUE, FALSE);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(q.IsQueued(), canBlock == S_OK ? TRUE : FALSE);
  }
}

// The ring grows past its first size while the thread is held up; nothing is lost.
TEST(OutputQueue, RingGrowsWhileDownstreamIsSlow) {
  QueueFixture f(true);
  f.pin.BlockReceive();
  f.SendRange(1, 1);
  ASSERT_TRUE(f.pin.WaitUntilBlocked());
  f.SendRange(2, 16);
  EXPECT_EQ(f.queue->GetQueueCount(), 15);
  f.pin.Unblock();
  Log log = f.Settle();
  ASSERT_EQ(log.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(log[static_cast<size_t>(i)], "s:" + std::to_string(i + 1));
  f.ExpectAllReleased();
}

}  // namespace

namespace {

// The delivery path end to end: samples from a small memory allocator go through the queue to
// a slow downstream pin. The producer blocks in GetBuffer until the queue's thread gives
// buffers back, and every buffer returns to the free list.
TEST(OutputQueue, BackPressureThroughTheAllocator) {
  HRESULT hr = S_OK;
  auto* pAllocator = new CMemAllocator("queue allocator", nullptr, &hr);
  IMemAllocator* alloc = nullptr;
  ASSERT_EQ(pAllocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&alloc)), S_OK);
  ALLOCATOR_PROPERTIES request{3, 16, 1, 0}, actual{};
  ASSERT_EQ(alloc->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);

  FakeInputPin pin;
  pin.SetDelay(std::chrono::microseconds(200));
  constexpr int kCount = 200;
  {
    COutputQueue queue(&pin, &hr, FALSE, TRUE, 2, FALSE, 4);
    ASSERT_EQ(hr, S_OK);
    for (int id = 1; id <= kCount; ++id) {
      IMediaSample* s = nullptr;
      ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
      BYTE* p = nullptr;
      s->GetPointer(&p);
      std::memcpy(p, &id, sizeof(id));
      ASSERT_EQ(queue.Receive(s), S_OK);
    }
    queue.EOS();
    ASSERT_FALSE(pin.WaitForLog(1).empty());
    nvtest::WaitUntil([&] { return pin.Log().back() == "eos"; }, std::chrono::hours(1));
    EXPECT_TRUE(WaitIdle(queue));
  }
  std::string all;
  for (const std::string& line : pin.Log()) {
    if (line == "eos") continue;
    all += (all.empty() ? "" : ",") + line.substr(2);
  }
  std::string expected;
  for (int id = 1; id <= kCount; ++id) expected += (id == 1 ? "" : ",") + std::to_string(id);
  EXPECT_EQ(all, expected);

  IMemAllocatorCallbackTemp* cb = nullptr;
  ASSERT_EQ(alloc->QueryInterface(IID_IMemAllocatorCallbackTemp, reinterpret_cast<void**>(&cb)), S_OK);
  LONG free = 0;
  cb->GetFreeCount(&free);
  EXPECT_EQ(free, 3);
  cb->Release();
  alloc->Decommit();
  alloc->Release();
}

}  // namespace
