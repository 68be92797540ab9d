// An output pin whose allocator runs short does not wait for the delivery queue's nap: the
// samples resting in the queue go downstream as soon as the delivering thread needs their
// buffers.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/filter_pins/pin_rig.h"

namespace {

TEST(PinDeliveryQueue, AShortAllocatorDoesNotWaitForTheQueuesNap) {
  nvtest::PinRigOptions options;
  options.bufferCount = 8;  // 3 usable
  options.keepData = false;
  nvtest::PinRig rig(options);
  ASSERT_EQ(rig.hrSetup, S_OK);
  // Waiting out the queue's 40 ms nap for every 3 blocks would take 8 s.
  constexpr int kBlocks = 600;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kBlocks; ++i) ASSERT_EQ(rig.DeliverSizes(i * 10000, {16}), S_OK);
  ASSERT_TRUE(rig.EndOfStream());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 2000);
  const auto samples = rig.Samples();
  ASSERT_EQ(samples.size(), static_cast<std::size_t>(kBlocks));
  for (int i = 0; i < kBlocks; ++i) EXPECT_EQ(samples[static_cast<std::size_t>(i)].rtStart, i * 10000);
}

}  // namespace
