// Video media types against golden format blocks.
#include <gtest/gtest.h>

#include "platform/com/uuids.h"
#include "tests/mediatype/fixture.h"

using namespace mttest;

namespace {

// Uses an empty context and hands the result back even when the build is expected to fail, so
// callers can check that nothing was left in it.
CTrackMediaTypes Build(Track& track, HRESULT expected = S_OK) {
  CTrackMediaTypes types;
  EXPECT_EQ(BuildVideoTypes(track.Get(), BuildContext{}, &types), expected) << track.codecId;
  return types;
}

// The bitmap header fields every builder writes, at the bitmap header's offset.
Golden& Bitmap(Golden& g, std::size_t bmi, std::uint32_t width, std::uint32_t height) {
  // The 40 is the bitmap header's own size field. Callers pass 48 for blocks that start with a
  // VIDEOINFOHEADER and 72 for a VIDEOINFOHEADER2, then chain the fields that differ by codec.
  return g.U32(bmi, 40).U32(bmi + 4, width).U32(bmi + 8, height);
}

TEST(VideoTypes, AvcFromAvcCCarriesParameterSetsWithLengths) {
  Track track("V_MPEG4/ISO/AVC", 1);
  track.Private(Hex("01 64 00 28 FF E1 00 04 67 64 00 28 01 00 02 68 EE")).Picture(1440, 1080);
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 1);
  const CMediaTypeData& mt = types.types[0];
  EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_AVC1);
  EXPECT_EQ(mt.formattype, FORMAT_MPEG2Video);
  EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
  EXPECT_EQ(mt.bTemporalCompression, FALSE);
  EXPECT_EQ(mt.lSampleSize, 1u);

  Golden g(146);
  Bitmap(g, 72, 1440, 1080).U16(84, 1).U16(86, 24).U32(88, 0x31435641);
  g.U32(56, 4).U32(60, 3);  // no display size: the pixel size, reduced
  g.U32(116, 10).U32(120, 0x64).U32(124, 0x28).U32(128, 4).At(132, Hex("00 04 67 64 00 28 00 02 68 EE"));
  EXPECT_EQ(FormatOf(mt), g.bytes());
  EXPECT_EQ(types.inspector, VideoInspectorKind::H264LengthPrefixed);
  EXPECT_EQ(types.pinName, kVideoPinName);
}

TEST(VideoTypes, AvcCTooShortForItsParameterSetsIsRefused) {
  const char* cases[] = {
      "01 64 00 28 FF E2 00 04 67 64 00 28 01 00 02 68 EE",  // two SPS declared, one present
      "01 64 00 28 FF E1 00 04 67 64 00",                    // SPS runs past the end
      "01 64 00 28 FF E1 00",                                // SPS length cut in half
      "01 64 00 28 FF E1 00 04 67 64 00 28",                 // no PPS count
      "01 64 00 28 FF E1 00 04 67 64 00 28 01 00 02 68",     // PPS runs past the end
  };
  // An avcC that breaks off within its parameter sets fails the build; it does not fall back to
  // MP4V. Neither a type nor an inspector may be left set after the failure.
  for (const char* avcC : cases) {
    Track track("V_MPEG4/ISO/AVC", 1);
    track.Private(Hex(avcC)).Picture(640, 480);
    CTrackMediaTypes types = Build(track, E_FAIL);
    EXPECT_EQ(types.count, 0) << avcC;
    EXPECT_EQ(types.inspector, VideoInspectorKind::Unchanged) << avcC;
  }
}

// MPEG-4 part 2: CodecPrivate is the sequence header.
TEST(VideoTypes, Mpeg4PartTwoGetsMp4v) {
  const Bytes cp = Hex("00 00 01 B0 01");
  Track track("V_MPEG4/ISO/ASP", 1);
  track.Private(cp).Picture(720, 576);
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 1);
  Golden g(136 + cp.size());
  Bitmap(g, 72, 720, 576).U16(84, 1).U16(86, 24).U32(88, 0x5634504D).U32(116, static_cast<std::uint32_t>(cp.size()));
  g.U32(56, 5).U32(60, 4).At(132, cp);
  EXPECT_EQ(types.types[0].subtype, MEDIASUBTYPE_MP4V);
  EXPECT_EQ(FormatOf(types.types[0]), g.bytes());
  EXPECT_EQ(types.inspector, VideoInspectorKind::Unchanged);
}

