// Video media types. The CodecID table below is tried in order; the first row whose CodecID
// substring is present (and whose extra condition holds) builds the format block. A track that
// matches no row gets the bare video type (major type only).

#include <cstring>
#include <limits>
#include <utility>

#include "mediatype/builders.h"
#include "mediatype/text_match.h"
#include "mediatype/video_colour.h"
#include "mediatype/video_types_modern.h"
#include "platform/com/formats.h"
#include "platform/com/uuids.h"

using namespace mediatype_detail;

namespace {

// Offsets in the format blocks (platform/com/formats.h gives the layouts).
constexpr std::size_t kVihBmi = offsetof(VIDEOINFOHEADER, bmiHeader);     // 48
constexpr std::size_t kVih2Bmi = offsetof(VIDEOINFOHEADER2, bmiHeader);   // 72
constexpr std::size_t kAvgTimePerFrame = offsetof(VIDEOINFOHEADER, AvgTimePerFrame);
constexpr std::size_t kAspectX = offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX);
constexpr std::size_t kAspectY = offsetof(VIDEOINFOHEADER2, dwPictAspectRatioY);
constexpr std::size_t kMpeg2Header = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);  // 132
constexpr std::size_t kMpeg2Count = offsetof(MPEG2VIDEOINFO, cbSequenceHeader);
constexpr std::size_t kMpeg1Header = offsetof(MPEG1VIDEOINFO, bSequenceHeader);   // 96
constexpr std::size_t kMpeg1Count = offsetof(MPEG1VIDEOINFO, cbSequenceHeader);
constexpr std::size_t kDiracLength = sizeof(VIDEOINFOHEADER2);                    // 112
constexpr std::size_t kDiracHeader = kDiracLength + 4;                            // 116

constexpr DWORD kFourCCAvc1 = 0x31435641;
constexpr DWORD kFourCCMp4v = 0x5634504D;
constexpr DWORD kFourCCVp80 = 0x30385056;
constexpr DWORD kFourCCMp43 = 0x3334504D;  // 'MP43'
constexpr DWORD kFourCCH264 = 0x34363248;
constexpr DWORD kMpeg1Compression = 0xE436EB81;

// What a row decides besides the format block.
struct VideoState {
  VideoInspectorKind inspector = VideoInspectorKind::Unchanged;
  bool aspectFromBitmap = false;  // VFW: the picture record's aspect is the bitmap's size
  DWORD bitmapWidth = 0;
  DWORD bitmapHeight = 0;
};

// The bitmap header fields every row writes: biSize, biWidth, biHeight at bmi.
void PutBitmapSize(BYTE* bmi, const TrackSettings& track) {
  PutLe32(bmi + offsetof(BITMAPINFOHEADER, biSize), sizeof(BITMAPINFOHEADER));
  PutLe32(bmi + offsetof(BITMAPINFOHEADER, biWidth), Low32(track.PixelWidth));
  PutLe32(bmi + offsetof(BITMAPINFOHEADER, biHeight), Low32(track.PixelHeight));
}

void PutPlanesBitsCompression(BYTE* bmi, DWORD compression) {
  PutLe16(bmi + offsetof(BITMAPINFOHEADER, biPlanes), 1);
  PutLe16(bmi + offsetof(BITMAPINFOHEADER, biBitCount), 24);
  PutLe32(bmi + offsetof(BITMAPINFOHEADER, biCompression), compression);
}

void CopyPrivate(CMediaTypeData* mt, std::size_t offset, const PrivateData& cp) {
  if (cp.size != 0) std::memcpy(mt->format() + offset, cp.data, cp.size);
}

