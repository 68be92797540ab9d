// Media types of real files written by ffmpeg and mkvmerge (tests/mediatype/make_media.sh),
// opened with the engine, against what the independent tools report about the same streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "matroska/segment.h"
#include "matroska/tracks.h"
#include "mediatype/builders.h"
#include "platform/com/formats.h"
#include "platform/com/uuids.h"
#include "tests/engine_open/open_helpers.h"
#include "tests/engine_open/oracle.h"
#include "tests/support/media_script.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Makes the media once per run into $NV_CORPUS_DIR/mediatype; empty when that is not possible.
const std::string& MediaDir() {
  static const std::string dir =
      nvtest::MakeCorpusMedia("tests/mediatype/make_media.sh", "mediatype", {"ffmpeg", "mkvmerge"});
  return dir;
}

// GTEST_SKIP returns from the function it stands in, so this is a macro used directly in a TEST
// body; inside a helper it would leave just the helper. It has to come before the first MediaFile,
// whose constructor builds its paths from MediaDir().
#define REQUIRE_MEDIA()                                                                     \
  if (MediaDir().empty()) {                                                                 \
    GTEST_SKIP() << "no test media: needs ffmpeg, mkvmerge and NV_CORPUS_DIR";              \
  }

// One opened file with its tracks' settings and its ffprobe report.
struct MediaFile {
  // Members are built in declaration order and destroyed in reverse, so bytes exists before file
  // is opened on it and is still there when file is destroyed. Keep that order when adding
  // members.
  explicit MediaFile(const std::string& name) : bytes(oracle::ReadFile(MediaDir() + "/" + name)) {
    file = enginetest::OpenBytes(bytes);
    probe = oracle::ReadJson(MediaDir() + "/" + name + ".ffprobe.json");
    // After a failed open entries stays empty and Track() gives null, so a test asserts the open
    // result first and then the entry.
    if (file->hr != S_OK || file->Segment() == nullptr) return;
    // Entries of several Tracks elements end up in one list, in the order the segment holds them.
    for (const CTracks* tracks : file->Segment()->m_tracksList) {
      for (const CTrackEntry* entry : tracks->m_entries) entries.push_back(entry);
    }
  }
  // The track of this kind (TrackType) and its ffprobe stream.
  const CTrackEntry* Track(std::uint64_t type) const {
    // The first entry of the kind wins; a file with two audio tracks would yield the earlier one.
    for (const CTrackEntry* entry : entries) {
      if (entry->m_trackType == type) return entry;
    }
    return nullptr;
  }
  // ffprobe names kinds by text ("video", "audio"), while the container has numbers, so the two
  // lookups take different keys for the same track. The result is a reference tied to this
  // object's report: do not keep it longer than the MediaFile.
  const oracle::Json& Stream(const char* codecType) const {
    const oracle::Json& streams = probe["streams"];
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i]["codec_type"].Str() == codecType) return streams[i];
    }
    return probe["none"];
  }

  Bytes bytes;
  std::unique_ptr<enginetest::OpenedFile> file;
  oracle::Json probe;
  std::vector<const CTrackEntry*> entries;
};

// Runs the same two steps for each test: settings from the entry, then types from the settings.
// The settings check is an EXPECT because ASSERT macros need a function returning void; the build
// result goes back to the caller, which asserts it. The picture matters to text subtitles, which
// offer one more type when they get it.
HRESULT Build(const CTrackEntry* entry, CTrackMediaTypes* types, const VideoPictureInfo* picture = nullptr) {
  TrackSettings settings;
  EXPECT_EQ(GetTrackSettings(entry, &settings), S_OK);
  BuildContext context;
  context.pictureInfo = picture;
  return BuildTrackTypes(settings, context, types);
}

// The types the pin ends up offering (a first type that is cleared again is left out).
std::vector<const CMediaTypeData*> Offered(const CTrackMediaTypes& types) {
  // The pointers refer into types, which must outlive the result. Example: the Vorbis track of
  // vp8_vorbis.webm has count 3 and clears its first type, so the loop takes indexes 1 and 2 and
  // the pin offers two types.
  std::vector<const CMediaTypeData*> out;
  for (int i = types.clearAfterFirst ? 1 : 0; i < types.count; ++i) out.push_back(&types.types[i]);
  return out;
}

// The subtype and format type describe the first offered type, which is not types[0] when that one
// is cleared again; the last field counts them all. Track types are Matroska's numbers: 1 video, 2
// audio, 0x11 subtitle.
struct Row {
  const char* file;
  std::uint64_t trackType;
  GUID subtype;
  GUID formattype;
  int offered;  // number of types the pin offers
};

