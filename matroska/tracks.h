// The Tracks subtree: CTracks, the track record CTrackEntry, its Video and Audio settings and the
// ContentEncodings family; and the two encoding queries the engine and the filter make on a track.
//
// The track record is the one object the rest of the system consults about a stream: the engine
// matches blocks to it by TrackNumber and keeps per-track delivery state in it, the media-type
// builders read its codec fields and its Video or Audio child, and the filter selects it and
// attaches output pins to it.
//
// Ownership: every master element owns its child chain (ebml/element.h). The typed pointers and
// lists below (m_entries, m_pVideo, m_pAudio, m_pContentEncodings, m_pCompression, m_pEncryption)
// refer to members of that chain and own nothing; where a kind occurs twice, the pointer names the
// last one. A track record owns its ValueBuffer values. m_pins refers to output pins that belong to
// the filter and owns nothing.
//
// Defaults: each class's child table (kChildren) gives the ID, the field and its default; the
// constructors apply the defaults.
//
// Threads: the subtree is built on the thread that opens the file and its element fields are only
// read afterwards. The run-time fields of CTrackEntry (m_bSelected, m_bStopReached, m_pins) are
// written by the filter's control calls and by the engine under the locks those callers hold; the
// record itself carries no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "ebml/child_table.h"
#include "ebml/element.h"
#include "ebml/element_list.h"
#include "ebml/value_buffer.h"
#include "matroska/ids.h"
#include "platform/com/hresult.h"

// The engine's view of an output pin (declared by the engine layer). Track records only keep
// references to pins, so the type stays incomplete here.
class IMkvOutputPin;

// TrackType values that the splitter exposes; other types are stored, never selected.
inline constexpr std::uint64_t TRACK_TYPE_VIDEO = 1;
inline constexpr std::uint64_t TRACK_TYPE_AUDIO = 2;
inline constexpr std::uint64_t TRACK_TYPE_SUBTITLE = 0x11;

// ContentCompAlgo of header stripping, the one content encoding the splitter can undo.
inline constexpr std::uint64_t CONTENT_COMP_HEADER_STRIPPING = 3;

// Video children that the splitter does not use, missing from matroska/ids.h. CVideo's table
// lists them as stepped over so that the leaf loop passes over each as a whole (walked byte by
// byte, as the leaf loop walks an unlisted element, the inside of one could read as Video values).
namespace MkvVideoChildId {
inline constexpr ElementId OldStereoMode = 0x53B9;
inline constexpr ElementId AlphaMode = 0x53C0;
inline constexpr ElementId Projection = 0x7670;
}  // namespace MkvVideoChildId

// The mastering display of an HDR track (MasteringMetadata, inside Colour): CIE 1931 xy
// chromaticities of the three primaries and the white point, luminance in cd/m2. Every value
// defaults to 0 (not given).
struct CMasteringMetadata {
  CMasteringMetadata() { ApplyDefaults(*this, kChildren); }
  bool IsComplete() const { return true; }

  double m_primaryRX = 0.0, m_primaryRY = 0.0;
  double m_primaryGX = 0.0, m_primaryGY = 0.0;
  double m_primaryBX = 0.0, m_primaryBY = 0.0;
  double m_whitePointX = 0.0, m_whitePointY = 0.0;
  double m_luminanceMax = 0.0, m_luminanceMin = 0.0;

  static constexpr ChildSpec<CMasteringMetadata> kChildren[] = {
      child::Float(MkvId::PrimaryRChromaticityX, &CMasteringMetadata::m_primaryRX),
      child::Float(MkvId::PrimaryRChromaticityY, &CMasteringMetadata::m_primaryRY),
      child::Float(MkvId::PrimaryGChromaticityX, &CMasteringMetadata::m_primaryGX),
      child::Float(MkvId::PrimaryGChromaticityY, &CMasteringMetadata::m_primaryGY),
      child::Float(MkvId::PrimaryBChromaticityX, &CMasteringMetadata::m_primaryBX),
      child::Float(MkvId::PrimaryBChromaticityY, &CMasteringMetadata::m_primaryBY),
      child::Float(MkvId::WhitePointChromaticityX, &CMasteringMetadata::m_whitePointX),
      child::Float(MkvId::WhitePointChromaticityY, &CMasteringMetadata::m_whitePointY),
      child::Float(MkvId::LuminanceMax, &CMasteringMetadata::m_luminanceMax),
      child::Float(MkvId::LuminanceMin, &CMasteringMetadata::m_luminanceMin),
  };
};