// AVC: the avcC record's parameter sets become the sequence header, each SPS and PPS with its
// 2-byte length. The record is walked once to check and size it and once to copy.
HRESULT BuildAvc(const TrackSettings& track, CMediaTypeData* mt, VideoState* state) {
  const PrivateData cp(track);
  std::uint64_t p = 6;
  auto skipSets = [&](std::uint32_t sets) {
    for (std::uint32_t i = 0; i < sets; ++i) {
      if (p + 2 > cp.size) return false;
      const std::uint32_t length = (static_cast<std::uint32_t>(cp.data[p]) << 8) | cp.data[p + 1];
      if (p + 2 + length > cp.size) return false;
      p += 2 + length;
    }
    return true;
  };
  if (!skipSets(cp.data[5] & 0x1F)) return E_FAIL;
  const std::uint64_t spsEnd = p;
  if (p + 1 > cp.size) return E_FAIL;
  const std::uint32_t numPps = cp.data[p];
  p += 1;
  if (!skipSets(numPps)) return E_FAIL;
  const std::uint64_t ppsBytes = p - spsEnd - 1;
  const std::uint64_t spsBytes = spsEnd - 6;
  const std::size_t sequenceSize = static_cast<std::size_t>(spsBytes + ppsBytes);

  HRESULT hr = mt->AllocateFormat(sizeof(MPEG2VIDEOINFO) + sequenceSize);
  if (FAILED(hr)) return hr;
  mt->subtype = MEDIASUBTYPE_AVC1;
  mt->formattype = FORMAT_MPEG2Video;
  BYTE* f = mt->format();
  PutBitmapSize(f + kVih2Bmi, track);
  PutPlanesBitsCompression(f + kVih2Bmi, kFourCCAvc1);
  PutLe32(f + offsetof(MPEG2VIDEOINFO, dwProfile), cp.data[1]);
  PutLe32(f + offsetof(MPEG2VIDEOINFO, dwLevel), cp.data[3]);
  PutLe32(f + offsetof(MPEG2VIDEOINFO, dwFlags), (cp.data[4] & 3u) + 1);
  PutLe32(f + kMpeg2Count, static_cast<std::uint32_t>(sequenceSize));
  std::memcpy(f + kMpeg2Header, cp.data + 6, static_cast<std::size_t>(spsBytes));
  std::memcpy(f + kMpeg2Header + spsBytes, cp.data + spsEnd + 1, static_cast<std::size_t>(ppsBytes));
  state->inspector = VideoInspectorKind::H264LengthPrefixed;
  return S_OK;
}

// MPEG-4 part 2 (and AVC without a usable avcC): CodecPrivate is the sequence header.
HRESULT BuildMp4v(const TrackSettings& track, CMediaTypeData* mt, VideoState*) {
  const PrivateData cp(track);
  HRESULT hr = mt->AllocateFormat(sizeof(MPEG2VIDEOINFO) + cp.size);
  if (FAILED(hr)) return hr;
  mt->subtype = MEDIASUBTYPE_MP4V;
  mt->formattype = FORMAT_MPEG2Video;
  BYTE* f = mt->format();
  PutBitmapSize(f + kVih2Bmi, track);
  PutPlanesBitsCompression(f + kVih2Bmi, kFourCCMp4v);
  PutLe32(f + kMpeg2Count, cp.size);
  CopyPrivate(mt, kMpeg2Header, cp);
  return S_OK;
}

// VFW: CodecPrivate is the BITMAPINFOHEADER (and what follows it). Fields a short CodecPrivate
// lacks count as zero.
HRESULT BuildVfw(const TrackSettings& track, CMediaTypeData* mt, VideoState* state) {
  const PrivateData cp(track);
  HRESULT hr = mt->AllocateFormat(kVihBmi + cp.size);
  if (FAILED(hr)) return hr;
  mt->formattype = FORMAT_VideoInfo;
  CopyPrivate(mt, kVihBmi, cp);
  const DWORD compression = cp.Le32At(offsetof(BITMAPINFOHEADER, biCompression));
  if (compression == BI_RGB || compression == BI_BITFIELDS) {
    switch (cp.Le16At(offsetof(BITMAPINFOHEADER, biBitCount))) {
      case 1: mt->subtype = MEDIASUBTYPE_RGB1; break;
      case 4: mt->subtype = MEDIASUBTYPE_RGB4; break;
      case 8: mt->subtype = MEDIASUBTYPE_RGB8; break;
      case 16: mt->subtype = MEDIASUBTYPE_RGB565; break;
      case 24: mt->subtype = MEDIASUBTYPE_RGB24; break;
      case 32: mt->subtype = MEDIASUBTYPE_ARGB32; break;
      default: mt->subtype = GUID_NULL; break;
    }
  } else {
    mt->subtype = GuidFromFourCC(compression);
    if (compression == kFourCCH264) state->inspector = VideoInspectorKind::H264StartCode;
  }
  state->aspectFromBitmap = true;
  state->bitmapWidth = cp.Le32At(offsetof(BITMAPINFOHEADER, biWidth));
  state->bitmapHeight = cp.Le32At(offsetof(BITMAPINFOHEADER, biHeight));
  return S_OK;
}