// Each row goes through open, check, build and the choice of offered types; then the fields of the
// first offered block are compared with ffprobe. Vorbis and ASS blocks are neither video nor
// WAVEFORMATEX, so this test looks no further than their GUIDs.
TEST(RealFiles, EveryCodecGetsItsMediaTypes) {
  REQUIRE_MEDIA();
  const Row rows[] = {
      {"avc_aac.mkv", 1, MEDIASUBTYPE_AVC1, FORMAT_MPEG2Video, 1},
      {"avc_aac.mkv", 2, GuidFromFourCC(0xFF), FORMAT_WaveFormatEx, 1},
      {"mpeg4.mkv", 1, MEDIASUBTYPE_MP4V, FORMAT_MPEG2Video, 1},
      {"mpeg1.mkv", 1, MEDIASUBTYPE_MPEG1Payload, FORMAT_MPEGVideo, 1},
      {"mpeg2.mkv", 1, MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video, 1},
      {"theora.mkv", 1, GuidFromFourCC(0x6F656874), FORMAT_VideoInfo, 1},
      {"vp8_vorbis.webm", 1, MEDIASUBTYPE_VP80, FORMAT_VideoInfo, 1},
      {"vp8_vorbis.webm", 2, MEDIASUBTYPE_Vorbis2, FORMAT_VorbisFormat2, 2},
      {"vfw_xvid.mkv", 1, GuidFromFourCC(0x44495658), FORMAT_VideoInfo, 2},  // mkvmerge writes a display size
      {"vfw_rgb24.mkv", 1, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 2},
      {"ac3.mka", 2, GuidFromFourCC(0x2000), FORMAT_WaveFormatEx, 1},
      {"eac3.mka", 2, MEDIASUBTYPE_DOLBY_DDPLUS, FORMAT_WaveFormatEx, 1},
      {"dts.mka", 2, GuidFromFourCC(0x2001), FORMAT_WaveFormatEx, 1},
      {"truehd.mka", 2, MEDIASUBTYPE_DOLBY_TRUEHD, FORMAT_WaveFormatEx, 1},
      {"mp3.mka", 2, GuidFromFourCC(0x55), FORMAT_WaveFormatEx, 1},
      {"mp2.mka", 2, GuidFromFourCC(0x50), FORMAT_WaveFormatEx, 1},
      {"pcm16.mka", 2, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 1},
      {"pcm24.mka", 2, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 1},
      {"float.mka", 2, MEDIASUBTYPE_IEEE_FLOAT, FORMAT_WaveFormatEx, 1},
      {"flac.mka", 2, GuidFromFourCC(0xF1AC), FORMAT_WaveFormatEx, 2},
      {"wavpack.mka", 2, GuidFromFourCC(0x5756), FORMAT_WaveFormatEx, 1},
      {"tta.mka", 2, GuidFromFourCC(0x77A1), FORMAT_WaveFormatEx, 1},
      {"acm.mka", 2, GuidFromFourCC(0x0002), FORMAT_WaveFormatEx, 1},
      {"ass.mkv", 0x11, MEDIASUBTYPE_ASS, FORMAT_SubtitleInfo, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    MediaFile media(row.file);
    // An ASSERT here ends the whole test, so the rows after a file that cannot be opened are not
    // tried; the EXPECTs below let the loop go on.
    ASSERT_EQ(media.file->hr, S_OK);
    const CTrackEntry* entry = media.Track(row.trackType);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(CheckTrackMediaTypes(entry), S_OK);
    CTrackMediaTypes types;
    ASSERT_EQ(Build(entry, &types), S_OK);
    const std::vector<const CMediaTypeData*> offered = Offered(types);
    EXPECT_EQ(static_cast<int>(offered.size()), row.offered);
    EXPECT_EQ(offered[0]->subtype, row.subtype);
    EXPECT_EQ(offered[0]->formattype, row.formattype);

    // The block describes the stream ffprobe sees.
    const CMediaTypeData& mt = *offered[0];
    if (row.trackType == 1 && mt.formattype != GUID_NULL) {
      const oracle::Json& stream = media.Stream("video");
      // FORMAT_VideoInfo and FORMAT_MPEGVideo blocks begin with a VIDEOINFOHEADER, the MPEG-2
      // block with the longer VIDEOINFOHEADER2. The bitmap header therefore starts at a different
      // offset, and a new format type in the rows has to be sorted into the right branch.
      const std::size_t bmi = mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGVideo
                                  ? offsetof(VIDEOINFOHEADER, bmiHeader)
                                  : offsetof(VIDEOINFOHEADER2, bmiHeader);
      // Width and height are the 4-byte fields at 4 and 8 of the bitmap header, so the reads below
      // end at bmi + 12.
      ASSERT_GE(mt.formatSize(), bmi + 12);
      EXPECT_EQ(GetLe32(mt.format() + bmi + 4), static_cast<std::uint32_t>(stream["width"].Num()));
      // A VFW bitmap header is the file's own; a top-down bitmap gives its height negative.
      const auto height = static_cast<std::int32_t>(GetLe32(mt.format() + bmi + 8));
      // With a stored height of -240 the test compares 240, since the sign gives the row order and
      // not the size.
      EXPECT_EQ(height < 0 ? -height : height, static_cast<std::int32_t>(stream["height"].Num()));
    }
    if (mt.formattype == FORMAT_WaveFormatEx) {
      const oracle::Json& stream = media.Stream("audio");
      ASSERT_GE(mt.formatSize(), sizeof(WAVEFORMATEX));
      EXPECT_EQ(GetLe16(mt.format() + offsetof(WAVEFORMATEX, nChannels)), stream["channels"].Num());
      // ffprobe writes the sample rate as text but the channel count as a number. The "0" gives
      // std::stoul digits to read when the field is absent, as it throws on text without a number.
      EXPECT_EQ(GetLe32(mt.format() + offsetof(WAVEFORMATEX, nSamplesPerSec)),
                std::stoul(stream["sample_rate"].Str("0")));
      // Bits per sample and block align follow from each other just for uncompressed audio: 2
      // channels of 24 bits give 2 * 24 / 8 = 6 bytes. Compressed tracks are left to the tests of
      // the audio rates.
      if (row.subtype == MEDIASUBTYPE_PCM || row.subtype == MEDIASUBTYPE_IEEE_FLOAT) {
        const std::uint32_t bits = GetLe16(mt.format() + offsetof(WAVEFORMATEX, wBitsPerSample));
        EXPECT_EQ(bits, stream["bits_per_sample"].Num());
        EXPECT_EQ(GetLe16(mt.format() + offsetof(WAVEFORMATEX, nBlockAlign)), stream["channels"].Num() * bits / 8);
      }
    }
  }
}

// An ACM track stores a whole wave format in CodecPrivate, so the format block must equal it byte
// for byte, including any extra bytes after the fixed fields.
TEST(RealFiles, AcmFormatIsTheStreamsWaveFormat) {
  REQUIRE_MEDIA();
  MediaFile media("acm.mka");
  ASSERT_EQ(media.file->hr, S_OK);
  const CTrackEntry* entry = media.Track(2);
  ASSERT_NE(entry, nullptr);
  CTrackMediaTypes types;
  ASSERT_EQ(Build(entry, &types), S_OK);
  const ValueBuffer* cp = entry->CodecPrivate();
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(Bytes(types.types[0].format(), types.types[0].format() + types.types[0].formatSize()),
            Bytes(cp->data(), cp->data() + cp->length()));
  // The format tag is the first 16-bit field of the block. ffprobe reports it as hexadecimal text
  // such as "0x0002", and std::stoul accepts the 0x prefix in base 16.
  EXPECT_EQ(GetLe16(types.types[0].format()), std::stoul(media.Stream("audio")["codec_tag"].Str("0"), nullptr, 16));
}

TEST(RealFiles, OpusCarriesTheStreamsOpusHead) {
  REQUIRE_MEDIA();
  MediaFile media("opus.mka");
  ASSERT_EQ(media.file->hr, S_OK);
  const CTrackEntry* entry = media.Track(2);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(CheckTrackMediaTypes(entry), S_OK);
  CTrackMediaTypes types;
  ASSERT_EQ(Build(entry, &types), S_OK);
  const CMediaTypeData& mt = types.types[0];
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_OPUS);
  EXPECT_EQ(GetLe16(mt.format()), 0x704Fu);
  // Opus is decoded on a 48 kHz clock whatever the rate of the source, so the expected value is a
  // constant and not taken from ffprobe.
  EXPECT_EQ(GetLe32(mt.format() + 4), 48000u);
  const ValueBuffer* cp = entry->CodecPrivate();
  ASSERT_NE(cp, nullptr);
  // The 18 bytes are a WAVEFORMATEX and CodecPrivate follows directly. A 19-byte OpusHead, the
  // usual size for mono and stereo, makes a block of 37 bytes.
  ASSERT_EQ(mt.formatSize(), 18 + cp->length());
  EXPECT_EQ(Bytes(mt.format() + 18, mt.format() + mt.formatSize()), Bytes(cp->data(), cp->data() + cp->length()));
  // Checks the input too: equal copies alone would also pass if the file held something other than
  // an OpusHead.
  EXPECT_EQ(std::memcmp(cp->data(), "OpusHead", 8), 0);
}

