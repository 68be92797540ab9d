// CMediaSample: a buffer of an allocator and its sample properties.
#include "platform/dshow/media_sample.h"

#include <cstddef>
#include <cstring>

#include "platform/dshow/allocator.h"
#include "platform/dshow/mtype.h"

namespace {

// The two bits are cleared together because a stop time has no meaning without a start time.
constexpr DWORD kTimeFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;

void SetFlag(DWORD& flags, DWORD bit, BOOL on) {
  if (on) {
    flags |= bit;
  } else {
    flags &= ~bit;
  }
}

}  // namespace

CMediaSample::CMediaSample(const char* pName, CBaseAllocator* pAllocator, HRESULT* phr, BYTE* pBuffer, LONG length)
    : m_pBuffer(pBuffer),
      m_lActual(length),
      m_cbBuffer(length),
      m_pAllocator(pAllocator),
      m_pName(pName) {
  // phr is written only on failure, so an earlier error in it is preserved.
  if (pAllocator == nullptr && phr != nullptr) *phr = VFW_E_NEED_OWNER;
}

CMediaSample::~CMediaSample() {
  if (m_pMediaType != nullptr) DeleteMediaType(m_pMediaType);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // One pointer serves all three requests because IMediaSample2 derives from IMediaSample, which
  // derives from IUnknown.
  if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2) {
    *ppv = static_cast<IMediaSample2*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CMediaSample::Release() {
  const LONG count = --m_cRef;
  if (count != 0) return static_cast<ULONG>(count);
  // The next holder starts from a clean sample; the buffer contents and length stay.
  if (m_pMediaType != nullptr) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
  }
  // Times are not erased; with their bits gone, GetTime and GetMediaTime refuse to report them.
  m_dwFlags = 0;
  m_dwTypeSpecificFlags = 0;
  m_dwStreamId = AM_STREAM_MEDIA;
  if (m_pAllocator != nullptr) {
    // May delete this sample.
    m_pAllocator->ReleaseBuffer(this);
  } else {
    delete this;
  }
  // A constant, since the object may no longer exist here.
  return 0;
}

