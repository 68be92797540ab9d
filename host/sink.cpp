// CSinkFilter and its input pin: what arrives, recorded or counted.
#include "host/sink.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "host/crc32.h"
#include "platform/com/evcode.h"

namespace {

// {6B1F0A52-3C1D-4E8A-9A11-520D7E3F2001}: the class the sink reports through GetClassID.
constexpr CLSID kSinkClsid = {0x6B1F0A52, 0x3C1D, 0x4E8A, {0x9A, 0x11, 0x52, 0x0D, 0x7E, 0x3F, 0x20, 0x01}};

// Longest single wait of a paced Receive, so that a clock that jumps is followed promptly.
constexpr REFERENCE_TIME kMaxPaceSlice = 50 * 10000;

}  // namespace

std::uint32_t Crc32(const BYTE* data, std::size_t size, std::uint32_t crc) {
  return ::Crc32(crc, data, size);
}

// ---- pin ----------------------------------------------------------------------------------------

CSinkInputPin::CSinkInputPin(CSinkFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin("Sink input pin", pFilter, pLock, phr, u"In"), m_pSink(pFilter) {}

HRESULT CSinkInputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  if (!m_pSink->m_options.accept) return S_OK;
  return m_pSink->m_options.accept(*pmt);
}

STDMETHODIMP CSinkInputPin::Receive(IMediaSample* pSample) {
  // The base class turns samples away while flushing or stopped and fills the sample properties
  // that OnReceive reads, so it must run first.
  const HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  return m_pSink->OnReceive(pSample);
}

STDMETHODIMP CSinkInputPin::ReceiveCanBlock() {
  return m_pSink->m_options.bPaceToClock || m_pSink->m_options.lHoldSamples > 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CSinkInputPin::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  m_pSink->OnEndOfStream();
  return S_OK;
}

STDMETHODIMP CSinkInputPin::BeginFlush() {
  // The base pin begins refusing samples before the sink wakes a Receive waiting in Pace, so the
  // thread let go cannot deliver another.
  const HRESULT hr = CBaseInputPin::BeginFlush();
  m_pSink->OnBeginFlush();
  return hr;
}

STDMETHODIMP CSinkInputPin::EndFlush() {
  // Opposite order to BeginFlush: the sink's flag is cleared before the base pin lets samples in,
  // or Pace would drop the first of them.
  m_pSink->OnEndFlush();
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP CSinkInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  m_pSink->OnNewSegment(tStart, tStop, dRate);
  return S_OK;
}

// ---- filter -------------------------------------------------------------------------------------

CSinkFilter::CSinkFilter(const SinkOptions& options, HRESULT* phr)
    : CBaseFilter("Sink", nullptr, &m_lock, kSinkClsid, phr), m_options(options), m_pin(this, &m_lock, phr) {}

CSinkFilter::~CSinkFilter() { ReleaseHeld(); }

HRESULT CSinkFilter::Create(const SinkOptions& options, CSinkFilter** ppSink) {
  if (ppSink == nullptr) return E_POINTER;
  *ppSink = nullptr;
  HRESULT hr = S_OK;
  auto* sink = new (std::nothrow) CSinkFilter(options, &hr);
  if (sink == nullptr) return E_OUTOFMEMORY;
  // The base object starts with a count of zero; this takes the caller's reference. If the
  // constructor reported a failure, the matching release destroys the sink.
  sink->NonDelegatingAddRef();
  if (FAILED(hr)) {
    sink->NonDelegatingRelease();
    return hr;
  }
  *ppSink = sink;
  return S_OK;
}

CBasePin* CSinkFilter::GetPin(int n) { return n == 0 ? &m_pin : nullptr; }

CMediaType CSinkFilter::ConnectionType() {
  CAutoLock lock(&m_lock);
  return m_pin.IsConnected() ? m_pin.CurrentMediaType() : CMediaType();
}