// The NAL units of an Annex B stream, split at its start codes.
std::vector<Bytes> NalUnits(const Bytes& stream) {
  std::vector<Bytes> units;
  // npos means that no start code has been seen yet, so bytes before the first one are dropped and
  // a stream without any gives an empty list.
  std::size_t start = std::string::npos;
  for (std::size_t i = 0; i + 3 <= stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      // A new start code closes the unit before it. In 00 00 00 01 67 AA 00 00 00 01 68 the codes
      // match at 1 and 7; the first unit starts at 4, its end moves back from 7 to 6, and 67 AA is
      // kept.
      if (start != std::string::npos) {
        std::size_t end = i;
        while (end > start && stream[end - 1] == 0) --end;  // the zero of a 4-byte start code
        units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(start), stream.begin() + static_cast<std::ptrdiff_t>(end));
      }
      start = i + 3;
      // Together with the loop's own step this moves past all three bytes of the start code.
      i += 2;
    }
  }
  // The last unit has no start code after it and runs to the end of the stream, with any zeros
  // there kept.
  if (start != std::string::npos) units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(start), stream.end());
  return units;
}

// The sequence header is rebuilt from ffmpeg's Annex B stream, with each parameter set behind a
// 2-byte length in place of its start code, and compared with the block. The .h264 file is read to
// its end, so a set repeated later in it would lengthen the expected bytes.
TEST(RealFiles, AvcSequenceHeaderHoldsExactlyTheStreamsParameterSets) {
  REQUIRE_MEDIA();
  MediaFile media("avc_aac.mkv");
  ASSERT_EQ(media.file->hr, S_OK);
  CTrackMediaTypes types;
  ASSERT_EQ(Build(media.Track(1), &types), S_OK);
  const CMediaTypeData& mt = types.types[0];

  // ffmpeg's Annex B form of the first access unit starts with the SPS and PPS.
  Bytes expected;
  Bytes sps;
  for (const Bytes& nal : NalUnits(oracle::ReadFile(MediaDir() + "/avc_aac.h264"))) {
    // The low five bits of the first byte are the NAL type: 7 is an SPS, 8 a PPS. Two start codes
    // in a row give an empty unit, which has no first byte and counts as type 0.
    const int type = nal.empty() ? 0 : nal[0] & 0x1F;
    if (type != 7 && type != 8) continue;
    if (type == 7 && sps.empty()) sps = nal;
    // The length is big-endian: a set of 24 bytes is preceded by 00 18.
    expected.push_back(static_cast<std::uint8_t>(nal.size() >> 8));
    expected.push_back(static_cast<std::uint8_t>(nal.size()));
    expected.insert(expected.end(), nal.begin(), nal.end());
  }
  // The profile and level checks below index into sps, so it must have been found.
  ASSERT_FALSE(sps.empty());
  const std::size_t at = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
  ASSERT_EQ(GetLe32(mt.format() + offsetof(MPEG2VIDEOINFO, cbSequenceHeader)), expected.size());
  // The sets start at the struct's last member, a one-element array, yet the size counts the whole
  // struct. The block thus ends 4 bytes after the last set; those bytes are not compared.
  ASSERT_EQ(mt.formatSize(), sizeof(MPEG2VIDEOINFO) + expected.size());
  EXPECT_EQ(Bytes(mt.format() + at, mt.format() + at + expected.size()), expected);
  // Byte 0 of the SPS is the NAL header, byte 1 the profile, byte 2 the constraint flags and byte
  // 3 the level.
  EXPECT_EQ(GetLe32(mt.format() + offsetof(MPEG2VIDEOINFO, dwProfile)), sps[1]);
  EXPECT_EQ(GetLe32(mt.format() + offsetof(MPEG2VIDEOINFO, dwLevel)), sps[3]);
  EXPECT_EQ(GetLe32(mt.format() + offsetof(MPEG2VIDEOINFO, dwLevel)), media.Stream("video")["level"].Num());
  // For AVC1 this field is the size of the length in front of each NAL unit in the samples, which
  // is separate from the 2-byte lengths in the sequence header.
  EXPECT_EQ(GetLe32(mt.format() + offsetof(MPEG2VIDEOINFO, dwFlags)), 4u);
  EXPECT_EQ(types.inspector, VideoInspectorKind::H264LengthPrefixed);
}

