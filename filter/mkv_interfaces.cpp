// The control interfaces of the splitter filter: feature codes, track information and the track
// list, track switching while stopped, position to time, and the presentation-graphics queries.
#include "filter/mkv_interfaces.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "filter/base_splitter.h"
#include "filter/output_pin.h"
#include "filter/track_info.h"
#include "matroska/codec_id.h"
#include "matroska/segment.h"
#include "matroska/tracks.h"
#include "platform/dshow/combase.h"
#include "platform/dshow/output_queue.h"
#include "platform/os/trace.h"

namespace {

// QueryFeature's accepted features and ExecFeature's type range.
constexpr DWORD kQueryFeatureA = 1;
constexpr DWORD kQueryFeatureB = 259;
constexpr DWORD kExecFeatureFirst = 1;
constexpr DWORD kExecFeatureLast = 5;

// A delivery queue holding this many entries counts as full for the renderer.
constexpr LONG kFullVideoQueue = 100;

// Room for 255 characters and the terminator. MakeTrackName formats into a buffer of this size, so
// a long language text shortens the display name instead of running past the end.
constexpr std::size_t kNameBuffer = 256;

// The three kinds of track switching handles.
struct TrackKind {
  std::uint64_t trackType;
  bool (*isCodec)(std::uint64_t);
  const WCHAR* pinName;
  // A pointer to the filter's member function that builds the media types for this kind.
  // SwitchProg calls it on m_pFilter, which lets one loop serve all three kinds.
  HRESULT (CBaseSplitter::*build)(CTrackEntry*, CSplitterOutputPin**, BOOL);
};

// These wrappers give the table one exact function type to point to, whatever the signatures in
// matroska/codec_id.h are.
bool VideoCodec(std::uint64_t codec) { return IsVideoCodec(codec); }
bool AudioCodec(std::uint64_t codec) { return IsAudioCodec(codec); }
bool SubtitleCodec(std::uint64_t codec) { return IsSubtitleCodec(codec); }

// The row order is also the index order of pids and done in SwitchProg: 0 video, 1 audio, 2
// subtitle. Reordering the rows means reordering pids there as well, and a new row also needs
// kKindCount raised.
const TrackKind kKinds[] = {
    {TRACK_TYPE_VIDEO, VideoCodec, NV_WIDE("Video"), &CBaseSplitter::BuildVideoMediaType},
    {TRACK_TYPE_AUDIO, AudioCodec, NV_WIDE("Audio"), &CBaseSplitter::BuildAudioMediaType},
    {TRACK_TYPE_SUBTITLE, SubtitleCodec, NV_WIDE("Subtitle"), &CBaseSplitter::BuildSubtitleMediaType},
};
constexpr int kKindCount = 3;

// Gives the row of kKinds for a track type, or -1 for a type the table does not have. The result
// is used as an array index, so a caller must test for -1 first.
int KindOf(std::uint64_t trackType) {
  for (int k = 0; k < kKindCount; ++k) {
    if (kKinds[k].trackType == trackType) return k;
  }
  return -1;
}

// Copies length bytes and adds the terminator, which length does not count. The memory must come
// from malloc because FreeTrackList releases these texts with std::free.
char* CopyText(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

// The subtitle time as the renderer counts it: x 1000 / 9, truncated toward zero. Split so that
// the multiplication overflows only when the result itself does not fit (it then wraps).
LONGLONG RendererTime(LONGLONG rtTime) {
  // For 10 the quotient is 1 and the rest 1, giving 1000 + 111 = 1111, the same as 10000 / 9
  // truncated. Both parts carry the sign of the input, so -10 gives -1111.
  const LONGLONG whole = rtTime / 9;
  const LONGLONG rest = rtTime % 9;
  // The rest lies between -8 and 8, so its product is at most 8000 in size. The sum is formed in
  // unsigned arithmetic because wrapping is defined there, while signed overflow is not.
  const auto scaled = static_cast<std::uint64_t>(whole) * 1000u + static_cast<std::uint64_t>(rest * 1000 / 9);
  return static_cast<LONGLONG>(scaled);
}

}  // namespace

// ---- track names and the track list -----------------------------------------------------------

HRESULT MakeTrackName(const CTrackEntry* track, int index, char** ppName, char** ppLanguage) {
  if (track == nullptr || ppName == nullptr || ppLanguage == nullptr) return E_POINTER;
  *ppName = nullptr;
  *ppLanguage = nullptr;
  char buffer[kNameBuffer];
  const ValueBuffer& language = track->Language();
  // A language whose first character is the terminator counts as absent, so no name ends in empty
  // parentheses.
  const bool hasLanguage = !language.empty() && language.length() > 0 && language.c_str()[0] != 0;
  if (track->TrackType() == TRACK_TYPE_VIDEO) {
    std::snprintf(buffer, sizeof buffer, "Video");
  } else {
    const char* kind = track->TrackType() == TRACK_TYPE_AUDIO ? "Audio" : "Subtitle";
    // The index is a running count; + 1 is done in 64 bits so that no count can overflow here.
    const long long number = static_cast<long long>(index) + 1;
    // The language follows the number directly, without a space: index 1 with "eng" on an audio
    // track gives "Audio 2(eng)".
    if (hasLanguage) {
      std::snprintf(buffer, sizeof buffer, "%s %lld(%s)", kind, number, language.c_str());
    } else {
      std::snprintf(buffer, sizeof buffer, "%s %lld", kind, number);
    }
  }
  // The length is taken from the buffer and not from snprintf's return value, which would be the
  // uncut length and could exceed the buffer.
  char* name = CopyText(buffer, std::strlen(buffer));
  if (name == nullptr) return E_OUTOFMEMORY;
  // The language is copied from the track itself, so it stays whole even where the display name
  // was cut.
  if (track->TrackType() != TRACK_TYPE_VIDEO && hasLanguage) {
    char* copy = CopyText(language.c_str(), std::strlen(language.c_str()));
    if (copy == nullptr) {
      // Neither out pointer has been set yet, so the name has no owner but this function. The
      // caller sees two null pointers along with the error.
      std::free(name);
      return E_OUTOFMEMORY;
    }
    *ppLanguage = copy;
  }
  *ppName = name;
  return S_OK;
}

// Each pNext is read before its node is freed. Null texts need no test because std::free ignores
// null, which also makes a half-filled entry from NewTrackList acceptable here.
void FreeTrackList(TrackListProgram* program) {
  while (program != nullptr) {
    TrackListEntry* entry = program->pFirstEntry;
    while (entry != nullptr) {
      TrackListEntry* next = entry->pNext;
      std::free(entry->pszName);
      std::free(entry->pszLanguage);
      std::free(entry);
      entry = next;
    }
    TrackListProgram* next = program->pNext;
    std::free(program);
    program = next;
  }
}

namespace {

// The track list of the segment as it stands: one program, one entry per track whose encodings
// can be undone. Null *out on failure.
HRESULT NewTrackList(const CSegment* segment, TrackListProgram** out) {
  *out = nullptr;
  // calloc supplies the zeros of the reserved fields and the null pointers that end the lists, so
  // the structure can be passed to FreeTrackList at any point while it is being built.
  auto* program = static_cast<TrackListProgram*>(std::calloc(1, sizeof(TrackListProgram)));
  if (program == nullptr) return E_OUTOFMEMORY;
  program->dwProgramNumber = 1;
  // Holds the address of the pointer that the next entry goes into. The first entry needs no
  // special case, and the entries keep the order of the track records.
  TrackListEntry** tail = &program->pFirstEntry;
  int audioIndex = 0;
  int subtitleIndex = 0;
  for (const CTracks* tracks : segment->m_tracksList) {
    for (const CTrackEntry* track : tracks->m_entries) {
      // A skipped track uses up no number: if the first of two audio tracks is left out, the
      // second is listed as "Audio 1".
      if (!HasSupportedEncodings(track)) continue;
      auto* entry = static_cast<TrackListEntry*>(std::calloc(1, sizeof(TrackListEntry)));
      if (entry == nullptr) {
        FreeTrackList(program);
        return E_OUTOFMEMORY;
      }
      *tail = entry;
      // The entry is linked before it is filled, so the FreeTrackList calls on the failure paths
      // below reach it too.
      tail = &entry->pNext;
      entry->dwTrackNumber = static_cast<DWORD>(track->TrackNumber());
      entry->dwSelected = track->m_bSelected ? 1 : 0;
      // Stays -1 for a type that is neither video, audio nor subtitle. Such a track keeps its
      // entry with number and selected flag, but its codec stays 0 and its texts null.
      int index = -1;
      switch (track->TrackType()) {
        case TRACK_TYPE_VIDEO: index = 0; break;
        // Audio and subtitles are counted apart and across all Tracks elements: audio, subtitle,
        // audio become "Audio 1", "Subtitle 1", "Audio 2".
        case TRACK_TYPE_AUDIO: index = audioIndex++; break;
        case TRACK_TYPE_SUBTITLE: index = subtitleIndex++; break;
        default: break;
      }
      if (index < 0) continue;
      entry->dwCodec = static_cast<DWORD>(track->Codec());
      const HRESULT hr = MakeTrackName(track, index, &entry->pszName, &entry->pszLanguage);
      if (FAILED(hr)) {
        FreeTrackList(program);
        return hr;
      }
    }
  }
  *out = program;
  return S_OK;
}

}  // namespace

// ---- CMkvSplitterControls -----------------------------------------------------------------------

CMkvSplitterControls::CMkvSplitterControls(CBaseSplitter* filter) : m_pFilter(filter) {}

CMkvSplitterControls::~CMkvSplitterControls() = default;

// Defined here because the header only forward-declares MkvTrackInfo. The unique_ptr members call
// these on reset and on destruction, so each list goes through its own free function.
void CMkvSplitterControls::TrackInfoFree::operator()(MkvTrackInfo* head) const { FreeTrackInfoList(head); }
void CMkvSplitterControls::TrackListFree::operator()(TrackListProgram* program) const { FreeTrackList(program); }

// The casts matter: each interface is a separate base with its own function table, and a client
// must receive the pointer to the one it asked for.
HRESULT CMkvSplitterControls::QueryControlInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMkvSplitter) return GetInterface(static_cast<IMkvSplitter*>(this), ppv);
  if (riid == IID_IMkvSplitterSpecialFeature) return GetInterface(static_cast<IMkvSplitterSpecialFeature*>(this), ppv);
  if (riid == IID_IMKVSplitterNewFeature) return GetInterface(static_cast<IMKVSplitterNewFeature*>(this), ppv);
  if (riid == IID_IBD_PGSrc) return GetInterface(static_cast<IBD_PGSrc*>(this), ppv);
  return E_NOINTERFACE;
}

