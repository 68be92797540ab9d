// Small doubles and a two-filter fixture for the filter-kit tests: an allocator and a graph that
// record what they are asked, a sample with scripted answers, and filters with one pin each.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/com/evcode.h"
#include "platform/com/strmif.h"
#include "platform/dshow/amfilter.h"
#include "tests/support/com_fakes.h"

namespace nvcore {

// Counts references without owning the object (the test does), so tests can check balance.
template <class Interface>
class TestOwned : public Interface {
 public:
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_refs); }
  LONG Refs() const { return m_refs.load(); }

 protected:
  std::atomic<LONG> m_refs{1};
};

class FakeAllocator : public TestOwned<IMemAllocator> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
      *ppv = static_cast<IMemAllocator*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override {
    requested = *pRequest;
    *pActual = *pRequest;
    return S_OK;
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override {
    *pProps = requested;
    return S_OK;
  }
  STDMETHODIMP Commit() override {
    ++commits;
    return S_OK;
  }
  STDMETHODIMP Decommit() override {
    ++decommits;
    return S_OK;
  }
  STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return S_OK; }

  ALLOCATOR_PROPERTIES requested{};
  int commits = 0;
  int decommits = 0;
};

// A graph that is also the event sink; it records events.
class FakeGraph : public TestOwned<IFilterGraph>, public IMediaEventSink {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
      *ppv = static_cast<IFilterGraph*>(this);
    } else if (riid == IID_IMediaEventSink && offerSink) {
      *ppv = static_cast<IMediaEventSink*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return TestOwned<IFilterGraph>::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return TestOwned<IFilterGraph>::Release(); }
  STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
  STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override {
    events.push_back({EventCode, EventParam1, EventParam2});
    return S_OK;
  }

  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };
  std::vector<Event> events;
  bool offerSink = true;
};

// A clock that stands still at `now` (tests/support/com_fakes.h).
using nvtest::FakeClock;

// A sample whose flags, times and media type the test sets (tests/support/com_fakes.h).
using nvtest::FakeSample;

// A media type with the given subtype and, when format is not empty, that format block.
inline CMediaType MakeType(const GUID& major, const GUID& subtype, const std::string& format = {}) {
  CMediaType mt(&major);
  mt.SetSubtype(&subtype);
  static constexpr GUID kFormat = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  mt.SetFormatType(&kFormat);
  if (!format.empty()) mt.SetFormat(reinterpret_cast<const BYTE*>(format.data()), static_cast<ULONG>(format.size()));
  return mt;
}

inline constexpr GUID kMajor = {0xAAAA0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr GUID kSubtypeA = {0xAAAA0001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr GUID kSubtypeB = {0xAAAA0002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr GUID kTestClsid = {0xAAAA00FF, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

// A filter that owns a list of pins (added by the test, deleted with the filter). Start it with
// one reference held by the test.
class TestFilter : public CBaseFilter {
 public:
  TestFilter() : CBaseFilter("TestFilter", nullptr, &m_lock, kTestClsid) {}
  ~TestFilter() override {
    for (CBasePin* pin : pins) delete pin;
  }
  int GetPinCount() override { return static_cast<int>(pins.size()); }
  CBasePin* GetPin(int n) override {
    return n >= 0 && n < static_cast<int>(pins.size()) ? pins[static_cast<size_t>(n)] : nullptr;
  }
  void AddPin(CBasePin* pin) {
    pins.push_back(pin);
    IncrementPinVersion();
  }
  CCritSec* Lock() { return &m_lock; }

  std::vector<CBasePin*> pins;

 private:
  CCritSec m_lock;
};

// An output pin that proposes a fixed list of types and accepts exactly those. Allocators of
// its own come from the fake allocator.
class TestOutputPin : public CBaseOutputPin {
 public:
  TestOutputPin(TestFilter* filter, HRESULT* phr, const WCHAR* name)
      : CBaseOutputPin("TestOutputPin", filter, filter->Lock(), phr, name) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    for (const CMediaType& offered : offers) {
      if (*pmt == offered) return S_OK;
    }
    return S_FALSE;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition >= static_cast<int>(offers.size())) return VFW_S_NO_MORE_ITEMS;
    return pMediaType->Set(offers[static_cast<size_t>(iPosition)]);
  }
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES props = *request;
    props.cBuffers = 4;
    props.cbBuffer = 1000;
    ALLOCATOR_PROPERTIES actual{};
    return pAlloc->SetProperties(&props, &actual);
  }
  HRESULT InitAllocator(IMemAllocator** ppAlloc) override {
    *ppAlloc = &ownAllocator;
    ownAllocator.AddRef();
    return S_OK;
  }
  HRESULT CompleteConnect(IPin* pReceivePin) override {
    ++completes;
    return CBaseOutputPin::CompleteConnect(pReceivePin);
  }
  HRESULT BreakConnect() override {
    ++breaks;
    return CBaseOutputPin::BreakConnect();
  }
  IMemAllocator* Allocator() const { return m_pAllocator; }

  std::vector<CMediaType> offers;
  FakeAllocator ownAllocator;
  int completes = 0;
  int breaks = 0;
};

// An input pin that accepts one subtype and records the calls it gets.
class TestInputPin : public CBaseInputPin {
 public:
  TestInputPin(TestFilter* filter, HRESULT* phr, const WCHAR* name)
      : CBaseInputPin("TestInputPin", filter, filter->Lock(), phr, name) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    ++checks;
    return *pmt->Type() == kMajor && *pmt->Subtype() == accepted ? S_OK : S_FALSE;
  }
  HRESULT CompleteConnect(IPin* pReceivePin) override {
    ++completes;
    return completeResult != S_OK ? completeResult : CBaseInputPin::CompleteConnect(pReceivePin);
  }
  HRESULT BreakConnect() override {
    ++breaks;
    if (refuseBreak) return E_FAIL;
    return CBaseInputPin::BreakConnect();
  }
  STDMETHODIMP EndOfStream() override {
    ++endOfStreams;
    return S_OK;
  }
  // An input pin with an allocator of its own offers it; otherwise the base pin's answer.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override {
    if (offeredAllocator == nullptr) return CBaseInputPin::GetAllocator(ppAllocator);
    *ppAllocator = offeredAllocator;
    offeredAllocator->AddRef();
    return S_OK;
  }
  // A scripted answer, or the base pin's when it is S_OK.
  STDMETHODIMP ReceiveCanBlock() override {
    return canBlock == S_OK ? CBaseInputPin::ReceiveCanBlock() : canBlock;
  }
  IMemAllocator* Allocator() const { return m_pAllocator; }

  IMemAllocator* offeredAllocator = nullptr;
  HRESULT canBlock = S_OK;
  GUID accepted = kSubtypeB;
  HRESULT completeResult = S_OK;
  bool refuseBreak = false;
  int checks = 0;
  int completes = 0;
  int breaks = 0;
  int endOfStreams = 0;
};

}  // namespace nvcore