// AVC without a usable avcC (a recorder that keeps the parameter sets in the frames): H.264 with
// start codes, a VIDEOINFOHEADER without a sequence header, the start-code inspector.
TEST(VideoTypes, AvcWithoutUsableAvcCIsH264WithStartCodes) {
  for (const char* codecPrivate : {"01 64 00 28 FF", static_cast<const char*>(nullptr)}) {
    Track track("V_MPEG4/ISO/AVC", 1);
    if (codecPrivate != nullptr) track.Private(Hex(codecPrivate));
    track.Picture(720, 576);
    CTrackMediaTypes types = Build(track);
    ASSERT_EQ(types.count, 1);
    Golden g(88);
    Bitmap(g, 48, 720, 576).U16(60, 1).U16(62, 24).U32(64, 0x34363248);
    EXPECT_EQ(types.types[0].subtype, GuidFromFourCC(0x34363248));
    EXPECT_EQ(types.types[0].formattype, FORMAT_VideoInfo);
    EXPECT_EQ(FormatOf(types.types[0]), g.bytes());
    EXPECT_EQ(types.inspector, VideoInspectorKind::H264StartCode);
  }
}

// MS-MPEG-4 v3 is no MPEG-4 part 2 stream: a decoder takes it by its FOURCC MP43 from a
// VIDEOINFOHEADER (given MP4V, libavcodec's MPEG-4 decoder fails on every frame).
TEST(VideoTypes, MsMpeg4v3GetsMp43InAVideoInfoHeader) {
  Track track("V_MPEG4/MS/V3", 1);
  track.Picture(320, 240);
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 1);
  EXPECT_EQ(types.types[0].subtype, GuidFromFourCC(0x3334504D));
  EXPECT_EQ(types.types[0].formattype, FORMAT_VideoInfo);
  // 88 bytes are the 48 bytes before the bitmap header plus the header itself; this codec brings
  // no extra data.
  Golden g(88);
  Bitmap(g, 48, 320, 240).U16(60, 1).U16(62, 24).U32(64, 0x3334504D);
  EXPECT_EQ(FormatOf(types.types[0]), g.bytes());
}

// A BITMAPINFOHEADER with the given compression and bit count.
Bytes BitmapHeader(std::uint32_t width, std::uint32_t height, std::uint32_t bits, std::uint32_t compression) {
  return Golden(40).U32(0, 40).U32(4, width).U32(8, height).U16(12, 1).U16(14, bits).U32(16, compression).bytes();
}

TEST(VideoTypes, VfwSubtypeComesFromCompressionOrBitCount) {
  // With compression 0 or 3 the bit count picks the subtype, and a depth without an entry gives
  // GUID_NULL while the type is still built. The FOURCC rows take the subtype from the compression
  // value, whatever the bit count.
  struct Row {
    std::uint32_t compression;
    std::uint32_t bits;
    GUID subtype;
  } rows[] = {
      {0, 1, MEDIASUBTYPE_RGB1},     {0, 4, MEDIASUBTYPE_RGB4},   {0, 8, MEDIASUBTYPE_RGB8},
      {0, 16, MEDIASUBTYPE_RGB565},  {0, 24, MEDIASUBTYPE_RGB24}, {0, 32, MEDIASUBTYPE_ARGB32},
      {3, 16, MEDIASUBTYPE_RGB565},  {0, 15, GUID_NULL},          {3, 12, GUID_NULL},
      {0x44495658, 12, GuidFromFourCC(0x44495658)},  // XVID
      {0x31435657, 24, GuidFromFourCC(0x31435657)},  // WVC1
  };
  for (const Row& row : rows) {
    Track track("V_MS/VFW/FOURCC", 1);
    track.Private(BitmapHeader(320, 240, row.bits, row.compression)).Picture(320, 240);
    CTrackMediaTypes types = Build(track);
    ASSERT_EQ(types.count, 1);
    EXPECT_EQ(types.types[0].subtype, row.subtype) << row.compression << "/" << row.bits;
    EXPECT_EQ(types.types[0].formattype, FORMAT_VideoInfo);
    EXPECT_EQ(types.inspector, VideoInspectorKind::Unchanged);
  }
}

