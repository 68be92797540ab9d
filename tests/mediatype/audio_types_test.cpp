// Audio media types against golden format blocks.
#include <gtest/gtest.h>

#include <limits>

#include "platform/com/uuids.h"
#include "tests/mediatype/fixture.h"

using namespace mttest;

namespace {

CTrackMediaTypes Build(Track& track, HRESULT expected = S_OK) {
  CTrackMediaTypes types;
  BuildContext context;
  // This address is printed in the trace line that UnknownFamilyIsRefusedWithTheTraceLine compares
  // as a whole, so the two have to change together.
  context.filter = reinterpret_cast<const void*>(0x1234ABCD);
  EXPECT_EQ(BuildAudioTypes(track.Get(), context, &types), expected) << track.codecId;
  return types;
}

// The 18-byte WAVEFORMATEX the builder starts from.
Golden Wave(std::size_t size, std::uint32_t tag, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits) {
  // The division is exact only when channels times bits is a multiple of 8, so callers pass
  // container bits, not valid bits. Two channels of 24 bits give 48 / 8 = 6 and, at 48000 Hz,
  // 288000 bytes per second. With 0 bits both values are 0. cbSize at offset 16 is left for the
  // caller to set.
  const std::uint32_t align = channels * bits / 8;
  Golden g(size);
  g.U16(0, tag).U16(2, channels).U32(4, rate).U32(8, align * rate).U16(12, align).U16(14, bits);
  return g;
}

// The codec ID, rate and channel count alone determine the extra bytes. The SBR rows also write
// twice the track's rate into the format block: 24000 becomes 48000 and 7350 becomes 14700, and
// their configuration is five bytes long instead of two.
TEST(AudioTypes, AacConfigurationFromTheProfileInTheCodecId) {
  struct Row {
    const char* id;
    double rate;
    std::uint64_t channels;
    const char* extra;   // the AudioSpecificConfig bytes
    std::uint32_t rateOut;
  } rows[] = {
      {"A_AAC/MPEG4/LC", 48000, 2, "11 90", 48000},
      {"A_AAC/MPEG2/MAIN", 44100, 1, "0A 08", 44100},
      {"A_AAC/MPEG4/SSR", 32000, 2, "1A 90", 32000},
      {"A_AAC/MPEG4/LTP", 22050, 2, "23 90", 22050},
      {"A_AAC/MPEG4/LC/SBR", 24000, 2, "13 10 56 E5 98", 48000},
      {"A_AAC/MPEG4/LC", 7350, 2, "12 10", 7350},          // rate outside the table: index 4
      {"A_AAC/MPEG4/LC/SBR", 7350, 1, "12 08 56 E5 A0", 14700},  // both outside: index 4 twice
  };
  // Each row gets a fresh track, and the codec ID is streamed into the checks because the loop
  // would otherwise hide which row failed.
  for (const Row& row : rows) {
    Track track(row.id, 2);
    track.Sound(row.rate, row.channels, 16);
    track.Private(Hex("FF FF"));  // not used for these IDs
    CTrackMediaTypes types = Build(track);
    ASSERT_EQ(types.count, 1) << row.id;
    const CMediaTypeData& mt = types.types[0];
    EXPECT_EQ(mt.subtype, GuidFromFourCC(0xFF)) << row.id;
    const Bytes extra = Hex(row.extra);
    // A compressed stream: no PCM byte rate or block align.
    Golden g = Wave(23, 0xFF, static_cast<std::uint32_t>(row.channels), row.rateOut, 16);
    // The block is 23 bytes for every row, room for the five-byte SBR form, while cbSize holds the
    // real length. A two-byte configuration therefore ends at offset 20 and leaves three zero
    // bytes behind it, so a reader must go by cbSize and not by the block size.
    g.U32(8, 0).U16(12, 1).U16(16, static_cast<std::uint32_t>(extra.size())).At(18, extra);
    EXPECT_EQ(FormatOf(mt), g.bytes()) << row.id;
  }
}

// The rate and channel count are ordinary, which leaves the profile at the end of the ID as the
// reason for the refusal. Unlike a wholly unknown family, this one must not write a trace line.
TEST(AudioTypes, AacIdWithoutKnownProfileIsRefusedSilently) {
  TraceRecorder trace;
  Track track("A_AAC/MPEG4/HE", 2);
  track.Sound(48000, 2, 0);
  CTrackMediaTypes types = Build(track, E_FAIL);
  EXPECT_EQ(types.count, 0);
  EXPECT_TRUE(TraceRecorder::Lines().empty());
}

// With the plain ID the configuration comes from the track, so the block is exactly 18 bytes plus
// CodecPrivate, without the padding of the profile IDs. Missing private data is no error: the
// result is a bare 18-byte block with cbSize 0.
TEST(AudioTypes, AacWithItsOwnConfigurationAppendsCodecPrivate) {
  Track track("A_AAC", 2);
  track.Sound(44100, 2, 0).Private(Hex("12 10"));
  CTrackMediaTypes types = Build(track);
  Golden g = Wave(20, 0xFF, 2, 44100, 0);
  // Zero bits already make Wave compute a byte rate and block align of 0, so only the block align
  // has to be overwritten with 1.
  g.U16(12, 1).U16(16, 2).At(18, Hex("12 10"));
  EXPECT_EQ(FormatOf(types.types[0]), g.bytes());

  Track bare("A_AAC", 2);
  bare.Sound(44100, 2, 0);
  types = Build(bare);
  EXPECT_EQ(FormatOf(types.types[0]), Wave(18, 0xFF, 2, 44100, 0).U16(12, 1).bytes());
}

// All rows share the same sound settings and private data, so differences in the output come from
// the codec ID alone. The GUID_NULL rows show that a recognised family without a matching entry
// still succeeds with one type, with format tag 0.
TEST(AudioTypes, WaveFormatFamilies) {
  struct Row {
    const char* id;
    std::uint32_t tag;  // wFormatTag written
    GUID subtype;
    bool appendsPrivate;
    bool compressed;  // no PCM byte rate: nAvgBytesPerSec 0 (unknown), nBlockAlign 1
  } rows[] = {
      {"A_AC3", 0x2000, GuidFromFourCC(0x2000), false, true},
      {"A_DTS", 0x2001, GuidFromFourCC(0x2001), false, true},
      {"A_DTS/LOSSLESS", 0x2001, GuidFromFourCC(0x2001), false, true},
      {"A_MPEG/L3", 0x55, GuidFromFourCC(0x55), false, true},
      {"A_MPEG/L2", 0x50, GuidFromFourCC(0x50), false, true},
      {"A_TTA1", 0x77A1, GuidFromFourCC(0x77A1), false, false},
      {"A_EAC3", 0, MEDIASUBTYPE_DOLBY_DDPLUS, false, true},
      {"A_TRUEHD", 0, MEDIASUBTYPE_DOLBY_TRUEHD, false, false},
      {"A_WAVPACK4", 0x5756, GuidFromFourCC(0x5756), true, false},
      {"A_PCM/INT/FOO", 0, GUID_NULL, false, false},  // a known family without a matching row
      {"A_MPEG/L1", 0, GUID_NULL, false, false},
  };
  // Every row receives these bytes, including those that must ignore them. A family that appended
  // them by mistake would produce a 23-byte block instead of 18.
  const Bytes cp = Hex("01 02 03 04 05");
  for (const Row& row : rows) {
    Track track(row.id, 2);
    track.Sound(48000, 6, 16).Private(cp);
    CTrackMediaTypes types = Build(track);
    ASSERT_EQ(types.count, 1) << row.id;
    const CMediaTypeData& mt = types.types[0];
    EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
    EXPECT_EQ(mt.subtype, row.subtype) << row.id;
    EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
    EXPECT_EQ(mt.bTemporalCompression, FALSE);
    EXPECT_EQ(mt.lSampleSize, 256000u);
    // 6 channels of 16 bits at 48000 Hz: nBlockAlign 12, nAvgBytesPerSec 576000.
    Golden g = Wave(row.appendsPrivate ? 23 : 18, row.tag, 6, 48000, 16);
    // The overrides come after Wave because it has already filled both fields with PCM values.
    if (row.compressed) g.U32(8, 0).U16(12, 1);
    if (row.appendsPrivate) g.U16(16, 5).At(18, cp);
    EXPECT_EQ(FormatOf(mt), g.bytes()) << row.id;
    EXPECT_EQ(types.pin.bufferSize, 204800);
    EXPECT_EQ(types.pin.bufferCount, 500);
    // Swapping is for big-endian PCM; a nonzero value here would make the pin reorder the bytes of
    // other streams.
    EXPECT_EQ(types.pin.swapBytes, 0u) << row.id;
  }
}

// PCM over two channels or 16 bits is a WAVEFORMATEXTENSIBLE: container bits in wBitsPerSample,
// the sample's own bits in wValidBitsPerSample, the speakers of the channel count, the sub-format
// GUID of the tag. Big-endian PCM is offered as little-endian PCM that the pin turns around.
TEST(AudioTypes, PcmIsExtensibleBeyondStereoSixteenBits) {
  // The container is the sample size rounded up to whole bytes, so 20 bits become 24. swap is the
  // number of bytes in one big-endian sample: 2, 3 or 4 for 16, 24 or 32 bits, and 0 for 8 bits,
  // where a single byte has no order. Either condition is enough for the extensible form: six
  // channels of 16 bits qualify, and so does one channel of 32 bits.
  struct Row {
    const char* id;
    std::uint64_t channels, bits;
    bool extensible;
    std::uint32_t tag, container, mask, swap;
  } rows[] = {
      {"A_PCM/INT/LIT", 2, 16, false, 1, 16, 0, 0},
      {"A_PCM/INT/LIT", 1, 8, false, 1, 8, 0, 0},
      {"A_PCM/INT/LIT", 2, 24, true, 1, 24, 0x3, 0},
      {"A_PCM/INT/LIT", 6, 24, true, 1, 24, 0x3F, 0},
      {"A_PCM/INT/LIT", 6, 16, true, 1, 16, 0x3F, 0},
      {"A_PCM/INT/LIT", 3, 20, true, 1, 24, 0x7, 0},   // 20 valid bits in 3 bytes
      {"A_PCM/INT/LIT", 4, 16, true, 1, 16, 0x107, 0},
      {"A_PCM/INT/LIT", 5, 16, true, 1, 16, 0x37, 0},
      {"A_PCM/INT/LIT", 7, 16, true, 1, 16, 0x70F, 0},
      {"A_PCM/INT/LIT", 10, 16, true, 1, 16, 0, 0},   // no default speakers beyond 8
      {"A_PCM/FLOAT/IEEE", 8, 32, true, 3, 32, 0x63F, 0},
      {"A_PCM/FLOAT/IEEE", 2, 32, true, 3, 32, 0x3, 0},
      {"A_PCM/INT/BIG", 2, 16, false, 1, 16, 0, 2},
      {"A_PCM/INT/BIG", 2, 24, true, 1, 24, 0x3, 3},
      {"A_PCM/INT/BIG", 1, 32, true, 1, 32, 0x4, 4},
      {"A_PCM/INT/BIG", 1, 8, false, 1, 8, 0, 0},
  };
  for (const Row& row : rows) {
    Track track(row.id, 2);
    track.Sound(48000, row.channels, row.bits);
    CTrackMediaTypes types = Build(track);
    ASSERT_EQ(types.count, 1) << row.id << " " << row.channels << "x" << row.bits;
    const CMediaTypeData& mt = types.types[0];
    EXPECT_EQ(mt.subtype, GuidFromFourCC(row.tag));
    EXPECT_EQ(types.pin.swapBytes, row.swap) << row.id << " " << row.bits;
    const std::uint32_t channels = static_cast<std::uint32_t>(row.channels);
    // The short form is compared in full and the row ends there, since the fields checked below
    // lie beyond its 18 bytes.
    if (!row.extensible) {
      EXPECT_EQ(FormatOf(mt), Wave(18, row.tag, channels, 48000, static_cast<std::uint32_t>(row.bits)).bytes());
      continue;
    }
    // Block align and byte rate follow from the container bits. Three channels of 20-bit samples
    // give 3 * 24 / 8 = 9 bytes per block and 432000 bytes per second; using the 20 valid bits
    // would give 60 / 8 = 7, which is too small for the stored samples.
    Golden g = Wave(40, 0xFFFE, channels, 48000, row.container);
    // cbSize is 22, the part of the 40-byte structure that follows the first 18 bytes. The
    // unrounded sample size goes in at offset 18.
    g.U16(16, 22).U16(18, static_cast<std::uint32_t>(row.bits)).U32(20, row.mask);
    // The sub-format GUID is the tag followed by a fixed tail of 12 bytes. Since wFormatTag holds
    // 0xFFFE here, this GUID and the media type's subtype are what tell integer PCM (1) from float
    // (3).
    g.U32(24, row.tag).At(28, Hex("00 00 10 00 80 00 00 AA 00 38 9B 71"));
    EXPECT_EQ(FormatOf(mt), g.bytes()) << row.id << " " << row.channels << "x" << row.bits;
  }
}

// Big-endian samples that are not whole bytes cannot be turned around: no pin.
TEST(AudioTypes, BigEndianPcmOfPartialBytesIsRefused) {
  // The three sizes fail in different ways: 0 gives no bytes to swap, 12 is one and a half bytes,
  // and 72 is nine whole bytes but still refused, although 32 is accepted in the table above. The
  // check itself is the E_FAIL passed to Build.
  for (std::uint64_t bits : {0, 12, 72}) {
    Track track("A_PCM/INT/BIG", 2);
    track.Sound(48000, 2, bits);
    Build(track, E_FAIL);
  }
}

TEST(AudioTypes, AlacCarriesItsMagicCookie) {
  const Bytes cookie = Hex("00 00 10 00 00 10 28 0A 0E 02 00 FF 00 00 00 00 00 00 00 00 00 00 AC 44");
  Track track("A_ALAC", 2);
  track.Sound(44100, 2, 16).Private(cookie);
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 1);
  EXPECT_EQ(types.types[0].subtype, GuidFromFourCC(0x63616C61));
  // The 16-bit wFormatTag holds only the low half of the subtype's code: 0x63616C61 is cut to
  // 0x6C61. The 24 cookie bytes follow unchanged.
  Golden g = Wave(18 + 24, 0x6C61, 2, 44100, 16);
  g.U16(16, 24).At(18, cookie);
  EXPECT_EQ(FormatOf(types.types[0]), g.bytes());
  // The separate check has to agree with the builder, so a track that yields a type must pass here
  // as well.
  EXPECT_EQ(CheckMediaTypes(track.Get()), S_OK);
}

