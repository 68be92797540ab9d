// The output pins of a file: the default track choice, then one pin per chosen track, its media
// types handed over by the media-type builders (mediatype/builders.h).
#include <memory>
#include <new>

#include "engine/engine.h"
#include "filter/base_splitter.h"
#include "filter/mkv_splitter.h"
#include "filter/output_pin.h"
#include "matroska/segment.h"
#include "matroska/tracks.h"
#include "mediatype/builders.h"
#include "mediatype/es_factory.h"
#include "platform/com/com_ptr.h"

namespace {

// What the builders' hand-over asks of the filter and the pin.
class CFilterPinSink final : public CMediaTypeSink {
 public:
  CFilterPinSink(CMkvSplitter* filter, CSplitterOutputPin** ppPin) : m_pFilter(filter), m_ppPin(ppPin) {}

  HRESULT CreatePin(const AM_MEDIA_TYPE& mediaType, const WCHAR* name) override {
    return m_pFilter->CreateOutputPin(&mediaType, name, m_ppPin);
  }
  HRESULT AddMediaType(const AM_MEDIA_TYPE& mediaType) override {
    if (*m_ppPin == nullptr) return E_POINTER;
    return (*m_ppPin)->AddMediaType(mediaType);
  }
  void ClearMediaTypes() override {
    if (*m_ppPin != nullptr) (*m_ppPin)->ClearMediaTypes();
  }
  void SetPinAttributes(const PinAttributes& attributes) override {
    CSplitterOutputPin* pin = *m_ppPin;
    if (pin == nullptr) return;
    if (attributes.codecId != nullptr) {
      pin->m_codecId.Assign(reinterpret_cast<const BYTE*>(attributes.codecId), attributes.codecIdLength,
                            attributes.codecIdLength);
    }
    pin->m_trackNumber = attributes.trackNumber;
    pin->m_codec = attributes.codec;
    pin->m_lBufferSize = attributes.bufferSize;
    pin->m_lBufferCount = attributes.bufferCount;
    pin->m_cbSwapSample = attributes.swapBytes;
  }
  void ReplaceVideoInspector(VideoInspectorKind kind) override {
    m_pFilter->ReplaceVideoInspector(std::unique_ptr<CBaseES>(CreateVideoInspector(kind)));
  }
  HRESULT SetVideoPictureInfo(const VideoPictureInfo& info) override {
    return m_pFilter->SetVideoPictureInfo(info);
  }

 private:
  CMkvSplitter* m_pFilter;
  CSplitterOutputPin** m_ppPin;
};

using TrackTypesBuilder = HRESULT (*)(const TrackSettings&, const BuildContext&, CTrackMediaTypes*);

HRESULT BuildTrackMediaType(CMkvSplitter* filter, TrackTypesBuilder builder, CTrackEntry* track,
                            CSplitterOutputPin** ppPin, BOOL create) {
  if (track == nullptr || ppPin == nullptr) return E_POINTER;
  if (create) {
    *ppPin = nullptr;
  } else if (*ppPin == nullptr) {
    return E_POINTER;
  }
  TrackSettings settings;
  HRESULT hr = GetTrackSettings(track, &settings);
  CTrackMediaTypes types;
  if (SUCCEEDED(hr)) {
    hr = builder(settings, BuildContext{filter, filter->PictureInfo(), filter->DefaultVobSub()}, &types);
  }
  if (FAILED(hr)) return hr;
  CFilterPinSink sink(filter, ppPin);
  return HandMediaTypesToPin(types, create != FALSE, &sink);
}

}  // namespace

// ---- output pins of the file --------------------------------------------------------------------

HRESULT CBaseSplitter::CreateOutputPins() {
  CSegment* segment = m_pEngine != nullptr ? m_pEngine->Segment() : nullptr;
  if (segment == nullptr) return E_FAIL;
  m_rtFileDuration = segment->StreamLength();
  SelectDefaultTracks();
  for (CTracks* tracks : segment->m_tracksList) {
    for (CTrackEntry* entry : tracks->m_entries) {
      if (!entry->m_bSelected) continue;
      CSplitterOutputPin* pin = nullptr;
      HRESULT hr;
      switch (entry->TrackType()) {
        case TRACK_TYPE_VIDEO: hr = BuildVideoMediaType(entry, &pin, TRUE); break;
        case TRACK_TYPE_AUDIO: hr = BuildAudioMediaType(entry, &pin, TRUE); break;
        case TRACK_TYPE_SUBTITLE: hr = BuildSubtitleMediaType(entry, &pin, TRUE); break;
        default: continue;
      }
      if (hr == S_OK && pin != nullptr) entry->m_pins.Append(pin);
    }
  }
  return S_OK;
}

