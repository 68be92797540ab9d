// Media major types, subtypes and format types of the streams the splitter describes, with
// their documented values, and a lookup from a GUID to its name for diagnostic output.
//
// On Windows the names the system headers declare (uuids.h, ksuuids.h) come from there and
// resolve through strmiids/ksguid; every other name is declared here on every platform. On Linux
// all of them are declared here. The names of our own follow the system's naming pattern; none
// of them is declared by uuids.h or ksuuids.h (wmcodecdsp.h declares MEDIASUBTYPE_AVC1 as well:
// do not include it together with this header).
#pragma once

#include "platform/com/guid.h"

#ifdef _WIN32
#include <uuids.h>
#define OUR_GUID_ENTRY(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8);
#include <ksuuids.h>
#undef OUR_GUID_ENTRY
#else
// The system's names.
NV_DEFINE_GUID(MEDIATYPE_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
NV_DEFINE_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
NV_DEFINE_GUID(MEDIATYPE_MPEG2_PES, 0xE06D8020, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);

NV_DEFINE_GUID(MEDIASUBTYPE_MPEG2_VIDEO, 0xE06D8026, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);
NV_DEFINE_GUID(MEDIASUBTYPE_MPEG1Payload, 0xE436EB81, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
NV_DEFINE_GUID(MEDIASUBTYPE_RGB1, 0xE436EB78, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
NV_DEFINE_GUID(MEDIASUBTYPE_RGB4, 0xE436EB79, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
NV_DEFINE_GUID(MEDIASUBTYPE_RGB8, 0xE436EB7A, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
NV_DEFINE_GUID(MEDIASUBTYPE_RGB565, 0xE436EB7B, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
NV_DEFINE_GUID(MEDIASUBTYPE_RGB24, 0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
NV_DEFINE_GUID(MEDIASUBTYPE_ARGB32, 0x773C9AC0, 0x3274, 0x11D0, 0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01);
NV_DEFINE_GUID(MEDIASUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
NV_DEFINE_GUID(MEDIASUBTYPE_IEEE_FLOAT, 0x00000003, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

NV_DEFINE_GUID(FORMAT_None, 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
NV_DEFINE_GUID(FORMAT_VideoInfo, 0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
NV_DEFINE_GUID(FORMAT_VideoInfo2, 0xF72A76A0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
NV_DEFINE_GUID(FORMAT_WaveFormatEx, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
NV_DEFINE_GUID(FORMAT_MPEGVideo, 0x05589F82, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
NV_DEFINE_GUID(FORMAT_MPEG2Video, 0xE06D80E3, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);
#endif

// Video subtypes of the FOURCC pattern {XXXXXXXX-0000-0010-8000-00AA00389B71}.
inline constexpr GUID MEDIASUBTYPE_AVC1 = GuidFromFourCC(0x31435641);   // 'AVC1'
inline constexpr GUID MEDIASUBTYPE_MP4V = GuidFromFourCC(0x5634504D);   // 'MP4V'
inline constexpr GUID MEDIASUBTYPE_VP80 = GuidFromFourCC(0x30385056);   // 'VP80'
inline constexpr GUID MEDIASUBTYPE_Dirac = GuidFromFourCC(0x64726376);  // 'vcrd'
inline constexpr GUID MEDIASUBTYPE_VP90 = GuidFromFourCC(0x30395056);   // 'VP90'
inline constexpr GUID MEDIASUBTYPE_HEVC = GuidFromFourCC(0x43564548);   // 'HEVC'
inline constexpr GUID MEDIASUBTYPE_AV01 = GuidFromFourCC(0x31305641);   // 'AV01'
// Audio subtypes of the same pattern, from the wave format tag.
inline constexpr GUID MEDIASUBTYPE_OPUS = GuidFromFourCC(0x0000704F);   // WAVE_FORMAT_OPUS
// Dirac: a VIDEOINFOHEADER2, a 32-bit sequence-header length and the sequence header.
NV_DEFINE_GUID(FORMAT_DiracVideoInfo, 0xD2667A7E, 0x4055, 0x4244, 0xA6, 0x5F, 0xDD, 0xDD, 0xF2, 0xB7, 0x4B, 0xD7);

// Audio.
NV_DEFINE_GUID(MEDIASUBTYPE_DOLBY_DDPLUS, 0x7BBCD6AE, 0x96CB, 0x46B3, 0xBE, 0xA9, 0xCC, 0x32, 0xA6, 0xD4, 0xDB, 0xE8);
NV_DEFINE_GUID(MEDIASUBTYPE_DOLBY_TRUEHD, 0x4288B843, 0x610B, 0x4E15, 0xA5, 0x3B, 0x43, 0x00, 0x7F, 0xCF, 0xF6, 0x14);
NV_DEFINE_GUID(MEDIASUBTYPE_Vorbis, 0xCDDCA2D5, 0x6D75, 0x4F98, 0x84, 0x0E, 0x73, 0x7B, 0xED, 0xD5, 0xC6, 0x3B);
NV_DEFINE_GUID(FORMAT_VorbisFormat, 0x6BDDFA7E, 0x9F22, 0x46A9, 0xAB, 0x5E, 0x88, 0x4E, 0xFF, 0x29, 0x4D, 0x9F);
// Vorbis whose format block carries the three header packets.
NV_DEFINE_GUID(MEDIASUBTYPE_Vorbis2, 0x8D2FD10B, 0x5841, 0x4A6B, 0x89, 0x05, 0x58, 0x8F, 0xEC, 0x1A, 0xDE, 0xD9);
NV_DEFINE_GUID(FORMAT_VorbisFormat2, 0xB36E107F, 0xA938, 0x4387, 0x93, 0xC7, 0x55, 0xE9, 0x66, 0x75, 0x74, 0x73);
// FLAC offered a second time, for consumers that want it under this subtype.
NV_DEFINE_GUID(MEDIASUBTYPE_FLAC_FRAMED, 0x1541C5C0, 0xCDDF, 0x477D, 0xBC, 0x0A, 0x86, 0xF8, 0xAE, 0x7F, 0x83, 0x54);

// Subtitles: the splitter's own major type, the alternative major type other consumers accept,
// and their subtypes and formats.
NV_DEFINE_GUID(MEDIATYPE_Subtitle, 0xBE3D1B81, 0x79AE, 0x4670, 0xA8, 0x88, 0xF9, 0xE5, 0xEF, 0x8F, 0x5A, 0x5F);
NV_DEFINE_GUID(MEDIATYPE_SubtitleAlt, 0x1E4E7846, 0x52E3, 0x4666, 0xAB, 0xAF, 0xFF, 0x5E, 0x6A, 0x34, 0x54, 0x9A);
NV_DEFINE_GUID(MEDIASUBTYPE_SubtitleText, 0xE4AC3A52, 0xDD28, 0x4223, 0xB2, 0x5F, 0x2D, 0xDC, 0x88, 0x56, 0x0F, 0x91);
NV_DEFINE_GUID(MEDIASUBTYPE_VobSub, 0x2F079B7B, 0x6DAA, 0x4A52, 0xA7, 0x30, 0xBB, 0x5E, 0x06, 0x55, 0xC4, 0xCB);
NV_DEFINE_GUID(MEDIASUBTYPE_PGS, 0x8932EA1B, 0x54ED, 0x4D5C, 0xB8, 0xA8, 0xF1, 0xDF, 0x40, 0x0B, 0x0E, 0x9D);
NV_DEFINE_GUID(MEDIASUBTYPE_PES_PGS, 0x7BCA0CAB, 0xD514, 0x40DE, 0xA6, 0x59, 0x1E, 0x03, 0x89, 0x04, 0x9E, 0xE4);
NV_DEFINE_GUID(MEDIASUBTYPE_VobSubAlt, 0xE3D06965, 0xE883, 0x41ED, 0x98, 0xBC, 0x3B, 0x11, 0xF0, 0x6C, 0x53, 0x6F);
NV_DEFINE_GUID(MEDIASUBTYPE_SubtitleTextAlt, 0x1C2F2848, 0xB15B, 0x4FC2, 0x8B, 0x47, 0x8A, 0x6A, 0x93, 0xCB, 0x37, 0xE7);
NV_DEFINE_GUID(FORMAT_SubtitleText, 0xE3F1AE7D, 0xD194, 0x41EF, 0xA1, 0xAA, 0xF0, 0x66, 0x45, 0xE8, 0x02, 0x3F);
NV_DEFINE_GUID(FORMAT_SubtitleSSA, 0x463FEB7F, 0x15E0, 0x4F0A, 0xA1, 0x4D, 0xD4, 0x94, 0xC4, 0x7D, 0x1D, 0x30);
NV_DEFINE_GUID(FORMAT_VobSub, 0xA3A32A33, 0x2014, 0x4121, 0x94, 0x9D, 0xA0, 0xB7, 0xF3, 0x74, 0x76, 0x81);
// The text subtitle types the common subtitle renderers accept: their major type, the subtypes
// for plain UTF-8 text, SSA and ASS, and the format (SUBTITLEINFO, platform/com/formats.h).
NV_DEFINE_GUID(MEDIATYPE_TextSubtitle, 0xE487EB08, 0x6B26, 0x4BE9, 0x9D, 0xD3, 0x99, 0x34, 0x34, 0xD3, 0x13, 0xFD);
NV_DEFINE_GUID(MEDIASUBTYPE_UTF8, 0x87C0B230, 0x03A8, 0x4FDF, 0x80, 0x10, 0xB2, 0x7A, 0x58, 0x48, 0x20, 0x0D);
NV_DEFINE_GUID(MEDIASUBTYPE_SSA, 0x3020560F, 0x255A, 0x4DDC, 0x80, 0x6E, 0x6C, 0x5C, 0xC6, 0xDC, 0xD7, 0x0A);
NV_DEFINE_GUID(MEDIASUBTYPE_ASS, 0x326444F7, 0x686F, 0x47FF, 0xA4, 0xB2, 0xC8, 0xC9, 0x63, 0x07, 0xB4, 0xC2);
NV_DEFINE_GUID(FORMAT_SubtitleInfo, 0xA33D2F7D, 0x96BC, 0x4337, 0xB2, 0x3B, 0xA8, 0xB9, 0xFC, 0x29, 0x5E, 0xA9);
// The video picture record (picture and aspect sizes) offered to text-subtitle consumers.
NV_DEFINE_GUID(FORMAT_VideoPictureInfo, 0x94EC4C30, 0x8AB8, 0x42E7, 0xB1, 0xD3, 0x29, 0x99, 0xF4, 0x9B, 0xC3, 0x20);

// True for {XXXXXXXX-0000-0010-8000-00AA00389B71}: a FOURCC or wave-format-tag subtype.
inline bool IsFourCCGuid(const GUID& guid) {
  GUID pattern = GuidFromFourCC(guid.Data1);
  return guid == pattern;
}

// The name of a GUID of this header ("MEDIATYPE_Video", "MEDIASUBTYPE_AVC1", "FORMAT_MPEG2Video",
// "GUID_NULL"), or null for any other GUID.
inline const char* MediaGuidName(const GUID& guid) {
  struct Entry {
    const GUID* guid;
    const char* name;
  };
  static const Entry kNames[] = {
      {&GUID_NULL, "GUID_NULL"},
      {&MEDIATYPE_Video, "MEDIATYPE_Video"},
      {&MEDIATYPE_Audio, "MEDIATYPE_Audio"},
      {&MEDIATYPE_MPEG2_PES, "MEDIATYPE_MPEG2_PES"},
      {&MEDIATYPE_Subtitle, "MEDIATYPE_Subtitle"},
      {&MEDIATYPE_SubtitleAlt, "MEDIATYPE_SubtitleAlt"},
      {&MEDIATYPE_TextSubtitle, "MEDIATYPE_TextSubtitle"},
      {&MEDIASUBTYPE_AVC1, "MEDIASUBTYPE_AVC1"},
      {&MEDIASUBTYPE_MP4V, "MEDIASUBTYPE_MP4V"},
      {&MEDIASUBTYPE_VP80, "MEDIASUBTYPE_VP80"},
      {&MEDIASUBTYPE_Dirac, "MEDIASUBTYPE_Dirac"},
      {&MEDIASUBTYPE_VP90, "MEDIASUBTYPE_VP90"},
      {&MEDIASUBTYPE_HEVC, "MEDIASUBTYPE_HEVC"},
      {&MEDIASUBTYPE_AV01, "MEDIASUBTYPE_AV01"},
      {&MEDIASUBTYPE_OPUS, "MEDIASUBTYPE_OPUS"},
      {&MEDIASUBTYPE_MPEG2_VIDEO, "MEDIASUBTYPE_MPEG2_VIDEO"},
      {&MEDIASUBTYPE_MPEG1Payload, "MEDIASUBTYPE_MPEG1Payload"},
      {&MEDIASUBTYPE_RGB1, "MEDIASUBTYPE_RGB1"},
      {&MEDIASUBTYPE_RGB4, "MEDIASUBTYPE_RGB4"},
      {&MEDIASUBTYPE_RGB8, "MEDIASUBTYPE_RGB8"},
      {&MEDIASUBTYPE_RGB565, "MEDIASUBTYPE_RGB565"},
      {&MEDIASUBTYPE_RGB24, "MEDIASUBTYPE_RGB24"},
      {&MEDIASUBTYPE_ARGB32, "MEDIASUBTYPE_ARGB32"},
      {&MEDIASUBTYPE_PCM, "MEDIASUBTYPE_PCM"},
      {&MEDIASUBTYPE_IEEE_FLOAT, "MEDIASUBTYPE_IEEE_FLOAT"},
      {&MEDIASUBTYPE_DOLBY_DDPLUS, "MEDIASUBTYPE_DOLBY_DDPLUS"},
      {&MEDIASUBTYPE_DOLBY_TRUEHD, "MEDIASUBTYPE_DOLBY_TRUEHD"},
      {&MEDIASUBTYPE_Vorbis, "MEDIASUBTYPE_Vorbis"},
      {&MEDIASUBTYPE_Vorbis2, "MEDIASUBTYPE_Vorbis2"},
      {&MEDIASUBTYPE_FLAC_FRAMED, "MEDIASUBTYPE_FLAC_FRAMED"},
      {&MEDIASUBTYPE_SubtitleText, "MEDIASUBTYPE_SubtitleText"},
      {&MEDIASUBTYPE_VobSub, "MEDIASUBTYPE_VobSub"},
      {&MEDIASUBTYPE_PGS, "MEDIASUBTYPE_PGS"},
      {&MEDIASUBTYPE_PES_PGS, "MEDIASUBTYPE_PES_PGS"},
      {&MEDIASUBTYPE_VobSubAlt, "MEDIASUBTYPE_VobSubAlt"},
      {&MEDIASUBTYPE_SubtitleTextAlt, "MEDIASUBTYPE_SubtitleTextAlt"},
      {&MEDIASUBTYPE_UTF8, "MEDIASUBTYPE_UTF8"},
      {&MEDIASUBTYPE_SSA, "MEDIASUBTYPE_SSA"},
      {&MEDIASUBTYPE_ASS, "MEDIASUBTYPE_ASS"},
      {&FORMAT_None, "FORMAT_None"},
      {&FORMAT_VideoInfo, "FORMAT_VideoInfo"},
      {&FORMAT_VideoInfo2, "FORMAT_VideoInfo2"},
      {&FORMAT_MPEGVideo, "FORMAT_MPEGVideo"},
      {&FORMAT_MPEG2Video, "FORMAT_MPEG2Video"},
      {&FORMAT_DiracVideoInfo, "FORMAT_DiracVideoInfo"},
      {&FORMAT_WaveFormatEx, "FORMAT_WaveFormatEx"},
      {&FORMAT_VorbisFormat, "FORMAT_VorbisFormat"},
      {&FORMAT_VorbisFormat2, "FORMAT_VorbisFormat2"},
      {&FORMAT_SubtitleText, "FORMAT_SubtitleText"},
      {&FORMAT_SubtitleSSA, "FORMAT_SubtitleSSA"},
      {&FORMAT_VobSub, "FORMAT_VobSub"},
      {&FORMAT_VideoPictureInfo, "FORMAT_VideoPictureInfo"},
      {&FORMAT_SubtitleInfo, "FORMAT_SubtitleInfo"},
  };
  for (const Entry& entry : kNames) {
    if (*entry.guid == guid) return entry.name;
  }
  return nullptr;
}
