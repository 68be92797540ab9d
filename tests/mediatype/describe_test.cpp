// The text and JSON descriptions of media types.
#include <gtest/gtest.h>

#include "ebml/value_buffer.h"
#include "matroska/tracks.h"
#include "mediatype/describe.h"
#include "platform/com/uuids.h"
#include "tests/mediatype/fixture.h"

using namespace mttest;

namespace {

// Goes through the general entry point, so the same helper serves video and audio tracks. A failed
// build is reported but the types are still returned, and the text comparison in the caller then
// fails as well.
CTrackMediaTypes Built(Track& track) {
  CTrackMediaTypes types;
  EXPECT_EQ(BuildTrackTypes(track.Get(), BuildContext{}, &types), S_OK);
  return types;
}

// The cases go from the most readable form to the least: a known constant's name, four printable
// characters, a short format tag, a code in hex, and the whole GUID. 0x44495658 is read from its
// lowest byte, 58 56 49 44, giving XVID; 0x01020304 consists of control characters and stays a
// number.
TEST(Describe, GuidNames) {
  EXPECT_EQ(DescribeGuid(MEDIASUBTYPE_AVC1), "MEDIASUBTYPE_AVC1");
  EXPECT_EQ(DescribeGuid(FORMAT_MPEG2Video), "FORMAT_MPEG2Video");
  EXPECT_EQ(DescribeGuid(GuidFromFourCC(0x44495658)), "FOURCC:XVID");
  EXPECT_EQ(DescribeGuid(GuidFromFourCC(0x2000)), "TAG:0x2000");
  EXPECT_EQ(DescribeGuid(GuidFromFourCC(0x01020304)), "FOURCC:0x01020304");
  EXPECT_EQ(DescribeGuid(GUID{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}}),
            "{12345678-9ABC-DEF0-0102-030405060708}");
}

TEST(Describe, TextOfAnAvcTrack) {
  Track track("V_MPEG4/ISO/AVC", 1);
  // Profile 100 and level 40 in the expected text are the bytes 64 and 28 here. The sequence
  // header counts both parameter sets with their two-byte lengths: 2 + 4 + 2 + 2 = 10. Width and
  // height come from the picture size, the aspect from the display size.
  track.Private(Hex("01 64 00 28 FF E1 00 04 67 64 00 28 01 00 02 68 EE")).Picture(1440, 1080).Display(1920, 1080);
  // The duration is in nanoseconds and the format block uses units of 100 ns, so 40000000 becomes
  // avgTimePerFrame=400000.
  track.settings.DefaultDuration = 40000000;
  std::string text;
  DescribeOptions options;
  options.indent = "  ";
  DescribeTrackMediaTypes(Built(track), options, &text);
  EXPECT_EQ(text,
            "  type 1: major=MEDIATYPE_Video subtype=MEDIASUBTYPE_AVC1 format=FORMAT_MPEG2Video fixed=1 "
            "temporal=0 samplesize=1 formatsize=146\n"
            "    fields: source=0,0,0,0 target=0,0,0,0 bitRate=0 avgTimePerFrame=400000 interlaceFlags=0 "
            "aspectX=1920 aspectY=1080 width=1440 height=1080 planes=1 bitCount=24 compression=AVC1 "
            "profile=100 level=40 flags=4 sequenceHeader=10\n"
            "  buffers: size=1048576 count=100\n");
}

TEST(Describe, JsonOfAnAacTrackWithHex) {
  Track track("A_AAC/MPEG4/LC", 2);
  track.Sound(48000, 2, 0);
  std::string json;
  DescribeOptions options;
  options.json = true;
  options.verbose = true;
  DescribeTrackMediaTypes(Built(track), options, &json);
  // The string is compared whole, so key order and the missing final newline count. extra stops
  // after the two bytes that cbSize gives, while hex shows all 23, including the three trailing
  // zeros.
  EXPECT_EQ(json,
            "{\"types\":[{\"major\":\"MEDIATYPE_Audio\",\"subtype\":\"TAG:0x00FF\",\"formattype\":"
            "\"FORMAT_WaveFormatEx\",\"fixed\":true,\"temporal\":false,\"sampleSize\":256000,\"formatSize\":23,"
            "\"fields\":{\"formatTag\":\"0x00FF\",\"channels\":2,\"samplesPerSec\":48000,\"avgBytesPerSec\":0,"
            "\"blockAlign\":1,\"bitsPerSample\":0,\"cbSize\":2,\"extra\":\"11 90\"},"
            "\"hex\":\"ff 00 02 00 80 bb 00 00 00 00 00 00 01 00 00 00 02 00 11 90 00 00 00\"}],"
            "\"bufferSize\":204800,\"bufferCount\":500}");
}