STDMETHODIMP CMkvSplitterControls::SetOption(LONG option, LONG value1, LONG) {
  TrackPreferences& preferences = m_pFilter->Preferences();
  switch (option) {
    case kOptionSubtitleMode:
      // The check comes before the cast, so no value outside the enumeration is stored. It relies
      // on Always being the highest mode.
      if (value1 < 0 || value1 > static_cast<LONG>(SubtitleMode::Always)) return E_INVALIDARG;
      preferences.subtitleMode = static_cast<SubtitleMode>(value1);
      return S_OK;
    case kOptionAudioLanguage:
    case kOptionSubtitleLanguage: {
      // A reference to the filter's own list, so that both language options share the decoding
      // below. Repeated calls append, which keeps the languages in the order they were given.
      std::vector<std::string>& list =
          option == kOptionAudioLanguage ? preferences.audioLanguages : preferences.subtitleLanguages;
      if (value1 == 0) {
        list.clear();
        return S_OK;
      }
      // Three letters at most, and the zero fill leaves the terminator in place for emplace_back.
      char code[4] = {};
      // Unsigned, so that a value with the top bit set shifts down without sign extension.
      const auto packed = static_cast<std::uint32_t>(value1);
      int length = 0;
      for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((packed >> shift) & 0xFF);
        // Only zero bytes ahead of the first letter are skipped. 0x006A706E skips one byte and
        // yields "jpn"; 0x00650000 reads 'e' and then fails the letter test at the following zero.
        if (c == 0 && length == 0) continue;
        if (length == 3 || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return E_INVALIDARG;
        code[length++] = c;
      }
      // A single letter is refused, for example 0x00000065. The list is changed only after the
      // whole code has passed, so a refused call leaves it as it was.
      if (length < 2) return E_INVALIDARG;
      list.emplace_back(code);
      return S_OK;
    }
    default: return S_OK;
  }
}

