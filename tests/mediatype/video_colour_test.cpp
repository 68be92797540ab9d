// Colour, interlacing and aspect in the VIDEOINFOHEADER2 fields, and the FOURCC-typed video codecs.
#include <gtest/gtest.h>

#include "matroska/tracks.h"
#include "mediatype/video_colour.h"
#include "platform/com/formats.h"
#include "platform/com/uuids.h"
#include "tests/mediatype/fixture.h"

using namespace mttest;

namespace {

CTrackMediaTypes Build(Track& track, HRESULT expected = S_OK) {
  CTrackMediaTypes types;
  EXPECT_EQ(BuildVideoTypes(track.Get(), BuildContext{}, &types), expected) << track.codecId;
  return types;
}

std::uint32_t Field(const CMediaTypeData& mt, std::size_t offset) {
  return offset + 4 <= mt.formatSize() ? GetLe32(mt.format() + offset) : 0xDEADBEEF;
}

constexpr std::uint32_t FourCc(const char (&t)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(t[3])) << 24;
}

// An avcC around one SPS (and no PPS).
Bytes AvcC(const char* sps) {
  const Bytes set = Hex(sps);
  const auto at = [&set](std::size_t i) { return i < set.size() ? set[i] : std::uint8_t{0}; };
  Bytes avcc = {0x01, at(1), at(2), at(3), 0xFF, 0xE1, 0x00, static_cast<std::uint8_t>(set.size())};
  avcc.insert(avcc.end(), set.begin(), set.end());
  avcc.push_back(0);
  return avcc;
}

// x264's sequence parameter sets: progressive, and interlaced (frame_mbs_only_flag 0).
const char kProgressiveSps[] = "67 64 00 0b ac d9 42 84 7e 5c 04 40 00 00 03 00 40 00 00 0c 83 c5 0a 65 80";
const char kInterlacedSps[] = "67 64 00 15 ac d9 42 88 fd e0 22 00 00 03 00 02 00 00 03 00 64 3e 28 53 2c";

}  // namespace

// The extended format: chroma siting at bit 8, range at 12, matrix at 15, primaries at 22,
// transfer function at 27, with AMCONTROL_USED and AMCONTROL_COLORINFO_PRESENT.
TEST(VideoColour, ControlFlagsFromTheColourElement) {
  struct Row {
    const char* what;
    std::uint64_t primaries, transfer, matrix, range, sitingH, sitingV;
    std::uint32_t expected;
  } rows[] = {
      {"HDR10", 9, 16, 9, 1, 1, 2, 0x81 | 5u << 8 | 2u << 12 | 4u << 15 | 9u << 22 | 15u << 27},
      {"HLG", 9, 18, 9, 1, 0, 0, 0x81 | 2u << 12 | 4u << 15 | 9u << 22 | 16u << 27},
      {"BT.709 full", 1, 1, 1, 2, 0, 0, 0x81 | 1u << 12 | 1u << 15 | 2u << 22 | 5u << 27},
      {"BT.601 625", 5, 6, 5, 1, 1, 1, 0x81 | 6u << 8 | 2u << 12 | 2u << 15 | 4u << 22 | 5u << 27},
      {"SMPTE 170M", 6, 6, 6, 0, 0, 0, 0x81 | 2u << 15 | 5u << 22 | 5u << 27},
      {"all unspecified", 2, 2, 2, 0, 0, 0, 0},
      {"unknown codes", 200, 200, 200, 7, 9, 9, 0},
  };
  for (const Row& row : rows) {
    CColour colour;
    colour.m_bPresent = true;
    colour.m_primaries = row.primaries;
    colour.m_transferCharacteristics = row.transfer;
    colour.m_matrixCoefficients = row.matrix;
    colour.m_range = row.range;
    colour.m_chromaSitingHorz = row.sitingH;
    colour.m_chromaSitingVert = row.sitingV;
    TrackSettings track;
    track.Colour = &colour;
    EXPECT_EQ(VideoColourControlFlags(track), row.expected) << row.what;
  }
  EXPECT_EQ(VideoColourControlFlags(TrackSettings{}), 0u);
}

