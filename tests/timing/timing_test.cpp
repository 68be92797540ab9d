// Files as people edit and time them, played as a user plays them (mkvsplit through the module):
// files edited in place by mkvpropedit, other muxers' timing (ffmpeg's output offset) and
// hand-written files for what no tool writes (an index entry that misses its element, a Void
// before the Segment, damaged timing fields). Most cases compare a file with a reference made of
// the same frames: what mkvsplit prints must not change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/engine_open/open_helpers.h"
#include "tests/support/corpus.h"
#include "tests/support/ebml_writer.h"
#include "tests/support/matroska_file.h"
#include "tests/support/run_command.h"

namespace {

using nvtest::Bytes;
using nvtest::MatroskaFileSpec;

std::string TimingFolder() {
  static const std::string folder =
      nvtest::MakeMediaInCorpus("tests/timing/make_media.sh", "timing");
  return folder;
}

nvtest::CommandResult Mkvsplit(const std::string& args) {
  const char* bin = std::getenv("NV_BINARY_DIR");
  if (!bin) return nvtest::CommandResult();
  return nvtest::RunCaptured(std::string(bin) + "/cli/mkvsplit " + args, "mkvsplit_timing");
}

// The lines of out that begin with prefix.
std::vector<std::string> LinesStarting(const std::string& out, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : nvtest::Lines(out)) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

// The value of "key=" in an event line; def when absent.
long long Field(const std::string& line, const std::string& key, long long def = -999) {
  const std::size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return def;
  return std::strtoll(line.c_str() + at + key.size() + 2, nullptr, 10);
}

// What ffprobe found: one packet per line (stream index, pts in ms, duration in ms, flags).
struct Packet {
  int stream = 0;
  long long pts = 0;
  long long duration = 0;
};

std::vector<Packet> Packets(const std::string& file) {
  std::vector<Packet> packets;
  for (const std::string& line : nvtest::Lines(nvtest::ReadTextFile(file + ".packets.csv"))) {
    Packet p;
    if (std::sscanf(line.c_str(), "%d,%lld,%lld", &p.stream, &p.pts, &p.duration) == 3) {
      packets.push_back(p);
    }
  }
  return packets;
}

// A hand-written file in the test's temporary folder, removed with it.
class TempFile {
 public:
  explicit TempFile(const Bytes& bytes, const std::string& stem = "timing")
      : m_path(nvtest::ProcessTempPath(stem, ".mkv")) {
    std::ofstream(m_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { std::remove(m_path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

#define NEED_CLI()                                                         \
  if (!std::getenv("NV_BINARY_DIR")) GTEST_SKIP() << "NV_BINARY_DIR not set"

#define NEED_MEDIA()                                                       \
  NEED_CLI();                                                              \
  if (TimingFolder().empty()) GTEST_SKIP() << "no corpus (NV_CORPUS_DIR)"

// mkvpropedit moved the Info behind the Cues and left the first SeekHead naming only a second
// one: the file opens and delivers exactly what the unedited file delivers, and the chapters,
// tags and title it added are found through the SeekHeads.
TEST(EditedFile, OpensThroughChainedSeekHeadsAndDeliversTheSameFrames) {
  NEED_MEDIA();
  const std::string source = TimingFolder() + "/source.mkv";
  const std::string edited = TimingFolder() + "/edited.mkv";
  const nvtest::CommandResult before = Mkvsplit("frames " + source);
  const nvtest::CommandResult after = Mkvsplit("frames " + edited);
  ASSERT_EQ(before.status, 0) << before.err;
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, before.out);
  const std::vector<Packet> packets = Packets(edited);
  std::size_t video = 0;
  for (const Packet& p : packets) video += p.stream == 0;
  EXPECT_EQ(video, 75u);
  EXPECT_EQ(LinesStarting(after.out, "frame track=1 ").size(), video);
  EXPECT_EQ(LinesStarting(after.out, "frame ").size(), packets.size());

  const nvtest::CommandResult info = Mkvsplit("info " + edited);
  ASSERT_EQ(info.status, 0) << info.err;
  for (const char* text : {"  duration: 3.021 s\n", "seek heads: 2\n", " 00:00:02.000 Later\n",
                           "    author: Norvane test media, edited in place\n", "  title: AAAA"}) {
    EXPECT_NE(info.out.find(text), std::string::npos) << text;
  }
  const nvtest::CommandResult play = Mkvsplit("play --packets " + edited);
  ASSERT_EQ(play.status, 0) << play.err;
  EXPECT_EQ(LinesStarting(play.out, "sample pin=Video ").size(), 75u);
  EXPECT_EQ(LinesStarting(play.out, "newsegment pin=Video start=0 stop=30210000 rate=1").size(), 1u);

  // A track name that outgrew its room moved the Tracks behind the clusters.
  const nvtest::CommandResult moved = Mkvsplit("frames " + TimingFolder() + "/moved.mkv");
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.out, before.out);
}

// ffmpeg's output offset puts the first Cluster 10 hours from 0, and the Duration counts from 0
// there: the stream length is on the samples' timeline (that of the same content without the
// offset), and a seek past the end is held at the end.
TEST(OffsetFile, LengthAndSeeksOnTheSamplesTimeline) {
  NEED_MEDIA();
  const std::string source = TimingFolder() + "/source.mkv";
  const std::string offset = TimingFolder() + "/offset.mkv";
  const nvtest::CommandResult plain = Mkvsplit("play --packets " + source);
  const nvtest::CommandResult moved = Mkvsplit("play --packets " + offset);
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(LinesStarting(moved.out, "newsegment "), LinesStarting(plain.out, "newsegment "));
  EXPECT_EQ(LinesStarting(moved.out, "sample "), LinesStarting(plain.out, "sample "));
  const std::vector<Packet> packets = Packets(offset);
  ASSERT_FALSE(packets.empty());
  EXPECT_GE(packets.front().pts, 35999000) << "the offset is in the file";

  // A seek to 1 h while playing (the interface's seek, which mkvsplit's --start refuses to ask).
  const nvtest::CommandResult far = Mkvsplit("play --packets --seek-at 0.1:3600 " + offset);
  ASSERT_EQ(far.status, 0) << far.err;
  const long long length = Field(LinesStarting(plain.out, "newsegment ")[0], "stop");
  // Each pin's last segment is the seek's (the flush may take the first one undelivered).
  for (const char* pin : {"Video", "Audio"}) {
    const std::vector<std::string> segments =
        LinesStarting(far.out, std::string("newsegment pin=") + pin + " ");
    ASSERT_FALSE(segments.empty()) << far.out;
    EXPECT_EQ(Field(segments.back(), "start"), length) << segments.back();
  }
  for (const std::string& line : LinesStarting(far.out, "sample ")) {
    EXPECT_GE(Field(line, "start"), -length) << line;
  }
}

// SetRate: every pin's NewSegment carries the rate; the sample times stay those of the stream.
// After a seek the samples that end at or before the target are preroll, and the one that
// spans it is not (the renderer plays it from the target on).
TEST(PlayingFile, RateInTheSegmentAndPrerollOnlyBeforeTheTarget) {
  NEED_MEDIA();
  const std::string source = TimingFolder() + "/source.mkv";
  const nvtest::CommandResult normal = Mkvsplit("play --packets " + source);
  for (const char* rate : {"2", "0.5", "1.25"}) {
    SCOPED_TRACE(rate);
    const nvtest::CommandResult fast = Mkvsplit(std::string("play --packets --rate ") + rate + " " + source);
    ASSERT_EQ(fast.status, 0) << fast.err;
    const std::vector<std::string> segments = LinesStarting(fast.out, "newsegment ");
    ASSERT_EQ(segments.size(), 2u);
    for (const std::string& line : segments) {
      EXPECT_NE(line.find(std::string(" rate=") + rate), std::string::npos) << line;
    }
    EXPECT_EQ(LinesStarting(fast.out, "sample "), LinesStarting(normal.out, "sample "));
  }

  const nvtest::CommandResult seek = Mkvsplit("play --packets --start 1.01 " + source);
  ASSERT_EQ(seek.status, 0) << seek.err;
  int spanning = 0;
  for (const std::string& line : LinesStarting(seek.out, "sample pin=Audio ")) {
    const bool preroll = line.find("flags=") != std::string::npos &&
                         line.substr(line.find("flags=")).find('P') < line.substr(line.find("flags=")).find(' ');
    const long long start = Field(line, "start");
    const long long stop = Field(line, "stop");
    EXPECT_EQ(preroll, stop <= 0) << line;
    spanning += start < 0 && stop > 0;
  }
  EXPECT_EQ(spanning, 1) << "an AAC frame spans 1.01 s";
}

// Chapter markers come in time order whatever order the file lists them in; an ordered edition
// gives the chapters of its own timeline (pieces played in file order, from 0).
TEST(ChapterFile, MarkersInTimeOrderAndOnTheOrderedTimeline) {
  NEED_MEDIA();
  struct Case {
    const char* file;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"unsorted.mkv", {"    1 00:00:00.000 First part last\n", "    2 00:00:02.000 Second part first\n"}},
      {"ordered.mkv", {"    1 00:00:00.000 Second part first\n", "    2 00:00:01.000 First part last\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const nvtest::CommandResult info = Mkvsplit("info " + TimingFolder() + "/" + c.file);
    ASSERT_EQ(info.status, 0) << info.err;
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      at = info.out.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << info.out.substr(info.out.find("chapters:"));
    }
  }
}

// A file of a few clusters with Cues at the end, for the hand-written variants below.
MatroskaFileSpec SixClusters(std::size_t videoFrame = 300) {
  MatroskaFileSpec fileSpec = nvtest::MinimalFileSpec();
  fileSpec.duration = 0.0;
  fileSpec.clusters.clear();
  for (std::uint64_t c = 0; c < 6; ++c) {
    nvtest::ClusterSpec cluster;
    cluster.timecode = c * 200;
    for (std::int16_t f = 0; f < 5; ++f) {
      nvtest::BlockSpec video;
      video.track = 1;
      video.timecode = static_cast<std::int16_t>(f * 40);
      video.keyframe = f == 0;
      video.frames = {Bytes(videoFrame, static_cast<std::uint8_t>(c * 5 + f))};
      nvtest::BlockSpec audio;
      audio.track = 2;
      audio.timecode = static_cast<std::int16_t>(f * 40);
      audio.frames = {Bytes(50, static_cast<std::uint8_t>(0x80 + c * 5 + f))};
      cluster.blocks.push_back(video);
      cluster.blocks.push_back(audio);
    }
    fileSpec.clusters.push_back(cluster);
  }
  return fileSpec;
}

// Overwrites the 8-byte SeekPosition of the SeekHead entry naming id.
void PointEntryAt(Bytes* file, ElementId id, std::uint64_t relative) {
  Bytes pattern = {0x53, 0xAB};
  const Bytes idBytes = nvtest::EncodeId(id);
  pattern.push_back(static_cast<std::uint8_t>(0x80 | idBytes.size()));
  pattern.insert(pattern.end(), idBytes.begin(), idBytes.end());
  pattern.insert(pattern.end(), {0x53, 0xAC, 0x88});
  for (std::size_t i = 0; i + pattern.size() + 8 <= file->size(); ++i) {
    if (!std::equal(pattern.begin(), pattern.end(), file->begin() + static_cast<std::ptrdiff_t>(i))) continue;
    for (int b = 0; b < 8; ++b) {
      (*file)[i + pattern.size() + static_cast<std::size_t>(b)] =
          static_cast<std::uint8_t>(relative >> (8 * (7 - b)));
    }
    return;
  }
  ADD_FAILURE() << "no SeekHead entry for " << std::hex << id;
}

// Variants of one file that must play as the file itself does: mkvsplit frames prints the same
// lines, and play the same NewSegment.
TEST(HandWrittenFile, VariantsDeliverWhatTheReferenceDelivers) {
  NEED_CLI();
  struct Case {
    const char* name;
    std::function<Bytes(MatroskaFileSpec)> make;
    std::size_t videoFrame = 300;
  };
  const auto build = [](const MatroskaFileSpec& fileSpec) { return nvtest::BuildMatroskaFile(fileSpec); };
  const Case cases[] = {
      {"a Cues entry pointing into the middle of the last Cluster",
       [](MatroskaFileSpec fileSpec) {
         nvtest::MatroskaFileLayout layout;
         Bytes file = nvtest::BuildMatroskaFile(fileSpec, &layout);
         const std::uint64_t last = layout.clusterPositions.back();
         PointEntryAt(&file, MkvId::Cues, last + 100 - layout.segmentDataPosition);
         return file;
       }},
      {"the same in Clusters larger than the open's window",
       [](MatroskaFileSpec fileSpec) {
         nvtest::MatroskaFileLayout layout;
         Bytes file = nvtest::BuildMatroskaFile(fileSpec, &layout);
         const std::uint64_t last = layout.clusterPositions.back();
         PointEntryAt(&file, MkvId::Cues, last + 30000 - layout.segmentDataPosition);
         return file;
       },
       40000},
      {"a Void between the EBML header and the Segment",
       [](MatroskaFileSpec fileSpec) {
         const Bytes file = nvtest::BuildMatroskaFile(fileSpec);
         const std::size_t header = nvtest::EbmlHeaderElement(fileSpec.docType).size();
         nvtest::EbmlWriter v;
         v.Void(70000);  // longer than the open's first window
         Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(header));
         out.insert(out.end(), v.bytes().begin(), v.bytes().end());
         out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(header), file.end());
         return out;
       }},
      {"TimecodeScale 0",
       [&](MatroskaFileSpec fileSpec) {
         fileSpec.timecodeScale = 0;
         return build(fileSpec);
       }},
      {"Duration negative", [&](MatroskaFileSpec fileSpec) {
         fileSpec.duration = -1000.0;
         return build(fileSpec);
       }},
      {"Duration not a number", [&](MatroskaFileSpec fileSpec) {
         fileSpec.duration = std::nan("");
         return build(fileSpec);
       }},
      {"Duration infinite", [&](MatroskaFileSpec fileSpec) {
         fileSpec.duration = std::numeric_limits<double>::infinity();
         return build(fileSpec);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFile reference(build(SixClusters(c.videoFrame)), "timing_reference");
    const nvtest::CommandResult frames = Mkvsplit("frames " + reference.path());
    const nvtest::CommandResult play = Mkvsplit("play --packets " + reference.path());
    ASSERT_EQ(frames.status, 0) << frames.err;
    ASSERT_EQ(LinesStarting(frames.out, "frame track=1 ").size(), 30u);
    const std::vector<std::string> segments = LinesStarting(play.out, "newsegment ");
    ASSERT_EQ(segments.size(), 2u) << play.out;
    EXPECT_EQ(Field(segments[0], "stop"), 12000000) << "the last block's end";
    const TempFile variant(c.make(SixClusters(c.videoFrame)));
    const nvtest::CommandResult got = Mkvsplit("frames " + variant.path());
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, frames.out);
    EXPECT_EQ(LinesStarting(Mkvsplit("play --packets " + variant.path()).out, "newsegment "),
              segments);
  }
}

// Video blocks of the first Cluster timed before its Timecode go out with negative times, as the
// audio beside them does, instead of being dropped as if a seek had passed them.
TEST(HandWrittenFile, VideoBeforeTheFirstClustersTimecodeIsDelivered) {
  NEED_CLI();
  MatroskaFileSpec fileSpec = SixClusters();
  for (nvtest::BlockSpec& block : fileSpec.clusters[0].blocks) {
    block.timecode = static_cast<std::int16_t>(block.timecode - 80);
  }
  const TempFile file(nvtest::BuildMatroskaFile(fileSpec));
  const nvtest::CommandResult frames = Mkvsplit("frames " + file.path());
  ASSERT_EQ(frames.status, 0) << frames.err;
  const std::vector<std::string> video = LinesStarting(frames.out, "frame track=1 ");
  ASSERT_EQ(video.size(), 30u);
  EXPECT_EQ(Field(video[0], "start"), -800000);
  const nvtest::CommandResult play = Mkvsplit("play --packets " + file.path());
  const std::vector<std::string> samples = LinesStarting(play.out, "sample pin=Video ");
  ASSERT_EQ(samples.size(), 30u) << play.out;
  EXPECT_EQ(Field(samples[0], "start"), -800000);
  EXPECT_EQ(Field(samples[1], "start"), -400000);
  EXPECT_EQ(LinesStarting(play.out, "sample pin=Audio ").size(), 30u);
}

// TrackTimecodeScale (Matroska v2/v3): the audio track's relative block times count half ticks
// (its Clusters' Timecodes stay the Segment's), as ffprobe reads them.
TEST(HandWrittenFile, TrackTimecodeScaleScalesThatTracksTimes) {
  NEED_CLI();
  MatroskaFileSpec fileSpec = SixClusters();
  nvtest::EbmlWriter scale;
  scale.Float(MkvId::TrackTimecodeScale, 0.5);
  fileSpec.tracks[1].extra = scale.bytes();
  const TempFile file(nvtest::BuildMatroskaFile(fileSpec));
  const nvtest::CommandResult frames = Mkvsplit("frames " + file.path());
  ASSERT_EQ(frames.status, 0) << frames.err;
  const std::vector<std::string> video = LinesStarting(frames.out, "frame track=1 ");
  const std::vector<std::string> audio = LinesStarting(frames.out, "frame track=2 ");
  ASSERT_EQ(video.size(), 30u);
  ASSERT_EQ(audio.size(), 30u);
  for (std::size_t i = 0; i < 30; ++i) {
    const long long cluster = static_cast<long long>(i / 5) * 200 * 10000;
    const long long relative = static_cast<long long>(i % 5) * 40 * 10000;
    EXPECT_EQ(Field(video[i], "start"), cluster + relative) << video[i];
    EXPECT_EQ(Field(audio[i], "start"), cluster + relative / 2) << audio[i];
  }
  // After a seek the same times, counted from the target.
  const nvtest::CommandResult seek = Mkvsplit("play --packets --start 1.05 " + file.path());
  ASSERT_EQ(seek.status, 0) << seek.err;
  const std::vector<std::string> samples = LinesStarting(seek.out, "sample pin=Audio ");
  ASSERT_FALSE(samples.empty());
  for (const std::string& line : samples) {
    const long long start = Field(line, "start") + 10500000;
    bool found = false;
    for (const std::string& frame : audio) found = found || Field(frame, "start") == start;
    EXPECT_TRUE(found) << line;
  }
}

// Where a Duration counts from when the first Cluster is far from 0: the reading (a length, or
// counting from 0 on the file's clock) that agrees with the end of the last block, else with the
// Cues; close to 0 it is the length as written.
TEST(DurationOrigin, TheReadingThatAgreesWithTheBlocks) {
  constexpr std::int64_t kMs = 10000;
  struct Case {
    const char* name;
    std::uint64_t first;     // the first Cluster's Timecode (ms)
    bool countsFromZero;     // the Duration written counts from 0 (else it is the length)
    std::size_t lastFrame;   // the size of the last Cluster's video frame
    std::int64_t expected;   // the stream length (ms)
  };
  // The content: six Clusters 2.4 s apart, the last block ending 12.2 s after the first Cluster.
  const Case cases[] = {
      {"from 0, the first Cluster at 0", 0, true, 300, 12200},
      {"from 0 on the clock, 10 s in", 10000, true, 300, 12200},
      {"a length, 10 s in", 10000, false, 300, 12200},
      {"a length, 10 s in, the last Cluster beyond the tail read", 10000, false, 5 << 20, 12200},
      {"from 0 on the clock, 10 s in, the last Cluster beyond the tail read", 10000, true, 5 << 20, 12200},
      {"from 0 on the clock, half a second in: taken as written", 500, true, 300, 12700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MatroskaFileSpec fileSpec = SixClusters();
    for (std::size_t i = 0; i < fileSpec.clusters.size(); ++i) {
      fileSpec.clusters[i].timecode = c.first + i * 2400;
    }
    fileSpec.clusters.back().blocks[0].frames = {Bytes(c.lastFrame, 0x11)};
    fileSpec.duration = static_cast<double>(12200 + (c.countsFromZero ? c.first : 0));
    const Bytes file = nvtest::BuildMatroskaFile(fileSpec);
    auto opened = enginetest::OpenBytes(file);
    ASSERT_EQ(opened->hr, S_OK);
    EXPECT_EQ(opened->Segment()->StreamLength(), c.expected * kMs);
  }
}

}  // namespace
