// The platform's player interfaces: the stream menu over the track records, chapter markers and
// the file's descriptive text.
#include "filter/standard_interfaces.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "engine/engine.h"
#include "filter/base_splitter.h"
#include "filter/mkv_interfaces.h"
#include "filter/languages.h"
#include "filter/output_pin.h"
#include "matroska/codec_id.h"
#include "matroska/segment.h"
#include "matroska/segment_info.h"
#include "matroska/tracks.h"
#include "mediatype/builders.h"
#include "platform/comrt/comrt.h"
#include "platform/dshow/combase.h"
#include "platform/dshow/mtype.h"
#include "platform/os/text.h"
#include "platform/os/trace.h"

namespace {

// Answers the player's queries about streams, chapters and descriptive text from the records of
// the open file. Count, Info and Enable each rebuild the menu with StreamList, so an index means
// the same entry in all three while the tracks are unchanged. Enable first checks the new track's
// types against the connected peer, then moves the selection inside SwitchTracks, and only after
// that asks the graph to reconnect a stopped pin. Chapter, tag and attachment queries all pass
// through Metadata, which loads once per file and keeps the result under m_csMetadata until
// ReleaseMetadata drops it.
constexpr DWORD kGroupVideo = 0;
constexpr DWORD kGroupAudio = 1;
constexpr DWORD kGroupSubtitle = 2;
constexpr char kNoSubtitles[] = "No subtitles";

// One menu line. The track pointer is borrowed from the segment's records, so an entry must not
// outlive the open file.
struct StreamEntry {
  CTrackEntry* track;  // null: "No subtitles"
  DWORD group;
};

// The group of a track type, or -1 for a type the menu does not list.
int GroupOf(std::uint64_t trackType) {
  switch (trackType) {
    case TRACK_TYPE_VIDEO: return static_cast<int>(kGroupVideo);
    case TRACK_TYPE_AUDIO: return static_cast<int>(kGroupAudio);
    case TRACK_TYPE_SUBTITLE: return static_cast<int>(kGroupSubtitle);
    default: return -1;
  }
}

// The reverse of GroupOf for the three groups StreamList hands out; a value other than video or
// audio is taken as subtitles.
std::uint64_t TrackTypeOfGroup(DWORD group) {
  return group == kGroupVideo ? TRACK_TYPE_VIDEO : group == kGroupAudio ? TRACK_TYPE_AUDIO : TRACK_TYPE_SUBTITLE;
}

// The name under which Enable looks up the group's output pin, so it has to equal the name the pin
// carries.
const WCHAR* PinNameOfGroup(DWORD group) {
  return group == kGroupVideo ? NV_WIDE("Video") : group == kGroupAudio ? NV_WIDE("Audio") : NV_WIDE("Subtitle");
}

// The menu of the segment (see the header).
std::vector<StreamEntry> StreamList(const CSegment* segment) {
  // For a file with one usable video, audio and subtitle track, in that order, the list holds
  // indexes 0, 1 and 2 for the tracks and 3 for the "No subtitles" entry. A null segment gives an
  // empty list, which makes each index invalid to the callers.
  std::vector<StreamEntry> list;
  if (segment == nullptr) return list;
  bool subtitles = false;
  for (CTracks* tracks : segment->m_tracksList) {
    for (CTrackEntry* track : tracks->m_entries) {
      const int group = GroupOf(track->TrackType());
      // A skipped track takes no index, so a menu index is not a track number: with an unusable
      // second track, the third track gets index 1.
      if (group < 0 || !HasSupportedEncodings(track) || FAILED(CheckTrackMediaTypes(track))) continue;
      list.push_back(StreamEntry{track, static_cast<DWORD>(group)});
      subtitles = subtitles || group == static_cast<int>(kGroupSubtitle);
    }
  }
  // The null track stands for switching subtitles off. It is added after both loops so that it
  // stays last even when the file has several Tracks elements.
  if (subtitles) list.push_back(StreamEntry{nullptr, kGroupSubtitle});
  return list;
}

// Whether a track of this type is selected in the whole segment. Unlike StreamList it needs a
// non-null segment; the callers have already found an entry in the list, which proves there is
// one.
bool AnySelected(const CSegment* segment, std::uint64_t trackType) {
  for (CTracks* tracks : segment->m_tracksList) {
    for (CTrackEntry* track : tracks->m_entries) {
      if (track->TrackType() == trackType && track->m_bSelected) return true;
    }
  }
  return false;
}

// Folds the three forms of no text (null buffer, empty buffer, leading zero byte) into null, so
// that callers need one test. The result points into the buffer and lives no longer than it.
const char* Text(const ValueBuffer* value) {
  return value != nullptr && !value->empty() && value->c_str()[0] != 0 ? value->c_str() : nullptr;
}

// The track's language code: the IETF tag when present, else the ISO 639-2 code.
const char* LanguageCode(const CTrackEntry* track) {
  if (const char* ietf = Text(track->LanguageIetf())) return ietf;
  return Text(&track->Language());
}

// UTF-8 to the platform's wide text (invalid sequences as the conversion replaces them).
std::basic_string<WCHAR> Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  // The first call only measures. As the byte count is passed instead of -1, neither the input nor
  // the returned length includes a terminator, and TaskMemWide adds its own.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::basic_string<WCHAR> wide(static_cast<std::size_t>(length), WCHAR{0});
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// A copy of text as UTF-16 in task memory, or null when memory runs out.
WCHAR* TaskMemWide(const std::string& text) {
  const std::basic_string<WCHAR> wide = Utf8ToWide(text);
  // One unit more than the text for the terminating zero. The block is from CoTaskMemAlloc because
  // it is handed to the client of Info, who releases it with CoTaskMemFree.
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, wide.data(), wide.size() * sizeof(WCHAR));
  copy[wide.size()] = 0;
  return copy;
}

