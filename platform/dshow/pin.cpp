// CBasePin: connection, media-type agreement, pin information and NewSegment.
#include <new>

#include "platform/com/clsids.h"
#include "platform/comrt/comrt.h"
#include "platform/dshow/amfilter.h"
#include "platform/dshow/wstr.h"

// Empties the out pointer before asking COM, so a failed creation leaves the caller null rather
// than a stale value. On success the caller owns the one reference.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator) {
  if (ppAllocator == nullptr) return E_POINTER;
  *ppAllocator = nullptr;
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(ppAllocator));
}

// m_pFilter and m_pLock are stored as plain pointers without a reference, so both must outlive the
// pin. The constructor writes *phr only when copying the name fails, so the caller sets it to a
// success code beforehand.
CBasePin::CBasePin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr, phr), m_pName(nullptr), m_dir(dir), m_pLock(pLock), m_pFilter(pFilter) {
  if (pName != nullptr) {
    const std::size_t length = NvWideLength(pName);
    // One extra character holds the terminator: "Out" has length 3 and takes 4 WCHARs.
    m_pName = new (std::nothrow) WCHAR[length + 1];
    if (m_pName != nullptr) {
      NvWideCopy(m_pName, length + 1, pName);
    } else if (phr != nullptr) {
      *phr = E_OUTOFMEMORY;
    }
  }
}

CBasePin::~CBasePin() {
  // A pin is destroyed disconnected; a peer still held is released so that it is not leaked.
  if (m_Connected != nullptr) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// References on the pin are counted on its filter, so a client that holds only the pin still keeps
// the filter alive. The pin has no count of its own that could reach zero and delete it, and
// m_pFilter must not be null here.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (pReceivePin == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  // A running or paused pin accepts a new connection only when m_bCanReconnectWhenActive is set;
  // Disconnect makes no such exception.
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  // The caller's structure is only read; a CMediaType view of it would free its format.
  CMediaType type;
  if (pmt != nullptr && FAILED(type.Set(*pmt))) return E_OUTOFMEMORY;
  return AgreeMediaType(pReceivePin, pmt != nullptr ? &type : nullptr);
}

// Runs with m_pLock held by Connect. A null or partial pmt leads to a search through both pins'
// type lists, where pmt serves only as a filter.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  // A complete type is the only one tried.
  if (pmt != nullptr && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);

  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  // With m_bTryMyTypesFirst FALSE, pass 0 gives true == false, so the peer's list is used, and
  // pass 1 gives false == false, so this pin's own. With TRUE the order is reversed.
  for (int pass = 0; pass < 2; ++pass) {
    // The peer's types first unless this pin prefers its own.
    const bool mine = (pass == 0) == (m_bTryMyTypesFirst != FALSE);
    IEnumMediaTypes* types = nullptr;
    const HRESULT hrEnum = mine ? EnumMediaTypes(&types) : pReceivePin->EnumMediaTypes(&types);
    // A side that cannot list its types is skipped, and the other side's list still gets its turn.
    if (FAILED(hrEnum) || types == nullptr) continue;
    const HRESULT hr = TryMediaTypes(pReceivePin, pmt, types);
    types->Release();
    if (hr == S_OK) return S_OK;
    // A specific refusal says more than "no acceptable types".
    if (FAILED(hr) && hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED &&
        hr != VFW_E_NO_ACCEPTABLE_TYPES) {
      // If the first list ends in VFW_E_NO_TRANSPORT and the second in VFW_E_NO_ACCEPTABLE_TYPES,
      // the caller still sees VFW_E_NO_TRANSPORT. Of two specific failures the later one wins.
      hrFailure = hr;
    }
  }
  return hrFailure;
}

// Tries the enumerator's types in order until one connects. The enumerator stays the caller's to
// release.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  if (FAILED(pEnum->Reset())) return VFW_E_NO_ACCEPTABLE_TYPES;
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG fetched = 0;
    if (pEnum->Next(1, &candidate, &fetched) != S_OK || fetched != 1 || candidate == nullptr) break;
    CMediaType type;
    const HRESULT hrCopy = type.Set(*candidate);
    // The candidate is freed right after copying, so every later way out of this pass, including
    // the continue below, leaves nothing to clean up.
    DeleteMediaType(candidate);
    if (FAILED(hrCopy)) return hrCopy;
    if (pmt != nullptr && !type.MatchesPartial(pmt)) continue;
    const HRESULT hr = AttemptConnection(pReceivePin, &type);
    if (hr == S_OK) return S_OK;
    if (FAILED(hr) && hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) hrFailure = hr;
  }
  return hrFailure;
}

