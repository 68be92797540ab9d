#include "matroska/tracks.h"

#include <cmath>

#include "matroska/codec_id.h"
#include "matroska/content_zlib.h"

// ---- CVideo ----

CVideo::CVideo() : CBaseElement(MkvId::Video) { ApplyDefaults(*this, kChildren); }

HRESULT CVideo::Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                      std::uint64_t /*position*/, std::uint64_t* /*needed*/,
                      std::uint64_t* consumed) {
  // A Video element without a picture width is dropped by its track entry.
  HRESULT hr = LeafParseLoop(*this, kChildren, data, available, size, consumed, LeafEnd::CheckComplete);
  if (hr == S_OK && !m_colourBytes.empty()) ParseColour(m_colourBytes.data(), m_colourBytes.length(), &m_colour);
  return hr;
}

// ---- CColour ----

void ParseColour(const BYTE* data, std::uint64_t size, CColour* colour) {
  *colour = CColour();
  CColour read;
  std::uint64_t consumed = 0;
  if (LeafParseLoop(read, CColour::kChildren, data, size, size, &consumed, LeafEnd::NoCheck) != S_OK) return;
  if (!read.m_masteringBytes.empty()) {
    consumed = 0;
    if (LeafParseLoop(read.m_mastering, CMasteringMetadata::kChildren, read.m_masteringBytes.data(),
                      read.m_masteringBytes.length(), read.m_masteringBytes.length(), &consumed,
                      LeafEnd::NoCheck) != S_OK) {
      return;
    }
    const CMasteringMetadata& m = read.m_mastering;
    read.m_bMasteringPresent = m.m_luminanceMax > 0.0 || m.m_whitePointX > 0.0 || m.m_primaryRX > 0.0;
  }
  read.m_bPresent = true;
  *colour = std::move(read);
}

int CVideo::ClassifyChild(ElementId id) const { return ClassifyByTable(kChildren, id); }

// ---- CAudio ----

CAudio::CAudio() : CBaseElement(MkvId::Audio) { ApplyDefaults(*this, kChildren); }

HRESULT CAudio::Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                      std::uint64_t /*position*/, std::uint64_t* /*needed*/,
                      std::uint64_t* consumed) {
  return LeafParseLoop(*this, kChildren, data, available, size, consumed, LeafEnd::CheckComplete);
}

int CAudio::ClassifyChild(ElementId id) const { return ClassifyByTable(kChildren, id); }

// ---- CContentCompression ----

CContentCompression::CContentCompression() : CMasterElement(MkvId::ContentCompression) {
  ApplyDefaults(*this, kChildren);
}

int CContentCompression::ClassifyChild(ElementId id) const {
  return ClassifyByTable(kChildren, id);
}

HRESULT CContentCompression::CreateChild(ElementId id, std::uint64_t /*size*/,
                                         std::uint64_t /*reserved*/, CBaseElement** child) {
  return CreateByTable(kChildren, id, child);
}

HRESULT CContentCompression::OnChildAdded(ElementId id, CBaseElement* child) {
  return RecordByTable(*this, kChildren, id, child);
}

HRESULT CContentCompression::ParseChildValue(ElementId id, const BYTE* data,
                                             std::uint64_t available, std::uint64_t size) {
  return StoreByTable(*this, kChildren, id, data, available, size);
}

// ---- CContentEncryption ----

CContentEncryption::CContentEncryption() : CMasterElement(MkvId::ContentEncryption) {}

// The encryption settings are of no use to a splitter that cannot decrypt: all are stepped over.
int CContentEncryption::ClassifyChild(ElementId /*id*/) const { return ChildSkip; }

HRESULT CContentEncryption::CreateChild(ElementId /*id*/, std::uint64_t /*size*/,
                                        std::uint64_t /*reserved*/, CBaseElement** child) {
  if (!child) return E_POINTER;
  *child = nullptr;
  return S_OK;
}

HRESULT CContentEncryption::OnChildAdded(ElementId /*id*/, CBaseElement* /*child*/) {
  return S_OK;
}

HRESULT CContentEncryption::ParseChildValue(ElementId /*id*/, const BYTE* /*data*/,
                                            std::uint64_t /*available*/, std::uint64_t /*size*/) {
  return S_OK;  // holds no values
}

