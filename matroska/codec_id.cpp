#include "matroska/codec_id.h"

#include "ebml/value_buffer.h"
#include "matroska/tracks.h"

namespace {

struct CodecMatch {
  const char* text;
  std::uint64_t codec;
};

// The audio chain, tried in order by substring; the first match decides. A_AAC covers A_AAC/...,
// A_DTS covers A_DTS/EXPRESS and A_DTS/LOSSLESS. A_REAL/ is handled before the table needs it:
// see IdentifyAudio.
constexpr CodecMatch kAudioChain[] = {
    {"A_AAC", CODEC_AAC},
    {"A_VORBIS", CODEC_VORBIS},
    {"A_AC3", CODEC_AC3},
    {"A_DTS", CODEC_DTS},
    {"A_MS/ACM", CODEC_ACM},
    {"A_MPEG/L3", CODEC_MP3},
    {"A_MPEG/L2", CODEC_MP2},
    {"A_PCM/INT/LIT", CODEC_PCM_INT},
    {"A_PCM/FLOAT/IEEE", CODEC_PCM_FLOAT},
    {"A_FLAC", CODEC_FLAC},
    {"A_WAVPACK4", CODEC_WAVPACK4},
    {"A_TTA1", CODEC_TTA1},
    {"A_REAL/", CODEC_REALAUDIO},  // needs a four-character codec name after it
    {"A_TRUEHD", CODEC_TRUEHD},
    {"A_EAC3", CODEC_EAC3},
    {"A_OPUS", CODEC_OPUS},
    {"A_PCM/INT/BIG", CODEC_PCM_BIG},
    {"A_ALAC", CODEC_ALAC},
};

// The subtitle chain, by exact text.
constexpr CodecMatch kSubtitleChain[] = {
    {"S_TEXT/ASCII", CODEC_TEXT}, {"S_TEXT/UTF8", CODEC_TEXT}, {"S_TEXT/SSF", CODEC_TEXT},
    {"S_TEXT/USF", CODEC_TEXT},   {"S_TEXT/SSA", CODEC_SSA},   {"S_TEXT/ASS", CODEC_ASS},
    {"S_VOBSUB", CODEC_VOBSUB},   {"S_HDMV/PGS", CODEC_PGS},
    // WebVTT cues: the block is the cue text, its settings travel in BlockAdditions.
    {"S_TEXT/WEBVTT", CODEC_TEXT}, {"D_WEBVTT/SUBTITLES", CODEC_WEBVTT}, {"D_WEBVTT/CAPTIONS", CODEC_WEBVTT},
};

// Video tests after the AVC, MPEG-4 and VFW ones, by substring.
constexpr CodecMatch kVideoTail[] = {
    {"V_DIRAC", CODEC_DIRAC},
    {"V_MPEG2", CODEC_MPEG2VIDEO},
    {"V_MPEG1", CODEC_MPEG1VIDEO},
    {"V_VP8", CODEC_VP8},
    {"V_VP9", CODEC_VP9},
    {"V_MPEGH/ISO/HEVC", CODEC_HEVC},
    {"V_AV1", CODEC_AV1},
    {"V_MJPEG", CODEC_MJPEG},
    {"V_PRORES", CODEC_PRORES},
    {"V_UNCOMPRESSED", CODEC_UNCOMPRESSED},
    {"V_THEORA", CODEC_THEORA},
};

constexpr std::uint32_t FourCc(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<BYTE>(a)) |
         static_cast<std::uint32_t>(static_cast<BYTE>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<BYTE>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<BYTE>(d)) << 24;
}

// biCompression of the BITMAPINFOHEADER a VFW track carries as CodecPrivate: the little-endian
// 32-bit value at offset 16. Bytes past the end of CodecPrivate count as zero, so a short
// CodecPrivate never matches a FOURCC.
std::uint32_t VfwCompression(const ValueBuffer* codecPrivate) {
  if (!codecPrivate || codecPrivate->empty()) return 0;
  std::uint32_t value = 0;
  for (std::uint64_t i = 0; i < 4; ++i) {
    const std::uint64_t at = 16 + i;
    if (at < codecPrivate->length()) {
      value |= static_cast<std::uint32_t>(codecPrivate->data()[at]) << (8 * i);
    }
  }
  return value;
}

bool IdentifyVideo(const ValueBuffer& id, const ValueBuffer* codecPrivate, std::uint64_t* codec) {
  // AVC without a usable configuration record carries its parameter sets in the frames.
  if (id.Contains("V_MPEG4/ISO/AVC")) {
    *codec = CODEC_AVC;
    return true;
  }
  // Every other MPEG-4 ID.
  if (id.Contains("V_MPEG4/")) {
    *codec = CODEC_MPEG4VIDEO;
    return true;
  }
  if (id.Contains("V_MS/VFW/FOURCC")) {
    const std::uint32_t compression = VfwCompression(codecPrivate);
    if (compression == FourCc('H', '2', '6', '4')) {
      *codec = CODEC_AVC;
    } else if (compression == FourCc('W', 'V', 'C', '1')) {
      *codec = CODEC_VC1;
    } else {
      *codec = CODEC_VIDEO;
    }
    return true;
  }
  // A RealVideo ID names its version with a digit pair after "V_REAL/RV"; without it the ID falls
  // through to the remaining tests.
  if (id.Contains("V_REAL/RV") && id.length() >= 10) {
    *codec = CODEC_REALVIDEO;
    return true;
  }
  for (const CodecMatch& m : kVideoTail) {
    if (id.Contains(m.text)) {
      *codec = m.codec;
      return true;
    }
  }
  return false;
}