STDMETHODIMP CMkvSplitterControls::SetFeature(DWORD type, void* data) {
  if (data == nullptr) return E_POINTER;
  switch (type) {
    case kSetFeatureRefused: return E_FAIL;
    case kSetFeatureAccepted: return S_OK;
    case kSetFeatureSwitchTracks: return SwitchProg(static_cast<const SwitchRequest*>(data));
    case kSetFeatureSubtitlesEnabled: {
      DWORD enabled = 0;
      // Copied bytewise, so data needs no particular alignment; exactly four bytes are read.
      std::memcpy(&enabled, data, sizeof enabled);
      m_pFilter->SetSubtitlesEnabled(static_cast<BOOL>(enabled));
      return S_OK;
    }
    default: return E_NOTIMPL;
  }
}

STDMETHODIMP CMkvSplitterControls::GetFeature(DWORD type, void* out) {
  if (out == nullptr) return E_POINTER;
  switch (type) {
    case kGetFeatureRate: {
      const double rate = m_pFilter->GetPlaybackRate();
      std::memcpy(out, &rate, sizeof rate);
      return S_OK;
    }
    case kGetFeaturePosition: {
      const LONGLONG position = m_pFilter->GetCurrentPosition();
      std::memcpy(out, &position, sizeof position);
      return S_OK;
    }
    case kGetFeatureTrackInfo: {
      MkvTrackInfo* head = nullptr;
      // Each request builds a new list and frees the one handed out before, so a client must drop
      // its earlier pointer when it asks again.
      const HRESULT hr = GetTrackInfo(&head);
      // The address is handed out as the client's pointer width.
      if (SUCCEEDED(hr)) std::memcpy(out, &head, sizeof head);
      return hr;
    }
    case kGetFeatureTrackList: {
      // Asked first so that a missing engine is answered with E_POINTER. BuildTrackList would
      // answer E_FAIL, which is left for an engine that has no Segment.
      if (m_pFilter->WithEngine([](CMkvElementParser* engine) { return engine != nullptr ? S_OK : E_POINTER; }) !=
          S_OK) {
        return E_POINTER;
      }
      const HRESULT hr = BuildTrackList();
      if (FAILED(hr)) return hr;
      TrackListProgram* list = nullptr;
      {
        // The lock covers only the reading of the pointer. The client then reads the list without
        // it, and the address holds until ReleaseTrackList.
        CAutoLock lock(&m_csControls);
        list = m_pTrackList.get();
      }
      std::memcpy(out, &list, sizeof list);
      return S_OK;
    }
    case kGetFeatureDefaultChoice: {
      bool open = false;
      // The answer travels through the captured flag, as the lambda's own result is an HRESULT. An
      // engine without a Segment does not count as an open file.
      m_pFilter->WithEngine([&open](CMkvElementParser* engine) {
        open = engine != nullptr && engine->Segment() != nullptr;
        return S_OK;
      });
      if (!open) return E_FAIL;
      const DefaultChoice& choice = m_pFilter->LastDefaultChoice();
      DefaultChoiceRecord record{};
      for (int k = 0; k < 3; ++k) {
        record.dwTrackNumber[k] = static_cast<DWORD>(choice.track[k]);
        record.dwReason[k] = static_cast<DWORD>(choice.reason[k]);
      }
      std::memcpy(out, &record, sizeof record);
      return S_OK;
    }
    case kGetFeatureHdrMetadata: return GetHdrMetadata(static_cast<HdrMetadataRecord*>(out));
    default: return E_NOTIMPL;
  }
}

namespace {

// The record of one track's Colour element; S_FALSE when it gives neither part.
HRESULT FillHdrMetadata(const CTrackEntry* track, HdrMetadataRecord* record) {
  // Set before any return, so the caller learns which track was examined even when the answer is
  // S_FALSE; with a request for track 0 it has no other way to know.
  record->dwTrackNumber = static_cast<DWORD>(track->TrackNumber());
  const CVideo* video = track->Video();
  if (video == nullptr || !video->m_colour.m_bPresent) return S_FALSE;
  const CColour& colour = video->m_colour;
  // One nonzero value is enough to report the pair; the other is then handed out as 0.
  if (colour.m_maxCLL != 0 || colour.m_maxFALL != 0) {
    record->dwFlags |= kHdrLightLevel;
    // Limited to the largest 32-bit value before the cast. A plain cast would keep the low bits
    // and turn 0x100000001 into 1.
    record->dwMaxCLL = static_cast<DWORD>(std::min<std::uint64_t>(colour.m_maxCLL, 0xFFFFFFFFu));
    record->dwMaxFALL = static_cast<DWORD>(std::min<std::uint64_t>(colour.m_maxFALL, 0xFFFFFFFFu));
  }
  if (colour.m_bMasteringPresent) {
    const CMasteringMetadata& m = colour.m_mastering;
    record->dwFlags |= kHdrMastering;
    record->primaries[0][0] = m.m_primaryRX;
    record->primaries[0][1] = m.m_primaryRY;
    record->primaries[1][0] = m.m_primaryGX;
    record->primaries[1][1] = m.m_primaryGY;
    record->primaries[2][0] = m.m_primaryBX;
    record->primaries[2][1] = m.m_primaryBY;
    record->whitePoint[0] = m.m_whitePointX;
    record->whitePoint[1] = m.m_whitePointY;
    record->luminanceMax = m.m_luminanceMax;
    record->luminanceMin = m.m_luminanceMin;
  }
  return record->dwFlags != 0 ? S_OK : S_FALSE;
}

}  // namespace

