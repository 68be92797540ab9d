// CVP8 on frame tags, and the inspector each kind of video type installs.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mediatype/es_factory.h"
#include "mediatype/es_h264.h"
#include "mediatype/es_vp8.h"
#include "tests/inspectors/exact_buffer.h"

namespace {

// Checks how CVP8 sorts frames and what CreateVideoInspector hands back. The frame tests pass
// short byte runs to ClassifyFrame and compare the returned frame kind, with consumed preset to -1
// so that a write to it would show. The factory test walks a table of kinds, tells the class of
// the result by dynamic_cast and then reads the starting values of its fields.
TEST(VP8ClassifyFrame, KeyFrameBitOfTheFrameTag) {
  // Bit 0 of the first byte decides: 0x50 and 0x00 have it clear and give FRAME_KEY, 0x51 and 0xFF
  // have it set and give FRAME_PREDICTED. The one-byte rows show that the rest of the tag is not
  // needed.
  const struct {
    const char* name;
    std::vector<BYTE> bytes;
    int kind;
  } rows[] = {
      {"key frame", {0x50, 0x42, 0x00, 0x9D, 0x01, 0x2A}, FRAME_KEY},
      {"inter frame", {0x51, 0x05, 0x00}, FRAME_PREDICTED},
      {"one byte, key", {0x00}, FRAME_KEY},
      {"one byte, inter", {0xFF}, FRAME_PREDICTED},
      {"no bytes", {}, FRAME_NONE},
  };
  for (const auto& row : rows) {
    CVP8 inspector;
    const ExactBuffer buffer(row.bytes);
    LONGLONG consumed = -1;
    EXPECT_EQ(inspector.ClassifyFrame(buffer.data(), buffer.size(), &consumed), row.kind) << row.name;
    EXPECT_EQ(consumed, -1) << row.name << ": consumed is never written";
  }
}

TEST(VP8ClassifyFrame, NullArgumentsGiveNothing) {
  CVP8 inspector;
  const BYTE key = 0x50;
  LONGLONG consumed = -1;
  EXPECT_EQ(inspector.ClassifyFrame(nullptr, 1, &consumed), FRAME_NONE);
  EXPECT_EQ(inspector.ClassifyFrame(&key, 1, nullptr), FRAME_NONE);
  // A negative size must count as no data even though the pointer is good.
  EXPECT_EQ(inspector.ClassifyFrame(&key, -1, &consumed), FRAME_NONE);
  EXPECT_EQ(inspector.FindNalUnit(&key, 1, 0, &consumed), 0);
  EXPECT_EQ(consumed, -1);
}

TEST(CreateVideoInspector, OneInspectorPerKind) {
  EXPECT_EQ(CreateVideoInspector(VideoInspectorKind::Unchanged), nullptr);

  const struct {
    VideoInspectorKind kind;
    bool h264;
    BOOL lengthPrefixed;
  } rows[] = {
      {VideoInspectorKind::H264LengthPrefixed, true, 1},
      {VideoInspectorKind::H264StartCode, true, 0},
      {VideoInspectorKind::VP8, false, 0},
  };
  for (const auto& row : rows) {
    // The caller owns the returned object, so each row's inspector is deleted before the next one
    // is made.
    const std::unique_ptr<CBaseES> inspector(CreateVideoInspector(row.kind));
    ASSERT_NE(inspector, nullptr);
    auto* h264 = dynamic_cast<CH264*>(inspector.get());
    EXPECT_EQ(h264 != nullptr, row.h264);
    EXPECT_EQ(dynamic_cast<CVP8*>(inspector.get()) != nullptr, !row.h264);
    EXPECT_EQ(inspector->m_bLengthPrefixed, row.lengthPrefixed);
    EXPECT_EQ(inspector->m_bEnabled, row.h264 ? 1 : 0);
    EXPECT_EQ(inspector->m_scanState, 0u);
    if (h264 != nullptr) {
      EXPECT_FALSE(h264->m_bFirstNalSeen);
      EXPECT_EQ(h264->m_lastNalClass, 0);
    }
  }
}

}  // namespace
