// Subtitle delivery: text as UTF-16 with its NUL (SSA/ASS without their leading fields and
// override blocks) in the splitter's own text type and as stored in the common renderers' types,
// bitmaps as prefix + data, the duration rule, and codec header packets ahead of the first data
// sample.
#include <gtest/gtest.h>

#include <string>

#include "matroska/codec_id.h"
#include "tests/filter_pins/pin_rig.h"

namespace nvtest {
namespace {

// Spells out the expected sample as bytes: each UTF-16 unit low byte first, then two zero bytes
// for the NUL. U+20AC gives AC 20; a character above U+FFFF is already two units in the string, so
// it gives four bytes. Empty text still gives the two zero bytes, which is what a row with empty
// text and sent true expects.
std::vector<BYTE> Utf16Bytes(const std::u16string& text) {
  std::vector<BYTE> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Copies by the string's length, not up to a NUL, so the row with an embedded NUL really delivers
// all five of its bytes.
std::vector<BYTE> Bytes8(const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); }

// Base options for the subtitle pins here. Tests change the types or the buffer size on the
// returned copy, which has to happen before a PinRig is built from it.
PinRigOptions TextPin(std::uint64_t codec) {
  PinRigOptions options;
  options.majortype = MEDIATYPE_Subtitle;
  options.subtype = MEDIASUBTYPE_SubtitleText;
  options.name = NV_WIDE("Subtitle");
  options.codec = codec;
  options.bufferSize = 0x20000;
  options.bufferCount = 20;
  return options;
}

// One block, used by two suites. The fields sent and text hold only for the splitter's own text
// type; the renderer suite ignores both and expects prefix + block on every row.
struct TextCase {
  const char* name;
  std::uint64_t codec;
  std::string block;
  bool sent;
  std::u16string text;  // without the NUL the pin appends
  // Last and with a default, so that rows without header stripping can leave it out.
  std::string prefix = "";  // the track's header-stripping bytes
};

// googletest finds this by argument-dependent lookup and prints the row's name instead of a dump
// of the struct's bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// SSA/ASS text starts after the eighth comma: "3,1,Sign,Bob,10,10,20,fx," is dropped and the comma
// in "AB, C" stays. In the last row the prefix holds two of the eight commas and the block six, so
// the fields can only be counted once both are joined.
const TextCase kTextCases[] = {
    {"SsaFieldsAndOverridesStripped", CODEC_SSA, "12,0,Default,,0,0,0,,{\\i1}Hi\\Nthere", true, u"Hi\r\nthere"},
    {"AssLikeSsa", CODEC_ASS, "3,1,Sign,Bob,10,10,20,fx,{\\b1}A{\\b0}B, C", true, u"AB, C"},
    {"SsaWithTwoCommasSendsNothing", CODEC_SSA, "12,0,Default", false, u""},
    {"SsaWithSevenCommasSendsNothing", CODEC_ASS, "1,2,3,4,5,6,7,text", false, u""},
    {"SsaEmptyTextIsTheNulAlone", CODEC_SSA, "1,0,Default,,0,0,0,,", true, u""},
    {"SsaUnclosedBraceIsText", CODEC_SSA, "1,0,Default,,0,0,0,,a{b", true, u"a{b"},
    {"SsaOverrideAtTheEnd", CODEC_SSA, "1,0,Default,,0,0,0,,end{\\an8}", true, u"end"},
    {"PlainTextKeepsCommasAndBackslashN", CODEC_TEXT, "a,b\\Nc", true, u"a,b\\Nc"},
    {"Utf8ToUtf16", CODEC_TEXT, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, u"\u00E9\u20AC\U0001F600"},
    {"TextEndsAtAnEmbeddedNul", CODEC_TEXT, std::string("ab\0cd", 5), true, u"ab"},
    {"IllFormedUtf8BecomesReplacement", CODEC_TEXT, "x\xFFy", true, u"x\uFFFDy"},
    // Header stripping took the first bytes of every block: they belong to the text.
    {"StrippedPrefixIsPartOfTheText", CODEC_TEXT, "llo", true, u"Hello", "He"},
    {"StrippedPrefixHoldsSsaFields", CODEC_SSA, "ault,,0,0,0,,{\\b1}Hi", true, u"Hi", "1,0,Def"},
};

class TextSubtitleTest : public testing::TestWithParam<TextCase> {};

TEST_P(TextSubtitleTest, SendsTheTextAsUtf16) {
  const TextCase& c = GetParam();
  PinRig rig(TextPin(c.codec));
  ASSERT_EQ(rig.hrSetup, S_OK);
  // A block that sends nothing is still delivered with S_OK; only the missing sample shows that it
  // was dropped.
  ASSERT_EQ(rig.Deliver(1000000, {Bytes8(c.block)}, true, Bytes8(c.prefix), 500000), S_OK);
  ASSERT_TRUE(rig.EndOfStream());
  // Read after end of stream, so that an empty list means no sample was made, not that one is
  // still on its way.
  const auto samples = rig.Samples();
  if (!c.sent) {
    EXPECT_TRUE(samples.empty());
    return;
  }
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].data, Utf16Bytes(c.text));
  EXPECT_EQ(samples[0].rtStart, 1000000);
  // Start 1000000 plus the block's duration of 500000.
  EXPECT_EQ(samples[0].rtStop, 1500000);
  EXPECT_TRUE(samples[0].bSyncPoint);
  EXPECT_FALSE(samples[0].bPreroll);
  EXPECT_TRUE(samples[0].bDiscontinuity);
}