// RealVideo: the subtype names the version in CodecID byte 9 (RV10 to RV40).
HRESULT BuildRealVideo(const TrackSettings& track, CMediaTypeData* mt, VideoState*) {
  const PrivateData cp(track);
  const DWORD fourcc = 0x30005652u + 0x10000u * static_cast<BYTE>(track.CodecID[9]);
  HRESULT hr = mt->AllocateFormat(sizeof(VIDEOINFOHEADER) + cp.size);
  if (FAILED(hr)) return hr;
  mt->subtype = GuidFromFourCC(fourcc);
  mt->formattype = FORMAT_VideoInfo;
  BYTE* f = mt->format();
  PutBitmapSize(f + kVihBmi, track);
  PutLe32(f + kVihBmi + offsetof(BITMAPINFOHEADER, biCompression), fourcc);
  CopyPrivate(mt, sizeof(VIDEOINFOHEADER), cp);
  return S_OK;
}

HRESULT BuildDirac(const TrackSettings& track, CMediaTypeData* mt, VideoState*) {
  const PrivateData cp(track);
  HRESULT hr = mt->AllocateFormat(kDiracHeader + 4 + cp.size);
  if (FAILED(hr)) return hr;
  mt->subtype = MEDIASUBTYPE_Dirac;
  mt->formattype = FORMAT_DiracVideoInfo;
  BYTE* f = mt->format();
  PutBitmapSize(f + kVih2Bmi, track);
  PutLe32(f + kAspectX, Low32(track.PixelWidth));
  PutLe32(f + kAspectY, Low32(track.PixelHeight));
  PutLe32(f + kDiracLength, cp.size);
  CopyPrivate(mt, kDiracHeader, cp);
  return S_OK;
}

// Whether CodecPrivate holds an MPEG-2 sequence header: its start code, at least 11 bytes, and
// room for the quantiser-matrix flags and a sequence extension where the flags and the next
// start code announce them. Bytes beyond the end count as zero, so a header that ends right
// after its 11th byte still passes.
bool IsMpeg2SequenceHeader(const PrivateData& cp) {
  if (cp.size < 11) return false;
  if (cp.data[0] != 0 || cp.data[1] != 0 || cp.data[2] != 1 || cp.data[3] != 0xB3) return false;
  std::uint64_t p = 11;
  std::uint64_t r = cp.size - 11;
  if (cp.At(p) & 2) {
    if (r < 8) return false;
    p += 8;
    r -= 8;
  }
  if (cp.At(p) & 1) {
    if (r < 8) return false;
    p += 8;
    r -= 8;
  }
  if (r > 4 && cp.At(p) == 0 && cp.At(p + 1) == 0 && cp.At(p + 2) == 1 && cp.At(p + 3) == 0xB5) {
    if (r < 10) return false;
  }
  return true;
}

HRESULT BuildMpeg2(const TrackSettings& track, CMediaTypeData* mt, VideoState*) {
  const PrivateData cp(track);
  const std::size_t base = IsMpeg2SequenceHeader(cp) ? kMpeg2Header : sizeof(MPEG2VIDEOINFO);
  HRESULT hr = mt->AllocateFormat(base + cp.size);
  if (FAILED(hr)) return hr;
  mt->subtype = MEDIASUBTYPE_MPEG2_VIDEO;
  mt->formattype = FORMAT_MPEG2Video;
  BYTE* f = mt->format();
  PutBitmapSize(f + kVih2Bmi, track);
  PutLe32(f + kMpeg2Count, cp.size);
  CopyPrivate(mt, kMpeg2Header, cp);
  return S_OK;
}

