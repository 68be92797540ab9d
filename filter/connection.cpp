// The file connection: opening the file when the input is connected, the default track choice,
// the creation of output pins through the media-type builders, and the output-pin list.
#include <cstring>
#include <new>

#include "engine/engine.h"
#include "filter/base_splitter.h"
#include "filter/input_pin.h"
#include "filter/mkv_splitter.h"
#include "filter/output_pin.h"
#include "filter/pull_pin.h"
#include "filter/sequential_allocator.h"
#include "matroska/cluster.h"
#include "matroska/segment.h"
#include "matroska/segment_info.h"
#include "matroska/tracks.h"
#include "mediatype/builders.h"
#include "mediatype/es_factory.h"
#include "platform/dshow/wstr.h"
#include "platform/os/trace.h"

namespace {

// The input ring: 840 chunks of 64 KiB, reserved and committed as they are first used (the
// steady stream keeps to its working span). The largest element the engine waits for starts
// within the working span or is moved to the front, so the ring holds it after those buffers.
constexpr LONG kInputBufferCount = 840;
constexpr LONG kInputBufferSize = 65536;
// The ring holds 840 x 65536 = 55,050,240 bytes (52.5 MiB). The check counts what is left after
// the working buffers, so lowering either constant or raising kMaxPendingBytes too far stops the
// build instead of overflowing at run time.
static_assert(static_cast<std::uint64_t>(kInputBufferCount - CSequentialAllocator::kRingWorkingBuffers) *
                      kInputBufferSize >=
                  CMkvElementParser::kMaxPendingBytes,
              "the input ring must hold the largest element the engine waits for");
constexpr LONG kChunkSize = 65536;

// What the builders' hand-over asks of the filter and the pin.
class CFilterPinSink final : public CMediaTypeSink {
 public:
  // ppPin is the slot of the builder's caller, shared by all the calls below: CreatePin fills it
  // and the others read it at call time. For a new pin, CreatePin must therefore come first;
  // before it, AddMediaType answers E_POINTER and the attributes are dropped silently.
  CFilterPinSink(CMkvSplitter* filter, CSplitterOutputPin** ppPin) : m_pFilter(filter), m_ppPin(ppPin) {}

  // The pointer stored in the slot carries no reference of its own; the filter's pin list keeps
  // the pin alive.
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
    // Without a codec ID the pin keeps the one it has; the other attributes are overwritten
    // regardless.
    if (attributes.codecId != nullptr) {
      pin->m_codecId.Assign(reinterpret_cast<const BYTE*>(attributes.codecId), attributes.codecIdLength,
                            attributes.codecIdLength);
    }
    pin->m_trackNumber = attributes.trackNumber;
    pin->m_codec = attributes.codec;
    pin->m_lBufferSize = attributes.bufferSize;
    pin->m_lBufferCount = attributes.bufferCount;
  }
  void ReplaceVideoInspector(VideoInspectorKind kind) override {
    m_pFilter->ReplaceVideoInspector(CreateVideoInspector(kind));
  }
  HRESULT SetVideoPictureInfo(const VideoPictureInfo& info) override {
    return m_pFilter->SetVideoPictureInfo(info);
  }

 private:
  CMkvSplitter* m_pFilter;
  CSplitterOutputPin** m_ppPin;
};

using TrackTypesBuilder = HRESULT (*)(const TrackSettings&, const BuildContext&, CTrackMediaTypes*);

// Shared body of the three Build...MediaType wrappers. It reads the track's settings, lets the
// builder fill a local type list, and hands that list over through the sink, which creates the pin
// or extends the existing one.
HRESULT BuildTrackMediaType(CMkvSplitter* filter, TrackTypesBuilder builder, CTrackEntry* track,
                            CSplitterOutputPin** ppPin, BOOL create) {
  // Creating clears the slot first, so a failed build leaves null there; adding needs a pin
  // already in it.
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
  // The pin has not been touched up to here, so a failure in the settings or the builder leaves an
  // existing pin's types as they were.
  if (FAILED(hr)) return hr;
  CFilterPinSink sink(filter, ppPin);
  return HandMediaTypesToPin(types, create != FALSE, &sink);
}

}  // namespace

// ---- connection of the input --------------------------------------------------------------------

