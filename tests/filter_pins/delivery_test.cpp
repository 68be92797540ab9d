// The output pin's delivery: sample times and flags from block start times, the waiting block,
// end of stream, NewSegment once per activation and flush, the one copy of prefix and frame,
// frames that run past their block or are larger than a buffer, and the offered types.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "filter/sequential_allocator.h"
#include "matroska/codec_id.h"
#include "platform/os/trace.h"
#include "tests/filter_pins/pin_rig.h"
#include "tests/support/wait_until.h"

namespace nvtest {
namespace {

struct Block {
  REFERENCE_TIME start;
  int frames;
  bool keyframe;
};

struct Stamp {
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  bool sync;
  bool preroll;
};

struct TimingCase {
  const char* name;
  std::uint64_t codec;
  std::vector<Block> blocks;
  std::vector<Stamp> expected;  // every sample, in order, once the stream has ended
};

const TimingCase kTimingCases[] = {
    {"LacedAudioSpreadOverInterval",
     CODEC_AAC,
     {{1000000, 4, true}, {1400000, 1, true}},
     {{1000000, 1100000, true, false},
      {1100000, 1200000, true, false},
      {1200000, 1300000, true, false},
      {1300000, 1400000, true, false},
      // the last block keeps the last per-frame duration
      {1400000, 1500000, true, false}}},
    {"SameStartGivesOneMillisecond",
     CODEC_AC3,
     {{500000, 2, true}, {500000, 1, true}},
     {{500000, 510000, true, false}, {510000, 520000, true, false}, {500000, 510000, true, false}}},
    {"VideoFramesLastOneMillisecondAndAreAlwaysSyncPoints",
     CODEC_AVC,
     {{0, 1, true}, {400000, 1, false}, {800000, 1, false}},
     {{0, 10000, true, false}, {400000, 410000, true, false}, {800000, 810000, true, false}}},
    {"Vc1CarriesTheBlockKeyframeFlag",
     CODEC_VC1,
     {{0, 1, true}, {400000, 1, false}, {800000, 1, true}},
     {{0, 10000, true, false}, {400000, 410000, false, false}, {800000, 810000, true, false}}},
    {"RealAudioCarriesTheBlockKeyframeFlag",
     CODEC_REALAUDIO,
     {{0, 2, false}, {200000, 1, true}},
     {{0, 100000, false, false}, {100000, 200000, false, false}, {200000, 300000, true, false}}},
    {"NegativeStartIsPreroll",
     CODEC_MP3,
     {{-200000, 2, true}, {0, 1, true}},
     {{-200000, -100000, true, true}, {-100000, 0, true, true}, {0, 100000, true, false}}},
    {"EndOfStreamSpacesTheLastBlockByTheLastDelta",
     CODEC_AAC,
     {{0, 1, true}, {210000, 2, true}},
     {{0, 210000, true, false}, {210000, 420000, true, false}, {420000, 630000, true, false}}},
    {"SingleBlockUsesTheInitialDelta",
     CODEC_AAC,
     {{70000, 2, true}},
     {{70000, 80000, true, false}, {80000, 90000, true, false}}},
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class TimingTest : public testing::TestWithParam<TimingCase> {};

TEST_P(TimingTest, SamplesCarryTheExpectedTimesAndFlags) {
  const TimingCase& c = GetParam();
  PinRigOptions options;
  options.codec = c.codec;
  if (IsVideoCodec(c.codec)) {
    options.majortype = MEDIATYPE_Video;
    options.name = NV_WIDE("Video");
  }
  PinRig rig(options);
  ASSERT_EQ(rig.hrSetup, S_OK);
  for (const Block& block : c.blocks) {
    ASSERT_EQ(rig.DeliverSizes(block.start, std::vector<std::size_t>(block.frames, 16), block.keyframe), S_OK);
  }
  ASSERT_TRUE(rig.EndOfStream());
  const auto samples = rig.Samples();
  ASSERT_EQ(samples.size(), c.expected.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(samples[i].bHasTime && samples[i].bHasStop);
    EXPECT_EQ(samples[i].rtStart, c.expected[i].start);
    EXPECT_EQ(samples[i].rtStop, c.expected[i].stop);
    EXPECT_EQ(samples[i].bSyncPoint, c.expected[i].sync);
    EXPECT_EQ(samples[i].bPreroll, c.expected[i].preroll);
    EXPECT_EQ(samples[i].bDiscontinuity, i == 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, TimingTest, testing::ValuesIn(kTimingCases),
                         [](const testing::TestParamInfo<TimingCase>& info) { return info.param.name; });

TEST(DeliveryTest, ABlockWaitsForTheNextBlockOfItsTrack) {
  PinRig rig;
  ASSERT_EQ(rig.hrSetup, S_OK);
  ASSERT_EQ(rig.DeliverSizes(1000000, {10, 10, 10, 10}), S_OK);
  EXPECT_EQ(rig.pin->PendingCount(), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rig.sink->SampleCount(), 0u);
  ASSERT_EQ(rig.DeliverSizes(1400000, {10}), S_OK);
  EXPECT_TRUE(rig.sink->WaitForSamples(4, 5000));
  EXPECT_EQ(rig.pin->PendingCount(), 1);
  EXPECT_EQ(rig.pin->m_rtLastBlockTime.load(), 1400000);
}

TEST(DeliveryTest, EveryFrameIsCopiedWithThePrefixInFront) {
  PinRig rig;
  ASSERT_EQ(rig.hrSetup, S_OK);
  const std::vector<BYTE> prefix = {0x0B, 0x77};
  ASSERT_EQ(rig.Deliver(0, {{1, 2, 3}, {4}, {5, 6}}, true, prefix), S_OK);
  ASSERT_EQ(rig.Deliver(300000, {{7}}, true, prefix), S_OK);
  ASSERT_TRUE(rig.EndOfStream());
  const auto samples = rig.Samples();
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[0].data, (std::vector<BYTE>{0x0B, 0x77, 1, 2, 3}));
  EXPECT_EQ(samples[1].data, (std::vector<BYTE>{0x0B, 0x77, 4}));
  EXPECT_EQ(samples[2].data, (std::vector<BYTE>{0x0B, 0x77, 5, 6}));
  EXPECT_EQ(samples[3].data, (std::vector<BYTE>{0x0B, 0x77, 7}));
}

// The frame sizes come from the block's lacing; a list whose sizes reach past the block's bytes
// must not make the pin read past them.
TEST(DeliveryTest, AFrameThatRunsPastItsBlockIsNeverCopied) {
  PinRig rig;
  ASSERT_EQ(rig.hrSetup, S_OK);
  // Exactly the block's bytes on the heap, so that a read past them is caught by ASan.
  std::vector<BYTE> data = {1, 2, 3, 4, 5, 6};
  const FrameSizeList sizes = SizeList({2, 3, 4, 1});  // the third frame would need 3 more bytes
  ASSERT_EQ(rig.pin->DeliverBlock(data.data(), data.size(), sizes, nullptr, 0, 0, 0, TRUE, 0), S_OK);
  EXPECT_EQ(rig.pin->PendingCount(), 2);
  ASSERT_TRUE(rig.EndOfStream());
  const auto samples = rig.Samples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].data, (std::vector<BYTE>{1, 2}));
  EXPECT_EQ(samples[1].data, (std::vector<BYTE>{3, 4, 5}));
}

// A frame larger than the pin's buffers goes into a buffer of the large-frame pool, with the
// prefix counted against the buffer too; the block's timing is that of any block.
TEST(DeliveryTest, AFrameLargerThanABufferIsDeliveredWhole) {
  PinRigOptions options;
  options.bufferSize = 64;
  PinRig rig(options);
  ASSERT_EQ(rig.hrSetup, S_OK);
  ASSERT_EQ(rig.DeliverSizes(0, {64, 65, 8}), S_OK);
  EXPECT_GE(rig.pin->LargeBufferSize(), 65);
  ASSERT_EQ(rig.Deliver(100000, {std::vector<BYTE>(63, 1), std::vector<BYTE>(62, 2)}, true, {9, 9}), S_OK);
  ASSERT_TRUE(rig.EndOfStream());
  const auto samples = rig.Samples();
  ASSERT_EQ(samples.size(), 5u);
  const LONG sizes[] = {64, 65, 8, 65, 64};
  for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i].lSize, sizes[i]) << i;
  EXPECT_EQ(samples[1].data, std::vector<BYTE>(65, 1));
  EXPECT_EQ(samples[3].data[0], 9);
  EXPECT_EQ(samples[3].data[2], 1);
  EXPECT_EQ(samples[1].rtStart, 100000 / 3);
}

