// The media-type builders: one pure builder per track kind turns a track's settings into the
// media types its output pin offers (CTrackMediaTypes), and HandMediaTypesToPin hands them to a
// pin through a small abstract sink.
//
// The filter's virtual operations BuildVideoMediaType, BuildAudioMediaType and
// BuildSubtitleMediaType wrap them like this (Video shown; Audio and Subtitle differ only in the
// builder called):
//
//   HRESULT CMkvSplitter::BuildVideoMediaType(CTrackEntry* track, CSplitterOutputPin** ppPin,
//                                             BOOL create) {
//     if (track == nullptr || ppPin == nullptr) return E_POINTER;
//     if (create) *ppPin = nullptr; else if (*ppPin == nullptr) return E_POINTER;
//     TrackSettings settings;
//     HRESULT hr = GetTrackSettings(track, &settings);
//     CTrackMediaTypes types;
//     if (SUCCEEDED(hr)) hr = BuildVideoTypes(settings, BuildContext{this, m_pVideoPictureInfo,
//                                                                   m_pDefaultVobSub}, &types);
//     if (FAILED(hr)) return hr;            // E_FAIL (refused), E_OUTOFMEMORY: nothing created
//     CFilterPinSink sink(this, ppPin);     // the adapter below
//     return HandMediaTypesToPin(types, create != FALSE, &sink);
//   }
//
// where the filter's adapter implements CMediaTypeSink with: CreatePin → CreateOutputPin(&mt,
// name, ppPin) (its code returned unchanged); AddMediaType → (*ppPin)->AddMediaType(mt);
// ClearMediaTypes → (*ppPin)->ClearMediaTypes(); SetPinAttributes → the pin's m_codecId (a copy),
// m_trackNumber, m_codec, m_lBufferSize, m_lBufferCount; ReplaceVideoInspector → delete
// m_pVideoInspector and create the CH264 / CVP8 named by the kind; SetVideoPictureInfo → replace
// m_pVideoPictureInfo with a new copy (E_OUTOFMEMORY when it cannot be allocated).
//
// The builders fail (with nothing built) only when the first type cannot be built; a further type
// whose block cannot be allocated is recorded in CTrackMediaTypes::laterFailure, so that the pin
// keeps the types before it, as when appending it fails.
//
// The builders read nothing outside CodecID, CodecPrivate, Name, Language and FirstFrame, whatever their content, and keep
// no state: safe on any thread. The only side effect is the refusal line of the audio and
// subtitle builders, written with Trace (platform/os/trace.h) unless the context is quiet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mediatype/media_type.h"
#include "platform/com/hresult.h"

class CTrackEntry;
struct CColour;

// The track values the builders read, taken from a CTrackEntry by GetTrackSettings. Pointers
// refer to the track's own buffers (not owned) and are null when the element is absent.
struct TrackSettings {
  std::uint64_t TrackNumber = 0;
  std::uint64_t TrackType = 0;
  std::uint64_t codec = 0;  // m_codec
  std::uint64_t DefaultDuration = 0;
  std::uint64_t CodecDelay = 0;   // nanoseconds
  std::uint64_t SeekPreRoll = 0;  // nanoseconds
  const char* CodecID = nullptr;
  std::uint64_t CodecIDLength = 0;
  const BYTE* CodecPrivate = nullptr;
  std::uint64_t CodecPrivateLength = 0;
  // Name (UTF-8, null without one) and Language (ISO 639-2, "eng" when the file gives none).
  const char* Name = nullptr;
  std::uint64_t NameLength = 0;
  const char* Language = nullptr;
  std::uint64_t LanguageLength = 0;

  // Video element (all 0 without one).
  bool hasVideo = false;
  std::uint64_t PixelWidth = 0;
  std::uint64_t PixelHeight = 0;
  std::uint64_t DisplayWidth = 0;
  std::uint64_t DisplayHeight = 0;
  double FrameRate = 0.0;
  std::uint64_t FlagInterlaced = 0;  // 0 undetermined, 1 interlaced, 2 progressive
  std::uint64_t FieldOrder = 2;      // 2 undetermined (matroska/tracks.h gives the codes)
  std::uint64_t ColourSpace = 0;     // the ColourSpace bytes read as a big-endian integer
  const CColour* Colour = nullptr;   // the Colour element's values; null without one

  // Audio element (the element's defaults without one).
  bool hasAudio = false;
  double SamplingFrequency = 8000.0;
  std::uint64_t Channels = 1;
  std::uint64_t BitDepth = 0;

  // The Segment's duration in nanoseconds (Info Duration x TimecodeScale); 0 when the Info gives
  // none. TTA's header carries the stream's length in samples.
  double SegmentDuration = 0.0;

  // The first bytes of the track's first frame in the first Cluster (lacing and header stripping
  // undone), for the rates of compressed audio; FirstFrameLength 0 when unknown (no block seen,
  // frames compressed with zlib, a lacing header cut short).
  static constexpr std::size_t kFirstFrameBytes = 32;
  BYTE FirstFrame[kFirstFrameBytes] = {};
  std::size_t FirstFrameLength = 0;
};

