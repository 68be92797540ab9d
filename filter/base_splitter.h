// CBaseSplitter: the generic part of the splitter filter.
//
// It owns the input pin, the output pins (one list reference each) and the demultiplexing
// engine of the connected file; runs the state machine (Stop, Pause, Run, GetState); routes
// every chunk of file data from the input pin to the engine (Receive, under m_csReceive); and
// fans end-of-stream and flushes out to the output pins. It is the engine's host: the engine
// asks it for the byte source, the rate, the reference time, the flushing state, the stop
// bookkeeping, subtitle times and the video inspector through the interfaces of engine/.
//
// Locks (all recursive), private to the filter:
//   m_csSeeking  shared by the seeking objects of every output pin (SeekingLock()).
//   m_csState    Stop, Pause, Run, the seek and the track switch; held to the end of the call.
//   m_csFilter   the filter lock: the base filter's and every pin's lock.
//   m_csPins     m_outputPins and m_pInputPin.
//   m_csEngine   creation and lookup of m_pEngine (held only briefly).
//   m_csReceive  the data path: Receive and ResetParsing.
//   m_csConnection  m_bReaderConnected.
// Lock order, outermost first:
//   m_csSeeking -> m_csState -> m_csFilter -> m_csPins -> m_csEngine
//   data path: input pin lock -> m_csReceive -> m_csEngine (Receive looks the engine up under
//   m_csEngine alone before it takes m_csReceive).
// The orders that span more than one lock are taken only through the operations below, all in
// filter/locked_access.cpp: StateLock (m_csState -> m_csFilter: every state change, seek and
// track switch), PinListLock (m_csFilter -> m_csPins: removing pins), ForEachOutputPin (m_csPins)
// and ForEachConnectedOutputPin (m_csFilter -> m_csPins), WithEngine (m_csEngine), ResetParsing
// (m_csReceive -> m_csEngine) and the seek sequence Reposition. Pin activation and deactivation,
// which start and join the pull reader's thread, run under both state locks; the reading thread
// therefore never waits for m_csFilter.
//
// Threads: the application thread for state changes, connection, GetState and seeking; the
// pull reader's thread for Receive, EndOfStream and the flushes it triggers.
#pragma once

#include <atomic>
#include <memory>
#include <type_traits>

#include "engine/engine_host.h"
#include "engine/seek_host.h"
#include "engine/stream_host.h"
#include "filter/preferences.h"
#include "mediatype/media_type.h"
#include "platform/dshow/streams.h"

class CBaseES;
class CByteSource;
class CMkvElementParser;
class CSplitterInputPin;
class CSplitterOutputPin;
class CTrackEntry;

