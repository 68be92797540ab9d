/*
 * Gathers what the media type builders need to know about one track into a flat TrackSettings.
 * GetTrackSettings resets the struct, copies the numbers, and borrows pointers to the codec ID,
 * private data, name and colour from the track entry, which must therefore outlive the settings.
 * It then climbs from the track to its Segment for the duration and the first frame's head.
 * CheckTrackMediaTypes runs this and hands the result to CheckMediaTypes, while
 * SetTrackPinAttributes passes the identifying fields on to a pin.
 */
#include "ebml/value_buffer.h"
#include "matroska/cluster.h"
#include "matroska/segment.h"
#include "matroska/segment_info.h"
#include "matroska/tracks.h"
#include "mediatype/audio_rates.h"
#include "mediatype/builders.h"

namespace {

// The head of the track's first frame in the Cluster, when its encodings leave it readable:
// header stripping is undone; frames compressed with zlib are left unknown (inflating them is
// not worth it for a few header bytes).
void SetFirstFrame(const CCluster& cluster, const CTrackEntry* track, TrackSettings* settings) {
  if (const CContentEncodings* encodings = track->ContentEncodings(); encodings != nullptr) {
    for (const CContentEncoding* encoding : encodings->m_entries) {
      const CContentCompression* compression = encoding->m_pCompression;
      // Encryption ends the attempt whatever its scope, and the first-frame fields keep their
      // reset values.
      if (encoding->m_pEncryption != nullptr) return;
      // Bit 0 of the scope covers frame contents, so compression applied only to CodecPrivate
      // (scope 2) does not hide the frame.
      if (compression != nullptr && compression->m_contentCompAlgo != CONTENT_COMP_HEADER_STRIPPING &&
          (encoding->m_contentEncodingScope & 1) != 0) {
        return;
      }
    }
  }
  const BYTE* head = nullptr;
  std::uint64_t length = 0;
  BYTE flags = 0;
  // Any result but S_OK, other success codes included, counts as having no frame.
  if (cluster.FirstBlockHead(track->m_trackNumber, &head, &length, &flags) != S_OK) return;
  const BYTE* prefix = nullptr;
  std::uint64_t prefixLength = 0;
  if (GetHeaderStripping(track, &prefix, &prefixLength) != S_OK) prefix = nullptr;
  settings->FirstFrameLength =
      FirstFrameHead(head, length, flags, prefix, prefixLength, settings->FirstFrame, sizeof(settings->FirstFrame));
}

}  // namespace

HRESULT GetTrackSettings(const CTrackEntry* track, TrackSettings* settings) {
  if (track == nullptr || settings == nullptr) return E_POINTER;
  *settings = TrackSettings();
  settings->TrackNumber = track->m_trackNumber;
  settings->TrackType = track->m_trackType;
  settings->codec = track->m_codec;
  settings->DefaultDuration = track->m_defaultDuration;
  settings->CodecDelay = track->m_codecDelay;
  settings->SeekPreRoll = track->m_seekPreRoll;
  // An empty value is treated like a missing one: the pointer and length keep their defaults.
  if (const ValueBuffer* id = track->CodecId(); id != nullptr && !id->empty()) {
    settings->CodecID = id->c_str();
    settings->CodecIDLength = id->length();
  }
  if (const ValueBuffer* cp = track->CodecPrivate(); cp != nullptr && !cp->empty()) {
    settings->CodecPrivate = cp->data();
    settings->CodecPrivateLength = cp->length();
  }
  if (const ValueBuffer* name = track->Name(); name != nullptr && !name->empty()) {
    settings->Name = name->c_str();
    settings->NameLength = name->length();
  }
  settings->Language = track->Language().c_str();
  settings->LanguageLength = track->Language().length();
  if (const CVideo* video = track->Video(); video != nullptr) {
    settings->hasVideo = true;
    settings->PixelWidth = video->m_pixelWidth;
    settings->PixelHeight = video->m_pixelHeight;
    settings->DisplayWidth = video->m_displayWidth;
    settings->DisplayHeight = video->m_displayHeight;
    settings->FrameRate = video->m_frameRate;
    settings->FlagInterlaced = video->m_flagInterlaced;
    settings->FieldOrder = video->m_fieldOrder;
    settings->ColourSpace = video->m_colourSpace;
    if (video->m_colour.m_bPresent) settings->Colour = &video->m_colour;
  }
  if (const CAudio* audio = track->Audio(); audio != nullptr) {
    settings->hasAudio = true;
    settings->SamplingFrequency = audio->m_samplingFrequency;
    settings->Channels = audio->m_channels;
    settings->BitDepth = audio->m_bitDepth;
  }
  // The track entry lies in a Tracks element of the Segment.
  const CMasterElement* tracks = track->Parent();
  // The cast gives null when the grandparent is not a Segment; duration and first frame then stay
  // unset, yet the call still succeeds.
  const auto* segment = tracks != nullptr ? dynamic_cast<const CSegment*>(tracks->Parent()) : nullptr;
  if (segment != nullptr && segment->m_pInfo != nullptr && segment->m_pInfo->HasDuration()) {
    // Duration counts in timecode ticks and the scale is nanoseconds per tick: 5000 ticks at
    // 1000000 give 5e9 ns, or 5 seconds.
    settings->SegmentDuration = segment->m_pInfo->Duration() * static_cast<double>(segment->TimecodeScale());
  }
  // Reading the frame is optional, so its failure does not reach the returned HRESULT.
  if (segment != nullptr && segment->m_pFirstCluster != nullptr) SetFirstFrame(*segment->m_pFirstCluster, track, settings);
  return S_OK;
}

HRESULT CheckTrackMediaTypes(const CTrackEntry* track) {
  TrackSettings settings;
  HRESULT hr = GetTrackSettings(track, &settings);
  if (FAILED(hr)) return hr;
  return CheckMediaTypes(settings);
}

void SetTrackPinAttributes(const TrackSettings& track, PinAttributes* pin) {
  pin->codecId = track.CodecID;
  pin->codecIdLength = track.CodecIDLength;
  pin->trackNumber = track.TrackNumber;
  pin->codec = track.codec;
}