TEST(VideoTypes, VfwBlockIsTheBitmapHeaderAfterTheRectangles) {
  Track track("V_MS/VFW/FOURCC", 1);
  Bytes header = BitmapHeader(352, 288, 24, 0x34363248);  // H264
  header.insert(header.end(), {0xAA, 0xBB, 0xCC});        // codec data after the header
  track.Private(header).Picture(352, 288);
  // The default duration is in nanoseconds and the block counts units of 100 ns, so 40000000
  // becomes 400000 at offset 40.
  track.settings.DefaultDuration = 40000000;
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 1);
  // The 43 bytes are the 40-byte header and the three bytes after it. The header is taken over
  // whole from CodecPrivate, not written again from the track's picture size.
  Golden g(48 + 43);
  g.U64(40, 400000).At(48, header);
  EXPECT_EQ(FormatOf(types.types[0]), g.bytes());
  EXPECT_EQ(types.types[0].subtype, GuidFromFourCC(0x34363248));
  // H.264 in a VFW track is inspected by start codes, whereas a track with an avcC gets the
  // length-prefixed inspector.
  EXPECT_EQ(types.inspector, VideoInspectorKind::H264StartCode);
}

// A CodecPrivate too short for a bitmap header: the missing fields count as zero and nothing is
// read past it (AddressSanitizer checks the CodecPrivate block).
TEST(VideoTypes, VfwShortCodecPrivateReadsOnlyWhatIsThere) {
  // The sizes run through the bit count at bytes 14 and 15 and the compression at 16 to 19, so
  // each field is seen absent, partly present and whole.
  for (std::size_t size = 0; size <= 20; ++size) {
    Track track("V_MS/VFW/FOURCC", 1);
    Bytes header = BitmapHeader(100, 50, 24, 0x58564944);
    header.resize(size);
    track.Private(header).Picture(100, 50);
    CTrackMediaTypes types = Build(track);
    ASSERT_EQ(types.count, 1);
    EXPECT_EQ(types.types[0].formatSize(), 48 + size);
    // The bit count's low byte (24) is there from 15 bytes on; from 17 bytes on the compression
    // is nonzero, made of the bytes that are there.
    std::uint32_t compression = 0;
    // Mirrors a little-endian read in which absent bytes are zero: for the stored bytes 44 49 56
    // 58, size 17 gives 0x44, size 18 gives 0x4944 and size 20 the full value.
    for (std::size_t i = 16; i < size; ++i) compression |= static_cast<std::uint32_t>(header[i]) << (8 * (i - 16));
    const GUID expected = compression != 0 ? GuidFromFourCC(compression) : size >= 15 ? MEDIASUBTYPE_RGB24 : GUID_NULL;
    EXPECT_EQ(types.types[0].subtype, expected) << size;
  }
}

TEST(VideoTypes, RealVideoNamesItsVersion) {
  Track track("V_REAL/RV40", 1);
  Bytes cp(26);
  // Every byte gets a different value from 1 to 26, so a copy that is shifted or cut short cannot
  // pass.
  for (std::size_t i = 0; i < cp.size(); ++i) cp[i] = static_cast<BYTE>(i + 1);
  track.Private(cp).Picture(640, 360);
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 1);
  EXPECT_EQ(types.types[0].subtype, GuidFromFourCC(0x30345652));  // RV40
  EXPECT_EQ(types.types[0].formattype, FORMAT_VideoInfo);
  // 114 is 88 plus the 26 bytes of codec data. Unlike the AVC and MP43 blocks, the plane and bit
  // counts are expected to stay zero here.
  Golden g(114);
  Bitmap(g, 48, 640, 360).U32(64, 0x30345652).At(88, cp);
  EXPECT_EQ(FormatOf(types.types[0]), g.bytes());

  // "V_REAL/RV" without the version digits is not RealVideo: the bare type.
  Track bare("V_REAL/RV", 1);
  bare.Picture(640, 360);
  types = Build(bare);
  EXPECT_EQ(types.types[0].subtype, GUID_NULL);
  EXPECT_EQ(types.types[0].formatSize(), 0u);
}

