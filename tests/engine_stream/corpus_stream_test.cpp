// Streaming real files written by independent muxers: the frames against ffprobe's packets,
// chunk boundaries, damaged clusters, the stop time, header-stripped frames, Vorbis headers and
// the frames command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>

#include "cli/cluster_feeder.h"
#include "host/crc32.h"
#include "platform/com/uuids.h"
#include "tests/engine_open/oracle.h"
#include "tests/engine_stream/stream_harness.h"
#include "tests/support/matroska_file.h"
#include "tests/support/run_command.h"

namespace {

using streamtest::Bytes;
using streamtest::FixedChunks;
using streamtest::FrameEvent;
using streamtest::OpenStream;
using streamtest::Stream;

// The corpus folder with the stream media made (once per run) when they are missing.
std::string Corpus() {
  // The lambda runs on the first call and its result is kept for the whole process, so media are
  // made at most once and a failed attempt is not repeated. An empty string means there is no
  // usable corpus.
  static const std::string dir = [] {
    const std::string corpus = oracle::CorpusDir();
    if (corpus.empty() || !oracle::FileExists(corpus + "/h264_aac.mkv")) return std::string();
    // The packet list of offset.mkv stands in for all the made media: when it exists, nothing is
    // made. Without NV_SOURCE_DIR the making is skipped too, and the corpus folder is returned as
    // it is. An empty answer from the maker counts as failure.
    if (!oracle::FileExists(corpus + "/stream/offset.mkv.packets.json") && std::getenv("NV_SOURCE_DIR") != nullptr &&
        nvtest::MakeMediaInCorpus("tests/engine_stream/make_media.sh", "").empty()) {
      return std::string();
    }
    return corpus;
  }();
  return dir;
}

// GTEST_SKIP returns from the function it stands in, so this has to be used in the test body
// itself and before anything that reads media; in a helper it would leave just the helper.
#define REQUIRE_CORPUS()                                                     \
  do {                                                                       \
    if (Corpus().empty()) GTEST_SKIP() << "no test corpus (NV_CORPUS_DIR)"; \
  } while (0)

// The path of a corpus file; stream media live in stream/.
std::string MediaPath(const std::string& name) {
  // Only these names resolve to the folder of made media, so a further made file has to be added
  // here as well.
  const bool made = name == "offset.mkv" || name == "subs_timescale.mkv";
  return Corpus() + (made ? "/stream/" : "/") + name;
}

// Unlike the media, the packet lists are all looked up in stream/, also for files that lie in the
// corpus root.
std::string PacketsPath(const std::string& name) {
  return Corpus() + "/stream/" + name + ".packets.json";
}

// Members are destroyed in reverse order, so the stream goes before the bytes it was opened on.
// Keep the file declared first.
struct OpenedMedia {
  Bytes file;
  std::unique_ptr<Stream> stream;
};

// Opens a corpus file with every supported track selected.
std::unique_ptr<OpenedMedia> OpenMedia(const std::string& name) {
  // On the heap, the file bytes keep their address when the result is handed to the caller, after
  // the stream has been opened on them.
  auto m = std::make_unique<OpenedMedia>();
  m->file = oracle::ReadFile(MediaPath(name));
  m->stream = OpenStream(m->file);
  // An ASSERT cannot be used in a function that returns a value, so a failed open is recorded here
  // and the stream still comes back, with no track selected. Callers that depend on it check
  // openResult themselves.
  EXPECT_EQ(m->stream->openResult, S_OK) << name;
  if (m->stream->openResult == S_OK) m->stream->SelectAll();
  return m;
}

// TrackNumbers in file order: ffprobe's stream index i is the i-th track entry.
std::vector<std::uint64_t> TrackOrder(const CSegment* segment) {
  std::vector<std::uint64_t> numbers;
  for (const CTracks* tracks : segment->m_tracksList) {
    for (const CTrackEntry* track : tracks->m_entries) numbers.push_back(track->m_trackNumber);
  }
  return numbers;
}

// Eight lower-case digits with leading zeros, the form ReadPackets brings ffprobe's hashes to:
// 0x1a2b becomes "00001a2b".
std::string Hex(std::uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", crc);
  return text;
}

// ffprobe's packet of a frame: its track, size, checksum, key flag and, when given, times in
// 100 ns (relative to the first cluster, like the engine's).
struct Packet {
  std::uint64_t track = 0;
  std::uint64_t size = 0;
  std::string crc;
  bool key = false;
  bool hasPts = false;
  std::int64_t pts = 0;
  std::int64_t duration = 0;
};

// Joins the packet list with the opened segment: the segment supplies the track numbers and the
// time origin, so the file must have been opened before this is called. The packets come back in
// file order, ready to be compared index by index with the frame log.
std::vector<Packet> ReadPackets(const std::string& name, const CSegment* segment) {
  const oracle::Json json = oracle::ReadJson(PacketsPath(name));
  const std::vector<std::uint64_t> order = TrackOrder(segment);
  std::vector<std::pair<std::int64_t, std::int64_t>> timeBase;  // per stream: num, den
  const oracle::Json& streams = json["streams"];
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::string tb = streams[i]["time_base"].Str("1/1000");
    // A time base is a fraction in text: "1/1000" splits at the slash into 1 and 1000.
    const std::size_t slash = tb.find('/');
    timeBase.emplace_back(std::stoll(tb.substr(0, slash)), std::stoll(tb.substr(slash + 1)));
  }
  // Timecode times scale is in nanoseconds; dividing by 100 gives the engine's unit. A first
  // cluster at 5000 with scale 1000000 gives 50000000, which is 5 s.
  const std::int64_t origin =
      static_cast<std::int64_t>(segment->m_llFirstClusterTimecode * segment->TimecodeScale() / 100);
  // Multiplies before it divides, so that a fraction below one is not lost: 40 in base 1/1000 is
  // 40 x 1 x 10000000 / 1000 = 400000, or 40 ms.
  auto toRef = [](std::int64_t t, std::pair<std::int64_t, std::int64_t> base) {
    return t * base.first * 10000000 / base.second;
  };