// TTA: libavcodec's decoder (and any decoder taking the type alone) needs the stream's TTA1
// header; Matroska stores none, so the extra bytes carry it, with the length in samples from the
// Segment's duration and the header's CRC-32. Without a duration no header can be made.
TEST(AudioTypes, TtaCarriesItsStreamHeaderWhenTheSegmentHasADuration) {
  Track track("A_TTA1", 2);
  track.Sound(48000, 2, 16);
  // The duration is in nanoseconds: 2.0e9 / 1e9 * 48000 = 96000 samples, which is 0x17700 and
  // appears in the expected header as 00 77 01 00. Changing the duration or the rate changes both
  // the header and its checksum.
  track.settings.SegmentDuration = 2.0e9;  // 2 s: 96000 samples
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 1);
  // 18 bytes of WAVEFORMATEX plus a 22-byte header make 40. The same codec ID in
  // WaveFormatFamilies sets no duration and stays at 18 bytes.
  Golden g = Wave(40, 0x77A1, 2, 48000, 16);
  g.U16(16, 22).At(18, Hex("54 54 41 31 01 00 02 00 10 00 80 BB 00 00 00 77 01 00 32 DD BE 5B"));
  EXPECT_EQ(types.types[0].subtype, GuidFromFourCC(0x77A1));
  EXPECT_EQ(FormatOf(types.types[0]), g.bytes());
}