// Returns S_OK or a failure code, never another success code, and on failure leaves m_Connected
// null. Both callers rely on this to go on with the next type.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    // BreakConnect also runs when CheckConnect itself failed, so an override must cope with a
    // connection that was only partly set up, or not at all.
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  // Only S_OK accepts the type: an S_FALSE from CheckMediaType becomes VFW_E_TYPE_NOT_ACCEPTED.
  if (hr != S_OK) {
    BreakConnect();
    return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  // The peer is recorded first: its ReceiveConnection may ask who it is connected to.
  m_Connected = pReceivePin;
  m_Connected->AddRef();
  // The type is stored before the peer is asked, so m_mt is already current when CompleteConnect
  // runs. A failed attempt does not restore the earlier type.
  hr = SetMediaType(pmt);
  if (SUCCEEDED(hr)) {
    hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(pReceivePin);
      if (SUCCEEDED(hr)) return S_OK;
      // The peer accepted: it must let go again.
      pReceivePin->Disconnect();
    }
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  // A success code that is no connection still refuses the type.
  return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
}

// The accepting half of AttemptConnection, run on the peer's pin: it judges the one type offered
// and searches no list. On failure it undoes only its own state, since the connecting pin does its
// own unwinding.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (pConnector == nullptr || pmt == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType type;
  if (FAILED(type.Set(*pmt))) {
    BreakConnect();
    return E_OUTOFMEMORY;
  }
  hr = CheckMediaType(&type);
  if (hr == S_OK) {
    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(&type);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(pConnector);
      if (SUCCEEDED(hr)) return S_OK;
    }
    m_Connected->Release();
    m_Connected = nullptr;
  } else if (SUCCEEDED(hr)) {
    hr = VFW_E_TYPE_NOT_ACCEPTED;
  }
  BreakConnect();
  return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// Neither locks nor checks for the stopped state; Disconnect does both first. BreakConnect runs
// while m_Connected is still set, unlike in the failure paths of the connecting methods, and only
// here does its result matter.
HRESULT CBasePin::DisconnectInternal() {
  if (m_Connected == nullptr) return S_FALSE;
  const HRESULT hr = BreakConnect();
  // A pin that cannot let go now stays connected.
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
  if (pPin == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pPin = m_Connected;
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  // The reference is taken under the lock, so a concurrent Disconnect cannot release the peer
  // before the caller holds it.
  m_Connected->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  // Disconnecting does not clear m_mt, so m_Connected decides whether the stored type still means
  // anything.
  if (m_Connected == nullptr) {
    // An empty type, as CMediaType starts.
    CMediaType empty;
    *pmt = empty;
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  pInfo->pFilter = m_pFilter;
  // The caller receives a reference on the filter and must release pInfo->pFilter.
  if (m_pFilter != nullptr) m_pFilter->AddRef();
  if (m_pName != nullptr) {
    NvWideCopy(pInfo->achName, MAX_PIN_NAME, m_pName);
  } else {
    pInfo->achName[0] = 0;
  }
  pInfo->dir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (pPinDir == nullptr) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

// The id is the pin's name, copied into task memory that the caller frees with CoTaskMemFree.
STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
  if (Id == nullptr) return E_POINTER;
  const std::size_t length = NvWideLength(m_pName);
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
  if (*Id == nullptr) return E_OUTOFMEMORY;
  NvWideCopy(*Id, length + 1, m_pName);
  return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  CMediaType type;
  if (FAILED(type.Set(*pmt))) return E_OUTOFMEMORY;
  // Failure codes from CheckMediaType are also answered as S_FALSE, so the caller learns only yes
  // or no.
  return CheckMediaType(&type) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
  return *ppEnum == nullptr ? E_OUTOFMEMORY : S_OK;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

// Only records the values; a derived pin that must pass the segment on has to do so itself.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
  CAutoLock lock(m_pLock);
  // Stored without a reference, so the sink must stay alive until it is replaced or cleared with
  // null.
  m_pQSink = piqc;
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }

// Two pins connect only in opposite directions: an output pin offered another output answers
// VFW_E_INVALID_DIRECTION.
HRESULT CBasePin::CheckConnect(IPin* pPin) {
  PIN_DIRECTION direction;
  const HRESULT hr = pPin->QueryDirection(&direction);
  if (FAILED(hr)) return hr;
  return direction == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }

LONG CBasePin::GetMediaTypeVersion() { return m_TypeVersion; }

// Takes no lock. A changed number tells whoever kept the earlier GetMediaTypeVersion result that
// the type list is out of date.
void CBasePin::IncrementTypeVersion() { ++m_TypeVersion; }

HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive() {
  // Clears the run-time error mark, so the next activation starts without it.
  m_bRunTimeError = FALSE;
  return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }
