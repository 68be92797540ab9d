// CFilterGraph: the host's filter graph. It holds filters, connects their pins, drives their
// states, gives them a reference clock, collects their media events and answers IMediaSeeking for
// the whole graph.
//
// - Filters: AddFilter takes one reference and calls JoinFilterGraph(graph, name); the filter
//   keeps a plain (uncounted) pointer to the graph, as filters do. RemoveFilter and the graph's
//   destruction disconnect the filter's pins, call JoinFilterGraph(null, null) and release it.
//   Filters are added, removed and connected only while the graph is stopped.
// - Connection: ConnectDirect hands the pair to the output pin's Connect, which negotiates the
//   media type (it proposes types, the input pin accepts with QueryAccept/ReceiveConnection).
// - States: Pause, Run and Stop reach the filters downstream first (renderers, then the filters
//   that feed them, up to the sources). Run from stopped pauses first; Stop from running pauses
//   every filter first, then stops them, as the system's graph does. With SetRewindOnStop(true)
//   Stop then also seeks the stopped graph to the start of its last seek (0 when never sought),
//   as the system's graph does too: the filters behind the renderers see a seek after every
//   stop. A failed transition stops every filter and returns the failure.
// - Events: IMediaEventSink::Notify records every event. The graph is complete when every
//   renderer (a filter with connected input pins and no connected output pin) has sent
//   EC_COMPLETE since the last Run from stopped, Stop or seek, or at once on EC_ERRORABORT or
//   EC_USERABORT. WaitForCompletion waits for that. A seek forgets the EC_COMPLETE reports but
//   not an abort: the filters may post one for the new position before the seek call returns
//   (as in the system's graph, where the abort stays in the event queue).
// - Seeking: the graph's IMediaSeeking forwards to the upstream pins of the renderers (the
//   output pins connected to the renderers' input pins), as a real graph's renderers pass seeking
//   upstream. A seek while running pauses the graph, seeks every such pin and runs again; stream
//   time starts again from the new position. The pins are asked most recently added renderer
//   first, with AM_SEEKING_ReturnTime added to a start position's flags.
//
// Threads: state changes, connection and seeking on the application thread. Notify may come from
// any thread and takes only the event lock, never the graph lock, so a filter may post events
// while the application thread waits inside Stop for its streaming thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/file_source.h"
#include "host/sink.h"
#include "platform/com/strmif.h"
#include "platform/os/sync.h"

// Registers, with CoRegisterClassObject, the classes a host provides to every module it loads, as
// the system's own library does: CLSID_MemoryAllocator (the kit's memory allocator) and
// CLSID_SystemClock (CSystemClock). Counted: each call is balanced by RevokeHostClasses, and the
// classes stay registered until the last one. COM must be initialised on the calling thread.
HRESULT RegisterHostClasses();
void RevokeHostClasses();

// The filter's first pin of the direction, with one reference for the caller; null when it has
// none. A pin whose direction cannot be read is passed over.
IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION direction);

struct GraphEvent {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

class CFilterGraph final : public IFilterGraph, public IMediaEventSink, public IMediaSeeking {
 public:
  // A new graph holding one reference for the caller, with a system clock as its sync source.
  // Null when it cannot be allocated.
  static CFilterGraph* Create();

  // IUnknown: IFilterGraph, IMediaEventSink, IMediaSeeking.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IFilterGraph. AddFilter: E_POINTER, E_INVALIDARG (already in the graph), VFW_E_NOT_STOPPED;
  // a null name becomes "Filter NNNN"; a name in use gets " NNNN" appended and VFW_S_DUPLICATE_NAME.
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
  // Enumerates the filters in the order they were added (a snapshot).
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  // VFW_E_NOT_IN_GRAPH when a pin's filter is not in this graph; VFW_E_INVALID_DIRECTION when
  // ppinOut is not an output or ppinIn not an input pin; then the output pin's Connect.
  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  // Breaks the pin's connection at both ends and connects again with the same media type.
  STDMETHODIMP Reconnect(IPin* ppin) override;
  // Disconnects this one pin (the caller disconnects the other end too).
  STDMETHODIMP Disconnect(IPin* ppin) override;
  STDMETHODIMP SetDefaultSyncSource() override;

  // IMediaEventSink.
  STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  // IMediaSeeking, for the whole graph (see above). Without any seekable pin: E_NOTIMPL.
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  // The start position of the last seek plus the stream time elapsed since (media time).
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

  // ---- the host's controls (what a player asks of its graph) ----

