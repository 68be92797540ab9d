// Segment Info: defaults, value widths, repeated and unknown children, the stream length.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "matroska/segment_info.h"
#include "tests/matroska_segment/scan_harness.h"

namespace nvtest {
namespace {

TEST(SegmentInfo, DefaultsWithoutChildren) {
  CSegmentInfo info;
  EXPECT_EQ(info.TimecodeScale(), 1000000u);
  EXPECT_EQ(info.Duration(), 0.0);
  EXPECT_EQ(info.DateUTC(), 0u);
  EXPECT_EQ(info.Title(), nullptr);
  EXPECT_EQ(info.MuxingApp(), nullptr);
  EXPECT_EQ(info.WritingApp(), nullptr);
  EXPECT_EQ(info.SegmentUID(), nullptr);
  EXPECT_TRUE(info.IsComplete());
}

struct InfoCase {
  const char* name;
  Bytes element;  // a whole Info element
  std::uint64_t timecodeScale;
  double duration;
};

Bytes InfoOf(const Bytes& children) {
  EbmlWriter w;
  w.Open(MkvId::Info).Raw(children).Close();
  return w.bytes();
}

class SegmentInfoValues : public ::testing::TestWithParam<InfoCase> {};

TEST_P(SegmentInfoValues, Parse) {
  const InfoCase& c = GetParam();
  CSegmentInfo info;
  std::uint64_t consumed = 0;
  ASSERT_EQ(ParseWhole(info, c.element, 0, &consumed), S_OK);
  EXPECT_EQ(info.TimecodeScale(), c.timecodeScale);
  EXPECT_EQ(info.Duration(), c.duration);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentInfoValues,
    ::testing::Values(
        // Duration alone, a 4-byte float: 3210.0; TimecodeScale stays at its default.
        InfoCase{"DurationSingle",
                 InfoOf({0x44, 0x89, 0x84, 0x45, 0x48, 0xA0, 0x00}),  // Duration, 4 bytes
                 1000000, 3210.0},
        InfoCase{"DurationDouble", InfoOf(EbmlWriter().Float(MkvId::Duration, 12.5).bytes()),
                 1000000, 12.5},
        // A float of another width is ignored.
        InfoCase{"DurationTwoBytes", InfoOf({0x44, 0x89, 0x82, 0x45, 0x48}), 1000000, 0.0},
        // TimecodeScale in 3 bytes.
        InfoCase{"ScaleThreeBytes", InfoOf({0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40}), 1000000,
                 0.0},
        InfoCase{"ScaleMicroseconds",
                 InfoOf(EbmlWriter().Uint(MkvId::TimecodeScale, 1000).bytes()), 1000, 0.0},
        // TimecodeScale in 9 bytes is damage: walked through byte by byte; the default stays and
        // the Duration after it is still found.
        InfoCase{"ScaleNineBytes",
                 InfoOf({0x2A, 0xD7, 0xB1, 0x89, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xE8,  // 9 bytes
                         0x44, 0x89, 0x84, 0x45, 0x48, 0xA0, 0x00}),
                 1000000, 3210.0},
        // An unknown child keeps the values that follow it.
        InfoCase{"UnknownChildFirst",
                 InfoOf({0x61, 0x11, 0x82, 0x2A, 0xD7,  // unknown 0x6111, 2 bytes
                         0x2A, 0xD7, 0xB1, 0x82, 0x03, 0xE8}),  // TimecodeScale 1000
                 1000, 0.0},
        // Void and CRC-32 are stepped over.
        InfoCase{"VoidAndCrc",
                 InfoOf({0xEC, 0x81, 0x00,                     // Void
                         0xBF, 0x84, 0x01, 0x02, 0x03, 0x04,   // CRC-32
                         0x2A, 0xD7, 0xB1, 0x82, 0x07, 0xD0}),  // TimecodeScale 2000
                 2000, 0.0}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return info.param.name; });

TEST(SegmentInfo, TextsAndRepeatedTitle) {
  EbmlWriter w;
  w.Open(MkvId::Info)
      .String(MkvId::Title, "first")
      .String(MkvId::MuxingApp, "mux")
      .String(MkvId::WritingApp, "writer")
      .Binary(MkvId::SegmentUID, {1, 2, 3, 4})
      .Uint(MkvId::DateUTC, 0x1122334455667788)
      .String(MkvId::SegmentFilename, "a.mkv")
      .Binary(MkvId::PrevUID, {5})
      .Binary(MkvId::NextUID, {6})
      .String(MkvId::PrevFilename, "p.mkv")
      .String(MkvId::NextFilename, "n.mkv")
      .Close();
  CSegmentInfo info;
  ASSERT_EQ(ParseWhole(info, w.bytes()), S_OK);
  const ValueBuffer* title = info.Title();
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->Equals("first"));
  ASSERT_NE(info.MuxingApp(), nullptr);
  EXPECT_TRUE(info.MuxingApp()->Equals("mux"));
  ASSERT_NE(info.WritingApp(), nullptr);
  EXPECT_TRUE(info.WritingApp()->Equals("writer"));
  ASSERT_NE(info.SegmentUID(), nullptr);
  EXPECT_EQ(info.SegmentUID()->length(), 4u);
  EXPECT_EQ(info.DateUTC(), 0x1122334455667788u);
  ASSERT_NE(info.SegmentFilename(), nullptr);
  EXPECT_TRUE(info.SegmentFilename()->Equals("a.mkv"));
  ASSERT_NE(info.PrevUID(), nullptr);
  ASSERT_NE(info.NextUID(), nullptr);
  ASSERT_NE(info.PrevFilename(), nullptr);
  ASSERT_NE(info.NextFilename(), nullptr);