// Fills *settings from the track record. A video track without a Video element is described
// with zero sizes and no frame rate; an audio track without an Audio element with the Audio
// defaults (8000 Hz, 1 channel, 0 bits). E_POINTER for a null argument, otherwise S_OK.
HRESULT GetTrackSettings(const CTrackEntry* track, TrackSettings* settings);

// The pin attributes that every builder takes from the track as they are: the CodecID, the track
// number and the codec value. The buffers are each builder's own.
void SetTrackPinAttributes(const TrackSettings& track, PinAttributes* pin);

// What the builders take from the filter.
struct BuildContext {
  const void* filter = nullptr;                   // address written in trace lines
  const VideoPictureInfo* pictureInfo = nullptr;  // the filter's picture record, null when none
  const BYTE* defaultVobSub = nullptr;            // the filter's 80-byte VobSub block, null: built-in
  bool quiet = false;                             // write no trace line
};

// The default VobSub format block: the 16-entry palette and the 720 x 480 picture RECT.
inline constexpr std::size_t kVobSubFormatSize = 80;
extern const BYTE kDefaultVobSubFormat[kVobSubFormatSize];

// Tracks of TrackType 1. Pin "Video", buffers by picture area. E_FAIL for an AVC track whose
// avcC is too short for its parameter sets, and for an HEVC track whose hvcC is malformed; E_OUTOFMEMORY; E_POINTER for a null out.
HRESULT BuildVideoTypes(const TrackSettings& track, const BuildContext& context, CTrackMediaTypes* out);
// Tracks of TrackType 2. Pin "Audio", 500 buffers of 204800 bytes. E_FAIL (with the trace line
// "MKVSplitter 0x%x Can't support this audio") for an unknown CodecID family; E_FAIL without a
// line for an "A_AAC/" ID without a known profile and for an ACM CodecPrivate shorter than a
// WAVEFORMATEX; E_OUTOFMEMORY; E_POINTER. Vorbis offers the headers-carrying type first only when
// CodecPrivate laces into exactly three packets that lie inside it; otherwise the single Vorbis type.
HRESULT BuildAudioTypes(const TrackSettings& track, const BuildContext& context, CTrackMediaTypes* out);
// Tracks of TrackType 0x11. Pin "Subtitle", 20 buffers of 128 KiB. Text tracks of plain text,
// WebVTT, SSA and ASS offer first the type the common subtitle renderers take (MEDIATYPE_TextSubtitle,
// MEDIASUBTYPE_UTF8 / _SSA / _ASS, a SUBTITLEINFO block followed by CodecPrivate), then the
// splitter's own text types. E_FAIL (with the trace line
// "MKVSplitter 0x%x Can't support this subtitle") for a CodecID other than the eleven supported;
// E_OUTOFMEMORY; E_POINTER.
HRESULT BuildSubtitleTypes(const TrackSettings& track, const BuildContext& context, CTrackMediaTypes* out);

// The builder of the track's TrackType (1, 2, 0x11); E_FAIL for any other type.
HRESULT BuildTrackTypes(const TrackSettings& track, const BuildContext& context, CTrackMediaTypes* out);

// Whether the builder of the track's kind would build its media types, without building pins
// or writing trace lines: S_OK when it would, its failure code when it would refuse (E_FAIL for
// an unknown audio CodecID, a DVB subtitle track, a short avcC, a TrackType without a builder). The default
// track selection uses it to skip tracks that would get no pin.
HRESULT CheckMediaTypes(const TrackSettings& track);
HRESULT CheckTrackMediaTypes(const CTrackEntry* track);

// What HandMediaTypesToPin asks of the filter and the pin (see the wrapper above).
class CMediaTypeSink {
 public:
  virtual HRESULT CreatePin(const AM_MEDIA_TYPE& mediaType, const WCHAR* name) = 0;
  virtual HRESULT AddMediaType(const AM_MEDIA_TYPE& mediaType) = 0;
  virtual void ClearMediaTypes() = 0;
  virtual void SetPinAttributes(const PinAttributes& attributes) = 0;
  virtual void ReplaceVideoInspector(VideoInspectorKind kind) = 0;
  virtual HRESULT SetVideoPictureInfo(const VideoPictureInfo& info) = 0;

 protected:
  ~CMediaTypeSink() = default;
};

// Hands built types to the pin, in this order: the inspector (when the kind is not Unchanged);
// the first type (CreatePin with create, else AddMediaType; a failure is returned, nothing else
// happens); the pin attributes; ClearMediaTypes when types.clearAfterFirst; every further type
// with AddMediaType (a failure returned at once unless types.ignoreLaterFailures, and so is
// types.laterFailure after them); the picture record. S_OK, or the first failure as said.
// E_POINTER for a null sink or a result without types.
HRESULT HandMediaTypesToPin(const CTrackMediaTypes& types, bool create, CMediaTypeSink* sink);
