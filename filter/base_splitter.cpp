// CBaseSplitter: its pins, the filter states, the data path from the input pin to the engine
// (Receive, end of stream, flushes), the presentation position and the engine's host calls.
#include "filter/base_splitter.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/engine.h"
#include "engine/stop_tracker.h"
#include "filter/input_pin.h"
#include "filter/output_pin.h"
#include "filter/pull_pin.h"
#include "filter/sequential_allocator.h"
#include "mediatype/builders.h"
#include "mediatype/es_base.h"
#include "platform/os/trace.h"

namespace {
// How long GetState lets a pin wait for its first sample before it says the filter cannot cue.
constexpr REFERENCE_TIME kCueWait = 20000000;  // 2 s
}  // namespace

CBaseSplitter::CBaseSplitter(const char* pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid, phr) {
  m_pDefaultVobSub.reset(new (std::nothrow) BYTE[kVobSubFormatSize]);
  if (m_pDefaultVobSub != nullptr) {
    std::memcpy(m_pDefaultVobSub.get(), kDefaultVobSubFormat, kVobSubFormatSize);
  } else if (phr != nullptr) {
    *phr = E_OUTOFMEMORY;
  }
}

CBaseSplitter::~CBaseSplitter() {
  ReleaseFile();
  {
    CAutoLock lock(&m_csPins);
    m_pInputPin.reset();
  }
  Trace(4, "MKVSplitter 0x%x: Destroy Splitter", TraceAddress(this));
  m_pVideoPictureInfo.reset();
  m_pDefaultVobSub.reset();
}

// ---- pins -----------------------------------------------------------------------------------------

int CBaseSplitter::GetPinCount() {
  CAutoLock lock(&m_csPins);
  return (m_pInputPin != nullptr ? 1 : 0) + m_outputPins.GetCount();
}

CBasePin* CBaseSplitter::GetPin(int n) {
  CAutoLock lock(&m_csPins);
  if (m_pInputPin != nullptr) {
    if (n == 0) return m_pInputPin.get();
    --n;
  }
  if (n < 0 || n >= m_outputPins.GetCount()) return nullptr;
  POSITION pos = m_outputPins.GetHeadPosition();
  while (n-- > 0) pos = m_outputPins.Next(pos);
  return OutputPinAsBase(m_outputPins.Get(pos));
}

LPAMOVIESETUP_FILTER CBaseSplitter::GetSetupData() { return nullptr; }

HRESULT CBaseSplitter::NotifySubtitleTime(REFERENCE_TIME*) { return S_OK; }

// ---- state machine ----------------------------------------------------------------------------------

STDMETHODIMP CBaseSplitter::Stop() {
  StateLock stateLock(this);
  Trace(4, "MKVSplitter 0x%x Stop Begin", TraceAddress(this));
  if (m_pInputPin == nullptr || !m_pInputPin->IsConnected()) {
    m_State = State_Stopped;
    return S_FALSE;
  }
  if (m_State == State_Stopped) return S_OK;

  CImplPullPin* reader = m_pInputPin->PullReader();
  CByteSource* source = reader != nullptr ? reader->SourceReader() : nullptr;
  // A read that waits for data gives up, so that the reading thread can be joined.
  if (source != nullptr) source->SetAbort(true);

  // The next Pause plays from the first Cluster again.
  CSegment* segment = m_pEngine != nullptr ? m_pEngine->Segment() : nullptr;
  if (reader != nullptr && segment != nullptr) {
    reader->m_llReadPosition = static_cast<LONGLONG>(segment->m_llFirstClusterPosition);
    reader->m_llStopPosition = static_cast<LONGLONG>(segment->m_llScanEnd);
  }
  m_pInputPin->Inactive();
  // Cleared only after the reading thread has ended, because TrackReachedStop can set it from that
  // thread until then.
  if (reader != nullptr) reader->m_bEndRequested = FALSE;
  // The parse position belongs to the reading thread until it has ended: a chunk it is still
  // parsing while the stop begins would move it past the rewind.
  if (segment != nullptr) m_llParsePosition = static_cast<LONGLONG>(segment->m_llFirstClusterPosition);

  GetCurrentPosition();
  DeactivateOutputPins();

  m_State = State_Stopped;
  m_rtRefPTS = 0;
  // Lifted after the join, since an earlier reset could let the reading thread wait for data
  // again; the next Pause reads through the same source.
  if (source != nullptr) source->SetAbort(false);
  // Bytes still pending belong to the old position and would otherwise be parsed as if they lay at
  // the first Cluster.
  ResetParsing();
  m_bSeeking = FALSE;
  m_pSeekingPin = nullptr;
  m_rtPosition = 0;
  m_rtClockBase = 0;
  m_rtStallStart = 0;
  Trace(4, "MKVSplitter 0x%x Stop End", TraceAddress(this));
  return S_OK;
}

