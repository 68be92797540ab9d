// Whole real files (made by ffmpeg and mkvmerge) played through the host graph into recording
// sinks, compared frame by frame with `mkvsplit frames`, which runs the engine alone: every
// frame of every pin's track arrives once, in order, with the same bytes, the first frame of
// each block at the block's start time, laced frames spread over the block's interval, the last
// block before end of stream, and the Vorbis header packets ahead of the audio.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "matroska/codec_id.h"
#include "matroska/tracks.h"
#include "platform/com/uuids.h"
#include "tests/support/splitter_graph.h"
#include "tests/support/corpus.h"
#include "tests/support/run_command.h"

namespace nvtest {
namespace {

struct Frame {
  REFERENCE_TIME start;
  std::uint64_t size;
  std::uint32_t crc;
};

using nvtest::CorpusPath;
bool Exists(const std::string& path) { return nvtest::FileExists(path); }

// The engine's frames of every track, as `mkvsplit frames` prints them.
std::map<std::uint64_t, std::vector<Frame>> EngineFrames(const std::string& path) {
  std::map<std::uint64_t, std::vector<Frame>> frames;
  const std::string command = std::string(NV_MKVSPLIT) + " frames '" + path + "'";
  for (const std::string& line : nvtest::Lines(nvtest::RunCommand(command).out)) {
    unsigned long long track = 0, size = 0;
    long long start = 0;
    int key = 0;
    unsigned crc = 0;
    if (std::sscanf(line.c_str(), "frame track=%llu start=%lld size=%llu key=%d crc32=%x", &track, &start, &size,
                    &key, &crc) == 5) {
      frames[track].push_back(Frame{start, size, crc});
    }
  }
  return frames;
}

struct PlaybackCase {
  const char* file;
  std::vector<std::u16string> pins;  // the pins the default choice gives
};

void PrintTo(const PlaybackCase& c, std::ostream* os) { *os << c.file; }

const PlaybackCase kPlaybackCases[] = {
    {"h264_aac.mkv", {u"Video", u"Audio"}},
    {"h264_aac_mkvmerge.mkv", {u"Video", u"Audio"}},
    {"vp8_vorbis.webm", {u"Video", u"Audio"}},
    {"mpeg2_ac3.mkv", {u"Video", u"Audio"}},
    {"laced_audio.mkv", {u"Video", u"Audio"}},
    {"timescale.mkv", {u"Video", u"Audio"}},
    {"multi_audio.mkv", {u"Video", u"Audio"}},
    {"subtitles.mkv", {u"Video", u"Audio", u"Subtitle"}},
    {"long.mkv", {u"Video", u"Audio"}},
};

class PlaybackTest : public testing::TestWithParam<PlaybackCase> {};

TEST_P(PlaybackTest, EveryFrameArrivesAsTheEngineAloneDeliversIt) {
  const PlaybackCase& c = GetParam();
  const std::string path = CorpusPath(c.file);
  if (!Exists(path)) GTEST_SKIP() << "no test media " << c.file << " (tests/corpus/make_corpus.sh)";
  const auto engine = EngineFrames(path);
  ASSERT_FALSE(engine.empty()) << "no frames from " << NV_MKVSPLIT << " frames " << path;

  SplitterGraph rig;
  ASSERT_EQ(rig.OpenFile(path), S_OK);
  ASSERT_EQ(rig.playback->Pins().size(), c.pins.size());
  ASSERT_TRUE(rig.PlayToEnd());

  for (const std::u16string& name : c.pins) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    CSplitterOutputPin* pin = rig.Pin(name);
    CSinkFilter* sink = rig.Sink(name);
    ASSERT_NE(pin, nullptr);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->EndOfStreamCount(), 1u);
    EXPECT_EQ(sink->NewSegmentCount(), 1u);

    std::vector<SinkEvent> samples;
    for (const SinkEvent& event : sink->Events()) {
      if (event.kind == SinkEventKind::Sample) samples.push_back(event);
    }
    ASSERT_FALSE(samples.empty());
    EXPECT_TRUE(samples[0].bDiscontinuity);

