// CBaseSplitter: the generic part of the splitter filter.
//
// It owns the input pin, the output pins (one list reference each) and the demultiplexing
// engine of the connected file; runs the state machine (Stop, Pause, Run, GetState); routes
// every chunk of file data from the input pin to the engine (Receive, under m_csReceive); and
// fans end-of-stream and flushes out to the output pins. It is the engine's host: the engine
// asks it for the byte source, the rate, the reference time, the flushing state, the stop
// bookkeeping, subtitle times and the video inspector through the interfaces of engine/.
//
// Locks (all recursive):
//   m_csState    Stop, Pause, Run; taken before m_csFilter and held to the end of the call.
//   m_csFilter   the filter lock: the base filter's and every pin's lock.
//   m_csReceive  the data path: Receive and ResetParsing.
//   m_csEngine   creation and lookup of m_pEngine (held only briefly by Receive).
//   m_csPins     m_outputPins and m_pInputPin.
//   m_csSeeking  shared by the seeking objects of every output pin.
//   m_csConnection  m_bReaderConnected.
// Order on the data path: input pin lock -> m_csEngine (briefly) -> m_csReceive. State changes:
// m_csState -> m_csFilter -> (input pin lock). Pin activation and deactivation, which start and
// join the pull reader's thread, run under both state locks; the reading thread therefore never
// waits for m_csFilter.
//
// Threads: the application thread for state changes, connection, GetState and seeking; the
// pull reader's thread for Receive, EndOfStream and the flushes it triggers.
#pragma once

#include <atomic>

#include "engine/engine_host.h"
#include "engine/seek_host.h"
#include "engine/stream_sinks.h"
#include "mediatype/media_type.h"
#include "platform/dshow/streams.h"

class CBaseES;
class CByteSource;
class CMkvElementParser;
class CSplitterInputPin;
class CSplitterOutputPin;
class CTrackEntry;

// Deletes a video inspector through its virtual destructor (null: nothing).
void DeleteVideoInspector(CBaseES* inspector);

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
  CBaseES* GetVideoInspector() override { return m_pVideoInspector; }

  // ---- the filter's own operations ------------------------------------------------------------
  // The presentation position in 100 ns, from the stream time, the rate and the position cache;
  // clamped to [0, m_rtFileDuration] while running. Under m_csFilter.
  REFERENCE_TIME GetCurrentPosition();
  // Discards the data pending on the input side and resets the engine's stream state. Under
  // m_csReceive. S_OK.
  HRESULT ResetParsing();
  // AbortWait on every output pin's allocator, so that a delivery waiting for a buffer returns.
  void UnblockOutputAllocators();

  // File connection and the output-pin list (filter/connection.cpp).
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
  // resume for *time. Defined with the seeking interface.
  HRESULT Seek(LONGLONG* position, LONGLONG* end, REFERENCE_TIME* time);

  CSplitterInputPin* InputPin() const { return m_pInputPin; }
  CMkvElementParser* Engine() const { return m_pEngine; }
  CCritSec* FilterLock() { return &m_csFilter; }
  FILTER_STATE State() const { return m_State.load(); }
  // Posts an event to the graph (EC_ERRORABORT from the input pin).
  using CBaseFilter::NotifyEvent;

  // ---- fields, in declaration order -----------------------------------------------------------
  CCritSec m_csState;
  CCritSec m_csConnection;
  CCritSec m_csReceive;
  CCritSec m_csSeeking;
  CCritSec m_csEngine;
  // Subtracted from every sample time; written by the seek while the reader is paused.
  REFERENCE_TIME m_rtRefPTS = 0;
  CBaseES* m_pVideoInspector = nullptr;  // owned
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
  CSplitterInputPin* m_pInputPin = nullptr;  // owned
  CGenericList<CSplitterOutputPin> m_outputPins{"Splitter output pins"};  // one reference each
  CMkvElementParser* m_pEngine = nullptr;   // owned
  BOOL m_bReaderConnected = FALSE;
  BOOL m_bTypeAccepted = FALSE;
  LONGLONG m_llResumePosition = 0;
  LONGLONG m_llParsePosition = 0;
  BYTE* m_pDefaultVobSub = nullptr;              // kVobSubFormatSize bytes, owned
  VideoPictureInfo* m_pVideoPictureInfo = nullptr;  // owned

 private:
  // The fan-out to the output pins (filter/output_fanout.cpp), each in list order over the
  // connected pins, under m_csPins.
  void ActivateOutputPins();
  void DeactivateOutputPins();
  void DeliverBeginFlushToPins();
  void DeliverEndFlushToPins();
  void DeliverEndOfStreamToPins();
  // Some connected output pin has not sent a sample since it was activated or flushed, or last
  // received a block with a negative start time.
  bool AnyOutputPinWaiting();
  // The output pin as the platform's pin (null for null).
  static CBasePin* OutputPinAsBase(CSplitterOutputPin* pPin);
};