HRESULT CBaseSplitter::CompleteInputConnect(IPin* pPeer) {
  if (pPeer == nullptr) return E_POINTER;
  PIN_DIRECTION direction = PINDIR_INPUT;
  HRESULT hr = pPeer->QueryDirection(&direction);
  if (FAILED(hr)) return hr;
  // An output pin completing its own connection to a downstream input pin.
  if (direction != PINDIR_OUTPUT) return S_OK;
  {
    // The lock covers just this test and is released before LoadFile takes the engine lock.
    // Without a connected reader, LoadFile would create an engine but never open it.
    CAutoLock lock(&m_csConnection);
    if (!m_bReaderConnected) return E_FAIL;
  }
  hr = LoadFile();
  if (FAILED(hr)) return hr;
  // Pins of an earlier file go before new ones are made; a leftover with the same name would make
  // NewOutputPin answer VFW_E_DUPLICATE_NAME.
  RemoveOutputPins();
  hr = CreateOutputPins();
  if (FAILED(hr)) return E_FAIL;
  // CreateOutputPins passes over tracks whose pin could not be built, so this test is what refuses
  // a file that yields no pin at all.
  CAutoLock lock(&m_csPins);
  return m_outputPins.IsEmpty() ? E_FAIL : S_OK;
}

// Creates and opens the engine when there is none, then sizes the input ring and sets the reader's
// chunk size. An engine that already exists is kept with its positions, and just the ring and
// chunk steps are repeated.
HRESULT CBaseSplitter::LoadFile() {
  {
    CAutoLock lock(&m_csEngine);
    if (m_pEngine == nullptr) {
      // CreateEngine takes m_csEngine again, which works because the lock is recursive.
      const HRESULT hr = CreateEngine();
      if (m_pEngine == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
      if (m_bReaderConnected) {
        const HRESULT hrOpen = m_pEngine->Open();
        if (FAILED(hrOpen)) return hrOpen;
      }
      const CSegment* segment = m_pEngine->Segment();
      if (segment == nullptr) return E_FAIL;
      const LONGLONG first = static_cast<LONGLONG>(segment->m_llFirstClusterPosition);
      const LONGLONG end = static_cast<LONGLONG>(segment->m_llScanEnd);
      // Parsing, resuming and reading all begin at the first Cluster. With a first Cluster at byte
      // 5000 and a scan end of 900000, the reader starts at 5000 and stops at 900000.
      m_llParsePosition = first;
      m_llResumePosition = first;
      CImplPullPin* reader = m_pInputPin != nullptr ? m_pInputPin->PullReader() : nullptr;
      if (reader != nullptr) {
        reader->m_llReadPosition = first;
        reader->m_llStartLimit = first;
        reader->m_llStopPosition = end;
        reader->m_llConfiguredStop = end;
      }
    }
  }

  HRESULT hr = S_OK;
  // The ring's size is changed only while the filter is stopped, when no chunks are flowing
  // through it.
  if (IsStopped() && m_pInputPin != nullptr) {
    IMemAllocator* allocator = nullptr;
    if (FAILED(m_pInputPin->GetAllocator(&allocator)) || allocator == nullptr) return E_FAIL;
    ALLOCATOR_PROPERTIES props{};
    hr = allocator->GetProperties(&props);
    // GetAllocator returned a counted reference, which is given back here. The result of
    // GetProperties stays in hr and becomes the result of LoadFile.
    allocator->Release();
    if (CSequentialAllocator* ring = m_pInputPin->SeqAllocator()) {
      // Starting from the current properties keeps the alignment and prefix; just the count and
      // size are replaced.
      ALLOCATOR_PROPERTIES request = props;
      request.cBuffers = kInputBufferCount;
      request.cbBuffer = kInputBufferSize;
      ALLOCATOR_PROPERTIES actual{};
      ring->SetProperties(&request, &actual);
    }
  }

  if (m_pInputPin != nullptr && m_pInputPin->PullReader() != nullptr) {
    CAutoLock lock(&m_csEngine);
    if (m_pEngine != nullptr) m_pInputPin->PullReader()->SetChunkSize(kChunkSize);
  }
  return hr;
}

std::uint64_t CBaseSplitter::FirstClusterLargestFrame(std::uint64_t track) {
  std::uint64_t largest = 0;
  // The lock held by WithEngine keeps the engine, and so the segment and cluster, in place during
  // the lookup. Any missing link leaves the answer at 0.
  WithEngine([track, &largest](CMkvElementParser* engine) {
    const CSegment* segment = engine != nullptr ? engine->Segment() : nullptr;
    if (segment != nullptr && segment->m_pFirstCluster != nullptr) {
      largest = segment->m_pFirstCluster->LargestBlockPayload(track);
    }
    return S_OK;
  });
  return largest;
}

HRESULT CBaseSplitter::CreateEngine() {
  // Either a connected reader or an accepted input type is enough. The acceptance is then
  // recorded, so a later call passes this test even if the reader is gone.
  if (!m_bReaderConnected && !m_bTypeAccepted) return E_FAIL;
  m_bTypeAccepted = TRUE;
  HRESULT hr = S_OK;
  CMkvElementParser* engine = new (std::nothrow) CMkvElementParser(this, &hr);
  if (engine == nullptr) return E_OUTOFMEMORY;
  // The constructor reports failure through hr, so a non-null engine can still be unusable and is
  // deleted before anyone sees it.
  if (FAILED(hr)) {
    delete engine;
    return hr;
  }
  // Both hosts are set before the engine is stored in m_pEngine, so no other thread can find it
  // without them.
  engine->SetStreamHost(this);
  engine->SetSeekHost(this);
  CAutoLock lock(&m_csEngine);
  m_pEngine = engine;
  return S_OK;
}

HRESULT CBaseSplitter::DeleteEngine() {
  // Held across the deletion: a WithEngine callback on another thread finishes first, and the next
  // one sees null.
  CAutoLock lock(&m_csEngine);
  delete m_pEngine;
  m_pEngine = nullptr;
  return S_OK;
}

// ---- output pins of the file --------------------------------------------------------------------

HRESULT CBaseSplitter::CreateOutputPins() {
  CSegment* segment = m_pEngine != nullptr ? m_pEngine->Segment() : nullptr;
  if (segment == nullptr) return E_FAIL;
  // Must precede the loop, because NewOutputPin copies this duration into each pin it creates.
  m_rtFileDuration = segment->StreamLength();
  // The choice sets the selection the loop tests. Its result can be ignored: it fails only without
  // a segment, which was ruled out above.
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
        // This continues the track loop, so a track of another type gets no pin.
        default: continue;
      }
      // A track that fails is left without a pin and the loop goes on. The entry's pin list is how
      // its blocks reach the pin; RemoveOutputPin takes the pin out again.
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

// ---- the output-pin list ------------------------------------------------------------------------

BOOL CBaseSplitter::AddOutputPin(CSplitterOutputPin* pPin) {
  if (pPin == nullptr) return FALSE;
  CAutoLock lock(&m_csPins);
  // A changed version tells pin enumerators already handed out that their view of the list is
  // stale.
  IncrementPinVersion();
  // This becomes the list's reference; it is taken back if the insertion fails.
  pPin->AddRef();
  if (m_outputPins.AddTail(pPin) == nullptr) {
    pPin->Release();
    return FALSE;
  }
  return TRUE;
}

HRESULT CBaseSplitter::RemoveOutputPin(CSplitterOutputPin* pPin) {
  if (pPin == nullptr) return E_POINTER;
  // Disconnecting takes the filter lock (the pins' lock); it is taken first, as connection and
  // the state changes take it before the pin list.
  PinListLock lock(this);
  POSITION pos = m_outputPins.Find(pPin);
  if (pos == nullptr) return S_FALSE;
  // Leaving the list does not release the pin: the list's reference is held until the end, so the
  // pin stays valid while it is disconnected and dropped from the tracks.
  m_outputPins.Remove(pos);
  IncrementPinVersion();
  if (IPin* peer = pPin->GetConnected()) {
    // Disconnect acts on one side of a connection, so both pins are told.
    peer->Disconnect();
    pPin->Disconnect();
  }
  // No track may keep handing blocks to a pin that has left the filter.
  WithEngine([pPin](CMkvElementParser* engine) {
    CSegment* segment = engine != nullptr ? engine->Segment() : nullptr;
    if (segment != nullptr) {
      for (CTracks* tracks : segment->m_tracksList) {
        for (CTrackEntry* entry : tracks->m_entries) entry->m_pins.Remove(pPin);
      }
    }
    return S_OK;
  });
  // May destroy the pin, so callers must not use the pointer afterwards unless they hold a
  // reference of their own.
  pPin->Release();
  return S_OK;
}

CSplitterOutputPin* CBaseSplitter::FindOutputPin(const WCHAR* pName) {
  if (pName == nullptr) return nullptr;
  // NewOutputPin calls in with this lock already held. The pin returned carries no added
  // reference, so it is good only as long as it stays in the list.
  CAutoLock lock(&m_csPins);
  for (POSITION pos = m_outputPins.GetHeadPosition(); pos != nullptr;) {
    CSplitterOutputPin* pin = m_outputPins.GetNext(pos);
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) continue;
    // QueryPinInfo adds a reference to the filter it reports; without this release each lookup
    // would leak one.
    if (info.pFilter != nullptr) info.pFilter->Release();
    info.achName[MAX_PIN_NAME - 1] = 0;
    if (NvWideCompare(info.achName, pName) == 0) return pin;
  }
  return nullptr;
}