HRESULT CMkvSplitterControls::GetHdrMetadata(HdrMetadataRecord* out) {
  // The size is checked before anything else is read or written, because the copy at the end
  // writes a whole HdrMetadataRecord to the caller.
  if (out->cbSize != sizeof(HdrMetadataRecord)) return E_INVALIDARG;
  const DWORD wanted = out->dwTrackNumber;
  HdrMetadataRecord record{};
  record.cbSize = sizeof(HdrMetadataRecord);
  const HRESULT hr = m_pFilter->WithEngine([&](CMkvElementParser* engine) {
    const CSegment* segment = engine != nullptr ? engine->Segment() : nullptr;
    if (segment == nullptr) return E_FAIL;
    for (const CTracks* tracks : segment->m_tracksList) {
      for (const CTrackEntry* track : tracks->m_entries) {
        if (track->TrackType() != TRACK_TYPE_VIDEO) continue;
        // Number 0 accepts the first video track. Since other types were passed over above, the
        // number of an audio track ends in E_FAIL.
        if (wanted != 0 && track->TrackNumber() != wanted) continue;
        // The first match settles the result, even with S_FALSE; a later video track that does
        // carry the values is not tried.
        return FillHdrMetadata(track, &record);
      }
    }
    return E_FAIL;
  });
  // S_FALSE is a success code, so it passes this test and its record is copied too. After a real
  // failure the caller's record is untouched.
  if (FAILED(hr)) return hr;
  std::memcpy(out, &record, sizeof record);
  return hr;
}

