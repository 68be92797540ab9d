// The media types of VP9, HEVC, AV1, Opus and WebVTT, against golden bytes.
#include <gtest/gtest.h>

#include "matroska/codec_id.h"
#include "platform/com/uuids.h"
#include "tests/mediatype/fixture.h"

using namespace mttest;

namespace {

// Builds media types from synthetic tracks and compares the format blocks byte for byte with
// blocks written out by hand. A test fills a Track, passes it through one of the Build functions,
// which check the HRESULT, and then looks at the count, the GUIDs and the bytes. The count is
// asserted before an entry is indexed, because a refused track yields no types. Numbers in the
// blocks are little-endian and are placed by their offset in the DirectShow structure.
CTrackMediaTypes BuildVideo(Track& track, HRESULT expected = S_OK) {
  CTrackMediaTypes types;
  EXPECT_EQ(BuildVideoTypes(track.Get(), BuildContext{}, &types), expected) << track.codecId;
  return types;
}

// Writes the leading fields of a BITMAPINFOHEADER at offset bmi: its size 40, the width and
// height, 1 plane, 24 bits and the fourcc. The offset is 48 in a VIDEOINFOHEADER and 72 in a
// VIDEOINFOHEADER2. Returning g lets the caller chain the remaining fields.
Golden& Bitmap(Golden& g, std::size_t bmi, std::uint32_t width, std::uint32_t height, std::uint32_t fourcc) {
  return g.U32(bmi, 40).U32(bmi + 4, width).U32(bmi + 8, height).U16(bmi + 12, 1).U16(bmi + 14, 24).U32(bmi + 16, fourcc);
}

// VP9 and AV1: VIDEOINFOHEADER (88 bytes) with CodecPrivate after it, and the VIDEOINFOHEADER2
// copy for a display size.
TEST(ModernVideoTypes, Vp9AndAv1CarryCodecPrivateAfterTheVideoInfo) {
  // The fourcc is stored low byte first: 0x30395056 becomes 56 50 39 30, the letters VP90.
  const struct {
    const char* id;
    std::uint32_t fourcc;
    GUID subtype;
    VideoInspectorKind inspector;
  } rows[] = {
      {"V_VP9", 0x30395056, MEDIASUBTYPE_VP90, VideoInspectorKind::VP9},
      {"V_AV1", 0x31305641, MEDIASUBTYPE_AV01, VideoInspectorKind::AV1},
  };
  const Bytes cp = Hex("81 00 0C 00 0A 0B 00 00 00 24");
  for (const auto& row : rows) {
    Track track(row.id, 1);
    track.Private(cp).Picture(640, 360).Display(1280, 720);
    // 25 frames per second is 10000000 / 25 = 400000 units of 100 ns per frame, expected at offset
    // 40 of both headers.
    track.settings.FrameRate = 25.0;
    CTrackMediaTypes types = BuildVideo(track);
    ASSERT_EQ(types.count, 2) << row.id;
    EXPECT_EQ(types.inspector, row.inspector);
    EXPECT_EQ(types.types[0].subtype, row.subtype);
    EXPECT_EQ(types.types[0].formattype, FORMAT_VideoInfo);
    Golden first(88 + cp.size());
    Bitmap(first, 48, 640, 360, row.fourcc).U64(40, 400000).At(88, cp);
    EXPECT_EQ(FormatOf(types.types[0]), first.bytes()) << row.id;
    Golden second(112 + cp.size());
    // The picture size stays 640 x 360 in the bitmap header; the display size goes to the aspect
    // ratio fields at 56 and 60, which the first header lacks.
    Bitmap(second, 72, 640, 360, row.fourcc).U64(40, 400000).U32(56, 1280).U32(60, 720).At(112, cp);
    EXPECT_EQ(types.types[1].formattype, FORMAT_VideoInfo2);
    EXPECT_EQ(FormatOf(types.types[1]), second.bytes()) << row.id;
  }
}

// An hvcC record: profile Main (1), level 93, NAL length size 4; arrays VPS, SPS, PPS and an SEI
// array that is not part of the sequence header.
Bytes Hvcc(BYTE lengthSizeMinusOne) {
  // These 21 bytes end just before the byte that holds the NAL length size; the level, 0x5D or 93,
  // is at index 12.
  Bytes b = Hex("01 01 60 00 00 00 90 00 00 00 00 00 5D F0 00 FC FD F8 F8 00 00");
  // The low two bits hold the length size minus one, so the argument must be 0 to 3; a 3 gives
  // 0x0F and means four-byte lengths.
  b.push_back(static_cast<BYTE>(0x0C | lengthSizeMinusOne));
  // The leading 04, at index 22 of the record, counts the arrays. Each array has a type byte, a
  // two-byte unit count, and then every unit behind its two-byte length.
  const Bytes arrays = Hex(
      "04"
      "A0 00 01 00 04 40 01 0C 01"      // VPS
      "A1 00 01 00 03 42 01 01"         // SPS
      "A2 00 02 00 02 44 01 00 01 45"   // two PPS
      "27 00 01 00 03 4E 01 05");       // SEI prefix
  b.insert(b.end(), arrays.begin(), arrays.end());
  return b;
}

TEST(ModernVideoTypes, HevcSequenceHeaderHoldsTheParameterSetsWithTheirLengths) {
  Track track("V_MPEGH/ISO/HEVC", 1);
  track.Private(Hvcc(3)).Picture(1920, 1080).Display(1920, 1080);
  CTrackMediaTypes types = BuildVideo(track);
  ASSERT_EQ(types.count, 1);
  const CMediaTypeData& mt = types.types[0];
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_HEVC);
  EXPECT_EQ(mt.formattype, FORMAT_MPEG2Video);
  EXPECT_EQ(types.inspector, VideoInspectorKind::HEVC);
  // The units keep their two-byte lengths but lose the array heads: 6 + 5 + 4 + 3 = 18 bytes, with
  // both PPS present and the SEI left out.
  const Bytes sequence = Hex("00 04 40 01 0C 01  00 03 42 01 01  00 02 44 01  00 01 45");
  // 136 is the size of MPEG2VIDEOINFO including its one-element dwSequenceHeader, which starts at
  // 132. The 18 bytes therefore end at 150 and the 154-byte block keeps four more after them.
  Golden g(136 + sequence.size());
  Bitmap(g, 72, 1920, 1080, 0x43564548).U32(56, 1920).U32(60, 1080);
  // Offsets 116 to 128 hold the sequence header's length, the profile, the level and dwFlags.
  g.U32(116, static_cast<std::uint32_t>(sequence.size())).U32(120, 1).U32(124, 0x5D).U32(128, 4).At(132, sequence);
  EXPECT_EQ(FormatOf(mt), g.bytes());
  Track two("V_MPEGH/ISO/HEVC", 1);
  two.Private(Hvcc(1)).Picture(64, 64);
  // Hvcc(1) stores 1 in the low bits, so the lengths in the frames take two bytes.
  EXPECT_EQ(Le32(BuildVideo(two).types[0], 128), 2u) << "dwFlags is the NAL length size";
}