TEST(AudioTypes, UnknownFamilyIsRefusedWithTheTraceLine) {
  for (const char* id : {"A_QUICKTIME", "A_QUICKTIME/QDM2", "A_", "X"}) {
    TraceRecorder trace;
    Track track(id, 2);
    track.Sound(48000, 2, 0);
    CTrackMediaTypes types = Build(track, E_FAIL);
    EXPECT_EQ(types.count, 0);
    // ASSERT is needed because the next line reads element 0. Exactly one line is expected for
    // each refused track.
    ASSERT_EQ(TraceRecorder::Lines().size(), 1u) << id;
    EXPECT_EQ(TraceRecorder::Lines()[0], "4 MKVSplitter 0x1234abcd Can't support this audio");
  }
}

// Xiph lacing: count 2, sizes 30 and 60, the rest (3000 bytes) the third packet.
Bytes VorbisPrivate(std::size_t a, std::size_t b, std::size_t c) {
  // Xiph lacing stores the number of packets less one, so 2 announces three packets, and the size
  // of the last is not stored.
  Bytes out = {2};
  for (std::size_t size : {a, b}) {
    // A size is a run of 255s closed by a smaller byte. The comparison has to be >=, as an exact
    // multiple still needs its closing byte: 255 is written as 255, 0 and 600 as 255, 255, 90.
    for (; size >= 255; size -= 255) out.push_back(255);
    out.push_back(static_cast<BYTE>(size));
  }
  // Neighbouring bytes differ, so a packet copied from a wrong offset shows up in the comparison.
  for (std::size_t i = 0; i < a + b + c; ++i) out.push_back(static_cast<BYTE>(i * 7 + 1));
  return out;
}