STDMETHODIMP CMkvSplitterControls::QueryFeature(DWORD feature, DWORD, DWORD) {
  return feature == kQueryFeatureA || feature == kQueryFeatureB ? S_OK : S_FALSE;
}

STDMETHODIMP CMkvSplitterControls::ExecFeature(DWORD type, void* in, void* out) {
  if (type < kExecFeatureFirst || type > kExecFeatureLast) return S_FALSE;
  // The one code in the range that does any work. The null checks for in and out are made in
  // ConvertFilePosToTime; the other codes look at neither.
  if (type == kExecFeatureFilePosToTime) {
    return ConvertFilePosToTime(static_cast<const LONGLONG*>(in), static_cast<LONGLONG*>(out));
  }
  return S_OK;
}

STDMETHODIMP CMkvSplitterControls::GetVideoBlockTime(LONGLONG* out) {
  if (out == nullptr) return E_POINTER;
  // The lambda returns true to move on to the next pin and false to end the walk, here at the
  // first video pin.
  m_pFilter->ForEachConnectedOutputPin([out](CSplitterOutputPin* pin) {
    if (!IsVideoCodec(pin->m_codec)) return true;
    *out = pin->m_rtLastBlockTime.load();
    return false;
  });
  return S_OK;
}

STDMETHODIMP CMkvSplitterControls::IsVideoQueueFull(LONG* out) {
  if (out == nullptr) return E_POINTER;
  *out = 0;
  // The pins' queues come and go with Active and Inactive, which run under the filter lock, as
  // connections do.
  m_pFilter->ForEachConnectedOutputPin([out](CSplitterOutputPin* pin) {
    // The queue pointer is tested before its count is read, as a connected pin may have no queue.
    // The comparison is for equality, so 99 entries give 0. A video pin that does not match does
    // not end the walk.
    if (IsVideoCodec(pin->m_codec) && pin->m_pQueue != nullptr && pin->m_pQueue->GetQueueCount() == kFullVideoQueue) {
      *out = 1;
      return false;
    }
    return true;
  });
  return S_OK;
}

STDMETHODIMP CMkvSplitterControls::SetSubtitleCallback(SubtitleTimeCallback callback, void* context1,
                                                       void* context2) {
  // The three values change together under the lock, so the reading thread cannot pair a new
  // callback with old contexts.
  CAutoLock lock(&m_csControls);
  m_pfnSubtitleCallback = callback;
  m_pCallbackContext1 = context1;
  m_pCallbackContext2 = context2;
  return S_OK;
}

HRESULT CMkvSplitterControls::NotifySubtitleCallback(REFERENCE_TIME* rtTime) {
  if (rtTime == nullptr) return E_POINTER;
  SubtitleTimeCallback callback = nullptr;
  void* context1 = nullptr;
  void* context2 = nullptr;
  {
    // Copied as a set, so this call works with one matching callback and contexts even if
    // SetSubtitleCallback replaces them meanwhile.
    CAutoLock lock(&m_csControls);
    callback = m_pfnSubtitleCallback;
    context1 = m_pCallbackContext1;
    context2 = m_pCallbackContext2;
  }
  if (callback == nullptr || *rtTime < 0) return S_OK;
  SubtitleTimeRecord record{};
  record.cbSize = sizeof(SubtitleTimeRecord);
  record.llTime = RendererTime(*rtTime);
  // Called without any of this object's locks: the renderer may call back into the filter.
  return callback(context1, context2, &record);
}

