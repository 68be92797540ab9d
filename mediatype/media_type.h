// Media types as plain data: what the builders produce for one track, before any pin exists.
//
// CMediaTypeData is one media type (major type, subtype, format type, the three sample flags and
// the format block bytes, which it owns). CTrackMediaTypes is everything one builder run decides
// for a track: the types in the order the pin offers them, how they are handed to the pin, the
// pin attributes and the filter-side effects (video inspector, picture record). Neither type
// refers to DirectShow; AsAmMediaType gives the platform's AM_MEDIA_TYPE view that CMediaType
// copies. Objects are not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/strmif.h"

// The video picture record the filter keeps from the last video type it built, offered to
// text-subtitle consumers under FORMAT_VideoPictureInfo. Four 32-bit fields, in this order.
struct VideoPictureInfo {
  DWORD dwPictureWidth;
  DWORD dwPictureHeight;
  DWORD dwAspectWidth;
  DWORD dwAspectHeight;
};
static_assert(sizeof(VideoPictureInfo) == 16);

// The frame classifier the video builder installs in the filter (m_pVideoInspector).
enum class VideoInspectorKind {
  Unchanged,           // keep whatever the filter holds
  H264LengthPrefixed,  // new CH264 for NAL units prefixed by their length (AVC from avcC)
  H264StartCode,       // new CH264 for NAL units delimited by start codes (VFW H264)
  VP8,                 // new CVP8
  VP9,                 // new CVP9 (es_vp9.h)
  HEVC,                // new CHEVC (es_hevc.h)
  AV1,                 // new CAV1 (es_av1.h)
};

class CMediaTypeData {
 public:
  CMediaTypeData() = default;
  ~CMediaTypeData();
  CMediaTypeData(const CMediaTypeData&) = delete;
  CMediaTypeData& operator=(const CMediaTypeData&) = delete;
  CMediaTypeData(CMediaTypeData&& other) noexcept;
  CMediaTypeData& operator=(CMediaTypeData&& other) noexcept;

  // Replaces the format block with size zero bytes (no block when size is 0).
  // E_OUTOFMEMORY when they cannot be allocated; the old block is then kept.
  HRESULT AllocateFormat(std::size_t size);
  // Replaces the format block with a copy of size bytes. E_OUTOFMEMORY as AllocateFormat.
  HRESULT SetFormat(const BYTE* data, std::size_t size);
  // Keeps the first min(old, size) bytes and zero-fills the rest. E_OUTOFMEMORY as above.
  HRESULT ResizeFormat(std::size_t size);
  void FreeFormat();

  // An owned copy of other (format block included). E_OUTOFMEMORY leaves *this unchanged.
  HRESULT CopyFrom(const CMediaTypeData& other);

  BYTE* format() { return m_pFormat; }
  const BYTE* format() const { return m_pFormat; }
  std::size_t formatSize() const { return m_cbFormat; }

  // The platform view of this type; pbFormat points into this object (valid while it lives and
  // its block is not replaced), pUnk is null.
  AM_MEDIA_TYPE AsAmMediaType() const;

  GUID majortype = GUID_NULL;
  GUID subtype = GUID_NULL;
  GUID formattype = GUID_NULL;
  BOOL bFixedSizeSamples = TRUE;
  BOOL bTemporalCompression = FALSE;
  ULONG lSampleSize = 1;

 private:
  BYTE* m_pFormat = nullptr;
  std::size_t m_cbFormat = 0;
};

// Little-endian stores into and loads from a format block. Callers keep offsets in range.
inline void PutLe16(BYTE* p, std::uint32_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
inline void PutLe32(BYTE* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
inline void PutLe64(BYTE* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
inline std::uint32_t GetLe16(const BYTE* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t GetLe32(const BYTE* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t GetLe64(const BYTE* p) {
  return static_cast<std::uint64_t>(GetLe32(p)) | (static_cast<std::uint64_t>(GetLe32(p + 4)) << 32);
}

// What the output pin receives besides its media types. codecId points at the track's CodecID
// text (not owned; the pin keeps its own copy).
struct PinAttributes {
  const char* codecId = nullptr;
  std::uint64_t codecIdLength = 0;
  std::uint64_t trackNumber = 0;
  std::uint64_t codec = 0;
  LONG bufferSize = 0;
  LONG bufferCount = 0;
  // Bytes of one sample whose order the pin reverses as it copies each frame (big-endian PCM
  // offered as little-endian PCM); 0: frames go out as stored.
  std::uint32_t swapBytes = 0;
};

// The pin names of the three kinds, as the filter's CreateOutputPin takes them.
inline constexpr WCHAR kVideoPinName[] = NV_WIDE("Video");
inline constexpr WCHAR kAudioPinName[] = NV_WIDE("Audio");
inline constexpr WCHAR kSubtitlePinName[] = NV_WIDE("Subtitle");

// The result of one builder run.
//
// types[0] is the type the pin is created with (or that is appended to an existing pin). Then,
// when clearAfterFirst is set, every type of the pin is removed again; types[1] to types[count-1]
// are appended in order. A failure of those appends is returned unless ignoreLaterFailures is set.
// laterFailure is the code of a further type that could not be built (E_OUTOFMEMORY; the types
// after it were not built either): it counts as the failure of appending that type. The
// inspector is replaced before the pin is touched; the picture record is replaced after the last
// append has succeeded.
class CTrackMediaTypes {
 public:
  static constexpr int kMaxTypes = 4;

  CMediaTypeData types[kMaxTypes];
  int count = 0;
  bool clearAfterFirst = false;
  bool ignoreLaterFailures = false;
  HRESULT laterFailure = S_OK;
  const WCHAR* pinName = nullptr;
  PinAttributes pin;
  VideoInspectorKind inspector = VideoInspectorKind::Unchanged;
  bool hasPictureInfo = false;
  VideoPictureInfo pictureInfo = {};

  // Appends a default-constructed type and returns it, or null when kMaxTypes are there.
  CMediaTypeData* Append();
  // Drops the last appended type, which could not be built, and records its failure.
  void DropLast(HRESULT failure);
  // Back to the empty state (no types, no attributes, inspector unchanged, no picture record).
  void Reset();
};
