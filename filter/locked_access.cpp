// The filter's locked access and its seek sequence: every path that takes more than one of the
// filter's locks takes them here, in the order base_splitter.h states.
#include <cstdint>
#include <utility>

#include "engine/byte_source.h"
#include "engine/engine.h"
#include "filter/base_splitter.h"
#include "filter/input_pin.h"
#include "filter/lingering_subtitle.h"
#include "filter/mul_div.h"
#include "filter/output_pin.h"
#include "filter/pull_pin.h"
#include "filter/sequential_allocator.h"
#include "matroska/segment.h"
#include "matroska/segment_info.h"
#include "matroska/tracks.h"
#include "platform/os/trace.h"

namespace {

// The Cluster Timecode whose time is rtClusterTime: the inverse of the Segment's conversion
// (timecode - first) x scale / 100. Rounded up, so that a Cluster time truncated by that
// conversion gives back the Timecode it came from whenever the scale is at least 100 ns;
// otherwise a block at the seek point would be timed one tick early and fall before the seek
// time.
std::uint64_t ClusterTimecodeOf(REFERENCE_TIME rtClusterTime, std::uint64_t scale, std::uint64_t first) {
  // The early return also keeps a negative time from turning into a huge unsigned value in the
  // cast below. With scale 333333, Timecode first + 1 has the time 3333; 3333 x 100 / 333333 is
  // just under 1 and rounds up to 1, where truncation would give 0. The scale is the divisor, so
  // the caller passes a nonzero one.
  if (rtClusterTime <= 0) return first;
  return nvfilter::MulDivRoundUp(static_cast<std::uint64_t>(rtClusterTime), 100u, scale) + first;
}

}  // namespace

// ---- locks -------------------------------------------------------------------------------------

CBaseSplitter::StateLock::StateLock(CBaseSplitter* filter) : m_pFilter(filter) {
  // The state lock is the outer one. Taking these two in the other order on another path could
  // deadlock against this one.
  m_pFilter->m_csState.Lock();
  m_pFilter->m_csFilter.Lock();
}

CBaseSplitter::StateLock::~StateLock() {
  m_pFilter->m_csFilter.Unlock();
  m_pFilter->m_csState.Unlock();
}

CBaseSplitter::PinListLock::PinListLock(CBaseSplitter* filter) : m_pFilter(filter) {
  // The filter lock comes before the pin list lock, the same order VisitOutputPins uses for
  // connected pins.
  m_pFilter->m_csFilter.Lock();
  m_pFilter->m_csPins.Lock();
}

CBaseSplitter::PinListLock::~PinListLock() {
  m_pFilter->m_csPins.Unlock();
  m_pFilter->m_csFilter.Unlock();
}

// The receive lock is held across both steps, so a path that takes it never sees a flushed
// allocator beside an engine that still has its old stream state. The engine lock nests inside it.
// A missing allocator or engine is skipped, and the result is S_OK either way.
HRESULT CBaseSplitter::ResetParsing() {
  CAutoLock lock(&m_csReceive);
  CSequentialAllocator* allocator = m_pInputPin != nullptr ? m_pInputPin->SeqAllocator() : nullptr;
  if (allocator != nullptr) allocator->Flush();
  CAutoLock engineLock(&m_csEngine);
  if (m_pEngine != nullptr) m_pEngine->ResetStreamState();
  return S_OK;
}

// The visitor runs with the pin list locked, and with the filter locked too when only connected
// pins are wanted; returning false ends the walk. The inner scope lets go of the pin list before
// the filter lock is released.
void CBaseSplitter::VisitOutputPins(bool connectedOnly, bool (*visit)(CSplitterOutputPin*, void*), void* context) {
  if (connectedOnly) m_csFilter.Lock();
  {
    CAutoLock lock(&m_csPins);
    for (POSITION pos = m_outputPins.GetHeadPosition(); pos != nullptr;) {
      CSplitterOutputPin* pin = m_outputPins.GetNext(pos);
      if (pin == nullptr || (connectedOnly && !pin->IsConnected())) continue;
      if (!visit(pin, context)) break;
    }
  }
  if (connectedOnly) m_csFilter.Unlock();
}

// The visitor runs under the engine lock and gets null when there is no engine, so it has to check
// its argument.
HRESULT CBaseSplitter::VisitEngine(HRESULT (*visit)(CMkvElementParser*, void*), void* context) {
  CAutoLock lock(&m_csEngine);
  return visit(m_pEngine.get(), context);
}

