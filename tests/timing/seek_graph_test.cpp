// A seek in the host's playback graph on a file followed by bytes that are no Matroska (a file
// written into a larger preallocated one): reading after the seek ends with the cluster data, as
// a plain play does, and does not go on through the rest of the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/run_command.h"
#include "tests/support/splitter_graph.h"
#include "tests/support/wait_until.h"

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

TEST(SeekStop, ReadingAfterASeekEndsWithTheClusterData) {
  const std::string folder = nvtest::MakeMediaInCorpus("tests/timing/make_media.sh", "timing");
  if (folder.empty()) GTEST_SKIP() << "no corpus (NV_CORPUS_DIR)";
  const std::string source = folder + "/source.mkv";
  const std::string padded = nvtest::ProcessTempPath("timing_padded", ".mkv");
  const std::string bytes = nvtest::ReadTextFile(source);
  ASSERT_FALSE(bytes.empty());
  {
    std::ofstream out(padded, std::ios::binary);
    out << bytes << std::string(4 << 20, '\0');
  }
  for (bool seek : {false, true}) {
    SCOPED_TRACE(seek ? "after a seek" : "a plain play");
    nvtest::SplitterGraph rig;
    nvtest::GraphOptions options;
    options.gated = true;
    options.clock = false;
    ASSERT_EQ(rig.OpenFile(padded, options), S_OK);
    // Nothing after the original file is read: a read there would wait at the gate for ever.
    rig.gate->Close(static_cast<LONGLONG>(bytes.size()));
    ASSERT_EQ(rig.Graph()->Pause(), S_OK);
    if (seek) {
      LONGLONG position = kSecond;
      ASSERT_EQ(rig.Graph()->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    }
    ASSERT_EQ(rig.Graph()->Run(), S_OK);
    EXPECT_TRUE(rig.WaitForEnd(20000));
    EXPECT_EQ(rig.gate->Waiting(), 0);
    rig.gate->Open();
    rig.Graph()->Stop();
  }
  std::remove(padded.c_str());
}

// A rate set while the graph runs reaches the renderers at once: every pin opens a new segment
// (at the position reached) with the new rate.
TEST(RateChange, WhileRunningEveryPinStartsASegmentWithTheRate) {
  const std::string folder = nvtest::MakeMediaInCorpus("tests/timing/make_media.sh", "timing");
  if (folder.empty()) GTEST_SKIP() << "no corpus (NV_CORPUS_DIR)";
  nvtest::SplitterGraph rig;
  nvtest::GraphOptions options;
  options.gated = true;
  ASSERT_EQ(rig.OpenFile(folder + "/source.mkv", options), S_OK);
  // Reading waits at the middle of the file until the rate has changed.
  LONGLONG length = 0;
  {
    LONGLONG available = 0;
    ASSERT_EQ(rig.gate->Length(&length, &available), S_OK);
  }
  rig.gate->Close(length / 2);
  ASSERT_EQ(rig.Graph()->Run(), S_OK);
  // The first segment reached both sinks before the change (a flush would drop it when queued).
  nvtest::WaitUntil([&] {
    return rig.gate->Waiting() != 0 && rig.Sink(u"Video")->NewSegmentCount() >= 1 &&
           rig.Sink(u"Audio")->NewSegmentCount() >= 1;
  });
  ASSERT_EQ(rig.Graph()->SetRate(2.0), S_OK);
  rig.gate->Open();
  EXPECT_TRUE(rig.WaitForEnd(20000));
  rig.Graph()->Stop();
  for (const char16_t* name : {u"Video", u"Audio"}) {
    const std::vector<SinkEvent> events = rig.LastSegment(name);
    ASSERT_FALSE(events.empty());
    std::size_t open = 0;  // the segment right before the samples
    while (open + 1 < events.size() && events[open + 1].kind == SinkEventKind::NewSegment) ++open;
    ASSERT_EQ(events[open].kind, SinkEventKind::NewSegment);
    EXPECT_EQ(events[open].dRate, 2.0);
    EXPECT_GT(rig.Sink(name)->NewSegmentCount(), 1u);
  }
}

}  // namespace