TEST(VideoTypes, DiracCarriesItsSequenceHeaderAfterALength) {
  Track track("V_DIRAC", 1);
  const Bytes cp = Hex("42 42 43 44 00 01 02");
  track.Private(cp).Picture(1280, 720).Display(1920, 1080);
  // The frame rate and the display size are set on purpose: both must leave no trace in the block.
  track.settings.FrameRate = 25.0;
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 1);
  EXPECT_EQ(types.types[0].subtype, MEDIASUBTYPE_Dirac);
  EXPECT_EQ(types.types[0].formattype, FORMAT_DiracVideoInfo);
  // No AvgTimePerFrame, the aspect fields are the picture size (display size ignored).
  Golden g(127);
  // The length 7 is at 112 and the data at 116, ending at 123; the remaining four bytes up to 127
  // stay zero.
  Bitmap(g, 72, 1280, 720).U32(56, 1280).U32(60, 720).U32(112, 7).At(116, cp);
  EXPECT_EQ(FormatOf(types.types[0]), g.bytes());
  EXPECT_EQ(types.pictureInfo.dwAspectWidth, 1280u);
}

TEST(VideoTypes, Mpeg2BlockSizeDependsOnSequenceHeaderValidity) {
  struct Row {
    const char* codecPrivate;
    bool valid;
  } rows[] = {
      {"00 00 01 B3 2D 02 40 33 FF FF E0 18", true},  // 12 bytes, no matrices
      {"00 00 01 B3 2D 02 40 33 FF FF E0", true},     // 11 bytes: the flag byte counts as zero
      {"00 00 01 B3 2D 02 40 33 FF FF", false},       // too short
      {"00 00 01 B5 2D 02 40 33 FF FF E0 18", false},  // not a sequence header
      {"00 00 01 B3 2D 02 40 33 FF FF E0 1A 01 02 03 04 05 06", false},  // intra matrix cut short
      {"00 00 01 B3 2D 02 40 33 FF FF E0 1A 01 02 03 04 05 06 07 08 00", true},
      // A sequence extension where the flags leave the reading position: cut short, then whole.
      {"00 00 01 B3 2D 02 40 33 FF FF E0 00 00 01 B5 14", false},
      {"00 00 01 B3 2D 02 40 33 FF FF E0 00 00 01 B5 14 8A 00 01 00 00", true},
  };
  for (const Row& row : rows) {
    Track track("V_MPEG2", 1);
    const Bytes cp = Hex(row.codecPrivate);
    track.Private(cp).Picture(720, 576);
    CTrackMediaTypes types = Build(track);
    ASSERT_EQ(types.count, 1);
    Golden g((row.valid ? 132 : 136) + cp.size());
    Bitmap(g, 72, 720, 576).U32(56, 5).U32(60, 4).U32(116, static_cast<std::uint32_t>(cp.size())).At(132, cp);
    EXPECT_EQ(types.types[0].subtype, MEDIASUBTYPE_MPEG2_VIDEO);
    EXPECT_EQ(FormatOf(types.types[0]), g.bytes()) << row.codecPrivate;
  }
}

