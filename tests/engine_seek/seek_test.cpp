// Seeking on files built in code: the answers with and without Cues for targets at the start,
// between keyframes, on a keyframe, before the first keyframe and past the end, and what is
// delivered when reading resumes there; cue points that lead nowhere; the frame classifier;
// RealAudio; subtitles; the plausibility test and the cluster location; damaged sizes; position
// to time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ebml/primitives.h"
#include "tests/engine_seek/seek_harness.h"
#include "tests/support/ebml_writer.h"
#include "tests/support/matroska_file.h"

namespace {

using nvtest::BlockSpec;
using nvtest::ClusterSpec;
using nvtest::CueSpec;
using nvtest::EbmlWriter;
using nvtest::MatroskaFileLayout;
using nvtest::MatroskaFileSpec;
using nvtest::TrackSpec;
using seektest::Bytes;
using seektest::FirstFrame;
using seektest::ResumeAt;
using seektest::SeekHost;
using seektest::SeekLikeFilter;
using seektest::SeekOutcome;
using streamtest::OpenStream;
using streamtest::Stream;

constexpr std::uint64_t kVideo = 1;
constexpr std::uint64_t kAudio = 2;
constexpr std::uint64_t kSubtitle = 3;
constexpr REFERENCE_TIME kMs = 10000;  // 100 ns per millisecond

// Every frame is {kind, tag, 0xEE}: the kind is what the fake classifier below answers for it,
// the tag names the block, so that a test can find the block in the file and in the log.
Bytes Frame(std::uint8_t kind, std::uint8_t tag) { return {kind, tag, 0xEE}; }

BlockSpec Video(std::int16_t timecode, bool key, std::uint8_t tag,
                std::uint8_t kind = FRAME_PREDICTED) {
  BlockSpec b;
  b.track = kVideo;
  b.timecode = timecode;
  b.keyframe = key;
  if (!key) {
    b.inGroup = true;
    b.reference = -40;
  }
  b.frames = {Frame(kind, tag)};
  return b;
}

BlockSpec Audio(std::int16_t timecode, std::uint8_t tag, bool key = true) {
  BlockSpec b;
  b.track = kAudio;
  b.timecode = timecode;
  b.keyframe = key;
  b.frames = {Frame(0, tag)};
  return b;
}

BlockSpec Subtitle(std::int16_t timecode, std::uint8_t tag) {
  BlockSpec b;
  b.track = kSubtitle;
  b.timecode = timecode;
  b.inGroup = true;
  b.duration = 100;
  b.frames = {Frame(0, tag)};
  return b;
}

std::uint8_t Tag(int cluster, int n) { return static_cast<std::uint8_t>(cluster * 16 + n); }

std::vector<TrackSpec> Tracks(const std::string& audioCodec = "A_AAC") {
  TrackSpec video;
  video.number = kVideo;
  video.uid = 11;
  video.type = TRACK_TYPE_VIDEO;
  video.codecId = "V_MPEG4/ISO/AVC";
  TrackSpec audio;
  audio.number = kAudio;
  audio.uid = 22;
  audio.type = TRACK_TYPE_AUDIO;
  audio.codecId = audioCodec;
  TrackSpec subtitle;
  subtitle.number = kSubtitle;
  subtitle.uid = 33;
  subtitle.type = TRACK_TYPE_SUBTITLE;
  subtitle.codecId = "S_TEXT/UTF8";
  return {video, audio, subtitle};
}

// Five clusters, one a second (Timecode 1000 i). Cluster i holds: a video keyframe at +0 (tag
// i0), audio at +0 (i1), video at +40 (i2), audio at +500 (i3), video at +540 (i4); cluster 1
// starts with a subtitle block (tag 0x1F) ahead of everything. With lateFirstKey the first
// cluster's video at +0 is no keyframe and its first keyframe lies at +200 (tag 0x05). Cues,
// when wanted, point at every cluster for the video track at the cluster's time.
MatroskaFileSpec FiveSeconds(bool cues, bool lateFirstKey = false) {
  MatroskaFileSpec desc;
  desc.duration = 5000.0;
  desc.tracks = Tracks();
  for (int i = 0; i < 5; ++i) {
    ClusterSpec c;
    c.timecode = 1000u * static_cast<unsigned>(i);
    if (i == 1) c.blocks.push_back(Subtitle(0, 0x1F));
    const bool late = lateFirstKey && i == 0;
    c.blocks.push_back(Video(0, !late, Tag(i, 0), FRAME_KEY));
    c.blocks.push_back(Audio(0, Tag(i, 1)));
    if (late) c.blocks.push_back(Video(200, true, 0x05, FRAME_KEY));
    c.blocks.push_back(Video(40, false, Tag(i, 2)));
    c.blocks.push_back(Audio(500, Tag(i, 3)));
    c.blocks.push_back(Video(540, false, Tag(i, 4)));
    desc.clusters.push_back(c);
    if (cues) {
      CueSpec cue;
      cue.time = c.timecode;
      cue.track = kVideo;
      cue.cluster = static_cast<std::size_t>(i);
      desc.cuePoints.push_back(cue);
    }
  }
  desc.cues = cues;
  return desc;
}

// File position of the element that holds the block whose frame carries tag: the SimpleBlock,
// or the BlockGroup of a Block (the fixtures' small elements have one-byte sizes).
LONGLONG PositionOf(const Bytes& file, std::uint8_t tag) {
  for (std::size_t i = 0; i + 2 < file.size(); ++i) {
    if (file[i + 1] == tag && file[i + 2] == 0xEE && i >= 8 &&
        (file[i] == 0 || file[i] == FRAME_KEY || file[i] == FRAME_INTRA ||
         file[i] == FRAME_PREDICTED)) {
      const std::size_t element = i - 6;
      if (file[element] == 0xA3) return static_cast<LONGLONG>(element);
      if (file[element] == 0xA1 && file[element - 2] == 0xA0) {
        return static_cast<LONGLONG>(element - 2);
      }
    }
  }
  ADD_FAILURE() << "no block with tag " << int(tag);
  return -1;
}

// Opens the file and selects video, audio and subtitles, each with a recording pin.
std::unique_ptr<Stream> OpenSelected(const Bytes& file, bool subtitles = true) {
  auto s = OpenStream(file);
  EXPECT_EQ(s->openResult, S_OK);
  if (s->openResult != S_OK) return s;
  s->Select(kVideo);
  s->Select(kAudio);
  if (subtitles) s->Select(kSubtitle);
  return s;
}

struct SeekCase {
  const char* name;
  bool cues;
  bool lateFirstKey;
  REFERENCE_TIME target;       // ms
  REFERENCE_TIME videoTime;    // ms: the keyframe the video seek point is
  std::uint8_t videoTag;
  REFERENCE_TIME audioTime;    // ms: the audio seek point
  std::uint8_t positionTag;    // the block whose element the answer is
  std::uint8_t firstAudioTag;  // the first audio block delivered after resuming
};

// With Cues and without them the video seek point is the last keyframe at or before T (the first
// one when none comes before T). Audio: every block is a seek point; without Cues the audio seek
// point is the last block at or before T, which never lies before the video's.
const SeekCase kSeekCases[] = {
    {"start_cues", true, false, 0, 0, 0x00, 0, 0x00, 0x01},
    {"start_scan", false, false, 0, 0, 0x00, 0, 0x00, 0x01},
    {"between_cues", true, false, 1500, 1000, 0x10, 1000, 0x10, 0x11},
    {"between_scan", false, false, 1500, 1000, 0x10, 1500, 0x10, 0x11},
    {"on_keyframe_cues", true, false, 2000, 2000, 0x20, 2000, 0x20, 0x21},
    {"on_keyframe_scan", false, false, 2000, 2000, 0x20, 2000, 0x20, 0x21},
    {"near_end_cues", true, false, 4900, 4000, 0x40, 4000, 0x40, 0x41},
    {"near_end_scan", false, false, 4900, 4000, 0x40, 4500, 0x40, 0x41},
    {"past_end_cues", true, false, 9000, 4000, 0x40, 4000, 0x40, 0x41},
    {"past_end_scan", false, false, 9000, 4000, 0x40, 4500, 0x40, 0x41},
    {"before_first_key_cues", true, true, 100, 200, 0x05, 0, 0x01, 0x01},
    {"before_first_key_scan", false, true, 100, 200, 0x05, 0, 0x01, 0x01},
};

class SeekTargets : public ::testing::TestWithParam<SeekCase> {};

// A live stream (Segment and Clusters of unknown size, no SeekHead, Cues or Duration) seeks
// like the same content with stated sizes and no Cues.
MatroskaFileSpec AsLiveStream(MatroskaFileSpec desc) {
  desc.unknownSegmentSize = true;
  desc.seekHead = false;
  desc.cues = false;
  desc.cuePoints.clear();
  desc.duration = 0.0;
  for (ClusterSpec& cluster : desc.clusters) cluster.unknownSize = true;
  return desc;
}

TEST_P(SeekTargets, AnswerAndWhatResumedReadingDelivers) {
  const SeekCase& c = GetParam();
  std::vector<std::pair<const char*, MatroskaFileSpec>> layouts = {
      {"stated sizes", FiveSeconds(c.cues, c.lateFirstKey)}};
  if (!c.cues) {
    layouts.emplace_back("live stream", AsLiveStream(FiveSeconds(false, c.lateFirstKey)));
    // Cues of the subtitle track alone do not cover the reference (video) track.
    MatroskaFileSpec other = FiveSeconds(true, c.lateFirstKey);
    for (CueSpec& cue : other.cuePoints) cue.track = kSubtitle;
    layouts.emplace_back("cues of another track", other);
  }
  for (const auto& [layout, desc] : layouts) {
    SCOPED_TRACE(layout);
    const Bytes file = nvtest::BuildMatroskaFile(desc);
    auto s = OpenSelected(file);
    ASSERT_EQ(s->openResult, S_OK);
    ASSERT_EQ(s->Segment()->m_cuesList.Empty(), !desc.cues);

    const SeekOutcome out = SeekLikeFilter(*s, c.target * kMs);
    ASSERT_EQ(out.hr, S_OK);
    EXPECT_EQ(out.position, PositionOf(file, c.positionTag));
    EXPECT_EQ(out.seekTimeV, c.videoTime * kMs);
    EXPECT_EQ(out.seekTimeA, c.audioTime * kMs);
    EXPECT_EQ(out.seekTimeS, c.target * kMs);  // subtitles: T itself
    // The cluster time is that of the cluster reading resumes in.
    EXPECT_EQ(out.clusterTime, std::min(c.videoTime, c.audioTime) / 1000 * 1000 * kMs);

    ASSERT_EQ(ResumeAt(*s, out.position).hr, S_OK);
    const streamtest::FrameEvent* video = FirstFrame(*s, kVideo);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->data, Frame(FRAME_KEY, c.videoTag));
    EXPECT_EQ(video->key, 1);
    EXPECT_EQ(video->start, (c.videoTime - c.target) * kMs);
    const streamtest::FrameEvent* audio = FirstFrame(*s, kAudio);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->data, Frame(0, c.firstAudioTag));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixture, SeekTargets, ::testing::ValuesIn(kSeekCases),
                         [](const ::testing::TestParamInfo<SeekCase>& info) {
                           return std::string(info.param.name);
                         });