// A Vorbis pin offers the headers type first: the first type the builder made is not listed.
TEST(Describe, VorbisListsTheTypesThePinKeeps) {
  Track track("A_VORBIS", 2);
  // The sizes 1 and 1 leave one byte for the third packet, the smallest lacing here that yields
  // the headers type with three non-empty packets.
  track.Sound(44100, 2, 0).Private(Hex("02 01 01 AA BB CC"));
  std::string text;
  DescribeTrackMediaTypes(Built(track), DescribeOptions{}, &text);
  EXPECT_NE(text.find("type 1: major=MEDIATYPE_Audio subtype=MEDIASUBTYPE_Vorbis2"), std::string::npos) << text;
  EXPECT_NE(text.find("header1=1 header2=1 header3=1"), std::string::npos) << text;
  // The space after the name matters: without it the search would also accept
  // MEDIASUBTYPE_Vorbis2.
  EXPECT_NE(text.find("type 2: major=MEDIATYPE_Audio subtype=MEDIASUBTYPE_Vorbis "), std::string::npos) << text;
  EXPECT_EQ(text.find("type 3"), std::string::npos) << text;
}

// Blocks too short for their format type's fields are described by length only.
TEST(Describe, ShortBlocksGetNoFields) {
  const GUID formats[] = {FORMAT_VideoInfo, FORMAT_VideoInfo2, FORMAT_MPEG2Video, FORMAT_MPEGVideo,
                          FORMAT_WaveFormatEx, FORMAT_VorbisFormat, FORMAT_VorbisFormat2, FORMAT_VobSub,
                          FORMAT_VideoPictureInfo, FORMAT_DiracVideoInfo};
  for (const GUID& format : formats) {
    // The bytes are nonzero, and 15 is below even the 18 of a WAVEFORMATEX. The vector keeps
    // ownership: mt merely points into it, so the block must outlive the call and must not be
    // freed through mt.
    Bytes block(15, 0xAB);
    AM_MEDIA_TYPE mt{};
    mt.formattype = format;
    mt.cbFormat = static_cast<ULONG>(block.size());
    mt.pbFormat = block.data();
    std::string text;
    DescribeMediaType(mt, 1, DescribeOptions{}, &text);
    EXPECT_EQ(text.find("fields:"), std::string::npos) << text;
    EXPECT_NE(text.find("formatsize=15"), std::string::npos) << text;
  }
}

// A track record with a CodecID and, for video, a picture size.
std::unique_ptr<CTrackEntry> Entry(std::uint64_t type, const char* codecId) {
  // The codec ID belongs to the entry, while m_pVideo is left for the caller to set.
  auto entry = std::make_unique<CTrackEntry>();
  entry->m_trackNumber = 1;
  entry->m_trackType = type;
  entry->m_pCodecId = std::make_unique<ValueBuffer>(codecId);
  return entry;
}

TEST(Describe, TracksOfAFileInOrder) {
  CVideo video;
  video.m_pixelWidth = 640;
  video.m_pixelHeight = 360;
  auto videoTrack = Entry(1, "V_VP8");
  videoTrack->m_pVideo = &video;
  auto textTrack = Entry(0x11, "S_TEXT/UTF8");
  auto opusTrack = Entry(2, "A_QUICKTIME");

  DescribeOptions options;
  // One describer serves the tracks in turn and remembers the video's picture size, so call order
  // changes the result. The text track has two types before the video is described and a third
  // afterwards, which carries the size 640 by 360.
  CTrackTypeDescriber describer(options);
  std::string text;
  EXPECT_EQ(describer.Describe(textTrack.get(), &text), S_OK);  // before any video: two types
  EXPECT_EQ(text.find("type 3"), std::string::npos) << text;
  EXPECT_EQ(describer.Describe(videoTrack.get(), &text), S_OK);
  // Emptied so that the searches below see the output of the next call alone.
  text.clear();
  EXPECT_EQ(describer.Describe(textTrack.get(), &text), S_OK);
  EXPECT_NE(text.find("type 3: major=MEDIATYPE_SubtitleAlt subtype=MEDIASUBTYPE_SubtitleTextAlt "
                      "format=FORMAT_VideoPictureInfo"), std::string::npos) << text;
  // No display size was set on the video, so the aspect falls back to the pixel size.
  EXPECT_NE(text.find("pictureWidth=640 pictureHeight=360 aspectWidth=640 aspectHeight=360"), std::string::npos);
  text.clear();
  // A refusal is returned as the HRESULT and also written to the text, so the output still has an
  // entry for the track.
  EXPECT_EQ(describer.Describe(opusTrack.get(), &text), E_FAIL);
  EXPECT_EQ(text, "refused: E_FAIL (0x80004005)\n");

  options.json = true;
  // Options are handed over at construction, so the JSON form gets a describer of its own.
  CTrackTypeDescriber json(options);
  text.clear();
  EXPECT_EQ(json.Describe(opusTrack.get(), &text), E_FAIL);
  EXPECT_EQ(text, "{\"refused\":\"E_FAIL\"}");
  // video lives on the stack, so it is detached before the entry is destroyed. The checks above
  // use EXPECT, which does not leave the function, so a failed one still reaches this line.
  videoTrack->m_pVideo = nullptr;
}

}  // namespace