// Equal when the three GUIDs and the format block agree byte for byte; the other members, such as
// the sample size, are not compared. The size test comes before memcmp so that it never reads past
// the shorter block, and an empty block is not dereferenced.
bool SameType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype &&
         a.cbFormat == b.cbFormat && (a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0);
}

}  // namespace

// Builds the name from left to right: language, title, a type word if both are missing, the codec
// detail, then the flags. A null track is the entry that turns subtitles off.
std::string StreamMenuName(const CTrackEntry* track) {
  if (track == nullptr) return kNoSubtitles;
  std::string name;
  const char* code = LanguageCode(track);
  // "und" is the code for an undetermined language, so it adds nothing to the name and the title
  // or the type word leads instead.
  if (code != nullptr && std::strcmp(code, "und") != 0) name = LanguageName(code);
  if (const char* title = Text(track->Name())) {
    if (!name.empty()) name += " - ";
    name += title;
  }
  // Reached with an empty name only when there was neither a language name nor a title, so an
  // entry never starts with the bare bracket.
  if (name.empty()) {
    name = track->TrackType() == TRACK_TYPE_VIDEO ? "Video" : track->TrackType() == TRACK_TYPE_AUDIO ? "Audio" : "Subtitle";
  }
  std::string codec = CodecValueName(track->Codec());
  // rfind with position 0 can match only at the start, so this is a prefix test: "CODEC_AAC"
  // becomes "AAC", and a name without the prefix stays whole.
  if (codec.rfind("CODEC_", 0) == 0) codec = codec.substr(6);
  // snprintf is bounded by this size, so at most 95 characters and the terminator are written.
  char detail[96];
  if (track->TrackType() == TRACK_TYPE_AUDIO && track->Audio() != nullptr) {
    std::snprintf(detail, sizeof detail, " [%s, %llu ch]", codec.c_str(),
                  static_cast<unsigned long long>(track->Audio()->m_channels));
  } else if (track->TrackType() == TRACK_TYPE_VIDEO && track->Video() != nullptr) {
    std::snprintf(detail, sizeof detail, " [%s, %llux%llu]", codec.c_str(),
                  static_cast<unsigned long long>(track->Video()->m_pixelWidth),
                  static_cast<unsigned long long>(track->Video()->m_pixelHeight));
  } else {
    // Subtitle tracks come here, and so do audio and video tracks without their detail record,
    // which would otherwise be read through null.
    std::snprintf(detail, sizeof detail, " [%s]", codec.c_str());
  }
  name += detail;
  if (track->m_flagDefault != 0) name += " (Default)";
  if (track->m_flagForced != 0) name += " (Forced)";
  return name;
}

CPlayerControls::CPlayerControls(CBaseSplitter* filter, CMkvSplitterControls* controls)
    : m_pFilter(filter), m_pControls(controls) {}