TEST(AudioTypes, VorbisWithThreeHeaderPacketsOffersTheHeadersFirst) {
  Track track("A_VORBIS", 2);
  const Bytes cp = VorbisPrivate(30, 60, 3000);
  // The fraction in the rate is deliberate input: both formats must contain 44100, cut off and not
  // rounded up to 44101.
  track.Sound(44100.7, 2, 16).Private(cp);
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 3);
  EXPECT_TRUE(types.clearAfterFirst);
  EXPECT_TRUE(types.ignoreLaterFailures);
  Golden plain(24);
  plain.U16(0, 2).U32(4, 44100).U32(8, 0xFFFFFFFF).U32(12, 0xFFFFFFFF).U32(16, 0xFFFFFFFF);
  // The plain type stands on both sides of the headers type. clearAfterFirst concerns the entry at
  // index 0, and the copy at index 2 keeps the plain type on offer after the headers.
  for (int i : {0, 2}) {
    EXPECT_EQ(types.types[i].subtype, MEDIASUBTYPE_Vorbis);
    EXPECT_EQ(types.types[i].formattype, FORMAT_VorbisFormat);
    EXPECT_EQ(FormatOf(types.types[i]), plain.bytes());
  }
  const CMediaTypeData& headers = types.types[1];
  EXPECT_EQ(headers.subtype, MEDIASUBTYPE_Vorbis2);
  EXPECT_EQ(headers.formattype, FORMAT_VorbisFormat2);
  EXPECT_EQ(headers.majortype, MEDIATYPE_Audio);
  // The size is 24 + 30 + 60 + 3000 = 3114. Copying starts at the fourth byte of the private data,
  // past the packet count and two one-byte sizes; that offset holds only while both sizes are
  // below 255.
  Golden g(3114);
  g.U32(0, 2).U32(4, 44100).U32(8, 16).U32(12, 30).U32(16, 60).U32(20, 3000).At(24, Bytes(cp.begin() + 3, cp.end()));
  EXPECT_EQ(FormatOf(headers), g.bytes());
}

