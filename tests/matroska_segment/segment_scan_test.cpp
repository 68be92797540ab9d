// The Segment's window-by-window scan: the needed-size protocol, the jump over the clusters with
// the SeekHead, the top-level layouts it meets, damaged data, and that where a window ends does
// not change what it finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "matroska/segment.h"
#include "tests/matroska_segment/scan_harness.h"
#include "tests/matroska_segment/segment_fixture.h"

namespace nvtest {
namespace {

constexpr std::uint64_t kWhole = ~std::uint64_t{0};

std::uint64_t DataSizeAt(const Bytes& file, std::uint64_t position) {
  ElementId id = 0;
  std::uint64_t idLength = 0, size = 0, sizeLength = 0;
  EXPECT_EQ(ReadElementId(&id, file.data() + position, file.size() - position, &idLength), S_OK);
  EXPECT_EQ(ReadElementSize(&size, file.data() + position + idLength,
                            file.size() - position - idLength, &sizeLength),
            S_OK);
  return size;
}

Bytes ChaptersElement() {
  EbmlWriter w;
  w.Open(MkvId::Chapters).Open(0x45B9).Uint(0x45BC, 7).Close().Close();  // EditionEntry, UID
  return w.bytes();
}

Bytes TagsElement(const Bytes& content) {
  EbmlWriter w;
  w.Open(MkvId::Tags).Raw(content).Close();
  return w.bytes();
}

Bytes AttachmentsElement(std::size_t contentBytes) {
  EbmlWriter w;
  w.Open(MkvId::Attachments).Open(0x61A7).Binary(0x465C, Bytes(contentBytes, 0x1A)).Close().Close();
  return w.bytes();
}

// Tracks with a video track whose CodecPrivate makes the element larger than small windows.
Piece LargeTracksPiece() {
  std::vector<TrackSpec> tracks = MinimalFileSpec().tracks;
  tracks[0].codecPrivate = Bytes(3000, 0x42);
  return TracksPiece(tracks, "tracks");
}

// ---------------------------------------------------------------------------------------------
// One call of Parse on a chosen window of a fixture: result, consumed count and needed size.

struct ProtocolCase {
  const char* name;
  std::vector<Piece> (*pieces)();
  // Window [dataPosition, end) and the expected file position where consumed ends.
  std::uint64_t (*windowEnd)(const SegmentFile& f, const std::vector<Piece>& p);
  HRESULT result;
  std::uint64_t (*consumedEnd)(const SegmentFile& f, const std::vector<Piece>& p);
  // Expected needed size; 0: the window's length.
  std::uint64_t (*needed)(const SegmentFile& f, const std::vector<Piece>& p);
};

std::vector<Piece> InfoTracksClusters() {
  return {InfoPiece(), TracksPiece(), ClusterPiece(0, 200, "c0"), ClusterPiece(1000, 200, "c1"),
          CuesPiece({0, 1000})};
}

const ProtocolCase kProtocolCases[] = {
    {"TracksLargerThanWindow", InfoTracksClusters,
     [](const SegmentFile& f, const std::vector<Piece>&) { return f["tracks"] + 20; },
     ERROR_MORE_DATA, [](const SegmentFile& f, const std::vector<Piece>&) { return f["tracks"]; },
     [](const SegmentFile& f, const std::vector<Piece>&) {
       return DataSizeAt(f.file, f["tracks"]) + 65536;
     }},
    {"EndsInsideId", InfoTracksClusters,
     [](const SegmentFile& f, const std::vector<Piece>&) { return f["tracks"] + 2; },
     ERROR_MORE_DATA, [](const SegmentFile& f, const std::vector<Piece>&) { return f["tracks"]; },
     nullptr},
    {"EndsInsideSize", InfoTracksClusters,
     [](const SegmentFile& f, const std::vector<Piece>&) { return f["c0"] + 5; },
     ERROR_MORE_DATA, [](const SegmentFile& f, const std::vector<Piece>&) { return f["c0"]; },
     nullptr},
    // A window that ends exactly between two elements before the Segment's end asks for the next
    // window instead of ending the scan.
    {"EndsBetweenElements", InfoTracksClusters,
     [](const SegmentFile& f, const std::vector<Piece>& p) { return f.End("tracks", p); },
     ERROR_MORE_DATA,
     [](const SegmentFile& f, const std::vector<Piece>& p) { return f.End("tracks", p); },
     nullptr},
    {"EndsInsideSecondCluster", InfoTracksClusters,
     [](const SegmentFile& f, const std::vector<Piece>&) { return f["c1"] + 10; },
     ERROR_MORE_DATA, [](const SegmentFile& f, const std::vector<Piece>&) { return f["c1"]; },
     [](const SegmentFile& f, const std::vector<Piece>&) {
       return DataSizeAt(f.file, f["c1"]) + 65536;
     }},
    {"WholeSegment", InfoTracksClusters,
     [](const SegmentFile& f, const std::vector<Piece>&) -> std::uint64_t { return f.file.size(); },
     S_OK,
     [](const SegmentFile& f, const std::vector<Piece>&) -> std::uint64_t { return f.file.size(); },
     nullptr},
    // A stray byte between two top-level elements is stepped over and counted once.
    {"StrayByteCountedOnce",
     [] {
       return std::vector<Piece>{InfoPiece(), RawPiece({0x00}, "stray"), TracksPiece(),
                                 ClusterPiece(0, 20, "c0")};
     },
     [](const SegmentFile& f, const std::vector<Piece>&) -> std::uint64_t { return f.file.size(); },
     S_OK,
     [](const SegmentFile& f, const std::vector<Piece>&) -> std::uint64_t { return f.file.size(); },
     nullptr},
    // Attachments are stepped over as a whole without asking for a window that holds them: the
    // next window starts after them.
    {"AttachmentsPastWindow",
     [] {
       return std::vector<Piece>{InfoPiece(), TracksPiece(),
                                 RawPiece(AttachmentsElement(5000), "attachments"),
                                 ClusterPiece(0, 20, "c0")};
     },
     [](const SegmentFile& f, const std::vector<Piece>&) { return f["attachments"] + 100; },
     ERROR_MORE_DATA,
     [](const SegmentFile& f, const std::vector<Piece>& p) { return f.End("attachments", p); },
     nullptr},
    // A top-level size at the limit is taken: the Segment asks for a window of it plus the
    // margin (which the open then refuses as too large).
    {"SizeAtLimitAsksForWindow",
     [] {
       return std::vector<Piece>{InfoPiece(),
                                 RawPiece({0x12, 0x54, 0xC3, 0x67, 0x13, 0x1F, 0xFF, 0xEF}, "tags"),
                                 TracksPiece(), ClusterPiece(0, 30, "c0")};
     },
     [](const SegmentFile& f, const std::vector<Piece>&) -> std::uint64_t { return f.file.size(); },
     ERROR_MORE_DATA,
     [](const SegmentFile& f, const std::vector<Piece>&) { return f["tags"]; },
     [](const SegmentFile&, const std::vector<Piece>&) -> std::uint64_t {
       return 52428783 + 65536;
     }},
    // The whole Segment without a Cluster: incomplete.
    {"NoClusterFails",
     [] { return std::vector<Piece>{InfoPiece(), TracksPiece()}; },
     [](const SegmentFile& f, const std::vector<Piece>&) -> std::uint64_t { return f.file.size(); },
     E_FAIL,
     [](const SegmentFile& f, const std::vector<Piece>&) -> std::uint64_t { return f.file.size(); },
     nullptr},
};

class SegmentProtocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(SegmentProtocol, OneCall) {
  const ProtocolCase& c = GetParam();
  const std::vector<Piece> pieces = c.pieces();
  const SegmentFile f = BuildSegment(pieces);
  const std::uint64_t end = c.windowEnd(f, pieces);
  const std::uint64_t length = end - f.dataPosition;
  Bytes window(f.file.begin() + f.dataPosition, f.file.begin() + end);