// Each cast selects the base whose vtable the client asked for. IDispatch itself is not answered
// here, although two of the interfaces derive from it.
HRESULT CPlayerControls::QueryPlayerInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == kIID_AMStreamSelect) return GetInterface(static_cast<IAMStreamSelect*>(this), ppv);
  if (riid == kIID_AMExtendedSeeking) return GetInterface(static_cast<IAMExtendedSeeking*>(this), ppv);
  if (riid == kIID_AMMediaContent) return GetInterface(static_cast<IAMMediaContent*>(this), ppv);
  return E_NOINTERFACE;
}

// ---- IAMStreamSelect ------------------------------------------------------------------------------

STDMETHODIMP CPlayerControls::Count(DWORD* pcStreams) {
  if (pcStreams == nullptr) return E_POINTER;
  // The list is built inside the callback, while the engine is held; only the number leaves it.
  m_pFilter->WithEngine([pcStreams](CMkvElementParser* engine) {
    *pcStreams = static_cast<DWORD>(StreamList(engine != nullptr ? engine->Segment() : nullptr).size());
    return S_OK;
  });
  return S_OK;
}

// Everything that can fail, the media type and the name, is made before the first out pointer is
// written, so a failing call leaves the caller's variables untouched.
STDMETHODIMP CPlayerControls::Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid,
                                   DWORD* pdwGroup, WCHAR** ppszName, IUnknown** ppObject, IUnknown** ppUnk) {
  return m_pFilter->WithEngine([&](CMkvElementParser* engine) -> HRESULT {
    const CSegment* segment = engine != nullptr ? engine->Segment() : nullptr;
    const std::vector<StreamEntry> list = StreamList(segment);
    // The sign is tested first because the cast would turn a negative index into a huge one. With
    // no file the list is empty and each index ends here.
    if (lIndex < 0 || static_cast<std::size_t>(lIndex) >= list.size()) return E_INVALIDARG;
    const StreamEntry& entry = list[static_cast<std::size_t>(lIndex)];
    AM_MEDIA_TYPE* type = nullptr;
    // The "No subtitles" entry has no track to build a type from, so its *ppmt becomes null.
    if (ppmt != nullptr && entry.track != nullptr) {
      TrackSettings settings;
      CTrackMediaTypes types;
      HRESULT hr = GetTrackSettings(entry.track, &settings);
      if (SUCCEEDED(hr)) {
        hr = BuildTrackTypes(settings, BuildContext{m_pFilter, m_pFilter->PictureInfo(), m_pFilter->DefaultVobSub(), true},
                             &types);
      }
      // A build that succeeds but yields no type would return a success code without a result, so
      // it is turned into E_FAIL.
      if (FAILED(hr) || types.count == 0) return FAILED(hr) ? hr : E_FAIL;
      const AM_MEDIA_TYPE first = types.types[0].AsAmMediaType();
      // The built types are local and end with this callback, so the caller receives a copy of its
      // own, to be released with DeleteMediaType.
      type = CreateMediaType(&first);
      if (type == nullptr) return E_OUTOFMEMORY;
    }
    WCHAR* name = nullptr;
    if (ppszName != nullptr) {
      name = TaskMemWide(StreamMenuName(entry.track));
      if (name == nullptr) {
        // The type has not been handed over yet, so it is still this method's to release.
        if (type != nullptr) DeleteMediaType(type);
        return E_OUTOFMEMORY;
      }
    }
    if (ppmt != nullptr) *ppmt = type;
    if (ppszName != nullptr) *ppszName = name;
    if (pdwFlags != nullptr) {
      // "No subtitles" has no selection flag of its own: it counts as enabled exactly when no
      // subtitle track is selected, so the subtitle group still shows a current entry.
      const bool enabled = entry.track != nullptr ? entry.track->m_bSelected != 0
                                                  : !AnySelected(segment, TRACK_TYPE_SUBTITLE);
      *pdwFlags = enabled ? AMSTREAMSELECTINFO_ENABLED : 0;
    }
    if (plcid != nullptr) *plcid = entry.track != nullptr ? LanguageLcid(LanguageCode(entry.track)) : 0;
    if (pdwGroup != nullptr) *pdwGroup = entry.group;
    if (ppObject != nullptr) *ppObject = nullptr;
    if (ppUnk != nullptr) *ppUnk = nullptr;
    return S_OK;
  });
}