// The Colour element of a video track: the codes of ISO/IEC 23091-2 (MatrixCoefficients,
// TransferCharacteristics, Primaries; 2 is "unspecified", their default), Range (0 unspecified,
// 1 broadcast, 2 full), chroma siting (0 unspecified, 1 collocated with the first luma sample,
// 2 half-way), and the content light levels (0: not given). Read from the element's bytes after
// the Video element is walked (ParseColour); MasteringMetadata likewise from its own bytes. As in
// every leaf walk, a child that does not fit is damage stepped through byte by byte.
struct CColour {
  CColour() { ApplyDefaults(*this, kChildren); }
  bool IsComplete() const { return true; }

  bool m_bPresent = false;           // a Colour element was read
  bool m_bMasteringPresent = false;  // a MasteringMetadata element gave a luminance or chromaticity
  std::uint64_t m_matrixCoefficients = 2;
  std::uint64_t m_bitsPerChannel = 0;
  std::uint64_t m_chromaSubsamplingHorz = 0;
  std::uint64_t m_chromaSubsamplingVert = 0;
  std::uint64_t m_cbSubsamplingHorz = 0;
  std::uint64_t m_cbSubsamplingVert = 0;
  std::uint64_t m_chromaSitingHorz = 0;
  std::uint64_t m_chromaSitingVert = 0;
  std::uint64_t m_range = 0;
  std::uint64_t m_transferCharacteristics = 2;
  std::uint64_t m_primaries = 2;
  std::uint64_t m_maxCLL = 0;
  std::uint64_t m_maxFALL = 0;
  ValueBuffer m_masteringBytes;  // the MasteringMetadata element's content, as read
  CMasteringMetadata m_mastering;

  static constexpr ChildSpec<CColour> kChildren[] = {
      child::Unsigned(MkvId::MatrixCoefficients, &CColour::m_matrixCoefficients, 2),
      child::Unsigned(MkvId::BitsPerChannel, &CColour::m_bitsPerChannel),
      child::Unsigned(MkvId::ChromaSubsamplingHorz, &CColour::m_chromaSubsamplingHorz),
      child::Unsigned(MkvId::ChromaSubsamplingVert, &CColour::m_chromaSubsamplingVert),
      child::Unsigned(MkvId::CbSubsamplingHorz, &CColour::m_cbSubsamplingHorz),
      child::Unsigned(MkvId::CbSubsamplingVert, &CColour::m_cbSubsamplingVert),
      child::Unsigned(MkvId::ChromaSitingHorz, &CColour::m_chromaSitingHorz),
      child::Unsigned(MkvId::ChromaSitingVert, &CColour::m_chromaSitingVert),
      child::Unsigned(MkvId::Range, &CColour::m_range),
      child::Unsigned(MkvId::TransferCharacteristics, &CColour::m_transferCharacteristics, 2),
      child::Unsigned(MkvId::Primaries, &CColour::m_primaries, 2),
      child::Unsigned(MkvId::MaxCLL, &CColour::m_maxCLL),
      child::Unsigned(MkvId::MaxFALL, &CColour::m_maxFALL),
      child::Text(MkvId::MasteringMetadata, &CColour::m_masteringBytes),
  };
};

// Reads the content of a Colour element (size bytes at data) into *colour: its values, and the
// MasteringMetadata inside it. Damage inside either leaves the whole record unread (the
// defaults, m_bPresent false), so that a broken Colour element costs the colour description and
// nothing else. Never reads outside the size bytes.
void ParseColour(const BYTE* data, std::uint64_t size, CColour* colour);

// Video settings (0xE0). Parsed by the leaf loop; every field defaults to 0 (0 also means "not
// given" for DisplayWidth, DisplayHeight and FrameRate). Complete when PixelWidth is nonzero.
class CVideo : public CBaseElement {
 public:
  CVideo();