HRESULT BuildMpeg1(const TrackSettings& track, CMediaTypeData* mt, VideoState*) {
  const PrivateData cp(track);
  HRESULT hr = mt->AllocateFormat(sizeof(MPEG1VIDEOINFO) + cp.size);
  if (FAILED(hr)) return hr;
  mt->subtype = MEDIASUBTYPE_MPEG1Payload;
  mt->formattype = FORMAT_MPEGVideo;
  BYTE* f = mt->format();
  PutBitmapSize(f + kVihBmi, track);
  PutLe32(f + kVihBmi + offsetof(BITMAPINFOHEADER, biCompression), kMpeg1Compression);
  if (cp.present()) {
    PutLe32(f + kMpeg1Count, cp.size);
    CopyPrivate(mt, kMpeg1Header, cp);
  }
  return S_OK;
}

HRESULT BuildVp8(const TrackSettings& track, CMediaTypeData* mt, VideoState* state) {
  const PrivateData cp(track);
  HRESULT hr = mt->AllocateFormat(sizeof(VIDEOINFOHEADER) + cp.size);
  if (FAILED(hr)) return hr;
  mt->subtype = MEDIASUBTYPE_VP80;
  mt->formattype = FORMAT_VideoInfo;
  BYTE* f = mt->format();
  PutBitmapSize(f + kVihBmi, track);
  PutLe32(f + kVihBmi + offsetof(BITMAPINFOHEADER, biCompression), kFourCCVp80);
  CopyPrivate(mt, sizeof(VIDEOINFOHEADER), cp);
  state->inspector = VideoInspectorKind::VP8;
  return S_OK;
}

// MS-MPEG-4 v3 is not MPEG-4 part 2: a decoder knows it by its FOURCC MP43, and it has no
// sequence header, so the type is a VIDEOINFOHEADER (CodecPrivate, if any, after it).
HRESULT BuildMsMpeg4v3(const TrackSettings& track, CMediaTypeData* mt, VideoState*) {
  const PrivateData cp(track);
  HRESULT hr = mt->AllocateFormat(sizeof(VIDEOINFOHEADER) + cp.size);
  if (FAILED(hr)) return hr;
  mt->subtype = GuidFromFourCC(kFourCCMp43);
  mt->formattype = FORMAT_VideoInfo;
  BYTE* f = mt->format();
  PutBitmapSize(f + kVihBmi, track);
  PutPlanesBitsCompression(f + kVihBmi, kFourCCMp43);
  CopyPrivate(mt, sizeof(VIDEOINFOHEADER), cp);
  return S_OK;
}

HRESULT BuildVp9(const TrackSettings& track, CMediaTypeData* mt, VideoState* state) {
  return BuildVp9VideoType(track, mt, &state->inspector);
}
HRESULT BuildHevc(const TrackSettings& track, CMediaTypeData* mt, VideoState* state) {
  return BuildHevcVideoType(track, mt, &state->inspector);
}
HRESULT BuildAv1(const TrackSettings& track, CMediaTypeData* mt, VideoState* state) {
  return BuildAv1VideoType(track, mt, &state->inspector);
}
HRESULT BuildAnnexBAvc(const TrackSettings& track, CMediaTypeData* mt, VideoState* state) {
  return BuildAnnexBAvcVideoType(track, mt, &state->inspector);
}
HRESULT BuildMjpeg(const TrackSettings& track, CMediaTypeData* mt, VideoState* state) {
  return BuildMjpegVideoType(track, mt, &state->inspector);
}
HRESULT BuildProRes(const TrackSettings& track, CMediaTypeData* mt, VideoState* state) {
  return BuildProResVideoType(track, mt, &state->inspector);
}
HRESULT BuildUncompressed(const TrackSettings& track, CMediaTypeData* mt, VideoState* state) {
  return BuildUncompressedVideoType(track, mt, &state->inspector);
}
HRESULT BuildTheora(const TrackSettings& track, CMediaTypeData* mt, VideoState* state) {
  return BuildTheoraVideoType(track, mt, &state->inspector);
}

bool HasAvcConfig(const TrackSettings& track) {
  return track.CodecPrivate != nullptr && Low32(track.CodecPrivateLength) >= 6;
}
bool HasRealVersion(const TrackSettings& track) { return CodecIdLength(track) >= 10; }

