// Seeking in real files written by mkvmerge, each content once with Cues and once without: the
// answered position, the video seek time and the first frames delivered when reading resumes
// there, against the packets (times, keyframe flags, positions) ffprobe lists; and seeks in
// damaged copies, which must answer a code the seek allows and never read outside a buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mediatype/es_factory.h"
#include "tests/engine_open/oracle.h"
#include "tests/engine_seek/seek_harness.h"

namespace {

using seektest::Bytes;
using seektest::FirstFrame;
using seektest::ResumeAt;
using seektest::SeekHost;
using seektest::SeekLikeFilter;
using seektest::SeekOutcome;
using streamtest::OpenStream;
using streamtest::Stream;

constexpr REFERENCE_TIME kMs = 10000;

// The seek media (made once per run when missing); empty when they cannot be made.
std::string SeekMedia() {
  static const std::string dir = [] {
    const std::string corpus = oracle::CorpusDir();
    if (corpus.empty()) return std::string();
    const std::string seek = corpus + "/seek";
    if (!oracle::FileExists(seek + "/vp8_nocues.webm.packets.json")) {
      return nvtest::MakeMediaInCorpus("tests/engine_seek/make_media.sh", "seek");
    }
    return seek;
  }();
  return dir;
}

// One block as ffprobe lists it: laced frames share the position of their block's data, and the
// block's time is that of its first frame.
struct Block {
  std::int64_t pts = 0;  // ms (time base 1/1000)
  std::int64_t dataPosition = 0;
  std::int64_t size = 0;  // the first frame's size
  bool key = false;
};

struct Probe {
  std::vector<Block> video;  // in file order
  std::vector<Block> audio;
};

Probe ReadProbe(const std::string& path) {
  Probe probe;
  const oracle::Json json = oracle::ReadJson(path);
  std::map<int, std::string> kinds;
  const oracle::Json& streams = json["streams"];
  for (std::size_t i = 0; i < streams.size(); ++i) {
    kinds[static_cast<int>(streams[i]["index"].Num())] = streams[i]["codec_type"].Str();
  }
  const oracle::Json& packets = json["packets"];
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const oracle::Json& p = packets[i];
    const std::string kind = kinds[static_cast<int>(p["stream_index"].Num())];
    std::vector<Block>* list = kind == "video" ? &probe.video : kind == "audio" ? &probe.audio
                                                                               : nullptr;
    if (!list) continue;
    Block b;
    b.pts = static_cast<std::int64_t>(p["pts"].Num());
    b.dataPosition = static_cast<std::int64_t>(p["pos"].Num());
    b.size = static_cast<std::int64_t>(p["size"].Num());
    b.key = p["flags"].Str().find('K') != std::string::npos;
    if (!list->empty() && list->back().dataPosition == b.dataPosition) {
      list->back().pts = std::min(list->back().pts, b.pts);
      continue;
    }
    list->push_back(b);
  }
  auto byPosition = [](const Block& a, const Block& b) { return a.dataPosition < b.dataPosition; };
  std::sort(probe.video.begin(), probe.video.end(), byPosition);
  std::sort(probe.audio.begin(), probe.audio.end(), byPosition);
  return probe;
}

// The SimpleBlock element whose data starts at dataPosition: its ID byte and a size vint of the
// width that ends there.
std::int64_t ElementPosition(const Bytes& file, std::int64_t dataPosition) {
  for (int width = 1; width <= 8; ++width) {
    const std::int64_t at = dataPosition - width - 1;
    if (at < 0) break;
    const std::uint8_t first = file[static_cast<std::size_t>(at + 1)];
    int vint = 1;
    while (vint <= 8 && !(first & (0x80 >> (vint - 1)))) ++vint;
    if (file[static_cast<std::size_t>(at)] == 0xA3 && vint == width) return at;
  }
  ADD_FAILURE() << "no SimpleBlock before " << dataPosition;
  return -1;
}

const Block* FindByTime(const std::vector<Block>& blocks, REFERENCE_TIME rt) {
  for (const Block& b : blocks) {
    if (b.pts * kMs == rt) return &b;
  }
  return nullptr;
}

struct MediaCase {
  const char* name;
  const char* file;
  bool cues;
  VideoInspectorKind inspector;
};

const MediaCase kMedia[] = {
    {"h264_cues", "h264_cues.mkv", true, VideoInspectorKind::H264LengthPrefixed},
    {"h264_nocues", "h264_nocues.mkv", false, VideoInspectorKind::H264LengthPrefixed},
    {"vp8_cues", "vp8_cues.webm", true, VideoInspectorKind::VP8},
    {"vp8_nocues", "vp8_nocues.webm", false, VideoInspectorKind::VP8},
};

// An opened media file with its video and audio tracks selected and the filter's classifier.
struct OpenedMedia {
  Bytes bytes;
  Probe probe;
  std::unique_ptr<Stream> stream;
  SeekHost host;
  std::unique_ptr<CBaseES> inspector;
  std::uint64_t videoTrack = 0;
  std::uint64_t audioTrack = 0;
};