// Attaches memory without taking ownership of it. Size and actual length both become cBytes, so
// the whole buffer counts as data until SetActualDataLength says otherwise.
HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
  if (cBytes < 0) return VFW_E_BUFFER_OVERFLOW;
  m_pBuffer = ptr;
  m_cbBuffer = cBytes;
  m_lActual = cBytes;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
  if (ppBuffer == nullptr) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
  if ((m_dwFlags & AM_SAMPLE_TIMEVALID) == 0) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_Start;
  // With only a start time, the stop is given as one unit later: a start of 100 yields 101 and
  // VFW_S_NO_STOP_TIME, so the caller still gets a non-empty interval.
  if ((m_dwFlags & AM_SAMPLE_STOPVALID) == 0) {
    *pTimeEnd = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *pTimeEnd = m_End;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  // A null start removes both times, whatever pTimeEnd is.
  if (pTimeStart == nullptr) {
    m_dwFlags &= ~kTimeFlags;
    return S_OK;
  }
  m_Start = *pTimeStart;
  m_dwFlags |= AM_SAMPLE_TIMEVALID;
  if (pTimeEnd == nullptr) {
    // Drops the stop bit left by an earlier call, which would otherwise make the old m_End look
    // current.
    m_dwFlags &= ~AM_SAMPLE_STOPVALID;
  } else {
    m_End = *pTimeEnd;
    m_dwFlags |= AM_SAMPLE_STOPVALID;
  }
  return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
  SetFlag(m_dwFlags, AM_SAMPLE_SPLICEPOINT, bIsSyncPoint);
  return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll) {
  SetFlag(m_dwFlags, AM_SAMPLE_PREROLL, bIsPreroll);
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG length) {
  // A 4096-byte buffer accepts lengths from 0 to 4096; 4097 is refused and the previous length
  // stays.
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = length;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (ppMediaType == nullptr) return E_POINTER;
  // S_FALSE means the format has not changed since the previous sample, which is the normal case.
  if ((m_dwFlags & AM_SAMPLE_TYPECHANGED) == 0 || m_pMediaType == nullptr) {
    *ppMediaType = nullptr;
    return S_FALSE;
  }
  *ppMediaType = CreateMediaType(m_pMediaType);
  // The copy belongs to the caller, who must free it with DeleteMediaType.
  return *ppMediaType != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  if (m_pMediaType != nullptr) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
  }
  // Cleared before the copy is attempted, so a failed allocation leaves the sample with neither a
  // type nor the flag.
  m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
  if (pMediaType == nullptr) return S_OK;
  m_pMediaType = CreateMediaType(pMediaType);
  if (m_pMediaType == nullptr) return E_OUTOFMEMORY;
  m_dwFlags |= AM_SAMPLE_TYPECHANGED;
  return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() {
  return (m_dwFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
  SetFlag(m_dwFlags, AM_SAMPLE_DATADISCONTINUITY, bDiscontinuity);
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
  // This bit is kept in m_dwFlags next to the public sample flags, so GetProperties and
  // SetProperties have to mask it.
  if ((m_dwFlags & Sample_MediaTimeValid) == 0) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (pTimeStart == nullptr) {
    m_dwFlags &= ~Sample_MediaTimeValid;
    return S_OK;
  }
  // Unlike SetTime, a start without an end is refused, and the stored media times stay as they
  // were.
  if (pTimeEnd == nullptr) return E_POINTER;
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  m_dwFlags |= Sample_MediaTimeValid;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
  if (cbProperties == 0) return S_OK;
  if (pbProperties == nullptr) return E_POINTER;
  AM_SAMPLE2_PROPERTIES props{};
  // cbData tells the caller how much was filled in. A request for 8 bytes gets the first 8 bytes
  // of the structure with cbData set to 8.
  props.cbData = cbProperties < sizeof(props) ? cbProperties : static_cast<DWORD>(sizeof(props));
  props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
  props.dwSampleFlags = m_dwFlags & ~Sample_MediaTimeValid;
  props.lActual = m_lActual;
  props.tStart = m_Start;
  props.tStop = m_End;
  props.dwStreamId = m_dwStreamId;
  // This is the sample's own type, not a copy as in GetMediaType, so the caller must not free it.
  // The same holds for pbBuffer.
  props.pMediaType = (m_dwFlags & AM_SAMPLE_TYPECHANGED) ? m_pMediaType : nullptr;
  props.pbBuffer = m_pBuffer;
  props.cbBuffer = m_cbBuffer;
  std::memcpy(pbProperties, &props, props.cbData);
  return S_OK;
}

STDMETHODIMP CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
  // Everything in front of pbBuffer must be supplied; the buffer fields that follow are optional.
  constexpr DWORD kRequired = offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer);
  if (pbProperties == nullptr) return E_POINTER;
  if (cbProperties < kRequired) return E_INVALIDARG;
  AM_SAMPLE2_PROPERTIES props{};
  std::memcpy(&props, pbProperties, cbProperties < sizeof(props) ? cbProperties : sizeof(props));
  // cbData is the size the structure claims for itself; it must cover the required part and not
  // exceed the bytes passed in.
  if (props.cbData < kRequired || props.cbData > cbProperties) return E_INVALIDARG;
  if (props.cbData >= offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer) + sizeof(LONG)) {
    // The buffer cannot be exchanged this way: if the caller includes these fields, they must
    // match the current ones. SetPointer is the way to change them.
    if (props.pbBuffer != m_pBuffer || props.cbBuffer != m_cbBuffer) return E_INVALIDARG;
  }
  // The last test before anything is modified; a structure refused up to here leaves the sample
  // untouched.
  if (props.lActual < 0 || props.lActual > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  if (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    HRESULT hr = SetMediaType(props.pMediaType);
    if (FAILED(hr)) return hr;
  } else {
    SetMediaType(nullptr);
  }
  // The media-time bit is ours, not part of the structure's flags.
  m_dwFlags = (props.dwSampleFlags & ~Sample_MediaTimeValid) | (m_dwFlags & Sample_MediaTimeValid);
  // The caller may have set the type-changed bit with a null type. SetMediaType stored nothing
  // then, so the bit just copied in has to go.
  if (props.pMediaType == nullptr) m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
  m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
  m_lActual = props.lActual;
  // Times are stored whether or not their bits are set; GetTime checks the bits before using them.
  m_Start = props.tStart;
  m_End = props.tStop;
  m_dwStreamId = props.dwStreamId;
  return S_OK;
}