// The packets of an Ogg stream, in order (one logical stream).
std::vector<Bytes> OggPackets(const Bytes& ogg, std::size_t wanted) {
  std::vector<Bytes> packets;
  // Kept outside the page loop, because a packet may begin on one page and end on a later one.
  Bytes current;
  std::size_t p = 0;
  // The wanted count is tested between pages, so all packets that end on the last page read are
  // returned, even beyond it. Vorbis starts its audio on a fresh page after the setup header,
  // which is why the caller can expect exactly three.
  while (p + 27 <= ogg.size() && packets.size() < wanted) {
    if (ogg[p] != 'O' || ogg[p + 1] != 'g' || ogg[p + 2] != 'g' || ogg[p + 3] != 'S') break;
    const std::size_t segments = ogg[p + 26];
    // A page is a 27-byte header whose last byte counts the segments, then one length byte per
    // segment, then the data. If the table runs past the end, data does too, and the loop below
    // stops before reading a length.
    std::size_t data = p + 27 + segments;
    for (std::size_t s = 0; s < segments && data <= ogg.size(); ++s) {
      const std::size_t lace = ogg[p + 27 + s];
      if (data + lace > ogg.size()) break;
      current.insert(current.end(), ogg.begin() + static_cast<std::ptrdiff_t>(data),
                     ogg.begin() + static_cast<std::ptrdiff_t>(data + lace));
      data += lace;
      // A length of 255 means that the packet goes on; a smaller one ends it. 600 bytes are stored
      // as 255, 255, 90, and 510 bytes as 255, 255, 0.
      if (lace < 255) {
        packets.push_back(current);
        current.clear();
      }
    }
    p = data;
  }
  return packets;
}