struct VideoCodecRow {
  const char* contains;                        // CodecID substring
  bool (*applies)(const TrackSettings&);       // extra condition, or null
  HRESULT (*build)(const TrackSettings&, CMediaTypeData*, VideoState*);
};

constexpr VideoCodecRow kVideoCodecs[] = {
    {"V_MPEG4/ISO/AVC", HasAvcConfig, BuildAvc},
    // Without an avcC the parameter sets travel in the frames, which carry start codes.
    {"V_MPEG4/ISO/AVC", nullptr, BuildAnnexBAvc},
    {"V_MPEG4/MS/V3", nullptr, BuildMsMpeg4v3},
    {"V_MPEG4/", nullptr, BuildMp4v},
    {"V_MS/VFW/FOURCC", nullptr, BuildVfw},
    {"V_REAL/RV", HasRealVersion, BuildRealVideo},
    {"V_DIRAC", nullptr, BuildDirac},
    {"V_MPEG2", nullptr, BuildMpeg2},
    {"V_MPEG1", nullptr, BuildMpeg1},
    {"V_VP8", nullptr, BuildVp8},
    {"V_VP9", nullptr, BuildVp9},
    {"V_MPEGH/ISO/HEVC", nullptr, BuildHevc},
    {"V_AV1", nullptr, BuildAv1},
    {"V_MJPEG", nullptr, BuildMjpeg},
    {"V_PRORES", nullptr, BuildProRes},
    {"V_UNCOMPRESSED", nullptr, BuildUncompressed},
    {"V_THEORA", nullptr, BuildTheora},
};

// 10 000 000 / FrameRate, or DefaultDuration in 100 ns; 0 when neither is given. A frame rate
// so small that the duration leaves the 64-bit range gives the largest duration.
REFERENCE_TIME AverageTimePerFrame(const TrackSettings& track) {
  if (track.FrameRate > 0.0) {
    const double duration = 10000000.0 / track.FrameRate;
    if (duration >= 9223372036854775807.0) return std::numeric_limits<REFERENCE_TIME>::max();
    return static_cast<REFERENCE_TIME>(duration);
  }
  return static_cast<REFERENCE_TIME>(track.DefaultDuration / 100);
}

void SetBufferRequirements(const TrackSettings& track, PinAttributes* pin) {
  const std::uint32_t area = Low32(track.PixelWidth * track.PixelHeight);
  if (area > 2088960) {
    pin->bufferSize = 0x300000;
    pin->bufferCount = 50;
  } else if (area >= 921600) {
    pin->bufferSize = 0x100000;
    pin->bufferCount = 100;
  } else {
    pin->bufferSize = 0x80000;
    pin->bufferCount = 100;
  }
}

// Width:height reduced by their greatest common divisor.
void ReduceAspect(std::uint32_t* x, std::uint32_t* y) {
  std::uint32_t a = *x;
  std::uint32_t b = *y;
  while (b != 0) {
    const std::uint32_t t = a % b;
    a = b;
    b = t;
  }
  if (a > 1) {
    *x /= a;
    *y /= a;
  }
}

// What the VIDEOINFOHEADER2 fields of a type carry: the picture aspect (DisplayWidth and
// DisplayHeight as given, each defaulting to its pixel dimension as Matroska's defaults do;
// without either the pixel size, reduced), the colour description and the interlacing.
struct Video2Fields {
  std::uint32_t aspectX;
  std::uint32_t aspectY;
  std::uint32_t controlFlags;
  std::uint32_t interlaceFlags;

  explicit Video2Fields(const TrackSettings& track)
      : aspectX(Low32(track.DisplayWidth)),
        aspectY(Low32(track.DisplayHeight)),
        controlFlags(VideoColourControlFlags(track)),
        interlaceFlags(VideoFieldInterlaceFlags(track)) {
    // Each display dimension defaults to its pixel dimension.
    if (track.DisplayWidth == 0) aspectX = Low32(track.PixelWidth);
    if (track.DisplayHeight == 0) aspectY = Low32(track.PixelHeight);
    if (track.DisplayWidth == 0 && track.DisplayHeight == 0) ReduceAspect(&aspectX, &aspectY);
  }
  void Put(BYTE* f) const {
    PutLe32(f + kAspectX, aspectX);
    PutLe32(f + kAspectY, aspectY);
    PutLe32(f + offsetof(VIDEOINFOHEADER2, dwControlFlags), controlFlags);
    PutLe32(f + offsetof(VIDEOINFOHEADER2, dwInterlaceFlags), interlaceFlags);
  }
};

