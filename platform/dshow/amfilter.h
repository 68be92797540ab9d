// The filter and pin base classes of the filter kit: CBaseFilter, CBasePin, CBaseInputPin,
// CBaseOutputPin, and the enumerators CEnumPins and CEnumMediaTypes.
//
// Locking: a filter and its pins share the filter's lock (m_pLock, given at construction and
// owned by the derived filter). Connection, disconnection, state changes, QueryAccept,
// ConnectionMediaType, NotifyAllocator and the allocator query take it; the streaming calls
// (Receive, EndOfStream, NewSegment) and the flushes on an output pin do not, so a filter may
// stream while another thread holds the lock for a short time.
//
// Lifetime: a pin's IUnknown methods go to its filter (a pin lives as long as the filter holds
// it); a pin that needs a count of its own overrides NonDelegatingAddRef/NonDelegatingRelease.
// The filter holds no reference on its graph nor on the graph's event sink (the graph holds the
// filter), and one reference on its clock.
//
// Connection: the output pin's Connect proposes media types (the input pin's own types first,
// then its own, each checked with CheckMediaType on both sides) and calls ReceiveConnection on the
// input pin, which accepts or refuses; both sides then run CompleteConnect. The output pin agrees
// an allocator with the input pin (DecideAllocator) while it completes.
#pragma once

#include <atomic>

#include "platform/com/strmif.h"
#include "platform/dshow/combase.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/reftime.h"
#include "platform/os/sync.h"

class CBasePin;

// A new memory allocator (CLSID_MemoryAllocator through the COM runtime), with one reference.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);

// ---- CBaseFilter -------------------------------------------------------------------------------

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  // pLock: the filter lock, shared with the pins; it must outlive the filter. clsid is what
  // GetClassID reports.
  CBaseFilter(const char* pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr = nullptr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  // IBaseFilter, IMediaFilter, IPersist and IAMovieSetup, then CUnknown's.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  STDMETHODIMP GetClassID(CLSID* pClsID) override;

  // IMediaFilter. Stop deactivates every connected pin (Inactive), Pause activates them when
  // coming from Stopped (Active), Run pauses first when stopped, then calls Run(tStart) on every
  // connected pin. A failure of Active or Run is returned at once; Stop returns the first
  // failure of Inactive but stops every pin and the filter in any case.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  // The pin whose name equals Id: S_OK with a reference, else VFW_E_NOT_FOUND.
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  // Remembers the graph (without a reference), its event sink (without one either) and the name
  // (a copy; none for null). A null graph: the filter has left its graph.
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;  // E_NOTIMPL

  // IAMovieSetup: registers (unregisters) GetSetupData's description with the filter mapper;
  // S_FALSE without a description.
  STDMETHODIMP Register() override;
  STDMETHODIMP Unregister() override;

  // The time of the filter's clock less the start time given to Run: VFW_E_NO_CLOCK without a
  // clock.
  virtual HRESULT StreamTime(CRefTime& rtStream);
  // Changes whenever the set of pins changes (IncrementPinVersion); enumerators compare it.
  virtual LONG GetPinVersion();
  virtual int GetPinCount() = 0;
  // The n-th pin without a reference, or null outside 0 .. GetPinCount() - 1.
  virtual CBasePin* GetPin(int n) = 0;
  // The filter's registration description, or null (the default).
  virtual LPAMOVIESETUP_FILTER GetSetupData();

  void IncrementPinVersion();
  // Posts an event to the graph's event sink: E_NOTIMPL when the filter is in no graph.
  // EC_COMPLETE carries the filter (IBaseFilter) as its second parameter.
  HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  // Asks the graph to reconnect pPin: E_NOINTERFACE when the filter is in no graph.
  HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

  BOOL IsActive() const { return m_State != State_Stopped; }
  BOOL IsStopped() const { return m_State == State_Stopped; }
  IFilterGraph* GetFilterGraph() const { return m_pGraph; }
  // The name given by JoinFilterGraph, or null.
  LPCWSTR GetName() const { return m_pName; }

 protected:
  // Written under m_pLock; read without it by the streaming threads.
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  IReferenceClock* m_pClock = nullptr;  // one reference, or null
  CRefTime m_tStart;                    // stream time 0 on the clock (from Run)
  CLSID m_clsid;
  CCritSec* m_pLock;
  WCHAR* m_pName = nullptr;          // owned copy
  IFilterGraph* m_pGraph = nullptr;  // no reference
  std::atomic<IMediaEventSink*> m_pSink{nullptr};  // no reference; read by streaming threads
  std::atomic<LONG> m_PinVersion{1};
};