BOOL CBaseSplitter::ReaderConnected() {
  CAutoLock lock(&m_csConnection);
  return m_bReaderConnected;
}

void CBaseSplitter::SetReaderConnected(BOOL connected) {
  CAutoLock lock(&m_csConnection);
  m_bReaderConnected = connected;
}

// A pin already held is destroyed by the assignment, while the pin list lock is still held.
void CBaseSplitter::SetInputPin(std::unique_ptr<CSplitterInputPin> pin) {
  CAutoLock lock(&m_csPins);
  m_pInputPin = std::move(pin);
}

// Leaves m_pInputPin null and hands ownership to the caller, so the pin is destroyed outside this
// lock. The seek sequence checks for that null before it uses the reader.
std::unique_ptr<CSplitterInputPin> CBaseSplitter::TakeInputPin() {
  CAutoLock lock(&m_csPins);
  return std::move(m_pInputPin);
}

// ---- the seek sequence ---------------------------------------------------------------------------

HRESULT CBaseSplitter::TakeSeekingOwner(CSplitterOutputPin* pin) {
  CMkvElementParser* engine = nullptr;
  {
    CAutoLock lock(&m_csEngine);
    engine = m_pEngine.get();
  }
  if (engine == nullptr || engine->Segment() == nullptr) return E_FAIL;
  // A pin that already owns the seek may take it again and gets S_OK; a different pin gets
  // S_FALSE, and so does everyone while a seek is marked as running without an owner.
  if ((m_pSeekingPin != nullptr && m_pSeekingPin != pin) || (m_pSeekingPin == nullptr && m_bSeeking)) return S_FALSE;
  m_pSeekingPin = pin;
  m_bSeeking = TRUE;
  return S_OK;
}

void CBaseSplitter::PauseReading() {
  CImplPullPin* reader = m_pInputPin != nullptr ? m_pInputPin->PullReader() : nullptr;
  if (reader == nullptr) return;
  CByteSource* source = reader->SourceReader();
  // A read that waits for data gives up, so that the reading thread reaches its pause.
  if (source != nullptr) source->SetAbort(true);
  reader->PrepareForSeek();
  // Cleared only once PrepareForSeek has returned: sooner, a waiting read could go on waiting and
  // hold up the pause.
  if (source != nullptr) source->SetAbort(false);
}

void CBaseSplitter::ResumeReading() {
  CImplPullPin* reader = m_pInputPin != nullptr ? m_pInputPin->PullReader() : nullptr;
  // The reader goes on from its own stored positions; the filter's resume and parse positions stay
  // as they are.
  if (reader != nullptr) reader->RestartAt(reader->m_llReadPosition, reader->m_llStopPosition);
}

// Ownership is settled first, so a refused pin returns before the reader is paused or record is
// called. record runs with the state lock held and reading paused, and its plan decides what
// happens next. S_OK means the request was taken: a seek that fails inside SeekAndRestart falls
// back to the first Cluster and is not reported here.
HRESULT CBaseSplitter::RepositionWith(CSplitterOutputPin* pin, bool readerPaused, SeekPlan (*record)(void*),
                                      void* context) {
  StateLock lock(this);
  const HRESULT hr = TakeSeekingOwner(pin);
  if (hr != S_OK) return hr;
  if (!readerPaused) PauseReading();
  const SeekPlan plan = record(context);
  // The engine and its Segment are known to exist here, because TakeSeekingOwner returns S_OK only
  // when both do.
  if (plan.setStopLimit) m_pEngine->m_rtCurrentDuration = plan.stopLimit;
  switch (plan.restart) {
    case SeekPlan::Restart::AtTime: SeekAndRestart(pin, plan.time); break;
    case SeekPlan::Restart::AtFirstCluster: RestartAtFirstCluster(); break;
    case SeekPlan::Restart::StayPaused: break;
  }
  return S_OK;
}

void CBaseSplitter::RestartAtFirstCluster() {
  CSegment* segment = m_pEngine->Segment();
  const LONGLONG start = static_cast<LONGLONG>(segment->m_llFirstClusterPosition);
  const LONGLONG end = static_cast<LONGLONG>(segment->m_llScanEnd);
  m_llResumePosition = start;
  m_llParsePosition = start;
  CImplPullPin* reader = m_pInputPin != nullptr ? m_pInputPin->PullReader() : nullptr;
  if (reader != nullptr) reader->RestartAt(start, end);
}

