// The splitter's control interfaces: what a host player uses, besides the standard filter
// interfaces, to inspect and steer the filter.
//
//   IMkvSplitter                SetOption: the track preferences of the next file (other
//                               options are accepted and ignored)
//   IMkvSplitterSpecialFeature  SetFeature / GetFeature by type code: playback rate, position,
//                               track information, the track list, track switching, the
//                               subtitle switch of the default track choice
//   IMKVSplitterNewFeature      QueryFeature / ExecFeature: file position to presentation time
//   IBD_PGSrc                   what a presentation-graphics renderer asks: the time of the last
//                               video block, whether the video queue is full, and a callback told
//                               the time of every subtitle block
//
// The interface declarations and the records depend only on platform/com, so that a host
// (mkvsplit) that loads the module can call them without linking the filter.
//
// Records handed to clients. They are given here in their 32-bit layout (4-byte pointers,
// little-endian). On 64-bit builds every pointer field is pointer-sized, in the same order, so the
// fields after a pointer move and the records grow (sizes and offsets below); the address a
// feature writes to its out pointer is pointer-sized as well, and so are the callback's two
// context values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/com/strmif.h"  // REFERENCE_TIME
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/os/sync.h"

// {9E8411BB-E66B-460D-8810-1313F6904277}
NV_DEFINE_GUID(IID_IMkvSplitter, 0x9E8411BB, 0xE66B, 0x460D, 0x88, 0x10, 0x13, 0x13, 0xF6, 0x90, 0x42, 0x77);
// {FBA25ACC-C596-4308-AE76-5025F2863F07}
NV_DEFINE_GUID(IID_IMkvSplitterSpecialFeature, 0xFBA25ACC, 0xC596, 0x4308, 0xAE, 0x76, 0x50, 0x25, 0xF2, 0x86,
               0x3F, 0x07);
// {99722B24-D171-4CD2-A1B6-D6E5E8D7BD36}
NV_DEFINE_GUID(IID_IMKVSplitterNewFeature, 0x99722B24, 0xD171, 0x4CD2, 0xA1, 0xB6, 0xD6, 0xE5, 0xE8, 0xD7, 0xBD,
               0x36);
// {2001C2F3-DB8D-4AD2-AB36-FF5734FD9B83}
NV_DEFINE_GUID(IID_IBD_PGSrc, 0x2001C2F3, 0xDB8D, 0x4AD2, 0xAB, 0x36, 0xFF, 0x57, 0x34, 0xFD, 0x9B, 0x83);

// ---- type codes ------------------------------------------------------------------------------

// SetFeature
inline constexpr DWORD kSetFeatureRefused = 2;            // E_FAIL
inline constexpr DWORD kSetFeatureAccepted = 18;          // S_OK, nothing else
inline constexpr DWORD kSetFeatureSwitchTracks = 23;      // data: SwitchRequest
inline constexpr DWORD kSetFeatureSubtitlesEnabled = 24;  // data: 32-bit flag
// GetFeature
inline constexpr DWORD kGetFeatureRate = 2;              // out: double
inline constexpr DWORD kGetFeaturePosition = 4;          // out: 64-bit position, 100 ns
inline constexpr DWORD kGetFeatureTrackInfo = 18;        // out: MkvTrackInfo* (first record)
inline constexpr DWORD kGetFeatureTrackList = 22;        // out: TrackListProgram*
inline constexpr DWORD kGetFeatureDefaultChoice = 0x100;  // out: DefaultChoiceRecord
inline constexpr DWORD kGetFeatureHdrMetadata = 0x101;    // in and out: HdrMetadataRecord
// ExecFeature
inline constexpr DWORD kExecFeatureFilePosToTime = 2;    // in: 64-bit position, out: 64-bit time
// SetOption: the track preferences (filter/preferences.h) the next file's default choice uses.
// A language is given in value1 as its code's characters, the first in the highest byte used ("jpn" = 0x006A706E, "ja" = 0x00006A61); 0 empties the list.
inline constexpr LONG kOptionSubtitleMode = 0x100;       // value1: 0 unset, 1 off, 2 forced, 3 default, 4 always
inline constexpr LONG kOptionAudioLanguage = 0x101;      // value1: a language appended to the list; 0 empties it
inline constexpr LONG kOptionSubtitleLanguage = 0x102;   // value1: as for audio