// The generator turns row names into test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Blocks, TextSubtitleTest, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// In the common renderers' text types the same blocks go out as stored: UTF-8, the SSA/ASS event
// line whole (fields, overrides, \N), the header-stripping bytes back in front, no NUL added.
class RendererTextSubtitleTest : public testing::TestWithParam<TextCase> {};

TEST_P(RendererTextSubtitleTest, SendsTheTextAsStored) {
  const TextCase& c = GetParam();
  PinRigOptions options = TextPin(c.codec);
  options.majortype = MEDIATYPE_TextSubtitle;
  // The subtype follows the codec; plain text takes the UTF-8 type.
  options.subtype = c.codec == CODEC_SSA ? MEDIASUBTYPE_SSA : c.codec == CODEC_ASS ? MEDIASUBTYPE_ASS : MEDIASUBTYPE_UTF8;
  PinRig rig(options);
  ASSERT_EQ(rig.hrSetup, S_OK);
  ASSERT_EQ(rig.Deliver(1000000, {Bytes8(c.block)}, true, Bytes8(c.prefix), 500000), S_OK);
  ASSERT_TRUE(rig.EndOfStream());
  const auto samples = rig.Samples();
  // Holds for the rows with sent false too: "12,0,Default" has too few commas to be stripped, but
  // arrives here as its 12 bytes.
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].data, Bytes8(c.prefix + c.block));
  EXPECT_EQ(samples[0].rtStart, 1000000);
  EXPECT_EQ(samples[0].rtStop, 1500000);
  EXPECT_TRUE(samples[0].bSyncPoint);
  EXPECT_TRUE(samples[0].bDiscontinuity);
}

INSTANTIATE_TEST_SUITE_P(Blocks, RendererTextSubtitleTest, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// WebM's WebVTT blocks lose their identifier and settings lines in either type.
TEST(SubtitleTest, WebVttCueTextInTheRenderersType) {
  PinRigOptions options = TextPin(CODEC_WEBVTT);
  options.majortype = MEDIATYPE_TextSubtitle;
  options.subtype = MEDIASUBTYPE_UTF8;
  PinRig rig(options);
  ASSERT_EQ(rig.hrSetup, S_OK);
  // The first line is the identifier and the second the settings; what follows is the cue text,
  // whose own line break stays.
  ASSERT_EQ(rig.Deliver(0, {Bytes8("cue-1\nalign:start\nFirst line\nsecond")}, true, {}, 10000), S_OK);
  ASSERT_EQ(rig.Deliver(20000, {Bytes8("\n\n")}, true, {}, 10000), S_OK);  // no text: nothing
  ASSERT_TRUE(rig.EndOfStream());
  const auto samples = rig.Samples();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].data, Bytes8("First line\nsecond"));
}