// Unusable lacing is not a refusal. Build still expects S_OK, and the track falls back to the
// plain Vorbis type without the headers one.
TEST(AudioTypes, VorbisLacingOtherThanThreePacketsKeepsTheSingleType) {
  const Bytes cases[] = {
      Hex("01 03 AA BB CC DD"),           // two packets
      Hex("02 05 05 01 02 03"),           // sizes run past the end
      Hex("02 FF FF"),                    // a size that never ends
      Hex("02"),                          // no sizes
      Bytes(),                            // empty CodecPrivate
      Hex("03 01 01 01 AA BB CC DD"),     // four packets
  };
  for (const Bytes& cp : cases) {
    Track track("A_VORBIS", 2);
    track.Sound(48000, 2, 0).Private(cp);
    CTrackMediaTypes types = Build(track);
    ASSERT_EQ(types.count, 1) << cp.size();
    EXPECT_FALSE(types.clearAfterFirst);
    EXPECT_EQ(types.types[0].subtype, MEDIASUBTYPE_Vorbis);
  }
}

// The sizes take two and three lacing bytes, so the packets start at offset 6 instead of 3. The
// third size is what remains: 856 bytes of packets less 255 and 600 leaves 1.
TEST(AudioTypes, VorbisLacedSizesAboveTwoHundredFiftyFour) {
  Track track("A_VORBIS", 2);
  track.Sound(48000, 1, 0).Private(VorbisPrivate(255, 600, 1));
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 3);
  EXPECT_EQ(Le32(types.types[1], 12), 255u);
  EXPECT_EQ(Le32(types.types[1], 16), 600u);
  EXPECT_EQ(Le32(types.types[1], 20), 1u);
  EXPECT_EQ(types.types[1].formatSize(), 24u + 856u);
}