HRESULT CBaseSplitter::RemoveOutputPins() {
  // Held over the whole loop, so no pin can be added between two removals. RemoveOutputPin takes
  // the same locks again and removes the head each time, which ends the loop.
  PinListLock lock(this);
  while (CSplitterOutputPin* pin = m_outputPins.GetHead()) RemoveOutputPin(pin);
  return S_OK;
}

// ---- CMkvSplitter: pins and media types ---------------------------------------------------------

HRESULT CMkvSplitter::CreateOutputPin(const AM_MEDIA_TYPE* pmt, const WCHAR* pName, CSplitterOutputPin** ppPin) {
  return NewOutputPin(pmt, pName, ppPin);
}

void CBaseSplitter::ReplaceVideoInspector(CBaseES* inspector) {
  DeleteVideoInspector(m_pVideoInspector);
  m_pVideoInspector = inspector;
}

HRESULT CBaseSplitter::SetVideoPictureInfo(const VideoPictureInfo& info) {
  // The copy is made first, so running out of memory leaves the previous record in place.
  VideoPictureInfo* copy = new (std::nothrow) VideoPictureInfo(info);
  if (copy == nullptr) return E_OUTOFMEMORY;
  delete m_pVideoPictureInfo;
  m_pVideoPictureInfo = copy;
  return S_OK;
}

