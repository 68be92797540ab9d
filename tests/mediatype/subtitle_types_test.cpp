// Subtitle media types: the offered types per kind and the VobSub block read from CodecPrivate.
#include <gtest/gtest.h>

#include "platform/com/uuids.h"
#include "tests/mediatype/fixture.h"

using namespace mttest;

namespace {

// Builds with a made-up filter pointer, whose value appears again as 0x5000 in the expected trace
// line. A refused codec passes E_FAIL as expected and still gets the types back, so that the
// caller can check that none were added.
CTrackMediaTypes Build(Track& track, const VideoPictureInfo* picture = nullptr, HRESULT expected = S_OK) {
  CTrackMediaTypes types;
  BuildContext context;
  context.filter = reinterpret_cast<const void*>(0x5000);
  context.pictureInfo = picture;
  EXPECT_EQ(BuildSubtitleTypes(track.Get(), context, &types), expected) << track.codecId;
  return types;
}

struct Offered {
  GUID major, sub, format;
};

// Compares the count before it indexes the types. That ASSERT leaves this helper alone, so the
// calling test goes on after a mismatch. Fixed-size samples of size 1 are required of each type,
// whatever the subtitle kind.
void ExpectOffered(const CTrackMediaTypes& types, const std::vector<Offered>& expected, const std::string& what) {
  ASSERT_EQ(types.count, static_cast<int>(expected.size())) << what;
  int i = 0;
  for (const Offered& o : expected) {
    EXPECT_EQ(types.types[i].majortype, o.major) << what << " type " << i;
    EXPECT_EQ(types.types[i].subtype, o.sub) << what << " type " << i;
    EXPECT_EQ(types.types[i].formattype, o.format) << what << " type " << i;
    EXPECT_EQ(types.types[i].bFixedSizeSamples, TRUE);
    EXPECT_EQ(types.types[i].lSampleSize, 1u);
    ++i;
  }
}

// The order of the types is part of the expectation, as they are compared by index. A picture adds
// a third type to S_TEXT/UTF8, whereas S_VOBSUB keeps its two types even when it gets one.
TEST(SubtitleTypes, OfferedTypesPerKind) {
  const VideoPictureInfo picture = {1920, 1080, 16, 9};
  struct Row {
    const char* id;
    const VideoPictureInfo* picture;
    std::vector<Offered> offered;
  } rows[] = {
      {"S_TEXT/UTF8",
       nullptr,
       {{MEDIATYPE_TextSubtitle, MEDIASUBTYPE_UTF8, FORMAT_SubtitleInfo},
        {MEDIATYPE_Subtitle, MEDIASUBTYPE_SubtitleText, FORMAT_SubtitleText}}},
      {"S_TEXT/ASCII",
       nullptr,
       {{MEDIATYPE_TextSubtitle, MEDIASUBTYPE_UTF8, FORMAT_SubtitleInfo},
        {MEDIATYPE_Subtitle, MEDIASUBTYPE_SubtitleText, FORMAT_SubtitleText}}},
      {"S_TEXT/ASS",
       nullptr,
       {{MEDIATYPE_TextSubtitle, MEDIASUBTYPE_ASS, FORMAT_SubtitleInfo},
        {MEDIATYPE_Subtitle, MEDIASUBTYPE_SubtitleText, FORMAT_SubtitleSSA}}},
      {"S_TEXT/SSA",
       nullptr,
       {{MEDIATYPE_TextSubtitle, MEDIASUBTYPE_SSA, FORMAT_SubtitleInfo},
        {MEDIATYPE_Subtitle, MEDIASUBTYPE_SubtitleText, FORMAT_SubtitleSSA}}},
      {"S_TEXT/SSF", nullptr, {{MEDIATYPE_Subtitle, MEDIASUBTYPE_SubtitleText, GUID_NULL}}},
      {"S_TEXT/USF", nullptr, {{MEDIATYPE_Subtitle, MEDIASUBTYPE_SubtitleText, GUID_NULL}}},
      {"S_TEXT/UTF8",
       &picture,
       {{MEDIATYPE_TextSubtitle, MEDIASUBTYPE_UTF8, FORMAT_SubtitleInfo},
        {MEDIATYPE_Subtitle, MEDIASUBTYPE_SubtitleText, FORMAT_SubtitleText},
        {MEDIATYPE_SubtitleAlt, MEDIASUBTYPE_SubtitleTextAlt, FORMAT_VideoPictureInfo}}},
      {"S_HDMV/PGS",
       nullptr,
       {{MEDIATYPE_Subtitle, MEDIASUBTYPE_PGS, GUID_NULL},
        {MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_PES_PGS, GUID_NULL},
        {MEDIATYPE_SubtitleAlt, MEDIASUBTYPE_PGS, GUID_NULL}}},
      {"S_VOBSUB",
       &picture,
       {{MEDIATYPE_Subtitle, MEDIASUBTYPE_VobSub, FORMAT_VobSub},
        {MEDIATYPE_SubtitleAlt, MEDIASUBTYPE_VobSubAlt, FORMAT_VobSub}}},
  };
  for (Row& row : rows) {
    Track track(row.id, 0x11);
    // Each kind gets the same script text, also those that have no use for it. For S_VOBSUB it
    // contains neither a size nor a palette line.
    track.Private(Text("[Script Info]\nTitle: x\n"));
    CTrackMediaTypes types = Build(track, row.picture);
    ExpectOffered(types, row.offered, row.id);
    for (int i = 0; i < types.count; ++i) {
      // The script header is not put into the splitter's own text type; the picture record
      // travels in the last.
      if (types.types[i].subtype == MEDIASUBTYPE_SubtitleText) {
        EXPECT_EQ(types.types[i].formatSize(), 0u) << row.id;
      }
      if (types.types[i].formattype == FORMAT_VideoPictureInfo) {
        // The record is width, height and the two aspect values as little-endian 32-bit numbers,
        // 16 bytes in all.
        EXPECT_EQ(FormatOf(types.types[i]), Golden(16).U32(0, 1920).U32(4, 1080).U32(8, 16).U32(12, 9).bytes());
      }
    }
    // The pin's buffers do not depend on the kind: 20 buffers of 131072 bytes each.
    EXPECT_EQ(types.pin.bufferSize, 0x20000);
    EXPECT_EQ(types.pin.bufferCount, 20);
    EXPECT_EQ(types.pinName, kSubtitlePinName);
  }
}

// The renderers' type carries SUBTITLEINFO: dwOffset 520, the language, the name in UTF-16 (at
// most 255 units, never half a surrogate pair; a bad byte is U+FFFD), then CodecPrivate as stored.
TEST(SubtitleTypes, SubtitleInfoBlock) {
  const std::string header = "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name\nStyle: Default\n";
  // Some literals in the rows are split after a \x escape, since such an escape swallows all hex
  // digits that follow, and the "a" of "ais" and the "b" are hex digits. In the last row 254 units
  // plus a surrogate pair would make 256, one more than fits, so the whole pair goes.
  struct Row {
    const char* what;
    std::string name;
    std::string language;
    std::u16string want;  // the TrackName units
    const char* iso;      // the IsoLang bytes
  } rows[] = {
      {"plain", "Signs", "jpn", u"Signs", "jpn"},
      {"no name, a language that is not three letters", "", "en", u"", ""},
      {"accents and a non-BMP character", "Fran\xC3\xA7" "ais \xF0\x9F\x98\x80", "fre", u"Fran\u00E7ais \U0001F600", "fre"},
      {"a bad byte", "a\xFF" "b", "eng", u"a\uFFFDb", "eng"},
      {"255 units fill it", std::string(255, 'x'), "eng", std::u16string(255, u'x'), "eng"},
      {"longer names are cut", std::string(300, 'y'), "eng", std::u16string(255, u'y'), "eng"},
      {"a pair that does not fit is left out", std::string(254, 'z') + "\xF0\x9F\x98\x80", "eng",
       std::u16string(254, u'z'), "eng"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Track track("S_TEXT/ASS", 0x11);
    track.Private(Text(header.c_str()));
    TrackSettings settings = track.Get();
    // Name and language are given as pointer and length into the row's strings, which outlive the
    // build. An empty name is passed as null with length 0.
    settings.Name = row.name.empty() ? nullptr : row.name.data();
    settings.NameLength = row.name.size();
    settings.Language = row.language.data();
    settings.LanguageLength = row.language.size();
    CTrackMediaTypes types;
    ASSERT_EQ(BuildSubtitleTypes(settings, BuildContext{}, &types), S_OK);
    const Bytes block = FormatOf(types.types[0]);
    // 520 is 4 bytes of offset, 4 of language and 256 UTF-16 units of name; CodecPrivate follows.
    ASSERT_EQ(block.size(), 520 + header.size());
    Golden want(520);
    want.U32(0, 520).At(4, Text(row.iso));
    // Unit i lies at 8 + 2 * i. The 255th unit is at 516, which leaves the two bytes at 518 for
    // the terminator. The comparison below spans all 520 bytes, so it also covers what lies behind
    // a short name.
    for (std::size_t i = 0; i < row.want.size(); ++i) want.U16(8 + 2 * i, row.want[i]);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 520), want.bytes());
    EXPECT_EQ(Bytes(block.begin() + 520, block.end()), Text(header.c_str()));
  }
}