  // Connects two pins without an intermediate filter: ConnectDirect without a media type.
  HRESULT Connect(IPin* ppinOut, IPin* ppinIn);
  // S_FALSE from Pause (and from Run through it) when a filter has not finished its transition;
  // GetState then waits for it.
  HRESULT Pause();
  HRESULT Run();
  HRESULT Stop();
  // The graph's state; VFW_S_STATE_INTERMEDIATE when a filter is still in transition after
  // dwMilliSecsTimeout, VFW_S_CANT_CUE when a filter reports it cannot cue.
  HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* pState);
  // Waits until the graph is complete (above). S_OK with EC_COMPLETE, EC_ERRORABORT or
  // EC_USERABORT in *pEvCode (may be null); E_ABORT when dwTimeout milliseconds pass first
  // (INFINITE: no limit).
  HRESULT WaitForCompletion(DWORD dwTimeout, LONG* pEvCode);
  // Every event posted since the graph was made or ClearEvents was called.
  std::vector<GraphEvent> Events();
  void ClearEvents();
  // Sets the clock given to every filter (null: no clock, filters run as fast as they can).
  HRESULT SetSyncSource(IReferenceClock* pClock);
  // The sync source with one reference, or null.
  IReferenceClock* GetSyncSource();
  // Stream time: the clock minus the start time of the last Run (0 when stopped or never run).
  REFERENCE_TIME StreamTime();
  // Whether Stop seeks the stopped graph to the start of its last seek (above); off at first.
  void SetRewindOnStop(bool rewind) { m_bRewindOnStop = rewind; }

 private:
  CFilterGraph();
  ~CFilterGraph();

  struct Entry {
    IBaseFilter* filter;  // one reference
    std::u16string name;
  };

  bool Contains(IBaseFilter* filter);
  bool PinInGraph(IPin* pin);
  std::vector<IBaseFilter*> DownstreamFirst();  // not counted; valid under the graph lock
  std::vector<IBaseFilter*> Renderers();
  std::vector<IMediaSeeking*> Seekers();  // one reference each
  // keepAbort: an EC_ERRORABORT or EC_USERABORT already received keeps the graph complete.
  void ResetCompletion(bool keepAbort = false);
  void StopAll();
  HRESULT PauseLocked();
  HRESULT RunLocked();
  REFERENCE_TIME ClockTime();

  std::atomic<ULONG> m_refs{1};

  std::recursive_mutex m_graphLock;
  std::vector<Entry> m_filters;
  ULONG m_nameCounter = 0;
  FILTER_STATE m_state = State_Stopped;
  IReferenceClock* m_pClock = nullptr;
  REFERENCE_TIME m_rtStart = 0;     // clock time at stream time 0 of the current run
  REFERENCE_TIME m_rtPausedAt = 0;  // clock time when a running graph paused
  bool m_bStarted = false;          // m_rtStart is valid (the graph has run since stop or seek)
  bool m_bPausedFromRun = false;
  REFERENCE_TIME m_rtSeekStart = 0;  // start position of the last seek
  double m_dRate = 1.0;
  GUID m_timeFormat;
  bool m_bRewindOnStop = false;

  std::mutex m_eventLock;
  std::condition_variable m_eventCond;
  std::vector<GraphEvent> m_events;
  std::vector<IBaseFilter*> m_renderers;  // counted when the run starts; not referenced
  std::vector<IBaseFilter*> m_completed;
  bool m_bComplete = false;
  LONG m_completeCode = 0;
};

// What a player builds: a graph of file source, one filter (a splitter) and one sink per output
// pin of that filter. Build adds the source and the filter, connects the source's output to the
// filter's first input pin (the filter creates its output pins there), then connects every output
// pin to a new sink made with the options sinkOptions gives for that pin's name. An output pin
// that cannot be connected keeps its record with the failure.
//
// The object owns one reference to the graph and to each filter; its destruction stops the
// graph and releases them. Application thread only.
struct PlaybackPin {
  std::u16string name;
  IPin* pin = nullptr;          // the filter's output pin, one reference
  CSinkFilter* sink = nullptr;  // one reference (in the graph whether or not it connected)
  HRESULT hrConnect = E_FAIL;
};

class CPlaybackGraph {
 public:
  using SinkOptionsFor = std::function<SinkOptions(const std::u16string& pinName)>;

  // E_POINTER; E_OUTOFMEMORY; the failure of adding a filter or of connecting the source to the
  // filter (VFW_E_NOT_FOUND when the filter has no input pin). *ppPlayback is set on success only.
  static HRESULT Build(CAsyncFileSource* pSource, IBaseFilter* pFilter, const SinkOptionsFor& sinkOptions,
                       std::unique_ptr<CPlaybackGraph>* ppPlayback);
  ~CPlaybackGraph();
  CPlaybackGraph(const CPlaybackGraph&) = delete;
  CPlaybackGraph& operator=(const CPlaybackGraph&) = delete;

  CFilterGraph* Graph() const { return m_pGraph; }
  CAsyncFileSource* Source() const { return m_pSource; }
  IBaseFilter* Filter() const { return m_pFilter; }
  const std::vector<PlaybackPin>& Pins() const { return m_pins; }

 private:
  CPlaybackGraph() = default;
  CFilterGraph* m_pGraph = nullptr;
  CAsyncFileSource* m_pSource = nullptr;
  IBaseFilter* m_pFilter = nullptr;
  std::vector<PlaybackPin> m_pins;
};