// Frames that keep growing while downstream keeps the samples it was given (a renderer holding
// its last frames): each growth replaces the pool without waiting for the old pool's buffers,
// a block with more large frames than the pool holds gets a pool with more buffers, and only a
// frame above the largest a pin delivers is dropped.
TEST(DeliveryTest, TheLargeFramePoolGrowsWithoutWaitingForItsBuffers) {
  PinRigOptions options;
  options.bufferSize = 64;
  options.holdSamples = 3;
  PinRig rig(options);
  ASSERT_EQ(rig.hrSetup, S_OK);
  struct Block {
    std::vector<std::size_t> sizes;
  };
  const std::vector<Block> blocks = {
      {{100}}, {{1000}}, {{900, 10}}, {{5000}}, {{70000}}, {{70000, 70000, 70000, 70000, 70000, 70000, 70000}},
      {{static_cast<std::size_t>(CSplitterOutputPin::kMaxFrameBytes) + 1, 20}}, {{300}},
  };
  std::vector<std::size_t> expected;
  REFERENCE_TIME start = 0;
  for (const Block& block : blocks) {
    ASSERT_EQ(rig.DeliverSizes(start, block.sizes), S_OK);
    start += 400000;
    for (std::size_t size : block.sizes) {
      if (size <= CSplitterOutputPin::kMaxFrameBytes) expected.push_back(size);
    }
  }
  EXPECT_GE(rig.pin->LargeBufferCount(), 7);
  ASSERT_TRUE(rig.EndOfStream());
  rig.sink->ReleaseHeld();
  const auto samples = rig.Samples();
  ASSERT_EQ(samples.size(), expected.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(samples[i].lSize), expected[i]) << i;
  }
}