bool IdentifyAudio(const ValueBuffer& id, std::uint64_t* codec) {
  for (const CodecMatch& m : kAudioChain) {
    if (!id.Contains(m.text)) continue;
    // "A_REAL/" must be followed by a four-character codec name.
    if (m.codec == CODEC_REALAUDIO && id.length() < 11) continue;
    *codec = m.codec;
    return true;
  }
  return false;
}

bool IdentifySubtitle(const ValueBuffer& id, std::uint64_t* codec) {
  for (const CodecMatch& m : kSubtitleChain) {
    if (id.Equals(m.text)) {
      *codec = m.codec;
      return true;
    }
  }
  return false;
}

struct CodecNameEntry {
  std::uint64_t codec;
  const char* name;
};

constexpr CodecNameEntry kCodecNames[] = {
    {CODEC_VIDEO, "CODEC_VIDEO"},
    {CODEC_AVC, "CODEC_AVC"},
    {CODEC_REALVIDEO, "CODEC_REALVIDEO"},
    {CODEC_DIRAC, "CODEC_DIRAC"},
    {CODEC_MPEG2VIDEO, "CODEC_MPEG2VIDEO"},
    {CODEC_MPEG1VIDEO, "CODEC_MPEG1VIDEO"},
    {CODEC_VP8, "CODEC_VP8"},
    {CODEC_MPEG4VIDEO, "CODEC_MPEG4VIDEO"},
    {CODEC_VC1, "CODEC_VC1"},
    {CODEC_VP9, "CODEC_VP9"},
    {CODEC_HEVC, "CODEC_HEVC"},
    {CODEC_AV1, "CODEC_AV1"},
    {CODEC_MJPEG, "CODEC_MJPEG"},
    {CODEC_PRORES, "CODEC_PRORES"},
    {CODEC_UNCOMPRESSED, "CODEC_UNCOMPRESSED"},
    {CODEC_THEORA, "CODEC_THEORA"},
    {CODEC_AUDIO, "CODEC_AUDIO"},
    {CODEC_AAC, "CODEC_AAC"},
    {CODEC_ACM, "CODEC_ACM"},
    {CODEC_VORBIS, "CODEC_VORBIS"},
    {CODEC_AC3, "CODEC_AC3"},
    {CODEC_DTS, "CODEC_DTS"},
    {CODEC_MP3, "CODEC_MP3"},
    {CODEC_MP2, "CODEC_MP2"},
    {CODEC_PCM_INT, "CODEC_PCM_INT"},
    {CODEC_PCM_FLOAT, "CODEC_PCM_FLOAT"},
    {CODEC_FLAC, "CODEC_FLAC"},
    {CODEC_WAVPACK4, "CODEC_WAVPACK4"},
    {CODEC_TTA1, "CODEC_TTA1"},
    {CODEC_REALAUDIO, "CODEC_REALAUDIO"},
    {CODEC_TRUEHD, "CODEC_TRUEHD"},
    {CODEC_EAC3, "CODEC_EAC3"},
    {CODEC_OPUS, "CODEC_OPUS"},
    {CODEC_PCM_BIG, "CODEC_PCM_BIG"},
    {CODEC_ALAC, "CODEC_ALAC"},
    {CODEC_TEXT, "CODEC_TEXT"},
    {CODEC_SSA, "CODEC_SSA"},
    {CODEC_ASS, "CODEC_ASS"},
    {CODEC_VOBSUB, "CODEC_VOBSUB"},
    {CODEC_PGS, "CODEC_PGS"},
    {CODEC_WEBVTT, "CODEC_WEBVTT"},
};

}  // namespace

const char* CodecValueName(std::uint64_t codec) {
  for (const CodecNameEntry& e : kCodecNames) {
    if (e.codec == codec) return e.name;
  }
  return "unknown";
}

HRESULT IdentifyCodecId(const ValueBuffer* codecId, const ValueBuffer* codecPrivate,
                        std::uint64_t* codec) {
  if (!codec) return E_POINTER;
  if (!codecId || codecId->empty()) return S_OK;
  // The three chains run one after another; a CodecID starts with its kind letter, so at most one
  // of them matches in practice.
  IdentifyVideo(*codecId, codecPrivate, codec);
  IdentifyAudio(*codecId, codec);
  IdentifySubtitle(*codecId, codec);
  return S_OK;
}

HRESULT IdentifyCodec(const CTrackEntry* track, std::uint64_t* codec) {
  if (!track || !codec) return E_POINTER;
  return IdentifyCodecId(track->CodecId(), track->CodecPrivate(), codec);
}