TEST(SubtitleTest, TheSsaExampleIsTwentyBytes) {
  PinRig rig(TextPin(CODEC_SSA));
  ASSERT_EQ(rig.hrSetup, S_OK);
  ASSERT_EQ(rig.Deliver(0, {Bytes8("12,0,Default,,0,0,0,,{\\i1}Hi\\Nthere")}), S_OK);
  ASSERT_TRUE(rig.EndOfStream());
  const auto samples = rig.Samples();
  ASSERT_EQ(samples.size(), 1u);
  // "Hi", CR LF and "there" are 9 units, 18 bytes, and the NUL adds 2.
  EXPECT_EQ(samples[0].lSize, 20);
}

// A subtitle goes out at once, without waiting for the next block; without a duration it lasts
// 21 ms. Only the first sample after activation is a discontinuity.
TEST(SubtitleTest, SentAtOnceWithItsDurationOr21Ms) {
  PinRig rig(TextPin(CODEC_TEXT));
  ASSERT_EQ(rig.hrSetup, S_OK);
  ASSERT_EQ(rig.Deliver(2000000, {Bytes8("one")}, true, {}, 0), S_OK);
  // Waiting here, before the second block is delivered, is what proves that the first did not need
  // a successor to be sent.
  ASSERT_TRUE(rig.sink->WaitForSamples(1, 5000));
  ASSERT_EQ(rig.Deliver(3000000, {Bytes8("two")}, true, {}, 40000000), S_OK);
  ASSERT_TRUE(rig.EndOfStream());
  const auto samples = rig.Samples();
  ASSERT_EQ(samples.size(), 2u);
  // 21 ms is 210000 in units of 100 ns.
  EXPECT_EQ(samples[0].rtStop, 2000000 + 210000);
  EXPECT_EQ(samples[1].rtStop, 3000000 + 40000000);
  EXPECT_TRUE(samples[0].bDiscontinuity);
  EXPECT_FALSE(samples[1].bDiscontinuity);
  EXPECT_EQ(rig.sink->NewSegmentCount(), 1u);
}

struct BitmapCase {
  const char* name;
  GUID majortype;
  GUID subtype;
  bool sent;
};

void PrintTo(const BitmapCase& c, std::ostream* os) { *os << c.name; }

// The last row keeps a known major type but has no known subtype, so the major type alone is not
// enough to send.
const BitmapCase kBitmapCases[] = {
    {"VobSub", MEDIATYPE_Subtitle, MEDIASUBTYPE_VobSub, true},
    {"AlternativeVobSub", MEDIATYPE_SubtitleAlt, MEDIASUBTYPE_VobSubAlt, true},
    {"Pgs", MEDIATYPE_Subtitle, MEDIASUBTYPE_PGS, true},
    {"AlternativePgs", MEDIATYPE_SubtitleAlt, MEDIASUBTYPE_PGS, true},
    {"PesPgs", MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_PES_PGS, true},
    {"OtherConnectionSendsNothing", MEDIATYPE_Subtitle, GUID_NULL, false},
};

class BitmapSubtitleTest : public testing::TestWithParam<BitmapCase> {};

TEST_P(BitmapSubtitleTest, SendsPrefixAndDataByConnectionType) {
  const BitmapCase& c = GetParam();
  // The codec stays the same for every row, PGS included, so the differences in the outcome come
  // from the connection's types alone.
  PinRigOptions options = TextPin(CODEC_VOBSUB);
  options.majortype = c.majortype;
  options.subtype = c.subtype;
  PinRig rig(options);
  ASSERT_EQ(rig.hrSetup, S_OK);
  ASSERT_EQ(rig.Deliver(0, {{0x00, 0x0F, 0xF0, 0x80}}, true, {0xAA, 0xBB}, 100000), S_OK);
  ASSERT_TRUE(rig.EndOfStream());
  const auto samples = rig.Samples();
  if (!c.sent) {
    EXPECT_TRUE(samples.empty());
    return;
  }
  ASSERT_EQ(samples.size(), 1u);
  // The stripped bytes go in front and the data follows unconverted, with no NUL as text would
  // get.
  EXPECT_EQ(samples[0].data, (std::vector<BYTE>{0xAA, 0xBB, 0x00, 0x0F, 0xF0, 0x80}));
  EXPECT_EQ(samples[0].rtStop, 100000);
}

INSTANTIATE_TEST_SUITE_P(Connections, BitmapSubtitleTest, testing::ValuesIn(kBitmapCases),
                         [](const testing::TestParamInfo<BitmapCase>& info) { return info.param.name; });