// Frames wait in their buffers until the next block; a block with more frames than the
// allocator hands out at once would otherwise wait for a buffer for ever.
TEST(DeliveryTest, ABlockWithMoreFramesThanBuffersDoesNotStall) {
  PinRigOptions options;
  options.bufferCount = 20;  // 15 usable
  PinRig rig(options);
  ASSERT_EQ(rig.hrSetup, S_OK);
  ASSERT_EQ(rig.DeliverSizes(0, std::vector<std::size_t>(40, 4)), S_OK);
  EXPECT_EQ(rig.pin->PendingCount(), 15);
  ASSERT_EQ(rig.DeliverSizes(400000, {4}), S_OK);
  ASSERT_TRUE(rig.EndOfStream());
  const auto samples = rig.Samples();
  ASSERT_EQ(samples.size(), 16u);
  EXPECT_EQ(samples[1].rtStart, 10000);  // the block's interval still divided by its 40 frames
}

// Downstream holding every sample stalls the delivering thread once the allocator's usable
// buffers are out; letting them go resumes it with nothing lost or doubled.
TEST(DeliveryTest, BackPressureStallsAndResumesWithoutLoss) {
  PinRigOptions options;
  options.bufferCount = 9;  // 4 usable
  options.holdSamples = 100;
  PinRig rig(options);
  ASSERT_EQ(rig.hrSetup, S_OK);
  constexpr int kBlocks = 40;
  std::atomic<int> delivered{0};
  std::thread reader([&] {
    for (int i = 0; i < kBlocks; ++i) {
      rig.Deliver(i * 100000, {{static_cast<BYTE>(i), static_cast<BYTE>(i >> 8)}});
      ++delivered;
    }
    rig.pin->DeliverEndOfStream();
  });
  ASSERT_TRUE(rig.sink->WaitForSamples(4, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(delivered.load(), kBlocks);  // stalled on a buffer
  EXPECT_EQ(rig.sink->HeldCount(), 4u);
  while (!rig.sink->WaitForEndOfStream(10)) rig.sink->ReleaseHeld();
  reader.join();
  rig.sink->ReleaseHeld();
  const auto samples = rig.Samples();
  ASSERT_EQ(samples.size(), static_cast<std::size_t>(kBlocks));
  for (int i = 0; i < kBlocks; ++i) {
    EXPECT_EQ(samples[i].data, (std::vector<BYTE>{static_cast<BYTE>(i), static_cast<BYTE>(i >> 8)}));
    EXPECT_EQ(samples[i].rtStart, i * 100000);
  }
}

// A flush while the delivering thread waits for a buffer: the filter makes the wait fail
// (AbortWait), the flush drops the waiting block, and delivery goes on after it.
TEST(DeliveryTest, AFlushEndsAWaitForABuffer) {
  PinRigOptions options;
  options.bufferCount = 8;  // 3 usable
  options.holdSamples = 100;
  PinRig rig(options);
  ASSERT_EQ(rig.hrSetup, S_OK);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (int i = 0; i < 10; ++i) rig.DeliverSizes(i * 100000, {4});
    done = true;
  });
  ASSERT_TRUE(rig.sink->WaitForSamples(3, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  // Downstream still holds every buffer: only AbortWait ends the waits, so the delivering thread
  // gets through its blocks (an aborted wait takes one of the 5 reserve buffers while any is
  // left, and fails, dropping its frame, once none is).
  nvtest::WaitUntil(
      [&] {
        if (done.load()) return true;
        rig.pin->SeqAllocator()->AbortWait();
        return false;
      },
      std::chrono::hours(1));
  reader.join();
  // The queue's thread passes the last of them on in its own time.
  EXPECT_TRUE(rig.sink->WaitForSamples(3u + 5u, 5000));
  EXPECT_EQ(rig.sink->SampleCount(), 3u + 5u);
  rig.pin->DeliverBeginFlush();
  rig.pin->DeliverEndFlush();
  EXPECT_EQ(rig.pin->PendingCount(), 0);
  rig.sink->ClearEvents();
  ASSERT_EQ(rig.DeliverSizes(2000000, {4}), S_OK);
  ASSERT_TRUE(rig.EndOfStream());
  const auto events = rig.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, SinkEventKind::NewSegment);
  EXPECT_EQ(events[1].rtStart, 2000000);
  EXPECT_TRUE(events[1].bDiscontinuity);
}

TEST(DeliveryTest, RefusalsOfDeliverBlock) {
  PinRigOptions options;
  options.activate = false;
  PinRig rig(options);
  ASSERT_EQ(rig.hrSetup, S_OK);
  const BYTE data[2] = {1, 2};
  const FrameSizeList sizes = SizeList({2});
  EXPECT_EQ(rig.pin->DeliverBlock(nullptr, 2, sizes, nullptr, 0, 0, 0, TRUE, 0), E_POINTER);
  EXPECT_EQ(rig.pin->DeliverBlock(data, 0, sizes, nullptr, 0, 0, 0, TRUE, 0), S_FALSE);
  EXPECT_EQ(rig.pin->DeliverBlock(data, 2, sizes, nullptr, 0, 0, 0, TRUE, 0), VFW_E_WRONG_STATE);
  EXPECT_EQ(rig.pin->SendCodecHeaders(data, 2, sizes), VFW_E_WRONG_STATE);
  EXPECT_EQ(rig.pin->SendCodecHeaders(nullptr, 2, sizes), E_POINTER);

  // An unconnected pin.
  CSplitterOutputPin* loose = nullptr;
  CMediaType type;
  type.majortype = MEDIATYPE_Video;
  ASSERT_EQ(rig.filter->CreateOutputPin(&type, NV_WIDE("Video"), &loose), S_OK);
  EXPECT_EQ(loose->DeliverBlock(data, 2, sizes, nullptr, 0, 0, 0, TRUE, 0), S_FALSE);
  EXPECT_EQ(loose->SendCodecHeaders(data, 2, sizes), S_FALSE);
  EXPECT_EQ(loose->DeliverEndOfStream(), S_FALSE);
  EXPECT_EQ(loose->Active(), S_FALSE);
  GUID subtype = MEDIASUBTYPE_PCM;
  EXPECT_EQ(loose->GetConnectionSubtype(&subtype), S_FALSE);
  EXPECT_EQ(subtype, GUID_NULL);
}

std::vector<SinkEventKind> Kinds(const std::vector<SinkEvent>& events) {
  std::vector<SinkEventKind> kinds;
  for (const SinkEvent& event : events) kinds.push_back(event.kind);
  return kinds;
}

// NewSegment precedes the first sample after each activation and each flush, and only that one.
TEST(DeliveryTest, NewSegmentOncePerActivationAndFlush) {
  PinRig rig;
  ASSERT_EQ(rig.hrSetup, S_OK);
  rig.pin->SetStreamLength(600000000);
  ASSERT_EQ(rig.DeliverSizes(0, {8, 8}), S_OK);
  ASSERT_EQ(rig.DeliverSizes(200000, {8}), S_OK);
  ASSERT_EQ(rig.DeliverSizes(300000, {8}), S_OK);
  ASSERT_TRUE(rig.sink->WaitForSamples(3, 5000));

  // A flush: the waiting frame is dropped, the next sample starts a new segment.
  rig.pin->DeliverBeginFlush();
  rig.pin->DeliverEndFlush();
  EXPECT_EQ(rig.pin->PendingCount(), 0);
  ASSERT_EQ(rig.DeliverSizes(5000000, {8}), S_OK);
  ASSERT_EQ(rig.DeliverSizes(5400000, {8}), S_OK);
  ASSERT_TRUE(rig.sink->WaitForSamples(4, 5000));

  // Stop and start again: a new activation.
  ASSERT_EQ(rig.pin->Inactive(), S_OK);
  ASSERT_EQ(rig.sink->Stop(), S_OK);
  ASSERT_EQ(rig.sink->Pause(), S_OK);
  ASSERT_EQ(rig.pin->Active(), S_OK);
  ASSERT_EQ(rig.DeliverSizes(0, {8}), S_OK);
  ASSERT_TRUE(rig.EndOfStream());

  const auto events = rig.Events();
  using K = SinkEventKind;
  const std::vector<K> expected = {K::NewSegment, K::Sample, K::Sample, K::Sample, K::BeginFlush, K::EndFlush,
                                   K::NewSegment, K::Sample, K::NewSegment, K::Sample, K::EndOfStream};
  EXPECT_EQ(Kinds(events), expected);
  for (const SinkEvent& event : events) {
    if (event.kind == K::NewSegment) {
      EXPECT_EQ(event.rtStart, 0);
      EXPECT_EQ(event.rtStop, 600000000);
      EXPECT_EQ(event.dRate, 1.0);
    }
  }
  // The first sample after each NewSegment is the discontinuity.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    if (events[i + 1].kind == K::Sample) {
      EXPECT_EQ(events[i + 1].bDiscontinuity, events[i].kind == K::NewSegment);
    }
  }
}