STDMETHODIMP CBaseSplitter::Pause() {
  StateLock stateLock(this);
  Trace(4, "MKVSplitter 0x%x Pause Begin", TraceAddress(this));
  if (m_State == State_Paused) return S_OK;
  if (m_pInputPin == nullptr || !m_pInputPin->IsConnected()) {
    m_State = State_Paused;
    return S_FALSE;
  }
  // Adds the running time to the cache while the state is still running. Once paused,
  // GetCurrentPosition only moves the clock base, and that time would be lost.
  GetCurrentPosition();
  if (m_State == State_Stopped) {
    m_bSeeking = FALSE;
    m_pSeekingPin = nullptr;
    const HRESULT hr = ActivateOutputPins();
    if (FAILED(hr)) return hr;
    // The state changes before the reading thread starts: its first chunk must not find the
    // filter still stopped (the input pin refuses data while stopped).
    m_State = State_Paused;
    const HRESULT hrInput = m_pInputPin->Active();
    if (FAILED(hrInput)) {
      // No reading thread (its ring could not be committed): the pins would wait for ever.
      Trace(2, "MKVSplitter 0x%x the input pin cannot be activated: 0x%08x", TraceAddress(this),
            static_cast<unsigned>(hrInput));
      DeactivateOutputPins();
      m_State = State_Stopped;
      return hrInput;
    }
  }
  m_State = State_Paused;
  Trace(4, "MKVSplitter 0x%x Pause End", TraceAddress(this));
  return S_OK;
}

STDMETHODIMP CBaseSplitter::Run(REFERENCE_TIME tStart) {
  StateLock stateLock(this);
  Trace(4, "MKVSplitter 0x%x Run Begin", TraceAddress(this));
  const HRESULT hr = CBaseFilter::Run(tStart);
  CRefTime now;
  // Counting starts afresh from the new stream time, so the time spent paused does not advance the
  // position.
  if (SUCCEEDED(StreamTime(now))) m_rtClockBase = now;
  GetCurrentPosition();
  Trace(4, "MKVSplitter 0x%x Run End", TraceAddress(this));
  return hr;
}

STDMETHODIMP CBaseSplitter::GetState(DWORD, FILTER_STATE* State) {
  if (State == nullptr) return E_POINTER;
  const bool waiting = AnyOutputPinWaiting();
  const FILTER_STATE state = m_State.load();
  *State = state;
  const double rate = m_dRate.load();
  REFERENCE_TIME elapsed = 0;
  if (waiting && rate == 1.0 && state != State_Stopped) {
    // Milliseconds become 100 ns units. If the first waiting poll comes at 5000 ms, one at 7000 ms
    // measures exactly kCueWait and still gives S_OK; one at 7001 ms gives VFW_S_CANT_CUE.
    const REFERENCE_TIME now = static_cast<REFERENCE_TIME>(timeGetTime()) * 10000;
    if (m_rtStallStart == 0) {
      m_rtStallStart = now;
    } else {
      elapsed = now - m_rtStallStart;
    }
  } else {
    // Zero means that no stall is being timed, so the next wait gets the full two seconds.
    m_rtStallStart = 0;
  }
  if (state == State_Stopped) return S_OK;
  if (waiting && std::fabs(rate - 1.0) > 1e-6) return VFW_S_CANT_CUE;
  if (waiting && elapsed > kCueWait) return VFW_S_CANT_CUE;
  return S_OK;
}

// Each call adds the stream time since the last one, scaled by the rate: from 10000000, an advance
// of 5000000 at rate 2.0 gives 20000000. The current rate applies to the whole span since the
// previous call.
REFERENCE_TIME CBaseSplitter::GetCurrentPosition() {
  CAutoLock lock(&m_csFilter);
  const FILTER_STATE state = m_State.load();
  if (state == State_Stopped) return m_rtPosition;
  CRefTime streamTime;
  if (FAILED(StreamTime(streamTime))) return 0;
  const REFERENCE_TIME now = streamTime;
  if (state == State_Paused) {
    m_rtClockBase = now;
    return m_rtPosition;
  }
  // A stream time that has gone backwards counts as no advance instead of pulling the position
  // back.
  if (now < m_rtClockBase) m_rtClockBase = now;
  const double advanced = static_cast<double>(now - m_rtClockBase) * m_dRate.load();
  REFERENCE_TIME position = static_cast<REFERENCE_TIME>(static_cast<double>(m_rtPosition) + advanced);
  m_rtClockBase = now;
  if (position < 0) position = 0;
  // While the duration is still 0, this holds the position at 0.
  if (position > m_rtFileDuration) position = m_rtFileDuration;
  m_rtPosition = position;
  return position;
}