TEST(ModernVideoTypes, MalformedHvccIsRefused) {
  Bytes cutArray = Hvcc(3);
  cutArray.resize(cutArray.size() - 1);  // the SEI unit runs past the record
  Bytes arraysPastEnd = Hvcc(3);
  arraysPastEnd[22] = 5;  // one array more than there is
  // The short record has 22 bytes, one fewer than the head with its array count needs.
  const std::vector<std::pair<const char*, std::optional<Bytes>>> rows = {
      {"no CodecPrivate", std::nullopt},
      {"shorter than the head", Hex("01 01 60 00 00 00 90 00 00 00 00 00 5D F0 00 FC FD F8 F8 00 00 0F")},
      {"a unit past the end", cutArray},
      {"an array past the end", arraysPastEnd},
  };
  for (const auto& [name, cp] : rows) {
    Track track("V_MPEGH/ISO/HEVC", 1);
    track.Picture(64, 64);
    if (cp) track.Private(*cp);
    CTrackMediaTypes types = BuildVideo(track, E_FAIL);
    EXPECT_EQ(types.count, 0) << name;
    // The check made without building types must refuse the same tracks as the builder.
    EXPECT_EQ(CheckMediaTypes(track.Get()), E_FAIL) << name;
  }
}

CTrackMediaTypes BuildAudio(Track& track, HRESULT expected = S_OK) {
  CTrackMediaTypes types;
  EXPECT_EQ(BuildAudioTypes(track.Get(), BuildContext{}, &types), expected) << track.codecId;
  return types;
}

