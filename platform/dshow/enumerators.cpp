// CEnumPins and CEnumMediaTypes.
#include <new>

#include "platform/comrt/comrt.h"
#include "platform/dshow/amfilter.h"

// ---- CEnumPins -----------------------------------------------------------------------------------

CEnumPins::CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins) : m_pFilter(pFilter) {
  // This reference keeps the filter alive as long as the enumerator; the destructor gives it back.
  m_pFilter->AddRef();
  if (pEnumPins != nullptr) {
    // A clone copies the source's position, count and version rather than asking the filter again.
    // Cloned at position 2 of 3, it returns the pin at index 2 next.
    m_Position = pEnumPins->m_Position;
    m_PinCount = pEnumPins->m_PinCount;
    m_Version = pEnumPins->m_Version;
  } else {
    m_PinCount = m_pFilter->GetPinCount();
    m_Version = m_pFilter->GetPinVersion();
  }
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IEnumPins || riid == IID_IUnknown) return GetInterface(static_cast<IEnumPins*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CEnumPins::Release() {
  const LONG count = --m_cRef;
  // The count is in a local because no member may be read after the delete.
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  if (ppPins == nullptr) return E_POINTER;
  // Without pcFetched the caller has no way to learn of a partial result, so it may be omitted
  // only for requests of at most one pin.
  if (pcFetched != nullptr) {
    *pcFetched = 0;
  } else if (cPins > 1) {
    return E_INVALIDARG;
  }
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  while (fetched < cPins && m_Position < m_PinCount) {
    CBasePin* pin = m_pFilter->GetPin(m_Position);
    // A null pin ends the walk early and leaves the position on that index.
    if (pin == nullptr) break;
    ++m_Position;
    // The array entry carries its own reference, which the caller must release.
    pin->AddRef();
    ppPins[fetched++] = pin;
  }
  if (pcFetched != nullptr) *pcFetched = fetched;
  // With 3 pins, position 2 and a request for 2, one pin is returned with S_FALSE. A request for 0
  // yields S_OK.
  return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // Comparing with what is left, before adding, keeps the position from overflowing. With 3 pins
  // and position 1, left is 2, so Skip(3) returns S_FALSE and the position stays at 1.
  const ULONG left = m_PinCount > m_Position ? static_cast<ULONG>(m_PinCount - m_Position) : 0;
  if (cPins > left) return S_FALSE;
  m_Position += static_cast<int>(cPins);
  return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
  m_Position = 0;
  // Count and version are read anew together, which lets an out-of-sync enumerator be used again.
  m_PinCount = m_pFilter->GetPinCount();
  m_Version = m_pFilter->GetPinVersion();
  return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  *ppEnum = new (std::nothrow) CEnumPins(m_pFilter, this);
  return *ppEnum == nullptr ? E_OUTOFMEMORY : S_OK;
}

// ---- CEnumMediaTypes -----------------------------------------------------------------------------

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes) : m_pPin(pPin) {
  m_pPin->AddRef();
  if (pEnumMediaTypes != nullptr) {
    // Position and version come from the source, so the clone goes stale at the same version
    // change as its source.
    m_Position = pEnumMediaTypes->m_Position;
    m_Version = pEnumMediaTypes->m_Version;
  } else {
    m_Version = m_pPin->GetMediaTypeVersion();
  }
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IEnumMediaTypes || riid == IID_IUnknown) {
    return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
  const LONG count = --m_cRef;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
  if (ppMediaTypes == nullptr) return E_POINTER;
  if (pcFetched != nullptr) {
    *pcFetched = 0;
  } else if (cMediaTypes > 1) {
    return E_INVALIDARG;
  }
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  while (fetched < cMediaTypes) {
    CMediaType type;
    // Any result but S_OK counts as the end of the list, failures included; the types fetched so
    // far are still delivered.
    if (m_pPin->GetMediaType(m_Position, &type) != S_OK) break;
    // The structure goes to a caller who frees it through COM's task allocator, so it cannot come
    // from new.
    AM_MEDIA_TYPE* out = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (out == nullptr) {
      // All or nothing: the caller gets no half-filled array to free.
      for (ULONG i = 0; i < fetched; ++i) {
        DeleteMediaType(ppMediaTypes[i]);
        ppMediaTypes[i] = nullptr;
      }
      // Rewinding lets a retry return the same types: started at 2 with two fetched, the position
      // goes from 4 back to 2.
      m_Position -= static_cast<int>(fetched);
      if (pcFetched != nullptr) *pcFetched = 0;
      return E_OUTOFMEMORY;
    }
    // The format block and pUnk move to the caller's copy.
    *out = type;
    // Cleared so that the destructor of the local type does not free what the caller's copy now
    // points to.
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    type.pUnk = nullptr;
    ppMediaTypes[fetched++] = out;
    ++m_Position;
  }
  if (pcFetched != nullptr) *pcFetched = fetched;
  return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // Zero must leave early: at position 0 the probe below would ask for index -1.
  if (cMediaTypes == 0) return S_OK;
  // The sum is taken in 64 bits because 5 + 4294967295 would wrap to 4 in 32 bits. Targets beyond
  // the range of int are refused before the casts.
  const unsigned long long target = static_cast<unsigned long long>(m_Position) + cMediaTypes;
  if (target > 0x7FFFFFFF) return S_FALSE;
  // The skip succeeds only when the last type skipped exists.
  CMediaType type;
  // From position 1, skipping 2 gives target 3 and probes index 2. The position moves only after
  // the probe succeeds.
  if (m_pPin->GetMediaType(static_cast<int>(target - 1), &type) != S_OK) return S_FALSE;
  m_Position = static_cast<int>(target);
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  m_Position = 0;
  m_Version = m_pPin->GetMediaTypeVersion();
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
  return *ppEnum == nullptr ? E_OUTOFMEMORY : S_OK;
}
