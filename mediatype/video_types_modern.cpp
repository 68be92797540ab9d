/*
 * Builds the media type's subtype, format type and format block for VP9, AV1 and HEVC tracks. VP9
 * and AV1 share one path that appends CodecPrivate unparsed to a VIDEOINFOHEADER. HEVC instead
 * parses CodecPrivate as an hvcC record, walking it once to validate and size the sequence header
 * and again, after the allocation, to fill it. The inspector is set only once the format block has
 * been built.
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
constexpr BYTE kHevcVps = 32;
constexpr BYTE kHevcSps = 33;
constexpr BYTE kHevcPps = 34;

void PutBitmap(BYTE* bmi, const TrackSettings& track, DWORD compression) {
  PutLe32(bmi + offsetof(BITMAPINFOHEADER, biSize), sizeof(BITMAPINFOHEADER));
  PutLe32(bmi + offsetof(BITMAPINFOHEADER, biWidth), Low32(track.PixelWidth));
  PutLe32(bmi + offsetof(BITMAPINFOHEADER, biHeight), Low32(track.PixelHeight));
  PutLe16(bmi + offsetof(BITMAPINFOHEADER, biPlanes), 1);
  PutLe16(bmi + offsetof(BITMAPINFOHEADER, biBitCount), 24);
  PutLe32(bmi + offsetof(BITMAPINFOHEADER, biCompression), compression);
}

// VIDEOINFOHEADER, then CodecPrivate.
HRESULT BuildVideoInfoWithPrivate(const TrackSettings& track, CMediaTypeData* mt, const GUID& subtype) {
  const PrivateData cp(track);
  HRESULT hr = mt->AllocateFormat(sizeof(VIDEOINFOHEADER) + cp.size);
  if (FAILED(hr)) return hr;
  mt->subtype = subtype;
  mt->formattype = FORMAT_VideoInfo;
  BYTE* f = mt->format();
  // The compression field comes from the subtype's Data1, so the subtype passed in must be a
  // FOURCC-based GUID.
  PutBitmap(f + kVihBmi, track, subtype.Data1);
  if (cp.size != 0) std::memcpy(f + sizeof(VIDEOINFOHEADER), cp.data, cp.size);
  return S_OK;
}

// Walks the hvcC arrays. With out null it only checks the record and sums the sequence header's
// size into *size; with out it writes the header there.
bool WalkHvccParameterSets(const PrivateData& cp, BYTE* out, std::size_t* size) {
  // The caller must have checked that the record holds the 23-byte head. From there p never passes
  // cp.size, since each advance follows a bounds check, so the subtractions below cannot wrap.
  std::size_t p = kHvccHead;
  std::size_t total = 0;
  const std::uint32_t arrays = cp.data[kHvccHead - 1];
  for (std::uint32_t a = 0; a < arrays; ++a) {
    if (cp.size - p < 3) return false;
    // The type is in the low six bits: 0xA1 gives 0x21, or 33, an SPS array.
    const BYTE type = cp.data[p] & 0x3F;
    const std::uint32_t count = (static_cast<std::uint32_t>(cp.data[p + 1]) << 8) | cp.data[p + 2];
    p += 3;
    const bool wanted = type == kHevcVps || type == kHevcSps || type == kHevcPps;
    for (std::uint32_t n = 0; n < count; ++n) {
      if (cp.size - p < 2) return false;
      const std::size_t length = (static_cast<std::size_t>(cp.data[p]) << 8) | cp.data[p + 1];
      if (cp.size - p - 2 < length) return false;
      // Sets of other types are bounds-checked and stepped over but add nothing to the total.
      if (wanted) {
        // The length prefix is copied along with its set: length bytes 00 18 mean 24, so 26 bytes
        // move.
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
  // A record of exactly 23 bytes with an array count of zero passes and yields an empty sequence
  // header.
  if (cp.data == nullptr || cp.size < kHvccHead) return E_FAIL;
  std::size_t sequenceSize = 0;
  if (!WalkHvccParameterSets(cp, nullptr, &sequenceSize)) return E_FAIL;

  HRESULT hr = mt->AllocateFormat(sizeof(MPEG2VIDEOINFO) + sequenceSize);
  if (FAILED(hr)) return hr;
  mt->subtype = MEDIASUBTYPE_HEVC;
  mt->formattype = FORMAT_MPEG2Video;
  BYTE* f = mt->format();
  PutBitmap(f + kVih2Bmi, track, MEDIASUBTYPE_HEVC.Data1);
  PutLe32(f + offsetof(MPEG2VIDEOINFO, dwProfile), cp.data[1] & 0x1F);
  PutLe32(f + offsetof(MPEG2VIDEOINFO, dwLevel), cp.data[12]);
  // The low two bits hold the length size minus one, so 3 becomes 4.
  PutLe32(f + offsetof(MPEG2VIDEOINFO, dwFlags), (cp.data[21] & 3u) + 1);
  PutLe32(f + offsetof(MPEG2VIDEOINFO, cbSequenceHeader), static_cast<std::uint32_t>(sequenceSize));
  // The result can be ignored because the same record already passed the sizing walk.
  WalkHvccParameterSets(cp, f + kMpeg2Header, &sequenceSize);
  *inspector = VideoInspectorKind::HEVC;
  return S_OK;
}