std::unique_ptr<OpenedMedia> OpenMedia(const std::string& path, VideoInspectorKind kind) {
  auto m = std::make_unique<OpenedMedia>();
  m->bytes = oracle::ReadFile(path);
  m->probe = ReadProbe(path + ".packets.json");
  m->stream = OpenStream(m->bytes);
  if (m->stream->openResult != S_OK) return m;
  for (const CTracks* tracks : m->stream->Segment()->m_tracksList) {
    for (CTrackEntry* t : tracks->m_entries) {
      if (t->m_trackType == TRACK_TYPE_VIDEO && !m->videoTrack) m->videoTrack = t->m_trackNumber;
      if (t->m_trackType == TRACK_TYPE_AUDIO && !m->audioTrack) m->audioTrack = t->m_trackNumber;
    }
  }
  m->stream->Select(m->videoTrack);
  m->stream->Select(m->audioTrack);
  m->inspector.reset(CreateVideoInspector(kind));
  m->host.inspector = m->inspector.get();
  m->stream->engine->SetSeekHost(&m->host);
  return m;
}

class SeekRealFile : public ::testing::TestWithParam<MediaCase> {};

TEST_P(SeekRealFile, AgreesWithTheKeyframesFfprobeLists) {
  const MediaCase& c = GetParam();
  const std::string dir = SeekMedia();
  if (dir.empty()) GTEST_SKIP() << "seek media not available";
  auto m = OpenMedia(dir + "/" + c.file, c.inspector);
  Stream& s = *m->stream;
  ASSERT_EQ(s.openResult, S_OK);
  ASSERT_EQ(s.Segment()->m_cuesList.Empty(), !c.cues);
  ASSERT_EQ(s.Segment()->m_llFirstClusterTimecode, 0u);  // ffprobe's times are the block times
  const Probe& probe = m->probe;
  std::vector<std::int64_t> keyframes;
  for (const Block& b : probe.video) {
    if (b.key) keyframes.push_back(b.pts);
  }
  std::sort(keyframes.begin(), keyframes.end());
  ASSERT_GE(keyframes.size(), 5u);
  std::int64_t lastVideo = 0;
  for (const Block& b : probe.video) lastVideo = std::max(lastVideo, b.pts);

  struct Target {
    const char* name;
    std::int64_t ms;
  };
  const Target targets[] = {
      {"start", 0},
      {"before_first_keyframe", keyframes[0] / 2},
      {"between_keyframes", (keyframes[2] + keyframes[3]) / 2},
      {"on_keyframe", keyframes[3]},
      {"near_end", lastVideo - 100},
      {"past_end", lastVideo + 5000},
  };
  for (const Target& target : targets) {
    SCOPED_TRACE(target.name);
    const std::int64_t t = target.ms;
    // With Cues and without: the last keyframe at or before T, the first one when T lies
    // before it.
    std::int64_t expected = keyframes.front();
    for (std::int64_t k : keyframes) {
      if (k <= t) expected = k;
    }

    const SeekOutcome out = SeekLikeFilter(s, t * kMs);
    ASSERT_EQ(out.hr, S_OK);
    EXPECT_EQ(out.seekTimeV, expected * kMs);
    EXPECT_EQ(out.seekTimeS, t * kMs);
    const Block* video = FindByTime(probe.video, out.seekTimeV);
    const Block* audio = FindByTime(probe.audio, out.seekTimeA);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr) << "no audio block at " << out.seekTimeA;
    EXPECT_TRUE(video->key);
    // The answer is the earlier of the two seek points' blocks.
    EXPECT_EQ(out.position, std::min(ElementPosition(m->bytes, video->dataPosition),
                                     ElementPosition(m->bytes, audio->dataPosition)));

    ASSERT_EQ(ResumeAt(s, out.position).hr, S_OK);
    const streamtest::FrameEvent* firstVideo = FirstFrame(s, m->videoTrack);
    ASSERT_NE(firstVideo, nullptr);
    EXPECT_EQ(firstVideo->start, (expected - t) * kMs);
    EXPECT_EQ(firstVideo->key, 1);
    ASSERT_EQ(static_cast<std::int64_t>(firstVideo->data.size()), video->size);
    // ffprobe's position is that of the block's data: the frame follows the block header (the
    // track number vint, the relative timecode and the flags).
    const std::uint8_t trackByte = m->bytes[static_cast<std::size_t>(video->dataPosition)];
    int trackWidth = 1;
    while (trackWidth < 8 && !(trackByte & (0x80 >> (trackWidth - 1)))) ++trackWidth;
    EXPECT_TRUE(std::equal(firstVideo->data.begin(), firstVideo->data.end(),
                           m->bytes.begin() + video->dataPosition + trackWidth + 3));
    // Audio is not held back by the seek time: the first audio block after the answer comes.
    const Block* nextAudio = nullptr;
    for (const Block& b : probe.audio) {
      if (ElementPosition(m->bytes, b.dataPosition) >= out.position) {
        nextAudio = &b;
        break;
      }
    }
    const streamtest::FrameEvent* firstAudio = FirstFrame(s, m->audioTrack);
    if (nextAudio) {
      ASSERT_NE(firstAudio, nullptr);
      EXPECT_EQ(firstAudio->start, (nextAudio->pts - t) * kMs);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Media, SeekRealFile, ::testing::ValuesIn(kMedia),
                         [](const ::testing::TestParamInfo<MediaCase>& info) {
                           return std::string(info.param.name);
                         });

// The same content with and without Cues: a seek onto a keyframe finds that keyframe both ways.
TEST(SeekRealFile, OnAKeyframeBothWaysAgree) {
  const std::string dir = SeekMedia();
  if (dir.empty()) GTEST_SKIP() << "seek media not available";
  auto cued = OpenMedia(dir + "/h264_cues.mkv", VideoInspectorKind::H264LengthPrefixed);
  auto plain = OpenMedia(dir + "/h264_nocues.mkv", VideoInspectorKind::H264LengthPrefixed);
  ASSERT_EQ(cued->stream->openResult, S_OK);
  ASSERT_EQ(plain->stream->openResult, S_OK);
  for (const Block& b : cued->probe.video) {
    if (!b.key) continue;
    const SeekOutcome a = SeekLikeFilter(*cued->stream, b.pts * kMs);
    const SeekOutcome n = SeekLikeFilter(*plain->stream, b.pts * kMs);
    ASSERT_EQ(a.hr, S_OK) << b.pts;
    ASSERT_EQ(n.hr, S_OK) << b.pts;
    EXPECT_EQ(a.seekTimeV, b.pts * kMs);
    EXPECT_EQ(n.seekTimeV, b.pts * kMs);
  }
}

// Damaged copies: cut short, bytes overwritten here and there, a zeroed stretch, Cues pointing
// anywhere. Every seek answers S_OK inside the file or E_FAIL, and reading resumes from there.
TEST(SeekRealFile, DamagedCopiesAnswerAllowedCodes) {
  const std::string dir = SeekMedia();
  if (dir.empty()) GTEST_SKIP() << "seek media not available";
  const Bytes original = oracle::ReadFile(dir + "/vp8_cues.webm");
  ASSERT_FALSE(original.empty());
  std::mt19937 random(7);
  std::vector<std::pair<std::string, Bytes>> copies;
  for (double cut : {0.4, 0.75, 0.999}) {
    copies.emplace_back("cut", Bytes(original.begin(),
                                     original.begin() + static_cast<std::ptrdiff_t>(
                                                            original.size() * cut)));
  }
  for (int round = 0; round < 4; ++round) {
    Bytes b = original;
    for (int i = 0; i < 64; ++i) {
      b[10000 + random() % (b.size() - 10000)] = static_cast<std::uint8_t>(random());
    }
    copies.emplace_back("overwritten", b);
  }
  {
    Bytes b = original;
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2),
              b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2 + 4096), 0);
    copies.emplace_back("zeroed", b);
  }
  {
    // Every CueClusterPosition value (0xF1, a size byte, then the value) gets random bytes.
    Bytes b = original;
    for (std::size_t i = b.size() * 9 / 10; i + 3 < b.size(); ++i) {
      if (b[i] == 0xF1 && b[i + 1] >= 0x81 && b[i + 1] <= 0x88) {
        const std::size_t width = b[i + 1] & 0x0F;
        for (std::size_t k = 0; k < width && i + 2 + k < b.size(); ++k) {
          b[i + 2 + k] = static_cast<std::uint8_t>(random());
        }
      }
    }
    copies.emplace_back("cues_anywhere", b);
  }

  int opened = 0;
  for (const auto& [kind, bytes] : copies) {
    auto s = OpenStream(bytes);
    if (s->openResult != S_OK) continue;
    ++opened;
    for (const CTracks* tracks : s->Segment()->m_tracksList) {
      for (CTrackEntry* t : tracks->m_entries) s->Select(t->m_trackNumber);
    }
    std::unique_ptr<CBaseES> inspector(CreateVideoInspector(VideoInspectorKind::VP8));
    SeekHost host;
    host.inspector = inspector.get();
    s->engine->SetSeekHost(&host);
    for (std::int64_t t : {-1000, 0, 1000, 3300, 5000, 7900, 60000}) {
      const SeekOutcome out = SeekLikeFilter(*s, t * kMs);
      EXPECT_TRUE(out.hr == S_OK || out.hr == E_FAIL) << kind << " " << t << " " << out.hr;
      if (out.hr == S_OK) {
        EXPECT_GE(out.position, static_cast<LONGLONG>(s->Segment()->m_llFirstClusterPosition));
        EXPECT_LT(out.position, static_cast<LONGLONG>(bytes.size())) << kind << " " << t;
      }
      ResumeAt(*s, out.position);
    }
    for (LONGLONG p : {LONGLONG{0}, static_cast<LONGLONG>(bytes.size() / 2),
                       static_cast<LONGLONG>(bytes.size())}) {
      REFERENCE_TIME time = 0;
      const HRESULT hr = s->engine->FilePosToTime(p, &time);
      EXPECT_TRUE(hr == S_OK || hr == E_FAIL);
      if (hr == S_OK) {
        EXPECT_GE(time, 0);
      }
    }
  }
  EXPECT_GT(opened, 4);
}

}  // namespace
