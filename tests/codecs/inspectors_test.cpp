// CVP9, CHEVC and CAV1 on hand-made frame headers, and the kinds their builders install.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mediatype/es_av1.h"
#include "mediatype/es_factory.h"
#include "mediatype/es_hevc.h"
#include "mediatype/es_vp9.h"
#include "mediatype/webvtt.h"
#include "tests/inspectors/exact_buffer.h"

namespace {

// One hand-made block: the label printed on a mismatch, its bytes, and the FRAME_ value expected
// for it.
struct Row {
  const char* name;
  std::vector<BYTE> bytes;
  int kind;
};

// Runs the rows through one inspector in order, then tries the argument errors that apply to all
// three codecs.
void Check(CBaseES& inspector, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const ExactBuffer buffer(row.bytes);
    // A marker value: finding -1 afterwards shows that ClassifyFrame left consumed untouched,
    // which is expected for recognised and rejected blocks alike.
    LONGLONG consumed = -1;
    EXPECT_EQ(inspector.ClassifyFrame(buffer.data(), buffer.size(), &consumed), row.kind) << row.name;
    EXPECT_EQ(consumed, -1) << row.name;
  }
  LONGLONG consumed = 0;
  // The three calls below each spoil one argument: null data, null consumed, then size 0.
  const BYTE one = 0x82;
  EXPECT_EQ(inspector.ClassifyFrame(nullptr, 1, &consumed), FRAME_NONE);
  EXPECT_EQ(inspector.ClassifyFrame(&one, 1, nullptr), FRAME_NONE);
  EXPECT_EQ(inspector.ClassifyFrame(&one, 0, &consumed), FRAME_NONE);
}

// Header bits: frame marker 10, profile, show_existing_frame, frame_type, show_frame,
// error_resilient_mode; a key frame then has the sync code 49 83 42.
TEST(VP9ClassifyFrame, UncompressedHeaderAndSuperframes) {
  CVP9 inspector;
  // 0x82 is 10 00 0 0 1 0: marker, profile 0, not shown again, key frame, shown, not error
  // resilient. Clearing bit 1 (0x80) hides the frame, setting bit 2 (0x86) makes it an inter
  // frame, and setting bit 3 (0x88) shows an earlier one. Profile 3 has one more header bit, so
  // the sync code 49 83 42 sits one bit later, as 24 C1 A1 00. Index byte C1 means two frames with
  // one-byte sizes, an index of 4 bytes; C7 means eight, an index of 10 bytes that cannot fit a
  // block of 2.
  Check(inspector, {
      {"shown key frame", {0x82, 0x49, 0x83, 0x42, 0x00}, FRAME_KEY},
      {"hidden key frame", {0x80, 0x49, 0x83, 0x42}, FRAME_INTRA},
      {"inter frame", {0x86, 0x00}, FRAME_PREDICTED},
      {"a frame shown again", {0x88}, FRAME_PREDICTED},
      {"profile 3 key frame (reserved bit)", {0xB1, 0x24, 0xC1, 0xA1, 0x00}, FRAME_KEY},
      {"key frame without its sync code", {0x82, 0x49, 0x83, 0x43}, FRAME_NONE},
      {"key frame cut short", {0x82, 0x49}, FRAME_NONE},
      {"not a frame marker", {0x02, 0x49, 0x83, 0x42}, FRAME_NONE},
      // Two frames of 4 and 2 bytes, index C1 04 02 C1: the first frame decides.
      {"superframe starting with a key frame", {0x82, 0x49, 0x83, 0x42, 0x86, 0x00, 0xC1, 0x04, 0x02, 0xC1}, FRAME_KEY},
      {"superframe starting with an inter frame", {0x86, 0x00, 0x00, 0x00, 0x82, 0x49, 0x83, 0x42, 0xC1, 0x04, 0x04, 0xC1}, FRAME_PREDICTED},
      {"superframe index naming a frame of 0 bytes", {0x82, 0x49, 0x83, 0x42, 0xC1, 0x00, 0x04, 0xC1}, FRAME_NONE},
      {"superframe index larger than the block", {0xC7, 0xC7}, FRAME_NONE},
  });
}

