// The platform's player interfaces on the splitter filter: the stream menu (IAMStreamSelect),
// chapter markers (IAMExtendedSeeking) and the file's descriptive text (IAMMediaContent), over the
// same track records, pins and switching path as the control interfaces (filter/mkv_interfaces.h).
//
// The stream menu. One entry per video, audio and subtitle track whose encodings can be undone
// and whose builder gives it media types, in file order; group 0 video, 1 audio, 2 subtitles; when
// the file has a subtitle entry, a last entry "No subtitles" in the subtitle group. Enable
// switches the entry's group to it in any state: the track gets the group's pin with its media
// types; while the filter streams the reading is paused and the pins flushed, and reading goes on
// from the current position with the same segment (filter/base_splitter.h, SwitchTracks). A pin
// whose connected peer does not take the new track's type is reconnected through the graph when
// stopped; while streaming the type goes downstream as a dynamic change on the next sample once
// the peer's QueryAccept takes it, and the switch is refused (VFW_E_TYPE_NOT_ACCEPTED, nothing
// changed) when it does not.
//
// Threads and locks: the client's thread. Track records and pins are touched only through the
// filter's operations (WithEngine, ForEachOutputPin, SwitchTracks); a graph reconnection runs
// after every filter lock is released. The chapters and tags are kept under a lock of this
// object's own (m_csMetadata, below).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "filter/metadata.h"
#include "platform/com/player_interfaces.h"
#include "platform/os/sync.h"

class CBaseSplitter;
class CMkvSplitterControls;
class CTrackEntry;

class CPlayerControls : public IAMStreamSelect, public IAMExtendedSeeking, public IAMMediaContent {
 public:
  CPlayerControls(CBaseSplitter* filter, CMkvSplitterControls* controls);
  virtual ~CPlayerControls();
  CPlayerControls(const CPlayerControls&) = delete;
  CPlayerControls& operator=(const CPlayerControls&) = delete;

  // The three interfaces (AddRef'd through the owner): S_OK; E_NOINTERFACE otherwise.
  HRESULT QueryPlayerInterface(REFIID riid, void** ppv);
  // The file goes: its chapters and tags are forgotten (read again for the next file).
  void ReleaseMetadata();
  // The attached files of the open file (read at the first question with the chapters and
  // tags); empty without a file.
  std::vector<AttachedFileRecord> AttachmentList();

  // ---- IAMStreamSelect ------------------------------------------------------------------------
  // E_POINTER; the entry count (0 without a file).
  STDMETHODIMP Count(DWORD* pcStreams) override;
  // Every out pointer may be null. E_INVALIDARG for an index outside the list; E_OUTOFMEMORY.
  // *ppObject and *ppUnk are null (no per-stream object).
  STDMETHODIMP Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid, DWORD* pdwGroup,
                    WCHAR** ppszName, IUnknown** ppObject, IUnknown** ppUnk) override;
  // AMSTREAMSELECTENABLE_ENABLE: S_OK (also when already enabled); E_INVALIDARG for an index
  // outside the list; E_NOTIMPL for any other flags (the groups are exclusive); E_FAIL when the
  // group has no pin; VFW_E_TYPE_NOT_ACCEPTED as above; the builder's or the reconnection's failure.
  STDMETHODIMP Enable(LONG lIndex, DWORD dwFlags) override;

  // ---- IDispatch (both automation interfaces): E_NOTIMPL ---------------------------------------
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
  STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // ---- IAMExtendedSeeking ---------------------------------------------------------------------
  // Markers are the chapters of the file (filter/metadata.h), numbered from 1, their times in
  // seconds from the first Cluster; the name is the display string in the first preferred
  // language that has one (audio languages, then subtitle languages), else the first. The
  // chapters are read at the first question about them. Capabilities: seek and marker seek (a
  // chapter is reached by seeking to its time through IMediaSeeking). E_POINTER for null outs.
  STDMETHODIMP get_ExSeekCapabilities(long* pExCapabilities) override;
  STDMETHODIMP get_MarkerCount(long* pMarkerCount) override;
  // The last chapter that starts at or before the current position; 0 before the first.
  STDMETHODIMP get_CurrentMarker(long* pCurrentMarker) override;
  // E_INVALIDARG outside 1..count.
  STDMETHODIMP GetMarkerTime(long MarkerNum, double* pMarkerTime) override;
  STDMETHODIMP GetMarkerName(long MarkerNum, BSTR* pbstrMarkerName) override;
  STDMETHODIMP put_PlaybackSpeed(double Speed) override;    // E_NOTIMPL
  STDMETHODIMP get_PlaybackSpeed(double* pSpeed) override;  // the playback rate

  // ---- IAMMediaContent ------------------------------------------------------------------------
  // Title: the Info Title, else the segment-level TITLE tag; author: ARTIST, else AUTHOR;
  // copyright: COPYRIGHT; description: DESCRIPTION, else COMMENT, else SUMMARY. A new BSTR;
  // VFW_E_NOT_FOUND when the file (or the filter) has none; E_POINTER; E_OUTOFMEMORY. The others:
  // E_NOTIMPL.
  STDMETHODIMP get_AuthorName(BSTR* pbstrAuthorName) override;
  STDMETHODIMP get_Title(BSTR* pbstrTitle) override;
  STDMETHODIMP get_Rating(BSTR* pbstrRating) override;
  STDMETHODIMP get_Description(BSTR* pbstrDescription) override;
  STDMETHODIMP get_Copyright(BSTR* pbstrCopyright) override;
  STDMETHODIMP get_BaseURL(BSTR* pbstrBaseURL) override;
  STDMETHODIMP get_LogoURL(BSTR* pbstrLogoURL) override;
  STDMETHODIMP get_LogoIconURL(BSTR* pbstrLogoURL) override;
  STDMETHODIMP get_WatermarkURL(BSTR* pbstrWatermarkURL) override;
  STDMETHODIMP get_MoreInfoURL(BSTR* pbstrMoreInfoURL) override;
  STDMETHODIMP get_MoreInfoBannerImage(BSTR* pbstrMoreInfoBannerImage) override;
  STDMETHODIMP get_MoreInfoBannerURL(BSTR* pbstrMoreInfoBannerURL) override;
  STDMETHODIMP get_MoreInfoText(BSTR* pbstrMoreInfoText) override;

 private:
  // The metadata of the open file, loaded at the first call (null without a file). Under
  // m_csMetadata, which comes after the filter lock (ReleaseFile) and before the engine lock
  // (the load looks the engine up); no filter lock is taken while it is held.
  const FileMetadata* Metadata();
  // visit(chapters) with the file's chapter records (empty without any), under m_csMetadata:
  // every marker query reads the one list loaded per open, never a copy of it.
  template <class Visit>
  auto VisitChapters(Visit&& visit);
  // A segment-level tag (the Info Title first for "TITLE") as a new BSTR.
  HRESULT TextOf(const char* const* names, bool infoTitle, BSTR* out);

  CBaseSplitter* m_pFilter;
  CMkvSplitterControls* m_pControls;
  CCritSec m_csMetadata;
  std::unique_ptr<FileMetadata> m_pMetadata;
  std::string m_infoTitle;
  std::uint64_t m_firstClusterNs = 0;
};

// The stream-menu name of a track: language name, track name, codec, channels or picture size,
// "Default" / "Forced", e.g. "Japanese - Commentary [AAC, 2 ch] (Default)". UTF-8.
std::string StreamMenuName(const CTrackEntry* track);
