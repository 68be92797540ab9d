// Track switching on a real five-track file from mkvmerge (tests/filter_controls/make_media.sh):
// the track list the player sees, and after a switch of audio and subtitles the pins offer the
// new tracks' types and carry exactly the packets ffprobe finds in those tracks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "filter/mkv_interfaces.h"
#include "matroska/codec_id.h"
#include "matroska/segment.h"
#include "platform/dshow/mtype.h"
#include "tests/engine_open/oracle.h"
#include "tests/support/splitter_graph.h"
#include "tests/support/corpus.h"

namespace nvtest {
namespace {

// The control media folder, made once per run; empty when it cannot be made.
std::string MediaDir() {
  static const std::string dir = MakeMediaInCorpus("tests/filter_controls/make_media.sh", "controls");
  return dir;
}

struct StreamPackets {
  int count = 0;
  long long bytes = 0;
};

// Packets per stream index, as ffprobe lists them.
std::map<int, StreamPackets> ProbePackets(const std::string& path) {
  std::map<int, StreamPackets> streams;
  const oracle::Json json = oracle::ReadJson(path + ".packets.json");
  const oracle::Json& packets = json["packets"];
  for (std::size_t i = 0; i < packets.size(); ++i) {
    StreamPackets& s = streams[static_cast<int>(packets[i]["stream_index"].Num())];
    ++s.count;
    s.bytes += static_cast<long long>(packets[i]["size"].Num());
  }
  return streams;
}

class SwitchMediaTest : public testing::Test {
 protected:
  void SetUp() override {
    if (MediaDir().empty()) GTEST_SKIP() << "no control media (ffmpeg, mkvmerge, NV_CORPUS_DIR)";
    path = MediaDir() + "/switch.mkv";
    ASSERT_EQ(rig.OpenFile(path), S_OK);
  }

  std::string path;
  SplitterGraph rig;
};

TEST_F(SwitchMediaTest, TrackListAsThePlayerSeesIt) {
  TrackListProgram* list = nullptr;
  ASSERT_EQ(rig.filter->GetFeature(kGetFeatureTrackList, &list), S_OK);
  ASSERT_NE(list, nullptr);
  struct Row {
    DWORD number, selected, codec;
    std::string name;
  };
  const Row expected[] = {
      {1, 1, CODEC_AVC, "Video"},
      {2, 0, CODEC_AC3, "Audio 1(eng)"},  // no Language element: the default, eng
      {3, 1, CODEC_AAC, "Audio 2(jpn)"},
      {4, 0, CODEC_TEXT, "Subtitle 1(eng)"},
      {5, 1, CODEC_TEXT, "Subtitle 2(jpn)"},  // the chosen audio's language
  };
  const TrackListEntry* entry = list->pFirstEntry;
  for (const Row& row : expected) {
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->dwTrackNumber, row.number);
    EXPECT_EQ(entry->dwSelected, row.selected) << row.name;
    EXPECT_EQ(entry->dwCodec, row.codec) << row.name;
    ASSERT_NE(entry->pszName, nullptr);
    EXPECT_EQ(std::string(entry->pszName), row.name);
    entry = entry->pNext;
  }
  EXPECT_EQ(entry, nullptr);
}

TEST_F(SwitchMediaTest, SwitchedTracksCarryTheirPackets) {
  SwitchRequest request{0, 1, -2, 2, 4};
  ASSERT_EQ(rig.filter->SetFeature(kSetFeatureSwitchTracks, &request), S_OK);
  CSplitterOutputPin* audio = rig.Pin(u"Audio");
  ASSERT_NE(audio, nullptr);
  CMediaType first;
  ASSERT_EQ(audio->GetMediaType(0, &first), S_OK);
  EXPECT_EQ(first.subtype.Data1, 0x2000u);  // AC-3
  EXPECT_EQ(audio->m_codec, CODEC_AC3);

  ASSERT_TRUE(rig.PlayToEnd());
  const std::map<int, StreamPackets> probe = ProbePackets(path);
  ASSERT_TRUE(probe.count(1) && probe.count(3)) << "no packets in " << path << ".packets.json";
  const struct {
    const char16_t* pin;
    int stream;
    bool text;
  } expected[] = {{u"Audio", 1, false}, {u"Subtitle", 3, true}};
  for (const auto& e : expected) {
    CSinkFilter* sink = rig.Sink(e.pin);
    ASSERT_NE(sink, nullptr);
    StreamPackets got;
    for (const SinkEvent& event : sink->Events()) {
      if (event.kind != SinkEventKind::Sample) continue;
      ++got.count;
      got.bytes += event.lSize;
    }
    EXPECT_EQ(got.count, probe.at(e.stream).count) << "stream " << e.stream;
    // Text goes out as UTF-16; AC-3 frames byte for byte.
    if (!e.text) {
      EXPECT_EQ(got.bytes, probe.at(e.stream).bytes) << "stream " << e.stream;
    }
  }
}

TEST_F(SwitchMediaTest, FilePositionToTimeAtTheEnds) {
  const CSegment* segment = rig.filter->Engine()->Segment();
  ASSERT_NE(segment->m_pInfo, nullptr);
  LONGLONG position = static_cast<LONGLONG>(segment->m_llFirstClusterPosition);
  LONGLONG time = -1;
  EXPECT_EQ(rig.filter->ExecFeature(kExecFeatureFilePosToTime, &position, &time), S_OK);
  EXPECT_EQ(time, 0);
  position = static_cast<LONGLONG>(segment->m_llScanEnd);
  EXPECT_EQ(rig.filter->ExecFeature(kExecFeatureFilePosToTime, &position, &time), S_OK);
  EXPECT_EQ(time, static_cast<LONGLONG>(segment->m_pInfo->Duration() * 10000.0));
  EXPECT_GT(time, 25000000);  // about 3 s
}

}  // namespace
}  // namespace nvtest