HRESULT CMkvSplitterControls::GetTrackInfo(MkvTrackInfo** ppInfo) {
  Trace(4, "MKVSplitter 0x%x GetTrackInfo Begin", TraceAddress(m_pFilter));
  if (ppInfo == nullptr) return E_FAIL;
  MkvTrackInfo* head = nullptr;
  const HRESULT hr = m_pFilter->WithEngine([&head](CMkvElementParser* engine) {
    const CSegment* segment = engine != nullptr ? engine->Segment() : nullptr;
    if (segment == nullptr) return E_FAIL;
    return BuildTrackInfoList(segment, &head);
  });
  if (FAILED(hr)) return hr;
  {
    // Taken only after WithEngine has returned. The reset frees the previous list, and the new one
    // is owned here while the client holds a bare pointer.
    CAutoLock lock(&m_csControls);
    m_pTrackInfo.reset(head);
  }
  *ppInfo = head;
  Trace(4, "MKVSplitter 0x%x GetTrackInfo() End", TraceAddress(m_pFilter));
  return S_OK;
}

HRESULT CMkvSplitterControls::BuildTrackList() {
  return m_pFilter->WithEngine([this](CMkvElementParser* engine) {
    // Taken inside WithEngine, which keeps m_csControls the last lock. Calling WithEngine with
    // m_csControls already held would reverse that order and could deadlock.
    CAutoLock lock(&m_csControls);
    // An existing list is returned before the engine is looked at, so it must be released when the
    // file goes or the next file would be shown with the old tracks.
    if (m_pTrackList != nullptr) return S_OK;
    const CSegment* segment = engine != nullptr ? engine->Segment() : nullptr;
    if (segment == nullptr) return E_FAIL;
    TrackListProgram* list = nullptr;
    const HRESULT hr = NewTrackList(segment, &list);
    // After a failure list is null, so nothing half-built is kept and the next call tries again.
    m_pTrackList.reset(list);
    return hr;
  });
}

void CMkvSplitterControls::ReleaseTrackList() {
  CAutoLock lock(&m_csControls);
  m_pTrackList.reset();
}

// Changes the flags in place and does not rebuild the list, so an address already given to a
// client stays usable. An entry whose track is not found keeps its flag.
void CMkvSplitterControls::RefreshTrackListSelection(const CSegment* segment) {
  if (segment == nullptr) return;
  CAutoLock lock(&m_csControls);
  if (m_pTrackList == nullptr) return;
  for (TrackListEntry* item = m_pTrackList->pFirstEntry; item != nullptr; item = item->pNext) {
    const CTrackEntry* track = segment->FindTrackEntry(item->dwTrackNumber);
    if (track != nullptr) item->dwSelected = track->m_bSelected ? 1 : 0;
  }
}