// NAL unit headers: type in bits 6..1 of the first byte (19 IDR_W_RADL 0x26, 21 CRA 0x2A,
// 16 BLA 0x20, 1 TRAIL_R 0x02, 32 VPS 0x40).
TEST(HEVCClassifyFrame, IrapPicturesInEitherForm) {
  CHEVC inspector;
  // No length size is passed in, so the inspector has to find the form from the bytes. In the
  // 2-byte row, the first four bytes read as one length would be 0x00032601, far beyond the block.
  // That row also shows that an IDR followed by a trailing picture still counts as a key frame.
  // 0xA6 is the IDR byte 0x26 with the top bit set.
  Check(inspector, {
      {"VPS then IDR, 4-byte lengths", {0, 0, 0, 3, 0x40, 0x01, 0x0C, 0, 0, 0, 3, 0x26, 0x01, 0xAF}, FRAME_KEY},
      {"CRA", {0, 0, 0, 3, 0x2A, 0x01, 0xAF}, FRAME_KEY},
      {"BLA", {0, 0, 0, 3, 0x20, 0x01, 0xAF}, FRAME_KEY},
      {"trailing picture", {0, 0, 0, 3, 0x02, 0x01, 0xD0}, FRAME_PREDICTED},
      {"2-byte lengths", {0, 3, 0x26, 0x01, 0xAF, 0, 3, 0x02, 0x01, 0xD0}, FRAME_KEY},
      {"start codes", {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 1, 0x26, 0x01, 0xAF}, FRAME_KEY},
      {"start codes, trailing picture", {0, 0, 1, 0x02, 0x01, 0xD0}, FRAME_PREDICTED},
      {"parameter sets only", {0, 0, 0, 3, 0x40, 0x01, 0x0C}, FRAME_NONE},
      {"forbidden bit", {0, 0, 0, 2, 0xA6, 0x01}, FRAME_NONE},
      {"a length past the block", {0, 0, 0, 9, 0x26, 0x01}, FRAME_NONE},
  });
}

// OBU headers: type in bits 6..3, extension flag 0x04, size flag 0x02. Temporal delimiter 12 00,
// sequence header 0A, frame 32; a frame header byte: show_existing_frame, frame_type (2 bits),
// show_frame.
TEST(AV1ClassifyFrame, KeyFrameWithSequenceHeader) {
  CAV1 inspector;
  // 0x32 is type 6 with a size, and 0x34 is type 6 with an extension byte and no size, so its
  // payload runs to the end of the block. In the frame byte, 0x10 is a shown key frame and 0x30 a
  // shown inter frame. With the reduced still picture header (bit 0x08), the frame byte 0xFF must
  // not be read as those flags, and the picture counts as key. In 80 80 both bytes announce a
  // further one, so the size never ends.
  Check(inspector, {
      {"temporal unit with sequence header and key frame", {0x12, 0x00, 0x0A, 0x02, 0x00, 0x00, 0x32, 0x02, 0x10, 0x00}, FRAME_KEY},
      {"key frame without a sequence header", {0x12, 0x00, 0x32, 0x02, 0x10, 0x00}, FRAME_INTRA},
      {"inter frame", {0x12, 0x00, 0x32, 0x02, 0x30, 0x00}, FRAME_PREDICTED},
      {"a frame shown again", {0x12, 0x00, 0x1A, 0x01, 0x80}, FRAME_PREDICTED},
      {"reduced still picture header", {0x0A, 0x01, 0x08, 0x32, 0x01, 0xFF}, FRAME_KEY},
      {"last OBU without a size, with an extension byte", {0x0A, 0x01, 0x00, 0x34, 0x00, 0x10}, FRAME_KEY},
      {"OBU size past the block", {0x0A, 0x05, 0x00}, FRAME_NONE},
      {"leb128 that never ends", {0x0A, 0x80, 0x80}, FRAME_NONE},
      {"forbidden bit", {0x92, 0x00}, FRAME_NONE},
      {"no frame", {0x12, 0x00}, FRAME_NONE},
  });
}

// The cast gives null both for a wrong class and for a null result, so either one fails the test.
TEST(CreateVideoInspector, TheNewKindsGetTheirInspectors) {
  const std::unique_ptr<CBaseES> vp9(CreateVideoInspector(VideoInspectorKind::VP9));
  const std::unique_ptr<CBaseES> hevc(CreateVideoInspector(VideoInspectorKind::HEVC));
  const std::unique_ptr<CBaseES> av1(CreateVideoInspector(VideoInspectorKind::AV1));
  EXPECT_NE(dynamic_cast<CVP9*>(vp9.get()), nullptr);
  EXPECT_NE(dynamic_cast<CHEVC*>(hevc.get()), nullptr);
  EXPECT_NE(dynamic_cast<CAV1*>(av1.get()), nullptr);
}

TEST(WebVttCueText, AfterTheIdentifierAndSettingsLines) {
  // The offset is the length of the first two lines with their line ends: 3 + 12 = 15 for the
  // second row, and 4 + 8 = 12 with CR LF. With fewer than two lines it is the size of the block,
  // as in 13 + 1 = 14.
  const struct {
    const char* block;
    std::uint64_t offset;
  } rows[] = {
      {"\n\nHello", 2}, {"id\nalign:start\nHello", 15}, {"id\r\nline:0\r\nHi", 12},
      {"only one line\n", 14}, {"", 0}, {"\n", 1},
  };
  for (const auto& row : rows) {
    const std::string text = row.block;
    EXPECT_EQ(WebVttCueTextOffset(reinterpret_cast<const BYTE*>(text.data()), text.size()), row.offset) << text;
  }
}

}  // namespace
