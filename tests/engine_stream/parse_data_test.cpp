// ParseData, the track processors and the discontinuity step on fixtures built in code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "ebml/primitives.h"
#include "platform/com/uuids.h"
#include "platform/os/trace.h"
#include "tests/engine_stream/stream_harness.h"
#include "tests/support/ebml_writer.h"
#include "tests/support/matroska_file.h"

namespace {

using nvtest::BlockSpec;
using nvtest::ClusterSpec;
using nvtest::EbmlWriter;
using nvtest::Lacing;
using nvtest::MatroskaFileSpec;
using nvtest::TrackSpec;
using streamtest::Bytes;
using streamtest::EventLog;
using streamtest::FeedWhole;
using streamtest::FixedChunks;
using streamtest::FrameEvent;
using streamtest::OpenStream;
using streamtest::Stream;

TrackSpec Track(std::uint64_t number, std::uint64_t type, const char* codec) {
  TrackSpec t;
  t.number = number;
  t.uid = 0x100 + number;
  t.type = type;
  t.codecId = codec;
  return t;
}

BlockSpec Simple(std::uint64_t track, std::int16_t timecode, std::vector<Bytes> frames,
                 bool key = true, Lacing lacing = Lacing::None) {
  BlockSpec b;
  b.track = track;
  b.timecode = timecode;
  b.frames = std::move(frames);
  b.keyframe = key;
  b.lacing = lacing;
  return b;
}

BlockSpec Group(std::uint64_t track, std::int16_t timecode, Bytes frame, bool key,
                std::uint64_t duration = 0) {
  BlockSpec b = Simple(track, timecode, {std::move(frame)}, key);
  b.inGroup = true;
  b.duration = duration;
  b.reference = -40;
  return b;
}

ClusterSpec Cluster(std::uint64_t timecode, std::vector<BlockSpec> blocks) {
  ClusterSpec c;
  c.timecode = timecode;
  c.blocks = std::move(blocks);
  return c;
}

// Video 1, audio 2 (with header stripping 0x0B 0x77), subtitle 3; the clusters vary by test.
MatroskaFileSpec ThreeTrackSpec(std::vector<ClusterSpec> clusters) {
  MatroskaFileSpec fileSpec;
  TrackSpec audio = Track(2, 2, "A_AC3");
  audio.headerStripping = {0x0B, 0x77};
  fileSpec.tracks = {Track(1, 1, "V_MPEG4/ISO/AVC"), audio, Track(3, 0x11, "S_TEXT/UTF8")};
  fileSpec.clusters = std::move(clusters);
  fileSpec.cues = false;
  return fileSpec;
}

// A file whose clusters exercise the main paths of the walk: SimpleBlocks with and without the
// key flag, BlockGroups with and without ReferenceBlock, BlockDuration, the three lacings, a
// negative relative timecode and a header-stripped track.
MatroskaFileSpec EveryPathSpec() {
  return ThreeTrackSpec({
      Cluster(0, {Simple(1, 0, {Bytes{0x65, 0x01, 0x02}}),
                  Simple(2, 0, {Bytes{0x10, 0x11}, Bytes{0x12}, Bytes{0x13, 0x14, 0x15}}, true,
                         Lacing::Xiph),
                  Simple(1, 40, {Bytes{0x41, 0x9A}}, false),
                  Group(3, 20, Bytes{'h', 'i'}, true, 1500),
                  Simple(2, 32, {Bytes{0x20, 0x21}, Bytes{0x22, 0x23}}, true, Lacing::Fixed)}),
      Cluster(1000, {Group(1, 0, Bytes{0x65, 0x03}, true), Group(1, 40, Bytes{0x41, 0x04}, false),
                     Simple(2, -3, {Bytes{0x30}, Bytes(300, 0x31), Bytes{0x32}}, true,
                            Lacing::Ebml)}),
  });
}

Bytes Build(const MatroskaFileSpec& fileSpec, nvtest::MatroskaFileLayout* layout = nullptr) {
  return nvtest::BuildMatroskaFile(fileSpec, layout);
}

std::vector<FrameEvent> WholeLog(const Bytes& file) {
  auto s = OpenStream(file);
  EXPECT_EQ(s->openResult, S_OK);
  if (s->openResult != S_OK) return {};
  s->SelectAll();
  EXPECT_EQ(FeedWhole(*s).hr, S_OK);
  return s->log.frames;
}

// ---- What one pass delivers -------------------------------------------------------------------

TEST(ParseDataTest, DeliversEveryFrameWithTimesFlagsAndRestoredPrefix) {
  const Bytes file = Build(EveryPathSpec());
  const std::vector<FrameEvent> frames = WholeLog(file);

  struct Row {
    std::uint64_t track;
    std::int64_t start;
    int key;
    std::int64_t duration;
    Bytes data;
  };
  const Row expected[] = {
      {1, 0, 1, 0, {0x65, 0x01, 0x02}},
      {2, 0, 1, 0, {0x0B, 0x77, 0x10, 0x11}},  // Xiph lacing, prefix back in front
      {2, 0, 1, 0, {0x0B, 0x77, 0x12}},
      {2, 0, 1, 0, {0x0B, 0x77, 0x13, 0x14, 0x15}},
      {1, 400000, 0, 0, {0x41, 0x9A}},          // SimpleBlock without the key flag
      {3, 200000, 1, 15000000, {'h', 'i'}},     // BlockDuration 1500 ms
      {2, 320000, 1, 0, {0x0B, 0x77, 0x20, 0x21}},  // fixed lacing
      {2, 320000, 1, 0, {0x0B, 0x77, 0x22, 0x23}},
      {1, 10000000, 1, 0, {0x65, 0x03}},        // Block without ReferenceBlock: key
      {1, 10400000, 0, 0, {0x41, 0x04}},        // Block with ReferenceBlock: not key
      {2, 9970000, 1, 0, {0x0B, 0x77, 0x30}},   // relative timecode -3, EBML lacing
      {2, 9970000, 1, 0, Bytes{0x0B, 0x77}},
      {2, 9970000, 1, 0, {0x0B, 0x77, 0x32}},
  };
  ASSERT_EQ(frames.size(), std::size(expected));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    Bytes data = expected[i].data;
    if (i == 11) data.insert(data.end(), 300, 0x31);
    EXPECT_EQ(frames[i].track, expected[i].track) << i;
    EXPECT_EQ(frames[i].start, expected[i].start) << i;
    EXPECT_EQ(frames[i].key, expected[i].key) << i;
    EXPECT_EQ(frames[i].duration, expected[i].duration) << i;
    EXPECT_EQ(frames[i].data, data) << i;
  }
}