  HRESULT Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                std::uint64_t position, std::uint64_t* needed, std::uint64_t* consumed) override;
  int ClassifyChild(ElementId id) const override;
  bool IsComplete() const override { return m_pixelWidth != 0; }

  std::uint64_t m_pixelWidth = 0;
  std::uint64_t m_pixelHeight = 0;
  std::uint64_t m_pixelCropBottom = 0;
  std::uint64_t m_pixelCropTop = 0;
  std::uint64_t m_pixelCropLeft = 0;
  std::uint64_t m_pixelCropRight = 0;
  std::uint64_t m_displayWidth = 0;
  std::uint64_t m_displayHeight = 0;
  std::uint64_t m_displayUnit = 0;
  std::uint64_t m_flagInterlaced = 0;
  std::uint64_t m_stereoMode = 0;
  std::uint64_t m_aspectRatioType = 0;
  std::uint64_t m_colourSpace = 0;  // read as an unsigned integer of up to 8 bytes
  double m_gammaValue = 0.0;
  double m_frameRate = 0.0;
  // 0 progressive, 1 top field first, 2 undetermined (the default), 6 bottom field first, 9 and
  // 14 the two interleaved orders (bottom and top field coded first).
  std::uint64_t m_fieldOrder = 2;
  ValueBuffer m_colourBytes;  // the Colour element's content, as read; read into m_colour
  CColour m_colour;

  static constexpr ChildSpec<CVideo> kChildren[] = {
      child::Unsigned(MkvId::PixelWidth, &CVideo::m_pixelWidth),
      child::Unsigned(MkvId::PixelHeight, &CVideo::m_pixelHeight),
      child::Unsigned(MkvId::PixelCropBottom, &CVideo::m_pixelCropBottom),
      child::Unsigned(MkvId::PixelCropTop, &CVideo::m_pixelCropTop),
      child::Unsigned(MkvId::PixelCropLeft, &CVideo::m_pixelCropLeft),
      child::Unsigned(MkvId::PixelCropRight, &CVideo::m_pixelCropRight),
      child::Unsigned(MkvId::DisplayWidth, &CVideo::m_displayWidth),
      child::Unsigned(MkvId::DisplayHeight, &CVideo::m_displayHeight),
      child::Unsigned(MkvId::DisplayUnit, &CVideo::m_displayUnit),
      child::Unsigned(MkvId::FlagInterlaced, &CVideo::m_flagInterlaced),
      child::Unsigned(MkvId::StereoMode, &CVideo::m_stereoMode),
      child::Unsigned(MkvId::AspectRatioType, &CVideo::m_aspectRatioType),
      child::Unsigned(MkvId::ColourSpace, &CVideo::m_colourSpace),
      child::Float(MkvId::GammaValue, &CVideo::m_gammaValue),
      child::Float(MkvId::FrameRate, &CVideo::m_frameRate),
      child::Unsigned(MkvId::FieldOrder, &CVideo::m_fieldOrder, 2),
      child::Skipped<CVideo>(MkvVideoChildId::OldStereoMode),
      child::Skipped<CVideo>(MkvVideoChildId::AlphaMode),
      child::Text(MkvId::Colour, &CVideo::m_colourBytes),
      child::Skipped<CVideo>(MkvVideoChildId::Projection),
  };
};

// Audio settings (0xE1). Parsed by the leaf loop; always complete.
class CAudio : public CBaseElement {
 public:
  CAudio();

  HRESULT Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                std::uint64_t position, std::uint64_t* needed, std::uint64_t* consumed) override;
  int ClassifyChild(ElementId id) const override;
  bool IsComplete() const override { return true; }

  double m_samplingFrequency = 0.0;
  double m_outputSamplingFrequency = 0.0;
  std::uint64_t m_channels = 0;
  std::uint64_t m_bitDepth = 0;
  // Created at the first ChannelPositions element (classified as stepped over, but stored).
  std::unique_ptr<ValueBuffer> m_pChannelPositions;

  static constexpr ChildSpec<CAudio> kChildren[] = {
      child::Float(MkvId::SamplingFrequency, &CAudio::m_samplingFrequency, 8000.0),
      child::Float(MkvId::OutputSamplingFrequency, &CAudio::m_outputSamplingFrequency),
      child::Unsigned(MkvId::Channels, &CAudio::m_channels, 1),
      child::Unsigned(MkvId::BitDepth, &CAudio::m_bitDepth),
      // Reported as stepped over, yet the leaf loop stores it.
      child::Text(MkvId::ChannelPositions, &CAudio::m_pChannelPositions).Classified(ChildSkip),
  };
};

// ContentCompression (0x5034): the algorithm and its settings (for header stripping: the bytes
// removed from the front of every frame). Always complete.
class CContentCompression : public CMasterElement {
 public:
  CContentCompression();