// Past the last keyframe, with a last cluster that holds no keyframe: the video seek point lies
// in an earlier cluster than the audio one. Reading resumes at the video keyframe, and the
// engine's current cluster must be the one it lies in, or the keyframe (larger than the last
// cluster) would be taken for damage.
TEST(Seek, ResumingInAnEarlierClusterThanTheLastOneRead) {
  for (bool cues : {false, true}) {
    MatroskaFileSpec desc = FiveSeconds(cues);
    desc.clusters[4].blocks[0].frames[0].resize(2000, 0x5A);
    ClusterSpec last;
    last.timecode = 5000;
    last.blocks = {Audio(0, 0x51), Video(40, false, 0x52), Audio(500, 0x53)};
    desc.clusters.push_back(last);
    if (cues) desc.cuePoints.push_back({5000, kAudio, 5, 0});
    MatroskaFileLayout layout;
    const Bytes file = nvtest::BuildMatroskaFile(desc, &layout);
    auto s = OpenSelected(file);
    ASSERT_EQ(s->openResult, S_OK);
    const SeekOutcome out = SeekLikeFilter(*s, 5800 * kMs);
    ASSERT_EQ(out.hr, S_OK) << cues;
    EXPECT_EQ(out.seekTimeV, 4000 * kMs) << cues;
    EXPECT_EQ(s->engine->m_llClusterPosition,
              static_cast<std::int64_t>(layout.clusterPositions[4])) << cues;
    ASSERT_EQ(ResumeAt(*s, out.position).hr, S_OK);
    const streamtest::FrameEvent* video = FirstFrame(*s, kVideo);
    ASSERT_NE(video, nullptr) << cues;
    EXPECT_EQ(video->start, (4000 - 5800) * kMs) << cues;
    EXPECT_EQ(video->data.size(), 2000u) << cues;
  }
}

// A seek by the Cues reads the cued Cluster once for video and audio together: its bytes, the
// few header bytes that locate it, nothing else, whether the seek point lies in its first
// Cluster or the one the Cues name is large.
TEST(Seek, CueSeekReadsTheTargetClusterOnce) {
  for (const int large : {0, 2, 4}) {
    MatroskaFileSpec desc = FiveSeconds(true);
    desc.clusters[static_cast<std::size_t>(large)].blocks[0].frames[0].resize(300 * 1024, 0x5A);
    MatroskaFileLayout layout;
    const Bytes file = nvtest::BuildMatroskaFile(desc, &layout);
    auto s = OpenSelected(file, false);
    ASSERT_EQ(s->openResult, S_OK);
    s->reader->ResetStats();
    const SeekOutcome out = SeekLikeFilter(*s, (1000 * large + 300) * kMs);
    ASSERT_EQ(out.hr, S_OK) << large;
    EXPECT_EQ(out.seekTimeV, 1000 * large * kMs) << large;
    const std::size_t index = static_cast<std::size_t>(large);
    std::uint64_t end = layout.fileSize;
    if (index + 1 < layout.clusterPositions.size()) {
      end = layout.clusterPositions[index + 1];
    } else if (layout.cuesPosition > layout.clusterPositions[index]) {
      end = layout.cuesPosition;
    }
    const std::uint64_t clusterBytes = end - layout.clusterPositions[index];
    EXPECT_GE(s->reader->GetStats().cbServed, clusterBytes) << large;
    EXPECT_LE(s->reader->GetStats().cbServed, clusterBytes + 64) << large;
  }
}