// Both types carry the same block and differ in subtype. A depth of 24 bits does not bring in the
// 40-byte extensible layout, which belongs to PCM: the size stays 18 plus the private data.
TEST(AudioTypes, FlacIsOfferedTwice) {
  Track track("A_FLAC", 2);
  const Bytes cp = Text("fLaC\x00\x00\x00\x22");
  track.Sound(96000, 2, 24).Private(cp);
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 2);
  EXPECT_EQ(types.types[0].subtype, GuidFromFourCC(0xF1AC));
  EXPECT_EQ(types.types[1].subtype, MEDIASUBTYPE_FLAC_FRAMED);
  EXPECT_EQ(types.types[1].formattype, FORMAT_WaveFormatEx);
  EXPECT_EQ(FormatOf(types.types[0]), FormatOf(types.types[1]));
  EXPECT_EQ(types.types[0].formatSize(), 18u + cp.size());
  EXPECT_FALSE(types.ignoreLaterFailures);
}

TEST(AudioTypes, AcmFormatIsTheCodecPrivateItself) {
  // WAVEFORMATEX of WMA (0x0161) with 10 extra bytes.
  Golden wfx(28);
  // The byte rate of 16000 and block align of 2973 cannot be computed from the track's sound
  // settings, so a match proves the block was taken from the private data. The subtype follows the
  // tag stored there too.
  wfx.U16(0, 0x0161).U16(2, 2).U32(4, 44100).U32(8, 16000).U16(12, 2973).U16(14, 16).U16(16, 10);
  Track track("A_MS/ACM", 2);
  track.Sound(44100, 2, 16).Private(wfx.bytes());
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 1);
  EXPECT_EQ(types.types[0].subtype, GuidFromFourCC(0x0161));
  EXPECT_EQ(FormatOf(types.types[0]), wfx.bytes());
}

