// The media format blocks: RECT, BITMAPINFOHEADER, VIDEOINFOHEADER, VIDEOINFOHEADER2,
// MPEG1VIDEOINFO, MPEG2VIDEOINFO, WAVEFORMATEX, WAVEFORMATEXTENSIBLE.
//
// Layouts are those of the Windows SDK (natural alignment; WAVEFORMATEX and WAVEFORMATEXTENSIBLE
// packed to 1 byte), checked below by size and field offset; on Windows the system headers supply
// them. All multi-byte fields are little-endian in a format block.
#pragma once

#include <cstddef>

#include "platform/com/guid.h"
#include "platform/com/types.h"

#ifdef _WIN32
#include <strmif.h>
#include <mmreg.h>
#include <amvideo.h>
#include <dvdmedia.h>
#include <ks.h>
#include <ksmedia.h>
#else

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};

inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_BITFIELDS = 3;

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};

struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  union {
    DWORD dwControlFlags;
    DWORD dwReserved1;
  };
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};

// The sequence header follows at bSequenceHeader; the structure's size counts one element of it
// (plus padding), which is why blocks are sized from sizeof and not from the field offset.
struct MPEG1VIDEOINFO {
  VIDEOINFOHEADER hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  BYTE bSequenceHeader[1];
};

struct MPEG2VIDEOINFO {
  VIDEOINFOHEADER2 hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  DWORD dwProfile;
  DWORD dwLevel;
  DWORD dwFlags;
  DWORD dwSequenceHeader[1];
};

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};

struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  union {
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  DWORD dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)

// VIDEOINFOHEADER2 dwControlFlags: the low byte's flags; with AMCONTROL_COLORINFO_PRESENT the
// upper 24 bits are the extended colour format (chroma siting, nominal range, transfer matrix,
// lighting, primaries, transfer function).
inline constexpr DWORD AMCONTROL_USED = 0x00000001;
inline constexpr DWORD AMCONTROL_PAD_TO_4x3 = 0x00000002;
inline constexpr DWORD AMCONTROL_PAD_TO_16x9 = 0x00000004;
inline constexpr DWORD AMCONTROL_COLORINFO_PRESENT = 0x00000080;

// VIDEOINFOHEADER2 dwInterlaceFlags.
inline constexpr DWORD AMINTERLACE_IsInterlaced = 0x0001;
inline constexpr DWORD AMINTERLACE_1FieldPerSample = 0x0002;
inline constexpr DWORD AMINTERLACE_Field1First = 0x0004;
inline constexpr DWORD AMINTERLACE_FieldPatBothRegular = 0x0020;
inline constexpr DWORD AMINTERLACE_DisplayModeBobOrWeave = 0x0080;

inline constexpr WORD WAVE_FORMAT_PCM = 0x0001;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
#endif

// The layout the format blocks are written with. Offsets are those every consumer reads.
static_assert(sizeof(RECT) == 16);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biPlanes) == 12 && offsetof(BITMAPINFOHEADER, biBitCount) == 14);
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16 && offsetof(BITMAPINFOHEADER, biClrImportant) == 36);
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(offsetof(VIDEOINFOHEADER, dwBitRate) == 32 && offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);
static_assert(sizeof(VIDEOINFOHEADER2) == 112);
static_assert(offsetof(VIDEOINFOHEADER2, AvgTimePerFrame) == 40 && offsetof(VIDEOINFOHEADER2, dwInterlaceFlags) == 48);
static_assert(offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX) == 56 && offsetof(VIDEOINFOHEADER2, dwPictAspectRatioY) == 60);
static_assert(offsetof(VIDEOINFOHEADER2, dwReserved2) == 68 && offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);
static_assert(sizeof(MPEG1VIDEOINFO) == 104);
static_assert(offsetof(MPEG1VIDEOINFO, dwStartTimeCode) == 88 && offsetof(MPEG1VIDEOINFO, cbSequenceHeader) == 92);
static_assert(offsetof(MPEG1VIDEOINFO, bSequenceHeader) == 96);
static_assert(sizeof(MPEG2VIDEOINFO) == 136);
static_assert(offsetof(MPEG2VIDEOINFO, dwStartTimeCode) == 112 && offsetof(MPEG2VIDEOINFO, cbSequenceHeader) == 116);
static_assert(offsetof(MPEG2VIDEOINFO, dwProfile) == 120 && offsetof(MPEG2VIDEOINFO, dwLevel) == 124);
static_assert(offsetof(MPEG2VIDEOINFO, dwFlags) == 128 && offsetof(MPEG2VIDEOINFO, dwSequenceHeader) == 132);
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4 && offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8);
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == 12 && offsetof(WAVEFORMATEX, cbSize) == 16);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20 && offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);

// The format block of the text subtitle types the common subtitle renderers accept
// (FORMAT_SubtitleInfo): the track's ISO 639-2 language and its name, then, at dwOffset from the
// block's start, the track's CodecPrivate as stored (for SSA and ASS the script header). Not in
// the system headers; the same layout on every platform.
struct SUBTITLEINFO {
  DWORD dwOffset;
  char IsoLang[4];       // three letters and a zero
  WCHAR TrackName[256];  // zero-terminated
};
static_assert(sizeof(SUBTITLEINFO) == 520);
static_assert(offsetof(SUBTITLEINFO, IsoLang) == 4 && offsetof(SUBTITLEINFO, TrackName) == 8);