TEST(ModernAudioTypes, OpusCarriesItsOpusHeadAt48kHz) {
  // The 19 bytes name two channels, a pre-skip of 0x0138 = 312 and an input rate of 44100.
  const Bytes head = Hex("4F 70 75 73 48 65 61 64 01 02 38 01 44 AC 00 00 00 00 00");
  Track track("A_OPUS", 2);
  track.Private(head).Sound(44100, 2, 0);
  CTrackMediaTypes types = BuildAudio(track);
  ASSERT_EQ(types.count, 1);
  EXPECT_EQ(types.types[0].subtype, MEDIASUBTYPE_OPUS);
  EXPECT_EQ(types.types[0].formattype, FORMAT_WaveFormatEx);
  Golden g(18 + head.size());
  // The format says 48000 although both the track and the OpusHead say 44100, as Opus decodes at
  // 48 kHz. The 19 at offset 16 is cbSize, the length of the OpusHead that follows the 18-byte
  // WAVEFORMATEX.
  g.U16(0, 0x704F).U16(2, 2).U32(4, 48000).U16(16, static_cast<std::uint32_t>(head.size())).At(18, head);
  EXPECT_EQ(FormatOf(types.types[0]), g.bytes());
  EXPECT_EQ(types.pin.bufferSize, 204800);
}

TEST(ModernAudioTypes, OpusWithoutOpusHeadGetsOneFromCodecDelay) {
  Track track("A_OPUS", 2);
  track.Sound(48000, 1, 0);
  track.settings.CodecDelay = 6500000;  // 6.5 ms: 312 samples of pre-skip
  CTrackMediaTypes types = BuildAudio(track);
  ASSERT_EQ(types.count, 1);
  Golden g(18 + 19);
  g.U16(0, 0x704F).U16(2, 1).U32(4, 48000).U16(16, 19);
  // Pre-skip is 6500000 ns x 48000 / 1000000000 = 312, stored as 38 01; the channel count 1 and
  // the rate 48000 (80 BB 00 00) come from the track.
  g.At(18, Hex("4F 70 75 73 48 65 61 64 01 01 38 01 80 BB 00 00 00 00 00"));
  EXPECT_EQ(FormatOf(types.types[0]), g.bytes());

  Track surround("A_OPUS", 2);
  surround.Sound(48000, 6, 0);  // family 0 cannot describe six channels
  EXPECT_EQ(BuildAudio(surround, E_FAIL).count, 0);
}

TEST(ModernSubtitleTypes, WebVttIdsAreTextSubtitles) {
  for (const char* id : {"S_TEXT/WEBVTT", "D_WEBVTT/SUBTITLES", "D_WEBVTT/CAPTIONS"}) {
    Track track(id, 0x11);
    CTrackMediaTypes types;
    ASSERT_EQ(BuildSubtitleTypes(track.Get(), BuildContext{}, &types), S_OK) << id;
    // Each id offers two types, and their order is part of the check: UTF-8 text first, then the
    // subtitle type.
    ASSERT_EQ(types.count, 2) << id;
    EXPECT_EQ(types.types[0].majortype, MEDIATYPE_TextSubtitle);
    EXPECT_EQ(types.types[0].subtype, MEDIASUBTYPE_UTF8);
    EXPECT_EQ(types.types[0].formattype, FORMAT_SubtitleInfo);
    EXPECT_EQ(types.types[1].majortype, MEDIATYPE_Subtitle);
    EXPECT_EQ(types.types[1].subtype, MEDIASUBTYPE_SubtitleText);
    EXPECT_EQ(types.types[1].formattype, FORMAT_SubtitleText);
  }
}

}  // namespace