// Works in three steps: find the entry and return early if it is current, test the new track's
// types with nothing changed yet, then move the selection under SwitchTracks. A refused type
// therefore leaves the old track running.
STDMETHODIMP CPlayerControls::Enable(LONG lIndex, DWORD dwFlags) {
  // Switching a stream off (0) or enabling all of them is refused; subtitles are switched off by
  // enabling the "No subtitles" entry.
  if (dwFlags != AMSTREAMSELECTENABLE_ENABLE) return E_NOTIMPL;
  // The engine and its track records stay while the file is connected; the switch itself runs
  // under the filter's state locks.
  CSegment* segment = nullptr;
  m_pFilter->WithEngine([&segment](CMkvElementParser* engine) {
    segment = engine != nullptr ? engine->Segment() : nullptr;
    return S_OK;
  });
  const std::vector<StreamEntry> list = StreamList(segment);
  // Without a file the list is empty and the call ends here, so segment is not null in the code
  // below.
  if (lIndex < 0 || static_cast<std::size_t>(lIndex) >= list.size()) return E_INVALIDARG;
  const StreamEntry entry = list[static_cast<std::size_t>(lIndex)];
  const std::uint64_t trackType = TrackTypeOfGroup(entry.group);
  // The same test Info uses for its enabled flag, so choosing the entry shown as current does not
  // disturb the stream.
  if (entry.track != nullptr ? entry.track->m_bSelected != 0 : !AnySelected(segment, trackType)) return S_OK;
  Trace(4, "MKVSplitter 0x%x stream select %d (group %d)", TraceAddress(m_pFilter), static_cast<int>(lIndex),
        static_cast<int>(entry.group));

  CSplitterOutputPin* pin = m_pFilter->FindOutputPin(PinNameOfGroup(entry.group));
  if (pin == nullptr) return E_FAIL;
  // The three builders share one signature, so the group picks one here and the switch below calls
  // it without knowing which.
  HRESULT (CBaseSplitter::*build)(CTrackEntry*, CSplitterOutputPin**, BOOL) =
      entry.group == kGroupVideo   ? &CBaseSplitter::BuildVideoMediaType
      : entry.group == kGroupAudio ? &CBaseSplitter::BuildAudioMediaType
                                   : &CBaseSplitter::BuildSubtitleMediaType;

  // The new track's types against the connection: one the same as the connected type needs
  // nothing (a consumer of the splitter's own text type keeps it from track to track); otherwise,
  // while streaming, the first the peer accepts goes downstream, and while stopped the pin is
  // reconnected.
  bool typeChanges = false;
  CMediaType newType;
  // An unconnected pin has no peer to satisfy, and "No subtitles" brings no new type; in both
  // cases typeChanges stays false and only the selection moves.
  if (entry.track != nullptr && pin->IsConnected()) {
    TrackSettings settings;
    CTrackMediaTypes types;
    HRESULT hr = GetTrackSettings(entry.track, &settings);
    if (SUCCEEDED(hr)) {
      hr = BuildTrackTypes(settings, BuildContext{m_pFilter, m_pFilter->PictureInfo(), m_pFilter->DefaultVobSub(), true},
                           &types);
    }
    if (FAILED(hr)) return hr;
    if (types.count == 0) return E_FAIL;
    typeChanges = true;
    // Starts as changed and stops at the first match, so it is enough that one of the offered
    // types, not necessarily the first, equals the connected one.
    for (int i = 0; i < types.count && typeChanges; ++i) {
      typeChanges = !SameType(pin->CurrentMediaType(), types.types[i].AsAmMediaType());
    }
    if (typeChanges && m_pFilter->State() != State_Stopped) {
      // The peer is asked before SwitchTracks is entered, since after that the old selection would
      // already be cleared.
      IPin* peer = pin->GetConnected();
      int accepted = -1;
      // The loop ends as soon as a type is accepted, before newType is set again, so newType still
      // holds the accepted type when it is passed on below. With no peer the loop does not run and
      // the switch is refused.
      for (int i = 0; peer != nullptr && i < types.count && accepted < 0; ++i) {
        if (FAILED(newType.Set(types.types[i].AsAmMediaType()))) return E_OUTOFMEMORY;
        if (peer->QueryAccept(&newType) == S_OK) accepted = i;
      }
      if (accepted < 0) return VFW_E_TYPE_NOT_ACCEPTED;
    } else if (typeChanges) {
      const AM_MEDIA_TYPE first = types.types[0].AsAmMediaType();
      if (FAILED(newType.Set(first))) return E_OUTOFMEMORY;
    }
  }

  bool reconnect = false;
  const HRESULT hr = m_pFilter->SwitchTracks([&]() -> HRESULT {
    // The whole group is deselected before the new track is selected, which keeps at most one
    // selected track per type. Tracks of other types are passed over and keep their pins. For "No
    // subtitles" this loop is the entire switch.
    for (CTracks* tracks : segment->m_tracksList) {
      for (CTrackEntry* other : tracks->m_entries) {
        if (other->TrackType() != trackType) continue;
        other->m_bSelected = FALSE;
        other->m_pins.Clear();
      }
    }
    HRESULT result = S_OK;
    if (entry.track != nullptr) {
      // Emptied before the builder runs, so that the pin no longer offers the previous track's
      // types.
      pin->ClearMediaTypes();
      CSplitterOutputPin* target = pin;
      result = (m_pFilter->*build)(entry.track, &target, FALSE);
      if (SUCCEEDED(result)) {
        entry.track->m_pins.Append(pin);
        entry.track->m_bSelected = TRUE;
        if (typeChanges) {
          if (m_pFilter->State() == State_Stopped) {
            // Only noted here: the callback runs under the filter's locks, and the reconnection
            // has to wait until SwitchTracks has returned.
            reconnect = true;
          } else {
            result = pin->SetPendingConnectionType(newType);
          }
        }
      }
    }
    // Runs after a failed build too, so that the control interface's track list follows the flags
    // as they now stand.
    m_pControls->RefreshTrackListSelection(segment);
    // Other success codes are reduced to S_OK, the one success value the client sees from the
    // switch.
    return SUCCEEDED(result) ? S_OK : result;
  });
  if (FAILED(hr) || !reconnect) return hr;
  // Outside the filter's locks: the graph takes its own lock first and then calls the filter.
  return m_pFilter->ReconnectPin(pin, nullptr);
}