TEST(VideoTypes, Mpeg1NeverCarriesAvgTimePerFrame) {
  Track track("V_MPEG1", 1);
  const Bytes cp = Hex("00 00 01 B3 16 00 F0 C4 02 A3 20 A5 10");
  track.Private(cp).Picture(352, 240);
  // A usable rate is given so that the zero expected at offset 40 shows a deliberate omission and
  // not just an absent input.
  track.settings.FrameRate = 29.97;
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 1);
  EXPECT_EQ(types.types[0].subtype, MEDIASUBTYPE_MPEG1Payload);
  EXPECT_EQ(types.types[0].formattype, FORMAT_MPEGVideo);
  // The sequence header's length is at 92 and its 13 bytes start at 96; the eight bytes after them
  // up to the end of the block are zero.
  Golden g(104 + cp.size());
  Bitmap(g, 48, 352, 240).U32(64, 0xE436EB81).U32(92, static_cast<std::uint32_t>(cp.size())).At(96, cp);
  EXPECT_EQ(FormatOf(types.types[0]), g.bytes());
}

TEST(VideoTypes, Vp8WithDisplaySizeOffersAVideoInfo2CopySecond) {
  Track track("V_VP8", 1);
  track.Picture(1440, 1080).Display(1920, 1080);
  track.settings.FrameRate = 30.0;
  CTrackMediaTypes types = Build(track);
  // A VIDEOINFOHEADER has no aspect fields, so the display size can travel only in a second type
  // with a VIDEOINFOHEADER2, where it is stored at 56 and 60.
  ASSERT_EQ(types.count, 2);
  EXPECT_EQ(types.inspector, VideoInspectorKind::VP8);
  Golden first(88);
  // 10000000 / 30 is 333333.3 units of 100 ns, and the fraction is dropped.
  Bitmap(first, 48, 1440, 1080).U32(64, 0x30385056).U64(40, 333333);
  EXPECT_EQ(types.types[0].formattype, FORMAT_VideoInfo);
  EXPECT_EQ(FormatOf(types.types[0]), first.bytes());

  Golden second(112);
  Bitmap(second, 72, 1440, 1080).U32(88, 0x30385056).U64(40, 333333).U32(56, 1920).U32(60, 1080);
  EXPECT_EQ(types.types[1].formattype, FORMAT_VideoInfo2);
  EXPECT_EQ(types.types[1].subtype, MEDIASUBTYPE_VP80);
  EXPECT_EQ(FormatOf(types.types[1]), second.bytes());
  const VideoPictureInfo expected = {1440, 1080, 1920, 1080};
  EXPECT_EQ(std::memcmp(&types.pictureInfo, &expected, sizeof(expected)), 0);
}

TEST(VideoTypes, AvcDisplaySizeGoesIntoTheAspectFields) {
  Track track("V_MPEG4/ISO/AVC", 1);
  // E0 declares no SPS and the final 00 no PPS. This is a complete avcC, so the track is accepted
  // with a sequence header length of zero.
  track.Private(Hex("01 64 00 28 FF E0 00")).Picture(1440, 1080).Display(1920, 1080);
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 1);
  EXPECT_EQ(Le32(types.types[0], 56), 1920u);
  EXPECT_EQ(Le32(types.types[0], 60), 1080u);
  EXPECT_EQ(Le32(types.types[0], 116), 0u);  // no parameter sets
  EXPECT_EQ(types.pictureInfo.dwAspectWidth, 1920u);
  EXPECT_EQ(types.pictureInfo.dwAspectHeight, 1080u);
}

TEST(VideoTypes, AvgTimePerFrameFromFrameRateOrDefaultDuration) {
  struct Row {
    double frameRate;
    std::uint64_t defaultDuration;
    std::uint64_t expected;
  } rows[] = {
      {23.976, 0, 417083},
      {0.0, 41708333, 417083},
      {25.0, 41708333, 400000},  // the frame rate wins
      {0.0, 0, 0},
      {-5.0, 0, 0},
      {1e-300, 0, 0x7FFFFFFFFFFFFFFFull},  // beyond the 64-bit range: the largest duration
  };
  // Results are cut, not rounded: 10000000 / 23.976 is about 417083.75 and gives 417083, as does
  // 41708333 ns / 100. A negative rate counts as no rate, and with no duration either the field is
  // zero.
  for (const Row& row : rows) {
    Track track("V_MPEG4/ISO/ASP", 1);
    track.Picture(640, 480);
    track.settings.FrameRate = row.frameRate;
    track.settings.DefaultDuration = row.defaultDuration;
    CTrackMediaTypes types = Build(track);
    EXPECT_EQ(GetLe64(types.types[0].format() + 40), row.expected) << row.frameRate;
  }
}