  CSegment segment;
  segment.SetDataPosition(f.dataPosition);
  segment.SetDataSize(f.file.size() - f.dataPosition);
  std::uint64_t needed = 0, consumed = 0;
  EXPECT_EQ(segment.Parse(window.data(), length, segment.DataSize(), f.dataPosition, &needed,
                          &consumed),
            c.result);
  EXPECT_EQ(f.dataPosition + consumed, c.consumedEnd(f, pieces));
  EXPECT_EQ(needed, c.needed ? c.needed(f, pieces) : length);
}

INSTANTIATE_TEST_SUITE_P(Cases, SegmentProtocol, ::testing::ValuesIn(kProtocolCases),
                         [](const ::testing::TestParamInfo<ProtocolCase>& info) {
                           return info.param.name;
                         });

TEST(SegmentProtocol, NullPointers) {
  CSegment segment;
  const BYTE data[4] = {};
  std::uint64_t needed = 0, consumed = 0;
  EXPECT_EQ(segment.Parse(nullptr, 4, 4, 0, &needed, &consumed), E_POINTER);
  EXPECT_EQ(segment.Parse(data, 4, 4, 0, nullptr, &consumed), E_POINTER);
  EXPECT_EQ(segment.Parse(data, 4, 4, 0, &needed, nullptr), E_POINTER);
}

TEST(SegmentProtocol, ContinuesWhereConsumedEnded) {
  // Two calls: the first window ends inside Tracks, the second starts at the Tracks header.
  const std::vector<Piece> pieces = InfoTracksClusters();
  const SegmentFile f = BuildSegment(pieces);
  CSegment segment;
  segment.SetDataPosition(f.dataPosition);
  segment.SetDataSize(f.file.size() - f.dataPosition);

  Bytes first(f.file.begin() + f.dataPosition, f.file.begin() + f["tracks"] + 10);
  std::uint64_t needed = 0, consumed = 0;
  ASSERT_EQ(segment.Parse(first.data(), first.size(), 0, f.dataPosition, &needed, &consumed),
            ERROR_MORE_DATA);
  ASSERT_NE(segment.m_pInfo, nullptr);
  EXPECT_TRUE(segment.m_tracksList.Empty());

  const std::uint64_t next = f.dataPosition + consumed;
  Bytes second(f.file.begin() + next, f.file.end());
  ASSERT_GE(second.size(), 16u);
  EXPECT_EQ(segment.Parse(second.data(), second.size(), 0, next, &needed, &consumed), S_OK);
  EXPECT_EQ(next + consumed, f.file.size());
  EXPECT_EQ(segment.m_tracksList.Count(), 1u);
  EXPECT_EQ(segment.m_llFirstClusterPosition, f["c0"]);
  EXPECT_EQ(segment.m_cuesList.Count(), 1u);
  // The first Info stays the one recorded.
  EXPECT_EQ(segment.m_pInfo->DataPosition(), f["info"] + 4 + 1);
}

// ---------------------------------------------------------------------------------------------
// Whole scans of top-level layouts.

struct LayoutCase {
  const char* name;
  std::vector<Piece> (*pieces)();
  std::uint64_t window;  // first window; kWhole: the whole Segment
  HRESULT result;
  std::uint64_t timecodeScale;
  const char* cues;           // cue times per Cues element, "(t,t,)(t,)"
  const char* firstCluster;   // piece name
  std::uint64_t firstTimecode;
  const char* scanEnd;        // piece whose start is the scan end; "" for the file's end
  const char* cut = nullptr;  // piece inside which the file is cut (10 bytes into it)
};

std::vector<Piece> UnknownSizeClusters() {
  auto unknown = [](std::uint64_t timecode) {
    ClusterSpec c;
    c.timecode = timecode;
    BlockSpec b;
    b.frames = {Bytes(300, 0x5A)};
    c.blocks = {b, b, b};
    c.unknownSize = true;
    return ClusterElement(c);
  };
  return {InfoPiece(), TracksPiece(), RawPiece(unknown(0), "c0"), RawPiece(unknown(1000), "c1"),
          CuesPiece({1000})};
}

std::vector<Piece> WithTwoCues() {
  return {InfoPiece(),        TracksPiece(), CuesPiece({1, 2}, "cuesA"), ClusterPiece(0, 30, "c0"),
          ClusterPiece(1000, 30, "c1"), CuesPiece({3}, "cuesB")};
}

const LayoutCase kLayoutCases[] = {
    {"Indexed", [] { return UsualLayout(3, 50); }, kWhole, S_OK, 1000000, "(0,1000,2000,)", "c0",
     0, "cues"},
    {"NotIndexed", [] { return UsualLayout(3, 50, false); }, kWhole, S_OK, 1000000,
     "(0,1000,2000,)", "c0", 0, "cues"},
    {"SecondInfoSteppedOver",
     [] {
       return std::vector<Piece>{InfoPiece(1000000), InfoPiece(5000, "info2"), TracksPiece(),
                                 ClusterPiece(0, 30, "c0"), ClusterPiece(1000, 30, "c1"),
                                 CuesPiece({0})};
     },
     kWhole, S_OK, 1000000, "(0,)", "c0", 0, "cues"},
    {"TwoCuesInFileOrder", WithTwoCues, kWhole, S_OK, 1000000, "(1,2,)(3,)", "c0", 0, "cuesB"},
    {"ChaptersTagsVoidSteppedOver",
     [] {
       return std::vector<Piece>{InfoPiece(),
                                 RawPiece(ChaptersElement(), "chapters"),
                                 RawPiece(TagsElement(Bytes(30, 0x00)), "tags"),
                                 RawPiece(EbmlWriter().Void(20).bytes(), "void"),
                                 TracksPiece(),
                                 ClusterPiece(0, 30, "c0"),
                                 ClusterPiece(1000, 30, "c1"),
                                 CuesPiece({0})};
     },
     kWhole, S_OK, 1000000, "(0,)", "c0", 0, "cues"},
    {"AttachmentsSteppedOver",
     [] {
       return std::vector<Piece>{InfoPiece(), TracksPiece(),
                                 RawPiece(AttachmentsElement(2000), "attachments"),
                                 ClusterPiece(0, 30, "c0"), CuesPiece({0})};
     },
     256, S_OK, 1000000, "(0,)", "c0", 0, "cues"},
    // A size of 2^32 or more, or above the top-level limit, is damage: stepped over byte by
    // byte, and what follows is still found.
    {"SizeOf2To32IsDamage",
     [] {
       return std::vector<Piece>{InfoPiece(),
                                 RawPiece({0x12, 0x54, 0xC3, 0x67, 0x09, 0, 0, 0, 0}, "tags"),
                                 TracksPiece(), ClusterPiece(0, 30, "c0"), CuesPiece({0})};
     },
     kWhole, S_OK, 1000000, "(0,)", "c0", 0, "cues"},
    {"SizeAboveLimitIsDamage",
     [] {
       return std::vector<Piece>{InfoPiece(),
                                 RawPiece({0x12, 0x54, 0xC3, 0x67, 0x13, 0x1F, 0xFF, 0xF0}, "tags"),
                                 TracksPiece(), ClusterPiece(0, 30, "c0"), CuesPiece({0})};
     },
     kWhole, S_OK, 1000000, "(0,)", "c0", 0, "cues"},
    // A Cluster of unknown size ends where the next Cluster begins, and one after the first
    // where the Cues begin; the windows that do not hold them grow until they do.
    {"UnknownSizeClusterEndsAtTheNextCluster", UnknownSizeClusters, kWhole, S_OK, 1000000,
     "(1000,)", "c0", 0, "cues"},
    {"UnknownSizeClusterInSmallWindows", UnknownSizeClusters, 40, S_OK, 1000000, "(1000,)", "c0",
     0, "cues"},
    // After the jump over the clusters anything unknown ends the scan: the second Cues element
    // behind the damage is not read.
    {"DamageAfterJumpEndsScan",
     [] {
       std::vector<Piece> p = UsualLayout(2, 30);
       p.push_back(RawPiece({0x00, 0x01}, "damage"));
       p.push_back(CuesPiece({7}, "late"));
       return p;
     },
     kWhole, S_OK, 1000000, "(0,1000,)", "c0", 0, "cues"},
    // Cues indexed between the first and the second Cluster were passed already: the scan
    // never jumps back to them, and keeps stepping over the clusters that follow.
    {"IndexedCuesBeforeSecondCluster",
     [] {
       return std::vector<Piece>{
           SeekHeadPiece({{MkvId::Info, "info"}, {MkvId::Tracks, "tracks"}, {MkvId::Cues, "cues"}}),
           InfoPiece(), TracksPiece(), ClusterPiece(0, 30, "c0"), CuesPiece({0, 1000}),
           ClusterPiece(1000, 30, "c1"), ClusterPiece(2000, 30, "c2")};
     },
     kWhole, S_OK, 1000000, "(0,1000,)", "c0", 0, ""},
    // The bytes after a skipped element are judged against the Segment, not against the window:
    // Tags followed by a Tracks element longer than the window are stepped over whole, and the
    // Info-like bytes inside the Tags are never taken for the Info.
    {"SkippedElementBeforeLongElement",
     [] {
       EbmlWriter fake;
       fake.Open(MkvId::Info).Uint(MkvId::TimecodeScale, 1234).Close();
       return std::vector<Piece>{RawPiece(TagsElement(fake.bytes()), "tags"), LargeTracksPiece(),
                                 InfoPiece(), ClusterPiece(0, 30, "c0"),
                                 ClusterPiece(1000, 30, "c1"), CuesPiece({0})};
     },
     200, S_OK, 1000000, "(0,)", "c0", 0, "cues"},
    // A Void followed by a byte that cannot start an element is damage: the scan resynchronises
    // into it (and finds the Cues hidden there), also when a window ends right after the Void.
    {"VoidFollowedByDamage",
     [] {
       Bytes hidden = CuesPiece({5}).bytes;
       hidden.resize(hidden.size() + 6, 0x00);
       return std::vector<Piece>{
           InfoPiece(), TracksPiece(),
           RawPiece(EbmlWriter().ElementWithSize(EbmlId::Void, hidden.size(), hidden).bytes(),
                    "void"),
           RawPiece({0x00}, "damage"), ClusterPiece(0, 30, "c0"), ClusterPiece(1000, 30, "c1"),
           CuesPiece({0})};
     },
     kWhole, S_OK, 1000000, "(5,)(0,)", "c0", 0, "cues"},
    // A file cut inside the clusters: the end-of-file rule accepts the head; the scan end is the
    // file's length.
    {"CutInsideClustersIndexed", [] { return UsualLayout(4, 100); }, kWhole, S_OK, 1000000, "",
     "c0", 0, "", "c2"},
    {"CutInsideClustersNotIndexed", [] { return UsualLayout(4, 100, false); }, kWhole, S_OK,
     1000000, "", "c0", 0, "", "c2"},
    // A file cut before its first Cluster is complete fails.
    {"CutInsideFirstCluster", [] { return UsualLayout(2, 100); }, kWhole, E_FAIL, 1000000, "", "",
     0, nullptr, "c0"},
};

std::string CuesOf(const CSegment& segment) {
  std::string s;
  for (const CCues* cues : segment.m_cuesList) {
    s += "(";
    for (const CCuePoint* point : cues->CuePoints()) s += std::to_string(point->CueTime()) + ",";
    s += ")";
  }
  return s;
}

struct BuiltLayout {
  std::vector<Piece> pieces;
  SegmentFile f;
  Bytes file;  // possibly cut
};

BuiltLayout Build(const LayoutCase& c) {
  BuiltLayout b;
  b.pieces = c.pieces();
  b.f = BuildSegment(b.pieces);
  b.file = b.f.file;
  if (c.cut) b.file.resize(b.f[c.cut] + 10);
  return b;
}

class SegmentLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SegmentLayout, Scan) {
  const LayoutCase& c = GetParam();
  const BuiltLayout b = Build(c);
  ScanOptions options;
  options.firstWindow = c.window == kWhole ? b.file.size() : c.window;
  const ScanOutcome out = RunSegmentScan(b.file, b.f.segmentPosition, options);
  SCOPED_TRACE(out.Summary());
  ASSERT_EQ(out.hr, c.result);
  if (FAILED(c.result)) return;
  const CSegment& seg = *out.segment;
  ASSERT_NE(seg.m_pInfo, nullptr);
  EXPECT_EQ(seg.m_pInfo->TimecodeScale(), c.timecodeScale);
  EXPECT_EQ(CuesOf(seg), c.cues);
  ASSERT_TRUE(seg.m_bFirstClusterSeen);
  EXPECT_EQ(seg.m_llFirstClusterPosition, b.f[c.firstCluster]);
  EXPECT_EQ(seg.m_llFirstClusterTimecode, c.firstTimecode);
  ASSERT_NE(seg.m_pFirstCluster, nullptr);
  EXPECT_EQ(seg.m_pFirstCluster->Timecode(), c.firstTimecode);
  EXPECT_EQ(seg.m_llScanEnd, *c.scanEnd ? b.f[c.scanEnd] : b.file.size());
  EXPECT_EQ(out.endOfFile, c.cut != nullptr);
  ASSERT_EQ(seg.m_tracksList.Count(), 1u);
  EXPECT_EQ(seg.m_tracksList[0]->m_entries.Count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SegmentLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                           return info.param.name;
                         });

// Every window size from 16 bytes to the whole Segment finds the same tree as the whole window.
TEST(SegmentChunks, EveryWindowSizeGivesTheSameTree) {
  for (const LayoutCase& c : kLayoutCases) {
    const BuiltLayout b = Build(c);
    if (b.file.size() > 4096) continue;  // the larger ones run with the split table below
    ScanOptions whole;
    whole.firstWindow = b.file.size();
    const std::string expected = RunSegmentScan(b.file, b.f.segmentPosition, whole).Summary();
    for (std::uint64_t window = 16; window <= b.file.size(); ++window) {
      ScanOptions options;
      options.firstWindow = window;
      ASSERT_EQ(RunSegmentScan(b.file, b.f.segmentPosition, options).Summary(), expected)
          << c.name << " window " << window;
    }
  }
}

TEST(SegmentChunks, SplitTableOnLargerFiles) {
  const std::uint64_t splits[] = {16, 17, 23, 64, 100, 4096, 65536, kWhole};
  for (bool indexed : {true, false}) {
    const std::vector<Piece> pieces = UsualLayout(5, 30000, indexed);
    const SegmentFile f = BuildSegment(pieces);
    ScanOptions whole;
    whole.firstWindow = f.file.size();
    const std::string expected = RunSegmentScan(f.file, f.segmentPosition, whole).Summary();
    for (std::uint64_t window : splits) {
      ScanOptions options;
      options.firstWindow = std::min<std::uint64_t>(window, f.file.size());
      EXPECT_EQ(RunSegmentScan(f.file, f.segmentPosition, options).Summary(), expected)
          << "indexed " << indexed << " window " << window;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The jump over the clusters.

struct LargeFile {
  std::vector<Piece> pieces;
  SegmentFile f;
};

LargeFile SixLargeClusters(bool indexed) {
  LargeFile l;
  l.pieces = UsualLayout(6, 100000, indexed);
  l.f = BuildSegment(l.pieces);
  return l;
}

TEST(SegmentJump, SeekHeadLeadsPastTheClusters) {
  const LargeFile l = SixLargeClusters(true);
  const ScanOutcome out = RunSegmentScan(l.f.file, l.f.segmentPosition);
  ASSERT_EQ(out.hr, S_OK) << out.Summary();
  const CSegment& seg = *out.segment;
  EXPECT_EQ(seg.m_llScanEnd, l.f["cues"]);
  EXPECT_EQ(seg.m_cuesList.Count(), 1u);
  EXPECT_TRUE(seg.m_bSeekScanDone);
  // The second Cluster was read whole before the jump; the clusters after the third never.
  EXPECT_TRUE(out.Read(l.f["c1"], l.f.End("c1", l.pieces)));
  EXPECT_FALSE(out.Read(l.f["c3"], l.f["cues"]));
}

TEST(SegmentJump, WithoutSeekHeadEveryClusterIsSteppedOver) {
  const LargeFile l = SixLargeClusters(false);
  const ScanOutcome out = RunSegmentScan(l.f.file, l.f.segmentPosition);
  ASSERT_EQ(out.hr, S_OK) << out.Summary();
  EXPECT_EQ(out.segment->m_llScanEnd, l.f["cues"]);
  EXPECT_EQ(out.segment->m_cuesList.Count(), 1u);
  for (int i = 0; i < 6; ++i) {
    std::string c = "c";  // not "c" + ...: a false -Wrestrict from g++ 12 in Release builds
    c += std::to_string(i);
    EXPECT_TRUE(out.Read(l.f[c], l.f.End(c, l.pieces))) << c;
  }
}

TEST(SegmentJump, StopAtSecondClusterSourceFlag) {
  for (bool indexed : {true, false}) {
    const LargeFile l = SixLargeClusters(indexed);
    ScanOptions options;
    options.sourceFlags = kSourceFlagStopAtSecondCluster;
    const ScanOutcome out = RunSegmentScan(l.f.file, l.f.segmentPosition, options);
    ASSERT_EQ(out.hr, S_OK) << out.Summary();
    EXPECT_FALSE(out.endOfFile);
    // The scan end is the jump target computed for the second Cluster; the Cues are not read.
    EXPECT_EQ(out.segment->m_llScanEnd, indexed ? l.f["cues"] : l.f["c2"]) << indexed;
    EXPECT_TRUE(out.segment->m_cuesList.Empty());
    EXPECT_FALSE(out.Read(l.f["c3"], l.f.file.size()));
  }
}

// SkipClusters on its own: a Segment at data position 100 of 100000 bytes, whose first Cluster
// lies at 200; the Cluster asked about has its data at p = 1000 and 500 bytes.
struct SkipCase {
  const char* name;
  std::vector<std::pair<ElementId, std::uint64_t>> entries;  // SeekID, SeekPosition
  std::uint64_t distance;
};

constexpr std::uint64_t kSegData = 100;
constexpr std::uint64_t kSegSize = 100000;
constexpr std::uint64_t kClusterData = 1000;
constexpr std::uint64_t kClusterSize = 500;

const SkipCase kSkipCases[] = {
    {"NoEntries", {}, kClusterSize},
    {"CuesAfterClusters", {{MkvId::Cues, 90000}}, kSegData + 90000 - kClusterData},
    {"NearestNonClusterWins",
     {{MkvId::Tags, 95000}, {MkvId::Cues, 90000}, {MkvId::Info, 0}},
     kSegData + 90000 - kClusterData},
    {"LastIndexedCluster",
     {{MkvId::Cluster, 5000}, {MkvId::Cluster, 20000}, {MkvId::Cluster, 9000}},
     kSegData + 20000 - kClusterData},
    {"NonClusterBeforeCluster", {{MkvId::Cluster, 20000}, {MkvId::Cues, 30000}},
     kSegData + 30000 - kClusterData},
    // Entries before the first Cluster (the head) or at and past the Segment's end are ignored.
    {"HeadEntriesIgnored", {{MkvId::Info, 50}, {MkvId::Tracks, 90}}, kClusterSize},
    {"AtSegmentEndIgnored", {{MkvId::Cues, kSegSize}, {MkvId::Cluster, kSegSize}}, kClusterSize},
    // A non-Cluster entry the scan has already passed (or that lies inside this Cluster) is no
    // jump target: jumping there would go backwards.
    {"PassedEntryIgnored", {{MkvId::Cues, 500}}, kClusterSize},
    {"EntryInsideThisClusterIgnored", {{MkvId::Cues, kClusterData - kSegData + 100}},
     kClusterSize},
    {"EntryAtThisClusterEnd", {{MkvId::Cues, kClusterData + kClusterSize - kSegData}},
     kClusterSize},
};

class SegmentSkip : public ::testing::TestWithParam<SkipCase> {};

Bytes SeekHeadOf(const std::vector<std::pair<ElementId, std::uint64_t>>& entries) {
  EbmlWriter w;
  w.Open(MkvId::SeekHead);
  for (const auto& [id, position] : entries) {
    w.Open(MkvId::Seek)
        .Binary(MkvId::SeekID, EncodeId(id))
        .Uint(MkvId::SeekPosition, position, 8)
        .Close();
  }
  w.Close();
  return w.bytes();
}

void AddSeekHead(CSegment& segment, const Bytes& bytes) {
  auto* head = new CSeekHead();
  ASSERT_EQ(ParseWhole(*head, bytes), S_OK);
  segment.AddChild(head);
  ASSERT_EQ(segment.OnChildAdded(MkvId::SeekHead, head), S_OK);
}

TEST_P(SegmentSkip, Distance) {
  const SkipCase& c = GetParam();
  CSegment segment;
  segment.SetDataPosition(kSegData);
  segment.SetDataSize(kSegSize);
  segment.m_llFirstClusterPosition = 200;
  segment.m_bFirstClusterSeen = TRUE;
  if (!c.entries.empty()) AddSeekHead(segment, SeekHeadOf(c.entries));

  const Bytes cluster(kClusterSize, 0);
  std::uint64_t distance = 0;
  ASSERT_EQ(segment.SkipClusters(cluster.data(), cluster.size(), kClusterSize, kClusterData,
                                 &distance),
            S_OK);
  EXPECT_EQ(distance, c.distance);
  EXPECT_TRUE(segment.m_bSeekScanDone);
  // The SeekHead is read once: every later Cluster is stepped over on its own.
  ASSERT_EQ(segment.SkipClusters(cluster.data(), cluster.size(), kClusterSize, kClusterData,
                                 &distance),
            S_OK);
  EXPECT_EQ(distance, kClusterSize);
}

INSTANTIATE_TEST_SUITE_P(Cases, SegmentSkip, ::testing::ValuesIn(kSkipCases),
                         [](const ::testing::TestParamInfo<SkipCase>& info) {
                           return info.param.name;
                         });

TEST(SegmentSkip, EntriesOfEverySeekHead) {
  CSegment segment;
  segment.SetDataPosition(kSegData);
  segment.SetDataSize(kSegSize);
  segment.m_llFirstClusterPosition = 200;
  AddSeekHead(segment, SeekHeadOf({{MkvId::Info, 0}}));
  AddSeekHead(segment, SeekHeadOf({{MkvId::Cues, 40000}}));
  const Bytes cluster(kClusterSize, 0);
  std::uint64_t distance = 0;
  ASSERT_EQ(segment.SkipClusters(cluster.data(), cluster.size(), kClusterSize, kClusterData,
                                 &distance),
            S_OK);
  EXPECT_EQ(distance, kSegData + 40000 - kClusterData);
}

TEST(SegmentSkip, Errors) {
  CSegment segment;
  const Bytes cluster(10, 0);
  std::uint64_t distance = 0;
  EXPECT_EQ(segment.SkipClusters(nullptr, 10, 10, 0, &distance), E_POINTER);
  EXPECT_EQ(segment.SkipClusters(cluster.data(), 10, 10, 0, nullptr), E_POINTER);
  EXPECT_EQ(segment.SkipClusters(cluster.data(), 10, 11, 0, &distance), E_FAIL);
}

// ---------------------------------------------------------------------------------------------
// Damaged files: every cut and many single-byte changes of a small file scan without reading
// outside the windows (AddressSanitizer watches the exact-size windows) and answer only the
// codes the open knows.

bool AllowedResult(HRESULT hr) { return hr == S_OK || hr == E_FAIL || hr == E_UNEXPECTED; }

TEST(SegmentDamage, EveryCut) {
  const std::vector<Piece> pieces = UsualLayout(3, 40);
  const SegmentFile f = BuildSegment(pieces);
  for (std::uint64_t length = f.dataPosition + 1; length <= f.file.size(); ++length) {
    const Bytes cut(f.file.begin(), f.file.begin() + length);
    for (std::uint64_t window : {std::uint64_t{16}, std::uint64_t{64}, length}) {
      ScanOptions options;
      options.firstWindow = window;
      const ScanOutcome out = RunSegmentScan(cut, f.segmentPosition, options);
      ASSERT_TRUE(AllowedResult(out.hr)) << length << " " << out.Summary();
      // Once the first Cluster is whole, the head is usable whatever follows.
      if (length >= f.End("c0", pieces)) {
        EXPECT_EQ(out.hr, S_OK) << length << " " << out.Summary();
      } else {
        EXPECT_EQ(out.hr, E_FAIL) << length << " " << out.Summary();
      }
    }
  }
}

TEST(SegmentDamage, SingleByteChanges) {
  const std::vector<Piece> pieces = UsualLayout(3, 40);
  const SegmentFile f = BuildSegment(pieces);
  for (std::uint64_t i = f.dataPosition; i < f.file.size(); ++i) {
    for (BYTE value : {BYTE{0x00}, BYTE{0xFF}, BYTE{0x1F}, static_cast<BYTE>(f.file[i] ^ 0x80)}) {
      Bytes damaged = f.file;
      damaged[i] = value;
      for (std::uint64_t window : {std::uint64_t{16}, std::uint64_t{300}}) {
        ScanOptions options;
        options.firstWindow = window;
        const ScanOutcome out = RunSegmentScan(damaged, f.segmentPosition, options);
        ASSERT_TRUE(AllowedResult(out.hr)) << i << " " << out.Summary();
        if (out.hr == S_OK) {
          EXPECT_LE(out.segment->m_llScanEnd, damaged.size() + kMaxTopLevelSize);
        }
      }
    }
  }
}

}  // namespace
}  // namespace nvtest
