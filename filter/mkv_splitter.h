// CMkvSplitter: the concrete splitter filter registered in the module.
//
// It supplies what CBaseSplitter leaves abstract: the input type check (every type is accepted;
// the file itself decides at connection), the three media-type builders' wrappers and the
// creation of output pins (filter/pin_creation.cpp), and it is the place of the control
// interfaces through which a host player inspects and steers the filter (they are answered by
// NonDelegatingQueryInterface ahead of the base filter's interfaces; filter/mkv_interfaces.h), and of
// the platform's player interfaces (filter/standard_interfaces.h) and of mkvsplit's engine access
// (filter/engine_access.h).
//
// Object name "CMkvSplitter", class identifier CLSID_MkvSplitter. Created by the module's class
// factory through CreateInstance; the creator takes the first reference.
#pragma once

#include "filter/attachment_controls.h"
#include "filter/base_splitter.h"
#include "filter/mkv_interfaces.h"
#include "filter/engine_access.h"
#include "filter/standard_interfaces.h"
#ifdef _WIN32
#include "filter/property_page.h"
#endif

// {58DBF268-84B8-476E-B598-6C6DEA43DECC}
NV_DEFINE_GUID(CLSID_MkvSplitter, 0x58DBF268, 0x84B8, 0x476E, 0xB5, 0x98, 0x6C, 0x6D, 0xEA, 0x43, 0xDE, 0xCC);

class CMkvSplitter : public CBaseSplitter,
                     public CMkvSplitterControls,
                     public CPlayerControls,
                     public CAttachmentControls,
                     public CMkvEngineAccess {
 public:
  // Builds the filter and its input pin. *phr: E_OUTOFMEMORY when the input pin cannot be
  // allocated (m_pInputPin stays null); the input pin's construction result otherwise. phr may
  // be null. Ends with the trace "MKVSplitter 0x%x: Create Splitter".
  CMkvSplitter(LPUNKNOWN pUnk, HRESULT* phr);
  // Deletes the input pin, then CBaseSplitter's destruction.
  ~CMkvSplitter() override;

  // The factory's creation function: a new filter (no reference yet), or null with *phr set.
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  // The control interfaces first (when present), then the player interfaces
  // (filter/standard_interfaces.h), the engine access, then the base filter's interfaces.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Sets m_bTypeAccepted and accepts every type. S_OK.
  HRESULT CheckInputType(const CMediaType* pmt) override;
  // Hands the time to the presentation-graphics callback (filter/mkv_interfaces.h).
  HRESULT NotifySubtitleTime(REFERENCE_TIME* rtTime) override;
  // The track list, the fonts made available and the metadata of the file go with it; then
  // CBaseSplitter's release.
  HRESULT ReleaseFile() override;
  // CBaseSplitter's; then, once the file is open, its fonts are made available (Windows).
  HRESULT CompleteInputConnect(IPin* pPeer) override;

  // filter/pin_creation.cpp.
  HRESULT BuildVideoMediaType(CTrackEntry* track, CSplitterOutputPin** ppPin, BOOL create) override;
  HRESULT BuildAudioMediaType(CTrackEntry* track, CSplitterOutputPin** ppPin, BOOL create) override;
  HRESULT BuildSubtitleMediaType(CTrackEntry* track, CSplitterOutputPin** ppPin, BOOL create) override;
  HRESULT CreateOutputPin(const AM_MEDIA_TYPE* pmt, const WCHAR* pName,
                          CSplitterOutputPin** ppPin) override;

#ifdef _WIN32
 private:
  // ISpecifyPropertyPages: the splitter's property page (filter/property_page.h).
  CSplitterPageList m_propertyPages{GetOwner()};
#endif
};
