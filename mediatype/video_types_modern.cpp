/*
 * Fills the format blocks for the video codecs whose rows in video_types.cpp forward here. The
 * functions write into the caller's media type, and those that choose an inspector do so only once
 * the block is built. HEVC gets an MPEG2VIDEOINFO with its parameter sets as the sequence header;
 * the others get a VIDEOINFOHEADER, with codec bytes behind it where the codec has some to pass
 * on. Frame duration, aspect and colour are left to BuildVideoTypes, which picks the fields to
 * patch by formattype.
 */
#include "mediatype/video_types_modern.h"

#include <cstring>

#include "mediatype/text_match.h"
#include "platform/com/formats.h"
#include "platform/com/uuids.h"

using namespace mediatype_detail;

namespace {

constexpr std::size_t kVihBmi = offsetof(VIDEOINFOHEADER, bmiHeader);
constexpr std::size_t kVih2Bmi = offsetof(VIDEOINFOHEADER2, bmiHeader);
constexpr std::size_t kMpeg2Header = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);

// The hvcC head: 22 bytes of settings, then the count of parameter-set arrays.
constexpr std::size_t kHvccHead = 23;
// HEVC NAL unit types of the parameter sets, compared with the low six bits of an hvcC array's
// first byte.
constexpr BYTE kHevcVps = 32;
constexpr BYTE kHevcSps = 33;
constexpr BYTE kHevcPps = 34;

// The depth of 24 is a default; BuildUncompressedVideoType overwrites it afterwards.
void PutBitmap(BYTE* bmi, const TrackSettings& track, DWORD compression) {
  PutLe32(bmi + offsetof(BITMAPINFOHEADER, biSize), sizeof(BITMAPINFOHEADER));
  PutLe32(bmi + offsetof(BITMAPINFOHEADER, biWidth), Low32(track.PixelWidth));
  PutLe32(bmi + offsetof(BITMAPINFOHEADER, biHeight), Low32(track.PixelHeight));
  PutLe16(bmi + offsetof(BITMAPINFOHEADER, biPlanes), 1);
  PutLe16(bmi + offsetof(BITMAPINFOHEADER, biBitCount), 24);
  PutLe32(bmi + offsetof(BITMAPINFOHEADER, biCompression), compression);
}

// The first character lands in the low byte, so a little-endian write puts the four in reading
// order: 'H','2','6','4' gives 0x34363248. The BYTE casts keep a negative char from spreading its
// sign into the higher bytes.
constexpr DWORD FourCc(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<BYTE>(a)) | static_cast<DWORD>(static_cast<BYTE>(b)) << 8 |
         static_cast<DWORD>(static_cast<BYTE>(c)) << 16 | static_cast<DWORD>(static_cast<BYTE>(d)) << 24;
}

// A VIDEOINFOHEADER of the FOURCC, with room for extra bytes after it.
HRESULT BuildFourCcVideoInfo(const TrackSettings& track, CMediaTypeData* mt, DWORD fourcc, std::size_t extra) {
  // The extra bytes are only reserved here; the caller fills them from sizeof(VIDEOINFOHEADER) on.
  HRESULT hr = mt->AllocateFormat(sizeof(VIDEOINFOHEADER) + extra);
  if (FAILED(hr)) return hr;
  mt->subtype = GuidFromFourCC(fourcc);
  mt->formattype = FORMAT_VideoInfo;
  PutBitmap(mt->format() + kVihBmi, track, fourcc);
  return S_OK;
}

// The bits per pixel of the uncompressed layouts a ColourSpace names; 0 for others.
WORD UncompressedBits(DWORD fourcc) {
  struct Row {
    DWORD fourcc;
    WORD bits;
  };
  static constexpr Row kRows[] = {
      {FourCc('I', '4', '2', '0'), 12}, {FourCc('I', 'Y', 'U', 'V'), 12}, {FourCc('Y', 'V', '1', '2'), 12},
      {FourCc('N', 'V', '1', '2'), 12}, {FourCc('N', 'V', '2', '1'), 12}, {FourCc('Y', '4', '1', 'B'), 12},
      {FourCc('Y', 'U', 'Y', '2'), 16}, {FourCc('U', 'Y', 'V', 'Y'), 16}, {FourCc('Y', 'V', 'Y', 'U'), 16},
      {FourCc('Y', '4', '2', 'B'), 16}, {FourCc('Y', 'V', '1', '6'), 16}, {FourCc('4', '4', '4', 'P'), 24},
      {FourCc('Y', 'V', '2', '4'), 24}, {FourCc('Y', '8', '0', '0'), 8},  {FourCc('G', 'R', 'E', 'Y'), 8},
      {FourCc('Y', '8', ' ', ' '), 8},
  };
  for (const Row& row : kRows) {
    if (row.fourcc == fourcc) return row.bits;
  }
  return 0;
}