// When stopped, this just runs change under the state lock. Otherwise reading is paused around it,
// and every outcome restarts the reader: S_OK with a Segment seeks back to the saved position,
// anything else, S_FALSE included, carries on where reading stopped.
HRESULT CBaseSplitter::SwitchTracksWith(HRESULT (*change)(void*), void* context) {
  StateLock lock(this);
  const bool streaming = State() != State_Stopped;
  // The position before the pause: the flush below drops what the pins hold.
  const REFERENCE_TIME position = streaming ? GetCurrentPosition() : 0;
  if (streaming) PauseReading();
  const HRESULT hr = change(context);
  if (!streaming) return hr;
  CMkvElementParser* engine = nullptr;
  {
    CAutoLock engineLock(&m_csEngine);
    engine = m_pEngine.get();
  }
  if (hr == S_OK && engine != nullptr && engine->Segment() != nullptr) {
    // The old reference time is passed on, whereas the two-argument form would replace it with the
    // seek position.
    SeekAndRestart(m_pSeekingPin, position, m_rtRefPTS);
  } else {
    ResumeReading();
  }
  return hr;
}

void CBaseSplitter::SeekAndRestart(CSplitterOutputPin* pin, REFERENCE_TIME rtStart) {
  SeekAndRestart(pin, rtStart, rtStart);
}

// Needs an engine with a Segment, which both callers check, and a paused reader. The new
// positions, Cluster Timecode, seek times and lead subtitles are all in place before the last step
// restarts reading.
void CBaseSplitter::SeekAndRestart(CSplitterOutputPin* pin, REFERENCE_TIME rtStart, REFERENCE_TIME refPTS) {
  CMkvElementParser* engine = m_pEngine.get();
  CSegment* segment = engine->Segment();
  LONGLONG position = static_cast<LONGLONG>(segment->m_llFirstClusterPosition);
  LONGLONG end = static_cast<LONGLONG>(segment->m_llScanEnd);
  REFERENCE_TIME time = rtStart;
  const HRESULT hrSeek = Seek(&position, &end, &time);
  if (FAILED(hrSeek)) {
    // Reading restarts at the first Cluster; a flush resumes there too.
    position = static_cast<LONGLONG>(segment->m_llFirstClusterPosition);
    end = static_cast<LONGLONG>(segment->m_llScanEnd);
    // Seek stores the resume position only when it succeeds, so the failure path has to do it.
    m_llResumePosition = position;
  }

  m_rtRefPTS = refPTS;
  m_llParsePosition = position;
  // This is the time asked for, not the time of the Cluster where reading resumes, which may be
  // earlier.
  m_rtPosition = rtStart;

  const std::uint64_t first = segment->m_llFirstClusterTimecode;
  if (SUCCEEDED(hrSeek)) {
    std::uint64_t scale = segment->m_pInfo != nullptr ? segment->m_pInfo->TimecodeScale() : 0;
    // A zero scale would become the divisor in ClusterTimecodeOf.
    if (scale == 0) scale = kDefaultTimecodeScale;
    engine->m_llClusterTimecode = ClusterTimecodeOf(engine->m_seekResult.clusterTime, scale, first);
    engine->m_seekTimes = engine->m_seekResult.Times();
  } else {
    // Whatever a failed seek left in its result does not describe the first Cluster: no video
    // frame is held back, and times count from the first Cluster's Timecode.
    engine->m_llClusterTimecode = first;
    engine->m_seekTimes = SeekTimes{};
  }
  engine->m_llLastAudioPosition = 0;
  engine->m_llLastVideoPosition = 0;
  engine->m_llLastSubtitlePosition = 0;
  // After a failed seek reading starts at the first Cluster, so no earlier Cluster could hold a
  // lingering event.
  if (SUCCEEDED(hrSeek)) KeepLeadSubtitles(rtStart, refPTS, position);
  Trace(4, "MKVSplitter 0x%x Seek Result: SeekTimeV = %lld, SeekTimeA = %lld, SeekTimeS = %lld",
        TraceAddress(pin), static_cast<long long>(engine->m_seekTimes.video),
        static_cast<long long>(engine->m_seekTimes.audio), static_cast<long long>(engine->m_seekTimes.subtitle));

  CImplPullPin* reader = m_pInputPin != nullptr ? m_pInputPin->PullReader() : nullptr;
  if (reader != nullptr) reader->RestartAt(position, end);
}

