// CSinkFilter: the host's renderer stand-in. One input pin, "In", takes samples through
// IMemInputPin and records what arrives: every sample with its times, flags, size, CRC-32 and
// (optionally) its bytes, every NewSegment, end of stream and flush, in arrival order.
//
// - Types: every type is accepted unless SinkOptions::accept says otherwise. The pin proposes no
//   types of its own, so the upstream pin's proposals decide.
// - Pacing (SinkOptions::bPaceToClock): like a renderer, the sink blocks in Receive while paused
//   and, while running, until the filter's clock reaches the sample's start time. Without pacing
//   it takes samples as fast as they come, in any active state. A sample whose wait is ended by
//   a flush or Stop is dropped (Receive answers S_FALSE), even if streaming resumed meanwhile.
// - Holding (SinkOptions::lHoldSamples = N): the N most recent samples stay referenced (the
//   oldest is let go when a new one arrives), so an upstream allocator of N buffers or fewer
//   runs dry: back-pressure. ReleaseHeld lets them go; a flush and Stop let them go too.
// - Events: end of stream while running posts EC_COMPLETE (with the filter as second
//   parameter); while paused it is posted at the next Run. A flush or Stop forgets it.
// - onEvent, when set, is called for every record on the thread that delivered it (the
//   upstream streaming thread), after the record was stored, with no lock of the sink held.
// - onSampleData, when set, is called for every sample that is recorded, with its bytes, on the
//   delivering thread just before its record is stored (so before onEvent), with no lock held;
//   the bytes are valid only during the call. It lets a caller write samples out without the sink
//   keeping them.
//
// Threads: Receive, NewSegment, EndOfStream and the flushes come from the upstream streaming
// thread; the record accessors may be called from any thread at any time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/com/strmif.h"
#include "platform/dshow/amfilter.h"

enum class SinkEventKind { Sample, NewSegment, EndOfStream, BeginFlush, EndFlush };

struct SinkEvent {
  explicit SinkEvent(SinkEventKind k = SinkEventKind::Sample) : kind(k) {}
  SinkEventKind kind;
  // Sample: times as set on the sample (bHasTime / bHasStop tell which were set).
  REFERENCE_TIME rtStart = 0;
  REFERENCE_TIME rtStop = 0;
  bool bHasTime = false;
  bool bHasStop = false;
  bool bSyncPoint = false;
  bool bDiscontinuity = false;
  bool bPreroll = false;
  bool bTypeChanged = false;  // the sample carried a media type
  LONG lSize = 0;
  std::uint32_t crc32 = 0;    // of the lSize bytes, as zlib computes it
  std::vector<BYTE> data;     // the bytes, when SinkOptions::bKeepData
  // NewSegment: rtStart, rtStop and dRate.
  double dRate = 0;
  // Sample of a pacing sink that was running when Receive was called: the stream time then,
  // before the wait for the clock (later than rtStart: the sample came late).
  bool bHasArrival = false;
  REFERENCE_TIME rtArrival = 0;
};

// What the recorded events add up to, kept by the sink as it records them.
struct SinkSummary {
  std::uint64_t samples = 0;
  std::uint64_t bytes = 0;  // of the samples, as received
  std::uint64_t segments = 0;
  std::uint64_t eos = 0;
  bool bHasTime = false;  // a sample with a start time was received
  REFERENCE_TIME rtFirst = 0;  // the start times of the first and the last such sample
  REFERENCE_TIME rtLast = 0;
};

struct SinkOptions {
  // Off: the events are counted into the summary and handed to onEvent but not kept, so a long
  // run's memory does not grow with its samples (Events() stays empty).
  bool bRecordEvents = true;
  bool bKeepData = false;
  // Off: crc32 stays 0 (a player that only counts samples does not pay for checksums).
  bool bComputeCrc = true;
  bool bPaceToClock = false;
  LONG lHoldSamples = 0;
  // S_OK accepts a type; null accepts every type.
  std::function<HRESULT(const CMediaType&)> accept;
  std::function<void(const SinkEvent&)> onEvent;
  std::function<void(const SinkEvent&, const BYTE* pData, LONG lSize)> onSampleData;
  // Receive answers hrFail (without recording) for the sample with this index (0-based, counting
  // every Receive since the sink was made) and every one after it; -1: never.
  LONG lFailFromSample = -1;
  HRESULT hrFail = E_FAIL;
};

// CRC-32 (the polynomial and conventions of zlib's crc32), continuing from crc: host/crc32.h in
// the argument order the sink's callers use.
std::uint32_t Crc32(const BYTE* data, std::size_t size, std::uint32_t crc = 0);

class CSinkFilter;

class CSinkInputPin final : public CBaseInputPin {
 public:
  CSinkInputPin(CSinkFilter* pFilter, CCritSec* pLock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveCanBlock() override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  CSinkFilter* m_pSink;
};

class CSinkFilter final : public CBaseFilter {
 public:
  // A new sink with one reference in *ppSink.
  static HRESULT Create(const SinkOptions& options, CSinkFilter** ppSink);

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

  // The input pin, without a reference.
  IPin* InputPin() { return &m_pin; }
  // The connection type (an empty type when not connected).
  CMediaType ConnectionType();

  std::vector<SinkEvent> Events();
  // The recorded events, moved out (the sink keeps none of them afterwards).
  std::vector<SinkEvent> TakeEvents();
  // Over every event recorded since the sink was made or its events were cleared.
  SinkSummary Summary();
  void ClearEvents();
  std::size_t SampleCount();
  std::size_t EndOfStreamCount();
  std::size_t NewSegmentCount();
  // The bytes of every recorded sample in order (needs bKeepData).
  std::vector<BYTE> Data();
  // Waits until the end of stream has been received (since the last flush or stop) or the
  // timeout passes; true when it was.
  bool WaitForEndOfStream(DWORD dwTimeoutMs);
  // Waits until at least count samples have been recorded; true when they were.
  bool WaitForSamples(std::size_t count, DWORD dwTimeoutMs);
  // Lets every held sample go.
  void ReleaseHeld();
  std::size_t HeldCount();

 private:
  friend class CSinkInputPin;
  explicit CSinkFilter(const SinkOptions& options, HRESULT* phr);
  ~CSinkFilter() override;

  HRESULT OnReceive(IMediaSample* pSample);
  void OnEndOfStream();
  void OnBeginFlush();
  void OnEndFlush();
  void OnNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
  void Record(SinkEvent event);
  // Blocks while paused and until the sample's time while running; false when the wait was
  // ended by a flush or stop.
  bool Pace(const SinkEvent& sample);
  void Wake();
  void DropHeld(std::deque<IMediaSample*>* out);

  SinkOptions m_options;
  CCritSec m_lock;
  CSinkInputPin m_pin;

  std::mutex m_dataLock;  // the records, the held samples, the flags below
  std::condition_variable m_dataCond;
  std::vector<SinkEvent> m_events;
  SinkSummary m_summary;
  std::deque<IMediaSample*> m_held;  // one reference each
  std::atomic<LONG> m_lReceived{0};  // Receive calls, for SinkOptions::lFailFromSample
  bool m_bEndOfStream = false;  // received since the last flush or stop
  bool m_bCompleteSent = false;
  bool m_bFlushing = false;
  std::uint64_t m_wakeCount = 0;   // bumped by every state change and flush
  std::uint64_t m_generation = 0;  // bumped by every flush and stop
  // The rate of the last NewSegment: a paced sample is due at its time divided by it.
  double m_dSegmentRate = 1.0;
};