void CSinkFilter::Wake() {
  {
    // The count changes under the lock that waiters hold while testing it, so a wake between their
    // test and their sleep is not lost.
    std::lock_guard<std::mutex> lock(m_dataLock);
    ++m_wakeCount;
  }
  m_dataCond.notify_all();
}

void CSinkFilter::DropHeld(std::deque<IMediaSample*>* out) {
  // Needs m_dataLock held and an empty *out, whose contents would otherwise end up in m_held.
  out->swap(m_held);
}

void CSinkFilter::ReleaseHeld() {
  std::deque<IMediaSample*> held;
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    DropHeld(&held);
  }
  // Without the lock: a release may hand the buffer to a thread that waits in the allocator.
  for (IMediaSample* s : held) s->Release();
}

std::size_t CSinkFilter::HeldCount() {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return m_held.size();
}

STDMETHODIMP CSinkFilter::Stop() {
  // The base class sets the stopped state first so that the wake below finds it. The new
  // generation also ends a wait whose thread wakes only after a restart, and the cleared flags let
  // the next run report completion again.
  const HRESULT hr = CBaseFilter::Stop();
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    ++m_generation;
    m_bEndOfStream = false;
    m_bCompleteSent = false;
  }
  Wake();  // a paced Receive sees the stopped state and gives up
  ReleaseHeld();
  return hr;
}

STDMETHODIMP CSinkFilter::Pause() {
  const HRESULT hr = CBaseFilter::Pause();
  // Ends a timed wait in Pace, which then sees the paused state and waits without a time limit.
  Wake();
  return hr;
}

STDMETHODIMP CSinkFilter::Run(REFERENCE_TIME tStart) {
  const HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  bool complete = false;
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    ++m_wakeCount;
    // Covers a stream that ended before the filter ran: OnEndOfStream then only sets the flag and
    // leaves EC_COMPLETE to this place. m_bCompleteSent is tested and set under the lock in both,
    // so they send it once between them.
    if (m_bEndOfStream && !m_bCompleteSent) {
      m_bCompleteSent = true;
      complete = true;
    }
  }
  m_dataCond.notify_all();
  if (complete) NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  return hr;
}

// Holds a sample back until its time comes; false means it went stale and must not be recorded.
// While paused, even a sample without a time waits.
bool CSinkFilter::Pace(const SinkEvent& sample) {
  std::unique_lock<std::mutex> lock(m_dataLock);
  // A flush or stop while waiting makes the sample stale, even when streaming has resumed by
  // the time this thread wakes.
  const std::uint64_t generation = m_generation;
  for (;;) {
    if (m_bFlushing || m_State == State_Stopped || m_generation != generation) return false;
    // Read before the lock is dropped for the clock query, so a state change in that gap makes the
    // wait below return at once.
    const std::uint64_t seen = m_wakeCount;
    if (m_State == State_Paused) {
      m_dataCond.wait(lock, [&] { return m_wakeCount != seen; });
      continue;
    }
    if (!sample.bHasTime) return true;
    // Running: the clock and the start time were set before the state became running.
    CRefTime rtStream;
    lock.unlock();
    const HRESULT hr = StreamTime(rtStream);
    lock.lock();
    if (FAILED(hr)) return true;  // no clock: nothing to pace against
    // A segment played at another rate plays its sample times that much faster or slower.
    const REFERENCE_TIME due =
        m_dSegmentRate == 1.0 ? sample.rtStart
                              : static_cast<REFERENCE_TIME>(static_cast<double>(sample.rtStart) / m_dSegmentRate);
    // At rate 2.0 a sample stamped 20000000 is due at 10000000, one second; one that is already
    // late passes at once.
    const REFERENCE_TIME left = due - static_cast<REFERENCE_TIME>(rtStream);
    if (left <= 0) return true;
    const REFERENCE_TIME slice = std::min(left, kMaxPaceSlice);
    // Turns 100 ns units into microseconds, plus one so that the wait is never zero. With 1200000
    // left the slice is 500000, a wait of 50001 microseconds, and the loop then asks the clock
    // again.
    m_dataCond.wait_for(lock, std::chrono::microseconds(slice / 10 + 1), [&] { return m_wakeCount != seen; });
  }
}