// The delivering thread stopped inside a hand-over, after the first frame of the block took the
// NewSegment due and before the block reaches the queue: the pin's per-frame trace line of the
// second frame is where the test holds it.
struct HandOverHold {
  std::mutex lock;
  std::condition_variable changed;
  bool armed = false;
  int frames = 0;       // per-frame lines since armed
  bool reached = false;  // the delivering thread is held
  bool flushEnded = false;
};
HandOverHold* g_hold = nullptr;

void HoldInsideHandOver(ULONG, const char* format, va_list) {
  HandOverHold* hold = g_hold;
  if (hold == nullptr || std::strstr(format, "Send Sample:") == nullptr) return;
  std::unique_lock<std::mutex> lock(hold->lock);
  if (!hold->armed || ++hold->frames != 2) return;
  hold->reached = true;
  hold->changed.notify_all();
  // Held until the flush has ended; a flush that waits for the hand-over cannot end meanwhile,
  // and after a while the thread goes on (it then meets the flush still under way).
  hold->changed.wait_for(lock, std::chrono::milliseconds(300), [hold] { return hold->flushEnded; });
}

// A flush that begins and ends while a block is being handed over: the block's NewSegment went
// into the queue before the flush and was thrown away with it, so none of the block may go out
// after the flush; the first sample after it is the next block's, behind a NewSegment of its own.
TEST(DeliveryTest, AFlushDuringAHandOverLeavesNoSampleWithoutNewSegment) {
  PinRig rig;
  ASSERT_EQ(rig.hrSetup, S_OK);
  rig.pin->SetStreamLength(600000000);
  HandOverHold hold;
  g_hold = &hold;
  SetTraceSink(&HoldInsideHandOver);
  SetTraceLevel(5);
  ASSERT_EQ(rig.DeliverSizes(0, {8, 8}), S_OK);  // waits for the next block
  {
    std::lock_guard<std::mutex> lock(hold.lock);
    hold.armed = true;
  }
  std::thread reader([&] { rig.DeliverSizes(200000, {8}); });  // hands over the two frames at 0
  {
    std::unique_lock<std::mutex> lock(hold.lock);
    ASSERT_TRUE(hold.changed.wait_for(lock, std::chrono::seconds(10), [&] { return hold.reached; }));
  }
  rig.pin->DeliverBeginFlush();
  rig.pin->DeliverEndFlush();
  {
    std::lock_guard<std::mutex> lock(hold.lock);
    hold.flushEnded = true;
    hold.changed.notify_all();
  }
  reader.join();
  SetTraceLevel(0);
  SetTraceSink(nullptr);
  g_hold = nullptr;

  ASSERT_EQ(rig.DeliverSizes(5000000, {8}), S_OK);
  ASSERT_TRUE(rig.EndOfStream());
  const auto events = rig.Events();
  std::size_t next = 0;
  while (next < events.size() && events[next].kind != SinkEventKind::EndFlush) ++next;
  ASSERT_LT(next, events.size());
  using K = SinkEventKind;
  const std::vector<SinkEvent> after(events.begin() + static_cast<std::ptrdiff_t>(next) + 1, events.end());
  EXPECT_EQ(Kinds(after), (std::vector<K>{K::NewSegment, K::Sample, K::EndOfStream}));
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].rtStart, rig.pin->SegmentStart());
  EXPECT_EQ(after[0].rtStop, 600000000);
  EXPECT_EQ(after[1].rtStart, 5000000);
  EXPECT_TRUE(after[1].bDiscontinuity);
}

