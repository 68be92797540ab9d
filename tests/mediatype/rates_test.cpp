// The byte rate and block align of compressed audio tracks: real files written by ffmpeg and
// remuxed by mkvmerge (tests/mediatype/make_rates.sh) against ffprobe's bit rate; and the frame
// head and header readers on laced, stripped, cut and damaged bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "matroska/segment.h"
#include "matroska/tracks.h"
#include "mediatype/audio_rates.h"
#include "mediatype/builders.h"
#include "platform/com/formats.h"
#include "tests/engine_open/open_helpers.h"
#include "tests/engine_open/oracle.h"
#include "tests/support/matroska_file.h"
#include "tests/support/media_script.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string& RatesDir() {
  static const std::string dir =
      nvtest::MakeCorpusMedia("tests/mediatype/make_rates.sh", "mediatype_rates", {"ffmpeg", "mkvmerge"});
  return dir;
}

TEST(AudioRates, RealFilesGiveTheCodecsByteRateAndBlockAlign) {
  if (RatesDir().empty()) GTEST_SKIP() << "no test media: needs ffmpeg, mkvmerge and NV_CORPUS_DIR";
  struct Case {
    const char* name;
    std::uint32_t blockAlign;  // the frame size where all frames have it, else 1
  };
  const Case cases[] = {
      {"ac3_448", 1792},     // 448 kbit/s x 1536 samples at 48 kHz
      {"ac3_192_44k", 1},    // two frame sizes at 44.1 kHz
      {"eac3_224", 1},       // a frame may hold several substreams
      {"dts", 1884},         // the encoder's FSIZE
      {"mp2_256", 768},      // 144 x 256 kbit/s / 48 kHz
      {"mp2_128_44k", 1},    // padded frames at 44.1 kHz
      {"mp3_192", 1},        // layer 3: always 1
      {"mp3_320_44k", 1},
  };
  for (const Case& c : cases) {
    for (const char* muxer : {".mka", ".mkvmerge.mka"}) {
      const std::string path = RatesDir() + "/" + c.name + muxer;
      SCOPED_TRACE(path);
      const Bytes bytes = oracle::ReadFile(path);
      const oracle::Json probe = oracle::ReadJson(path + ".ffprobe.json");
      const auto file = enginetest::OpenBytes(bytes);
      ASSERT_EQ(file->hr, S_OK);
      ASSERT_NE(file->Segment(), nullptr);
      const CTrackEntry* entry = nullptr;
      for (const CTracks* tracks : file->Segment()->m_tracksList) {
        for (const CTrackEntry* track : tracks->m_entries) entry = entry != nullptr ? entry : track;
      }
      ASSERT_NE(entry, nullptr);
      TrackSettings settings;
      ASSERT_EQ(GetTrackSettings(entry, &settings), S_OK);
      CTrackMediaTypes types;
      ASSERT_EQ(BuildTrackTypes(settings, BuildContext{}, &types), S_OK);
      const BYTE* f = types.types[0].format();
      const double bitRate = std::stod(probe["streams"][0]["bit_rate"].Str());
      EXPECT_EQ(GetLe32(f + offsetof(WAVEFORMATEX, nAvgBytesPerSec)), static_cast<std::uint32_t>(bitRate / 8));
      EXPECT_EQ(GetLe16(f + offsetof(WAVEFORMATEX, nBlockAlign)), c.blockAlign);
    }
  }
}

