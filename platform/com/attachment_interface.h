// IMkvAttachments: the files attached to the open Matroska file (fonts a styled subtitle track
// names, pictures), listed and handed out byte for byte. An interface of the splitter's own; the
// declaration depends only on platform/com, so that a host can use it without linking the filter.
#pragma once

#include "platform/com/types.h"
#include "platform/com/unknown.h"

// {990802B9-ECB8-4235-B728-3B221DDB1414}
NV_DEFINE_GUID(IID_IMkvAttachments, 0x990802B9, 0xECB8, 0x4235, 0xB7, 0x28, 0x3B, 0x22, 0x1D, 0xDB, 0x14, 0x14);

struct IMkvAttachments : public IUnknown {
  // The number of attached files kept (0 without a file). E_POINTER.
  STDMETHOD(GetAttachmentCount)(DWORD* pCount) PURE;
  // One file: FileName, FileMediaType and FileDescription as new zero-terminated UTF-16 strings
  // the caller frees with CoTaskMemFree, FileUID and the size of its data. Every out pointer may be
  // null. E_INVALIDARG for an index outside the list; E_OUTOFMEMORY (no string is then handed out).
  STDMETHOD(GetAttachmentInfo)(DWORD index, LPWSTR* pName, LPWSTR* pMediaType, LPWSTR* pDescription,
                               ULONGLONG* pUid, ULONGLONG* pSize) PURE;
  // Copies the file's data (its size as GetAttachmentInfo gives it) into buffer. E_POINTER;
  // E_INVALIDARG for an index outside the list or a buffer smaller than the data; E_FAIL when
  // the file cannot be read.
  STDMETHOD(ReadAttachment)(DWORD index, BYTE* buffer, ULONGLONG bufferSize) PURE;
};