// A block handed over while a flush is under way (the reading thread's last chunk before it
// pauses for a seek) is thrown away, and its NewSegment would carry the segment from before the
// seek: the NewSegment stays due, and the one sent after the flush carries the new segment.
TEST(DeliveryTest, ABlockHandedOverDuringAFlushLeavesTheNewSegmentToTheNextSegment) {
  PinRig rig;
  ASSERT_EQ(rig.hrSetup, S_OK);
  rig.pin->SetStreamLength(600000000);
  ASSERT_EQ(rig.DeliverSizes(0, {8}), S_OK);  // waits: nothing sent before the flush
  rig.pin->DeliverBeginFlush();
  rig.DeliverSizes(200000, {8});
  rig.pin->SetStreamLength(900000000);  // the seek's segment
  rig.pin->DeliverEndFlush();
  ASSERT_EQ(rig.DeliverSizes(5000000, {8}), S_OK);
  ASSERT_TRUE(rig.EndOfStream());
  const auto events = rig.Events();
  using K = SinkEventKind;
  ASSERT_EQ(Kinds(events), (std::vector<K>{K::BeginFlush, K::EndFlush, K::NewSegment, K::Sample, K::EndOfStream}));
  EXPECT_EQ(events[2].rtStop, 900000000);
  EXPECT_EQ(events[3].rtStart, 5000000);
  EXPECT_TRUE(events[3].bDiscontinuity);
}