// The cued Cluster holds the video keyframe at or before T but its first audio block lies after
// T (as a muxer that cues video keyframes lays out its Clusters): the audio walk goes back to
// the previous cue point and takes that Cluster's first audio block, as before, but reads only
// the pieces that hold the headers up to it, not the Cluster's 300 KiB keyframe; the cued
// Cluster is read once.
TEST(Seek, AudioWalkBackToThePreviousCueReadsItsHeadersOnly) {
  MatroskaFileSpec desc;
  desc.duration = 3000.0;
  desc.tracks = Tracks();
  ClusterSpec c0;
  c0.timecode = 0;
  c0.blocks = {Video(0, true, 0x00, FRAME_KEY), Audio(10, 0x01), Video(40, false, 0x02)};
  c0.blocks[0].frames[0].resize(300 * 1024, 0x5A);
  ClusterSpec c1;
  c1.timecode = 1000;
  c1.blocks = {Video(0, false, 0x10), Audio(10, 0x11)};
  ClusterSpec c2;
  c2.timecode = 2000;
  c2.blocks = {Video(0, true, 0x20, FRAME_KEY), Audio(40, 0x21), Video(40, false, 0x22), Audio(240, 0x23)};
  c2.blocks[0].frames[0].resize(300 * 1024, 0x5A);
  desc.clusters = {c0, c1, c2};
  desc.cuePoints = {{0, kVideo, 0, 0}, {2000, kVideo, 2, 0}};
  MatroskaFileLayout layout;
  const Bytes file = nvtest::BuildMatroskaFile(desc, &layout);
  auto s = OpenSelected(file, false);
  ASSERT_EQ(s->openResult, S_OK);
  s->reader->ResetStats();
  const SeekOutcome out = SeekLikeFilter(*s, 2020 * kMs);
  ASSERT_EQ(out.hr, S_OK);
  EXPECT_EQ(out.seekTimeV, 2000 * kMs);
  EXPECT_EQ(out.seekTimeA, 10 * kMs);
  EXPECT_EQ(out.position, PositionOf(file, 0x01));
  const std::uint64_t target = layout.cuesPosition - layout.clusterPositions[2];
  EXPECT_GE(s->reader->GetStats().cbServed, target);
  EXPECT_LE(s->reader->GetStats().cbServed, target + 64 * 1024);
}

// With a TimecodeScale of 100000 (a tenth of a millisecond per unit) every time of the file is a
// tenth of what it is with the default scale; the seek points are the same blocks.
TEST(Seek, TimecodeScaleGivesTheTimes) {
  for (bool cues : {true, false}) {
    MatroskaFileSpec desc = FiveSeconds(cues);
    desc.timecodeScale = 100000;
    const Bytes file = nvtest::BuildMatroskaFile(desc);
    auto s = OpenSelected(file);
    ASSERT_EQ(s->openResult, S_OK);
    const REFERENCE_TIME unit = 1000;  // 100 ns per timecode unit
    const SeekOutcome out = SeekLikeFilter(*s, 1500 * unit);
    ASSERT_EQ(out.hr, S_OK);
    const REFERENCE_TIME expected = 1000 * unit;
    EXPECT_EQ(out.seekTimeV, expected) << cues;
    EXPECT_EQ(out.position, PositionOf(file, 0x10)) << cues;
    ASSERT_EQ(ResumeAt(*s, out.position).hr, S_OK);
    const streamtest::FrameEvent* video = FirstFrame(*s, kVideo);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->start, expected - 1500 * unit) << cues;
    EXPECT_EQ(video->data, Frame(FRAME_KEY, 0x10)) << cues;
  }
}

// Times count from the first Cluster's Timecode: a file whose clusters start at 5 s seeks like
// one that starts at 0.
TEST(Seek, TimesCountFromTheFirstCluster) {
  for (bool cues : {true, false}) {
    MatroskaFileSpec desc = FiveSeconds(cues);
    for (ClusterSpec& c : desc.clusters) c.timecode += 5000;
    for (CueSpec& cue : desc.cuePoints) cue.time += 5000;
    const Bytes file = nvtest::BuildMatroskaFile(desc);
    auto s = OpenSelected(file);
    ASSERT_EQ(s->openResult, S_OK);
    const SeekOutcome out = SeekLikeFilter(*s, 1500 * kMs);
    ASSERT_EQ(out.hr, S_OK);
    const REFERENCE_TIME expected = 1000 * kMs;
    EXPECT_EQ(out.seekTimeV, expected) << cues;
    EXPECT_EQ(out.clusterTime, 1000 * kMs) << cues;
    ASSERT_EQ(ResumeAt(*s, out.position).hr, S_OK);
    const streamtest::FrameEvent* video = FirstFrame(*s, kVideo);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->start, expected - 1500 * kMs) << cues;
  }
}

// Subtitle blocks never hold the answer back: the answers do not change when the subtitle track
// is selected too, although its block lies ahead of the video keyframe in its cluster.
TEST(Seek, SubtitleTracksDoNotMoveTheAnswer) {
  for (bool cues : {true, false}) {
    const Bytes file = nvtest::BuildMatroskaFile(FiveSeconds(cues));
    auto with = OpenSelected(file, true);
    auto without = OpenSelected(file, false);
    for (REFERENCE_TIME t : {0, 1000, 1200, 3999}) {
      const SeekOutcome a = SeekLikeFilter(*with, t * kMs);
      const SeekOutcome b = SeekLikeFilter(*without, t * kMs);
      EXPECT_EQ(a.hr, S_OK);
      EXPECT_EQ(a.position, b.position) << cues << " " << t;
      EXPECT_EQ(a.seekTimeV, b.seekTimeV);
      EXPECT_EQ(a.seekTimeS, t * kMs);
    }
  }
}

// Only tracks that are selected and have pins are examined; with none the seek has nothing to
// answer and says so instead of answering an unset position.
TEST(Seek, NoExaminedTrackFails) {
  const Bytes file = nvtest::BuildMatroskaFile(FiveSeconds(true));
  auto s = OpenStream(file);
  ASSERT_EQ(s->openResult, S_OK);
  s->Select(kSubtitle);
  LONGLONG position = 12345;
  EXPECT_EQ(s->engine->SeekToTime(s->host.source, &position, 1500 * kMs), E_FAIL);
  EXPECT_EQ(s->engine->m_seekStatus.code, StatusCode::kNotFound);
  EXPECT_EQ(position, 12345);
  EXPECT_EQ(s->engine->m_seekResult.subtitle.time, 1500 * kMs);
  EXPECT_EQ(s->engine->SeekToTime(nullptr, &position, 0), E_POINTER);
  EXPECT_EQ(s->engine->m_seekStatus.code, StatusCode::kBadArgument);
  EXPECT_EQ(s->engine->SeekToTime(s->host.source, nullptr, 0), E_POINTER);
}

// When the cued cluster's first keyframe lies after T, the previous cue point is tried and its
// keyframe at or before T is the answer (not the next seek point after it).
TEST(Seek, CuedClusterWithoutKeyframeBeforeTargetTriesThePreviousCue) {
  MatroskaFileSpec desc;
  desc.duration = 3000.0;
  desc.tracks = Tracks();
  ClusterSpec c0;
  c0.timecode = 0;
  c0.blocks = {Video(0, true, 0x00, FRAME_KEY), Video(40, false, 0x02)};
  ClusterSpec c1;
  c1.timecode = 1000;
  c1.blocks = {Video(0, false, 0x10), Video(600, true, 0x16, FRAME_KEY)};
  ClusterSpec c2;
  c2.timecode = 2000;
  c2.blocks = {Video(0, true, 0x20, FRAME_KEY)};
  desc.clusters = {c0, c1, c2};
  desc.cuePoints = {{0, kVideo, 0, 0}, {1000, kVideo, 1, 0}, {2000, kVideo, 2, 0}};
  const Bytes file = nvtest::BuildMatroskaFile(desc);
  auto s = OpenStream(file);
  ASSERT_EQ(s->openResult, S_OK);
  s->Select(kVideo);

  const SeekOutcome out = SeekLikeFilter(*s, 1200 * kMs);
  ASSERT_EQ(out.hr, S_OK);
  EXPECT_EQ(out.seekTimeV, 0);
  EXPECT_EQ(out.position, PositionOf(file, 0x00));
  ASSERT_EQ(ResumeAt(*s, out.position).hr, S_OK);
  ASSERT_NE(FirstFrame(*s, kVideo), nullptr);
  EXPECT_EQ(FirstFrame(*s, kVideo)->data, Frame(FRAME_KEY, 0x00));
}