  std::vector<std::pair<std::uint64_t, Packet>> packets;  // file position, packet
  const oracle::Json& list = json["packets"];
  for (std::size_t i = 0; i < list.size(); ++i) {
    const oracle::Json& p = list[i];
    const std::size_t index = static_cast<std::size_t>(p["stream_index"].Num());
    Packet packet;
    // A stream index beyond the track entries yields track 0, which is not a valid Matroska track
    // number, so such a packet shows up as a track mismatch instead of an out-of-range read.
    packet.track = index < order.size() ? order[index] : 0;
    packet.size = static_cast<std::uint64_t>(std::stoull(p["size"].Str("0")));
    const std::string hash = p["data_hash"].Str();
    // Keeps what follows the algorithm name and colon. Without a colon, find returns npos, npos +
    // 1 wraps to 0 and the whole string is kept.
    packet.crc = hash.substr(hash.find(':') + 1);
    std::transform(packet.crc.begin(), packet.crc.end(), packet.crc.begin(), ::tolower);
    packet.key = p["flags"].Str().find('K') != std::string::npos;
    // A packet without a pts leaves hasPts false, and the comparison then skips its time. The
    // origin is subtracted from the pts but not from the duration, which is a length and not a
    // point in time.
    if (!p["pts"].IsNull() && index < timeBase.size()) {
      packet.hasPts = true;
      packet.pts = toRef(std::stoll(p["pts"].Str()), timeBase[index]) - origin;
    }
    if (!p["duration"].IsNull() && index < timeBase.size()) {
      packet.duration = toRef(std::stoll(p["duration"].Str()), timeBase[index]);
    }
    // Frames laced into one block have equal keys here, so the sort below has to be stable to keep
    // them in lace order.
    packets.emplace_back(static_cast<std::uint64_t>(std::stoull(p["pos"].Str("0"))), packet);
  }
  // ffprobe hands packets on in the order its demuxer interleaves them, which may move a frame
  // behind one that follows it in the file; the frames of one block share its position.
  std::stable_sort(packets.begin(), packets.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Packet> ordered;
  for (const auto& entry : packets) ordered.push_back(entry.second);
  return ordered;
}

// ---- Frames against ffprobe -------------------------------------------------------------------

struct MediaCase {
  const char* name;
  std::set<int> lacings;  // lacing kinds the muxer used (checked to be there)
};

const MediaCase kMedia[] = {
    {"h264_aac.mkv", {LacingNone}},                    // ffmpeg
    {"h264_aac_mkvmerge.mkv", {LacingNone, LacingXiph}},  // mkvmerge laces AAC with Xiph sizes
    {"vp8_vorbis.webm", {LacingNone}},
    {"mpeg2_ac3.mkv", {LacingNone}},
    // mkvmerge: AC-3 fixed-size, Vorbis EBML, MP3 fixed-size and EBML
    {"laced_audio.mkv", {LacingNone, LacingFixed, LacingEbml}},
    {"subtitles.mkv", {LacingNone, LacingXiph}},          // text in BlockGroups with duration
    {"timescale.mkv", {LacingNone, LacingXiph}},          // TimecodeScale 100000
    {"multi_audio.mkv", {LacingNone, LacingXiph}},
    {"offset.mkv", {LacingNone}},                         // first Cluster at 5 s
    {"subs_timescale.mkv", {LacingNone, LacingXiph}},     // BlockDuration in 0.1 ms
};

class FramesEqualPackets : public testing::TestWithParam<MediaCase> {};

TEST_P(FramesEqualPackets, OrderSizeChecksumKeyAndTimes) {
  REQUIRE_CORPUS();
  const MediaCase& c = GetParam();
  auto media = OpenMedia(c.name);
  // OpenMedia merely records a failed open, so the test has to stop here before it feeds the
  // stream.
  ASSERT_EQ(media->stream->openResult, S_OK);
  Stream& s = *media->stream;
  ASSERT_EQ(streamtest::FeedFile(s, FixedChunks(0x10000)).hr, S_OK);
  const std::vector<Packet> packets = ReadPackets(c.name, s.Segment());
  const std::vector<FrameEvent>& frames = s.log.frames;

  // The loop indexes both lists with the same i, so equal lengths must be established first.
  ASSERT_EQ(frames.size(), packets.size());
  std::set<int> lacings;
  int timed = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const FrameEvent& f = frames[i];
    const Packet& p = packets[i];
    // Track, size and checksum are asserted because one lost or extra frame shifts all that
    // follow, and the first mismatch is the useful one. Key flag and times are merely expected, so
    // a wrong value does not hide later ones.
    ASSERT_EQ(f.track, p.track) << c.name << " frame " << i;
    ASSERT_EQ(f.data.size(), p.size) << c.name << " frame " << i;
    ASSERT_EQ(Hex(Crc32(0, f.data.data(), f.data.size())), p.crc) << c.name << " frame " << i;
    EXPECT_EQ(f.key != 0, p.key) << c.name << " frame " << i;
    lacings.insert(f.lacing);
    // ffprobe times the first frame of a block from the block; later laces it derives itself.
    if (f.indexInBlock == 0 && p.hasPts) {
      EXPECT_EQ(f.start, p.pts) << c.name << " frame " << i;
      ++timed;
    }
    const CTrackEntry* track = s.Segment()->FindTrackEntry(f.track);
    // The engine is expected to report a duration for subtitles alone. For other tracks it must be
    // 0, even where ffprobe gives the packet a duration.
    if (track->m_trackType == TRACK_TYPE_SUBTITLE) {
      EXPECT_EQ(f.duration, p.duration) << c.name << " frame " << i;
      EXPECT_GT(f.duration, 0);
    } else {
      EXPECT_EQ(f.duration, 0);
    }
  }
  // Guards against an empty pass: if no packet had a pts, the time comparison above would never
  // have run.
  EXPECT_GT(timed, 0);
  // The check goes one way. A listed kind must occur, while a kind that occurs without being
  // listed does not fail the test.
  for (int kind : c.lacings) EXPECT_TRUE(lacings.count(kind)) << c.name << " lacing " << kind;
}