HRESULT CBaseSplitter::SelectDefaultTracks() {
  CSegment* segment = m_pEngine != nullptr ? m_pEngine->Segment() : nullptr;
  if (segment == nullptr) return E_FAIL;
  ChooseDefaultTracks(segment, m_preferences, m_bSubtitlesEnabled != FALSE, &m_defaultChoice);
  return S_OK;
}

// ---- CMkvSplitter: pins and media types ---------------------------------------------------------

HRESULT CMkvSplitter::CreateOutputPin(const AM_MEDIA_TYPE* pmt, const WCHAR* pName, CSplitterOutputPin** ppPin) {
  return NewOutputPin(pmt, pName, ppPin);
}

void CBaseSplitter::ReplaceVideoInspector(std::unique_ptr<CBaseES> inspector) {
  m_pVideoInspector = std::move(inspector);
}

HRESULT CBaseSplitter::SetVideoPictureInfo(const VideoPictureInfo& info) {
  std::unique_ptr<VideoPictureInfo> copy(new (std::nothrow) VideoPictureInfo(info));
  if (copy == nullptr) return E_OUTOFMEMORY;
  m_pVideoPictureInfo = std::move(copy);
  return S_OK;
}

HRESULT CBaseSplitter::NewOutputPin(const AM_MEDIA_TYPE* pmt, const WCHAR* pName, CSplitterOutputPin** ppPin) {
  if (pmt == nullptr || pName == nullptr || ppPin == nullptr) return E_POINTER;
  CAutoLock lock(&m_csPins);
  *ppPin = nullptr;
  if (FindOutputPin(pName) != nullptr) return VFW_E_DUPLICATE_NAME;
  CMediaType type;
  if (FAILED(type.Set(*pmt))) return E_OUTOFMEMORY;

  HRESULT hr = S_OK;
  CSplitterOutputPin* created = new (std::nothrow) CSplitterOutputPin(this, &hr, pName);
  if (created == nullptr) return E_OUTOFMEMORY;
  // This call's own reference until the list holds one: any failure below releases it, which
  // destroys the pin exactly once.
  const ComPtr<CSplitterOutputPin> pin(created);
  if (FAILED(hr)) return hr;
  // The pin is not in the list yet, so no seek can reach its seeking state: the seeking lock is
  // not needed (and the seeks take it before the pin list, so taking it here would invert them).
  WithEngine([this, &pin](CMkvElementParser*) {
    pin->SetStreamLength(m_rtFileDuration);
    return S_OK;
  });
  if (!AddOutputPin(pin.Get())) return E_OUTOFMEMORY;
  if (FAILED(pin->AddMediaType(type))) {
    m_outputPins.Remove(m_outputPins.Find(pin.Get()));
    IncrementPinVersion();
    // The list's reference goes first, then this call's: the pin goes.
    const ComPtr<CSplitterOutputPin> listReference = ComPtr<CSplitterOutputPin>::Adopt(pin.Get());
    return E_OUTOFMEMORY;
  }
  *ppPin = pin.Get();
  WithEngine([&pin](CMkvElementParser* engine) {
    if (engine != nullptr) pin->SetByteLength(engine->FileLength());
    return S_OK;
  });
  return S_OK;  // this call's reference goes; the list's remains
}

HRESULT CMkvSplitter::BuildVideoMediaType(CTrackEntry* track, CSplitterOutputPin** ppPin, BOOL create) {
  return BuildTrackMediaType(this, BuildVideoTypes, track, ppPin, create);
}

HRESULT CMkvSplitter::BuildAudioMediaType(CTrackEntry* track, CSplitterOutputPin** ppPin, BOOL create) {
  return BuildTrackMediaType(this, BuildAudioTypes, track, ppPin, create);
}

HRESULT CMkvSplitter::BuildSubtitleMediaType(CTrackEntry* track, CSplitterOutputPin** ppPin, BOOL create) {
  return BuildTrackMediaType(this, BuildSubtitleTypes, track, ppPin, create);
}