// The FORMAT_VideoInfo2 copy of a VIDEOINFOHEADER type, carrying the display aspect.
HRESULT BuildVideoInfo2Copy(const CMediaTypeData& first, const TrackSettings& track, CMediaTypeData* copy) {
  const std::size_t tail = first.formatSize() - kVihBmi;
  HRESULT hr = copy->AllocateFormat(kVih2Bmi + tail);
  if (FAILED(hr)) return hr;
  copy->majortype = first.majortype;
  copy->subtype = first.subtype;
  copy->formattype = FORMAT_VideoInfo2;
  copy->bFixedSizeSamples = first.bFixedSizeSamples;
  copy->bTemporalCompression = first.bTemporalCompression;
  copy->lSampleSize = first.lSampleSize;
  BYTE* f = copy->format();
  std::memcpy(f, first.format(), kVihBmi);
  std::memcpy(f + kVih2Bmi, first.format() + kVihBmi, tail);
  Video2Fields(track).Put(f);
  return S_OK;
}

}  // namespace

HRESULT BuildVideoTypes(const TrackSettings& track, const BuildContext&, CTrackMediaTypes* out) {
  if (out == nullptr) return E_POINTER;
  out->Reset();
  CMediaTypeData first;
  first.majortype = MEDIATYPE_Video;

  VideoState state;
  for (const VideoCodecRow& row : kVideoCodecs) {
    if (!CodecIdContains(track, row.contains)) continue;
    if (row.applies != nullptr && !row.applies(track)) continue;
    HRESULT hr = row.build(track, &first, &state);
    if (FAILED(hr)) return hr;
    break;
  }

  VideoPictureInfo picture = {Low32(track.PixelWidth), Low32(track.PixelHeight), Low32(track.PixelWidth),
                              Low32(track.PixelHeight)};
  if (state.aspectFromBitmap) {
    picture.dwAspectWidth = state.bitmapWidth;
    picture.dwAspectHeight = state.bitmapHeight;
  }

  const REFERENCE_TIME avgTimePerFrame = AverageTimePerFrame(track);
  const bool videoInfo = first.formattype == FORMAT_VideoInfo;
  const bool mpeg2Video = first.formattype == FORMAT_MPEG2Video;
  if (avgTimePerFrame != 0 && (videoInfo || mpeg2Video || first.formattype == FORMAT_VideoInfo2)) {
    PutLe64(first.format() + kAvgTimePerFrame, static_cast<std::uint64_t>(avgTimePerFrame));
  }
  const bool displaySize = track.DisplayWidth != 0 && track.DisplayHeight != 0;
  const Video2Fields fields(track);
  if (mpeg2Video) fields.Put(first.format());

  out->types[0] = std::move(first);
  out->count = 1;
  // A VIDEOINFOHEADER cannot say the aspect, the colour or the interlacing: the VIDEOINFOHEADER2
  // copy follows it when the track gives any of them.
  if (videoInfo && (displaySize || fields.controlFlags != 0 || fields.interlaceFlags != 0)) {
    HRESULT hr = BuildVideoInfo2Copy(out->types[0], track, out->Append());
    if (FAILED(hr)) out->DropLast(hr);
  }
  if (displaySize && (videoInfo || mpeg2Video)) {
    picture.dwAspectWidth = Low32(track.DisplayWidth);
    picture.dwAspectHeight = Low32(track.DisplayHeight);
  }

  out->pinName = kVideoPinName;
  SetTrackPinAttributes(track, &out->pin);
  SetBufferRequirements(track, &out->pin);
  out->inspector = state.inspector;
  out->hasPictureInfo = true;
  out->pictureInfo = picture;
  return S_OK;
}
