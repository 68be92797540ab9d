// The Cues family and the SeekHead: what enters the index, in which order, and what is dropped.
#include <gtest/gtest.h>

#include "matroska/cues.h"
#include "matroska/seekhead.h"
#include "tests/matroska_segment/scan_harness.h"

namespace nvtest {
namespace {

// A CueTrackPositions with the given values (0 leaves a value out).
void TrackPosition(EbmlWriter& w, std::uint64_t track, std::uint64_t cluster,
                   std::uint64_t block = 0) {
  // A zero argument writes no element at all, so TrackPosition(w, 1, 0) yields a position whose
  // CueClusterPosition is absent, not one that stores 0.
  w.Open(MkvId::CueTrackPositions);
  if (track) w.Uint(MkvId::CueTrack, track);
  if (cluster) w.Uint(MkvId::CueClusterPosition, cluster);
  if (block) w.Uint(MkvId::CueBlockNumber, block);
  w.Close();
}

TEST(Cues, CuePointEntersIndex) {
  EbmlWriter w;
  w.Open(MkvId::Cues).Open(MkvId::CuePoint).Uint(MkvId::CueTime, 0);
  TrackPosition(w, 1, 4096, 3);
  w.Close().Close();

  CCues cues;
  ASSERT_EQ(ParseWhole(cues, w.bytes()), S_OK);
  ASSERT_EQ(cues.CuePoints().Count(), 1u);
  const CCuePoint* point = cues.CuePoints()[0];
  EXPECT_EQ(point->CueTime(), 0u);
  ASSERT_EQ(point->TrackPositions().Count(), 1u);
  const CCueTrackPosition* position = point->TrackPositions()[0];
  EXPECT_EQ(position->CueTrack(), 1u);
  EXPECT_EQ(position->CueClusterPosition(), 4096u);
  EXPECT_EQ(position->CueBlockNumber(), 3u);
  // No CueCodecState was written, so the field reads as 0.
  EXPECT_EQ(position->CueCodecState(), 0u);
  // The cued Cluster lies at the Segment's data position + CueClusterPosition.
  EXPECT_EQ(position->ClusterFilePosition(52), 52u + 4096u);
}

// Which cue points and track positions survive, written as "time:track,track;time:...".
std::string IndexOf(const CCues& cues) {
  // Each track is followed by a comma and each point by a semicolon, the last ones included: time
  // 1 with track 3 gives "1:3,;". An index without points gives the empty string, which is what
  // the failing case expects.
  std::string s;
  for (const CCuePoint* point : cues.CuePoints()) {
    s += std::to_string(point->CueTime()) + ":";
    for (const CCueTrackPosition* p : point->TrackPositions()) {
      s += std::to_string(p->CueTrack()) + ",";
    }
    s += ";";
  }
  return s;
}

// One row of the table. The test opens and closes the Cues element itself, so build writes only
// what goes inside. The lambdas in the table capture nothing, which is what lets them convert to
// this plain function pointer.
struct CueCase {
  const char* name;
  void (*build)(EbmlWriter& w);  // writes the children of one Cues element
  HRESULT result;
  const char* index;
};

const CueCase kCueCases[] = {
    {"FileOrderNotSorted",
     [](EbmlWriter& w) {
       // Times 30, 10, 20 get cluster positions 130, 110, 120. The expected index repeats the
       // written order, so code that searches it cannot assume rising times.
       for (std::uint64_t t : {30, 10, 20}) {
         w.Open(MkvId::CuePoint).Uint(MkvId::CueTime, t);
         TrackPosition(w, 1, 100 + t);
         w.Close();
       }
     },
     S_OK, "30:1,;10:1,;20:1,;"},
    {"TimeAllOnesIsNoTime",
     [](EbmlWriter& w) {
       // A time with all 64 bits set counts as missing, so the point is dropped although its track
       // position is complete.
       w.Open(MkvId::CuePoint).Uint(MkvId::CueTime, ~std::uint64_t{0}, 8);
       TrackPosition(w, 1, 100);
       w.Close();
       w.Open(MkvId::CuePoint).Uint(MkvId::CueTime, 5);
       TrackPosition(w, 1, 200);
       w.Close();
     },
     S_OK, "5:1,;"},
    {"TimeMissing",
     [](EbmlWriter& w) {
       // Without a CueTime the point is dropped, and the point after it is still read.
       w.Open(MkvId::CuePoint);
       TrackPosition(w, 1, 100);
       w.Close();
       w.Open(MkvId::CuePoint).Uint(MkvId::CueTime, 7);
       TrackPosition(w, 2, 100);
       w.Close();
     },
     S_OK, "7:2,;"},
    {"ClusterPositionZeroDropsOnlyThatPosition",
     [](EbmlWriter& w) {
       w.Open(MkvId::CuePoint).Uint(MkvId::CueTime, 1);
       TrackPosition(w, 1, 0);
       TrackPosition(w, 2, 300);
       w.Close();
     },
     S_OK, "1:2,;"},
    {"TrackMissingDropsPosition",
     [](EbmlWriter& w) {
       w.Open(MkvId::CuePoint).Uint(MkvId::CueTime, 1);
       TrackPosition(w, 3, 300);
       // Track 0 leaves CueTrack out, and a cluster position alone does not make a valid entry.
       TrackPosition(w, 0, 300);
       w.Close();
     },
     S_OK, "1:3,;"},
    {"PointWithoutValidPositionDropped",
     [](EbmlWriter& w) {
       w.Open(MkvId::CuePoint).Uint(MkvId::CueTime, 1);
       // The only position is invalid, so the whole point goes; it must not stay behind as "1:;".
       TrackPosition(w, 1, 0);
       w.Close();
       w.Open(MkvId::CuePoint).Uint(MkvId::CueTime, 2);
       TrackPosition(w, 1, 64);
       w.Close();
     },
     S_OK, "2:1,;"},
    {"ValueWiderThanEightBytes",
     [](EbmlWriter& w) {
       // CueClusterPosition of 9 bytes: rejected, the field stays 0, the position is dropped.
       w.Open(MkvId::CuePoint).Uint(MkvId::CueTime, 1);
       // Built by hand because TrackPosition has no way to write a value of a chosen size.
       w.Open(MkvId::CueTrackPositions)
           .Uint(MkvId::CueTrack, 1)
           .ElementWithSize(MkvId::CueClusterPosition, 9, Bytes(9, 0x01))
           .Close();
       // A sound position after the damaged one shows that parsing carries on within the same
       // CuePoint.
       TrackPosition(w, 2, 64);
       w.Close();
     },
     S_OK, "1:2,;"},
    {"VoidBetweenPoints",
     [](EbmlWriter& w) {
       w.Open(MkvId::CuePoint).Uint(MkvId::CueTime, 1);
       TrackPosition(w, 1, 64);
       w.Close();
       w.Void(6);
       w.Open(MkvId::CuePoint).Uint(MkvId::CueTime, 2);
       TrackPosition(w, 1, 128);
       w.Close();
     },
     S_OK, "1:1,;2:1,;"},
    {"NoValidPointFails",
     [](EbmlWriter& w) {
       w.Open(MkvId::CuePoint).Uint(MkvId::CueTime, 1);
       // Unlike PointWithoutValidPositionDropped, no other point is left here, and a Cues element
       // that ends up with no points makes the parse fail.
       TrackPosition(w, 1, 0);
       w.Close();
     },
     E_FAIL, ""},
};

// Adds nothing to the base class; it only ties the CueCase parameter to the suite name.
class CueIndex : public ::testing::TestWithParam<CueCase> {};

TEST_P(CueIndex, Parse) {
  const CueCase& c = GetParam();
  EbmlWriter w;
  w.Open(MkvId::Cues);
  c.build(w);
  w.Close();
  CCues cues;
  // EXPECT and not ASSERT, so the index is compared even when the result is wrong, and also in the
  // case that expects E_FAIL.
  EXPECT_EQ(ParseWhole(cues, w.bytes()), c.result);
  EXPECT_EQ(IndexOf(cues), c.index);
}

INSTANTIATE_TEST_SUITE_P(Cases, CueIndex, ::testing::ValuesIn(kCueCases),
                         [](const ::testing::TestParamInfo<CueCase>& info) {
                           // GoogleTest uses this as part of the test name, so names in the table
                           // must be unique and free of spaces and punctuation.
                           return info.param.name;
                         });

TEST(Cues, ReferencesKeepTheirValuesInOrder) {
  EbmlWriter w;
  w.Open(MkvId::Cues).Open(MkvId::CuePoint).Uint(MkvId::CueTime, 9);
  // The chain does not end in Close: both CueReference elements below have to be written inside
  // this CueTrackPositions.
  w.Open(MkvId::CueTrackPositions)
      .Uint(MkvId::CueTrack, 1)
      .Uint(MkvId::CueClusterPosition, 500)
      .Uint(MkvId::CueCodecState, 77);
  w.Open(MkvId::CueReference)
      .Uint(MkvId::CueRefTime, 11)
      .Uint(MkvId::CueRefCluster, 12)
      .Uint(MkvId::CueRefNumber, 13)
      .Uint(MkvId::CueRefCodecState, 14)
      .Close();
  // Gives only a time, so the fields it leaves out must read as 0 and not carry over the first
  // reference's 12, 13 and 14.
  w.Open(MkvId::CueReference).Uint(MkvId::CueRefTime, 21).Close();
  // Closes CueTrackPositions, CuePoint and Cues, in that order.
  w.Close().Close().Close();

  CCues cues;
  ASSERT_EQ(ParseWhole(cues, w.bytes()), S_OK);
  ASSERT_EQ(cues.CuePoints().Count(), 1u);
  const CCueTrackPosition* position = cues.CuePoints()[0]->TrackPositions()[0];
  EXPECT_EQ(position->CueCodecState(), 77u);
  ASSERT_EQ(position->References().Count(), 2u);
  const CCueReference* first = position->References()[0];
  EXPECT_EQ(first->CueRefTime(), 11u);
  EXPECT_EQ(first->CueRefCluster(), 12u);
  EXPECT_EQ(first->CueRefNumber(), 13u);
  EXPECT_EQ(first->CueRefCodecState(), 14u);
  EXPECT_EQ(position->References()[1]->CueRefTime(), 21u);
  EXPECT_EQ(position->References()[1]->CueRefCluster(), 0u);
}

TEST(Cues, CuePointRejectsOtherValues) {
  CCuePoint point;
  const BYTE one[] = {0x01};
  // CueTrack belongs to CueTrackPositions, so a CuePoint handed it directly refuses it. The next
  // call shows that the refusal does not stop the point from taking its own CueTime.
  EXPECT_EQ(point.ParseChildValue(MkvId::CueTrack, one, 1, 1), E_UNEXPECTED);
  EXPECT_EQ(point.ParseChildValue(MkvId::CueTime, one, 1, 1), S_OK);
  EXPECT_EQ(point.CueTime(), 1u);
}

TEST(SeekHead, EntriesInFileOrder) {
  EbmlWriter w;
  w.Open(MkvId::SeekHead);
  // SeekID holds the target's id as raw bytes, hence Binary with EncodeId and not Uint.
  w.Open(MkvId::Seek).Binary(MkvId::SeekID, EncodeId(MkvId::Cues)).Uint(MkvId::SeekPosition, 9000).Close();
  w.Void(4);
  w.Open(MkvId::Seek)
      .Binary(MkvId::SeekID, EncodeId(MkvId::Cluster))
      .Uint(MkvId::SeekPosition, 300)
      .Close();
  // An entry without values is kept too (its completeness is not consulted).
  w.Open(MkvId::Seek).Close();
  w.Close();

  CSeekHead head;
  ASSERT_EQ(ParseWhole(head, w.bytes()), S_OK);
  // Three Seek elements were written; the Void between them must not count as an entry.
  ASSERT_EQ(head.Entries().Count(), 3u);
  EXPECT_EQ(head.Entries()[0]->SeekID(), MkvId::Cues);
  EXPECT_EQ(head.Entries()[0]->SeekPosition(), 9000u);
  // The Cluster id as a literal: the stored bytes 1F 43 B6 75 are read most significant first,
  // with the length marker bits kept.
  EXPECT_EQ(head.Entries()[1]->SeekID(), 0x1F43B675u);
  EXPECT_EQ(head.Entries()[1]->SeekPosition(), 300u);
  // Callers have to ask IsComplete before using an entry, since the empty Seek sits in the list
  // beside the full ones.
  EXPECT_FALSE(head.Entries()[2]->IsComplete());
  EXPECT_TRUE(head.Entries()[0]->IsComplete());
}

TEST(SeekHead, WithoutEntriesFails) {
  EbmlWriter w;
  // The element is not empty in bytes, but Void is no entry, so the parse fails just as Cues does
  // without a valid point.
  w.Open(MkvId::SeekHead).Void(5).Close();
  CSeekHead head;
  EXPECT_EQ(ParseWhole(head, w.bytes()), E_FAIL);
}

}  // namespace
}  // namespace nvtest
