// The splitter's IMkvAttachments (platform/com/attachment_interface.h) over the attached files the
// player interfaces read with the chapters and tags at the first question (filter/metadata.h), and
// the fonts among them made available to the process on Windows.
//
// Fonts: on Windows, when the input connects, every attachment of a font type whose bytes begin as
// a font file's (AttachedFileRecord::font) is handed to AddFontMemResourceEx, which is how subtitle
// renderers in the same process find the fonts a script names; they are removed again when the
// file goes (ReleaseFile, at disconnection). Elsewhere nothing is registered.
//
// Threads: the client's thread and the graph thread; the font handles are under a lock of this
// object's own, taken after the filter lock and before the metadata lock.
#pragma once

#include <vector>

#include "matroska/attachments.h"
#include "platform/com/attachment_interface.h"
#include "platform/os/sync.h"

class CBaseSplitter;
class CPlayerControls;

class CAttachmentControls : public IMkvAttachments {
 public:
  CAttachmentControls(CBaseSplitter* filter, CPlayerControls* metadata);
  virtual ~CAttachmentControls();
  CAttachmentControls(const CAttachmentControls&) = delete;
  CAttachmentControls& operator=(const CAttachmentControls&) = delete;

  // IMkvAttachments (AddRef'd through the owner): S_OK; E_NOINTERFACE otherwise.
  HRESULT QueryAttachmentInterface(REFIID riid, void** ppv);

  // The font attachments of the connected file made available to the process (Windows; a second
  // call does nothing), and removed again.
  void RegisterFonts();
  void RemoveFonts();

  STDMETHODIMP GetAttachmentCount(DWORD* pCount) override;
  STDMETHODIMP GetAttachmentInfo(DWORD index, LPWSTR* pName, LPWSTR* pMediaType, LPWSTR* pDescription,
                                 ULONGLONG* pUid, ULONGLONG* pSize) override;
  STDMETHODIMP ReadAttachment(DWORD index, BYTE* buffer, ULONGLONG bufferSize) override;

 private:
  CBaseSplitter* m_pFilter;
  CPlayerControls* m_pMetadata;
  CCritSec m_csFonts;
  bool m_bFontsRegistered = false;
  std::vector<void*> m_fonts;  // the handles AddFontMemResourceEx gave
};