// FlagInterlaced and FieldOrder as the muxers write them: 1 and 9 top field first, 6 and 14
// bottom field first (ffmpeg writes 9 and 14 for frames whose top, resp. bottom, field comes
// first). Undetermined interlacing of H.264 comes from its SPS.
TEST(VideoColour, InterlaceFlags) {
  constexpr std::uint32_t kTop = AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First | AMINTERLACE_FieldPatBothRegular |
                                 AMINTERLACE_DisplayModeBobOrWeave;
  constexpr std::uint32_t kBottom = kTop & ~static_cast<std::uint32_t>(AMINTERLACE_Field1First);
  struct Row {
    const char* id;
    std::uint64_t flag, order;
    const char* sps;  // null: no CodecPrivate
    std::uint32_t expected;
  } rows[] = {
      {"V_MPEG2", 2, 0, nullptr, 0},
      {"V_MPEG2", 0, 2, nullptr, 0},
      {"V_MPEG2", 1, 2, nullptr, kTop},
      {"V_MPEG2", 1, 1, nullptr, kTop},
      {"V_MPEG2", 1, 6, nullptr, kBottom},
      {"V_MPEG2", 1, 9, nullptr, kTop},
      {"V_MPEG2", 1, 14, nullptr, kBottom},
      {"V_MPEG4/ISO/AVC", 0, 2, kInterlacedSps, kTop},
      {"V_MPEG4/ISO/AVC", 0, 2, kProgressiveSps, 0},
      {"V_MPEG4/ISO/AVC", 2, 2, kInterlacedSps, 0},  // the element decides when it says
      {"V_MPEG4/ISO/AVC", 0, 2, "67 64", 0},          // a set too short to read
  };
  for (const Row& row : rows) {
    Track track(row.id, 1);
    track.Picture(160, 120);
    if (row.sps != nullptr) track.Private(AvcC(row.sps));
    track.settings.FlagInterlaced = row.flag;
    track.settings.FieldOrder = row.order;
    EXPECT_EQ(VideoFieldInterlaceFlags(track.Get()), row.expected) << row.id << " " << row.flag << "/" << row.order;
  }
}

// Every SPS prefix, cut anywhere, is read within its bytes (AddressSanitizer watches).
TEST(VideoColour, SpsCutAnywhereIsReadInside) {
  const Bytes sps = Hex(kInterlacedSps);
  for (std::size_t n = 0; n <= sps.size(); ++n) {
    const Bytes cut(sps.begin(), sps.begin() + static_cast<std::ptrdiff_t>(n));
    Bytes held(cut);
    H264SpsCodesFields(held.empty() ? nullptr : held.data(), held.size());
  }
  EXPECT_TRUE(H264SpsCodesFields(sps.data(), sps.size()));
}

// HEVC without a Colour element (an elementary stream muxed as it is): the video signal type of
// the hvcC's SPS (x265's HDR10: BT.2020, PQ, BT.2020 matrix, limited range). A Colour element
// decides when there is one. Every cut of the SPS is read within its bytes.
TEST(VideoColour, HevcWithoutColourElementTakesTheSps) {
  const Bytes sps = Hex(
      "42 01 01 02 20 00 00 03 00 90 00 00 03 00 00 03 00 1e a0 14 20 20 7c ad 96 e9 29 30 bc 05 a8 48 80 4f 08 "
      "00 00 03 00 08 00 00 03 00 c8 40");
  const auto hvcc = [](const Bytes& set) {
    Bytes record(22, 0);
    record[0] = 1;
    record[21] = 0x0F;
    record.push_back(1);  // one array: the SPS
    record.insert(record.end(), {0xA1, 0x00, 0x01, static_cast<std::uint8_t>(set.size() >> 8),
                                 static_cast<std::uint8_t>(set.size())});
    record.insert(record.end(), set.begin(), set.end());
    return record;
  };
  Track track("V_MPEGH/ISO/HEVC", 1);
  track.Picture(160, 120).Private(hvcc(sps));
  EXPECT_EQ(VideoColourControlFlags(track.Get()), 0x81 | 2u << 12 | 4u << 15 | 9u << 22 | 15u << 27);

  CColour colour;
  colour.m_bPresent = true;
  colour.m_primaries = 1;
  track.settings.Colour = &colour;
  EXPECT_EQ(VideoColourControlFlags(track.Get()), 0x81 | 2u << 22);

  for (std::size_t n = 0; n < sps.size(); ++n) {
    Track cut("V_MPEGH/ISO/HEVC", 1);
    cut.Picture(160, 120).Private(hvcc(Bytes(sps.begin(), sps.begin() + static_cast<std::ptrdiff_t>(n))));
    VideoColourControlFlags(cut.Get());
  }
}

// The colour and the interlacing reach every VIDEOINFOHEADER2: that of an MPEG2VIDEOINFO, and the
// copy that follows a VIDEOINFOHEADER type when the track gives them.
TEST(VideoColour, CarriedInTheVideoInfoHeader2) {
  CColour colour;
  colour.m_bPresent = true;
  colour.m_primaries = 9;
  colour.m_transferCharacteristics = 16;
  colour.m_matrixCoefficients = 9;
  colour.m_range = 1;
  const std::uint32_t flags = 0x81 | 2u << 12 | 4u << 15 | 9u << 22 | 15u << 27;

  Track vp9("V_VP9", 1);
  vp9.Picture(3840, 2160);
  vp9.settings.Colour = &colour;
  CTrackMediaTypes types = Build(vp9);
  ASSERT_EQ(types.count, 2);
  EXPECT_EQ(types.types[0].formattype, FORMAT_VideoInfo);
  EXPECT_EQ(types.types[1].formattype, FORMAT_VideoInfo2);
  EXPECT_EQ(Field(types.types[1], offsetof(VIDEOINFOHEADER2, dwControlFlags)), flags);
  EXPECT_EQ(Field(types.types[1], offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX)), 16u);
  EXPECT_EQ(Field(types.types[1], offsetof(VIDEOINFOHEADER2, dwPictAspectRatioY)), 9u);

  Track mpeg2("V_MPEG2", 1);
  mpeg2.Picture(720, 576).Display(1024, 576);
  mpeg2.settings.Colour = &colour;
  mpeg2.settings.FlagInterlaced = 1;
  mpeg2.settings.FieldOrder = 6;
  types = Build(mpeg2);
  ASSERT_EQ(types.count, 1);
  EXPECT_EQ(Field(types.types[0], offsetof(VIDEOINFOHEADER2, dwControlFlags)), flags);
  EXPECT_EQ(Field(types.types[0], offsetof(VIDEOINFOHEADER2, dwInterlaceFlags)), 0xA1u);
  EXPECT_EQ(Field(types.types[0], offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX)), 1024u);  // as given
  EXPECT_EQ(Field(types.types[0], offsetof(VIDEOINFOHEADER2, dwPictAspectRatioY)), 576u);

  // One display dimension given: the other is the pixel one.
  Track half("V_MPEG2", 1);
  half.Picture(720, 576).Display(1024, 0);
  types = Build(half);
  EXPECT_EQ(Field(types.types[0], offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX)), 1024u);
  EXPECT_EQ(Field(types.types[0], offsetof(VIDEOINFOHEADER2, dwPictAspectRatioY)), 576u);

  // Nothing to say: the VIDEOINFOHEADER alone, as before.
  Track plain("V_VP9", 1);
  plain.Picture(640, 360);
  plain.settings.FlagInterlaced = 2;
  EXPECT_EQ(Build(plain).count, 1);
}