    // The Vorbis header packets come first, one sample each.
    std::size_t first = 0;
    if (sink->ConnectionType().subtype == MEDIASUBTYPE_Vorbis2) first = 3;

    const auto it = engine.find(pin->m_trackNumber);
    ASSERT_NE(it, engine.end());
    const std::vector<Frame>& frames = it->second;
    ASSERT_EQ(samples.size() - first, frames.size());
    const bool text = IsSubtitleCodec(pin->m_codec) && pin->m_codec != CODEC_VOBSUB && pin->m_codec != CODEC_PGS;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      const SinkEvent& sample = samples[first + i];
      // The text of text subtitles goes out as UTF-16; every other payload byte for byte.
      if (!text) {
        ASSERT_EQ(static_cast<std::uint64_t>(sample.lSize), frames[i].size);
        ASSERT_EQ(sample.crc32, frames[i].crc);
      }
      const bool blockStart = i == 0 || frames[i].start != frames[i - 1].start;
      if (blockStart) {
        ASSERT_EQ(sample.rtStart, frames[i].start);
      } else {
        // A laced frame: after its predecessor, before the next block.
        ASSERT_GT(sample.rtStart, samples[first + i - 1].rtStart);
        if (i + 1 < frames.size() && frames[i + 1].start != frames[i].start) {
          ASSERT_LT(sample.rtStart, frames[i + 1].start);
        }
      }
      ASSERT_GT(sample.rtStop, sample.rtStart);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, PlaybackTest, testing::ValuesIn(kPlaybackCases),
                         [](const testing::TestParamInfo<PlaybackCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name) {
                             if (ch == '.') ch = '_';
                           }
                           return name;
                         });

// The Vorbis header packets of a real file are the three packets of its CodecPrivate, sent
// again after every stop and start.
TEST(PlaybackTest, VorbisHeaderPacketsPrecedeTheAudioOnEveryRun) {
  const std::string path = CorpusPath("vp8_vorbis.webm");
  if (!Exists(path)) GTEST_SKIP() << "no test media vp8_vorbis.webm";
  SplitterGraph rig;
  GraphOptions options;
  options.keepData = true;
  ASSERT_EQ(rig.OpenFile(path, options), S_OK);
  CSinkFilter* sink = rig.Sink(u"Audio");
  ASSERT_NE(sink, nullptr);
  ASSERT_EQ(sink->ConnectionType().subtype, MEDIASUBTYPE_Vorbis2);

  // The packets, Xiph-laced in the track's CodecPrivate.
  const CTrackEntry* vorbis = nullptr;
  for (CTracks* tracks : rig.filter->Engine()->Segment()->m_tracksList) {
    for (CTrackEntry* entry : tracks->m_entries) {
      if (entry->Codec() == CODEC_VORBIS) vorbis = entry;
    }
  }
  ASSERT_NE(vorbis, nullptr);
  const BYTE* p = vorbis->CodecPrivate()->data();
  const std::uint64_t n = vorbis->CodecPrivate()->length();
  ASSERT_EQ(p[0], 2);
  std::uint64_t pos = 1, sizes[2] = {0, 0};
  for (auto& size : sizes) {
    while (p[pos] == 255) size += p[pos++];
    size += p[pos++];
  }
  std::vector<std::vector<BYTE>> packets;
  packets.emplace_back(p + pos, p + pos + sizes[0]);
  packets.emplace_back(p + pos + sizes[0], p + pos + sizes[0] + sizes[1]);
  packets.emplace_back(p + pos + sizes[0] + sizes[1], p + n);

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    sink->ClearEvents();
    ASSERT_TRUE(rig.PlayToEnd());
    std::vector<SinkEvent> samples;
    for (const SinkEvent& event : sink->Events()) {
      if (event.kind == SinkEventKind::Sample) samples.push_back(event);
    }
    ASSERT_GT(samples.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(samples[i].data, packets[i]);
  }
}

}  // namespace
}  // namespace nvtest