// VIDEOINFOHEADER, then CodecPrivate.
HRESULT BuildVideoInfoWithPrivate(const TrackSettings& track, CMediaTypeData* mt, const GUID& subtype) {
  const PrivateData cp(track);
  HRESULT hr = mt->AllocateFormat(sizeof(VIDEOINFOHEADER) + cp.size);
  if (FAILED(hr)) return hr;
  mt->subtype = subtype;
  mt->formattype = FORMAT_VideoInfo;
  BYTE* f = mt->format();
  // biCompression comes from the GUID's first field, so the subtype passed in must be one built on
  // a FOURCC.
  PutBitmap(f + kVihBmi, track, subtype.Data1);
  if (cp.size != 0) std::memcpy(f + sizeof(VIDEOINFOHEADER), cp.data, cp.size);
  return S_OK;
}

// Walks the hvcC arrays. With out null it only checks the record and sums the sequence header's
// size into *size; with out it writes the header there.
bool WalkHvccParameterSets(const PrivateData& cp, BYTE* out, std::size_t* size) {
  // The caller must have checked that cp holds at least kHvccHead bytes. From there p never passes
  // cp.size, so the unsigned subtractions below cannot wrap.
  std::size_t p = kHvccHead;
  std::size_t total = 0;
  const std::uint32_t arrays = cp.data[kHvccHead - 1];
  for (std::uint32_t a = 0; a < arrays; ++a) {
    if (cp.size - p < 3) return false;
    const BYTE type = cp.data[p] & 0x3F;
    const std::uint32_t count = (static_cast<std::uint32_t>(cp.data[p + 1]) << 8) | cp.data[p + 2];
    p += 3;
    const bool wanted = type == kHevcVps || type == kHevcSps || type == kHevcPps;
    for (std::uint32_t n = 0; n < count; ++n) {
      if (cp.size - p < 2) return false;
      const std::size_t length = (static_cast<std::size_t>(cp.data[p]) << 8) | cp.data[p + 1];
      if (cp.size - p - 2 < length) return false;
      // Arrays of other types, such as SEI, are bounds-checked and stepped over but not copied.
      // Wanted sets keep their 2-byte length: sets of 24, 40 and 7 bytes give 26 + 42 + 9 = 77.
      if (wanted) {
        if (out) std::memcpy(out + total, cp.data + p, 2 + length);
        total += 2 + length;
      }
      p += 2 + length;
    }
  }
  *size = total;
  return true;
}

}  // namespace

HRESULT BuildVp9VideoType(const TrackSettings& track, CMediaTypeData* mt, VideoInspectorKind* inspector) {
  HRESULT hr = BuildVideoInfoWithPrivate(track, mt, MEDIASUBTYPE_VP90);
  if (SUCCEEDED(hr)) *inspector = VideoInspectorKind::VP9;
  return hr;
}

HRESULT BuildAv1VideoType(const TrackSettings& track, CMediaTypeData* mt, VideoInspectorKind* inspector) {
  HRESULT hr = BuildVideoInfoWithPrivate(track, mt, MEDIASUBTYPE_AV01);
  if (SUCCEEDED(hr)) *inspector = VideoInspectorKind::AV1;
  return hr;
}

HRESULT BuildHevcVideoType(const TrackSettings& track, CMediaTypeData* mt, VideoInspectorKind* inspector) {
  const PrivateData cp(track);
  // Covers the fixed reads below, up to the array count in byte 22. On failure BuildVideoTypes
  // returns the error and offers no type.
  if (cp.data == nullptr || cp.size < kHvccHead) return E_FAIL;
  std::size_t sequenceSize = 0;
  if (!WalkHvccParameterSets(cp, nullptr, &sequenceSize)) return E_FAIL;

  HRESULT hr = mt->AllocateFormat(sizeof(MPEG2VIDEOINFO) + sequenceSize);
  if (FAILED(hr)) return hr;
  mt->subtype = MEDIASUBTYPE_HEVC;
  mt->formattype = FORMAT_MPEG2Video;
  BYTE* f = mt->format();
  PutBitmap(f + kVih2Bmi, track, MEDIASUBTYPE_HEVC.Data1);
  // The low five bits are the profile number; the bits above them hold profile space and tier.
  PutLe32(f + offsetof(MPEG2VIDEOINFO, dwProfile), cp.data[1] & 0x1F);
  PutLe32(f + offsetof(MPEG2VIDEOINFO, dwLevel), cp.data[12]);
  // The record stores the size of the NAL length prefix minus one: a stored 3 means 4-byte
  // prefixes.
  PutLe32(f + offsetof(MPEG2VIDEOINFO, dwFlags), (cp.data[21] & 3u) + 1);
  PutLe32(f + offsetof(MPEG2VIDEOINFO, cbSequenceHeader), static_cast<std::uint32_t>(sequenceSize));
  // Same record as in the sizing pass, so this walk succeeds and writes exactly the bytes
  // allocated for it.
  WalkHvccParameterSets(cp, f + kMpeg2Header, &sequenceSize);
  *inspector = VideoInspectorKind::HEVC;
  return S_OK;
}