// Finds, for each selected subtitle track with pins, the events that began before the resume
// position and are still on screen, and gives them to the track's output pins. At time 0 or below
// there is nothing to look for.
void CBaseSplitter::KeepLeadSubtitles(REFERENCE_TIME time, REFERENCE_TIME refPTS, LONGLONG position) {
  CSegment* segment = m_pEngine != nullptr ? m_pEngine->Segment() : nullptr;
  CByteSource* source = GetByteSource();
  if (segment == nullptr || source == nullptr || time <= 0) return;
  for (CTracks* tracks : segment->m_tracksList) {
    for (CTrackEntry* track : tracks->m_entries) {
      if (track->TrackType() != TRACK_TYPE_SUBTITLE || !track->m_bSelected || track->m_pins.Empty()) continue;
      std::vector<LingeringSubtitle> events;
      // Compared with S_OK because S_FALSE, meaning no event was found, also counts as success.
      if (FindLingeringSubtitles(source, segment, track, time, position, &events) != S_OK) continue;
      for (const LingeringSubtitle& event : events) {
        Trace(4, "MKVSplitter 0x%x lead subtitle of track %d: start = %lld, duration = %lld", TraceAddress(this),
              static_cast<int>(track->TrackNumber()), static_cast<long long>(event.start),
              static_cast<long long>(event.duration));
      }
      const BYTE* prefix = nullptr;
      std::uint64_t prefixLength = 0;
      // The payloads are stored without the stripped header bytes, so the prefix travels with
      // them; a track without one passes null and 0.
      if (GetHeaderStripping(track, &prefix, &prefixLength) != S_OK) {
        prefix = nullptr;
        prefixLength = 0;
      }
      const std::uint64_t number = track->TrackNumber();
      ForEachOutputPin([&](CSplitterOutputPin* pin) {
        if (pin->m_trackNumber == number &&
            SUCCEEDED(pin->SetLeadSubtitles(events, prefix, prefixLength, refPTS))) {
          // Set as soon as one pin accepts the events; the walk goes on, since several pins may
          // carry the same track.
          m_bLeadPending = true;
        }
        return true;
      });
    }
  }
}

// *position is also the starting value given to SeekToTime; it and *end are written only on
// success, and *time is only read. With m_llScanEnd 900 and a file length of 1000, a resume at 400
// ends at 900 and one at 950 ends at 1000; a scan end beyond the file also gives 1000.
HRESULT CBaseSplitter::Seek(LONGLONG* position, LONGLONG* end, REFERENCE_TIME* time) {
  if (position == nullptr || end == nullptr || time == nullptr) return E_POINTER;
  Trace(4, "MKVSplitter 0x%x Seek() Begin: Time = %lld", TraceAddress(this), static_cast<long long>(*time));
  CMkvElementParser* engine = nullptr;
  {
    CAutoLock lock(&m_csEngine);
    engine = m_pEngine.get();
  }
  CByteSource* source = GetByteSource();
  if (engine == nullptr || m_pInputPin == nullptr || source == nullptr) return E_POINTER;
  LONGLONG length = 0;
  HRESULT hr = source->GetTotalLength(&length);
  if (FAILED(hr)) return hr;
  LONGLONG found = *position;
  hr = engine->SeekToTime(source, &found, *time);
  if (FAILED(hr)) return hr;
  // A position equal to the file length is accepted; only one outside the file fails.
  if (found < 0 || length < found) return E_FAIL;
  *position = found;
  // A seek reads to the end of the cluster data, as a plain play does, not on through whatever
  // follows it in the file; a resume past that end reads on to the file's end.
  const LONGLONG scanEnd = engine->Segment() != nullptr ? static_cast<LONGLONG>(engine->Segment()->m_llScanEnd) : 0;
  *end = found < scanEnd && scanEnd <= length ? scanEnd : length;
  m_llResumePosition = found;
  Trace(4, "MKVSplitter 0x%x Seek() End: SeekedPos = %lld", TraceAddress(this), static_cast<long long>(found));
  return S_OK;
}