INSTANTIATE_TEST_SUITE_P(Corpus, FramesEqualPackets, testing::ValuesIn(kMedia),
                         [](const testing::TestParamInfo<MediaCase>& info) {
                           // Test names may hold just letters, digits and underscores, and must be
                           // unique, so "offset.mkv" becomes "offset_mkv". Two media names must
                           // not become equal through this.
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// ---- Chunk boundaries -------------------------------------------------------------------------

TEST(CorpusChunks, SplitSizesDeliverWhatOneBufferDelivers) {
  REQUIRE_CORPUS();
  for (const char* name : {"h264_aac.mkv", "h264_aac_mkvmerge.mkv", "vp8_vorbis.webm",
                           "mpeg2_ac3.mkv", "laced_audio.mkv", "subtitles.mkv"}) {
    SCOPED_TRACE(name);
    auto whole = OpenMedia(name);
    // The single-buffer run is the reference here; whether its frames are right is the business of
    // the comparison with ffprobe above.
    ASSERT_EQ(streamtest::FeedWhole(*whole->stream).hr, S_OK);
    const std::vector<FrameEvent>& expected = whole->stream->log.frames;
    ASSERT_FALSE(expected.empty());

    std::vector<std::pair<std::string, streamtest::ChunkSizer>> sizers;
    // The tiny sizes cut through element IDs, sizes and block headers, so that state has to
    // survive between calls; the large ones mostly cut through frame data.
    for (std::size_t size : {1, 2, 3, 7, 4096, 65536}) {
      sizers.emplace_back("chunks of " + std::to_string(size), FixedChunks(size));
    }
    for (unsigned seed : {1u, 2u, 3u}) {
      // The generator is shared through a pointer, so copies of the sizer continue one sequence
      // instead of each starting over from the seed.
      auto rng = std::make_shared<std::mt19937>(seed);
      sizers.emplace_back("random sizes, seed " + std::to_string(seed), [rng] {
        // The lower bound is 1, so a chunk is never empty; the upper bound of 65536 is included.
        return std::uniform_int_distribution<std::size_t>(1, 0x10000)(*rng);
      });
    }
    for (const auto& [how, sizer] : sizers) {
      // Each sizer gets a fresh stream, because a stream does not deliver the same data a second
      // time until it is reset.
      auto m = OpenMedia(name);
      const streamtest::FeedResult r = streamtest::FeedFile(*m->stream, sizer);
      EXPECT_EQ(r.hr, S_OK) << how;
      ASSERT_EQ(m->stream->log.frames.size(), expected.size()) << how;
      EXPECT_TRUE(m->stream->log.frames == expected) << how;
    }
  }
}

// ---- Damage -----------------------------------------------------------------------------------

// Seeded random bytes written inside every other cluster: no crash, sync regained at the next
// Cluster, and every frame of an undamaged cluster delivered unchanged.
TEST(CorpusDamage, UndamagedClustersAreDeliveredUnchanged) {
  REQUIRE_CORPUS();
  for (const char* name : {"h264_aac.mkv", "h264_aac_mkvmerge.mkv", "laced_audio.mkv"}) {
    SCOPED_TRACE(name);
    // The cluster positions come from mkvinfo's listing, not from the engine under test.
    const oracle::Mkvinfo info = oracle::ReadMkvinfo(Corpus() + "/" + name + ".mkvinfo.txt");
    std::vector<oracle::MkvinfoElement> clusters;
    for (const auto& e : info.topLevel) {
      if (e.name == "Cluster") clusters.push_back(e);
    }
    ASSERT_GE(clusters.size(), 4u);

    auto clean = OpenMedia(name);
    streamtest::FeedWhole(*clean->stream);
    // Keyed by the engine's cluster position, which must count from the same origin as mkvinfo's,
    // since the set of damaged positions is looked up with these keys.
    std::map<std::int64_t, std::vector<FrameEvent>> byCluster;
    for (const FrameEvent& f : clean->stream->log.frames) byCluster[f.clusterPosition].push_back(f);

    int damagedChanged = 0;  // damaged clusters whose frames did change (the damage bit)
    for (unsigned seed = 1; seed <= 6; ++seed) {
      std::mt19937 rng(seed);
      auto media = std::make_unique<OpenedMedia>();
      media->file = oracle::ReadFile(MediaPath(name));
      std::set<std::int64_t> damaged;
      // Odd seeds start at cluster 2 and even seeds at cluster 1, so over the seeds both halves
      // get damaged. Cluster 0 is always left intact, as the damaged file still has to open and
      // give the time origin.
      for (std::size_t k = 1 + seed % 2; k < clusters.size(); k += 2) {
        const auto& c = clusters[k];
        // Size covers header and data, so the difference is the header length: position 1000, size
        // 212 and data size 200 give 1012. Damage starts there, which leaves the ID and size of
        // each Cluster readable for finding sync again.
        const std::uint64_t dataStart = c.position + (c.size - c.dataSize);
        // Mostly frame bytes; two near the cluster's start, where the Timecode and the first
        // block headers are, so that the walk itself meets damage.
        for (int n = 0; n < 8; ++n) {
          // Both bounds are inclusive: the first two writes fall in the first 49 data bytes, and
          // the minimum keeps them inside a cluster shorter than that.
          const std::uint64_t last = n < 2 ? std::min(dataStart + 48, c.position + c.size - 1)
                                           : c.position + c.size - 1;
          const std::uint64_t at =
              std::uniform_int_distribution<std::uint64_t>(dataStart, last)(rng);
          // The random byte may equal the one it replaces, so a single write is not certain to
          // change anything.
          media->file[at] = static_cast<std::uint8_t>(rng());
        }
        damaged.insert(static_cast<std::int64_t>(c.position));
      }
      media->stream = OpenStream(media->file);
      ASSERT_EQ(media->stream->openResult, S_OK);
      media->stream->SelectAll();
      // A generator of its own keeps the chunk sizes independent of how many numbers the damage
      // loop has drawn; with a fixed seed, a failure can be repeated.
      auto rngChunks = std::make_shared<std::mt19937>(seed * 77);
      streamtest::FeedFile(*media->stream, [rngChunks] {
        return std::uniform_int_distribution<std::size_t>(1, 0x10000)(*rngChunks);
      });

      std::map<std::int64_t, std::vector<FrameEvent>> got;
      for (const FrameEvent& f : media->stream->log.frames) got[f.clusterPosition].push_back(f);
      for (const auto& [position, frames] : byCluster) {
        if (damaged.count(position)) {
          if (!(got[position] == frames)) ++damagedChanged;
          continue;
        }
        // Looking up a position that delivered nothing creates an empty list, so a cluster lost
        // altogether fails the comparison and is reported with 0 frames.
        EXPECT_TRUE(got[position] == frames)
            << "seed " << seed << ": cluster at " << position << " delivered "
            << got[position].size() << " of " << frames.size() << " frames";
      }
    }
    // Counted over all seeds and not per cluster, since some damage may leave the frames as they
    // were. Zero would mean the damage never had an effect and the test proved nothing.
    EXPECT_GT(damagedChanged, 0);
  }
}

// ---- The stop time ----------------------------------------------------------------------------

// A stop 2 s after the start: reading ends once the video and the audio track are past 2.5 s,
// although the subtitle tracks never get there, and nothing past 2.5 s is delivered.
TEST(CorpusStop, StreamEndsOnceVideoAndAudioArePastTheStop) {
  REQUIRE_CORPUS();
  auto media = OpenMedia("subtitles.mkv");
  Stream& s = *media->stream;
  // In units of 100 ns: 20000000 is 2 s and 5000000 is half a second more, 2.5 s together.
  const REFERENCE_TIME stop = 20000000 + 5000000;
  s.engine->m_rtCurrentDuration = stop;
  CClusterFeeder feeder;
  // The flag is passed by address, so a change the host makes to it during the run is visible to
  // the feeder.
  ASSERT_EQ(feeder.Run(s.engine.get(), s.host.source, &s.host.endRequested), S_OK);
  EXPECT_TRUE(s.host.endRequested);
  // Fewer bytes than the cluster data holds shows that reading really ended early, and not merely
  // that late frames were dropped.
  EXPECT_LT(feeder.BytesRead(), s.DataEnd(media->file.size()) - s.DataStart());

  // What a run without a stop delivers up to the stop time: every frame of every block that
  // starts at or before it (the frames of a laced block share its start).
  auto unstopped = OpenMedia("subtitles.mkv");
  streamtest::FeedWhole(*unstopped->stream);
  std::map<std::uint64_t, std::size_t> expected;
  for (const FrameEvent& f : unstopped->stream->log.frames) {
    if (f.start <= stop) ++expected[f.track];
  }
  std::map<std::uint64_t, std::size_t> got;
  for (const FrameEvent& f : s.log.frames) {
    EXPECT_LE(f.start, stop);
    ++got[f.track];
  }
  for (const auto& [track, count] : expected) {
    const CTrackEntry* entry = s.Segment()->FindTrackEntry(track);
    if (entry->m_trackType == TRACK_TYPE_SUBTITLE) {
      // Subtitles may fall short: reading ends where video and audio are past the stop, and a
      // subtitle block stored later in the file can still start before it.
      EXPECT_LE(got[track], count) << track;
    } else {
      EXPECT_EQ(got[track], count) << track;
    }
  }
  // The subtitle tracks have events after the stop that never came into play.
  std::size_t subtitlesAfter = 0;
  for (const FrameEvent& f : unstopped->stream->log.frames) {
    if (f.start > stop && s.Segment()->FindTrackEntry(f.track)->m_trackType == TRACK_TYPE_SUBTITLE) {
      ++subtitlesAfter;
    }
  }
  EXPECT_GT(subtitlesAfter, 0u);
}

// ---- Header stripping -------------------------------------------------------------------------

// A real AC-3 track whose frames share a prefix: moved into ContentCompSettings by the test
// writer, it comes back in front of every frame, laced or not.
TEST(CorpusHeaderStripping, StrippedPrefixIsPutBackOnEveryFrame) {
  REQUIRE_CORPUS();
  const Bytes raw = oracle::ReadFile(Corpus() + "/ac3_192k.ac3");
  // At 192 kbit/s, 768 bytes last 768 x 8 / 192000 s = 32 ms, the step by which the block times
  // advance below.
  constexpr std::size_t kFrame = 768;
  ASSERT_GE(raw.size(), kFrame * 40);
  std::vector<Bytes> frames;
  // An incomplete frame at the end of the file is left out.
  for (std::size_t at = 0; at + kFrame <= raw.size(); at += kFrame) {
    frames.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(at),
                        raw.begin() + static_cast<std::ptrdiff_t>(at + kFrame));
  }
  // Starts at a full frame and shrinks to the shortest match with frame 0, which gives the longest
  // prefix that all frames share. Frame 0 compared with itself matches fully and changes nothing.
  std::size_t shared = kFrame;
  for (const Bytes& f : frames) {
    shared = std::min<std::size_t>(
        shared, static_cast<std::size_t>(
                    std::mismatch(f.begin(), f.end(), frames[0].begin()).first - f.begin()));
  }
  ASSERT_GE(shared, 2u);  // the sync word 0B 77 at least
  const Bytes prefix(frames[0].begin(), frames[0].begin() + static_cast<std::ptrdiff_t>(shared));

  nvtest::MatroskaFileSpec fileSpec;
  nvtest::TrackSpec track;
  track.number = 1;
  track.uid = 77;
  track.type = 2;
  track.codecId = "A_AC3";
  track.headerStripping = prefix;
  fileSpec.tracks = {track};
  fileSpec.cues = false;
  const nvtest::Lacing lacings[] = {nvtest::Lacing::None, nvtest::Lacing::Xiph,
                                    nvtest::Lacing::Fixed, nvtest::Lacing::Ebml};
  std::size_t next = 0;
  std::int16_t time = 0;
  for (int cluster = 0; next < frames.size(); ++cluster) {
    nvtest::ClusterSpec c;
    // Clusters lie 1000 apart, and eight blocks hold at most 2 x 1 + 6 x 3 = 20 frames, or 20 x 32
    // = 640 units. Block times therefore stay short of the next cluster and well within 16 bits.
    c.timecode = static_cast<std::uint64_t>(cluster) * 1000;
    time = 0;
    for (int b = 0; b < 8 && next < frames.size(); ++b) {
      nvtest::BlockSpec block;
      block.track = 1;
      block.timecode = time;
      // Eight blocks go through the four kinds twice, and each cluster begins one kind further on.
      block.lacing = lacings[(cluster + b) % 4];
      block.frames.clear();
      // All stripped frames have the same length, 768 less the prefix, which fixed-size lacing
      // requires.
      const std::size_t count = block.lacing == nvtest::Lacing::None ? 1 : 3;
      for (std::size_t i = 0; i < count && next < frames.size(); ++i, ++next) {
        block.frames.emplace_back(frames[next].begin() + static_cast<std::ptrdiff_t>(shared),
                                  frames[next].end());
      }
      // When the frames run out, a laced block may be left with one frame; it is then written
      // without lacing.
      if (block.frames.size() == 1) block.lacing = nvtest::Lacing::None;
      time = static_cast<std::int16_t>(time + 32 * block.frames.size());
      c.blocks.push_back(block);
    }
    fileSpec.clusters.push_back(c);
  }
  const Bytes file = nvtest::BuildMatroskaFile(fileSpec);
  auto s = OpenStream(file);
  ASSERT_EQ(s->openResult, S_OK);
  s->SelectAll();
  streamtest::FeedFile(*s, FixedChunks(0x10000));
  ASSERT_EQ(s->log.frames.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(s->log.frames[i].data, frames[i]) << "frame " << i;
  }
}

// ---- Vorbis header packets --------------------------------------------------------------------

TEST(CorpusVorbis, HeaderPacketsOfARealTrackAfterTheDiscontinuity) {
  REQUIRE_CORPUS();
  Bytes file = oracle::ReadFile(MediaPath("vp8_vorbis.webm"));
  auto s = OpenStream(file);
  ASSERT_EQ(s->openResult, S_OK);
  s->Select(1);
  // The header packets go to pins connected with this subtype, so with the default one the header
  // log would stay empty.
  s->Select(2, MEDIASUBTYPE_Vorbis2);
  streamtest::FeedFile(*s, FixedChunks(0x10000));
  ASSERT_EQ(s->log.headers.size(), 1u);
  const auto& packets = s->log.headers[0].packets;
  ASSERT_EQ(packets.size(), 3u);
  // A Vorbis header packet begins with its type, 1 for identification, 3 for comment and 5 for
  // setup, followed by the six letters "vorbis". Hence the minimum of 7 bytes below.
  const BYTE kinds[] = {0x01, 0x03, 0x05};
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_GE(packets[i].size(), 7u);
    EXPECT_EQ(packets[i][0], kinds[i]);
    EXPECT_EQ(std::string(packets[i].begin() + 1, packets[i].begin() + 7), "vorbis");
    total += packets[i].size();
  }
  const ValueBuffer* codecPrivate = s->Segment()->FindTrackEntry(2)->CodecPrivate();
  EXPECT_LT(total, codecPrivate->length());
  // Allows at most 6 bytes of lace header: one for the count, one for the 30-byte identification
  // packet and up to four for the comment packet, which may then be 1019 bytes long (3 x 255 +
  // 254).
  EXPECT_GE(total + 4, codecPrivate->length() - 2);  // a small lace header in front
  EXPECT_FALSE(s->log.Track(2).empty());
}