// ---- IDispatch ------------------------------------------------------------------------------------

STDMETHODIMP CPlayerControls::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo != nullptr) *pctinfo = 0;
  return E_NOTIMPL;
}
STDMETHODIMP CPlayerControls::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
STDMETHODIMP CPlayerControls::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
STDMETHODIMP CPlayerControls::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

// ---- chapters and tags ------------------------------------------------------------------------------

CPlayerControls::~CPlayerControls() = default;

// Drops the three fields together, as they describe one file; the next call of Metadata loads them
// again.
void CPlayerControls::ReleaseMetadata() {
  CAutoLock lock(&m_csMetadata);
  m_pMetadata.reset();
  // Metadata sets the title only when the file has one, so an old title left here would be
  // reported for the next file.
  m_infoTitle.clear();
  m_firstClusterNs = 0;
}

// A loaded result is returned at once, so the file is read for it only once per open. Null is not
// remembered: a question asked before a file is open does not stop a later one from loading.
const FileMetadata* CPlayerControls::Metadata() {
  CAutoLock lock(&m_csMetadata);
  if (m_pMetadata != nullptr) return m_pMetadata.get();
  // The engine and its Segment stay while the file is connected; the reads go through the byte
  // source, which serialises them with the reading thread's.
  const CSegment* segment = nullptr;
  m_pFilter->WithEngine([&segment](CMkvElementParser* engine) {
    segment = engine != nullptr ? engine->Segment() : nullptr;
    return S_OK;
  });
  CByteSource* source = m_pFilter->GetByteSource();
  if (segment == nullptr || source == nullptr) return nullptr;
  std::unique_ptr<FileMetadata> metadata(new (std::nothrow) FileMetadata());
  if (metadata == nullptr) return nullptr;
  LoadFileMetadata(source, segment, metadata.get());
  m_pMetadata = std::move(metadata);
  if (segment->m_pInfo != nullptr) {
    if (const char* title = Text(segment->m_pInfo->Title())) m_infoTitle = title;
  }
  std::uint64_t scale = segment->TimecodeScale();
  // A zero scale would put the first Cluster at 0 whatever its timecode, so the default is used in
  // its place.
  if (scale == 0) scale = kDefaultTimecodeScale;
  // Timecode times scale gives nanoseconds: timecode 500 with a scale of 1000000 is 500000000 ns,
  // or 0.5 s. Marker times are counted from this point.
  m_firstClusterNs = segment->m_llFirstClusterTimecode * scale;
  // An ordered edition's chapters are on its own timeline, which starts at 0.
  if (m_pMetadata->chapters.Ordered()) m_firstClusterNs = 0;
  return m_pMetadata.get();
}