// An ACM CodecPrivate that cannot hold a WAVEFORMATEX is refused, without a trace line.
TEST(AudioTypes, AcmShorterThanAWaveFormatIsRefused) {
  // 17 is one byte short of the 18 that a WAVEFORMATEX takes, the closest failing size.
  for (std::size_t size : {0, 1, 17}) {
    TraceRecorder trace;
    Track track("A_MS/ACM", 2);
    track.Sound(44100, 2, 16).Private(Bytes(size, 0x61));
    CTrackMediaTypes types = Build(track, E_FAIL);
    EXPECT_EQ(types.count, 0);
    EXPECT_TRUE(TraceRecorder::Lines().empty());
  }
  // Here the private data was never set, as opposed to being set but empty; both end in E_FAIL.
  Track absent("A_MS/ACM", 2);
  Build(absent, E_FAIL);
}

TEST(AudioTypes, RealAudioNamesItsCodec) {
  Track track("A_REAL/COOK", 2);
  const Bytes cp = Hex("2E 72 61 FD 00 05");
  track.Sound(22050, 1, 16).Private(cp);
  CTrackMediaTypes types = Build(track);
  ASSERT_EQ(types.count, 1);
  // The code is the name after the slash with its first letter in the lowest byte: 0x43 is C, 0x4F
  // is O and 0x4B is K. Unlike ALAC, no part of it goes into wFormatTag, which stays 0.
  EXPECT_EQ(types.types[0].subtype, GuidFromFourCC(0x4B4F4F43));
  EXPECT_EQ(types.types[0].bTemporalCompression, TRUE);
  Golden g = Wave(24, 0, 1, 22050, 16);
  g.U16(16, 6).At(18, cp);
  EXPECT_EQ(FormatOf(types.types[0]), g.bytes());

  // "A_REAL/" without a codec name keeps the plain type.
  Track bare("A_REAL/CO", 2);
  // Two letters cannot fill a four-character code, so the subtype stays GUID_NULL while the build
  // still succeeds.
  bare.Sound(22050, 1, 16);
  types = Build(bare);
  EXPECT_EQ(types.types[0].subtype, GUID_NULL);
}

// With no sound settings the block falls back to one channel at 8000 Hz and 0 bits per sample.
TEST(AudioTypes, TrackWithoutAudioElementUsesTheAudioDefaults) {
  Track track("A_AC3", 2);
  CTrackMediaTypes types = Build(track);
  EXPECT_EQ(FormatOf(types.types[0]), Wave(18, 0x2000, 1, 8000, 0).U16(12, 1).bytes());
}

// Converting a double that does not fit an integer type is undefined in C++, so the rate must be
// limited first: negative and NaN give 0, and 1e12 gives the largest 32-bit value. The channel
// count instead keeps its low 16 bits, so 0x10002 becomes 2.
TEST(AudioTypes, OutOfRangeSettingsAreTruncatedNotUndefined) {
  struct Row {
    double rate;
    std::uint64_t channels;
    std::uint32_t rateOut;
    std::uint32_t channelsOut;
  } rows[] = {
      {-1.0, 2, 0, 2},
      {1e12, 0x10002, 0xFFFFFFFF, 2},
      {std::numeric_limits<double>::quiet_NaN(), 1, 0, 1},
  };
  for (const Row& row : rows) {
    Track track("A_AC3", 2);
    track.Sound(row.rate, row.channels, 8);
    CTrackMediaTypes types = Build(track);
    EXPECT_EQ(Le32(types.types[0], 4), row.rateOut);
    EXPECT_EQ(GetLe16(types.types[0].format() + 2), row.channelsOut);
  }
}

}  // namespace