// Overwrites every CueClusterPosition (written 8 bytes wide) with value.
void PatchCuePositions(Bytes* file, std::uint64_t cuesPosition, std::uint64_t value) {
  int patched = 0;
  for (std::size_t i = cuesPosition; i + 10 <= file->size(); ++i) {
    if ((*file)[i] == 0xF1 && (*file)[i + 1] == 0x88) {
      for (int b = 0; b < 8; ++b) {
        (*file)[i + 2 + b] = static_cast<std::uint8_t>(value >> (56 - 8 * b));
      }
      ++patched;
      i += 9;
    }
  }
  ASSERT_GT(patched, 0);
}

// Cue points that name no Cluster (inside a block, or past the end of the file) lead to the scan:
// the answers are those of the same content without Cues.
TEST(Seek, CuesPointingAtGarbageFallBackToTheScan) {
  const Bytes plain = nvtest::BuildMatroskaFile(FiveSeconds(false));
  auto reference = OpenSelected(plain);
  MatroskaFileLayout layout;
  const Bytes cued = nvtest::BuildMatroskaFile(FiveSeconds(true), &layout);
  const std::uint64_t inside = layout.clusterPositions[2] + 7 - layout.segmentDataPosition;
  for (std::uint64_t value : {inside, std::uint64_t{1} << 40}) {
    Bytes file = cued;
    PatchCuePositions(&file, layout.cuesPosition, value);
    auto s = OpenSelected(file);
    ASSERT_EQ(s->openResult, S_OK);
    ASSERT_FALSE(s->Segment()->m_cuesList.Empty());
    for (REFERENCE_TIME t : {0, 1500, 2000, 4900}) {
      const SeekOutcome expected = SeekLikeFilter(*reference, t * kMs);
      const SeekOutcome out = SeekLikeFilter(*s, t * kMs);
      ASSERT_EQ(out.hr, S_OK) << value << " " << t;
      // Both files hold the same clusters at positions that differ by the Cues' SeekHead entry.
      EXPECT_EQ(out.seekTimeV, expected.seekTimeV) << value << " " << t;
      EXPECT_EQ(out.seekTimeA, expected.seekTimeA) << value << " " << t;
      EXPECT_EQ(out.clusterTime, expected.clusterTime);
    }
  }
}

// A classifier that answers the first byte of what it is handed (the frames' kind byte, or the
// header-stripping prefix in front of it) and records what it saw.
class FakeClassifier : public CBaseES {
 public:
  void ResetScanner(DWORD) override {}
  int FindNalUnit(const BYTE*, LONGLONG length, DWORD, LONGLONG* consumed) override {
    *consumed = length;
    return 0;
  }
  HRESULT Reserved() override { return E_FAIL; }
  int ClassifyFrame(const BYTE* data, LONGLONG length, LONGLONG* consumed) override {
    seen.emplace_back(data, data + length);
    *consumed = length;
    return length > 0 ? static_cast<int>(data[0]) : static_cast<int>(FRAME_NONE);
  }
  std::vector<Bytes> seen;
};

struct ClassifierCase {
  const char* name;
  bool classifier;
  Bytes prefix;                 // header stripping of the video track
  REFERENCE_TIME videoTime;     // ms
};

// Cluster 1: a flagged keyframe at 1000 that is really a P picture, an unflagged IDR picture at
// 1400 (in a BlockGroup with a ReferenceBlock), a flagged intra picture at 1700. T = 1500, cued.
const ClassifierCase kClassifierCases[] = {
    {"flags_only", false, {}, 1000},
    {"classified", true, {}, 1400},
    // With the prefix 05 in front of every frame, each one looks like an IDR picture.
    {"prefix_in_front", true, {FRAME_KEY}, 1000},
};

class SeekClassifier : public ::testing::TestWithParam<ClassifierCase> {};