// Returns a copy made under the lock, so the caller's list stays valid after ReleaseMetadata.
std::vector<AttachedFileRecord> CPlayerControls::AttachmentList() {
  const FileMetadata* metadata = Metadata();
  CAutoLock lock(&m_csMetadata);
  return metadata != nullptr ? metadata->attachments.files : std::vector<AttachedFileRecord>();
}

// The return type is deduced from the visitor, so this definition has to stand above the marker
// methods that use it. Visitors run with m_csMetadata held and must not call anything that takes a
// filter lock.
template <class Visit>
auto CPlayerControls::VisitChapters(Visit&& visit) {
  // A static empty list lets both branches below be lvalues of one type, so visit gets a reference
  // and the chapter list is not copied.
  static const std::vector<ChapterRecord> kNone;
  const FileMetadata* metadata = Metadata();
  CAutoLock lock(&m_csMetadata);
  return visit(metadata != nullptr ? metadata->chapters.Chapters() : kNone);
}

// names is a list in order of preference, ended by null. The text is copied under the lock and
// converted after it is released; *out is null on each failure past the pointer check.
HRESULT CPlayerControls::TextOf(const char* const* names, bool infoTitle, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const FileMetadata* metadata = Metadata();
  std::string text;
  {
    CAutoLock lock(&m_csMetadata);
    if (metadata == nullptr) return VFW_E_NOT_FOUND;
    if (infoTitle && !m_infoTitle.empty()) {
      text = m_infoTitle;
    } else {
      // Stops at the first tag with a non-empty value; a tag that is present but empty passes the
      // turn to the next name.
      for (; *names != nullptr && text.empty(); ++names) {
        if (const std::string* value = metadata->tags.Find(*names)) text = *value;
      }
    }
  }
  if (text.empty()) return VFW_E_NOT_FOUND;
  const std::basic_string<WCHAR> wide = Utf8ToWide(text);
  *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// ---- IAMExtendedSeeking ---------------------------------------------------------------------------

STDMETHODIMP CPlayerControls::get_ExSeekCapabilities(long* pExCapabilities) {
  if (pExCapabilities == nullptr) return E_POINTER;
  *pExCapabilities = kExSeekCanSeek | kExSeekMarkerSeek;
  return S_OK;
}

STDMETHODIMP CPlayerControls::get_MarkerCount(long* pMarkerCount) {
  if (pMarkerCount == nullptr) return E_POINTER;
  *pMarkerCount =
      VisitChapters([](const std::vector<ChapterRecord>& chapters) { return static_cast<long>(chapters.size()); });
  return S_OK;
}

STDMETHODIMP CPlayerControls::get_CurrentMarker(long* pCurrentMarker) {
  if (pCurrentMarker == nullptr) return E_POINTER;
  // Read before the visit, because no filter lock may be taken while m_csMetadata is held.
  const REFERENCE_TIME position = m_pFilter->GetCurrentPosition();
  const long current = VisitChapters([&](const std::vector<ChapterRecord>& chapters) {
    const std::uint64_t origin = m_firstClusterNs;
    long last = 0;
    // Runs through the whole list without stopping, so the last entry in list order that has
    // started wins; i + 1 because markers count from 1.
    for (std::size_t i = 0; i < chapters.size(); ++i) {
      // A chapter that starts before the first Cluster counts from 0; the plain unsigned
      // difference would wrap to a huge time.
      const std::uint64_t start = chapters[i].startNs > origin ? chapters[i].startNs - origin : 0;
      // The position is in units of 100 ns, hence the factor. With the origin at 0.5 s, a chapter
      // at 10 s starts at 9500000000 ns and becomes current at position 95000000.
      if (static_cast<std::uint64_t>(position) * 100 >= start) last = static_cast<long>(i + 1);
    }
    return last;
  });
  *pCurrentMarker = current;
  return S_OK;
}

// Uses the same origin and the same clamp to 0 as get_CurrentMarker, so the two agree: a chapter
// at 10 s with the origin at 0.5 s gives 9.5.
STDMETHODIMP CPlayerControls::GetMarkerTime(long MarkerNum, double* pMarkerTime) {
  if (pMarkerTime == nullptr) return E_POINTER;
  return VisitChapters([&](const std::vector<ChapterRecord>& chapters) {
    // The lower bound is tested first, since the cast and the MarkerNum - 1 below rely on a number
    // of at least 1.
    if (MarkerNum < 1 || static_cast<std::size_t>(MarkerNum) > chapters.size()) return E_INVALIDARG;
    const std::uint64_t origin = m_firstClusterNs;
    const std::uint64_t start = chapters[static_cast<std::size_t>(MarkerNum - 1)].startNs;
    *pMarkerTime = static_cast<double>(start > origin ? start - origin : 0) / 1e9;
    return S_OK;
  });
}

STDMETHODIMP CPlayerControls::GetMarkerName(long MarkerNum, BSTR* pbstrMarkerName) {
  if (pbstrMarkerName == nullptr) return E_POINTER;
  *pbstrMarkerName = nullptr;
  const TrackPreferences& preferences = m_pFilter->Preferences();
  std::basic_string<WCHAR> wide;
  const HRESULT hr = VisitChapters([&](const std::vector<ChapterRecord>& chapters) {
    if (MarkerNum < 1 || static_cast<std::size_t>(MarkerNum) > chapters.size()) return E_INVALIDARG;
    const ChapterRecord& chapter = chapters[static_cast<std::size_t>(MarkerNum - 1)];
    // The fallback when no preferred language matches. A chapter without display strings leaves it
    // null and gets an empty name with S_OK, not an error.
    const ChapterDisplay* chosen = chapter.displays.empty() ? nullptr : &chapter.displays.front();
    bool matched = false;
    // The order of preference decides, not the order in the file: with "ja" as audio language,
    // "en" as subtitle language and displays "en", "ja", the "ja" text is chosen.
    for (const std::vector<std::string>* list : {&preferences.audioLanguages, &preferences.subtitleLanguages}) {
      for (const std::string& language : *list) {
        for (const ChapterDisplay& display : chapter.displays) {
          // break leaves only the innermost loop; the outer loops go on, and matched keeps a less
          // preferred language from replacing the choice.
          if (matched) break;
          if (SameLanguageCode(language.c_str(), display.language.c_str()) ||
              SameLanguageCode(language.c_str(), display.ietf.c_str())) {
            chosen = &display;
            matched = true;
          }
        }
      }
    }
    wide = Utf8ToWide(chosen != nullptr ? chosen->text : std::string());
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  *pbstrMarkerName = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return *pbstrMarkerName != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CPlayerControls::put_PlaybackSpeed(double) { return E_NOTIMPL; }

STDMETHODIMP CPlayerControls::get_PlaybackSpeed(double* pSpeed) {
  if (pSpeed == nullptr) return E_POINTER;
  *pSpeed = m_pFilter->GetPlaybackRate();
  return S_OK;
}

// ---- IAMMediaContent ------------------------------------------------------------------------------

namespace {
// TextOf walks these lists up to the null, so each must end with one; the order within a list is
// the order of preference.
const char* const kTitleTags[] = {"TITLE", nullptr};
const char* const kAuthorTags[] = {"ARTIST", "AUTHOR", nullptr};
const char* const kCopyrightTags[] = {"COPYRIGHT", nullptr};
const char* const kDescriptionTags[] = {"DESCRIPTION", "COMMENT", "SUMMARY", nullptr};
}  // namespace

STDMETHODIMP CPlayerControls::get_AuthorName(BSTR* p) { return TextOf(kAuthorTags, false, p); }
// The only text that looks at the Info Title; the tag list is used when that title is empty.
STDMETHODIMP CPlayerControls::get_Title(BSTR* p) { return TextOf(kTitleTags, true, p); }
STDMETHODIMP CPlayerControls::get_Description(BSTR* p) { return TextOf(kDescriptionTags, false, p); }
STDMETHODIMP CPlayerControls::get_Copyright(BSTR* p) { return TextOf(kCopyrightTags, false, p); }
STDMETHODIMP CPlayerControls::get_Rating(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CPlayerControls::get_BaseURL(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CPlayerControls::get_LogoURL(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CPlayerControls::get_LogoIconURL(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CPlayerControls::get_WatermarkURL(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CPlayerControls::get_MoreInfoURL(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CPlayerControls::get_MoreInfoBannerImage(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CPlayerControls::get_MoreInfoBannerURL(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CPlayerControls::get_MoreInfoText(BSTR*) { return E_NOTIMPL; }