// Codec IDs match as a whole and by case: lower-case letters, a suffix or a trailing space are
// enough to be refused.
TEST(SubtitleTypes, OtherCodecIdsAreRefusedWithTheTraceLine) {
  for (const char* id : {"S_DVBSUB", "S_KATE", "S_SSA", "S_TEXT/utf8", "S_VOBSUB/ZLIB", "S_TEXT/UTF8 "}) {
    // Set up before the build so that it catches the line. One line is expected for each ID, so
    // nothing may carry over from the previous round.
    TraceRecorder trace;
    Track track(id, 0x11);
    CTrackMediaTypes types = Build(track, nullptr, E_FAIL);
    EXPECT_EQ(types.count, 0);
    ASSERT_EQ(TraceRecorder::Lines().size(), 1u) << id;
    EXPECT_EQ(TraceRecorder::Lines()[0], "4 MKVSplitter 0x5000 Can't support this subtitle");
  }
}

// The default block with the RECT and palette entries given.
Bytes VobSubBlock(std::uint32_t right, std::uint32_t bottom) {
  // Starts from a copy of the default block and replaces the right and bottom sides at 72 and 76;
  // palette, left and top remain the default's. Comparing with the result shows that a refused
  // line left the other fields alone.
  Bytes block(kDefaultVobSubFormat, kDefaultVobSubFormat + kVobSubFormatSize);
  Golden g(80);
  g.At(0, block).U32(72, right).U32(76, bottom);
  return g.bytes();
}