// Text whose UTF-16 form is larger than a buffer goes into the large-frame pool, whole.
TEST(SubtitleTest, TextLargerThanABufferIsSentWhole) {
  PinRigOptions options = TextPin(CODEC_TEXT);
  options.bufferSize = 64;
  PinRig rig(options);
  ASSERT_EQ(rig.hrSetup, S_OK);
  EXPECT_EQ(rig.Deliver(0, {std::vector<BYTE>(31, 'a')}), S_OK);  // 62 + 2 bytes fit
  // One more character makes 64 + 2 bytes, so the NUL alone pushes it past the 64-byte buffer.
  EXPECT_EQ(rig.Deliver(100000, {std::vector<BYTE>(32, 'a')}), S_OK);
  ASSERT_TRUE(rig.EndOfStream());
  const auto samples = rig.Samples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].lSize, 64);
  // Stops the test on a mismatch, because the lines below index up to byte 65. Byte 62 is the low
  // half of the 32nd character.
  ASSERT_EQ(samples[1].lSize, 66);
  EXPECT_EQ(samples[1].data[62], 'a');
  EXPECT_EQ(samples[1].data[64], 0);
  EXPECT_EQ(samples[1].data[65], 0);
}

// Codec header packets go out one sample each, in order, ahead of the first data sample.
TEST(CodecHeaderTest, PacketsPrecedeTheFirstDataSample) {
  PinRigOptions options;
  options.subtype = MEDIASUBTYPE_Vorbis2;
  options.codec = CODEC_VORBIS;
  PinRig rig(options);
  ASSERT_EQ(rig.hrSetup, S_OK);
  const std::vector<BYTE> packets = {1, 'v', 'o', 2, 2, 3, 'x', 'y', 'z', 'w'};
  // The sizes cut the packed bytes in order: offsets 0 to 2, 3 to 4 and 5 to 9, which uses up all
  // ten.
  const FrameSizeList sizes = SizeList({3, 2, 5});
  GUID subtype = GUID_NULL;
  ASSERT_EQ(rig.pin->GetConnectionSubtype(&subtype), S_OK);
  EXPECT_EQ(subtype, MEDIASUBTYPE_Vorbis2);
  // Must come before the first Deliver, since the headers have to reach the sink ahead of the
  // data.
  ASSERT_EQ(rig.pin->SendCodecHeaders(packets.data(), packets.size(), sizes), S_OK);
  ASSERT_EQ(rig.Deliver(0, {{0x55}}), S_OK);
  ASSERT_EQ(rig.Deliver(200000, {{0x66}}), S_OK);
  ASSERT_TRUE(rig.EndOfStream());
  const auto samples = rig.Samples();
  ASSERT_EQ(samples.size(), 5u);
  EXPECT_EQ(samples[0].data, (std::vector<BYTE>{1, 'v', 'o'}));
  EXPECT_EQ(samples[1].data, (std::vector<BYTE>{2, 2}));
  EXPECT_EQ(samples[2].data, (std::vector<BYTE>{3, 'x', 'y', 'z', 'w'}));
  EXPECT_EQ(samples[3].data, (std::vector<BYTE>{0x55}));
  EXPECT_EQ(samples[4].data, (std::vector<BYTE>{0x66}));
  EXPECT_TRUE(samples[0].bDiscontinuity);
  // The first header packet has already carried the discontinuity, so the first data sample does
  // not repeat it.
  EXPECT_FALSE(samples[3].bDiscontinuity);
  EXPECT_EQ(rig.sink->NewSegmentCount(), 1u);
}

TEST(CodecHeaderTest, APacketPastTheDataIsNotCopied) {
  PinRig rig;
  ASSERT_EQ(rig.hrSetup, S_OK);
  std::vector<BYTE> packets = {1, 2, 3, 4};
  // 2 + 3 exceeds the 4 bytes given. The first packet fits and is sent before the call fails; the
  // second is left out whole, not cut to the 2 bytes that remain.
  EXPECT_EQ(rig.pin->SendCodecHeaders(packets.data(), packets.size(), SizeList({2, 3})), E_FAIL);
  ASSERT_TRUE(rig.EndOfStream());
  ASSERT_EQ(rig.Samples().size(), 1u);
  EXPECT_EQ(rig.Samples()[0].data, (std::vector<BYTE>{1, 2}));
}

}  // namespace
}  // namespace nvtest
