// CMediaType and the helpers for bare AM_MEDIA_TYPE structures.
#include "platform/dshow/mtype.h"

#include <cstring>

#include "platform/comrt/comrt.h"

namespace {

// Overwrites the pointers without freeing them, so mt must own nothing at this point.
void ClearFields(AM_MEDIA_TYPE* mt) {
  std::memset(mt, 0, sizeof(AM_MEDIA_TYPE));
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = 1;
}

}  // namespace

void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0 || mt.pbFormat != nullptr) {
    CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
  }
  if (mt.pUnk != nullptr) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  if (pmtTarget == nullptr || pmtSource == nullptr) return E_POINTER;
  *pmtTarget = *pmtSource;
  if (pmtSource->cbFormat != 0 && pmtSource->pbFormat != nullptr) {
    // The structure assignment left both types pointing at one block; the target needs its own, or
    // the block would be freed twice.
    pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
    if (pmtTarget->pbFormat == nullptr) {
      pmtTarget->cbFormat = 0;
      // This pointer was copied without a reference, so a later FreeMediaType would release one
      // that belongs to the source.
      pmtTarget->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
  } else {
    // A length without a block (or a block without a length) is no format.
    pmtTarget->cbFormat = 0;
    pmtTarget->pbFormat = nullptr;
  }
  // Taken last, when nothing can fail any more.
  if (pmtTarget->pUnk != nullptr) pmtTarget->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
  if (pSrc == nullptr) return nullptr;
  AM_MEDIA_TYPE* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (pmt == nullptr) return nullptr;
  if (FAILED(CopyMediaType(pmt, pSrc))) {
    // A failed copy owns neither block nor reference, so only the structure has to go.
    CoTaskMemFree(pmt);
    return nullptr;
  }
  return pmt;
}

CMediaType::CMediaType() : AM_MEDIA_TYPE() { ClearFields(this); }

CMediaType::CMediaType(const GUID* type) : AM_MEDIA_TYPE() {
  ClearFields(this);
  if (type != nullptr) majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) : AM_MEDIA_TYPE() {
  ClearFields(this);
  if (&rt != this && FAILED(CopyMediaType(this, &rt)) && phr != nullptr) *phr = E_OUTOFMEMORY;
}

CMediaType::CMediaType(const CMediaType& rt) : AM_MEDIA_TYPE() {
  ClearFields(this);
  // There is no way to report a failure here: the copy then has the GUIDs of rt but cbFormat 0,
  // and compares unequal to it.
  CopyMediaType(this, &rt);
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
  Set(rt);
  return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& rt) {
  Set(rt);
  return *this;
}

bool CMediaType::operator==(const CMediaType& rt) const {
  // Sample size, flags and pUnk do not count. The test for cbFormat 0 keeps null blocks away from
  // memcmp.
  return majortype == rt.majortype && subtype == rt.subtype && formattype == rt.formattype &&
         cbFormat == rt.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0);
}

// The cast selects the other overload; without it this one would call itself forever.
HRESULT CMediaType::Set(const CMediaType& rt) { return Set(static_cast<const AM_MEDIA_TYPE&>(rt)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
  if (&rt == this) return S_OK;
  // Copy first: rt may hold the only other reference to our pUnk.
  AM_MEDIA_TYPE copy;
  if (FAILED(CopyMediaType(&copy, &rt))) {
    InitMediaType();
    return E_OUTOFMEMORY;
  }
  // The assignment below moves the block and the reference out of copy, a plain structure that
  // frees nothing when it goes out of scope.
  FreeMediaType(*this);
  *static_cast<AM_MEDIA_TYPE*>(this) = copy;
  return S_OK;
}

BOOL CMediaType::IsValid() const { return majortype != GUID_NULL; }

// After SetSampleSize(4) and SetVariableSize() this returns 0, although lSampleSize still holds 4.
ULONG CMediaType::GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

BOOL CMediaType::SetFormat(const BYTE* pFormat, ULONG length) {
  if (length == 0 || pFormat == nullptr) {
    ResetFormatBuffer();
    return TRUE;
  }
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (block == nullptr) return FALSE;
  std::memcpy(block, pFormat, length);
  // Freed only after the copy, so pFormat may point into the current block.
  CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = length;
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  // Length 0 keeps the current block; ResetFormatBuffer is the call that drops it.
  if (length == 0) return nullptr;
  if (pbFormat != nullptr && cbFormat == length) {
    std::memset(pbFormat, 0, length);
    return pbFormat;
  }
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, length);
  CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = length;
  return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) return nullptr;
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (block == nullptr) return nullptr;
  // Growing from 40 to 88 bytes keeps 40 and zeroes 48; shrinking from 88 to 40 keeps 40 and
  // zeroes none.
  const ULONG kept = cbFormat < length ? cbFormat : length;
  if (kept != 0 && pbFormat != nullptr) std::memcpy(block, pbFormat, kept);
  if (length > kept) std::memset(block + kept, 0, length - kept);
  CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = length;
  return block;
}

void CMediaType::InitMediaType() {
  FreeMediaType(*this);
  ClearFields(this);
}

BOOL CMediaType::IsPartiallySpecified() const {
  // The subtype may be GUID_NULL in a complete type (a stream of bytes has none).
  return majortype == GUID_NULL || formattype == GUID_NULL;
}

BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
  if (ppartial->majortype != GUID_NULL && majortype != ppartial->majortype) return FALSE;
  if (ppartial->subtype != GUID_NULL && subtype != ppartial->subtype) return FALSE;
  // Without a format type in ppartial its format block is ignored, even if it has one.
  if (ppartial->formattype != GUID_NULL) {
    if (formattype != ppartial->formattype) return FALSE;
    if (cbFormat != ppartial->cbFormat) return FALSE;
    if (cbFormat != 0 && std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0) return FALSE;
  }
  return TRUE;
}
