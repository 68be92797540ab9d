// Codec identification, part of the element layer: the codec value every track record carries,
// its groups by stream kind, and the matching of a track's CodecID (and, for two video families,
// its CodecPrivate) against the codecs the splitter knows.
//
// A codec value is an unsigned 64-bit number whose high word is always 0; 0x1nn is video, 0x2nn
// audio, 0x3nn subtitles. The kind defaults (CODEC_VIDEO, CODEC_AUDIO, CODEC_TEXT) come from the
// track's TrackType; IdentifyCodec refines them from the CodecID text.
//
// The track entry's completeness test runs the identification, so the value is known as soon as
// Tracks is parsed; the media-type builders above (mediatype/) consume it. Everything here is pure
// and stateless, safe on any thread.
#pragma once

#include <cstdint>

#include "platform/com/hresult.h"

class ValueBuffer;
class CTrackEntry;

inline constexpr std::uint64_t CODEC_VIDEO = 0x100;
inline constexpr std::uint64_t CODEC_AVC = 0x101;
inline constexpr std::uint64_t CODEC_REALVIDEO = 0x103;
inline constexpr std::uint64_t CODEC_DIRAC = 0x104;
inline constexpr std::uint64_t CODEC_MPEG2VIDEO = 0x105;
inline constexpr std::uint64_t CODEC_MPEG1VIDEO = 0x106;
inline constexpr std::uint64_t CODEC_VP8 = 0x107;
inline constexpr std::uint64_t CODEC_MPEG4VIDEO = 0x108;
inline constexpr std::uint64_t CODEC_VC1 = 0x10B;
inline constexpr std::uint64_t CODEC_VP9 = 0x10C;
inline constexpr std::uint64_t CODEC_HEVC = 0x10D;
inline constexpr std::uint64_t CODEC_AV1 = 0x10E;
inline constexpr std::uint64_t CODEC_MJPEG = 0x10F;
// ProRes frames are stored without the 8-byte frame header (size, 'icpf') a decoder reads first;
// the output pin puts it back.
inline constexpr std::uint64_t CODEC_PRORES = 0x110;
inline constexpr std::uint64_t CODEC_UNCOMPRESSED = 0x111;
inline constexpr std::uint64_t CODEC_THEORA = 0x112;

inline constexpr std::uint64_t CODEC_AUDIO = 0x200;
inline constexpr std::uint64_t CODEC_AAC = 0x201;
inline constexpr std::uint64_t CODEC_ACM = 0x202;
inline constexpr std::uint64_t CODEC_VORBIS = 0x203;
inline constexpr std::uint64_t CODEC_AC3 = 0x204;
inline constexpr std::uint64_t CODEC_DTS = 0x205;
inline constexpr std::uint64_t CODEC_MP3 = 0x206;
inline constexpr std::uint64_t CODEC_MP2 = 0x207;
inline constexpr std::uint64_t CODEC_PCM_INT = 0x208;
inline constexpr std::uint64_t CODEC_PCM_FLOAT = 0x209;
inline constexpr std::uint64_t CODEC_FLAC = 0x20A;
inline constexpr std::uint64_t CODEC_WAVPACK4 = 0x20B;
inline constexpr std::uint64_t CODEC_TTA1 = 0x20C;
inline constexpr std::uint64_t CODEC_REALAUDIO = 0x20D;
inline constexpr std::uint64_t CODEC_TRUEHD = 0x20E;
inline constexpr std::uint64_t CODEC_EAC3 = 0x20F;
inline constexpr std::uint64_t CODEC_OPUS = 0x210;
inline constexpr std::uint64_t CODEC_PCM_BIG = 0x211;  // A_PCM/INT/BIG
inline constexpr std::uint64_t CODEC_ALAC = 0x212;

inline constexpr std::uint64_t CODEC_TEXT = 0x301;
inline constexpr std::uint64_t CODEC_SSA = 0x322;
inline constexpr std::uint64_t CODEC_ASS = 0x323;
inline constexpr std::uint64_t CODEC_VOBSUB = 0x324;
inline constexpr std::uint64_t CODEC_PGS = 0x325;
// WebVTT in the WebM form (D_WEBVTT/...): each block is the cue identifier line, the cue
// settings line and then the cue text (mediatype/webvtt.h).
inline constexpr std::uint64_t CODEC_WEBVTT = 0x326;

// Group tests: (value - base) modulo 65536 is below 0x100. 0 belongs to no group.
constexpr bool IsVideoCodec(std::uint64_t codec) {
  return static_cast<std::uint16_t>(codec - 0x100) < 0x100;
}
constexpr bool IsAudioCodec(std::uint64_t codec) {
  return static_cast<std::uint16_t>(codec - 0x200) < 0x100;
}
constexpr bool IsSubtitleCodec(std::uint64_t codec) {
  return static_cast<std::uint16_t>(codec - 0x300) < 0x100;
}

// The constant's name ("CODEC_AVC") for a known codec value, "unknown" for any other value (0
// included). Never null. For listings and diagnostics.
const char* CodecValueName(std::uint64_t codec);

// Matches codecId (and, for AVC and VFW tracks, codecPrivate) against the known codecs and writes
// the codec value to *codec. Three chains run in turn (video and audio by substring, subtitles by
// exact text); an unmatched CodecID leaves *codec unchanged, so that the caller's TrackType default
// survives. Either buffer may be null (absent). Returns E_POINTER for a null codec, otherwise S_OK.
HRESULT IdentifyCodecId(const ValueBuffer* codecId, const ValueBuffer* codecPrivate,
                        std::uint64_t* codec);

// IdentifyCodecId on the track's CodecID and CodecPrivate. Called by the track entry's completeness
// test with the track's own m_codec as the output. E_POINTER for a null track or codec.
HRESULT IdentifyCodec(const CTrackEntry* track, std::uint64_t* codec);