// Times are relative to the first Cluster's Timecode, in the file's TimecodeScale; a negative
// relative timecode reaches back before its cluster; BlockDuration counts TimecodeScale units.
TEST(ParseDataTest, TimesFollowFirstClusterAndTimecodeScale) {
  struct Case {
    std::uint64_t scale;
    std::uint64_t firstCluster;
    std::uint64_t cluster;
    std::int16_t relative;
    std::uint64_t duration;
    std::int64_t start;
    std::int64_t rtDuration;
  };
  const Case cases[] = {
      {1000000, 5000, 5000, 0, 0, 0, 0},                 // first cluster at 5 s starts at 0
      {1000000, 0, 100, -3, 0, 970000, 0},               // (97 - 0) x 10000
      {1000000, 50, 100, -3, 0, 470000, 0},              // (97 - 50) x 10000
      {100000, 0, 30000, 5, 0, 30005000, 0},             // 0.1 ms units
      {1000000, 0, 0, 20, 1500, 200000, 15000000},       // 1.5 s
      {100000, 0, 0, 20, 15000, 20000, 15000000},        // 15000 x 0.1 ms = 1.5 s, not 150 s
      {1000000000, 0, 2, 1, 2, 30000000, 20000000},      // one-second units
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " cluster " << c.cluster);
    MatroskaFileSpec fileSpec = ThreeTrackSpec({Cluster(c.firstCluster, {Simple(1, 0, {Bytes{1}})})});
    if (c.cluster != c.firstCluster) fileSpec.clusters.push_back(Cluster(c.cluster, {}));
    fileSpec.clusters.back().blocks.push_back(Group(3, c.relative, Bytes{'x'}, true, c.duration));
    fileSpec.timecodeScale = c.scale;
    const Bytes file = Build(fileSpec);
    const std::vector<FrameEvent> frames = WholeLog(file);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().track, 3u);
    EXPECT_EQ(frames.back().start, c.start);
    EXPECT_EQ(frames.back().duration, c.rtDuration);
  }
}

// ---- Chunk boundaries -------------------------------------------------------------------------

// Split sizes of the style table, plus every split point of the small fixtures: the frames are
// those of one whole buffer.
TEST(ParseDataTest, ChunkBoundariesDoNotMatter) {
  struct Fixture {
    const char* name;
    Bytes file;
  };
  std::vector<Fixture> fixtures;
  fixtures.push_back({"every path", Build(EveryPathSpec())});
  fixtures.push_back({"minimal", Build(nvtest::MinimalFileSpec())});
  {
    // Subtitles in BlockGroups and an unknown-size cluster.
    MatroskaFileSpec fileSpec = ThreeTrackSpec({Cluster(0, {Simple(1, 0, {Bytes{0x65}}),
                                                        Group(3, 10, Bytes{'a', 'b'}, true, 900)}),
                                            Cluster(2000, {Group(3, 0, Bytes{'c'}, true, 100),
                                                           Simple(2, 7, {Bytes{0x01, 0x02}})})});
    fileSpec.clusters[1].unknownSize = true;
    fileSpec.cues = false;
    fixtures.push_back({"subtitles, unknown-size cluster", Build(fileSpec)});
  }
  {
    // A live stream: the Segment and every Cluster of unknown size, Tags after the clusters.
    MatroskaFileSpec fileSpec = EveryPathSpec();
    fileSpec.unknownSegmentSize = true;
    fileSpec.seekHead = false;
    for (ClusterSpec& c : fileSpec.clusters) c.unknownSize = true;
    EbmlWriter tags;
    tags.Binary(MkvId::Tags, {0x73, 0x73, 0x80});
    fileSpec.afterCues = tags.bytes();
    fixtures.push_back({"live stream", Build(fileSpec)});
  }
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const std::vector<FrameEvent> whole = WholeLog(f.file);
    ASSERT_FALSE(whole.empty());
    auto probe = OpenStream(f.file);
    const std::uint64_t from = probe->DataStart();
    const std::uint64_t to = probe->DataEnd(f.file.size());

    for (std::size_t size : {1, 2, 3, 7, 4096, 65536}) {
      auto s = OpenStream(f.file);
      s->SelectAll();
      EXPECT_EQ(streamtest::FeedFile(*s, FixedChunks(size)).hr, S_OK);
      EXPECT_EQ(s->log.frames, whole) << "chunks of " << size;
    }
    for (std::uint64_t split = 1; split < to - from; ++split) {
      auto s = OpenStream(f.file);
      s->SelectAll();
      bool first = true;
      streamtest::FeedFile(*s, [&]() -> std::size_t {
        if (!first) return static_cast<std::size_t>(to - from);
        first = false;
        return static_cast<std::size_t>(split);
      });
      ASSERT_EQ(s->log.frames, whole) << "split at " << split;
    }
  }
}