// A flush that begins while a delivery is between its look at the flush flag and the queueing
// of its NewSegment (held there on the pin's media-type lock, which it takes in between): the
// flush waits for that NewSegment and throws it away with the rest, so the only NewSegment after
// the flush is the seek's. Were it queued after the flush began, the queue would keep it for
// after the flush, with the segment from before the seek.
TEST(DeliveryTest, AFlushBeginningAtTheNewSegmentLeavesNoStaleOne) {
  PinRig rig;
  ASSERT_EQ(rig.hrSetup, S_OK);
  rig.pin->SetStreamLength(600000000);
  ASSERT_EQ(rig.DeliverSizes(0, {8}), S_OK);  // waits for the next block
  rig.pin->m_csMediaTypes.Lock();
  std::thread reader([&] { rig.DeliverSizes(200000, {8}); });  // hands over the block at 0
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::atomic<bool> flushBegun{false};
  std::thread flusher([&] {
    rig.pin->DeliverBeginFlush();
    flushBegun = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(flushBegun.load()) << "the flush did not wait for the NewSegment being queued";
  rig.pin->m_csMediaTypes.Unlock();
  flusher.join();
  reader.join();
  rig.pin->SetStreamLength(900000000);  // the seek's segment
  rig.pin->DeliverEndFlush();
  ASSERT_EQ(rig.DeliverSizes(5000000, {8}), S_OK);
  ASSERT_TRUE(rig.EndOfStream());

  const auto events = rig.Events();
  std::size_t next = 0;
  while (next < events.size() && events[next].kind != SinkEventKind::EndFlush) ++next;
  ASSERT_LT(next, events.size());
  using K = SinkEventKind;
  const std::vector<SinkEvent> after(events.begin() + static_cast<std::ptrdiff_t>(next) + 1, events.end());
  EXPECT_EQ(Kinds(after), (std::vector<K>{K::NewSegment, K::Sample, K::EndOfStream}));
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0].rtStop, 900000000);
}

