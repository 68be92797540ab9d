// CBaseFilter: states, clock, pins, graph membership, registration and events.
#include <cstring>
#include <new>

#include "platform/com/clsids.h"
#include "platform/com/evcode.h"
#include "platform/comrt/comrt.h"
#include "platform/dshow/amfilter.h"
#include "platform/dshow/wstr.h"

namespace {

// A copy of a name in memory of the kit (new[]), or null for null.
WCHAR* CopyName(LPCWSTR pName) {
  if (pName == nullptr) return nullptr;
  const std::size_t length = NvWideLength(pName);
  // One extra character holds the terminating zero.
  WCHAR* copy = new (std::nothrow) WCHAR[length + 1];
  if (copy != nullptr) NvWideCopy(copy, length + 1, pName);
  return copy;
}

}  // namespace

CBaseFilter::CBaseFilter(const char* pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr)
    : CUnknown(pName, pUnk, phr), m_clsid(clsid), m_pLock(pLock) {}

// The graph and sink pointers are not released here because no reference is held on them.
CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock != nullptr) m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // The casts matter: each interface is a different base of the object and may have its own
  // address. Whatever is not listed goes to CUnknown.
  if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
  if (pClsID == nullptr) return E_POINTER;
  *pClsID = m_clsid;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT hr = S_OK;
  // Stopping a stopped filter leaves the pins alone and succeeds.
  if (m_State != State_Stopped) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr) break;
      if (pin->IsConnected()) {
        // Every pin is stopped even when one of them fails; the first failure is reported.
        const HRESULT hrPin = pin->Inactive();
        if (FAILED(hrPin) && SUCCEEDED(hr)) hr = hrPin;
      }
    }
  }
  // The filter counts as stopped even when a pin reported a failure.
  m_State = State_Stopped;
  return hr;
}

STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  // Pins are activated only when leaving the stopped state. Going from running to paused changes
  // just m_State.
  if (m_State == State_Stopped) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr) break;
      if (pin->IsConnected()) {
        const HRESULT hr = pin->Active();
        // The first failure ends the call before m_State is changed, so the filter still reports
        // stopped.
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  // Stored before the pins are started, so StreamTime already measures from the new start while
  // they start up.
  m_tStart = tStart;
  if (m_State == State_Stopped) {
    // Pause takes m_pLock again on this thread, so the lock has to be recursive. When it succeeds
    // the state is paused, and the block below then runs the pins.
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // Run on a running filter replaces the start time without calling the pins again.
  if (m_State != State_Running) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr) break;
      if (pin->IsConnected()) {
        const HRESULT hr = pin->Run(tStart);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

// The timeout is ignored: the current state is reported at once, with no intermediate result.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
  if (State == nullptr) return E_POINTER;
  *State = m_State;
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  // Taking the new reference before dropping the old one keeps the clock alive when the same clock
  // is set again.
  if (pClock != nullptr) pClock->AddRef();
  if (m_pClock != nullptr) m_pClock->Release();
  m_pClock = pClock;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  if (pClock == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pClock = m_pClock;
  // The caller owns this reference. Having no clock is not an error: the result is S_OK with a
  // null pointer.
  if (m_pClock != nullptr) m_pClock->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumPins(this, nullptr);
  return *ppEnum == nullptr ? E_OUTOFMEMORY : S_OK;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (ppPin == nullptr) return E_POINTER;
  *ppPin = nullptr;
  if (Id == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  const int count = GetPinCount();
  for (int i = 0; i < count; ++i) {
    CBasePin* pin = GetPin(i);
    if (pin == nullptr) break;
    // Pins are matched by name, and the first match in index order wins.
    if (NvWideCompare(pin->Name(), Id) == 0) {
      *ppPin = pin;
      pin->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_pName != nullptr) {
    // The copy is given the size of the fixed array in FILTER_INFO as its limit.
    NvWideCopy(pInfo->achName, MAX_FILTER_NAME, m_pName);
  } else {
    pInfo->achName[0] = 0;
  }
  pInfo->pGraph = m_pGraph;
  // The caller must release pGraph, although the filter itself holds no reference on it.
  if (m_pGraph != nullptr) m_pGraph->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  // A null graph means the filter is leaving; the sink is cleared with it, so NotifyEvent cannot
  // reach the former graph.
  m_pGraph = pGraph;
  m_pSink = nullptr;
  if (pGraph != nullptr) {
    // The graph holds the filter, so the filter keeps no reference on the graph's sink.
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink != nullptr) {
      m_pSink = sink;
      sink->Release();
    }
  }
  // The name is the one given with this call (none when it is null).
  WCHAR* copy = nullptr;
  if (pName != nullptr) {
    copy = CopyName(pName);
    if (copy == nullptr) return E_OUTOFMEMORY;
  }
  // The old name is freed only once the copy exists, so running out of memory leaves m_pName
  // valid.
  delete[] m_pName;
  m_pName = copy;
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

namespace {

// The mapper with IFilterMapper2; null and the failure when there is none.
HRESULT CreateMapper(IFilterMapper2** ppMapper) {
  *ppMapper = nullptr;
  return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(ppMapper));
}

}  // namespace

STDMETHODIMP CBaseFilter::Register() {
  const AMOVIESETUP_FILTER* setup = GetSetupData();
  // Without setup data there is nothing to register, which is reported as S_FALSE rather than as a
  // failure.
  if (setup == nullptr || setup->clsID == nullptr) return S_FALSE;
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CreateMapper(&mapper);
  if (FAILED(hr)) return hr;
  REGFILTER2 rf2{};
  // Version 1 tells the mapper to read the pins through cPins and rgPins.
  rf2.dwVersion = 1;
  rf2.dwMerit = setup->dwMerit;
  rf2.cPins = setup->nPins;
  rf2.rgPins = setup->lpPin;
  const CLSID* category = setup->filterCategory != nullptr ? setup->filterCategory : &CLSID_LegacyAmFilterCategory;
  hr = mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, category, nullptr, &rf2);
  mapper->Release();
  return hr;
}

STDMETHODIMP CBaseFilter::Unregister() {
  const AMOVIESETUP_FILTER* setup = GetSetupData();
  if (setup == nullptr || setup->clsID == nullptr) return S_FALSE;
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CreateMapper(&mapper);
  if (FAILED(hr)) return hr;
  // Must select the same category as Register, or the mapper would look for the entry in the wrong
  // place.
  const CLSID* category = setup->filterCategory != nullptr ? setup->filterCategory : &CLSID_LegacyAmFilterCategory;
  hr = mapper->UnregisterFilter(category, nullptr, *setup->clsID);
  mapper->Release();
  return hr;
}

HRESULT CBaseFilter::StreamTime(CRefTime& rtStream) {
  CAutoLock lock(m_pLock);
  if (m_pClock == nullptr) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  const HRESULT hr = m_pClock->GetTime(&now);
  if (FAILED(hr)) return hr;
  // Both values are in units of 100 ns: a clock at 5000000 and a start of 3000000 give 2000000, or
  // 0.2 seconds. The result is negative before the start time is reached.
  rtStream = now - m_tStart;
  return S_OK;
}

LONG CBaseFilter::GetPinVersion() { return m_PinVersion; }

// To be called when the set of pins changes, since CEnumPins keeps the value it saw to notice such
// changes.
void CBaseFilter::IncrementPinVersion() { ++m_PinVersion; }

LPAMOVIESETUP_FILTER CBaseFilter::GetSetupData() { return nullptr; }

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  IMediaEventSink* sink = m_pSink;
  // There is no sink before the filter joins a graph, or when the graph offers no IMediaEventSink.
  if (sink == nullptr) return E_NOTIMPL;
  // Completion must tell the graph which filter finished, so the caller's second parameter is
  // replaced.
  if (EventCode == EC_COMPLETE) EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE*) {
  if (m_pGraph == nullptr) return E_NOINTERFACE;
  return m_pGraph->Reconnect(pPin);
}