// ---- CBasePin ------------------------------------------------------------------------------------

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  // pName is copied; pLock is the filter's lock.
  CBasePin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
           PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  // IPin and IQualityControl, then CUnknown's.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The filter's count: a pin lives as long as its filter.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // IPin
  // Connects to pReceivePin with pmt, or with a type both agree on when pmt is null or partial:
  // VFW_E_ALREADY_CONNECTED, VFW_E_NOT_STOPPED (filter active), VFW_E_NO_ACCEPTABLE_TYPES
  // when no type suits both, or the refusal of the last type tried.
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  // The other side of Connect: CheckConnect, CheckMediaType (anything but S_OK refuses:
  // VFW_E_TYPE_NOT_ACCEPTED, or the failure code), SetMediaType, CompleteConnect.
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  // S_FALSE when not connected; VFW_E_NOT_STOPPED while the filter is active; a failure of
  // BreakConnect keeps the connection and is returned.
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  // S_OK when CheckMediaType accepts the type, else S_FALSE.
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;  // E_NOTIMPL
  STDMETHODIMP EndOfStream() override;                                       // S_OK
  // Remembers the segment (CurrentStartTime, CurrentStopTime, CurrentRate); S_OK.
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IQualityControl: Notify is E_NOTIMPL here; SetSink remembers the sink (no reference).
  STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;
  STDMETHODIMP SetSink(IQualityControl* piqc) override;

  // Operations a derived pin overrides.
  // S_OK accepts the type; anything else refuses it.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  // Records the connection type (m_mt).
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  // Checks the peer before a connection: its direction must be the opposite one.
  virtual HRESULT CheckConnect(IPin* pPin);
  // Undoes what CheckConnect and CompleteConnect set up; called when a connection attempt fails
  // and at Disconnect.
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  // The iPosition-th type the pin proposes: S_OK, VFW_S_NO_MORE_ITEMS past the end. The
  // default proposes none (E_UNEXPECTED).
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  // Changes when the proposed types change (IncrementTypeVersion).
  virtual LONG GetMediaTypeVersion();
  // Called by the filter's Pause (from Stopped), Stop and Run, for connected pins.
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME tStart);

  void IncrementTypeVersion();
  BOOL IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }
  BOOL IsStopped() const { return m_pFilter->IsStopped(); }
  CMediaType& CurrentMediaType() { return m_mt; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  double CurrentRate() const { return m_dRate; }
  LPWSTR Name() const { return m_pName; }
  BOOL CanReconnectWhenActive() const { return m_bCanReconnectWhenActive; }
  void SetReconnectWhenActive(BOOL bCanReconnect) { m_bCanReconnectWhenActive = bCanReconnect; }

 protected:
  // The connection steps of Connect, overridable by pins with their own rules.
  virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
  virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  virtual HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
  // Drops the connection without the state check: BreakConnect, then releases the peer.
  HRESULT DisconnectInternal();

  WCHAR* m_pName;
  IPin* m_Connected = nullptr;  // the peer, with one reference
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  std::atomic<BOOL> m_bRunTimeError{FALSE};  // a streaming error happened; cleared by Inactive
  BOOL m_bCanReconnectWhenActive = FALSE;
  BOOL m_bTryMyTypesFirst = FALSE;  // Connect tries the pin's own types before the peer's
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink = nullptr;  // no reference
  std::atomic<LONG> m_TypeVersion{1};
  CMediaType m_mt;  // the connection type
  CRefTime m_tStart;
  CRefTime m_tStop;
  double m_dRate = 1.0;
};

// ---- CBaseInputPin -------------------------------------------------------------------------------

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  // IMemInputPin, then CBasePin's.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin
  // The allocator the upstream pin should use: the one notified, else a new memory allocator.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;  // E_NOTIMPL
  // CheckStreaming, then reads the sample's properties into m_SampleProps. A sample that
  // carries a new media type the pin does not accept ends the stream: a run-time error,
  // EndOfStream, EC_ERRORABORT (VFW_E_TYPE_NOT_ACCEPTED) and VFW_E_INVALIDMEDIATYPE. A derived
  // pin calls this first and handles the sample when it returns S_OK.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  // Receive for each sample while it returns S_OK; *nSamplesProcessed counts the S_OK ones.
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
  // S_FALSE only when every connected output pin of the filter delivers to a pin that never
  // blocks; S_OK otherwise.
  STDMETHODIMP ReceiveCanBlock() override;

  // IPin: the flushing state, under the filter lock; EndFlush also clears a run-time error.
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // IQualityControl: quality messages from downstream are not handled here (S_OK).
  STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;

  // S_OK while streaming is possible: VFW_E_NOT_CONNECTED, VFW_E_WRONG_STATE (stopped),
  // S_FALSE (flushing), VFW_E_RUNTIME_ERROR (after a run-time error) otherwise.
  virtual HRESULT CheckStreaming();
  // Decommits the allocator and clears the flushing and error states; VFW_E_NO_ALLOCATOR
  // without one.
  HRESULT Inactive() override;
  // Decommits and releases the allocator.
  HRESULT BreakConnect() override;

  BOOL IsReadOnly() const { return m_bReadOnly; }
  BOOL IsFlushing() const { return m_bFlushing; }
  // Properties of the sample being received (valid during Receive).
  AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // one reference, or null
  BOOL m_bReadOnly = FALSE;
  std::atomic<BOOL> m_bFlushing{FALSE};
  AM_SAMPLE2_PROPERTIES m_SampleProps{};
};