// A language code as kOptionAudioLanguage takes it (2 or 3 ASCII letters); 0 for anything else.
constexpr LONG PackLanguageCode(const char* code) {
  LONG packed = 0;
  int length = 0;
  for (; code != nullptr && code[length] != 0; ++length) {
    const char c = code[length];
    if (length == 3 || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return 0;
    packed = static_cast<LONG>((packed << 8) | static_cast<unsigned char>(c));
  }
  return length >= 2 ? packed : 0;
}

// ---- records ---------------------------------------------------------------------------------

// What SetFeature 23 receives. A PID is a TrackNumber; -1 picks the first suitable track of the
// kind; a value below -1 leaves the kind alone. nIndex and ProgramID are only traced.
struct SwitchRequest {
  LONG nIndex;
  LONG ProgramID;
  LONG nVideoPID;
  LONG nAudioPID;
  LONG nSubtitlePID;
};
static_assert(sizeof(SwitchRequest) == 20);

// One track of the track list. 28 bytes (64-bit: 40; pszName 16, pszLanguage 24, pNext 32).
struct TrackListEntry {
  DWORD dwTrackNumber;       // 0: TrackNumber, low 32 bits
  DWORD dwReserved;          // 4: 0
  DWORD dwSelected;          // 8: the track's selected flag when the list was built
  DWORD dwCodec;             // 12: codec value; 0 for tracks neither video, audio nor subtitles
  char* pszName;             // 16: display name ("Video", "Audio 1(eng)", ...), null for other types
  char* pszLanguage;         // 20: language text, null for video and other types
  TrackListEntry* pNext;     // 24: null at the end
};

// The one program of the track list. 24 bytes (64-bit: 32; pFirstEntry 16, pNext 24).
struct TrackListProgram {
  DWORD dwReserved0;           // 0: 0
  DWORD dwProgramNumber;       // 4: always 1
  DWORD dwReserved1;           // 8: 0
  DWORD dwReserved2;           // 12: 0
  TrackListEntry* pFirstEntry; // 16
  TrackListProgram* pNext;     // 20: always null
};

static_assert(offsetof(TrackListEntry, pszName) == 16);
static_assert(offsetof(TrackListProgram, pFirstEntry) == 16);
static_assert(sizeof(void*) != 4 || (sizeof(TrackListEntry) == 28 && sizeof(TrackListProgram) == 24));
static_assert(sizeof(void*) != 8 || (sizeof(TrackListEntry) == 40 && sizeof(TrackListProgram) == 32));
static_assert(sizeof(void*) != 8 || offsetof(TrackListEntry, pNext) == 32);

// What GetFeature 0x100 writes: the default choice of the open file per group (video, audio,
// subtitle): the TrackNumber taken (0: none) and why (filter/preferences.h, ChoiceReason:
// 1 the only track, 2 preferred language, 3 Default flag, 4 codec and size, 5 language of the
// audio, 6 forced in the language of the audio, 7 subtitles off). 24 bytes on every build.
struct DefaultChoiceRecord {
  DWORD dwTrackNumber[3];
  DWORD dwReason[3];
};
static_assert(sizeof(DefaultChoiceRecord) == 24);

// What GetFeature 0x101 fills: the mastering display and the content light levels of a video
// track, which no media-type field carries. The caller sets cbSize (sizeof the record) and
// dwTrackNumber (0: the first video track); the filter fills the rest and sets dwTrackNumber to
// the track's. Chromaticities are CIE 1931 x, y; luminance and light levels in cd/m2; a value
// the file does not give is 0. 120 bytes on every build.
struct HdrMetadataRecord {
  DWORD cbSize;            // 0: in, 120
  DWORD dwTrackNumber;     // 4: in and out
  DWORD dwFlags;           // 8: kHdrMastering | kHdrLightLevel: what the file gives
  DWORD dwMaxCLL;          // 12: maximum content light level
  DWORD dwMaxFALL;         // 16: maximum frame-average light level
  DWORD dwReserved;        // 20: 0
  double primaries[3][2];  // 24: red, green, blue (x, y)
  double whitePoint[2];    // 72
  double luminanceMax;     // 88
  double luminanceMin;     // 96
  double reserved[2];      // 104: 0
};
static_assert(sizeof(HdrMetadataRecord) == 120);
static_assert(offsetof(HdrMetadataRecord, primaries) == 24 && offsetof(HdrMetadataRecord, luminanceMin) == 96);
inline constexpr DWORD kHdrMastering = 1;
inline constexpr DWORD kHdrLightLevel = 2;

// What the subtitle callback receives: 56 bytes, the same on every build.
struct SubtitleTimeRecord {
  DWORD dwReserved;            // 0: 0
  DWORD cbSize;                // 4: 56
  LONGLONG llTime;             // 8: the block's time stamp x 1000 / 9 (truncated)
  BYTE reserved[40];           // 16: 0
};
static_assert(sizeof(SubtitleTimeRecord) == 56);
static_assert(offsetof(SubtitleTimeRecord, llTime) == 8);

// The subtitle callback: a plain function of three pointer-sized arguments, called on the
// filter's reading thread before each subtitle block is delivered. Its result is handed back to
// the engine, which ignores it.
typedef HRESULT (*SubtitleTimeCallback)(void* context1, void* context2, SubtitleTimeRecord* record);

struct MkvTrackInfo;  // filter/track_info.h

// ---- interfaces --------------------------------------------------------------------------------

struct IMkvSplitter : public IUnknown {
  // kOptionSubtitleMode, kOptionAudioLanguage, kOptionSubtitleLanguage: S_OK, E_INVALIDARG for a
  // mode or code outside the ones above (nothing changed). Every other option: accepted and
  // ignored, S_OK.
  STDMETHOD(SetOption)(LONG option, LONG value1, LONG value2) PURE;
};

struct IMkvSplitterSpecialFeature : public IUnknown {
  // E_POINTER for null data. 2: E_FAIL. 18: S_OK. 23: track switching (data: SwitchRequest).
  // 24: the 32-bit value at data becomes the subtitle switch of the next file's default track
  // choice; S_OK. Other types: E_NOTIMPL.
  STDMETHOD(SetFeature)(DWORD type, void* data) PURE;
  // E_POINTER for null out. 2: the playback rate (double). 4: the presentation position
  // (64-bit, 100 ns). 18: the address of the first track information record (E_FAIL without a
  // file). 22: the address of the track list (E_POINTER without a file). 0x100: the
  // DefaultChoiceRecord of the open file (E_FAIL without one). 0x101: the HdrMetadataRecord of
  // the video track out names (E_INVALIDARG for another cbSize; E_FAIL without a file or such a
  // video track; S_FALSE, the record filled with zeros, when the track gives neither mastering
  // display nor light levels). Other types: E_NOTIMPL.
  STDMETHOD(GetFeature)(DWORD type, void* out) PURE;
};

struct IMKVSplitterNewFeature : public IUnknown {
  // S_OK for 1 and 259, S_FALSE for any other feature; the two other arguments are not read.
  STDMETHOD(QueryFeature)(DWORD feature, DWORD unused1, DWORD unused2) PURE;
  // S_FALSE outside 1 to 5. 2: file position (in, 64-bit) to presentation time (out, 64-bit).
  // 1, 3, 4, 5: S_OK and nothing.
  STDMETHOD(ExecFeature)(DWORD type, void* in, void* out) PURE;
};

struct IBD_PGSrc : public IUnknown {
  // The start time of the last block handed to the first connected video pin; out unchanged
  // when there is none. S_OK; E_POINTER.
  STDMETHOD(GetVideoBlockTime)(LONGLONG* out) PURE;
  // 1 when the first connected video pin's delivery queue holds exactly 100 entries, else 0.
  // S_OK; E_POINTER.
  STDMETHOD(IsVideoQueueFull)(LONG* out) PURE;
  // Stores the callback and its two contexts (a null callback switches the notification off).
  // S_OK.
  STDMETHOD(SetSubtitleCallback)(SubtitleTimeCallback callback, void* context1, void* context2) PURE;
};

// ---- the filter's side -----------------------------------------------------------------------

class CBaseSplitter;
class CSegment;
class CTrackEntry;

// The four interfaces, in this order, as a base of the splitter filter (CMkvSplitter). The
// filter supplies IUnknown (its DECLARE_IUNKNOWN answers for every interface part) and answers
// the four IIDs through QueryControlInterface ahead of the base filter's interfaces.
//
// State kept here: the track information list last handed out (valid until the next
// GetTrackInfo or the filter's destruction), the track list (built once per file, freed with
// ReleaseTrackList when the file goes), and the subtitle callback with its contexts.
//
// Threads and locks: every method runs on the client's thread, except NotifySubtitleCallback,
// which runs on the reading thread. The state here is guarded by a lock of its own, m_csControls:
// always the last lock taken, held briefly, never while the callback runs. The filter's locks are
// taken only through its operations (filter/base_splitter.h): SwitchProg holds StateLock for its
// whole run, as the state changes do, so that the filter cannot start while tracks are being
// switched; engine lookups go through WithEngine (never held while the pin list is walked), the
// pin queries through ForEachConnectedOutputPin.
class CMkvSplitterControls : public IMkvSplitter,
                             public IMkvSplitterSpecialFeature,
                             public IMKVSplitterNewFeature,
                             public IBD_PGSrc {
 public:
  explicit CMkvSplitterControls(CBaseSplitter* filter);
  // Frees the track information list and the track list.
  virtual ~CMkvSplitterControls();
  CMkvSplitterControls(const CMkvSplitterControls&) = delete;
  CMkvSplitterControls& operator=(const CMkvSplitterControls&) = delete;

  // The four interfaces (AddRef'd through the owner) for their IIDs: S_OK; E_NOINTERFACE for
  // every other IID (*ppv untouched then), E_POINTER for null ppv.
  HRESULT QueryControlInterface(REFIID riid, void** ppv);

  // ---- IMkvSplitter ---------------------------------------------------------------------------
  STDMETHODIMP SetOption(LONG option, LONG value1, LONG value2) override;
  // ---- IMkvSplitterSpecialFeature ----------------------------------------------------------------
  STDMETHODIMP SetFeature(DWORD type, void* data) override;
  STDMETHODIMP GetFeature(DWORD type, void* out) override;
  // ---- IMKVSplitterNewFeature --------------------------------------------------------------------
  STDMETHODIMP QueryFeature(DWORD feature, DWORD unused1, DWORD unused2) override;
  STDMETHODIMP ExecFeature(DWORD type, void* in, void* out) override;
  // ---- IBD_PGSrc ---------------------------------------------------------------------------------
  STDMETHODIMP GetVideoBlockTime(LONGLONG* out) override;
  STDMETHODIMP IsVideoQueueFull(LONG* out) override;
  STDMETHODIMP SetSubtitleCallback(SubtitleTimeCallback callback, void* context1, void* context2) override;

  // ---- operations --------------------------------------------------------------------------------
  // The filter's subtitle notification: with a callback registered and a time not below 0, a
  // SubtitleTimeRecord for *rtTime and the callback's result; S_OK otherwise; E_POINTER for null.
  HRESULT NotifySubtitleCallback(REFERENCE_TIME* rtTime);

  // A new track information list (the previous one is freed) into *ppInfo, which receives its
  // first record (null when no track qualifies). S_OK; E_FAIL for null ppInfo or without an
  // engine or Segment; E_OUTOFMEMORY.
  HRESULT GetTrackInfo(MkvTrackInfo** ppInfo);

  // The track list of the open file, built at the first call and reused. S_OK; E_FAIL without an
  // engine or Segment; E_OUTOFMEMORY.
  HRESULT BuildTrackList();
  // GetFeature 0x101 on a non-null record (see IMkvSplitterSpecialFeature).
  HRESULT GetHdrMetadata(HdrMetadataRecord* out);
  TrackListProgram* TrackList() const { return m_pTrackList.get(); }
  // Frees the track list; the next BuildTrackList makes a new one. Called when the file goes.
  void ReleaseTrackList();
  // Sets every entry's selected flag of the track list (when built) from the track records, after
  // a switch by another path (the stream menu).
  void RefreshTrackListSelection(const CSegment* segment);

  // Switches the video, audio and subtitle tracks while the filter is stopped. E_POINTER for a
  // null request; E_NOTIMPL unless stopped; S_FALSE when all three PIDs are negative; E_FAIL
  // without a track list; otherwise the result of the last media-type builder called (S_OK when
  // none was). A kind whose pin does not exist is left without a selected track.
  HRESULT SwitchProg(const SwitchRequest* request);

  // File position (*in) to presentation time (*out) through the engine. E_POINTER for null
  // pointers or without an engine; the engine's S_OK or E_FAIL.
  HRESULT ConvertFilePosToTime(const LONGLONG* in, LONGLONG* out);

 private:
  CBaseSplitter* m_pFilter;
  CCritSec m_csControls;
  // The lists' own free functions (FreeTrackInfoList, FreeTrackList).
  struct TrackInfoFree {
    void operator()(MkvTrackInfo* head) const;
  };
  struct TrackListFree {
    void operator()(TrackListProgram* program) const;
  };
  std::unique_ptr<MkvTrackInfo, TrackInfoFree> m_pTrackInfo;
  std::unique_ptr<TrackListProgram, TrackListFree> m_pTrackList;
  SubtitleTimeCallback m_pfnSubtitleCallback = nullptr;
  void* m_pCallbackContext1 = nullptr;
  void* m_pCallbackContext2 = nullptr;
};

// A track's display name and language, as the track list shows them: video "Video" (no
// language); audio "Audio N" and everything else "Subtitle N" with N = index + 1, followed by
// "(language)" when the track has a language text. The name is cut to 255 characters. Both come
// from malloc and belong to the caller; *ppLanguage is null when there is none. S_OK; E_POINTER;
// E_OUTOFMEMORY (nothing handed out).
HRESULT MakeTrackName(const CTrackEntry* track, int index, char** ppName, char** ppLanguage);

// Frees a track list and everything it owns. Null is ignored.
void FreeTrackList(TrackListProgram* program);