TEST_P(SeekClassifier, DecidesWhichVideoBlocksAreSeekPoints) {
  const ClassifierCase& c = GetParam();
  MatroskaFileSpec desc;
  desc.duration = 3000.0;
  desc.tracks = Tracks();
  desc.tracks[0].headerStripping = c.prefix;
  ClusterSpec c0;
  c0.timecode = 0;
  c0.blocks = {Video(0, true, 0x00, FRAME_PREDICTED)};
  ClusterSpec c1;
  c1.timecode = 1000;
  c1.blocks = {Video(0, true, 0x10, FRAME_PREDICTED), Video(400, false, 0x14, FRAME_KEY),
               Video(700, true, 0x17, FRAME_INTRA)};
  ClusterSpec c2;
  c2.timecode = 2000;
  c2.blocks = {Video(0, true, 0x20, FRAME_KEY)};
  desc.clusters = {c0, c1, c2};
  desc.cuePoints = {{0, kVideo, 0, 0}, {1000, kVideo, 1, 0}, {2000, kVideo, 2, 0}};
  const Bytes file = nvtest::BuildMatroskaFile(desc);
  auto s = OpenStream(file);
  ASSERT_EQ(s->openResult, S_OK);
  s->Select(kVideo);
  FakeClassifier classifier;
  SeekHost host;
  if (c.classifier) host.inspector = &classifier;
  s->engine->SetSeekHost(&host);

  const SeekOutcome out = SeekLikeFilter(*s, 1500 * kMs);
  ASSERT_EQ(out.hr, S_OK);
  EXPECT_EQ(out.seekTimeV, c.videoTime * kMs);
  for (const Bytes& seen : classifier.seen) {
    ASSERT_EQ(seen.size(), c.prefix.size() + 3);
    EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), seen.begin()));
  }
  if (c.classifier) {
    EXPECT_FALSE(classifier.seen.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Fixture, SeekClassifier, ::testing::ValuesIn(kClassifierCases),
                         [](const ::testing::TestParamInfo<ClassifierCase>& info) {
                           return std::string(info.param.name);
                         });

// A flagged keyframe at time 0 is taken without asking the classifier.
TEST(Seek, KeyframeAtTimeZeroIsNotClassified) {
  MatroskaFileSpec desc = FiveSeconds(true);
  desc.clusters[0].blocks[0].frames = {Frame(FRAME_PREDICTED, 0x00)};
  const Bytes file = nvtest::BuildMatroskaFile(desc);
  auto s = OpenSelected(file);
  FakeClassifier classifier;
  SeekHost host;
  host.inspector = &classifier;
  s->engine->SetSeekHost(&host);
  const SeekOutcome out = SeekLikeFilter(*s, 300 * kMs);
  ASSERT_EQ(out.hr, S_OK);
  EXPECT_EQ(out.seekTimeV, 0);
}

struct AudioCase {
  const char* codec;
  REFERENCE_TIME audioTime;  // ms
};

// Audio alone, no Cues, T = 1200: cluster 0 a keyframe at 0; cluster 1 unflagged blocks at 1000
// and 1500 and a flagged one at 1800; cluster 2 flagged at 2000. RealAudio codecs (an ID longer
// than "A_REAL/" plus three) start only at flagged blocks; any other audio at any block. The seek
// point is the last one at or before T.
const AudioCase kAudioCases[] = {
    {"A_AAC", 1000},
    {"A_REAL/COOK", 0},
    {"A_REAL/28_8", 0},
    {"A_REAL/", 1000},
};

class SeekAudio : public ::testing::TestWithParam<AudioCase> {};

TEST_P(SeekAudio, KeyframeRuleByCodec) {
  const AudioCase& c = GetParam();
  MatroskaFileSpec desc;
  desc.duration = 3000.0;
  desc.cues = false;
  desc.tracks = Tracks(c.codec);
  ClusterSpec c0;
  c0.timecode = 0;
  c0.blocks = {Audio(0, 0x01)};
  ClusterSpec c1;
  c1.timecode = 1000;
  c1.blocks = {Audio(0, 0x11, false), Audio(500, 0x13, false), Audio(800, 0x15, true)};
  ClusterSpec c2;
  c2.timecode = 2000;
  c2.blocks = {Audio(0, 0x21)};
  desc.clusters = {c0, c1, c2};
  const Bytes file = nvtest::BuildMatroskaFile(desc);
  auto s = OpenStream(file);
  ASSERT_EQ(s->openResult, S_OK);
  s->Select(kAudio);
  const SeekOutcome out = SeekLikeFilter(*s, 1200 * kMs);
  ASSERT_EQ(out.hr, S_OK);
  EXPECT_EQ(out.seekTimeA, c.audioTime * kMs);
  EXPECT_EQ(out.seekTimeV, -1);
}

INSTANTIATE_TEST_SUITE_P(Fixture, SeekAudio, ::testing::ValuesIn(kAudioCases),
                         [](const ::testing::TestParamInfo<AudioCase>& info) {
                           std::string name = info.param.codec;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Without a usable Duration the scan has no estimate; it starts at the end of the cluster data
// and steps back, and finds the same seek points as with one.
TEST(Seek, ScanWithoutDurationFindsTheSameSeekPoints) {
  MatroskaFileSpec desc = FiveSeconds(false);
  const Bytes timed = nvtest::BuildMatroskaFile(desc);
  for (double duration : {0.0, -5000.0}) {
    desc.duration = duration;
    Bytes file = nvtest::BuildMatroskaFile(desc);
    if (duration < 0) {
      // The builder writes no Duration for 0; a negative one is written as it is.
      ASSERT_EQ(file.size(), timed.size());
    }
    auto s = OpenSelected(file);
    auto reference = OpenSelected(timed);
    ASSERT_EQ(s->openResult, S_OK);
    for (REFERENCE_TIME t : {0, 1500, 2000, 4900, 9000}) {
      const SeekOutcome expected = SeekLikeFilter(*reference, t * kMs);
      const SeekOutcome out = SeekLikeFilter(*s, t * kMs);
      ASSERT_EQ(out.hr, S_OK) << duration << " " << t;
      EXPECT_EQ(out.seekTimeV, expected.seekTimeV) << duration << " " << t;
      EXPECT_EQ(out.seekTimeA, expected.seekTimeA) << duration << " " << t;
    }
  }
}

// A file of about 9 MiB, one cluster a second holding a 700 KiB keyframe: the probes narrow the
// Cluster down from an estimate. A Duration that is far too short puts the first estimate at the
// end of the data, so more probes are made; the answers stay the same.
TEST(Seek, BackwardScanOverLargeClusters) {
  MatroskaFileSpec desc;
  desc.duration = 12000.0;
  desc.cues = false;
  desc.tracks = Tracks();
  for (int i = 0; i < 12; ++i) {
    ClusterSpec c;
    c.timecode = 1000u * static_cast<unsigned>(i);
    BlockSpec key = Video(0, true, Tag(i, 0), FRAME_KEY);
    key.frames[0].resize(700 * 1024, 0x5A);
    c.blocks = {key, Audio(0, Tag(i, 1)), Video(500, false, Tag(i, 2))};
    desc.clusters.push_back(c);
  }
  const Bytes file = nvtest::BuildMatroskaFile(desc);
  desc.duration = 1000.0;
  const Bytes shortDuration = nvtest::BuildMatroskaFile(desc);
  auto s = OpenSelected(file);
  auto wrong = OpenSelected(shortDuration);
  ASSERT_EQ(s->openResult, S_OK);
  ASSERT_EQ(wrong->openResult, S_OK);
  s->reader->SetRecording(true);
  for (REFERENCE_TIME t : {0, 2500, 6000, 10500, 11900}) {
    const REFERENCE_TIME keyframe = t / 1000 * 1000;
    const REFERENCE_TIME expected = std::min<REFERENCE_TIME>(keyframe, 11000);
    const SeekOutcome out = SeekLikeFilter(*s, t * kMs);
    ASSERT_EQ(out.hr, S_OK) << t;
    EXPECT_EQ(out.seekTimeV, expected * kMs) << t;
    const SeekOutcome late = SeekLikeFilter(*wrong, t * kMs);
    ASSERT_EQ(late.hr, S_OK) << t;
    EXPECT_EQ(late.seekTimeV, expected * kMs) << t;
  }
  for (const MemoryReaderRead& read : s->reader->GetReads()) {
    EXPECT_LE(read.llPosition + read.lLength, static_cast<LONGLONG>(file.size()));
    EXPECT_LE(read.lLength, 0x3200000);
  }
}

// A selected audio track whose blocks stop early (or that has none): every cue point and every
// cluster tried makes the audio walk reach the end of the data without a seek point. The seek
// must still read the data only a few times over, not once per cue point or cluster.
TEST(Seek, TracksWithoutSeekPointsAfterTheTargetDoNotMakeTheSeekReadForEver) {
  struct Row {
    const char* name;
    int audioClusters;  // clusters 0 .. audioClusters - 1 hold audio
    bool cues;
    HRESULT hr;
    REFERENCE_TIME audioTime;  // ms
  };
  const Row rows[] = {
      {"no_audio_scan", 0, false, E_FAIL, -1},
      {"no_audio_cues", 0, true, E_FAIL, -1},
      {"audio_first_half_scan", 75, false, S_OK, 74000},
      {"audio_first_half_cues", 75, true, S_OK, 74000},
  };
  for (const Row& row : rows) {
    MatroskaFileSpec desc;
    desc.duration = 150000.0;
    desc.tracks = Tracks();
    for (int i = 0; i < 150; ++i) {
      ClusterSpec c;
      c.timecode = 1000u * static_cast<unsigned>(i);
      BlockSpec key = Video(0, true, Tag(i % 16, 0), FRAME_KEY);
      key.frames[0].resize(16 * 1024, 0x5A);
      c.blocks = {key};
      if (i < row.audioClusters) c.blocks.push_back(Audio(0, Tag(i % 16, 1)));
      desc.clusters.push_back(c);
      if (row.cues) desc.cuePoints.push_back({c.timecode, kVideo, static_cast<std::size_t>(i), 0});
    }
    desc.cues = row.cues;
    const Bytes file = nvtest::BuildMatroskaFile(desc);
    auto s = OpenSelected(file, false);
    ASSERT_EQ(s->openResult, S_OK);
    s->reader->ResetStats();
    const SeekOutcome out = SeekLikeFilter(*s, 149500 * kMs);
    EXPECT_EQ(out.hr, row.hr) << row.name;
    if (row.hr == S_OK) {
      EXPECT_EQ(out.seekTimeA, row.audioTime * kMs) << row.name;
      EXPECT_EQ(out.seekTimeV, 149000 * kMs) << row.name;
    }
    // Cue seek and scan seek may each read the data a few times; not once per cluster.
    EXPECT_LT(s->reader->GetStats().cbServed, 8 * file.size()) << row.name;
  }
}

// Reads that fail from cluster 3 on. A failure other than E_FAIL leaves the track types pending
// and the previous cue point is tried; E_FAIL ends the cue seek at once, and the scan, whose
// windows reach cluster 3 too, fails as well.
TEST(Seek, ReadFailuresByCode) {
  MatroskaFileLayout layout;
  const Bytes file = nvtest::BuildMatroskaFile(FiveSeconds(true), &layout);
  for (HRESULT failure : {E_UNEXPECTED, E_FAIL}) {
    auto s = OpenSelected(file);
    ASSERT_EQ(s->openResult, S_OK);
    MemoryReaderOptions options;
    options.llFailFromPosition = static_cast<LONGLONG>(layout.clusterPositions[3]);
    options.hrReadFailure = failure;
    s->reader->SetOptions(options);
    const SeekOutcome out = SeekLikeFilter(*s, 3500 * kMs);
    if (failure == E_FAIL) {
      EXPECT_EQ(out.hr, E_FAIL);
    } else {
      ASSERT_EQ(out.hr, S_OK);
      EXPECT_EQ(out.seekTimeV, 2000 * kMs);
      EXPECT_EQ(out.seekTimeA, 2000 * kMs);
      EXPECT_EQ(out.position, PositionOf(file, Tag(2, 0)));
    }
  }
}

// Rewrites the size field of the element at position (its width kept) to value.
void PatchSize(Bytes* file, std::size_t position, std::uint64_t value) {
  std::size_t idLength = 1;
  const std::uint8_t first = (*file)[position];
  if (first < 0x80) idLength = first >= 0x40 ? 2 : (first >= 0x20 ? 3 : 4);
  const std::size_t at = position + idLength;
  int width = 1;
  while (width < 8 && !((*file)[at] & (0x80 >> (width - 1)))) ++width;
  for (int b = width - 1; b >= 0; --b) {
    (*file)[at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
  (*file)[at] |= static_cast<std::uint8_t>(0x80 >> (width - 1));
}

// A Cluster that declares no data ends before its own Timecode: the backward scan must still move
// on (it used to walk back to the same Timecode for ever when that Timecode was after T).
TEST(Seek, ClusterOfSizeZeroDoesNotHoldTheScan) {
  MatroskaFileLayout layout;
  // With Cues (and their SeekHead entry) the open jumps to them and the data keeps its extent.
  Bytes file = nvtest::BuildMatroskaFile(FiveSeconds(true), &layout);
  for (std::size_t i = 1; i < layout.clusterPositions.size(); ++i) {
    PatchSize(&file, layout.clusterPositions[i], 0);
  }
  auto s = OpenSelected(file);
  ASSERT_EQ(s->openResult, S_OK);
  for (REFERENCE_TIME t : {-5, 0, 300, 2500}) {
    LONGLONG position = 0;
    const HRESULT hr = s->engine->SeekToTime(s->host.source, &position, t * kMs);
    EXPECT_TRUE(hr == S_OK || hr == E_FAIL) << t;
    if (hr == S_OK) {
      EXPECT_GE(position, static_cast<LONGLONG>(layout.clusterPositions[0]));
      EXPECT_LT(position, static_cast<LONGLONG>(file.size()));
    }
  }
}

// A Cluster whose declared size is above what a seek reads at once (50 MiB) is damage: it is
// not read into a buffer of that size; the seek uses the previous cue point instead.
TEST(Seek, ClusterLargerThanTheReadCapIsNotUsed) {
  MatroskaFileSpec desc = FiveSeconds(true);
  // A keyframe of 2.2 MB makes cluster 3's size field four bytes wide, wide enough for 51 MiB.
  desc.clusters[3].blocks[0].frames[0].resize(0x220000, 0x5A);
  MatroskaFileLayout layout;
  Bytes file = nvtest::BuildMatroskaFile(desc, &layout);
  PatchSize(&file, layout.clusterPositions[3], 51u << 20);
  // The file goes on far enough for that size to end inside it.
  file.resize(file.size() + (52u << 20), 0);
  auto s = OpenSelected(file);
  ASSERT_EQ(s->openResult, S_OK);
  s->reader->SetRecording(true);
  const SeekOutcome out = SeekLikeFilter(*s, 3500 * kMs);
  ASSERT_EQ(out.hr, S_OK);
  EXPECT_EQ(out.seekTimeV, 2000 * kMs);
  EXPECT_EQ(out.position, PositionOf(file, Tag(2, 0)));
  for (const MemoryReaderRead& read : s->reader->GetReads()) {
    EXPECT_LE(read.lLength, 0x3200000);
  }
}

// Built files damaged at random (bytes overwritten, sizes among them, and cut short): every seek
// answers S_OK with a position inside the file, or E_FAIL, and reading resumes from there.
TEST(Seek, RandomlyDamagedFilesAnswerAllowedCodes) {
  MatroskaFileLayout layout;
  const Bytes original = nvtest::BuildMatroskaFile(FiveSeconds(true), &layout);
  const Bytes plain = nvtest::BuildMatroskaFile(FiveSeconds(false));
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  int opened = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes file = round % 2 ? original : plain;
    const std::size_t from = layout.clusterPositions[0];
    const int damage = 1 + static_cast<int>(next() % 6);
    for (int i = 0; i < damage; ++i) {
      file[from + next() % (file.size() - from)] = static_cast<std::uint8_t>(next());
    }
    if (round % 5 == 0) file.resize(from + next() % (file.size() - from));
    auto s = OpenStream(file);
    if (s->openResult != S_OK) continue;
    ++opened;
    s->Select(kVideo);
    s->Select(kAudio);
    FakeClassifier classifier;
    SeekHost host;
    if (round % 3 == 0) host.inspector = &classifier;
    s->engine->SetSeekHost(&host);
    for (REFERENCE_TIME t : {-1, 0, 1500, 2000, 4900, 90000}) {
      const SeekOutcome out = SeekLikeFilter(*s, t * kMs);
      ASSERT_TRUE(out.hr == S_OK || out.hr == E_FAIL) << round << " " << t << " " << out.hr;
      if (out.hr == S_OK) {
        // A cue point may name a Cluster the damaged head made the open miss: any place in the
        // file is an answer, as long as it is in the file.
        EXPECT_GE(out.position, 0);
        EXPECT_LT(out.position, static_cast<LONGLONG>(file.size()));
      }
      ResumeAt(*s, out.position);
    }
  }
  EXPECT_GT(opened, 100);
}

// --- the plausibility test and the cluster location ---------------------------------------

Bytes SimpleBlockElement(std::uint8_t tag) {
  EbmlWriter w;
  w.Binary(MkvId::SimpleBlock, nvtest::SimpleBlockBody(1, 0, 0x80, Frame(0, tag)));
  return w.bytes();
}

struct PlausibleCase {
  const char* name;
  Bytes bytes;
  BOOL expected;
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes ClusterHeader() {
  EbmlWriter w;
  w.Header(MkvId::Cluster, 1000);
  return w.bytes();
}

Bytes TimecodeElement() {
  EbmlWriter w;
  w.Uint(MkvId::Timecode, 7);
  return w.bytes();
}

Bytes VoidElement() {
  EbmlWriter w;
  w.Void(3);
  return w.bytes();
}

std::vector<PlausibleCase> PlausibleCases() {
  const Bytes b = SimpleBlockElement(1);
  return {
      {"five_headers_and_a_byte", Cat({ClusterHeader(), TimecodeElement(), b, b, b, {0x00}}),
       TRUE},
      {"five_headers_nothing_after", Cat({ClusterHeader(), TimecodeElement(), b, b, b}), FALSE},
      {"four_headers", Cat({ClusterHeader(), TimecodeElement(), b, b}), FALSE},
      {"starts_inside_a_cluster", Cat({b, b, b, b, b, {0x00}}), TRUE},
      {"void_is_not_cluster_data", Cat({ClusterHeader(), VoidElement(), b, b, b, {0x00}}), FALSE},
      {"unreadable_id", Cat({ClusterHeader(), {0x00}, b, b, b, b}), FALSE},
      {"size_past_the_end", Cat({ClusterHeader(), TimecodeElement(), b, b, {0xA3, 0x90, 0x81}}),
       FALSE},
      {"empty", {}, FALSE},
  };
}

TEST(IsPlausibleClusterStart, Table) {
  for (const PlausibleCase& c : PlausibleCases()) {
    EXPECT_EQ(CMkvElementParser::IsPlausibleClusterStart(c.bytes.data(), c.bytes.size()),
              c.expected)
        << c.name;
  }
}

// LocateCluster over bytes that are no file: only the byte source is used.
struct LocateFixture {
  Bytes bytes;
  std::size_t clusterA = 0, badSize = 0, clusterB = 0, cut = 0;
};

// Garbage, Cluster A, garbage, a Cluster ID with an unreadable size, garbage, Cluster B, garbage,
// and a last Cluster that declares more than the file holds.
LocateFixture MakeLocateFixture() {
  LocateFixture f;
  EbmlWriter w;
  w.Garbage(5);
  f.clusterA = w.size();
  w.Open(MkvId::Cluster).Uint(MkvId::Timecode, 0).Raw(SimpleBlockElement(1)).Close();
  w.Garbage(3);
  f.badSize = w.size();
  w.Raw({0x1F, 0x43, 0xB6, 0x75, 0x00}).Uint(MkvId::Timecode, 1);
  w.Garbage(7);
  f.clusterB = w.size();
  w.Open(MkvId::Cluster).Uint(MkvId::Timecode, 2).Raw(SimpleBlockElement(2)).Close();
  w.Garbage(2);
  f.cut = w.size();
  w.Header(MkvId::Cluster, 5000).Uint(MkvId::Timecode, 3);
  f.bytes = w.bytes();
  return f;
}

struct Reader {
  Reader(const Bytes& bytes, bool dribble) {
    MemoryReaderOptions options;
    if (dribble) {  // a source that answers coded counts of at most 5 bytes per read
      options.bCodedCounts = true;
      options.lMaxChunk = 5;
    }
    reader = CMemoryReader::CreateView(bytes.data(), bytes.size(), options);
    source = std::make_unique<CByteSource>(reader);
    if (dribble) source->SetSourceFlags(kSourceFlagCodedReads);
    host.source = source.get();
    HRESULT hr = S_OK;
    engine = std::make_unique<CMkvElementParser>(&host, &hr);
  }
  ~Reader() {
    engine.reset();
    source.reset();
    reader->Release();
  }
  CMemoryReader* reader = nullptr;
  std::unique_ptr<CByteSource> source;
  streamtest::TestHost host;
  std::unique_ptr<CMkvElementParser> engine;
};

TEST(LocateCluster, ExactAndSearchingWithWholeAndDribblingReads) {
  const LocateFixture f = MakeLocateFixture();
  const std::uint64_t fileSize = f.bytes.size();
  const std::uint64_t lengthA = f.badSize - 3 - f.clusterA;
  const std::uint64_t lengthB = f.cut - 2 - f.clusterB;
  struct Row {
    const char* name;
    std::uint64_t start;
    bool exact;
    HRESULT hr;
    std::uint64_t position, length;
  };
  const Row rows[] = {
      {"exact_at_a", f.clusterA, true, S_OK, f.clusterA, lengthA},
      {"exact_at_garbage", 0, true, S_FALSE, 0, 0},
      {"exact_at_bad_size", f.badSize, true, S_FALSE, 0, 0},
      {"search_from_start", 0, false, S_OK, f.clusterA, lengthA},
      {"search_skips_bad_size", f.clusterA + 1, false, S_OK, f.clusterB, lengthB},
      // The last cluster declares 5000 bytes: cut to the end of the file.
      {"cut_to_end", f.clusterB + 1, false, S_OK, f.cut, fileSize - f.cut},
      {"past_the_last", f.cut + 1, false, E_FAIL, 0, 0},
      {"at_the_end", fileSize, false, E_FAIL, 0, 0},
  };
  for (bool dribble : {false, true}) {
    Reader r(f.bytes, dribble);
    for (const Row& row : rows) {
      std::uint64_t position = row.start;
      std::uint64_t length = 0;
      EXPECT_EQ(r.engine->LocateCluster(r.source.get(), &position, &length, row.exact), row.hr)
          << row.name << " dribble " << dribble;
      if (row.hr == S_OK) {
        EXPECT_EQ(position, row.position) << row.name << " dribble " << dribble;
        EXPECT_EQ(length, row.length) << row.name << " dribble " << dribble;
      }
    }
    std::uint64_t position = 0;
    std::uint64_t length = 0;
    EXPECT_EQ(r.engine->LocateCluster(nullptr, &position, &length, false), E_POINTER);
    EXPECT_EQ(r.engine->LocateCluster(r.source.get(), nullptr, &length, false), E_POINTER);
  }
}

// A Cluster whose header and data would need more than 50 MiB is not usable: exact mode answers
// "not here", a search steps over it to the next Cluster.
// Clusters of unknown size end where the next top-level element begins (here the Cues, then
// the end of the file); a child larger than one read is stepped over by its header, and a child
// cut by the end of the file ends its Cluster before it.
TEST(LocateCluster, UnknownSizeEndsAtTheNextTopLevelElement) {
  EbmlWriter w;
  w.Garbage(3);
  const std::uint64_t first = w.bytes().size();
  w.Header(MkvId::Cluster, nvtest::kUnknownSize, 1).Uint(MkvId::Timecode, 0);
  w.Raw(nvtest::BlockElement(Video(0, true, 0x01, FRAME_KEY)));
  BlockSpec big = Video(40, false, 0x02);
  big.frames[0].resize(70000, 0x5A);
  w.Raw(nvtest::BlockElement(big));
  const std::uint64_t cues = w.bytes().size();
  w.Binary(MkvId::Cues, {0xBB, 0x80});
  const std::uint64_t second = w.bytes().size();
  w.Header(MkvId::Cluster, nvtest::kUnknownSize, 8).Uint(MkvId::Timecode, 1000);
  w.Raw(nvtest::BlockElement(Video(0, true, 0x11, FRAME_KEY)));
  const std::uint64_t cut = w.bytes().size();
  w.ElementWithSize(MkvId::SimpleBlock, 500, nvtest::SimpleBlockBody(kVideo, 1, 0x80, {0x12}));
  const Bytes bytes = w.bytes();
  for (bool dribble : {false, true}) {
    SCOPED_TRACE(dribble);
    Reader r(bytes, dribble);
    std::uint64_t position = 0;
    std::uint64_t length = 0;
    ASSERT_EQ(r.engine->LocateCluster(r.source.get(), &position, &length, false), S_OK);
    EXPECT_EQ(position, first);
    EXPECT_EQ(length, cues - first);
    position = first + 1;
    ASSERT_EQ(r.engine->LocateCluster(r.source.get(), &position, &length, false), S_OK);
    EXPECT_EQ(position, second);
    EXPECT_EQ(length, cut - second);
  }
}

// Seeks without Cues in a file of about 150 MB (300 one-second Clusters of 500 KiB, a keyframe
// every fourth second), live (unknown sizes, no Duration) and with stated sizes: every seek lands
// on the keyframe at or before T and reads a bounded number of bytes; the same seeks again, with
// the Clusters the first ones met remembered, read no more.
TEST(Seek, BytesReadPerSeekWithoutCues) {
  MatroskaFileSpec desc;
  desc.duration = 300000.0;
  desc.cues = false;
  desc.tracks = Tracks();
  for (int i = 0; i < 300; ++i) {
    ClusterSpec c;
    c.timecode = 1000u * static_cast<unsigned>(i);
    for (int f = 0; f < 25; ++f) {
      BlockSpec v = Video(static_cast<std::int16_t>(40 * f), f == 0 && i % 4 == 0,
                          Tag(i % 16, f % 16), f == 0 && i % 4 == 0 ? FRAME_KEY : FRAME_PREDICTED);
      v.frames[0].resize(20 * 1024, 0x5A);
      c.blocks.push_back(v);
      c.blocks.push_back(Audio(static_cast<std::int16_t>(40 * f), 0x01));
    }
    desc.clusters.push_back(c);
  }
  const std::vector<REFERENCE_TIME> targets = {151300, 2500, 299900, 77700, 200000, 123456, 40};
  for (bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "stated sizes");
    const Bytes file = nvtest::BuildMatroskaFile(live ? AsLiveStream(desc) : desc);
    ASSERT_GT(file.size(), 150u * 1000 * 1000);
    auto s = OpenSelected(file);
    ASSERT_EQ(s->openResult, S_OK);
    std::uint64_t rounds[2] = {0, 0};
    std::uint64_t most = 0;
    for (int round = 0; round < 2; ++round) {
      for (REFERENCE_TIME t : targets) {
        const std::uint64_t before = s->engine->m_llSeekBytesRead;
        const SeekOutcome out = SeekLikeFilter(*s, t * kMs);
        const std::uint64_t read = s->engine->m_llSeekBytesRead - before;
        ASSERT_EQ(out.hr, S_OK) << t;
        EXPECT_EQ(out.seekTimeV, t / 4000 * 4000 * kMs) << t;
        EXPECT_LE(read, 12u * 1024 * 1024) << t;
        rounds[round] += read;
        if (read > most) most = read;
      }
    }
    EXPECT_LE(rounds[1], rounds[0]);
    RecordProperty(live ? "most_bytes_per_seek_live" : "most_bytes_per_seek",
                   static_cast<int>(most));
    std::printf("%s: at most %llu bytes per seek; %llu and %llu bytes for the two rounds\n",
                live ? "live" : "stated sizes", static_cast<unsigned long long>(most),
                static_cast<unsigned long long>(rounds[0]),
                static_cast<unsigned long long>(rounds[1]));
  }
}

TEST(LocateCluster, ClusterAboveTheReadCapIsSkipped) {
  EbmlWriter w;
  w.Header(MkvId::Cluster, 60u << 20).Uint(MkvId::Timecode, 1);
  w.Garbage(4);
  const std::size_t next = w.size();
  w.Open(MkvId::Cluster).Uint(MkvId::Timecode, 2).Close();
  Bytes bytes = w.bytes();
  bytes.resize(bytes.size() + (61u << 20), 0);
  Reader r(bytes, false);
  r.reader->SetRecording(true);
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  EXPECT_EQ(r.engine->LocateCluster(r.source.get(), &position, &length, true), S_FALSE);
  position = 0;
  EXPECT_EQ(r.engine->LocateCluster(r.source.get(), &position, &length, false), S_OK);
  EXPECT_EQ(position, next);
  for (const MemoryReaderRead& read : r.reader->GetReads()) EXPECT_LE(read.lLength, 0x10000);
}

// --- candidates and the reset -------------------------------------------------------------

TEST(MergeCandidate, SmallestClusterTimeAndPosition) {
  const Bytes file = nvtest::BuildMatroskaFile(FiveSeconds(true));
  auto s = OpenStream(file);
  ASSERT_EQ(s->openResult, S_OK);
  CMkvElementParser& e = *s->engine;
  SeekResult& seg = e.m_seekResult;
  ASSERT_EQ(e.ResetSeekState(), S_OK);
  EXPECT_EQ(seg.position, -1);
  EXPECT_EQ(seg.subtitle.time, -1);
  EXPECT_EQ(e.MergeCandidate(TRACK_TYPE_VIDEO), S_FALSE);  // none held
  EXPECT_EQ(seg.position, -1);

  seg.video.position = 500;
  seg.video.time = 30;
  seg.video.clusterTime = 20;
  ASSERT_EQ(e.MergeCandidate(TRACK_TYPE_VIDEO), S_OK);
  EXPECT_EQ(seg.position, 500);
  EXPECT_EQ(seg.clusterTime, 20);
  // Audio later in the file but in an earlier cluster time; then subtitles earlier in the file.
  seg.audio.position = 700;
  seg.audio.clusterTime = 10;
  seg.audio.time = 15;
  ASSERT_EQ(e.MergeCandidate(TRACK_TYPE_AUDIO), S_OK);
  EXPECT_EQ(seg.position, 500);
  EXPECT_EQ(seg.clusterTime, 10);
  seg.subtitle.position = 100;
  seg.subtitle.clusterTime = 40;
  seg.subtitle.time = 40;
  ASSERT_EQ(e.MergeCandidate(TRACK_TYPE_SUBTITLE), S_OK);
  EXPECT_EQ(seg.position, 100);
  EXPECT_EQ(seg.clusterTime, 10);
  EXPECT_EQ(e.MergeCandidate(7), E_INVALIDARG);

  ASSERT_EQ(e.ResetSeekState(), S_OK);
  for (std::int64_t v : {seg.position, seg.clusterTime, seg.video.position,
                         seg.audio.position, seg.subtitle.position, seg.video.time,
                         seg.audio.time, seg.subtitle.time, seg.video.clusterTime,
                         seg.audio.clusterTime, seg.subtitle.clusterTime}) {
    EXPECT_EQ(v, -1);
  }
}

// --- position to time ---------------------------------------------------------------------

TEST(FilePosToTime, BothEndsAndNothingInBetween) {
  // TimecodeScale 100000 (0.1 ms): a Duration of 20000 units is 2 s, 20 000 000 in 100 ns.
  MatroskaFileSpec desc = FiveSeconds(true);
  desc.timecodeScale = 100000;
  desc.duration = 20000.0;
  const Bytes file = nvtest::BuildMatroskaFile(desc);
  auto s = OpenStream(file);
  ASSERT_EQ(s->openResult, S_OK);
  const LONGLONG first = static_cast<LONGLONG>(s->Segment()->m_llFirstClusterPosition);
  const LONGLONG end = static_cast<LONGLONG>(s->Segment()->m_llScanEnd);
  struct Row {
    LONGLONG position;
    HRESULT hr;
    REFERENCE_TIME time;
  };
  const Row rows[] = {
      {first, S_OK, 0},          {first - 1, S_OK, 0},           {-5, S_OK, 0},
      {end, S_OK, 20000000},     {static_cast<LONGLONG>(file.size()) + 9, S_OK, 20000000},
      {first + 1, E_FAIL, 77},   {end - 1, E_FAIL, 77},
  };
  for (const Row& r : rows) {
    REFERENCE_TIME time = 77;
    EXPECT_EQ(s->engine->FilePosToTime(r.position, &time), r.hr) << r.position;
    EXPECT_EQ(time, r.time) << r.position;
  }
  EXPECT_EQ(s->engine->FilePosToTime(end, nullptr), E_POINTER);
  CByteSource* source = s->host.source;
  s->host.source = nullptr;
  REFERENCE_TIME time = 0;
  EXPECT_EQ(s->engine->FilePosToTime(first, &time), E_POINTER);
  s->host.source = source;
}

// A Duration that is not a positive number is no Duration: the end of the data has the end of
// the last Cluster's last block (found at open), as without one.
TEST(FilePosToTime, EndTimeWithoutAPositiveDuration) {
  for (double duration : {0.0, -3000.0}) {
    SCOPED_TRACE(duration);
    MatroskaFileSpec desc = FiveSeconds(false);
    desc.duration = duration;
    const Bytes file = nvtest::BuildMatroskaFile(desc);
    auto s = OpenStream(file);
    ASSERT_EQ(s->openResult, S_OK);
    REFERENCE_TIME time = 77;
    const HRESULT hr =
        s->engine->FilePosToTime(static_cast<LONGLONG>(s->Segment()->m_llScanEnd), &time);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(time, s->Segment()->m_rtTailDuration);
    EXPECT_GT(time, 4500 * kMs);
  }
}

}  // namespace
