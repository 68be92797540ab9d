// COM doubles shared by the tests of the filter kit, the delivery queues and the splitter.
#pragma once

#include <atomic>
#include <cstring>

#include "platform/com/strmif.h"
#include "platform/dshow/mtype.h"

namespace nvtest {

// A sample whose flags, times and media type the test sets. Its reference count starts at 1 (the
// reference handed to the code under test); Release counts down and never deletes: the test owns
// the object, and Refs() shows the balance. A sample made with an identifier carries it as the int
// at the start of its data.
class FakeSample : public IMediaSample {
 public:
  FakeSample() = default;
  explicit FakeSample(int id) : m_id(id) { std::memcpy(buffer, &m_id, sizeof m_id); }
  int Id() const { return m_id; }
  LONG Refs() const { return m_refs.load(); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
      *ppv = static_cast<IMediaSample*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_refs); }
  STDMETHODIMP GetPointer(BYTE** ppBuffer) override {
    *ppBuffer = buffer;
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetSize() override { return sizeof buffer; }
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override {
    if (!timed) return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = start;
    *pTimeEnd = stop;
    return S_OK;
  }
  STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  STDMETHODIMP IsSyncPoint() override { return sync ? S_OK : S_FALSE; }
  STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
  STDMETHODIMP IsPreroll() override { return S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return actual; }
  STDMETHODIMP SetActualDataLength(LONG) override { return S_OK; }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override {
    *ppMediaType = nullptr;
    if (newType == nullptr) return S_FALSE;
    *ppMediaType = CreateMediaType(newType);
    return S_OK;
  }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
  STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

  BYTE buffer[16] = {};
  LONG actual = 0;
  bool timed = false;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool sync = false;
  const AM_MEDIA_TYPE* newType = nullptr;

 private:
  int m_id = 0;
  std::atomic<LONG> m_refs{1};
};

// The IUnknown of the tests' clocks: references counted without owning the object (the test
// holds it), as for FakeSample.
class CountedClock : public IReferenceClock {
 public:
  LONG Refs() const { return m_refs.load(); }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IReferenceClock) {
      *ppv = static_cast<IReferenceClock*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_refs); }

 private:
  std::atomic<LONG> m_refs{1};
};

// A clock that stands still at `now` (the test moves it).
class FakeClock : public CountedClock {
 public:
  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
    *pTime = now;
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

  REFERENCE_TIME now = 0;
};

}  // namespace nvtest