  int ClassifyChild(ElementId id) const override;
  bool IsComplete() const override { return true; }
  HRESULT CreateChild(ElementId id, std::uint64_t size, std::uint64_t reserved,
                      CBaseElement** child) override;
  HRESULT OnChildAdded(ElementId id, CBaseElement* child) override;
  HRESULT ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                          std::uint64_t size) override;

  std::uint64_t m_contentCompAlgo = 0;  // 0 is zlib
  std::unique_ptr<ValueBuffer> m_pContentCompSettings;

  static constexpr ChildSpec<CContentCompression> kChildren[] = {
      child::Unsigned(MkvId::ContentCompAlgo, &CContentCompression::m_contentCompAlgo),
      child::Text(MkvId::ContentCompSettings, &CContentCompression::m_pContentCompSettings),
  };
};

// ContentEncryption (0x5035): its presence is all that counts; every child is stepped over.
class CContentEncryption : public CMasterElement {
 public:
  CContentEncryption();

  int ClassifyChild(ElementId id) const override;
  bool IsComplete() const override { return true; }
  // Never asked (nothing is classified as a child element): S_OK with no object.
  HRESULT CreateChild(ElementId id, std::uint64_t size, std::uint64_t reserved,
                      CBaseElement** child) override;
  HRESULT OnChildAdded(ElementId id, CBaseElement* child) override;
  HRESULT ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                          std::uint64_t size) override;
};

// ContentEncoding (0x6240). ContentEncodingOrder is stored and never consulted: encodings are
// taken in file order. Complete when it has a compression or an encryption child.
class CContentEncoding : public CMasterElement {
 public:
  CContentEncoding();

  int ClassifyChild(ElementId id) const override;
  bool IsComplete() const override { return m_pCompression || m_pEncryption; }
  HRESULT CreateChild(ElementId id, std::uint64_t size, std::uint64_t reserved,
                      CBaseElement** child) override;
  HRESULT OnChildAdded(ElementId id, CBaseElement* child) override;
  HRESULT ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                          std::uint64_t size) override;

  std::uint64_t m_contentEncodingOrder = 0;
  std::uint64_t m_contentEncodingScope = 0;
  std::uint64_t m_contentEncodingType = 0;
  CContentCompression* m_pCompression = nullptr;
  CContentEncryption* m_pEncryption = nullptr;

  static constexpr ChildSpec<CContentEncoding> kChildren[] = {
      child::Unsigned(MkvId::ContentEncodingOrder, &CContentEncoding::m_contentEncodingOrder),
      child::Unsigned(MkvId::ContentEncodingScope, &CContentEncoding::m_contentEncodingScope, 1),
      child::Unsigned(MkvId::ContentEncodingType, &CContentEncoding::m_contentEncodingType),
      child::Master<&CContentEncoding::m_pCompression>(MkvId::ContentCompression),
      child::Master<&CContentEncoding::m_pEncryption>(MkvId::ContentEncryption),
  };
};

// ContentEncodings (0x6D80): its complete ContentEncoding children in file order. Complete with at least
// one entry.
class CContentEncodings : public CMasterElement {
 public:
  CContentEncodings();

  int ClassifyChild(ElementId id) const override;
  bool IsComplete() const override { return !m_entries.Empty(); }
  HRESULT CreateChild(ElementId id, std::uint64_t size, std::uint64_t reserved,
                      CBaseElement** child) override;
  HRESULT OnChildAdded(ElementId id, CBaseElement* child) override;
  HRESULT ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                          std::uint64_t size) override;

  ElementList<CContentEncoding> m_entries;

  static constexpr ChildSpec<CContentEncodings> kChildren[] = {
      child::Master<&CContentEncodings::m_entries>(MkvId::ContentEncoding),
  };
};

// TrackEntry (0xAE): the track record. Integer values are unsigned 64-bit; a later occurrence of
// an element overwrites the earlier value.
//
// Completion: the entry is complete when TrackNumber, TrackUID and TrackType are nonzero,
// TrackNumber is at most kMaxTrackNumber (what a track record's 32-bit field holds) and a
// CodecID of nonzero length is present; the completeness test then runs codec identification,
// which refines m_codec (set to the TrackType default when TrackType is stored). An incomplete
// entry fails its parse and its parent drops it.
inline constexpr std::uint64_t kMaxTrackNumber = 0xFFFFFFFFu;