  // A second Title replaces the text in the same buffer.
  EbmlWriter again;
  again.Open(MkvId::Info).String(MkvId::Title, "second title").Close();
  ASSERT_EQ(ParseWhole(info, again.bytes()), S_OK);
  EXPECT_EQ(info.Title(), title);
  EXPECT_TRUE(info.Title()->Equals("second title"));
}

TEST(SegmentInfo, Classification) {
  CSegmentInfo info;
  for (ElementId id : {MkvId::TimecodeScale, MkvId::Duration, MkvId::DateUTC, MkvId::SegmentUID,
                       MkvId::PrevUID, MkvId::NextUID, MkvId::SegmentFilename,
                       MkvId::PrevFilename, MkvId::NextFilename, MkvId::Title, MkvId::MuxingApp,
                       MkvId::WritingApp}) {
    EXPECT_EQ(info.ClassifyChild(id), ChildValue) << std::hex << id;
  }
  EXPECT_EQ(info.ClassifyChild(EbmlId::Void), ChildSkip);
  EXPECT_EQ(info.ClassifyChild(EbmlId::CRC32), ChildSkip);
  EXPECT_EQ(info.ClassifyChild(MkvId::Tracks), ChildUnknown);
}

struct LengthCase {
  double duration;
  std::uint64_t scale;
  std::int64_t length;
};

TEST(SegmentInfo, StreamLength) {
  const LengthCase cases[] = {
      {3210.0, 1000000, 32100000},        // 3.21 s
      {1.999, 1000000, 19990},            // truncated toward zero
      {0.0, 1000000, 0},
      {5.0, 100, 5},                      // 500 ns
      {5.0, 0, 50000},                    // a scale of 0 is the default
      // A Duration that is not a positive finite number gives no length; a huge one stays
      // defined, clamped to the 64-bit range.
      {-4.0, 1000000, 0},
      {1e300, 1000000, std::numeric_limits<std::int64_t>::max()},
      {-1e300, 1000000, 0},
      {std::nan(""), 1000000, 0},
      {std::numeric_limits<double>::infinity(), 1000000, 0},
  };
  for (const LengthCase& c : cases) {
    CSegmentInfo info;
    info.m_duration = c.duration;
    info.m_timecodeScale = c.scale;
    EXPECT_EQ(info.StreamLength(), c.length) << c.duration << " x " << c.scale;
  }
}

}  // namespace
}  // namespace nvtest