// ---- CBaseOutputPin ------------------------------------------------------------------------------

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseOutputPin() override;

  // Runs DecideAllocator with the peer's IMemInputPin.
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // The peer must be an input pin with IMemInputPin (kept in m_pInputPin).
  HRESULT CheckConnect(IPin* pPin) override;
  // Decommits and releases the allocator; releases the peer's IMemInputPin.
  HRESULT BreakConnect() override;
  // Commits / decommits the agreed allocator; VFW_E_NO_ALLOCATOR without one.
  HRESULT Active() override;
  HRESULT Inactive() override;

  // Agrees an allocator with pPin: the input pin's own (GetAllocator), else InitAllocator's;
  // DecideBufferSize sets its properties from the input pin's requirements (alignment at least
  // 1); the input pin is told with NotifyAllocator(read-only FALSE). *ppAlloc holds the allocator
  // with one reference on success and null on failure.
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc);
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
  // A new allocator of the pin's own (the default: a memory allocator).
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
  // A sample from the agreed allocator; E_NOINTERFACE without one.
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                    DWORD dwFlags);
  // Passes a sample to the peer's IMemInputPin::Receive; VFW_E_NOT_CONNECTED when there is none.
  virtual HRESULT Deliver(IMediaSample* pSample);
  // Pass the stream calls to the peer; VFW_E_NOT_CONNECTED when there is none.
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // IPin: these go downstream, never into an output pin: E_UNEXPECTED.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // the agreed allocator, one reference
  IMemInputPin* m_pInputPin = nullptr;    // the peer's transport, one reference
};

// ---- enumerators ---------------------------------------------------------------------------------

// Enumerates a filter's pins (GetPin 0 .. GetPinCount() - 1), each with a reference. When the
// filter's pin version changes, Next, Skip and Clone answer VFW_E_ENUM_OUT_OF_SYNC until
// Reset. Holds a reference on the filter. One thread at a time.
class CEnumPins : public IEnumPins {
 public:
  // A new enumerator at the start, or a copy of pEnumPins's position when it is not null.
  CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins);
  virtual ~CEnumPins();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // S_OK when cPins pins were fetched, S_FALSE for fewer; pcFetched may be null only for one pin
  // (E_INVALIDARG).
  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  // S_FALSE (and no move) when fewer than cPins pins are left.
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** ppEnum) override;

 private:
  BOOL AreWeOutOfSync() const { return m_pFilter->GetPinVersion() != m_Version; }

  std::atomic<LONG> m_cRef{1};
  CBaseFilter* m_pFilter;
  int m_Position = 0;
  int m_PinCount = 0;
  LONG m_Version = 0;
};

// Enumerates the types a pin proposes (GetMediaType 0, 1, ...). Each type handed out is a copy
// in task memory for the caller to free with DeleteMediaType. When the pin's type version
// changes, Next, Skip and Clone answer VFW_E_ENUM_OUT_OF_SYNC until Reset. Holds a reference on
// the pin. One thread at a time.
class CEnumMediaTypes : public IEnumMediaTypes {
 public:
  CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes);
  virtual ~CEnumMediaTypes();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // S_OK when cMediaTypes types were fetched, S_FALSE for fewer, E_OUTOFMEMORY when a copy
  // cannot be made (the types already fetched are freed again); pcFetched may be null only for
  // one type (E_INVALIDARG).
  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  // S_FALSE (and no move) when fewer than cMediaTypes types are left.
  STDMETHODIMP Skip(ULONG cMediaTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  BOOL AreWeOutOfSync() const { return m_pPin->GetMediaTypeVersion() != m_Version; }

  std::atomic<LONG> m_cRef{1};
  CBasePin* m_pPin;
  int m_Position = 0;
  LONG m_Version = 0;
};