// ---- data path --------------------------------------------------------------------------------------

HRESULT CBaseSplitter::Receive(IMediaSample* pSample) {
  if (pSample == nullptr) return E_POINTER;
  CMkvElementParser* engine = nullptr;
  {
    CAutoLock lock(&m_csEngine);
    engine = m_pEngine.get();
  }
  if (engine == nullptr) {
    ResetParsing();
    return S_OK;
  }
  if (pSample->IsDiscontinuity() == S_OK) engine->m_bDiscontinuity = TRUE;
  // The subtitle on screen at the seek point goes out before anything read after the seek.
  if (m_bLeadPending.exchange(false)) {
    ForEachOutputPin([](CSplitterOutputPin* pin) {
      pin->DeliverLeadSubtitle();
      return true;
    });
  }

  CAutoLock lock(&m_csReceive);
  CSequentialAllocator* allocator = m_pInputPin != nullptr ? m_pInputPin->SeqAllocator() : nullptr;
  if (allocator == nullptr) return E_UNEXPECTED;
  allocator->AppendSample(pSample, pSample->GetActualDataLength());
  LONG length = 0;
  const BYTE* data = allocator->GetPendingData(&length);
  ULONG consumed = 0;
  const HRESULT hr = engine->ParseData(data, length, m_llParsePosition, &consumed);
  // The engine never reports more than it was given; the bound keeps the ring's bookkeeping
  // sound whatever it answers.
  if (consumed > static_cast<ULONG>(length)) consumed = static_cast<ULONG>(length);
  m_llParsePosition += consumed;
  const HRESULT hrConsume = allocator->Consume(static_cast<LONG>(consumed));
  // Pending data beyond the ring's capacity can never be completed: the stream ends with it.
  if (FAILED(hrConsume)) {
    Trace(4, "MKVSplitter 0x%x Receive: pending data of %d bytes at %lld exceeds the input buffers",
          TraceAddress(this), static_cast<int>(length - static_cast<LONG>(consumed)),
          static_cast<long long>(m_llParsePosition));
    return hrConsume;
  }
  return hr;
}

HRESULT CBaseSplitter::EndOfStream() {
  Trace(4, "MKVSplitter 0x%x: EndOfStream() Begin", TraceAddress(this));
  // An element left incomplete at the end of the file is discarded before the pins are told that
  // the stream is over.
  ResetParsing();
  DeliverEndOfStreamToPins();
  Trace(4, "MKVSplitter 0x%x: EndOfStream() End", TraceAddress(this));
  return S_OK;
}

HRESULT CBaseSplitter::BeginFlush() {
  Trace(4, "MKVSplitter 0x%x BeginFlush", TraceAddress(this));
  DeliverBeginFlushToPins();
  Trace(4, "MKVSplitter 0x%x BeginFlush End", TraceAddress(this));
  return S_OK;
}

HRESULT CBaseSplitter::EndFlush() {
  UnblockOutputAllocators();
  Trace(4, "MKVSplitter 0x%x EndFlush", TraceAddress(this));
  DeliverEndFlushToPins();
  Trace(4, "MKVSplitter 0x%x EndFlush End", TraceAddress(this));
  // The parse position must name the file offset of the next byte to arrive, which after a flush
  // is where reading resumes.
  m_llParsePosition = m_llResumePosition;
  return S_OK;
}

HRESULT CBaseSplitter::ReleaseFile() {
  m_pSeekingPin = nullptr;
  m_bSeeking = FALSE;
  m_dRate = 1.0;
  m_rtRefPTS = 0;
  m_llParsePosition = 0;
  m_rtPosition = 0;
  m_pVideoInspector.reset();
  RemoveOutputPins();
  DeleteEngine();
  m_bTypeAccepted = FALSE;
  m_dwSourceFlags = 0;
  return S_OK;
}

// ---- the engine's host ------------------------------------------------------------------------------

CByteSource* CBaseSplitter::GetByteSource() {
  CImplPullPin* reader = m_pInputPin != nullptr ? m_pInputPin->PullReader() : nullptr;
  return reader != nullptr ? reader->SourceReader() : nullptr;
}

bool CBaseSplitter::IsInputFlushing() { return m_pInputPin != nullptr && m_pInputPin->IsFlushing(); }

HRESULT CBaseSplitter::TrackReachedStop(CTrackEntry* track) {
  CImplPullPin* reader = m_pInputPin != nullptr ? m_pInputPin->PullReader() : nullptr;
  if (reader == nullptr || m_pEngine == nullptr) return E_POINTER;
  // The helper gets the address of the reader's own end flag, so the request to stop reading
  // reaches the reader without another call.
  return MarkTrackReachedStop(m_pEngine->Segment(), track, &reader->m_bEndRequested);
}
