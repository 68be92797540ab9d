// The Segment's questions about time and tracks: reference time, the reference track, track
// lookup, and the track information records.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "filter/track_info.h"
#include "matroska/segment.h"
#include "tests/matroska_segment/scan_harness.h"
#include "tests/matroska_segment/segment_fixture.h"

namespace nvtest {
namespace {

// A Segment scanned from a file with these Tracks elements (each a list of tracks).
std::unique_ptr<CSegment> SegmentWith(const std::vector<std::vector<TrackSpec>>& tracksElements) {
  std::vector<Piece> pieces = {InfoPiece()};
  for (std::size_t i = 0; i < tracksElements.size(); ++i) {
    pieces.push_back(TracksPiece(tracksElements[i], "tracks" + std::to_string(i)));
  }
  // A Segment without a Cluster fails the scan, so one is added although these tests ask only
  // about tracks and time.
  pieces.push_back(ClusterPiece(0, 10, "c0"));
  const SegmentFile f = BuildSegment(pieces);
  ScanOutcome out = RunSegmentScan(f.file, f.segmentPosition);
  EXPECT_EQ(out.hr, S_OK) << out.Summary();
  // The expectation above does not stop the test, and the pointer can be null if the header was
  // unreadable, so callers assert on it first.
  return std::move(out.segment);
}

// The UID is derived from the number, so track 2 gets 102 and a test can tell which entry it
// found. Without a codec ID, one is chosen by type: video for 1, audio for 2 and text for anything
// else.
TrackSpec Track(std::uint64_t number, std::uint64_t type, const char* codecId = nullptr) {
  TrackSpec t;
  t.number = number;
  t.uid = 100 + number;
  t.type = type;
  t.codecId = codecId ? codecId : type == 1 ? "V_MPEG4/ISO/AVC" : type == 2 ? "A_AAC" : "S_TEXT/UTF8";
  return t;
}

// Every call returns the same address, so several tracks in one case share it.
IMkvOutputPin* FakePin() {
  // Track records only hold pin references; these are never called.
  static int pin;
  return reinterpret_cast<IMkvOutputPin*>(&pin);
}

// Times are in units of 100 ns: the distance from the first Cluster's timecode, times the scale in
// ns, divided by 100. With origin 500 and scale 1000000, timecode 1500 gives 1000 * 1000000 / 100
// = 10000000.
struct TimeCase {
  std::uint64_t firstTimecode;
  std::uint64_t scale;  // 0: no Info element
  std::uint64_t timecode;
  REFERENCE_TIME time;
};

// The negative rows need a signed difference although the timecodes are unsigned: 850 - 1000 is
// -150, and -150 / 100 truncates to -1 where rounding down would give -2.
TEST(SegmentTime, ToReferenceTime) {
  const TimeCase cases[] = {
      {0, 1000000, 0, 0},
      {0, 1000000, 1000, 10000000},  // one second
      {500, 1000000, 500, 0},        // the first Cluster's Timecode is the origin
      {500, 1000000, 1500, 10000000},
      {500, 1000000, 400, -1000000},  // before the origin
      {0, 0, 1000, 10000000},         // no Info: 1000000 ns per unit
      {0, 1, 1234, 12},               // truncating
      {1000, 1, 850, -1},             // truncating toward zero
      {1000, 1, 999, 0},
      {0, 100000, 3, 3000},
  };
  for (const TimeCase& c : cases) {
    CSegment segment;
    // The origin is set directly, so the conversion is tested without a scan.
    segment.m_llFirstClusterTimecode = c.firstTimecode;
    if (c.scale) {
      // The test does not delete this object: AddChild puts it in the segment's tree, and
      // OnChildAdded then reports it under its ID.
      auto* info = new CSegmentInfo();
      info->m_timecodeScale = c.scale;
      segment.AddChild(info);
      ASSERT_EQ(segment.OnChildAdded(MkvId::Info, info), S_OK);
    }
    EXPECT_EQ(segment.ToReferenceTime(c.timecode), c.time)
        << c.firstTimecode << " " << c.scale << " " << c.timecode;
  }
}

// A track qualifies when it is selected and has an output pin. The first qualifying video track
// wins, then audio, and the answer is 1 when neither exists. Selection and pins are listed apart
// so that a case can leave out one of them.
struct ReferenceTrackCase {
  const char* name;
  std::vector<std::vector<TrackSpec>> tracks;
  std::vector<std::uint64_t> selected;  // track numbers selected
  std::vector<std::uint64_t> withPins;  // track numbers with an output pin
  std::uint64_t expected;
};

class SegmentReferenceTrack : public ::testing::TestWithParam<ReferenceTrackCase> {};

TEST_P(SegmentReferenceTrack, Number) {
  const ReferenceTrackCase& c = GetParam();
  std::unique_ptr<CSegment> segment = SegmentWith(c.tracks);
  ASSERT_TRUE(segment);
  // The lookup result is used unchecked, so a case may name only tracks that its own lists
  // contain.
  for (std::uint64_t n : c.selected) segment->FindTrackEntry(n)->m_bSelected = TRUE;
  for (std::uint64_t n : c.withPins) {
    ASSERT_EQ(segment->FindTrackEntry(n)->m_pins.Append(FakePin()), S_OK);
  }
  EXPECT_EQ(segment->GetReferenceTrackNumber(), c.expected);
}

// In VideoWithoutPins, track 1 is selected but has no pin, so audio track 2 answers.
// NothingSelected expects 1 although its tracks are 5 and 6, which shows that the fallback is a
// fixed number and not the first track. AcrossTracksElements puts audio in the first element and
// video in the second, so video must win over file order.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentReferenceTrack,
    ::testing::Values(
        ReferenceTrackCase{"VideoFirst", {{Track(2, 2), Track(3, 1)}}, {2, 3}, {2, 3}, 3},
        ReferenceTrackCase{"OnlyAudio", {{Track(1, 1), Track(4, 2)}}, {4}, {4}, 4},
        ReferenceTrackCase{"VideoWithoutPins", {{Track(1, 1), Track(2, 2)}}, {1, 2}, {2}, 2},
        ReferenceTrackCase{"VideoNotSelected", {{Track(1, 1), Track(2, 2)}}, {2}, {1, 2}, 2},
        ReferenceTrackCase{"NothingSelected", {{Track(5, 1), Track(6, 2)}}, {}, {}, 1},
        ReferenceTrackCase{"SubtitleOnly", {{Track(5, 0x11), Track(6, 2)}}, {5}, {5}, 1},
        ReferenceTrackCase{"FirstQualifyingVideo",
                           {{Track(1, 1), Track(7, 1), Track(8, 1)}}, {7, 8}, {7, 8}, 7},
        ReferenceTrackCase{"AcrossTracksElements",
                           {{Track(1, 2)}, {Track(9, 1)}}, {1, 9}, {1, 9}, 9}),
    [](const ::testing::TestParamInfo<ReferenceTrackCase>& info) { return info.param.name; });

TEST(SegmentTracks, FindTrackEntryOverAllTracksElements) {
  TrackSpec duplicate = Track(2, 2);
  // Both entries have number 2, so only the UID shows which one a lookup returned: 102 for the
  // first, 999 for this one.
  duplicate.uid = 999;
  std::unique_ptr<CSegment> segment =
      SegmentWith({{Track(1, 1), Track(2, 2)}, {duplicate, Track(3, 0x11)}});
  ASSERT_TRUE(segment);
  // Unlike a second Info, a second Tracks element is kept, and lookups search both.
  ASSERT_EQ(segment->m_tracksList.Count(), 2u);
  ASSERT_NE(segment->FindTrackEntry(2), nullptr);
  EXPECT_EQ(segment->FindTrackEntry(2)->m_trackUID, 102u);  // the first one in file order
  ASSERT_NE(segment->FindTrackEntry(3), nullptr);
  EXPECT_EQ(segment->FindTrackEntry(3)->m_trackType, 0x11u);
  EXPECT_EQ(segment->FindTrackEntry(9), nullptr);
  EXPECT_EQ(segment->FindTrackEntry(0), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Track information records.

struct RecordList {
  MkvTrackInfo* head = nullptr;
  // The destructor also runs when a failed ASSERT leaves the test early, so the records are freed
  // on every path.
  ~RecordList() { FreeTrackInfoList(head); }
};

// Seven tracks go in and five records come out, in file order across both Tracks elements: 1, 2,
// 4, 5 and 7. Track 3 is left out for its zlib compression and track 6 for its encryption.
TEST(SegmentTrackInfo, RecordsForSupportedTracks) {
  TrackSpec video = Track(1, 1);
  video.displayWidth = 640;
  video.displayHeight = 480;
  video.frameRate = 25.0;
  video.language = "ger";
  TrackSpec audio = Track(2, 2);
  audio.samplingFrequency = 44100.0;
  audio.channels = 6;
  TrackSpec zlib = Track(3, 0x11);
  zlib.compAlgo = 0;
  TrackSpec stripped = Track(4, 0x11);
  stripped.headerStripping = {0x00, 0x00, 0x01};
  TrackSpec longCodec = Track(5, 1, nullptr);
  // This makes 202 characters, well over the 127 that a record can hold.
  longCodec.codecId = "V_" + std::string(200, 'X');
  // In units of 100 ns this is 417083.33, which the record holds truncated as 417083.
  longCodec.defaultDuration = 41708333;  // ns
  TrackSpec encrypted = Track(6, 2);
  encrypted.encrypted = true;
  TrackSpec noVideo = Track(7, 1);
  noVideo.pixelWidth = 0;  // the Video element is incomplete and dropped
  noVideo.defaultDuration = 20000000;

  std::unique_ptr<CSegment> segment =
      SegmentWith({{video, audio, zlib, stripped}, {longCodec, encrypted, noVideo}});
  ASSERT_TRUE(segment);
  // Only this track is selected, so the records must show 0 for track 1 and 1 for track 2.
  segment->FindTrackEntry(2)->m_bSelected = TRUE;

  RecordList list;
  ASSERT_EQ(BuildTrackInfoList(segment.get(), &list.head), S_OK);
  // These pointers refer to records owned by the list above and are valid only as long as it
  // lives.
  std::vector<const MkvTrackInfo*> records;
  for (const MkvTrackInfo* r = list.head; r; r = r->pNext) records.push_back(r);
  // This has to stop the test on a mismatch, because the records are indexed up to 4 below.
  ASSERT_EQ(records.size(), 5u);

  const MkvTrackInfo& v = *records[0];
  EXPECT_EQ(v.ullTrackNumber, 1u);
  EXPECT_EQ(v.ullTrackType, 1u);
  EXPECT_EQ(v.dwSelected, 0u);
  EXPECT_STREQ(v.szCodecId, "V_MPEG4/ISO/AVC");
  EXPECT_STREQ(v.szLanguage, "ger");
  // The size is checked before the cast, since pTypeInfo does not carry its own type. The five
  // 8-byte values read below make up the 40 bytes.
  ASSERT_EQ(v.dwTypeInfoSize, 40u);
  const auto* vs = static_cast<const MkvVideoTrackInfo*>(v.pTypeInfo);
  ASSERT_NE(vs, nullptr);
  // The test sets no pixel size for this track, so 320 and 240 are the defaults of TrackSpec; only
  // the display size was changed.
  EXPECT_EQ(vs->ullPixelWidth, 320u);
  EXPECT_EQ(vs->ullPixelHeight, 240u);
  EXPECT_EQ(vs->ullDisplayWidth, 640u);
  EXPECT_EQ(vs->ullDisplayHeight, 480u);
  EXPECT_EQ(vs->llFrameDuration, 400000);  // 10000000 / 25

  const MkvTrackInfo& a = *records[1];
  EXPECT_EQ(a.ullTrackNumber, 2u);
  EXPECT_EQ(a.dwSelected, 1u);
  EXPECT_STREQ(a.szLanguage, "eng");  // no Language element
  ASSERT_EQ(a.dwTypeInfoSize, 16u);
  const auto* as = static_cast<const MkvAudioTrackInfo*>(a.pTypeInfo);
  ASSERT_NE(as, nullptr);
  EXPECT_EQ(as->dSamplingFrequency, 44100.0);
  EXPECT_EQ(as->ullChannels, 6u);

  // Header stripping is supported; a subtitle record has no sub-record.
  const MkvTrackInfo& s = *records[2];
  EXPECT_EQ(s.ullTrackNumber, 4u);
  EXPECT_EQ(s.ullTrackType, 0x11u);
  EXPECT_EQ(s.pTypeInfo, nullptr);
  EXPECT_EQ(s.dwTypeInfoSize, 0u);

  // Texts are cut to 127 characters and terminated; without a frame rate the frame duration
  // comes from DefaultDuration.
  const MkvTrackInfo& l = *records[3];
  EXPECT_EQ(l.ullTrackNumber, 5u);
  EXPECT_EQ(std::strlen(l.szCodecId), 127u);
  EXPECT_EQ(std::string(l.szCodecId, 127), longCodec.codecId.substr(0, 127));
  ASSERT_EQ(l.dwTypeInfoSize, 40u);
  EXPECT_EQ(static_cast<const MkvVideoTrackInfo*>(l.pTypeInfo)->llFrameDuration, 417083);

  // A video track whose Video element was dropped still gets its sub-record.
  const MkvTrackInfo& n = *records[4];
  EXPECT_EQ(n.ullTrackNumber, 7u);
  ASSERT_EQ(n.dwTypeInfoSize, 40u);
  const auto* ns = static_cast<const MkvVideoTrackInfo*>(n.pTypeInfo);
  EXPECT_EQ(ns->ullPixelWidth, 0u);
  EXPECT_EQ(ns->llFrameDuration, 200000);
  EXPECT_EQ(n.pNext, nullptr);

  for (const MkvTrackInfo* r : records) {
    EXPECT_EQ(r->dwReserved0, 0u);
    EXPECT_EQ(r->dwReserved1, 0u);
  }
}

TEST(SegmentTrackInfo, NoQualifyingTrackLeavesHeadUnchanged) {
  TrackSpec zlib = Track(1, 2);
  zlib.compAlgo = 0;
  std::unique_ptr<CSegment> segment = SegmentWith({{zlib}});
  ASSERT_TRUE(segment);
  // The marker is kept out of RecordList, whose destructor would try to free it as a record.
  MkvTrackInfo* head = reinterpret_cast<MkvTrackInfo*>(&zlib);  // a marker, never followed
  // Finding nothing to report is a success, so a caller has to look at the head and not at the
  // result to learn whether there are records.
  EXPECT_EQ(BuildTrackInfoList(segment.get(), &head), S_OK);
  EXPECT_EQ(head, reinterpret_cast<MkvTrackInfo*>(&zlib));
  EXPECT_EQ(BuildTrackInfoList(segment.get(), nullptr), E_POINTER);
}

// The quotient is about 1e307, which a double can hold but a 64-bit integer cannot. Converting
// such a value directly is undefined in C++, so the duration is expected to stop at the largest
// 64-bit value.
TEST(SegmentTrackInfo, FrameRateOutOfRangeStaysDefined) {
  TrackSpec video = Track(1, 1);
  video.frameRate = 1e-300;  // 10000000 / rate is beyond the 64-bit range
  std::unique_ptr<CSegment> segment = SegmentWith({{video}});
  ASSERT_TRUE(segment);
  RecordList list;
  ASSERT_EQ(BuildTrackInfoList(segment.get(), &list.head), S_OK);
  ASSERT_NE(list.head, nullptr);
  EXPECT_EQ(static_cast<const MkvVideoTrackInfo*>(list.head->pTypeInfo)->llFrameDuration,
            std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace nvtest