class CBaseSplitter : public CBaseFilter,
                      public IMkvEngineHost,
                      public IMkvStreamHost,
                      public IMkvSeekHost {
 public:
  // Builds the base filter with m_csFilter as its lock. The input pin is created by the derived
  // class. *phr: E_OUTOFMEMORY when the default VobSub block cannot be allocated; otherwise not
  // touched.
  CBaseSplitter(const char* pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr);
  // ReleaseFile, then the input pin (if the derived class left it) under m_csPins, the picture
  // record and the VobSub block.
  ~CBaseSplitter() override;

  // ---- IMediaFilter -------------------------------------------------------------------------
  // Output pins are activated before the input pin (queues exist before the first chunk) and the
  // input pin is deactivated before the output pins. Stop rewinds reading to the first Cluster.
  STDMETHODIMP Stop() override;    // S_OK; S_FALSE when the input is not connected
  STDMETHODIMP Pause() override;   // S_OK; S_FALSE when the input is not connected
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;  // the base filter's result
  // S_OK, or VFW_S_CANT_CUE while an output pin waits for data at a rate other than 1.0 or for
  // more than 2 seconds since the first GetState that saw it waiting. Never blocks.
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;

  // ---- the filter's virtual operations, in slot order -----------------------------------------
  // 1 input pin (when it exists) + output pins; under m_csPins.
  int GetPinCount() override;
  // 0: the input pin; then the output pins in list order; null otherwise. No reference added.
  CBasePin* GetPin(int n) override;
  // No registration description: the module registers the filter itself.
  LPAMOVIESETUP_FILTER GetSetupData() override;
  // Called by the engine before every subtitle delivery. Here: nothing, S_OK.
  HRESULT NotifySubtitleTime(REFERENCE_TIME* rtTime) override;
  // Flushes fanned out to the connected output pins (input pin's BeginFlush/EndFlush). S_OK.
  virtual HRESULT BeginFlush();
  // Unblocks the output allocators first; the resume position becomes the parse position.
  virtual HRESULT EndFlush();
  // The reading has finished: parsing reset, end-of-stream on every connected output pin.
  virtual HRESULT EndOfStream();
  // One chunk from the input pin: appended to the pending data of the input allocator, parsed,
  // the parsed bytes consumed. The engine's result (S_OK; S_FALSE, E_POINTER); S_OK without an
  // engine; VFW_E_BUFFER_OVERFLOW when the pending data is beyond the input ring; E_UNEXPECTED
  // without the input pin's allocator.
  virtual HRESULT Receive(IMediaSample* pSample);
  // The file goes: output pins removed, engine deleted, the per-file state cleared. S_OK.
  virtual HRESULT ReleaseFile();
  virtual HRESULT CheckInputType(const CMediaType* pmt) = 0;
  // The input is connected: opens the file and creates the output pins. S_OK and nothing when
  // the peer is not an output pin (an output pin completing its own connection).
  virtual HRESULT CompleteInputConnect(IPin* pPeer);
  // The media-type builders' wrappers: with create set, a new output pin for the track in
  // *ppPin; else the types are added to *ppPin.
  virtual HRESULT BuildVideoMediaType(CTrackEntry* track, CSplitterOutputPin** ppPin, BOOL create) = 0;
  virtual HRESULT BuildAudioMediaType(CTrackEntry* track, CSplitterOutputPin** ppPin, BOOL create) = 0;
  virtual HRESULT BuildSubtitleMediaType(CTrackEntry* track, CSplitterOutputPin** ppPin, BOOL create) = 0;
  // A new output pin offering pmt, appended to m_outputPins. S_OK, E_POINTER,
  // VFW_E_DUPLICATE_NAME, E_OUTOFMEMORY.
  virtual HRESULT CreateOutputPin(const AM_MEDIA_TYPE* pmt, const WCHAR* pName,
                                  CSplitterOutputPin** ppPin) = 0;

  // ---- the engine's host (engine/*.h) -------------------------------------------------------
  CByteSource* GetByteSource() override;            // the pull reader's, or null
  double GetPlaybackRate() override { return m_dRate.load(); }
  REFERENCE_TIME GetRefPTS() override { return m_rtRefPTS; }
  bool IsInputFlushing() override;                  // the input pin's flushing flag
  // The stop bookkeeping; ends the reading once every selected video and audio track is past
  // the stop (sets the pull reader's end flag). S_OK; E_POINTER.
  HRESULT TrackReachedStop(CTrackEntry* track) override;
  CBaseES* GetVideoInspector() override { return m_pVideoInspector.get(); }

  // ---- the filter's own operations ------------------------------------------------------------
  // The presentation position in 100 ns, from the stream time, the rate and the position cache;
  // clamped to [0, m_rtFileDuration] while running. Under m_csFilter.
  REFERENCE_TIME GetCurrentPosition();
  // Discards the data pending on the input side and resets the engine's stream state. Under
  // m_csReceive. S_OK.
  HRESULT ResetParsing();
  // AbortWait on every output pin's allocator, so that a delivery waiting for a buffer returns.
  void UnblockOutputAllocators();
  // The delivery side is ahead of the reading: every connected output pin is fed ahead
  // (CSplitterOutputPin::IsFedAhead), so the reading thread may pause before its next chunk; false
  // while any of them runs short. Under m_csPins only: the reading thread asks it before every
  // chunk.
  bool DeliveryAhead();

  // The file's open (filter/file_open.cpp), the output pins of the file (filter/pin_creation.cpp:
  // CreateOutputPins, SelectDefaultTracks) and the output-pin list (filter/output_pin_list.cpp).
  // The largest frame of the track that the open met in the first Cluster's block headers
  // (CCluster::LargestBlockPayload); 0 when the file is not open or none was met. Under
  // m_csEngine.
  std::uint64_t FirstClusterLargestFrame(std::uint64_t track);
  HRESULT LoadFile();
  HRESULT CreateEngine();
  HRESULT DeleteEngine();
  HRESULT CreateOutputPins();
  HRESULT SelectDefaultTracks();
  BOOL AddOutputPin(CSplitterOutputPin* pPin);
  HRESULT RemoveOutputPin(CSplitterOutputPin* pPin);
  CSplitterOutputPin* FindOutputPin(const WCHAR* pName);
  HRESULT RemoveOutputPins();

  // The seek of the whole filter (the seeking interface's): reads the position at which to
  // resume for *time. Defined with the seek sequence.
  HRESULT Seek(LONGLONG* position, LONGLONG* end, REFERENCE_TIME* time);

  CSplitterInputPin* InputPin() const { return m_pInputPin.get(); }
  // The engine without its lock: for the filter's own threads while the file is connected (the
  // engine goes only in ReleaseFile, under the filter lock) and for tests.
  CMkvElementParser* Engine() const { return m_pEngine.get(); }
  CCritSec* FilterLock() { return &m_csFilter; }
  FILTER_STATE State() const { return m_State.load(); }
  // Posts an event to the graph (EC_ERRORABORT from the input pin).
  using CBaseFilter::NotifyEvent;

  // ---- locked access (filter/locked_access.cpp) -------------------------------------------
  // The callable behind a context pointer, called with args: how the templates below hand a
  // lambda to the non-template bodies that take the locks.
  template <class Fn, class R, class... Args>
  static R CallWith(Args... args, void* context) {
    return (*static_cast<std::remove_reference_t<Fn>*>(context))(args...);
  }
  // m_csState then m_csFilter, held for the guard's lifetime: every state change, the seek and the
  // track switch take the filter's state through it.
  class StateLock {
   public:
    explicit StateLock(CBaseSplitter* filter);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

   private:
    CBaseSplitter* m_pFilter;
  };
  // fn(pin) for every output pin in list order under m_csPins; fn returns false to stop the walk.
  template <class Fn>
  void ForEachOutputPin(Fn&& fn) {
    VisitOutputPins(false, &CallWith<Fn, bool, CSplitterOutputPin*>, &fn);
  }
  // The same over the connected pins only, under m_csFilter (connections, Active and Inactive
  // change under it) and then m_csPins. Application thread only: the reading thread never waits
  // for m_csFilter.
  template <class Fn>
  void ForEachConnectedOutputPin(Fn&& fn) {
    VisitOutputPins(true, &CallWith<Fn, bool, CSplitterOutputPin*>, &fn);
  }
  // fn(engine) under m_csEngine (engine null without a file); fn's result.
  template <class Fn>
  HRESULT WithEngine(Fn&& fn) {
    return VisitEngine(&CallWith<Fn, HRESULT, CMkvElementParser*>, &fn);
  }
  // The seeking lock shared by every output pin's seeking object.
  CCritSec* SeekingLock() { return &m_csSeeking; }

  // ---- the seek sequence (filter/locked_access.cpp) ---------------------------------------
  // How reading goes on once the seeking object has recorded its change.
  struct SeekPlan {
    enum class Restart {
      AtTime,          // seek to time and restart reading at the position found
      AtFirstCluster,  // restart at the first Cluster
      StayPaused,      // the start change of the same call restarts reading
    } restart = Restart::AtTime;
    REFERENCE_TIME time = 0;
    bool setStopLimit = false;
    REFERENCE_TIME stopLimit = 0;  // the engine's stop limit, measured from the start
  };
  // A position change asked of pin: under StateLock, the owner check (only the pin that first
  // moves the filter seeks it; S_FALSE and nothing else for the others; E_FAIL without a file), the
  // pause of the reading (unless readerPaused: the stop change of the same call did it), then
  // record() (the seeking object's own segment, which returns the plan), the stop limit and the
  // restart. A seek the engine cannot answer restarts reading at the first Cluster.
  template <class Fn>
  HRESULT Reposition(CSplitterOutputPin* pin, bool readerPaused, Fn&& record) {
    return RepositionWith(pin, readerPaused, &CallWith<Fn, SeekPlan>, &record);
  }
  // Restarts a reader left paused by a StayPaused plan where it stopped.
  void ResumeReading();
  // A track switch: under StateLock, with the reading paused (and the pins flushed) unless the
  // filter is stopped, change() rearranges tracks and pins; when it answers S_OK and the filter
  // is not stopped, reading restarts at the current position (a seek that keeps the segment, so
  // the stream times go on), else where it stopped. change()'s result.
  template <class Fn>
  HRESULT SwitchTracks(Fn&& change) {
    return SwitchTracksWith(&CallWith<Fn, HRESULT>, &change);
  }
  // The playback rate the delivering threads apply.
  void SetPlaybackRate(double rate) { m_dRate = rate; }

  // The user's track preferences (filter/preferences.h): read at creation, changed through the
  // options, applied by the next file's default choice, which is recorded here. Application
  // thread.
  TrackPreferences& Preferences() { return m_preferences; }
  const DefaultChoice& LastDefaultChoice() const { return m_defaultChoice; }

  // ---- per-file state the pins, the controls and the tests read ------------------------------
  BOOL SubtitlesEnabled() const { return m_bSubtitlesEnabled; }
  void SetSubtitlesEnabled(BOOL enabled) { m_bSubtitlesEnabled = enabled; }
  DWORD SourceFlags() const { return m_dwSourceFlags; }
  void SetSourceFlags(DWORD flags) { m_dwSourceFlags = flags; }
  // Under m_csConnection, which the input pin holds across its connection check.
  CCritSec* ConnectionLock() { return &m_csConnection; }
  BOOL ReaderConnected();
  void SetReaderConnected(BOOL connected);
  REFERENCE_TIME FileDuration() const { return m_rtFileDuration; }
  void SetFileDuration(REFERENCE_TIME duration) { m_rtFileDuration = duration; }
  REFERENCE_TIME CachedPosition() const { return m_rtPosition; }
  void SetCachedPosition(REFERENCE_TIME position) { m_rtPosition = position; }
  REFERENCE_TIME ClockBase() const { return m_rtClockBase; }
  REFERENCE_TIME StallStart() const { return m_rtStallStart; }
  void SetStallStart(REFERENCE_TIME start) { m_rtStallStart = start; }
  void SetRefPTS(REFERENCE_TIME rtRefPTS) { m_rtRefPTS = rtRefPTS; }
  LONGLONG ParsePosition() const { return m_llParsePosition; }
  LONGLONG ResumePosition() const { return m_llResumePosition; }
  BOOL SeekingStarted() const { return m_bSeeking; }
  CSplitterOutputPin* SeekingPin() const { return m_pSeekingPin; }
  BYTE* DefaultVobSub() const { return m_pDefaultVobSub.get(); }
  VideoPictureInfo* PictureInfo() const { return m_pVideoPictureInfo.get(); }
  // What the media-type builders hand the filter (filter/pin_creation.cpp): the video inspector
  // (owned from here on; the previous one is deleted) and a copy of the picture record
  // (E_OUTOFMEMORY when it cannot be made).
  void ReplaceVideoInspector(std::unique_ptr<CBaseES> inspector);
  HRESULT SetVideoPictureInfo(const VideoPictureInfo& info);

 protected:
  // For the concrete filter: the input pin it creates (under m_csPins), taken back at its
  // destruction; the input type accepted.
  void SetInputPin(std::unique_ptr<CSplitterInputPin> pin);
  std::unique_ptr<CSplitterInputPin> TakeInputPin();
  void AcceptInputType() { m_bTypeAccepted = TRUE; }
  // The body of CreateOutputPin: a new pin offering pmt, appended to the list
  // (filter/pin_creation.cpp).
  HRESULT NewOutputPin(const AM_MEDIA_TYPE* pmt, const WCHAR* pName, CSplitterOutputPin** ppPin);

 private:
  // m_csFilter then m_csPins: the pin list changed together with the pins' connections.
  class PinListLock {
   public:
    explicit PinListLock(CBaseSplitter* filter);
    ~PinListLock();
    PinListLock(const PinListLock&) = delete;
    PinListLock& operator=(const PinListLock&) = delete;

   private:
    CBaseSplitter* m_pFilter;
  };
  // The bodies of the templates above.
  void VisitOutputPins(bool connectedOnly, bool (*visit)(CSplitterOutputPin*, void*), void* context);
  HRESULT VisitEngine(HRESULT (*visit)(CMkvElementParser*, void*), void* context);
  HRESULT RepositionWith(CSplitterOutputPin* pin, bool readerPaused, SeekPlan (*record)(void*), void* context);
  HRESULT SwitchTracksWith(HRESULT (*change)(void*), void* context);
  // After a seek to time (reading to resume at position): the subtitle event on screen at time of
  // every selected subtitle track, kept by its pin as the lead of the new segment
  // (filter/lingering_subtitle.h); the reading thread hands it on before the next chunk.
  void KeepLeadSubtitles(REFERENCE_TIME time, REFERENCE_TIME refPTS, LONGLONG position);
  // The seek and restart of a plan, under StateLock with the reader paused; sample times then
  // count from refPTS (the seek time for a seek, the current segment's start for a switch).
  void SeekAndRestart(CSplitterOutputPin* pin, REFERENCE_TIME time);
  void SeekAndRestart(CSplitterOutputPin* pin, REFERENCE_TIME time, REFERENCE_TIME refPTS);
  void RestartAtFirstCluster();
  // The owner check of Reposition.
  HRESULT TakeSeekingOwner(CSplitterOutputPin* pin);
  // Pauses the reading thread (abort flag around the reader's preparation).
  void PauseReading();

  // The fan-out to the output pins (filter/output_fanout.cpp), each in list order over the
  // connected pins, under m_csPins. ActivateOutputPins: S_OK, or the first pin's failure (its
  // allocator could not be committed, ...), with every pin made inactive again: a pin left
  // inactive would never deliver, nor end its stream.
  HRESULT ActivateOutputPins();
  void DeactivateOutputPins();
  void DeliverBeginFlushToPins();
  void DeliverEndFlushToPins();
  void DeliverEndOfStreamToPins();
  // Some connected output pin has not sent a sample since it was activated or flushed, or last
  // received a block with a negative start time.
  bool AnyOutputPinWaiting();
  // The output pin as the platform's pin (null for null).
  static CBasePin* OutputPinAsBase(CSplitterOutputPin* pPin);

  // ---- fields, in declaration order -----------------------------------------------------------
  CCritSec m_csState;
  CCritSec m_csConnection;
  CCritSec m_csReceive;
  CCritSec m_csSeeking;
  CCritSec m_csEngine;
  // Subtracted from every sample time; written by the seek while the reader is paused.
  REFERENCE_TIME m_rtRefPTS = 0;
  std::unique_ptr<CBaseES> m_pVideoInspector;
  // Written by the seeking interface on the application thread, read by the delivering threads.
  std::atomic<double> m_dRate{1.0};
  REFERENCE_TIME m_rtStallStart = 0;  // system time (100 ns) GetState first saw a waiting pin
  BOOL m_bSeeking = FALSE;
  CSplitterOutputPin* m_pSeekingPin = nullptr;  // not owned
  BOOL m_bSubtitlesEnabled = TRUE;
  DWORD m_dwSourceFlags = 0;  // written by the upstream source through its capability interface
  CCritSec m_csFilter;
  CCritSec m_csPins;
  REFERENCE_TIME m_rtClockBase = 0;
  REFERENCE_TIME m_rtPosition = 0;
  REFERENCE_TIME m_rtFileDuration = 0;
  std::unique_ptr<CSplitterInputPin> m_pInputPin;
  CGenericList<CSplitterOutputPin> m_outputPins{"Splitter output pins"};  // one reference each
  std::unique_ptr<CMkvElementParser> m_pEngine;
  BOOL m_bReaderConnected = FALSE;
  BOOL m_bTypeAccepted = FALSE;
  LONGLONG m_llResumePosition = 0;
  LONGLONG m_llParsePosition = 0;
  std::unique_ptr<BYTE[]> m_pDefaultVobSub;  // kVobSubFormatSize bytes
  std::unique_ptr<VideoPictureInfo> m_pVideoPictureInfo;
  TrackPreferences m_preferences;
  DefaultChoice m_defaultChoice;
  // Some pin keeps a lead subtitle event: set by the seek, cleared by the reading thread.
  std::atomic<bool> m_bLeadPending{false};
};
