// Codec identification: CodecID text (and CodecPrivate) to codec value, the kind groups, and the
// names used in listings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "ebml/value_buffer.h"
#include "matroska/codec_id.h"
#include "matroska/tracks.h"
#include "tests/matroska_tracks/parse_helpers.h"
#include "tests/support/ebml_writer.h"

namespace {

using nvtest::Bytes;

// A BITMAPINFOHEADER (40 bytes) whose biCompression (offset 16, little-endian) holds fourcc.
Bytes BitmapInfoHeader(const char* fourcc) {
  // Every byte starts as zero, so apart from the size in byte 0 the FOURCC is the only thing in
  // the header that can sway identification.
  Bytes b(40, 0);
  b[0] = 40;
  // Copies exactly four characters into bytes 16 to 19 and no terminator, so fourcc has to point
  // to at least four characters.
  std::memcpy(b.data() + 16, fourcc, 4);
  return b;
}

// The parentheses ask for n copies of the value 0: Zeros(6) is six zero bytes, whereas braces
// would make a list of the two values n and 0.
Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

// A CodecPrivate shorter than a BITMAPINFOHEADER that ends inside biCompression: only "H2" of
// "H264" is there, the rest counts as zero.
Bytes CutInsideCompression() {
  Bytes b = BitmapInfoHeader("H264");
  // 16 bytes lead up to biCompression, so a length of 18 leaves two of its four characters. With
  // the rest counted as zero the FOURCC is not "H264", and the row that uses this buffer expects
  // plain CODEC_VIDEO.
  b.resize(18);
  return b;
}

// One row of the identification table. An empty codecPrivate means that a null pointer is passed,
// which is a different input from a buffer that is present but too short, such as Zeros(10).
struct CodecCase {
  const char* codecId;
  std::optional<Bytes> codecPrivate;
  std::uint64_t start;  // the TrackType default the track entry would have set
  std::uint64_t expected;
};

// Rows do not depend on each other. Where expected equals start, as for "V_REAL/RV", the row shows
// that a near miss does not end up as a specific codec. The VFW row that starts at 0 shows that
// VFW sets the video value itself rather than just keeping the default. The naming test at the end
// walks this table too, so a new expected value also needs a name in CodecValueName.
const CodecCase kCodecCases[] = {
    // AVC needs a configuration record of at least 6 bytes; otherwise it is MPEG-4 video.
    {"V_MPEG4/ISO/AVC", Zeros(40), CODEC_VIDEO, CODEC_AVC},
    {"V_MPEG4/ISO/AVC", Zeros(6), CODEC_VIDEO, CODEC_AVC},
    {"V_MPEG4/ISO/AVC", Zeros(5), CODEC_VIDEO, CODEC_AVC},
    {"V_MPEG4/ISO/AVC", std::nullopt, CODEC_VIDEO, CODEC_AVC},
    {"V_MPEG4/ISO/ASP", std::nullopt, CODEC_VIDEO, CODEC_MPEG4VIDEO},
    {"V_MPEG4/MS/V3", std::nullopt, CODEC_VIDEO, CODEC_MPEG4VIDEO},
    // VFW: the FOURCC in the bitmap header decides, exactly and case-sensitively.
    {"V_MS/VFW/FOURCC", BitmapInfoHeader("H264"), CODEC_VIDEO, CODEC_AVC},
    {"V_MS/VFW/FOURCC", BitmapInfoHeader("WVC1"), CODEC_VIDEO, CODEC_VC1},
    {"V_MS/VFW/FOURCC", BitmapInfoHeader("h264"), CODEC_VIDEO, CODEC_VIDEO},
    {"V_MS/VFW/FOURCC", BitmapInfoHeader("XVID"), CODEC_VIDEO, CODEC_VIDEO},
    {"V_MS/VFW/FOURCC", Zeros(10), CODEC_VIDEO, CODEC_VIDEO},
    {"V_MS/VFW/FOURCC", CutInsideCompression(), CODEC_VIDEO, CODEC_VIDEO},
    {"V_MS/VFW/FOURCC", std::nullopt, CODEC_VIDEO, CODEC_VIDEO},
    // A VFW track whose TrackType gave no default still becomes video.
    {"V_MS/VFW/FOURCC", BitmapInfoHeader("XVID"), 0, CODEC_VIDEO},
    // RealVideo needs the digit pair after "V_REAL/RV".
    {"V_REAL/RV40", std::nullopt, CODEC_VIDEO, CODEC_REALVIDEO},
    {"V_REAL/RV", std::nullopt, CODEC_VIDEO, CODEC_VIDEO},
    {"V_DIRAC", std::nullopt, CODEC_VIDEO, CODEC_DIRAC},
    {"V_MPEG2", std::nullopt, CODEC_VIDEO, CODEC_MPEG2VIDEO},
    {"V_MPEG1", std::nullopt, CODEC_VIDEO, CODEC_MPEG1VIDEO},
    {"V_VP8", std::nullopt, CODEC_VIDEO, CODEC_VP8},
    {"V_THEORA", std::nullopt, CODEC_VIDEO, CODEC_THEORA},
    {"V_MJPEG", std::nullopt, CODEC_VIDEO, CODEC_MJPEG},
    {"V_PRORES", std::nullopt, CODEC_VIDEO, CODEC_PRORES},
    {"V_UNCOMPRESSED", std::nullopt, CODEC_VIDEO, CODEC_UNCOMPRESSED},
    // Audio, by substring, in chain order.
    {"A_AAC", std::nullopt, CODEC_AUDIO, CODEC_AAC},
    {"A_AAC/MPEG4/LC/SBR", std::nullopt, CODEC_AUDIO, CODEC_AAC},
    {"A_VORBIS", std::nullopt, CODEC_AUDIO, CODEC_VORBIS},
    {"A_AC3", std::nullopt, CODEC_AUDIO, CODEC_AC3},
    {"A_AC3/BSID9", std::nullopt, CODEC_AUDIO, CODEC_AC3},
    {"A_DTS", std::nullopt, CODEC_AUDIO, CODEC_DTS},
    {"A_DTS/EXPRESS", std::nullopt, CODEC_AUDIO, CODEC_DTS},
    {"A_DTS/LOSSLESS", std::nullopt, CODEC_AUDIO, CODEC_DTS},
    {"A_MS/ACM", std::nullopt, CODEC_AUDIO, CODEC_ACM},
    {"A_MPEG/L3", std::nullopt, CODEC_AUDIO, CODEC_MP3},
    {"A_MPEG/L2", std::nullopt, CODEC_AUDIO, CODEC_MP2},
    {"A_MPEG/L1", std::nullopt, CODEC_AUDIO, CODEC_AUDIO},
    {"A_PCM/INT/LIT", std::nullopt, CODEC_AUDIO, CODEC_PCM_INT},
    {"A_PCM/INT/BIG", std::nullopt, CODEC_AUDIO, CODEC_PCM_BIG},
    {"A_ALAC", std::nullopt, CODEC_AUDIO, CODEC_ALAC},
    {"A_PCM/FLOAT/IEEE", std::nullopt, CODEC_AUDIO, CODEC_PCM_FLOAT},
    {"A_FLAC", std::nullopt, CODEC_AUDIO, CODEC_FLAC},
    {"A_WAVPACK4", std::nullopt, CODEC_AUDIO, CODEC_WAVPACK4},
    {"A_TTA1", std::nullopt, CODEC_AUDIO, CODEC_TTA1},
    {"A_REAL/COOK", std::nullopt, CODEC_AUDIO, CODEC_REALAUDIO},
    {"A_REAL/", std::nullopt, CODEC_AUDIO, CODEC_AUDIO},
    {"A_REAL/28_", std::nullopt, CODEC_AUDIO, CODEC_AUDIO},
    {"A_TRUEHD", std::nullopt, CODEC_AUDIO, CODEC_TRUEHD},
    {"A_EAC3", std::nullopt, CODEC_AUDIO, CODEC_EAC3},
    {"A_OPUS", std::nullopt, CODEC_AUDIO, CODEC_OPUS},
    {"A_QUICKTIME", std::nullopt, CODEC_AUDIO, CODEC_AUDIO},
    {"V_VP9", std::nullopt, CODEC_VIDEO, CODEC_VP9},
    {"V_MPEGH/ISO/HEVC", std::nullopt, CODEC_VIDEO, CODEC_HEVC},
    {"V_AV1", std::nullopt, CODEC_VIDEO, CODEC_AV1},
    {"S_TEXT/WEBVTT", std::nullopt, CODEC_TEXT, CODEC_TEXT},
    {"D_WEBVTT/SUBTITLES", std::nullopt, CODEC_TEXT, CODEC_WEBVTT},
    {"D_WEBVTT/CAPTIONS", std::nullopt, CODEC_TEXT, CODEC_WEBVTT},
    // Subtitles, by exact text.
    {"S_TEXT/UTF8", std::nullopt, CODEC_TEXT, CODEC_TEXT},
    {"S_TEXT/ASCII", std::nullopt, CODEC_TEXT, CODEC_TEXT},
    {"S_TEXT/SSF", std::nullopt, CODEC_TEXT, CODEC_TEXT},
    {"S_TEXT/USF", std::nullopt, CODEC_TEXT, CODEC_TEXT},
    {"S_TEXT/SSA", std::nullopt, CODEC_TEXT, CODEC_SSA},
    {"S_TEXT/ASS", std::nullopt, CODEC_TEXT, CODEC_ASS},
    {"S_VOBSUB", std::nullopt, CODEC_TEXT, CODEC_VOBSUB},
    {"S_HDMV/PGS", std::nullopt, CODEC_TEXT, CODEC_PGS},
    {"S_TEXT/utf8", std::nullopt, CODEC_TEXT, CODEC_TEXT},
    {"S_TEXT/ASS ", std::nullopt, CODEC_TEXT, CODEC_TEXT},
    {"S_VOBSUB/ZLIB", std::nullopt, CODEC_TEXT, CODEC_TEXT},
    {"S_DVBSUB", std::nullopt, CODEC_TEXT, CODEC_TEXT},
    // Nothing matches: the value is left as it was.
    {"B_UNKNOWN", std::nullopt, 0, 0},
    {"v_mpeg2", std::nullopt, 0, 0},
};

// Adds no state of its own; it only gives the parameterised test below access to one CodecCase at
// a time.
class IdentifyCodecIdTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(IdentifyCodecIdTest, MapsCodecIdToValue) {
  const CodecCase& c = GetParam();
  ValueBuffer id(c.codecId);
  ValueBuffer priv;
  if (c.codecPrivate) {
    // An assertion rather than an expectation: if the buffer could not be filled, identification
    // would run on something other than what the row describes.
    ASSERT_EQ(S_OK, priv.Assign(c.codecPrivate->data(), c.codecPrivate->size(),
                                c.codecPrivate->size()));
  }
  // The value goes in as well as out. It enters as the TrackType default and has to come back
  // unchanged when nothing matches, as with "B_UNKNOWN", which starts and ends at 0.
  std::uint64_t codec = c.start;
  // S_OK is expected for unmatched text as well, so a caller learns of a failed match from the
  // value and not from the result code.
  EXPECT_EQ(S_OK, IdentifyCodecId(&id, c.codecPrivate ? &priv : nullptr, &codec));
  EXPECT_EQ(c.expected, codec) << "CodecID " << c.codecId << ", got " << CodecValueName(codec);
}

// Makes one test per row, named by its index in the table. Inserting a row shifts the numbers of
// those after it, which is why the failure message prints the CodecID.
INSTANTIATE_TEST_SUITE_P(Table, IdentifyCodecIdTest, ::testing::ValuesIn(kCodecCases));

// Only the output pointer is mandatory for IdentifyCodecId. A null CodecID counts as nothing to
// identify, so the call succeeds and CODEC_AUDIO stays in place. IdentifyCodec, which takes the
// track entry, refuses a null entry.
TEST(IdentifyCodecId, NullArguments) {
  ValueBuffer id("A_AAC");
  EXPECT_EQ(E_POINTER, IdentifyCodecId(&id, nullptr, nullptr));
  std::uint64_t codec = CODEC_AUDIO;
  EXPECT_EQ(S_OK, IdentifyCodecId(nullptr, nullptr, &codec));
  EXPECT_EQ(CODEC_AUDIO, codec);
  EXPECT_EQ(E_POINTER, IdentifyCodec(nullptr, &codec));
}

// The track entry's completeness test runs identification over its own CodecID and CodecPrivate,
// on top of the TrackType default.
struct EntryCodecCase {
  std::uint64_t trackType;
  const char* codecId;
  // Empty means that no CodecPrivate element is written at all, not one of size 0.
  Bytes codecPrivate;
  std::uint64_t expected;
};

// TrackType 3 gives no default, which separates the two sources of the value: "B_COMPLEX" matches
// nothing and stays 0, while "A_AC3" is still recognised. The CodecID therefore decides whatever
// the TrackType says.
TEST(IdentifyCodec, RunsWhenTrackEntryCompletes) {
  const EntryCodecCase cases[] = {
      {TRACK_TYPE_VIDEO, "V_MPEG4/ISO/AVC", Zeros(40), CODEC_AVC},
      {TRACK_TYPE_VIDEO, "V_MPEG4/ISO/AVC", {}, CODEC_AVC},
      {TRACK_TYPE_VIDEO, "V_REAL/RV", {}, CODEC_VIDEO},
      {TRACK_TYPE_AUDIO, "A_OPUS", {}, CODEC_OPUS},
      {TRACK_TYPE_AUDIO, "A_QUICKTIME", {}, CODEC_AUDIO},
      {TRACK_TYPE_AUDIO, "A_REAL/", {}, CODEC_AUDIO},
      {TRACK_TYPE_AUDIO, "A_VORBIS", {}, CODEC_VORBIS},
      {TRACK_TYPE_SUBTITLE, "S_DVBSUB", {}, CODEC_TEXT},
      {TRACK_TYPE_SUBTITLE, "S_TEXT/ASS", {}, CODEC_ASS},
      {3, "B_COMPLEX", {}, 0},
      {3, "A_AC3", {}, CODEC_AC3},
  };
  for (const EntryCodecCase& c : cases) {
    nvtest::EbmlWriter w;
    // These four values are what an entry needs to be complete. Without any one of them Parse
    // would not return S_OK and the codec could not be checked.
    w.Open(MkvId::TrackEntry)
        .Uint(MkvId::TrackNumber, 1)
        .Uint(MkvId::TrackUID, 7)
        .Uint(MkvId::TrackType, c.trackType)
        .String(MkvId::CodecID, c.codecId);
    if (!c.codecPrivate.empty()) w.Binary(MkvId::CodecPrivate, c.codecPrivate);
    w.Close();
    CTrackEntry entry;
    // Nothing here calls IdentifyCodec; m_codec must already hold the final value when Parse
    // returns.
    nvtest::ParseResult r = nvtest::ParseWhole(entry, w.bytes());
    ASSERT_EQ(S_OK, r.hr) << c.codecId;
    EXPECT_EQ(c.expected, entry.m_codec) << c.codecId;
  }
}

TEST(CodecGroups, ByKindRange) {
  struct Row {
    std::uint64_t codec;
    bool video, audio, subtitle;
  };
  // Besides named codecs the rows probe the edges of the ranges: 0xFF lies just below video, 0x1FF
  // and 0x2FF are the last video and audio values, 0x300 is the first subtitle value and 0x400
  // lies just past the last. 0x10101 differs from 0x101 only above bit 15, so it counts as video
  // too.
  const Row rows[] = {
      {0, false, false, false},
      {CODEC_VIDEO, true, false, false},
      {CODEC_VC1, true, false, false},
      {0x1FF, true, false, false},
      {CODEC_AUDIO, false, true, false},
      {CODEC_EAC3, false, true, false},
      {0x2FF, false, true, false},
      {CODEC_TEXT, false, false, true},
      {CODEC_PGS, false, false, true},
      {0x300, false, false, true},
      {0x400, false, false, false},
      {0xFF, false, false, false},
      // The test looks at the low 16 bits of the difference only.
      {0x10101, true, false, false},
  };
  for (const Row& r : rows) {
    // All three predicates run on every row, so a value claimed by two groups at once would show
    // up. std::hex makes the message print the value the way the table writes it.
    EXPECT_EQ(r.video, IsVideoCodec(r.codec)) << std::hex << r.codec;
    EXPECT_EQ(r.audio, IsAudioCodec(r.codec)) << std::hex << r.codec;
    EXPECT_EQ(r.subtitle, IsSubtitleCodec(r.codec)) << std::hex << r.codec;
  }
}

TEST(CodecValueName, NamesEveryKnownValue) {
  // The STREQ form compares the characters; EXPECT_EQ on two C strings would compare their
  // addresses.
  EXPECT_STREQ("CODEC_AVC", CodecValueName(CODEC_AVC));
  EXPECT_STREQ("CODEC_TEXT", CodecValueName(CODEC_TEXT));
  EXPECT_STREQ("CODEC_PGS", CodecValueName(CODEC_PGS));
  EXPECT_STREQ("unknown", CodecValueName(0));
  // 0x102 lies inside the video range but belongs to no codec, so being in a range is not enough
  // to get a name.
  EXPECT_STREQ("unknown", CodecValueName(0x102));
  // Every value an identification can produce has a name of its own.
  for (const CodecCase& c : kCodecCases) {
    // 0 stands for "nothing matched" and is expected to read "unknown", as checked above.
    if (c.expected == 0) continue;
    EXPECT_STRNE("unknown", CodecValueName(c.expected)) << c.codecId;
  }
}

}  // namespace