// Cluster data with damage of every kind the walk recognises, fed whole, in single bytes and at
// every split point: each damaged cluster loses what follows the damage, the next Cluster is
// found again, and the positions stay right.
TEST(ParseDataTest, DamageIsSkippedToTheNextClusterAtAnySplit) {
  const Bytes file = Build(ThreeTrackSpec({Cluster(0, {Simple(1, 0, {Bytes{0x65}})})}));

  EbmlWriter w;
  auto cluster = [&](std::uint64_t tc, std::vector<BlockSpec> blocks) {
    w.Raw(nvtest::ClusterElement(Cluster(tc, std::move(blocks))));
  };
  // 1. An element outside the cluster set (a Cues ID) in the middle of a cluster.
  w.Open(MkvId::Cluster).Uint(MkvId::Timecode, 100);
  w.Raw(nvtest::BlockElement(Simple(1, 0, {Bytes{0xA1, 0xA1}})));
  w.Binary(MkvId::Cues, {0x01, 0x02, 0x03});
  w.Raw(nvtest::BlockElement(Simple(1, 1, {Bytes{0xDE, 0xAD}})));  // dropped
  w.Close();
  // 2. Garbage between clusters.
  w.Garbage(9, true, 7);
  cluster(200, {Simple(1, 0, {Bytes{0xB2}})});
  // 3. A block of a track that Tracks does not list, then one that would be fine.
  cluster(300, {Simple(9, 0, {Bytes{0x99}}), Simple(1, 1, {Bytes{0xDE, 0xAD}})});
  // 4. A block whose size, smaller than its cluster, reaches past the cluster's end: it must
  //    not carry the walk over the next Cluster header.
  w.Open(MkvId::Cluster).Uint(MkvId::Timecode, 400);
  w.Raw(nvtest::BlockElement(Simple(1, 0, {Bytes{0xC4}})));
  w.Void(60);
  w.ElementWithSize(MkvId::SimpleBlock, 40, nvtest::SimpleBlockBody(1, 1, 0x80, {0xDE}));
  w.Close();
  // 5. Xiph lace sizes that add up to more than the block.
  w.Open(MkvId::Cluster).Uint(MkvId::Timecode, 500);
  w.Binary(MkvId::SimpleBlock, {0x81, 0x00, 0x00, 0x82, 0x01, 0xFF, 0x10, 0xEE, 0xEE});
  w.Raw(nvtest::BlockElement(Simple(1, 1, {Bytes{0xDE, 0xAD}})));
  w.Close();
  // 6. BlockGroup children the walk does not list (Slices, and DiscardPadding as ffmpeg writes
  //    it in the first audio block) are stepped over; the cluster goes on.
  constexpr ElementId kDiscardPadding = 0x75A2;
  w.Open(MkvId::Cluster).Uint(MkvId::Timecode, 600);
  w.Open(MkvId::BlockGroup)
      .Binary(MkvId::Block, nvtest::SimpleBlockBody(1, 0, 0x00, {0xE6}))
      .Binary(MkvId::Slices, {0xE8, 0x81, 0xCC})
      .Binary(kDiscardPadding, {0x00, 0x10});
  w.Close();
  w.Raw(nvtest::BlockElement(Simple(1, 2, {Bytes{0xE7}})));
  w.Close();
  // 7. A Cluster of unknown size (the one-byte form) whose walk meets garbage: what follows is
  //    lost until the next Cluster.
  w.Header(MkvId::Cluster, nvtest::kUnknownSize, 1).Uint(MkvId::Timecode, 650);
  w.Raw(nvtest::BlockElement(Simple(1, 0, {Bytes{0x65, 0x0A}})));
  w.Garbage(5, false, 3);
  w.Raw(nvtest::BlockElement(Simple(1, 1, {Bytes{0xDE, 0xAD}})));  // dropped
  // 8. A Cluster of unknown size (the eight-byte form) ends where a top-level element (Tags)
  //    begins; that element is stepped over whole and the next Cluster follows.
  w.Header(MkvId::Cluster, nvtest::kUnknownSize, 8).Uint(MkvId::Timecode, 660);
  w.Raw(nvtest::BlockElement(Simple(1, 0, {Bytes{0x66}})));
  w.Binary(MkvId::Tags, {0xA3, 0x83, 0x81, 0x00, 0x00});  // a SimpleBlock's bytes, inside Tags
  cluster(700, {Simple(1, 0, {Bytes{0xF7}})});
  const Bytes data = w.bytes();
  const std::uint64_t base = file.size();

  const std::vector<std::pair<std::int64_t, Bytes>> expected = {
      {1000000, {0xA1, 0xA1}}, {2000000, {0xB2}}, {4000000, {0xC4}},
      {6000000, {0xE6}},       {6020000, {0xE7}}, {6500000, {0x65, 0x0A}},
      {6600000, {0x66}},       {7000000, {0xF7}},
  };
  auto check = [&](const Stream& s, const std::string& how) {
    ASSERT_EQ(s.log.frames.size(), expected.size()) << how;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(s.log.frames[i].start, expected[i].first) << how << " #" << i;
      EXPECT_EQ(s.log.frames[i].data, expected[i].second) << how << " #" << i;
    }
  };

  auto run = [&](const streamtest::ChunkSizer& next) {
    auto s = OpenStream(file);
    s->Select(1);
    EXPECT_EQ(streamtest::Feed(*s, data, 0, data.size(), next, base).hr, S_OK);
    return s;
  };
  {
    auto s = run(FixedChunks(data.size()));
    check(*s, "whole");
    // The last Cluster's header set the cluster position.
    const std::uint64_t lastCluster = data.size() - nvtest::ClusterElement(Cluster(700, {
                                                        Simple(1, 0, {Bytes{0xF7}})})).size();
    EXPECT_EQ(s->engine->m_llClusterPosition, static_cast<LONGLONG>(base + lastCluster));
    EXPECT_FALSE(s->engine->m_bResync);
  }
  check(*run(FixedChunks(1)), "single bytes");
  for (std::size_t split = 1; split < data.size(); ++split) {
    bool first = true;
    auto s = run([&]() -> std::size_t {
      if (!first) return data.size();
      first = false;
      return split;
    });
    check(*s, "split at " + std::to_string(split));
  }
}

