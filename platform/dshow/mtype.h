// CMediaType: an AM_MEDIA_TYPE that owns its format block and its pUnk reference, with value
// semantics (copy, assignment, comparison), and the helpers for bare AM_MEDIA_TYPE structures.
//
// Format blocks and the AM_MEDIA_TYPE structures handed to other components (enumerators,
// IMediaSample::GetMediaType) live in COM task memory, so that any module can free them with
// DeleteMediaType / FreeMediaType.
#pragma once

#include "platform/com/strmif.h"

class CMediaType : public AM_MEDIA_TYPE {
 public:
  // An empty type: GUID_NULL everywhere, fixed-size samples of 1 byte, no format.
  CMediaType();
  // An empty type with the major type set (null: GUID_NULL).
  explicit CMediaType(const GUID* majortype);
  // Copies; a format block that cannot be allocated leaves the copy without format and, when phr
  // is not null, sets *phr to E_OUTOFMEMORY.
  CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
  CMediaType(const CMediaType& rt);
  ~CMediaType();

  // Assignments that cannot copy the format block leave this type empty (see Set).
  CMediaType& operator=(const AM_MEDIA_TYPE& rt);
  CMediaType& operator=(const CMediaType& rt);

  // Equal when the major type, subtype, format type and the format bytes are equal.
  bool operator==(const CMediaType& rt) const;
  bool operator!=(const CMediaType& rt) const { return !(*this == rt); }

  // Copies rt into this type: S_OK, or E_OUTOFMEMORY with this type reset to empty.
  HRESULT Set(const CMediaType& rt);
  HRESULT Set(const AM_MEDIA_TYPE& rt);

  // A major type is set.
  BOOL IsValid() const;

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* ptype) { majortype = *ptype; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* ptype) { subtype = *ptype; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }

  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const;
  // A size of 0 means variable-size samples; any other fixes the size.
  void SetSampleSize(ULONG sz);
  void SetVariableSize();
  void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  // Replaces the format block with a copy of length bytes of pFormat. FALSE when it cannot be
  // allocated (the old block is then kept).
  BOOL SetFormat(const BYTE* pFormat, ULONG length);
  // Frees the format block.
  void ResetFormatBuffer();
  // A format block of length bytes, zero-filled, replacing the old one (contents not kept); null
  // when it cannot be allocated (the old block is then kept). Reuses the old block when the
  // length is the same.
  BYTE* AllocFormatBuffer(ULONG length);
  // Changes the length of the format block, keeping min(old, new) bytes; bytes added are zero.
  // Null when it cannot be allocated (the old block is then kept).
  BYTE* ReallocFormatBuffer(ULONG length);

  // Back to the empty type (format freed, pUnk released).
  void InitMediaType();

  // The major type or the format type is GUID_NULL: the type only says what it wants, and a
  // connection picks a complete type that matches it.
  BOOL IsPartiallySpecified() const;
  // Every field that ppartial specifies (not GUID_NULL) is equal here; a specified format type
  // also needs equal format bytes.
  BOOL MatchesPartial(const CMediaType* ppartial) const;
};

// Frees the format block and releases pUnk of mt, leaving both null; the structure stays.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType, then frees the structure itself (task memory, as CreateMediaType makes it).
// Null is accepted.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// Copies *pmtSource into *pmtTarget, whose old contents are not freed: format block duplicated
// in task memory, pUnk with a reference. E_OUTOFMEMORY leaves the target without a format.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
// A copy in task memory (free it with DeleteMediaType), or null when memory runs out.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);