// ---- mkvsplit frames --------------------------------------------------------------------------

std::string RunCommand(const std::string& command, int* status) {
  const nvtest::CommandResult run = nvtest::RunCommand(command);
  *status = run.status;
  return run.out;
}

TEST(FramesCommand, LinesJsonAndSummaryMatchThePackets) {
  REQUIRE_CORPUS();
  const char* binary = std::getenv("NV_BINARY_DIR");
  if (!binary) GTEST_SKIP() << "NV_BINARY_DIR not set";
  const std::string mkvsplit = std::string(binary) + "/cli/mkvsplit";
  if (!oracle::FileExists(mkvsplit)) GTEST_SKIP() << "mkvsplit not built";
  const std::string path = MediaPath("h264_aac_mkvmerge.mkv");

  auto media = OpenMedia("h264_aac_mkvmerge.mkv");
  const std::vector<Packet> packets = ReadPackets("h264_aac_mkvmerge.mkv", media->stream->Segment());
  streamtest::FeedWhole(*media->stream);
  const std::vector<FrameEvent>& frames = media->stream->log.frames;
  // The expected lines below take fields from both lists at the same index.
  ASSERT_EQ(frames.size(), packets.size());

  int status = -1;
  const std::string lines = RunCommand(mkvsplit + " frames '" + path + "'", &status);
  EXPECT_EQ(status, 0);
  std::string expected;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    char line[160];
    // The checksum is ffprobe's while the other fields come from the frame log, so the command's
    // own CRC is held against an independent source.
    std::snprintf(line, sizeof line, "frame track=%llu start=%lld size=%zu key=%d crc32=%s\n",
                  static_cast<unsigned long long>(frames[i].track),
                  static_cast<long long>(frames[i].start), frames[i].data.size(), frames[i].key,
                  packets[i].crc.c_str());
    expected += line;
    bytes += frames[i].data.size();
  }
  const std::string summary = "summary tracks=2 blocks=" + std::to_string(media->stream->log.blocks) +
                              " frames=" + std::to_string(frames.size()) + " bytes=" + std::to_string(bytes) + "\n";
  // Comparing the complete output also fixes the order of the lines and rules out anything printed
  // besides them.
  EXPECT_EQ(lines, expected + summary);

  const std::string json = RunCommand(mkvsplit + " frames '" + path + "' --json", &status);
  EXPECT_EQ(status, 0);
  char first[200];
  // JSON writes the key flag as true or false, where the text form writes a number.
  std::snprintf(first, sizeof first,
                "{\"event\":\"frame\",\"track\":%llu,\"start\":%lld,\"size\":%zu,\"key\":%s,"
                "\"crc32\":\"%s\"}\n",
                static_cast<unsigned long long>(frames[0].track),
                static_cast<long long>(frames[0].start), frames[0].data.size(), frames[0].key ? "true" : "false",
                packets[0].crc.c_str());
  EXPECT_EQ(json.substr(0, json.find('\n') + 1), first);
  // One line for each frame and one for the summary.
  EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), static_cast<long>(frames.size() + 1));
  // The search starts before the final newline and so finds the one that ends the line before the
  // last. In "a\nb\n" it starts at index 2, finds index 1 and leaves "b\n".
  EXPECT_EQ(json.substr(json.rfind('\n', json.size() - 2) + 1),
            "{\"event\":\"summary\",\"tracks\":2,\"blocks\":" + std::to_string(media->stream->log.blocks) +
                ",\"frames\":" + std::to_string(frames.size()) + ",\"bytes\":" + std::to_string(bytes) + "}\n");

  const std::string quiet = RunCommand(mkvsplit + " frames '" + path + "' --quiet", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(quiet, summary);

  // The two failures have different exit statuses: 1 for a file that cannot be opened, 2 for a
  // call without a file name.
  RunCommand(mkvsplit + " frames /nonexistent/file.mkv 2>/dev/null", &status);
  EXPECT_EQ(status, 1);
  RunCommand(mkvsplit + " frames 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
}

}  // namespace
