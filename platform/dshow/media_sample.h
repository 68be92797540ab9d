// CMediaSample: a buffer of an allocator with the properties a sample carries downstream (times,
// media times, sync point, preroll, discontinuity, media type change, actual data length).
//
// Lifetime: the sample belongs to its allocator. It waits on the allocator's free list with no
// reference; GetBuffer hands it out with one. When the last reference goes, the sample forgets
// its per-delivery properties (flags, type-specific flags, stream id, attached media type; the
// times become invalid) and goes back to the allocator through ReleaseBuffer, which may delete
// it (decommitted allocator). A sample made without an allocator deletes itself instead.
//
// Threads: a sample is used by one thread at a time (whoever holds it); only its reference count
// may be touched concurrently.
#pragma once

#include <atomic>

#include "platform/com/strmif.h"

class CBaseAllocator;

class CMediaSample : public IMediaSample2 {
 public:
  // pBuffer/length: the memory the sample describes (may be set later with SetPointer). Without
  // an allocator *phr is set to VFW_E_NEED_OWNER (and otherwise not touched).
  CMediaSample(const char* pName, CBaseAllocator* pAllocator, HRESULT* phr, BYTE* pBuffer = nullptr,
               LONG length = 0);
  virtual ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  // IUnknown: IUnknown, IMediaSample, IMediaSample2.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // Points the sample at other memory; the actual length becomes cBytes. VFW_E_BUFFER_OVERFLOW
  // for a negative length.
  HRESULT SetPointer(BYTE* ptr, LONG cBytes);

  // IMediaSample.
  STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
  STDMETHODIMP_(LONG) GetSize() override;
  // VFW_E_SAMPLE_TIME_NOT_SET without a start; VFW_S_NO_STOP_TIME (stop = start + 1) without a
  // stop.
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  // Null start: no times; null stop: a start only.
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
  STDMETHODIMP_(LONG) GetActualDataLength() override;
  // VFW_E_BUFFER_OVERFLOW outside 0..GetSize().
  STDMETHODIMP SetActualDataLength(LONG length) override;
  // A copy of the attached type (free with DeleteMediaType), or null and S_FALSE without one.
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  // Attaches a copy (null detaches). E_OUTOFMEMORY leaves no type attached.
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
  // VFW_E_MEDIA_TIME_NOT_SET without media times.
  STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  // Null start: no media times; a start needs a stop (E_POINTER).
  STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

  // IMediaSample2: the first cbProperties bytes of an AM_SAMPLE2_PROPERTIES.
  STDMETHODIMP GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
  // Sets flags, type-specific flags, actual length, times, stream id and (with
  // AM_SAMPLE_TYPECHANGED) the media type from a structure that reaches at least to pMediaType;
  // the buffer fields, when given, must describe the sample's own buffer (E_INVALIDARG).
  STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

 protected:
  friend class CBaseAllocator;

  // Flag bits of m_dwFlags: the AM_SAMPLE_* values, plus one for the media times.
  static constexpr DWORD Sample_MediaTimeValid = 0x20;

  DWORD m_dwFlags = 0;
  DWORD m_dwTypeSpecificFlags = 0;
  BYTE* m_pBuffer;
  LONG m_lActual;
  LONG m_cbBuffer;
  CBaseAllocator* m_pAllocator;
  // Links of the allocator's free list (both ways, so that a sample leaves it in constant time)
  // and the list it is on, null when it is off every list.
  CMediaSample* m_pNext = nullptr;
  CMediaSample* m_pPrev = nullptr;
  const void* m_pOnList = nullptr;
  REFERENCE_TIME m_Start = 0;
  REFERENCE_TIME m_End = 0;
  LONGLONG m_MediaStart = 0;
  LONGLONG m_MediaEnd = 0;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;
  DWORD m_dwStreamId = AM_STREAM_MEDIA;
  std::atomic<LONG> m_cRef{0};

 private:
  const char* m_pName;
};