HRESULT CMkvSplitterControls::SwitchProg(const SwitchRequest* request) {
  if (request == nullptr) return E_POINTER;
  Trace(5,
        "Enter MKVSpltter SwitchProg. ProgramID is %d, nIndex is %d, nVideoPID is %d, nAudioPID is %d,"
        "nSubtitlePID is %d",
        static_cast<int>(request->ProgramID), static_cast<int>(request->nIndex), static_cast<int>(request->nVideoPID),
        static_cast<int>(request->nAudioPID), static_cast<int>(request->nSubtitlePID));
  // The state changes' locks, in their order: the filter cannot leave the stopped state while the
  // pins and track records are changed.
  CBaseSplitter::StateLock stateLock(m_pFilter);
  if (m_pFilter->State() != State_Stopped) return E_NOTIMPL;
  const LONG pids[kKindCount] = {request->nVideoPID, request->nAudioPID, request->nSubtitlePID};
  // -1 has an effect only beside a PID of 0 or more: {-1, 3, -2} takes the first suitable video
  // track and audio track 3, while {-1, -1, -1} ends here.
  if (pids[0] < 0 && pids[1] < 0 && pids[2] < 0) return S_FALSE;

  HRESULT hr = BuildTrackList();
  if (FAILED(hr)) return E_FAIL;
  {
    CAutoLock lock(&m_csControls);
    if (m_pTrackList == nullptr || m_pTrackList->pFirstEntry == nullptr) return E_FAIL;
  }

  // The engine goes only when the file is released, which runs under the filter lock held here;
  // m_csEngine is therefore not held across the pin operations below (the pin list's lock is
  // taken before it elsewhere).
  CSegment* segment = nullptr;
  m_pFilter->WithEngine([&segment](CMkvElementParser* engine) {
    segment = engine != nullptr ? engine->Segment() : nullptr;
    return S_OK;
  });
  if (segment == nullptr) return E_FAIL;

  bool done[kKindCount];
  // A kind with a PID below -1 counts as finished from the start, so the loop never touches its
  // pins or tracks.
  for (int k = 0; k < kKindCount; ++k) done[k] = pids[k] < -1;
  HRESULT result = S_OK;
  for (CTracks* tracks : segment->m_tracksList) {
    for (CTrackEntry* entry : tracks->m_entries) {
      if (!HasSupportedEncodings(entry)) continue;
      const int k = KindOf(entry->TrackType());
      if (k < 0 || done[k]) continue;
      const LONG pid = pids[k];
      // The PID is compared as a 64-bit value, sign-extended.
      const auto wanted = static_cast<std::uint64_t>(static_cast<std::int64_t>(pid));
      if (pid != -1 && entry->TrackNumber() != wanted) continue;
      // The requested track is already in use, so its pin and media types stay as they are. With
      // -1 only the first suitable track gets this far: if a later one is selected, the switch
      // goes back to the first.
      if (entry->m_bSelected) {
        done[k] = true;
        continue;
      }
      const TrackKind& kind = kKinds[k];
      // The old track's media types are removed from the pins of this kind before the builder
      // below is called for the new track.
      m_pFilter->ForEachOutputPin([&kind](CSplitterOutputPin* pin) {
        if (kind.isCodec(pin->m_codec)) pin->ClearMediaTypes();
        return true;
      });
      // Goes through every Tracks element, since the old selection may lie in another one than the
      // new track. It also covers tracks whose encodings are not supported.
      for (CTracks* all : segment->m_tracksList) {
        for (CTrackEntry* other : all->m_entries) {
          if (other->TrackType() != kind.trackType) continue;
          other->m_bSelected = FALSE;
          other->m_pins.Clear();
        }
      }
      {
        CAutoLock lock(&m_csControls);
        for (TrackListEntry* item = m_pTrackList->pFirstEntry; item != nullptr; item = item->pNext) {
          if (kind.isCodec(item->dwCodec)) item->dwSelected = 0;
        }
      }
      CSplitterOutputPin* pin = m_pFilter->FindOutputPin(kind.pinName);
      if (pin == nullptr) continue;
      result = (m_pFilter->*kind.build)(entry, &pin, FALSE);
      entry->m_pins.Append(pin);
      entry->m_bSelected = TRUE;
      done[k] = true;
    }
    // Checked after each Tracks element, not after each track; inside an element the done test
    // makes the remaining entries cheap to pass over.
    if (done[0] && done[1] && done[2]) break;
  }
  return result;
}

HRESULT CMkvSplitterControls::ConvertFilePosToTime(const LONGLONG* in, LONGLONG* out) {
  Trace(4, "MKVSplitter 0x%x ConvertFilePosToTime Begin", TraceAddress(m_pFilter));
  if (in == nullptr || out == nullptr) return E_POINTER;
  bool noEngine = false;
  const HRESULT hr = m_pFilter->WithEngine([in, out, &noEngine](CMkvElementParser* engine) {
    noEngine = engine == nullptr;
    return noEngine ? E_POINTER : engine->FilePosToTime(*in, out);
  });
  // Without an engine nothing has been written to *out, so this returns before the trace below
  // reads it.
  if (noEngine) return hr;
  Trace(4, "MKVSplitter 0x%x ConvertFilePosToTime End: llQueryPos = %lld, OutTime = %lld", TraceAddress(m_pFilter),
        static_cast<long long>(*in), static_cast<long long>(*out));
  return hr;
}