// The stream keeps the damage that lost sync, named: the element and its file position; the
// scan that follows does not overwrite it, and a reset clears it.
TEST(ParseDataTest, DamageIsNamedWhereSyncWasLost) {
  const Bytes file = Build(ThreeTrackSpec({Cluster(0, {Simple(1, 0, {Bytes{0x65}})})}));
  EbmlWriter w;
  w.Open(MkvId::Cluster).Uint(MkvId::Timecode, 100);
  w.Raw(nvtest::BlockElement(Simple(1, 0, {Bytes{0xA1, 0xA1}})));
  w.Binary(MkvId::Cues, {0x01, 0x02, 0x03});
  w.Raw(nvtest::BlockElement(Simple(1, 1, {Bytes{0xDE, 0xAD}})));
  w.Close();
  w.Garbage(9, true, 7);
  w.Raw(nvtest::ClusterElement(Cluster(200, {Simple(1, 0, {Bytes{0xB2}})})));
  const Bytes data = w.bytes();
  const Bytes cuesId{0x1C, 0x53, 0xBB, 0x6B};
  const std::uint64_t cuesAt =
      static_cast<std::uint64_t>(std::search(data.begin(), data.end(), cuesId.begin(), cuesId.end()) - data.begin());
  auto s = OpenStream(file);
  s->Select(1);
  EXPECT_EQ(streamtest::Feed(*s, data, 0, data.size(), FixedChunks(data.size()), file.size()).hr, S_OK);
  const ParseStatus& status = s->engine->m_streamStatus;
  EXPECT_EQ(status.code, StatusCode::kBadCluster);
  EXPECT_EQ(status.id, MkvId::Cues);
  EXPECT_EQ(status.position, file.size() + cuesAt);
  s->engine->ResetStreamState();
  EXPECT_TRUE(s->engine->m_streamStatus.Ok());
}

// ---- One call, looked at closely --------------------------------------------------------------

struct OneCall {
  std::unique_ptr<Stream> stream;
  Bytes file;
  HRESULT hr = E_FAIL;
  ULONG consumed = 0;
};

// Opens a video-only file and hands data to one ParseData call at position base.
OneCall ParseOnce(const Bytes& data, std::size_t length, std::uint64_t base = 100000) {
  OneCall r;
  r.file = Build(ThreeTrackSpec({Cluster(0, {Simple(1, 0, {Bytes{0x65}})})}));
  r.stream = OpenStream(r.file);
  r.stream->Select(1);
  r.stream->Select(2);
  r.hr = r.stream->engine->ParseData(data.data(), static_cast<LONG>(length),
                                      static_cast<LONGLONG>(base), &r.consumed);
  return r;
}

TEST(ParseDataTest, ArgumentsAndEmptyChunks) {
  OneCall r = ParseOnce(Bytes{0x1F}, 0);
  EXPECT_EQ(r.hr, S_FALSE);
  EXPECT_EQ(r.consumed, 0u);
  ULONG consumed = 7;
  EXPECT_EQ(r.stream->engine->ParseData(nullptr, 4, 0, &consumed), E_POINTER);
  const BYTE byte = 0;
  EXPECT_EQ(r.stream->engine->ParseData(&byte, 1, 0, nullptr), E_POINTER);
  EXPECT_EQ(r.stream->engine->ParseData(&byte, -5, 0, &consumed), S_FALSE);
  EXPECT_EQ(consumed, 0u);
}

// Where a chunk may end, and what the call then reports as finished with.
TEST(ParseDataTest, ChunkEndingInsideAnElementStopsBeforeIt) {
  EbmlWriter w;
  w.Open(MkvId::Cluster);
  const auto timecodeMark = w.Mark();
  w.Uint(MkvId::Timecode, 0);
  const auto groupMark = w.Mark();
  w.Raw(nvtest::BlockElement(Group(1, 0, Bytes(50, 0x65), true)));
  const auto blockMark = w.Mark();
  w.Raw(nvtest::BlockElement(Simple(2, 0, {Bytes(20, 0x0A)})));
  w.Close();
  const Bytes data = w.bytes();
  const std::size_t clusterHeader = w.OffsetOf(timecodeMark);
  const std::size_t groupStart = w.OffsetOf(groupMark);
  const std::size_t blockStart = w.OffsetOf(blockMark);

  struct Case {
    const char* what;
    std::size_t length;
    std::size_t consumed;
    std::size_t frames;
  };
  const Case cases[] = {
      {"inside the Cluster ID", 2, 0, 0},
      {"inside the Timecode", clusterHeader + 2, clusterHeader, 0},
      {"one byte into the BlockGroup", groupStart + 1, groupStart, 0},
      {"inside the BlockGroup's data", groupStart + 20, groupStart, 0},
      {"inside the second block's header", blockStart + 1, blockStart, 1},
      {"inside the second block's frame", blockStart + 10, blockStart, 1},
      {"at the end", data.size(), data.size(), 2},
  };
  for (const Case& c : cases) {
    OneCall r = ParseOnce(data, c.length);
    EXPECT_EQ(r.hr, S_OK) << c.what;
    EXPECT_EQ(r.consumed, c.consumed) << c.what;
    EXPECT_EQ(r.stream->log.frames.size(), c.frames) << c.what;
    EXPECT_FALSE(r.stream->engine->m_bResync) << c.what;
  }
}