TEST(RealFiles, VorbisHeadersAreTheStreamsThreeHeaderPackets) {
  REQUIRE_MEDIA();
  MediaFile media("vp8_vorbis.webm");
  ASSERT_EQ(media.file->hr, S_OK);
  CTrackMediaTypes types;
  ASSERT_EQ(Build(media.Track(2), &types), S_OK);
  ASSERT_EQ(types.count, 3);
  // Of the three types this is the first one the pin offers, the one with FORMAT_VorbisFormat2.
  const CMediaTypeData& headers = types.types[1];

  const std::vector<Bytes> packets = OggPackets(oracle::ReadFile(MediaDir() + "/vp8_vorbis.ogg"), 3);
  ASSERT_EQ(packets.size(), 3u);
  Bytes expected;
  for (int i = 0; i < 3; ++i) {
    // The block has channels at 0, sample rate at 4, three 32-bit header sizes at 12, 16 and 20,
    // and the headers themselves from 24 on without gaps.
    EXPECT_EQ(GetLe32(headers.format() + 12 + 4 * i), packets[i].size()) << i;
    EXPECT_EQ(packets[i][0], 1 + 2 * i);  // identification, comment, setup
    expected.insert(expected.end(), packets[i].begin(), packets[i].end());
  }
  ASSERT_EQ(headers.formatSize(), 24 + expected.size());
  EXPECT_EQ(Bytes(headers.format() + 24, headers.format() + headers.formatSize()), expected);
  const oracle::Json& stream = media.Stream("audio");
  EXPECT_EQ(GetLe32(headers.format()), stream["channels"].Num());
  EXPECT_EQ(GetLe32(headers.format() + 4), std::stoul(stream["sample_rate"].Str("0")));
}

TEST(RealFiles, TextSubtitleOffersTheVideoPictureRecord) {
  REQUIRE_MEDIA();
  MediaFile media("text.mkv");
  ASSERT_EQ(media.file->hr, S_OK);
  // The video types are built first because the text track takes their picture record by pointer;
  // video must stay alive during the second build.
  CTrackMediaTypes video;
  ASSERT_EQ(Build(media.Track(1), &video), S_OK);
  ASSERT_TRUE(video.hasPictureInfo);
  CTrackMediaTypes text;
  ASSERT_EQ(Build(media.Track(0x11), &text, &video.pictureInfo), S_OK);
  ASSERT_EQ(text.count, 3);
  EXPECT_EQ(text.types[0].formattype, FORMAT_SubtitleInfo);
  EXPECT_EQ(text.types[1].formattype, FORMAT_SubtitleText);
  EXPECT_EQ(text.types[2].formattype, FORMAT_VideoPictureInfo);
  ASSERT_EQ(text.types[2].formatSize(), 16u);
  // The record is four 32-bit values; the first two are the width and height of the video track,
  // 160x120.
  EXPECT_EQ(GetLe32(text.types[2].format()), 160u);
  EXPECT_EQ(GetLe32(text.types[2].format() + 4), 120u);
}

}  // namespace