HRESULT BuildMjpegVideoType(const TrackSettings& track, CMediaTypeData* mt, VideoInspectorKind*) {
  return BuildVideoInfoWithPrivate(track, mt, GuidFromFourCC(FourCc('M', 'J', 'P', 'G')));
}

HRESULT BuildProResVideoType(const TrackSettings& track, CMediaTypeData* mt, VideoInspectorKind*) {
  const PrivateData cp(track);
  DWORD fourcc = FourCc('a', 'p', 'c', 'n');
  // A 4-byte CodecPrivate is the variant's FOURCC in file order, which Le32At reads the way FourCc
  // packs it. Any other size falls back to 'apcn'.
  if (cp.size == 4) fourcc = cp.Le32At(0);
  return BuildFourCcVideoInfo(track, mt, fourcc, 0);
}

HRESULT BuildUncompressedVideoType(const TrackSettings& track, CMediaTypeData* mt, VideoInspectorKind*) {
  // ColourSpace is four bytes in file order; the element is read as a big-endian integer.
  const std::uint64_t cs = track.ColourSpace;
  // Returning before anything is set leaves the bare video type, so BuildVideoTypes writes no
  // frame duration and adds no second type.
  if (cs == 0 || cs > 0xFFFFFFFFu) return S_OK;
  // Reverses the four bytes: 'YUY2' arrives as 0x59555932 and becomes 0x32595559.
  const DWORD fourcc = static_cast<DWORD>(((cs >> 24) & 0xFF) | ((cs >> 8) & 0xFF00) | ((cs << 8) & 0xFF0000) |
                                          ((cs << 24) & 0xFF000000u));
  HRESULT hr = BuildFourCcVideoInfo(track, mt, fourcc, 0);
  if (FAILED(hr)) return hr;
  BYTE* bmi = mt->format() + kVihBmi;
  const WORD bits = UncompressedBits(fourcc);
  PutLe16(bmi + offsetof(BITMAPINFOHEADER, biBitCount), bits);
  // Multiplying before dividing keeps 12-bit layouts exact: 1920 x 1080 at 12 bits gives 3110400
  // bytes. An unlisted layout has 0 bits and so size 0, as does an image too large for the 32-bit
  // field.
  const std::uint64_t image = track.PixelWidth * track.PixelHeight * bits / 8;
  PutLe32(bmi + offsetof(BITMAPINFOHEADER, biSizeImage), image > 0xFFFFFFFFu ? 0 : static_cast<DWORD>(image));
  mt->bTemporalCompression = FALSE;
  return S_OK;
}

HRESULT BuildTheoraVideoType(const TrackSettings& track, CMediaTypeData* mt, VideoInspectorKind*) {
  const PrivateData cp(track);
  std::uint64_t offsets[3];
  std::uint64_t sizes[3];
  if (!SplitXiphHeaders(cp, offsets, sizes)) return S_OK;  // no decoder could start: the bare type
  const std::size_t headers = static_cast<std::size_t>(sizes[0] + sizes[1] + sizes[2]);
  // The 12 bytes hold three 32-bit header lengths, and the headers follow back to back. With sizes
  // 42, 50 and 3000 they start at 12, 54 and 104, and the extra space is 3104.
  HRESULT hr = BuildFourCcVideoInfo(track, mt, FourCc('t', 'h', 'e', 'o'), 12 + headers);
  if (FAILED(hr)) return hr;
  BYTE* f = mt->format() + sizeof(VIDEOINFOHEADER);
  std::size_t at = 12;
  for (int i = 0; i < 3; ++i) {
    PutLe32(f + 4 * i, static_cast<std::uint32_t>(sizes[i]));
    std::memcpy(f + at, cp.data + offsets[i], static_cast<std::size_t>(sizes[i]));
    at += static_cast<std::size_t>(sizes[i]);
  }
  return S_OK;
}

HRESULT BuildAnnexBAvcVideoType(const TrackSettings& track, CMediaTypeData* mt, VideoInspectorKind* inspector) {
  // CodecPrivate is not passed on. Unlike BuildAvc, this uses the H264 FOURCC and the start-code
  // inspector.
  HRESULT hr = BuildFourCcVideoInfo(track, mt, FourCc('H', '2', '6', '4'), 0);
  if (SUCCEEDED(hr)) *inspector = VideoInspectorKind::H264StartCode;
  return hr;
}