class CTrackEntry : public CMasterElement {
 public:
  CTrackEntry();
  // Frees the value buffers, empties the pin list, then destroys the child chain.
  ~CTrackEntry() override;

  // The master parse; then a CodecPrivate compressed with zlib (content_zlib.h) is inflated
  // in place and codec identification runs again on it.
  HRESULT Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                std::uint64_t position, std::uint64_t* needed, std::uint64_t* consumed) override;
  int ClassifyChild(ElementId id) const override;
  bool IsComplete() const override;
  HRESULT CreateChild(ElementId id, std::uint64_t size, std::uint64_t reserved,
                      CBaseElement** child) override;
  HRESULT OnChildAdded(ElementId id, CBaseElement* child) override;
  HRESULT ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                          std::uint64_t size) override;

  // Accessors. The buffers are null when their element was absent.
  std::uint64_t TrackNumber() const { return m_trackNumber; }
  std::uint64_t TrackUID() const { return m_trackUID; }
  std::uint64_t TrackType() const { return m_trackType; }
  std::uint64_t Codec() const { return m_codec; }
  const ValueBuffer* CodecId() const { return m_pCodecId.get(); }
  const ValueBuffer* CodecPrivate() const { return m_pCodecPrivate.get(); }
  const ValueBuffer* CodecName() const { return m_pCodecName.get(); }
  const ValueBuffer* Name() const { return m_pName.get(); }
  const ValueBuffer& Language() const { return m_language; }
  // The IETF language tag (LanguageIETF), null without one.
  const ValueBuffer* LanguageIetf() const { return m_pLanguageIetf.get(); }
  const CVideo* Video() const { return m_pVideo; }
  const CAudio* Audio() const { return m_pAudio; }
  const CContentEncodings* ContentEncodings() const { return m_pContentEncodings; }
  bool IsSelected() const { return m_bSelected != 0; }

  // Element values.
  std::uint64_t m_trackNumber = 0;  // key by which blocks are matched to the track
  std::uint64_t m_trackUID = 0;
  std::uint64_t m_trackType = 0;  // TRACK_TYPE_VIDEO, _AUDIO, _SUBTITLE or another type
  // Codec value (matroska/codec_id.h): the TrackType default, refined by the completeness test
  // (which is a const operation of the element contract, hence mutable).
  mutable std::uint64_t m_codec = 0;
  std::uint64_t m_flagEnabled = 0;
  std::uint64_t m_flagDefault = 0;
  std::uint64_t m_flagForced = 0;
  std::uint64_t m_flagLacing = 0;
  std::uint64_t m_minCache = 0;
  std::uint64_t m_maxCache = 0;
  std::uint64_t m_defaultDuration = 0;  // nanoseconds
  std::uint64_t m_codecDelay = 0;       // nanoseconds the decoder drops at the start (Opus)
  std::uint64_t m_seekPreRoll = 0;      // nanoseconds a decoder must run before a seek target
  double m_trackTimecodeScale = 0.0;
  // The track's time scale (TrackTimecodeScale): its block times and BlockDurations count
  // ticks of the Segment's TimecodeScale times this. 1.0 when absent or not a positive finite
  // number.
  double TimeScale() const;
  std::unique_ptr<ValueBuffer> m_pName;
  ValueBuffer m_language;  // "eng" unless the file says otherwise
  std::unique_ptr<ValueBuffer> m_pLanguageIetf;
  std::unique_ptr<ValueBuffer> m_pCodecId;
  std::unique_ptr<ValueBuffer> m_pCodecPrivate;
  std::unique_ptr<ValueBuffer> m_pCodecName;
  CVideo* m_pVideo = nullptr;
  CAudio* m_pAudio = nullptr;
  CContentEncodings* m_pContentEncodings = nullptr;

  // Run-time fields.
  BOOL m_bCodecPrivateDamaged = FALSE;  // a zlib-compressed CodecPrivate failed to inflate
  BOOL m_bSelected = FALSE;     // selected for output: only selected tracks get pins and blocks
  BOOL m_bStopReached = FALSE;  // the track has passed the stop time
  ElementList<IMkvOutputPin> m_pins;  // the pins that receive this track's samples

  static constexpr ChildSpec<CTrackEntry> kChildren[] = {
      child::Unsigned(MkvId::TrackNumber, &CTrackEntry::m_trackNumber),
      child::Unsigned(MkvId::TrackUID, &CTrackEntry::m_trackUID),
      child::Unsigned(MkvId::TrackType, &CTrackEntry::m_trackType),
      child::Unsigned(MkvId::FlagEnabled, &CTrackEntry::m_flagEnabled, 1),
      child::Unsigned(MkvId::FlagDefault, &CTrackEntry::m_flagDefault, 1),
      child::Unsigned(MkvId::FlagForced, &CTrackEntry::m_flagForced),
      child::Unsigned(MkvId::FlagLacing, &CTrackEntry::m_flagLacing),
      child::Unsigned(MkvId::MinCache, &CTrackEntry::m_minCache),
      child::Unsigned(MkvId::MaxCache, &CTrackEntry::m_maxCache),
      child::Unsigned(MkvId::DefaultDuration, &CTrackEntry::m_defaultDuration),
      child::Unsigned(MkvId::CodecDelay, &CTrackEntry::m_codecDelay),
      child::Unsigned(MkvId::SeekPreRoll, &CTrackEntry::m_seekPreRoll),
      child::Float(MkvId::TrackTimecodeScale, &CTrackEntry::m_trackTimecodeScale),
      child::Text(MkvId::Name, &CTrackEntry::m_pName),
      child::Text(MkvId::Language, &CTrackEntry::m_language, "eng"),
      child::Text(MkvId::LanguageIETF, &CTrackEntry::m_pLanguageIetf),
      child::Text(MkvId::CodecID, &CTrackEntry::m_pCodecId),
      child::Text(MkvId::CodecPrivate, &CTrackEntry::m_pCodecPrivate),
      child::Text(MkvId::CodecName, &CTrackEntry::m_pCodecName),
      child::Ignored<CTrackEntry>(MkvId::AttachmentLink),
      child::Master<&CTrackEntry::m_pVideo>(MkvId::Video),
      child::Master<&CTrackEntry::m_pAudio>(MkvId::Audio),
      child::Master<&CTrackEntry::m_pContentEncodings>(MkvId::ContentEncodings),
      child::Skipped<CTrackEntry>(MkvId::CodecDecodeAll),
      child::Skipped<CTrackEntry>(MkvId::MaxBlockAdditionID),
      child::Skipped<CTrackEntry>(MkvId::TrackOverlay),
      child::Skipped<CTrackEntry>(MkvId::CodecDownloadURL),
      child::Skipped<CTrackEntry>(MkvId::CodecSettings),
      child::Skipped<CTrackEntry>(MkvId::CodecInfoURL),
  };
};