HRESULT CBaseSplitter::NewOutputPin(const AM_MEDIA_TYPE* pmt, const WCHAR* pName, CSplitterOutputPin** ppPin) {
  if (pmt == nullptr || pName == nullptr || ppPin == nullptr) return E_POINTER;
  // Held from the name check to the insertion, so two calls with the same name cannot both pass
  // the check.
  CAutoLock lock(&m_csPins);
  *ppPin = nullptr;
  if (FindOutputPin(pName) != nullptr) return VFW_E_DUPLICATE_NAME;
  CMediaType type;
  if (FAILED(type.Set(*pmt))) return E_OUTOFMEMORY;

  HRESULT hr = S_OK;
  CSplitterOutputPin* pin = new (std::nothrow) CSplitterOutputPin(this, &hr, pName);
  if (pin == nullptr) return E_OUTOFMEMORY;
  // This call's own reference until the list holds one: any failure below releases it, which
  // destroys the pin exactly once.
  pin->AddRef();
  if (FAILED(hr)) {
    pin->Release();
    return hr;
  }
  // The pin is not in the list yet, so no seek can reach its seeking state: the seeking lock is
  // not needed (and the seeks take it before the pin list, so taking it here would invert them).
  WithEngine([this, pin](CMkvElementParser*) {
    pin->SetStreamLength(m_rtFileDuration);
    return S_OK;
  });
  // On success the pin has two references, this call's and the list's. The final release leaves
  // one; the failure path below gives back both.
  if (!AddOutputPin(pin)) {
    pin->Release();
    return E_OUTOFMEMORY;
  }
  if (FAILED(pin->AddMediaType(type))) {
    // AddOutputPin succeeded under the lock still held, so Find is certain to return a position.
    m_outputPins.Remove(m_outputPins.Find(pin));
    IncrementPinVersion();
    pin->Release();  // the list's
    pin->Release();  // this call's: the pin goes
    return E_OUTOFMEMORY;
  }
  *ppPin = pin;
  WithEngine([pin](CMkvElementParser* engine) {
    // Without an engine the pin's byte length is simply not set, and creation still succeeds.
    if (engine != nullptr) pin->SetByteLength(engine->FileLength());
    return S_OK;
  });
  pin->Release();  // the list's reference remains
  return S_OK;
}

// The three wrappers differ only in the builder they pass. With create set, the call comes back
// through the sink to CreateOutputPin and NewOutputPin; otherwise the types go to the pin in
// *ppPin.
HRESULT CMkvSplitter::BuildVideoMediaType(CTrackEntry* track, CSplitterOutputPin** ppPin, BOOL create) {
  return BuildTrackMediaType(this, BuildVideoTypes, track, ppPin, create);
}

HRESULT CMkvSplitter::BuildAudioMediaType(CTrackEntry* track, CSplitterOutputPin** ppPin, BOOL create) {
  return BuildTrackMediaType(this, BuildAudioTypes, track, ppPin, create);
}

HRESULT CMkvSplitter::BuildSubtitleMediaType(CTrackEntry* track, CSplitterOutputPin** ppPin, BOOL create) {
  return BuildTrackMediaType(this, BuildSubtitleTypes, track, ppPin, create);
}