// ---- CContentEncoding ----

CContentEncoding::CContentEncoding() : CMasterElement(MkvId::ContentEncoding) {
  ApplyDefaults(*this, kChildren);
}

int CContentEncoding::ClassifyChild(ElementId id) const { return ClassifyByTable(kChildren, id); }

HRESULT CContentEncoding::CreateChild(ElementId id, std::uint64_t /*size*/,
                                      std::uint64_t /*reserved*/, CBaseElement** child) {
  return CreateByTable(kChildren, id, child);
}

HRESULT CContentEncoding::OnChildAdded(ElementId id, CBaseElement* child) {
  return RecordByTable(*this, kChildren, id, child);
}

HRESULT CContentEncoding::ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                                          std::uint64_t size) {
  return StoreByTable(*this, kChildren, id, data, available, size);
}

// ---- CContentEncodings ----

CContentEncodings::CContentEncodings() : CMasterElement(MkvId::ContentEncodings) {}

int CContentEncodings::ClassifyChild(ElementId id) const { return ClassifyByTable(kChildren, id); }

HRESULT CContentEncodings::CreateChild(ElementId id, std::uint64_t /*size*/,
                                       std::uint64_t /*reserved*/, CBaseElement** child) {
  return CreateByTable(kChildren, id, child);
}

HRESULT CContentEncodings::OnChildAdded(ElementId id, CBaseElement* child) {
  // As for track entries: an encoding cut short at an ID its parent knows is not listed.
  return RecordCompleteByTable(*this, kChildren, id, child);
}

HRESULT CContentEncodings::ParseChildValue(ElementId /*id*/, const BYTE* /*data*/,
                                           std::uint64_t /*available*/, std::uint64_t /*size*/) {
  return S_OK;  // holds no values
}

// ---- CTrackEntry ----

CTrackEntry::CTrackEntry() : CMasterElement(MkvId::TrackEntry) { ApplyDefaults(*this, kChildren); }

CTrackEntry::~CTrackEntry() {
  // The buffers and the pin list go first (members), the child chain with the base class.
  m_pins.Clear();
}

int CTrackEntry::ClassifyChild(ElementId id) const { return ClassifyByTable(kChildren, id); }

bool CTrackEntry::IsComplete() const {
  if (m_trackNumber == 0 || m_trackUID == 0 || m_trackType == 0) return false;
  // The track records and interfaces carry a track number in 32 bits: a larger one is refused
  // rather than shown and matched as another number.
  if (m_trackNumber > kMaxTrackNumber) return false;
  if (!m_pCodecId || m_pCodecId->length() == 0) return false;
  IdentifyCodec(this, &m_codec);
  return true;
}

HRESULT CTrackEntry::Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                           std::uint64_t position, std::uint64_t* needed, std::uint64_t* consumed) {
  const HRESULT hr = CMasterElement::Parse(data, available, size, position, needed, consumed);
  if (hr != S_OK || !HasZlibCodecPrivate(this) || !m_pCodecPrivate) return hr;
  // The compressed record is replaced by its inflated bytes once, here, and identification runs
  // again on them. One that does not inflate leaves the track unsupported.
  CZlibInflater inflater;
  ValueBuffer plain;
  if (InflateToBuffer(&inflater, m_pCodecPrivate->data(), m_pCodecPrivate->length(),
                      kMaxInflatedCodecPrivate, &plain) == S_OK) {
    *m_pCodecPrivate = std::move(plain);
    IdentifyCodec(this, &m_codec);
  } else {
    m_bCodecPrivateDamaged = TRUE;
  }
  return hr;
}

HRESULT CTrackEntry::CreateChild(ElementId id, std::uint64_t /*size*/, std::uint64_t /*reserved*/,
                                 CBaseElement** child) {
  return CreateByTable(kChildren, id, child);
}

HRESULT CTrackEntry::OnChildAdded(ElementId id, CBaseElement* child) {
  return RecordByTable(*this, kChildren, id, child);
}