// Tracks (0x1654AE6B): its complete TrackEntry children in file order. Complete with at least one entry.
class CTracks : public CMasterElement {
 public:
  CTracks();

  int ClassifyChild(ElementId id) const override;
  bool IsComplete() const override { return !m_entries.Empty(); }
  HRESULT CreateChild(ElementId id, std::uint64_t size, std::uint64_t reserved,
                      CBaseElement** child) override;
  HRESULT OnChildAdded(ElementId id, CBaseElement* child) override;
  HRESULT ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                          std::uint64_t size) override;

  ElementList<CTrackEntry> m_entries;

  static constexpr ChildSpec<CTracks> kChildren[] = {
      child::Master<&CTracks::m_entries>(MkvId::TrackEntry),
  };
};

// True when the track's content encodings can be undone: no ContentEncodings element, or every
// ContentEncoding in it has type exactly 0 and no encryption, and is either zlib (algorithm 0;
// scope 1, 2 or 3; built with zlib; a compressed CodecPrivate that inflated) or has scope
// exactly 1 and no compression or header stripping; at most one zlib encoding, never together
// with header stripping. Tracks for which this is false are never selected, listed or
// switched to. False for a null track.
bool HasSupportedEncodings(const CTrackEntry* track);

// The header-stripping prefix of the track: the ContentCompSettings of the first ContentEncoding,
// in file order, with scope 1, type 0 and a compression of algorithm 3 that carries settings.
//   S_OK      *data and *length give the bytes (owned by the track)
//   S_FALSE   no ContentEncodings, or no such encoding: *data null, *length 0
//   E_POINTER null track or out pointer
HRESULT GetHeaderStripping(const CTrackEntry* track, const BYTE** data, std::uint64_t* length);