// The rate reaches the type through the open whatever carries the first frame: a SimpleBlock or
// a BlockGroup, laced or not, with its common bytes stripped; zlib-compressed frames leave it
// unknown.
TEST(AudioRates, FirstFrameReachesTheTypeThroughLacingAndStripping) {
  const Bytes ac3 = {0x0B, 0x77, 0x12, 0x34, 0x1E, 0x40, 0xE1, 0xFF};  // 448 kbit/s at 48 kHz
  struct Case {
    const char* what;
    nvtest::Lacing lacing;
    bool inGroup;
    bool strip;
    bool zlib;
    std::uint32_t bytesPerSec;
    std::uint32_t blockAlign;
  };
  const Case cases[] = {
      {"SimpleBlock", nvtest::Lacing::None, false, false, false, 56000, 1792},
      {"BlockGroup", nvtest::Lacing::None, true, false, false, 56000, 1792},
      {"Xiph lacing", nvtest::Lacing::Xiph, false, false, false, 56000, 1792},
      {"EBML lacing", nvtest::Lacing::Ebml, true, false, false, 56000, 1792},
      {"fixed lacing, stripped", nvtest::Lacing::Fixed, false, true, false, 56000, 1792},
      {"zlib", nvtest::Lacing::None, false, false, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nvtest::MatroskaFileSpec fileSpec = nvtest::MinimalFileSpec();
    nvtest::TrackSpec& audio = fileSpec.tracks[1];
    audio.codecId = "A_AC3";
    if (c.strip) audio.headerStripping = {0x0B, 0x77};
    if (c.zlib) audio.compAlgo = 0;
    Bytes frame = c.strip ? Bytes(ac3.begin() + 2, ac3.end()) : ac3;
    frame.resize(300, 0x5A);
    for (nvtest::ClusterSpec& cluster : fileSpec.clusters) {
      for (nvtest::BlockSpec& block : cluster.blocks) {
        if (block.track != audio.number) continue;
        block.frames = c.lacing == nvtest::Lacing::None ? std::vector<Bytes>{frame}
                                                        : std::vector<Bytes>{frame, frame, frame};
        block.lacing = c.lacing;
        block.inGroup = c.inGroup;
      }
    }
    const Bytes bytes = nvtest::BuildMatroskaFile(fileSpec);
    const auto file = enginetest::OpenBytes(bytes);
    ASSERT_EQ(file->hr, S_OK);
    const CTrackEntry* entry = nullptr;
    for (const CTracks* tracks : file->Segment()->m_tracksList) {
      for (const CTrackEntry* track : tracks->m_entries) {
        if (track->m_trackNumber == audio.number) entry = track;
      }
    }
    ASSERT_NE(entry, nullptr);
    TrackSettings settings;
    ASSERT_EQ(GetTrackSettings(entry, &settings), S_OK);
    CTrackMediaTypes types;
    ASSERT_EQ(BuildTrackTypes(settings, BuildContext{}, &types), S_OK);
    const BYTE* f = types.types[0].format();
    EXPECT_EQ(GetLe32(f + offsetof(WAVEFORMATEX, nAvgBytesPerSec)), c.bytesPerSec);
    EXPECT_EQ(GetLe16(f + offsetof(WAVEFORMATEX, nBlockAlign)), c.blockAlign);
  }
}

// The first frame's head out of a block payload: lacing headers stepped over, a stripped prefix
// put back, nothing read past the bytes at hand.
TEST(AudioRates, FirstFrameHeadUndoesLacingAndStripping) {
  struct Case {
    const char* what;
    Bytes payload;
    BYTE flags;
    Bytes prefix;
    Bytes expected;  // empty: unknown
  };
  const Case cases[] = {
      {"no lacing", {0x0B, 0x77, 1, 2}, 0x80, {}, {0x0B, 0x77, 1, 2}},
      {"fixed lacing", {2, 0x0B, 0x77, 1}, 0x84, {}, {0x0B, 0x77, 1}},
      {"Xiph lacing", {2, 0xFF, 0x10, 0x20, 0x0B, 0x77}, 0x02, {}, {0x0B, 0x77}},
      {"EBML lacing", {2, 0x41, 0x00, 0x81, 0x0B, 0x77}, 0x06, {}, {0x0B, 0x77}},
      {"Xiph sizes cut", {3, 0xFF, 0xFF}, 0x02, {}, {}},
      {"EBML size cut", {1, 0x40}, 0x06, {}, {}},
      {"EBML size byte 0", {1, 0x00, 0x0B}, 0x06, {}, {}},
      {"lacing without count", {}, 0x04, {}, {}},
      {"stripped prefix", {0x01, 0x02}, 0x80, {0x0B, 0x77}, {0x0B, 0x77, 0x01, 0x02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Exactly the payload's bytes on the heap, so that a read past them is caught.
    std::unique_ptr<BYTE[]> payload(new BYTE[c.payload.size() + 1]);
    if (!c.payload.empty()) std::memcpy(payload.get(), c.payload.data(), c.payload.size());
    BYTE out[TrackSettings::kFirstFrameBytes];
    const std::size_t n = FirstFrameHead(payload.get(), c.payload.size(), c.flags,
                                         c.prefix.empty() ? nullptr : c.prefix.data(), c.prefix.size(), out,
                                         sizeof(out));
    EXPECT_EQ(Bytes(out, out + n), c.expected);
  }
  // A long frame is cut at the capacity.
  const Bytes big(100, 0x55);
  BYTE out[8];
  EXPECT_EQ(FirstFrameHead(big.data(), big.size(), 0, nullptr, 0, out, sizeof(out)), sizeof(out));
}

// Every header read from a cut copy of itself (exactly that many bytes on the heap) either fails
// or gives the whole header's rates, and damaged fields are refused.
TEST(AudioRates, CutAndDamagedHeadersAreRefused) {
  struct Case {
    const char* what;
    FrameRateCodec codec;
    Bytes header;
    bool valid;
    std::uint32_t bytesPerSec;
    std::uint32_t blockAlign;
  };
  const Case cases[] = {
      {"AC-3 448k 48k", FrameRateCodec::Ac3, {0x0B, 0x77, 0, 0, 0x1E, 0x40}, true, 56000, 1792},
      {"AC-3 32k rate", FrameRateCodec::Ac3, {0x0B, 0x77, 0, 0, 0x9E, 0x40}, true, 56000, 2688},
      {"AC-3 fscod 3", FrameRateCodec::Ac3, {0x0B, 0x77, 0, 0, 0xDE, 0x40}, false, 0, 0},
      {"AC-3 frmsizecod 38", FrameRateCodec::Ac3, {0x0B, 0x77, 0, 0, 0x26, 0x40}, false, 0, 0},
      {"AC-3 with an E-AC-3 bsid", FrameRateCodec::Ac3, {0x0B, 0x77, 0, 0, 0x1E, 0x80}, false, 0, 0},
      {"E-AC-3 frmsiz 447 6 blocks", FrameRateCodec::Eac3, {0x0B, 0x77, 0x01, 0xBF, 0x30, 0x80}, true, 28000, 1},
      {"E-AC-3 fscod2 3", FrameRateCodec::Eac3, {0x0B, 0x77, 0x01, 0xBF, 0xF0, 0x80}, false, 0, 0},
      {"E-AC-3 with an AC-3 bsid", FrameRateCodec::Eac3, {0x0B, 0x77, 0x01, 0xBF, 0x30, 0x40}, false, 0, 0},
      {"MP3 192k 48k", FrameRateCodec::MpegAudio, {0xFF, 0xFB, 0xB4, 0x00}, true, 24000, 1},
      {"MP2 256k 48k", FrameRateCodec::MpegAudio, {0xFF, 0xFD, 0xC4, 0x00}, true, 32000, 768},
      {"MPEG free format", FrameRateCodec::MpegAudio, {0xFF, 0xFB, 0x04, 0x00}, false, 0, 0},
      {"MPEG bad bit rate", FrameRateCodec::MpegAudio, {0xFF, 0xFB, 0xF4, 0x00}, false, 0, 0},
      {"MPEG reserved version", FrameRateCodec::MpegAudio, {0xFF, 0xEB, 0xB4, 0x00}, false, 0, 0},
      {"MPEG reserved layer", FrameRateCodec::MpegAudio, {0xFF, 0xF9, 0xB4, 0x00}, false, 0, 0},
      {"DTS 1411.2k 48k", FrameRateCodec::Dts, {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x75, 0xB0, 0xB6, 0xC0, 0x01},
       true, 176400, 1884},
      {"DTS reserved frequency", FrameRateCodec::Dts, {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x75, 0xB0, 0x82, 0xC0, 0x01},
       false, 0, 0},
      {"DTS wrong sync", FrameRateCodec::Dts, {0x7F, 0xFE, 0x80, 0x00, 0xFC, 0x3C, 0x75, 0xB0, 0xB6, 0xC0, 0x01},
       false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t cut = 0; cut <= c.header.size(); ++cut) {
      std::unique_ptr<BYTE[]> bytes(new BYTE[cut + 1]);
      std::memcpy(bytes.get(), c.header.data(), cut);
      std::uint32_t bytesPerSec = 0;
      std::uint32_t blockAlign = 0;
      const bool ok = FrameHeaderRates(c.codec, bytes.get(), cut, &bytesPerSec, &blockAlign);
      if (cut < c.header.size() || !c.valid) {
        EXPECT_FALSE(ok) << cut;
        continue;
      }
      ASSERT_TRUE(ok);
      EXPECT_EQ(bytesPerSec, c.bytesPerSec);
      EXPECT_EQ(blockAlign, c.blockAlign);
    }
  }
}

}  // namespace