// Entry i lands at byte 4 * i of the block. Entries 0, 7, 9 and 15 differ from the grey filler, so
// a shifted palette shows up.
const char* const kPalette16 =
    "palette: 000000, 828282, 828282, 828282, 828282, 828282, 828282, ffffff, "
    "828282, bababa, 828282, 828282, 828282, 828282, 828282, 00ff10\n";

TEST(SubtitleTypes, VobSubPaletteAndSizeFromCodecPrivate) {
  Track track("S_VOBSUB", 0x11);
  track.Private(Text((std::string("# VobSub index file, v7\nsize: 720x576\norg: 0, 0\n") + kPalette16).c_str()));
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 2);
  const Bytes block = FormatOf(types.types[0]);
  ASSERT_EQ(block.size(), 80u);
  // A colour is stored as a zero byte and then the three bytes in the order of the text.
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 12), Hex("00 00 00 00  00 82 82 82  00 82 82 82"));
  // Bytes 28 to 39 are entries 7, 8 and 9.
  EXPECT_EQ(Bytes(block.begin() + 28, block.begin() + 40), Hex("00 FF FF FF  00 82 82 82  00 BA BA BA"));
  // Entry 15 is the one colour with three different bytes, 00ff10, so it is the one that would
  // reveal a swapped byte order.
  EXPECT_EQ(Bytes(block.begin() + 60, block.begin() + 64), Hex("00 00 FF 10"));
  // The RECT follows the 64 palette bytes: left and top 0, then 720 and 576 from the size line.
  EXPECT_EQ(Bytes(block.begin() + 64, block.end()), Golden(16).U32(8, 720).U32(12, 576).bytes());
  EXPECT_EQ(FormatOf(types.types[1]), block);
}