HRESULT CSinkFilter::OnReceive(IMediaSample* pSample) {
  // The counter advances only when failure injection is on. With lFailFromSample 2, two samples
  // pass and the third and later ones get hrFail without being recorded.
  if (m_options.lFailFromSample >= 0 && m_lReceived++ >= m_options.lFailFromSample) return m_options.hrFail;
  const AM_SAMPLE2_PROPERTIES* props = m_pin.SampleProps();
  SinkEvent event(SinkEventKind::Sample);
  event.bHasTime = (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
  event.bHasStop = (props->dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
  event.rtStart = event.bHasTime ? props->tStart : 0;
  event.rtStop = event.bHasStop ? props->tStop : 0;
  event.bSyncPoint = (props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0;
  event.bDiscontinuity = (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;
  event.bPreroll = (props->dwSampleFlags & AM_SAMPLE_PREROLL) != 0;
  event.bTypeChanged = (props->dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0;
  event.lSize = props->lActual;
  if (event.lSize > 0 && props->pbBuffer != nullptr) {
    if (m_options.bComputeCrc) event.crc32 = Crc32(props->pbBuffer, static_cast<std::size_t>(event.lSize));
    if (m_options.bKeepData) event.data.assign(props->pbBuffer, props->pbBuffer + event.lSize);
  }
  // Arrival is taken before pacing, so it shows how early the sample came. It is left out when the
  // filter is not running or has no clock.
  if (m_options.bPaceToClock) {
    CAutoLock lock(&m_lock);
    CRefTime arrival;
    if (m_State == State_Running && SUCCEEDED(StreamTime(arrival))) {
      event.bHasArrival = true;
      event.rtArrival = arrival;
    }
  }
  if (m_options.bPaceToClock && !Pace(event)) return S_FALSE;  // flushed or stopped meanwhile

  IMediaSample* drop = nullptr;
  // Each held sample keeps its own reference. With lHoldSamples 3, the fourth arrival pushes out
  // the first, which is released after the lock is dropped for the reason given in ReleaseHeld.
  if (m_options.lHoldSamples > 0) {
    pSample->AddRef();
    std::lock_guard<std::mutex> lock(m_dataLock);
    m_held.push_back(pSample);
    if (static_cast<LONG>(m_held.size()) > m_options.lHoldSamples) {
      drop = m_held.front();
      m_held.pop_front();
    }
  }
  if (drop != nullptr) drop->Release();
  if (m_options.onSampleData) {
    m_options.onSampleData(event, props->pbBuffer, props->pbBuffer != nullptr ? event.lSize : 0);
  }
  Record(std::move(event));
  return S_OK;
}

void CSinkFilter::OnEndOfStream() {
  // Recorded before the flag is set, so a thread returning from WaitForEndOfStream finds the event
  // already counted.
  Record(SinkEvent(SinkEventKind::EndOfStream));
  bool complete = false;
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    m_bEndOfStream = true;
    if (m_State == State_Running && !m_bCompleteSent) {
      m_bCompleteSent = true;
      complete = true;
    }
  }
  m_dataCond.notify_all();
  if (complete) NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

void CSinkFilter::OnBeginFlush() {
  std::deque<IMediaSample*> held;
  {
    // One locked step: a waiting Pace sees the flush and the new generation together, and an end
    // of stream from before the flush cannot complete the stream after it.
    std::lock_guard<std::mutex> lock(m_dataLock);
    m_bFlushing = true;
    ++m_generation;
    m_bEndOfStream = false;
    m_bCompleteSent = false;
    ++m_wakeCount;
    DropHeld(&held);
  }
  m_dataCond.notify_all();
  for (IMediaSample* s : held) s->Release();
  Record(SinkEvent(SinkEventKind::BeginFlush));
}

void CSinkFilter::OnEndFlush() {
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    m_bFlushing = false;
  }
  Record(SinkEvent(SinkEventKind::EndFlush));
}

void CSinkFilter::OnNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  SinkEvent event(SinkEventKind::NewSegment);
  event.rtStart = tStart;
  event.rtStop = tStop;
  event.dRate = dRate;
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    // Pace divides by this, so zero and negative rates become 1.0; the recorded event keeps the
    // rate as given.
    m_dSegmentRate = dRate > 0 ? dRate : 1.0;
  }
  Record(std::move(event));
}

void CSinkFilter::Record(SinkEvent event) {
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    // The summary is kept even when bRecordEvents is off; flush events do not change it.
    switch (event.kind) {
      case SinkEventKind::Sample:
        ++m_summary.samples;
        m_summary.bytes += static_cast<std::uint64_t>(event.lSize);
        if (event.bHasTime) {
          // rtFirst is fixed by the first timed sample; rtLast follows arrival order and need not
          // be the largest.
          if (!m_summary.bHasTime) m_summary.rtFirst = event.rtStart;
          m_summary.bHasTime = true;
          m_summary.rtLast = event.rtStart;
        }
        break;
      case SinkEventKind::EndOfStream:
        ++m_summary.eos;
        break;
      case SinkEventKind::NewSegment:
        ++m_summary.segments;
        break;
      default:
        break;
    }
    if (m_options.bRecordEvents) m_events.push_back(event);
  }
  m_dataCond.notify_all();
  // Called without the lock, so the callback may use methods such as Events or Summary, which take
  // the same non-recursive mutex.
  if (m_options.onEvent) m_options.onEvent(event);
}

std::vector<SinkEvent> CSinkFilter::Events() {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return m_events;
}

std::vector<SinkEvent> CSinkFilter::TakeEvents() {
  std::lock_guard<std::mutex> lock(m_dataLock);
  // Empties the list but leaves the summary counting; ClearEvents resets both.
  return std::exchange(m_events, {});
}

SinkSummary CSinkFilter::Summary() {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return m_summary;
}

void CSinkFilter::ClearEvents() {
  std::lock_guard<std::mutex> lock(m_dataLock);
  m_events.clear();
  m_summary = SinkSummary();
}

std::size_t CSinkFilter::SampleCount() {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return static_cast<std::size_t>(m_summary.samples);
}

std::size_t CSinkFilter::EndOfStreamCount() {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return static_cast<std::size_t>(m_summary.eos);
}

std::size_t CSinkFilter::NewSegmentCount() {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return static_cast<std::size_t>(m_summary.segments);
}

std::vector<BYTE> CSinkFilter::Data() {
  std::lock_guard<std::mutex> lock(m_dataLock);
  std::vector<BYTE> out;
  // Joins the payloads in arrival order. Both bKeepData and bRecordEvents must be on, or there is
  // nothing to join.
  for (const auto& e : m_events) {
    if (e.kind == SinkEventKind::Sample) out.insert(out.end(), e.data.begin(), e.data.end());
  }
  return out;
}

bool CSinkFilter::WaitForEndOfStream(DWORD dwTimeoutMs) {
  std::unique_lock<std::mutex> lock(m_dataLock);
  // False on timeout. Stop and a flush clear the flag, so an end of stream from before them does
  // not count.
  return m_dataCond.wait_for(lock, std::chrono::milliseconds(dwTimeoutMs), [&] { return m_bEndOfStream; });
}

bool CSinkFilter::WaitForSamples(std::size_t count, DWORD dwTimeoutMs) {
  std::unique_lock<std::mutex> lock(m_dataLock);
  // Compares with the total since the last ClearEvents, not since this call, so it returns at once
  // when enough samples have already come.
  return m_dataCond.wait_for(lock, std::chrono::milliseconds(dwTimeoutMs), [&] { return m_summary.samples >= count; });
}