TEST(ParseDataTest, FlushingDropsTheChunkUnparsed) {
  const Bytes data = nvtest::ClusterElement(Cluster(0, {Simple(1, 0, {Bytes{0x65}})}));
  OneCall r = ParseOnce(data, 0);
  r.stream->host.flushing = true;
  ULONG consumed = 0;
  EXPECT_EQ(r.stream->engine->ParseData(data.data(), static_cast<LONG>(data.size()), 0,
                                        &consumed),
            S_OK);
  EXPECT_EQ(consumed, data.size());
  EXPECT_TRUE(r.stream->log.frames.empty());
}

// A block of a listed track that is not selected is stepped over without losing sync; one of a
// track Tracks does not list drops the rest of its cluster.
TEST(ParseDataTest, UnselectedAndUnlistedTracks) {
  const Bytes data = [] {
    Bytes d = nvtest::ClusterElement(Cluster(0, {Simple(3, 0, {Bytes{0x33}}),
                                                 Simple(1, 0, {Bytes{0x11}}),
                                                 Simple(7, 0, {Bytes{0x77}}),
                                                 Simple(1, 1, {Bytes{0xDE}})}));
    const Bytes next = nvtest::ClusterElement(Cluster(10, {Simple(1, 0, {Bytes{0x12}})}));
    d.insert(d.end(), next.begin(), next.end());
    return d;
  }();
  OneCall r = ParseOnce(data, data.size());
  EXPECT_EQ(r.consumed, data.size());
  ASSERT_EQ(r.stream->log.frames.size(), 2u);
  EXPECT_EQ(r.stream->log.frames[0].data, Bytes{0x11});
  EXPECT_EQ(r.stream->log.frames[1].data, Bytes{0x12});
}

// An element larger than the caller can ever hand over whole is damage, not a reason to wait
// for ever (in an unknown-size cluster nothing else bounds it).
TEST(ParseDataTest, ElementLargerThanThePendingLimitIsDamage) {
  EbmlWriter w;
  w.Open(MkvId::Cluster).Uint(MkvId::Timecode, 0);
  w.Header(MkvId::SimpleBlock, CMkvElementParser::kMaxPendingBytes + 1);
  w.Raw(nvtest::SimpleBlockBody(1, 0, 0x80, {0xDE}));
  w.CloseUnknown();
  const Bytes next = nvtest::ClusterElement(Cluster(10, {Simple(1, 0, {Bytes{0x12}})}));
  Bytes data = w.bytes();
  data.insert(data.end(), next.begin(), next.end());

  OneCall r = ParseOnce(data, data.size());
  EXPECT_EQ(r.consumed, data.size());
  ASSERT_EQ(r.stream->log.frames.size(), 1u);
  EXPECT_EQ(r.stream->log.frames[0].data, Bytes{0x12});

  // Just under the limit the parser waits for the rest.
  EbmlWriter v;
  v.Open(MkvId::Cluster).Uint(MkvId::Timecode, 0);
  const auto blockMark = v.Mark();
  v.Header(MkvId::SimpleBlock, CMkvElementParser::kMaxPendingBytes - 16);
  v.Raw(nvtest::SimpleBlockBody(1, 0, 0x80, {0xDE}));
  v.CloseUnknown();
  const Bytes waiting = v.bytes();
  OneCall q = ParseOnce(waiting, waiting.size());
  EXPECT_EQ(q.consumed, v.OffsetOf(blockMark));
  EXPECT_FALSE(q.stream->engine->m_bResync);
}

// ---- Dropping, the seek time, the reference time and the stop time ----------------------------

TEST(ParseDataTest, SameDataTwiceIsDeliveredOnceUntilReset) {
  const Bytes file = Build(EveryPathSpec());
  auto s = OpenStream(file);
  s->SelectAll();
  FeedWhole(*s);
  const std::size_t once = s->log.frames.size();
  FeedWhole(*s);
  EXPECT_EQ(s->log.frames.size(), once);
  EXPECT_EQ(s->engine->ResetStreamState(), S_OK);
  FeedWhole(*s);
  EXPECT_EQ(s->log.frames.size(), 2 * once);
}

TEST(ParseDataTest, SeekTimeDropsEarlierVideoOnlyAndReferenceTimeShiftsAll) {
  MatroskaFileSpec fileSpec = ThreeTrackSpec({
      Cluster(9000, {Simple(1, 0, {Bytes{0x01}}), Simple(2, 0, {Bytes{0x02}})}),
      Cluster(9600, {Simple(1, 0, {Bytes{0x03}}), Simple(2, -100, {Bytes{0x04}}),
                     Simple(1, 40, {Bytes{0x05}}, false)}),
  });
  const Bytes file = Build(fileSpec);
  auto s = OpenStream(file);
  s->SelectAll();
  // As after a seek to 10 s (relative to the first cluster at 9 s) whose video seek point is the
  // keyframe 0.6 s before it.
  s->host.refPTS = 10000000;
  s->engine->m_seekTimes.video = 6000000;
  FeedWhole(*s);
  struct Row {
    std::uint64_t track;
    std::int64_t start;
    Bytes data;
  };
  const Row expected[] = {
      {2, -10000000, {0x0B, 0x77, 0x02}},  // audio is not held back by the seek time
      {1, -4000000, {0x03}},   // the keyframe at 9.6 s
      {2, -5000000, {0x0B, 0x77, 0x04}},
      {1, -3600000, {0x05}},
  };
  ASSERT_EQ(s->log.frames.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(s->log.frames[i].track, expected[i].track) << i;
    EXPECT_EQ(s->log.frames[i].start, expected[i].start) << i;
    EXPECT_EQ(s->log.frames[i].data, expected[i].data) << i;
  }
}