HRESULT CTrackEntry::ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                                     std::uint64_t size) {
  HRESULT hr = StoreByTable(*this, kChildren, id, data, available, size);
  if (hr != S_OK) return hr;
  // The kind's default codec value, kept when codec identification matches nothing. Only the
  // first TrackType that gives one counts.
  if (id == MkvId::TrackType && m_codec == 0) {
    switch (m_trackType) {
      case TRACK_TYPE_VIDEO:
        m_codec = CODEC_VIDEO;
        break;
      case TRACK_TYPE_AUDIO:
        m_codec = CODEC_AUDIO;
        break;
      case TRACK_TYPE_SUBTITLE:
        m_codec = CODEC_TEXT;
        break;
      default:
        break;
    }
  }
  return S_OK;
}

// ---- CTracks ----

CTracks::CTracks() : CMasterElement(MkvId::Tracks) {}

int CTracks::ClassifyChild(ElementId id) const { return ClassifyByTable(kChildren, id); }

HRESULT CTracks::CreateChild(ElementId id, std::uint64_t /*size*/, std::uint64_t /*reserved*/,
                             CBaseElement** child) {
  return CreateByTable(kChildren, id, child);
}

HRESULT CTracks::OnChildAdded(ElementId id, CBaseElement* child) {
  // An entry cut short is not listed, so that no track without TrackNumber, TrackUID, TrackType
  // or CodecID reaches the rest of the system.
  return RecordCompleteByTable(*this, kChildren, id, child);
}

HRESULT CTracks::ParseChildValue(ElementId /*id*/, const BYTE* /*data*/,
                                 std::uint64_t /*available*/, std::uint64_t /*size*/) {
  return S_OK;  // holds no values
}

// ---- Encoding queries ----

namespace {

// Scope 1 is "every frame", type 0 is compression: the only combination the engine can undo.
bool IsFrameCompression(const CContentEncoding& encoding) {
  return encoding.m_contentEncodingScope == 1 && encoding.m_contentEncodingType == 0;
}

}  // namespace

bool HasSupportedEncodings(const CTrackEntry* track) {
  if (!track) return false;
  const CContentEncodings* encodings = track->m_pContentEncodings;
  if (!encodings) return true;
  int zlib = 0;
  bool stripping = false;
  for (const CContentEncoding* encoding : encodings->m_entries) {
    if (encoding->m_pEncryption || encoding->m_contentEncodingType != 0) return false;
    const CContentCompression* compression = encoding->m_pCompression;
    if (compression && compression->m_contentCompAlgo == CONTENT_COMP_ZLIB) {
      // zlib on the frames, on CodecPrivate or on both; the CodecPrivate must have inflated.
      const std::uint64_t scope = encoding->m_contentEncodingScope;
      if (scope == 0 || scope > 3 || !ZlibAvailable() || track->m_bCodecPrivateDamaged) return false;
      ++zlib;
      continue;
    }
    if (!IsFrameCompression(*encoding)) return false;
    if (compression && compression->m_contentCompAlgo != CONTENT_COMP_HEADER_STRIPPING) {
      return false;
    }
    if (compression) stripping = true;
  }
  // One zlib layer, never stacked on header stripping.
  return zlib <= 1 && !(zlib && stripping);
}

HRESULT GetHeaderStripping(const CTrackEntry* track, const BYTE** data, std::uint64_t* length) {
  if (!track || !data || !length) return E_POINTER;
  *data = nullptr;
  *length = 0;
  const CContentEncodings* encodings = track->m_pContentEncodings;
  if (!encodings) return S_FALSE;
  for (const CContentEncoding* encoding : encodings->m_entries) {
    if (!IsFrameCompression(*encoding)) continue;
    const CContentCompression* compression = encoding->m_pCompression;
    if (!compression || compression->m_contentCompAlgo != CONTENT_COMP_HEADER_STRIPPING) continue;
    const ValueBuffer* settings = compression->m_pContentCompSettings.get();
    if (!settings || settings->empty()) continue;
    *data = settings->data();
    *length = settings->length();
    return S_OK;
  }
  return S_FALSE;
}

double CTrackEntry::TimeScale() const {
  const double scale = m_trackTimecodeScale;
  return scale > 0.0 && std::isfinite(scale) ? scale : 1.0;
}