// Codecs typed by their FOURCC in a VIDEOINFOHEADER.
TEST(VideoColour, FourCcTypedCodecs) {
  struct Row {
    const char* id;
    const char* codecPrivate;  // null: none
    std::uint64_t colourSpace;
    std::uint32_t fourcc;
    std::uint32_t bits;
    std::size_t formatSize;
  } rows[] = {
      {"V_MJPEG", nullptr, 0, FourCc("MJPG"), 24, 88},
      {"V_PRORES", "61 70 63 68", 0, FourCc("apch"), 24, 88},
      {"V_PRORES", nullptr, 0, FourCc("apcn"), 24, 88},
      {"V_UNCOMPRESSED", nullptr, 0x49343230, FourCc("I420"), 12, 88},
      {"V_UNCOMPRESSED", nullptr, 0x59555932, FourCc("YUY2"), 16, 88},
      {"V_UNCOMPRESSED", nullptr, 0x34343450, FourCc("444P"), 24, 88},
  };
  for (const Row& row : rows) {
    Track track(row.id, 1);
    track.Picture(160, 120);
    if (row.codecPrivate != nullptr) track.Private(Hex(row.codecPrivate));
    track.settings.ColourSpace = row.colourSpace;
    CTrackMediaTypes types = Build(track);
    ASSERT_EQ(types.count, 1) << row.id;
    const CMediaTypeData& mt = types.types[0];
    EXPECT_EQ(mt.subtype, GuidFromFourCC(row.fourcc)) << row.id;
    EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
    ASSERT_EQ(mt.formatSize(), row.formatSize) << row.id;
    const BYTE* bmi = mt.format() + offsetof(VIDEOINFOHEADER, bmiHeader);
    EXPECT_EQ(GetLe32(bmi + offsetof(BITMAPINFOHEADER, biCompression)), row.fourcc) << row.id;
    EXPECT_EQ(GetLe16(bmi + offsetof(BITMAPINFOHEADER, biBitCount)), row.bits) << row.id;
    if (row.colourSpace != 0) {
      EXPECT_EQ(GetLe32(bmi + offsetof(BITMAPINFOHEADER, biSizeImage)), 160u * 120 * row.bits / 8) << row.id;
    }
  }
  // No ColourSpace: no FOURCC to name.
  Track raw("V_UNCOMPRESSED", 1);
  raw.Picture(160, 120);
  EXPECT_EQ(Build(raw).types[0].subtype, GUID_NULL);
}

// Theora: the three header packets after the VIDEOINFOHEADER, each size first, as the Vorbis
// type carries them; CodecPrivate that does not lace into three packets leaves the bare type.
TEST(VideoColour, TheoraCarriesItsThreeHeaders) {
  Track track("V_THEORA", 1);
  track.Picture(160, 120).Private(Hex("02 03 02 80 74 68 81 82 83 84 85"));
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 1);
  const CMediaTypeData& mt = types.types[0];
  EXPECT_EQ(mt.subtype, GuidFromFourCC(FourCc("theo")));
  Golden g(88 + 12 + 8);
  g.U32(48, 40).U32(52, 160).U32(56, 120).U16(60, 1).U16(62, 24).U32(64, FourCc("theo"));
  g.U32(88, 3).U32(92, 2).U32(96, 3).At(100, Hex("80 74 68 81 82 83 84 85"));
  EXPECT_EQ(FormatOf(mt), g.bytes());

  for (const char* broken : {"02 09 02 80", "01 03 80 74 68", "02 FF"}) {
    Track bad("V_THEORA", 1);
    bad.Picture(160, 120).Private(Hex(broken));
    EXPECT_EQ(Build(bad).types[0].subtype, GUID_NULL) << broken;
  }
}