// The stream ends once every selected video and audio track has a sample past the stop time;
// a subtitle track with nothing past it does not hold the end back.
TEST(ParseDataTest, StopTimeEndsTheStreamWhenVideoAndAudioArePast) {
  std::vector<ClusterSpec> clusters;
  for (std::uint64_t second = 0; second < 6; ++second) {
    ClusterSpec c = Cluster(second * 1000, {Simple(1, 0, {Bytes{BYTE(second)}}),
                                            Simple(2, 500, {Bytes{BYTE(0x40 + second)}})});
    if (second == 0) c.blocks.push_back(Group(3, 100, Bytes{'s'}, true, 500));
    clusters.push_back(c);
  }
  const Bytes file = Build(ThreeTrackSpec(clusters));

  struct Case {
    REFERENCE_TIME duration;
    std::size_t videoFrames;
    std::size_t audioFrames;
    bool ended;
  };
  const Case cases[] = {
      {25000000, 3, 3, true},   // video up to 2 s, audio up to 2.5 s
      {30000000, 4, 3, true},   // 3 s exactly is still delivered
      {INT64_MAX, 6, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    auto s = OpenStream(file);
    s->SelectAll();
    s->engine->m_rtCurrentDuration = c.duration;
    // One cluster per chunk, as a pull reader would stop between chunks.
    streamtest::FeedFile(*s, FixedChunks(16));
    EXPECT_EQ(s->log.Track(1).size(), c.videoFrames);
    EXPECT_EQ(s->log.Track(2).size(), c.audioFrames);
    EXPECT_EQ(s->log.Track(3).size(), 1u);
    EXPECT_EQ(s->host.endRequested != FALSE, c.ended);
    for (const FrameEvent& e : s->log.frames) EXPECT_LE(e.start, c.duration);
    // The flags are cleared for the next run once the end is requested.
    for (std::uint64_t t : {1, 2, 3}) {
      EXPECT_FALSE(s->Segment()->FindTrackEntry(t)->m_bStopReached) << t;
    }
  }
}

TEST(StopTrackerTest, EndOnlyOnceEveryVideoAndAudioTrackIsPast) {
  const Bytes file = Build(ThreeTrackSpec({Cluster(0, {Simple(1, 0, {Bytes{1}})})}));
  auto s = OpenStream(file);
  CSegment* segment = s->Segment();
  CTrackEntry* video = segment->FindTrackEntry(1);
  CTrackEntry* audio = segment->FindTrackEntry(2);
  CTrackEntry* subtitle = segment->FindTrackEntry(3);
  BOOL end = FALSE;
  EXPECT_EQ(MarkTrackReachedStop(nullptr, video, &end), E_POINTER);
  EXPECT_EQ(MarkTrackReachedStop(segment, nullptr, &end), E_POINTER);
  EXPECT_EQ(MarkTrackReachedStop(segment, video, nullptr), E_POINTER);

  struct Case {
    const char* what;
    bool selectAudio;
    std::vector<CTrackEntry*> reached;
    bool ended;
  };
  const Case cases[] = {
      {"video only", true, {video}, false},
      {"subtitle only", true, {subtitle}, false},
      {"video and subtitle", true, {video, subtitle}, false},
      {"video then audio", true, {video, audio}, true},
      {"audio unselected", false, {video}, true},
      {"unselected audio reported", false, {audio}, false},
  };
  for (const Case& c : cases) {
    for (CTrackEntry* t : {video, audio, subtitle}) {
      t->m_bSelected = TRUE;
      t->m_bStopReached = FALSE;
    }
    audio->m_bSelected = c.selectAudio ? TRUE : FALSE;
    end = FALSE;
    for (CTrackEntry* t : c.reached) EXPECT_EQ(MarkTrackReachedStop(segment, t, &end), S_OK);
    EXPECT_EQ(end != FALSE, c.ended) << c.what;
    if (c.ended) {
      for (CTrackEntry* t : {video, audio, subtitle}) EXPECT_FALSE(t->m_bStopReached) << c.what;
    }
  }
  // Once the end is requested, further reports change nothing.
  end = TRUE;
  video->m_bStopReached = FALSE;
  EXPECT_EQ(MarkTrackReachedStop(segment, video, &end), S_OK);
  EXPECT_FALSE(video->m_bStopReached);
}

// ---- The processors called directly ----------------------------------------------------------

TEST(ProcessorTest, ArgumentChecksAndLacingFailure) {
  const Bytes file = Build(ThreeTrackSpec({Cluster(0, {Simple(1, 0, {Bytes{1}})})}));
  auto s = OpenStream(file);
  s->SelectAll();
  CMkvElementParser& e = *s->engine;
  CTrackEntry* video = s->Segment()->FindTrackEntry(1);
  const BYTE payload[4] = {1, 2, 3, 4};
  LONGLONG used = 99;

  struct Case {
    const char* what;
    const BYTE* payload;
    LONGLONG available;
    LONGLONG length;
    bool nullConsumed;
    bool nullTrack;
    HRESULT hr;
  };
  const Case cases[] = {
      {"null payload", nullptr, 4, 4, false, false, E_POINTER},
      {"null consumed", payload, 4, 4, true, false, E_POINTER},
      {"null track", payload, 4, 4, false, true, E_POINTER},
      {"empty payload", payload, 4, 0, false, false, S_FALSE},
      {"nothing available", payload, 0, 4, false, false, S_FALSE},
      {"less available than the payload", payload, 3, 4, false, false, S_FALSE},
  };
  for (const Case& c : cases) {
    used = 99;
    const HRESULT hr = e.ProcessVideoTrack(c.payload, c.available, c.length, 1000,
                                           c.nullConsumed ? nullptr : &used,
                                           c.nullTrack ? nullptr : video, TRUE);
    EXPECT_EQ(hr, c.hr) << c.what;
    if (!c.nullConsumed && hr != E_POINTER) {
      EXPECT_EQ(used, 0) << c.what;
    }
  }

  // Lace sizes that add up to more than the block: E_FAIL, nothing handed on.
  e.m_block.m_flags = 0x82;  // Xiph lacing
  const BYTE laced[6] = {0x01, 0xFF, 0x10, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(e.ProcessAudioTrack(laced, 6, 6, 2000, &used, s->Segment()->FindTrackEntry(2), TRUE),
            E_FAIL);
  EXPECT_EQ(used, 0);
  EXPECT_TRUE(s->log.frames.empty());

  // A good block: the whole payload consumed, delivered once, not again at the same position.
  e.m_block.m_flags = 0x80;
  EXPECT_EQ(e.ProcessVideoTrack(payload, 4, 4, 3000, &used, video, TRUE), S_OK);
  EXPECT_EQ(used, 4);
  EXPECT_EQ(e.ProcessVideoTrack(payload, 4, 4, 3000, &used, video, TRUE), S_OK);
  EXPECT_EQ(used, 4);
  EXPECT_EQ(s->log.frames.size(), 1u);
  EXPECT_EQ(e.m_llLastVideoPosition, 3000);
}

TEST(ProcessorTest, SubtitlesNotifyTheirTimeBeforeEachDelivery) {
  const Bytes file = Build(ThreeTrackSpec({Cluster(0, {Group(3, 70, Bytes{'a'}, true, 100)}),
                                           Cluster(1000, {Group(3, 5, Bytes{'b'}, true)})}));
  auto s = OpenStream(file);
  s->Select(3);
  s->Select(3);  // a second pin on the same track
  s->host.refPTS = 200000;
  FeedWhole(*s);
  EXPECT_EQ(s->host.subtitleTimes, (std::vector<REFERENCE_TIME>{500000, 500000, 9850000, 9850000}));
  ASSERT_EQ(s->log.frames.size(), 4u);
  EXPECT_EQ(s->log.frames[0].duration, 1000000);
  EXPECT_EQ(s->log.frames[2].duration, 0);  // a group without BlockDuration
}

// The per-block lines at level 5: written only when the threshold allows, with the values of
// the block; an audio block handed over again writes the skip line.
std::vector<std::string>& TraceLines() {
  static std::vector<std::string> lines;
  return lines;
}

void RecordTrace(ULONG level, const char* format, va_list args) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  TraceLines().push_back(std::to_string(level) + " " + line);
}

TEST(ProcessorTest, TraceLinesAtLevelFive) {
  const Bytes file = Build(ThreeTrackSpec({Cluster(7, {Simple(1, 0, {Bytes{1}})}),
                                           Cluster(9, {Simple(2, -1, {Bytes{2}})})}));
  for (ULONG level : {4u, 5u}) {
    SCOPED_TRACE(level);
    TraceLines().clear();
    SetTraceSink(&RecordTrace);
    SetTraceLevel(level);
    auto s = OpenStream(file);
    s->SelectAll();
    s->host.refPTS = 5000;
    FeedWhole(*s);
    FeedWhole(*s);  // handed over again: the audio block is skipped
    SetTraceLevel(0);
    SetTraceSink(nullptr);
    if (level < 5) {
      EXPECT_TRUE(TraceLines().empty());
      continue;
    }
    char address[32];
    std::snprintf(address, sizeof address, "0x%x", TraceAddress(s->engine.get()));
    const std::string max = std::to_string(INT64_MAX);
    const std::vector<std::string> expected = {
        std::string("5 MKVSplitter ") + address +
            " ProcessVideoTrack: ClusterTimeCode = 7, m_iTimeCode = 0, rtTimeStamp = -5000, "
            "rtTimeAbsolute = 0, m_rtRefPTS = 5000, m_rtCurrentDuration = " + max + "\n",
        std::string("5 MKVSplitter ") + address +
            " ProcessAudioTrack: ClusterTimeCode = 9, m_iTimeCode = -1, rtTimeStamp = 5000, "
            "rtTimeAbsolute = 10000, m_rtRefPTS = 5000, m_rtCurrentDuration = " + max + "\n",
        "5 MKVSplitter  CMkvElementParser::ProcessAudioTrack()  Skip Sample rtTimeStamp = 5000, "
        "rtTimeAbsolute = 10000, m_rtRefPTS = 5000\n",
    };
    EXPECT_EQ(TraceLines(), expected);
  }
}

// ---- ScanBlockGroup and ResetStreamState ------------------------------------------------------

TEST(ScanBlockGroupTest, FindsReferenceAndDuration) {
  auto group = [](std::initializer_list<Bytes> children) {
    Bytes out;
    for (const Bytes& c : children) out.insert(out.end(), c.begin(), c.end());
    return out;
  };
  const Bytes block = {0xA1, 0x84, 0x81, 0x00, 0x00, 0x00};
  const Bytes reference = {0xFB, 0x81, 0xD8};
  const Bytes duration = {0x9B, 0x82, 0x05, 0xDC};
  const Bytes longDuration = {0x9B, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Bytes nested = {0xA0, 0x84, 0x9B, 0x82, 0x00, 0x07};
  struct Case {
    const char* what;
    Bytes data;
    HRESULT hr;
    BOOL hasReference;
    std::uint64_t duration;
  };
  const Case cases[] = {
      {"block only", group({block}), S_OK, FALSE, 0},
      {"reference and duration", group({block, reference, duration}), S_OK, TRUE, 1500},
      {"duration before the block", group({duration, block}), S_OK, FALSE, 1500},
      {"nested group is entered", group({nested, block}), S_OK, FALSE, 7},
      {"child past the group", Bytes{0xA1, 0x85, 0x81, 0x00}, E_FAIL, FALSE, 0},
      {"values before damage stay", group({reference, Bytes{0x00, 0x81}}), E_FAIL, TRUE, 0},
      {"duration wider than 8 bytes", group({reference, longDuration}), E_FAIL, TRUE, 0},
      {"empty", Bytes{}, S_OK, FALSE, 0},
  };
  const Bytes file = Build(ThreeTrackSpec({Cluster(0, {Simple(1, 0, {Bytes{1}})})}));
  auto s = OpenStream(file);
  for (const Case& c : cases) {
    BOOL hasReference = 7;
    std::uint64_t d = 7;
    EXPECT_EQ(s->engine->ScanBlockGroup(c.data.data(), c.data.size(), &hasReference, &d), c.hr)
        << c.what;
    EXPECT_EQ(hasReference, c.hasReference) << c.what;
    EXPECT_EQ(d, c.duration) << c.what;
  }
  BOOL hasReference = 0;
  std::uint64_t d = 0;
  EXPECT_EQ(s->engine->ScanBlockGroup(block.data(), block.size(), nullptr, &d), E_POINTER);
  EXPECT_EQ(s->engine->ScanBlockGroup(block.data(), block.size(), &hasReference, nullptr),
            E_POINTER);
}

TEST(ResetStreamStateTest, ReturnsToTheFirstClusterState) {
  const Bytes file = Build(ThreeTrackSpec({Cluster(300, {Simple(1, 0, {Bytes{1}})}),
                                           Cluster(900, {Simple(1, 0, {Bytes{1}})})}));
  auto s = OpenStream(file);
  CMkvElementParser& e = *s->engine;
  e.m_llClusterTimecode = 900;
  e.m_seekTimes.video = e.m_seekTimes.audio = e.m_seekTimes.subtitle = 5;
  e.m_llLastVideoPosition = e.m_llLastAudioPosition = e.m_llLastSubtitlePosition = 77;
  e.m_bResync = TRUE;
  e.m_pSegment->m_bSeekScanDone = TRUE;
  const LONGLONG clusterPosition = e.m_llClusterPosition;
  EXPECT_EQ(e.ResetStreamState(), S_OK);
  EXPECT_EQ(e.m_llClusterTimecode, 300u);
  EXPECT_EQ(e.m_seekTimes.video, -1);
  EXPECT_EQ(e.m_seekTimes.audio, -1);
  EXPECT_EQ(e.m_seekTimes.subtitle, -1);
  EXPECT_EQ(e.m_llLastVideoPosition, 0);
  EXPECT_EQ(e.m_llLastAudioPosition, 0);
  EXPECT_EQ(e.m_llLastSubtitlePosition, 0);
  EXPECT_FALSE(e.m_bResync);
  EXPECT_FALSE(e.m_pSegment->m_bSeekScanDone);
  EXPECT_EQ(e.m_llClusterPosition, clusterPosition);
}

// ---- Vorbis header packets after a discontinuity ----------------------------------------------

Bytes XiphPrivate(const std::vector<Bytes>& packets) {
  Bytes out = {static_cast<BYTE>(packets.size() - 1)};
  for (std::size_t i = 0; i + 1 < packets.size(); ++i) {
    std::size_t n = packets[i].size();
    while (n >= 255) {
      out.push_back(255);
      n -= 255;
    }
    out.push_back(static_cast<BYTE>(n));
  }
  for (const Bytes& p : packets) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(DiscontinuityTest, VorbisHeadersGoOnlyToPinsConnectedWithTheVorbisSubtype) {
  const std::vector<Bytes> packets = {Bytes(30, 0x01), Bytes(300, 0x03), Bytes(40, 0x05)};
  struct Case {
    const char* what;
    Bytes codecPrivate;
    bool sent;
  };
  Bytes overlong = XiphPrivate(packets);
  overlong[1] = 0xFF;  // the first size run now claims more than there is
  overlong.resize(6);
  const Case cases[] = {
      {"three packets", XiphPrivate(packets), true},
      {"sizes past the CodecPrivate", overlong, false},
      {"a count byte only", Bytes{0x02}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MatroskaFileSpec fileSpec = ThreeTrackSpec(
        {Cluster(0, {Simple(2, 0, {Bytes{0xAA}}), Simple(1, 0, {Bytes{0x65}})})});
    fileSpec.tracks[1] = Track(2, 2, "A_VORBIS");
    fileSpec.tracks[1].codecPrivate = c.codecPrivate;
    const Bytes file = Build(fileSpec);
    auto s = OpenStream(file);
    ASSERT_EQ(s->openResult, S_OK);
    s->Select(2, MEDIASUBTYPE_Vorbis2);
    s->Select(2, MEDIASUBTYPE_Vorbis);
    s->Select(2);  // not connected
    s->Select(1, MEDIASUBTYPE_Vorbis2);  // a video pin is never sent Vorbis headers
    s->host.rate = 2.0;
    FeedWhole(*s);
    EXPECT_EQ(s->engine->m_dRate, 2.0);
    EXPECT_FALSE(s->engine->m_bDiscontinuity);
    if (c.sent) {
      ASSERT_EQ(s->log.headers.size(), 1u);
      EXPECT_EQ(s->log.headers[0].track, 2u);
      EXPECT_EQ(s->log.headers[0].packets, packets);
    } else {
      EXPECT_TRUE(s->log.headers.empty());
    }
    // Every data frame still arrives, and each discontinuity sends the headers again.
    EXPECT_EQ(s->log.Track(2).size(), 3u);
    s->engine->ResetStreamState();
    FeedWhole(*s);
    EXPECT_EQ(s->log.headers.size(), c.sent ? 2u : 0u);
  }
}

}  // namespace