// After a flush nothing waits, so the first block after it has no interval to divide: the
// per-frame duration stays that of the last block, instead of spanning the jump of the seek.
TEST(DeliveryTest, TheFirstBlockAfterAFlushKeepsTheLastFrameDuration) {
  PinRig rig;
  ASSERT_EQ(rig.hrSetup, S_OK);
  ASSERT_EQ(rig.DeliverSizes(0, {8, 8}), S_OK);
  ASSERT_EQ(rig.DeliverSizes(200000, {8}), S_OK);  // per-frame 100000
  ASSERT_TRUE(rig.sink->WaitForSamples(2, 5000));
  rig.pin->DeliverBeginFlush();
  rig.pin->DeliverEndFlush();
  ASSERT_EQ(rig.DeliverSizes(90000000, {8}), S_OK);
  ASSERT_TRUE(rig.EndOfStream());
  const auto samples = rig.Samples();
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[2].rtStart, 90000000);
  EXPECT_EQ(samples[2].rtStop, 90100000);
}

// The samples keep their times at every rate; the NewSegment carries the rate, so that the
// renderers play at it.
TEST(DeliveryTest, AtAnotherRateTheSegmentCarriesTheRate) {
  PinRig rig;
  ASSERT_EQ(rig.hrSetup, S_OK);
  rig.pin->SetStreamLength(40000000);
  rig.filter->SetPlaybackRate(2.0);
  ASSERT_EQ(rig.DeliverSizes(0, {8}), S_OK);
  ASSERT_TRUE(rig.EndOfStream());
  const auto events = rig.Events();
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events[0].kind, SinkEventKind::NewSegment);
  EXPECT_EQ(events[0].rtStart, 0);
  EXPECT_EQ(events[0].rtStop, 40000000);
  EXPECT_EQ(events[0].dRate, 2.0);
}

// Frames go into the pin's own packet allocator: downstream's allocator is never used, and the
// buffers follow the sizes the builders set.
TEST(DeliveryTest, TheAllocatorIsThePinsOwnWithItsBufferSizes) {
  PinRigOptions options;
  options.bufferSize = 4096;
  options.bufferCount = 30;
  PinRig rig(options);
  ASSERT_EQ(rig.hrSetup, S_OK);
  ASSERT_NE(rig.pin->SeqAllocator(), nullptr);
  EXPECT_FALSE(rig.pin->SeqAllocator()->IsSequential());
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(rig.pin->SeqAllocator()->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cBuffers, 30);
  EXPECT_EQ(props.cbBuffer, 4096);
  EXPECT_EQ(props.cbAlign, 1);
  EXPECT_EQ(props.cbPrefix, 0);
}

TEST(DeliveryTest, CheckMediaTypeComparesMajorSubAndFormatType) {
  PinRigOptions options;
  options.subtype = MEDIASUBTYPE_PCM;
  options.formattype = FORMAT_WaveFormatEx;
  options.activate = false;
  PinRig rig(options);
  ASSERT_EQ(rig.hrSetup, S_OK);
  CMediaType type;
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.formattype = FORMAT_WaveFormatEx;
  EXPECT_EQ(rig.pin->CheckMediaType(&type), S_OK);
  type.formattype = FORMAT_None;
  EXPECT_EQ(rig.pin->CheckMediaType(&type), S_FALSE);
  type.formattype = FORMAT_WaveFormatEx;
  type.subtype = MEDIASUBTYPE_IEEE_FLOAT;
  EXPECT_EQ(rig.pin->CheckMediaType(&type), S_FALSE);

  CMediaType second;
  second.majortype = MEDIATYPE_Audio;
  second.subtype = MEDIASUBTYPE_IEEE_FLOAT;
  second.formattype = FORMAT_WaveFormatEx;
  ASSERT_EQ(rig.pin->AddMediaType(second), S_OK);
  EXPECT_EQ(rig.pin->CheckMediaType(&type), S_OK);
  CMediaType out;
  EXPECT_EQ(rig.pin->GetMediaType(1, &out), S_OK);
  EXPECT_EQ(out.subtype, MEDIASUBTYPE_IEEE_FLOAT);
  EXPECT_EQ(rig.pin->GetMediaType(2, &out), VFW_S_NO_MORE_ITEMS);
}

}  // namespace
}  // namespace nvtest
