// The delivery queue with a delivery latency: samples handed over while its thread naps wait for
// the end of the nap (and no longer), control entries end the nap at once, and a queue idle for
// a whole nap is woken by the next sample.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/output_queue.h"
#include "tests/platform_queue/fakes.h"
#include "tests/support/wait_until.h"

namespace {

using nvtest::FakeInputPin;
using nvtest::FakeSample;
using Clock = std::chrono::steady_clock;
using Log = std::vector<std::string>;

// Long enough that a nap is told apart from a wake-up on a busy machine.
constexpr DWORD kLatencyMs = 2000;

struct NapFixture {
  NapFixture() {
    HRESULT hr = S_OK;
    queue = std::make_unique<COutputQueue>(&pin, &hr, FALSE, TRUE, 1, TRUE, 4);
    EXPECT_EQ(hr, S_OK);
    queue->SetDeliveryLatency(kLatencyMs);
    for (int i = 0; i < 8; ++i) samples.push_back(std::make_unique<FakeSample>(i + 1));
  }
  // The queue goes first: its thread may still be letting go of a sample.
  ~NapFixture() { queue.reset(); }
  void Send(int id) { EXPECT_EQ(queue->Receive(samples[static_cast<size_t>(id - 1)].get()), S_OK); }
  bool WaitIdle() {
    return nvtest::WaitUntil([&] { return queue->IsIdle(); });
  }
  static long Ms(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
  }

  FakeInputPin pin;
  std::unique_ptr<COutputQueue> queue;
  std::vector<std::unique_ptr<FakeSample>> samples;
};

TEST(DeliveryLatency, SamplesWaitForTheNapControlEntriesEndIt) {
  struct Case {
    const char* name;
    std::function<void(NapFixture&)> control;
    Log expected;  // after samples 1 (before the nap), 2 and 3 (during it) and the control entry
  };
  const Case cases[] = {
      {"eos", [](NapFixture& f) { f.queue->EOS(); }, {"s:1", "s:2", "s:3", "eos"}},
      {"newsegment", [](NapFixture& f) { f.queue->NewSegment(0, 100, 1.0); }, {"s:1", "s:2", "s:3", "seg:0-100@1"}},
      {"sendanyway", [](NapFixture& f) { f.queue->SendAnyway(); }, {"s:1", "s:2", "s:3"}},
      {"delivernow", [](NapFixture& f) { f.queue->DeliverNow(); }, {"s:1", "s:2", "s:3"}},
      // The flush drops the two waiting samples and must not wait for the nap to end.
      {"flush",
       [](NapFixture& f) {
         f.queue->BeginFlush();
         f.queue->EndFlush();
       },
       {"s:1", "bf", "ef"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NapFixture f;
    // The thread sleeps: the first sample wakes it at once.
    auto start = Clock::now();
    f.Send(1);
    ASSERT_EQ(f.pin.WaitForLog(1).size(), 1u);
    EXPECT_LT(NapFixture::Ms(start), static_cast<long>(kLatencyMs) / 2);
    // Once it has nothing left it naps, and the next samples do not wake it.
    ASSERT_TRUE(f.WaitIdle());
    f.Send(2);
    f.Send(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(f.pin.Log().size(), 1u);
    start = Clock::now();
    c.control(f);
    const bool bFlush = std::string(c.name) == "flush";
    if (!bFlush) {
      EXPECT_EQ(f.pin.WaitForLog(c.expected.size()), c.expected);
    }
    EXPECT_LT(NapFixture::Ms(start), static_cast<long>(kLatencyMs) / 2);
    if (bFlush) {
      EXPECT_EQ(f.pin.Log(), c.expected);
    }
    start = Clock::now();
    f.queue.reset();  // destruction ends a nap too
    EXPECT_LT(NapFixture::Ms(start), static_cast<long>(kLatencyMs) / 2);
    for (auto& s : f.samples) EXPECT_EQ(s->Refs(), s->Id() <= 3 ? 0 : 1) << "sample " << s->Id();
  }
}

// A nap ends by itself and delivers what came meanwhile; once a nap has brought nothing, the
// thread sleeps until woken, and a sample wakes it at once.
TEST(DeliveryLatency, ANapEndsByItselfAndAnIdleQueueIsWokenByTheNextSample) {
  NapFixture f;
  f.Send(1);
  ASSERT_EQ(f.pin.WaitForLog(1).size(), 1u);
  ASSERT_TRUE(f.WaitIdle());
  f.Send(2);
  EXPECT_EQ(f.pin.WaitForLog(2), (Log{"s:1", "s:2"}));  // the nap ends within the log's wait
  ASSERT_TRUE(f.WaitIdle());
  std::this_thread::sleep_for(std::chrono::milliseconds(kLatencyMs + 300));
  const auto start = Clock::now();
  f.Send(3);
  EXPECT_EQ(f.pin.WaitForLog(3), (Log{"s:1", "s:2", "s:3"}));
  EXPECT_LT(NapFixture::Ms(start), static_cast<long>(kLatencyMs) / 2);
}

// A control entry is no reason to nap: the first sample after a NewSegment or a flush (the
// start of a segment, which a renderer waits for) goes at once, not at the end of a nap.
TEST(DeliveryLatency, TheFirstSampleAfterAControlEntryGoesAtOnce) {
  struct Case {
    const char* name;
    std::function<void(NapFixture&)> control;
    Log expected;
  };
  const Case cases[] = {
      {"newsegment", [](NapFixture& f) { f.queue->NewSegment(0, 100, 1.0); }, {"seg:0-100@1", "s:1"}},
      {"flush",
       [](NapFixture& f) {
         f.queue->BeginFlush();
         f.queue->EndFlush();
       },
       {"bf", "ef", "s:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NapFixture f;
    c.control(f);
    ASSERT_EQ(f.pin.WaitForLog(c.expected.size() - 1).size(), c.expected.size() - 1);
    ASSERT_TRUE(f.WaitIdle());
    const auto start = Clock::now();
    f.Send(1);
    EXPECT_EQ(f.pin.WaitForLog(c.expected.size()), c.expected);
    EXPECT_LT(NapFixture::Ms(start), static_cast<long>(kLatencyMs) / 2);
  }
}

}  // namespace