TEST(VideoTypes, BufferRequirementsByPictureArea) {
  struct Row {
    std::uint64_t width, height;
    LONG size, count;
  } rows[] = {
      {1920, 1088, 0x100000, 100}, {1920, 1089, 0x300000, 50}, {1280, 720, 0x100000, 100},
      {1279, 720, 0x80000, 100},   {3840, 2160, 0x300000, 50}, {0, 0, 0x80000, 100},
      {0x100000000ull + 1280, 720, 0x100000, 100},  // low 32 bits of the product
  };
  // The rows sit on both sides of each limit: 1920 * 1088 = 2088960 still gets the middle size and
  // one more line the largest, while 1280 * 720 = 921600 is enough for the middle size and 1279 *
  // 720 is not. An area of zero gets the smallest.
  for (const Row& row : rows) {
    Track track("V_VP8", 1);
    track.Picture(row.width, row.height);
    CTrackMediaTypes types = Build(track);
    EXPECT_EQ(types.pin.bufferSize, row.size) << row.width << "x" << row.height;
    EXPECT_EQ(types.pin.bufferCount, row.count) << row.width << "x" << row.height;
  }
}

// An unknown video codec is not refused, as an unknown subtitle id is. It gets one type without
// subtype or block, and its CodecPrivate and frame rate go unused, but the picture record is still
// filled.
TEST(VideoTypes, UnknownCodecGetsTheBareType) {
  Track track("V_THEORA", 1);
  track.Private(Hex("80 74 68 65 6F 72 61")).Picture(320, 240);
  track.settings.FrameRate = 25.0;
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 1);
  EXPECT_EQ(types.types[0].majortype, MEDIATYPE_Video);
  EXPECT_EQ(types.types[0].subtype, GUID_NULL);
  EXPECT_EQ(types.types[0].formattype, GUID_NULL);
  EXPECT_EQ(types.types[0].formatSize(), 0u);
  EXPECT_TRUE(types.hasPictureInfo);
}

TEST(VideoTypes, PinAttributesAndPictureRecord) {
  Track track("V_MS/VFW/FOURCC", 1);
  // The bitmap is 704 wide and the track 720, so the record below shows which source each pair of
  // fields comes from.
  track.Private(BitmapHeader(704, 480, 24, 0x44495658)).Picture(720, 480);
  track.settings.TrackNumber = 7;
  track.settings.codec = 0x100;
  CTrackMediaTypes types = Build(track);
  EXPECT_EQ(types.pin.trackNumber, 7u);
  EXPECT_EQ(types.pin.codec, 0x100u);
  // The id is compared by pointer and length together, so the check does not depend on a
  // terminating zero.
  EXPECT_EQ(std::string(types.pin.codecId, types.pin.codecIdLength), "V_MS/VFW/FOURCC");
  // The aspect of a VFW track is its bitmap's size.
  const VideoPictureInfo expected = {720, 480, 704, 480};
  EXPECT_EQ(std::memcmp(&types.pictureInfo, &expected, sizeof(expected)), 0);
}

// A video track whose Video element is missing is built with zero sizes.
TEST(VideoTypes, TrackWithoutVideoElementIsBuiltWithZeroSizes) {
  Track track("V_MPEG4/ISO/AVC", 1);
  track.Private(Hex("01 4D 40 1F FF E0 00"));
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 1);
  // Offset 76 is the width in the bitmap header, 72 + 4. The area is zero as well, which leads to
  // the smallest buffer size.
  EXPECT_EQ(Le32(types.types[0], 76), 0u);
  EXPECT_EQ(types.pin.bufferSize, 0x80000);
  const VideoPictureInfo expected = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&types.pictureInfo, &expected, sizeof(expected)), 0);
}

}  // namespace