// The default size is 720x480, so rows expecting it mean that the line was refused. Accepted sides
// run from 1 to 16384. The value 4294967297 is 2^32 + 1 and would turn into 1 if it were cut to 32
// bits, hence its row.
TEST(SubtitleTypes, VobSubLinesThatDoNotParseLeaveTheDefaults) {
  struct Row {
    const char* text;
    std::uint32_t right, bottom;
  } rows[] = {
      {"size: 720\npalette: 000000, 828282\n", 720, 480},    // size without a height, 2 colours
      {"size:1280x720", 1280, 720},                         // no space needed before a number
      {"size: 640x480\nsize: 1920x1080\n", 1920, 1080},     // the later line wins
      {"size: 1920x1080\nsize: 640\n", 1920, 1080},         // a broken later line changes nothing
      {"sizes: 1x1 pale", 720, 480},
      // A side out of range (signed, 0, past 32 bits, above 16384) refuses the line.
      {"size: -5x+7", 720, 480},
      {"size: 99999999999x-5", 720, 480},
      {"size: 0x480", 720, 480},
      {"size: 720x4294967297", 720, 480},
      {"size: 16385x100", 720, 480},
      {"size: 16384x16384", 16384, 16384},
  };
  for (const Row& row : rows) {
    Track track("S_VOBSUB", 0x11);
    track.Private(Text(row.text));
    CTrackMediaTypes types = Build(track);
    EXPECT_EQ(FormatOf(types.types[0]), VobSubBlock(row.right, row.bottom)) << row.text;
  }
}

TEST(SubtitleTypes, VobSubPaletteWithFifteenValuesKeepsTheDefault) {
  std::string text = kPalette16;
  // Cutting from the last comma also removes the newline, so the text ends right after the 15th
  // value.
  text.erase(text.rfind(','));  // drop the 16th value
  Track track("S_VOBSUB", 0x11);
  track.Private(Text(text.c_str()));
  EXPECT_EQ(FormatOf(Build(track).types[0]), VobSubBlock(720, 480));
}

// CodecPrivate ends inside a line: every prefix of a size and palette text is parsed without
// reading past it (AddressSanitizer watches the exact-size CodecPrivate block), and a value cut
// short by the end is read as far as it goes, as from a C string.
TEST(SubtitleTypes, VobSubTextCutAnywhereIsReadOnlyUpToItsEnd) {
  const std::string full = std::string("size: 720x576\n") + kPalette16;
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    Track track("S_VOBSUB", 0x11);
    // The bytes go in without a terminating zero. At cut 0 CodecPrivate is present but empty, and
    // the full default block is still expected, unlike for a track that has none.
    track.Private(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
    CTrackMediaTypes types = Build(track);
    ASSERT_EQ(types.types[0].formatSize(), 80u);
    const std::uint32_t bottom = Le32(types.types[0], 76);
    // The height starts at index 10 of "size: 720x576". A cut at 11 leaves one digit and gives 5,
    // at 12 it gives 57, and from 13 on 576. Shorter texts have no height, so the line is refused
    // and 480 remains.
    if (cut >= 11) {
      EXPECT_EQ(bottom, std::stoul(full.substr(10, std::min<std::size_t>(cut - 10, 3)))) << cut;
    } else {
      EXPECT_EQ(bottom, 480u) << cut;
    }
  }
}

TEST(SubtitleTypes, VobSubUsesTheFiltersDefaultBlock) {
  // A filler unlike the built-in default shows which block was used. The context takes a bare
  // pointer to it, so it must live through the build.
  Bytes custom(80, 0x11);
  Track track("S_VOBSUB", 0x11);
  track.Private(Text("size: 10x20"));
  CTrackMediaTypes types;
  BuildContext context;
  context.defaultVobSub = custom.data();
  ASSERT_EQ(BuildSubtitleTypes(track.Get(), context, &types), S_OK);
  Golden expected(80);
  // With no palette line the 64 palette bytes stay as the filter gave them. The size line sets the
  // whole RECT: left and top become 0 although the given block had other values there.
  expected.At(0, custom).U32(64, 0).U32(68, 0).U32(72, 10).U32(76, 20);
  EXPECT_EQ(FormatOf(types.types[0]), expected.bytes());
}

// Both types are offered with their usual GUIDs, but without CodecPrivate not even the default
// block is attached.
TEST(SubtitleTypes, VobSubWithoutCodecPrivateHasNoBlock) {
  Track track("S_VOBSUB", 0x11);
  CTrackMediaTypes types = Build(track);
  ExpectOffered(types,
                {{MEDIATYPE_Subtitle, MEDIASUBTYPE_VobSub, FORMAT_VobSub},
                 {MEDIATYPE_SubtitleAlt, MEDIASUBTYPE_VobSubAlt, FORMAT_VobSub}},
                "S_VOBSUB");
  EXPECT_EQ(types.types[0].formatSize(), 0u);
  EXPECT_EQ(types.types[1].formatSize(), 0u);
}

}  // namespace
