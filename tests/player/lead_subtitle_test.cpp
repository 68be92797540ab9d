// After a seek into a subtitle event, the first subtitle sample is that event with its own times
// (before the new segment's start): found through the track's cue points on the player file and
// by looking back on a file without them; a seek between events gives the next event first.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/evcode.h"
#include "platform/com/uuids.h"
#include "tests/player/player_fixture.h"
#include "tests/support/wait_until.h"

namespace nvtest {
namespace {

// The ASCII text of a sample: UTF-8 as stored in the renderers' text type, else UTF-16.
std::string SampleText(const SinkEvent& e, bool utf8) {
  std::string text;
  if (utf8) {
    for (const BYTE b : e.data) text += static_cast<char>(b < 128 ? b : '?');
    return text;
  }
  for (std::size_t i = 0; i + 1 < e.data.size(); i += 2) {
    const int unit = e.data[i] | (e.data[i + 1] << 8);
    if (unit == 0) break;
    text += static_cast<char>(unit < 128 ? unit : '?');
  }
  return text;
}

class LeadSubtitleTest : public PlayerGraphTest {
 protected:
  // The subtitle samples of a play from start to the end, and how they are written.
  std::vector<SinkEvent> PlayFrom(const std::string& file, double start) {
    std::vector<SinkEvent> samples = PlaySubtitlesFrom(file, start);
    CSinkFilter* sink = playback != nullptr ? Sink(u"Subtitle") : nullptr;
    utf8 = sink != nullptr && IsUtf8(sink);
    return samples;
  }
  static bool IsUtf8(CSinkFilter* sink) { return sink->ConnectionType().majortype == MEDIATYPE_TextSubtitle; }
  bool utf8 = false;
};

TEST_F(LeadSubtitleTest, FirstSampleIsTheEventOnScreen) {
  struct Row {
    const char* what;
    const char* file;
    double start;
    const char* text;
    REFERENCE_TIME first, stop;  // relative to the start
    std::size_t count;
  };
  const Row rows[] = {
      {"into the long event, its cue point", "player.mkv", 2.5, "English long", -10000000, 20000000, 2},
      {"into the long event, looking back", "nocues.mkv", 2.5, "English long", -10000000, 20000000, 2},
      {"late in the event, two clusters on", "nocues.mkv", 4.2, "English long", -27000000, 3000000, 2},
      {"between events: the next one", "player.mkv", 4.8, "English three", 2000000, 7000000, 1},
      {"at an event's start: once, as streamed", "player.mkv", 1.5, "English long", 0, 30000000, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<SinkEvent> samples = PlayFrom(row.file, row.start);
    ASSERT_EQ(samples.size(), row.count);
    EXPECT_EQ(SampleText(samples[0], utf8), row.text);
    EXPECT_EQ(samples[0].rtStart, row.first);
    EXPECT_EQ(samples[0].rtStop, row.stop);
    Close();
  }
}

TEST_F(LeadSubtitleTest, SeekWhileRunning) {
  keepData = true;
  ASSERT_EQ(Open("player.mkv", true), S_OK);
  ASSERT_EQ(playback->Graph()->Run(), S_OK);
  CSinkFilter* sink = Sink(u"Subtitle");
  ASSERT_TRUE(WaitUntil([&] { return sink->SampleCount() >= 1; }));
  LONGLONG position = 30000000, stop = 0;
  ASSERT_EQ(playback->Graph()->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning),
            S_OK);
  LONG code = 0;
  ASSERT_EQ(playback->Graph()->WaitForCompletion(60000, &code), S_OK);
  playback->Graph()->Stop();
  const std::vector<SinkEvent> after = AfterLastFlush(sink->Events());
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0].kind, SinkEventKind::NewSegment);
  const std::vector<SinkEvent> samples = Samples(after);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(SampleText(samples[0], IsUtf8(sink)), "English long");
  EXPECT_EQ(samples[0].rtStart, -15000000);
  EXPECT_EQ(samples[0].rtStop, 15000000);
}

}  // namespace
}  // namespace nvtest
