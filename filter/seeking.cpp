// CSplitterSeeking: IMediaSeeking of an output pin (time formats, positions, rate, duration).
#include "filter/seeking.h"

#include <limits>

#include "filter/base_splitter.h"
#include "filter/output_pin.h"
#include "platform/com/clsids.h"
#include "platform/os/trace.h"

namespace {

// Turns the seeking calls on one output pin into moves of the whole filter. SetPositions works out
// the requested m_rtStart and m_rtStop, then applies the stop before the start; ChangeStop and
// ChangeStart each hand the filter's Reposition a callback that updates the segment fields and
// returns a SeekPlan. A rate change while streaming also goes through ChangeStart. ShareSegment
// copies the resulting segment to the other pins. m_bStartFollows and m_bReaderPrepared link the
// two steps, so that a call changing both restarts the reader once.
constexpr REFERENCE_TIME kMaxTime = std::numeric_limits<REFERENCE_TIME>::max();
constexpr REFERENCE_TIME kMinTime = std::numeric_limits<REFERENCE_TIME>::min();

// Positions come from the application: sums and differences saturate instead of overflowing.
REFERENCE_TIME SaturatedAdd(REFERENCE_TIME a, REFERENCE_TIME b) {
  REFERENCE_TIME sum = 0;
  // A sum overflows only when both operands have the same sign, so the sign of b tells which limit
  // was passed: kMaxTime + 1 stays kMaxTime, kMinTime + -1 stays kMinTime.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMaxTime : kMinTime;
  return sum;
}

REFERENCE_TIME SaturatedSub(REFERENCE_TIME a, REFERENCE_TIME b) {
  REFERENCE_TIME difference = 0;
  // Subtracting a negative b moves upwards, so the limits are swapped compared with the addition:
  // kMaxTime - (-1) gives kMaxTime.
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? kMaxTime : kMinTime;
  return difference;
}

bool IsSupportedFormat(const GUID& format) {
  return format == TIME_FORMAT_MEDIA_TIME || format == TIME_FORMAT_BYTE;
}

}  // namespace

CSplitterSeeking::CSplitterSeeking(const char* pName, LPUNKNOWN pOuter, CSplitterOutputPin* pPin,
                                   CBaseSplitter* pFilter, HRESULT* phr, CCritSec* pLock)
    : CUnknown(pName, pOuter, phr), m_timeFormat(TIME_FORMAT_MEDIA_TIME), m_pLock(pLock), m_pPin(pPin),
      m_pFilter(pFilter) {}

CSplitterSeeking::~CSplitterSeeking() = default;

// Resets the stop, requested and applied, to the end of the stream, but leaves the start alone.
// The length is also kept on its own because ChangeStop overwrites m_rtDuration and needs the full
// length to count from.
void CSplitterSeeking::SetStreamLength(REFERENCE_TIME rtLength) {
  m_rtStreamLength = rtLength;
  m_rtDuration = rtLength;
  m_rtSegmentStop = rtLength;
  m_rtStop = rtLength;
}

void CSplitterSeeking::SetByteLength(LONGLONG llLength) { m_llByteDuration = llLength; }

// ---- capabilities and formats ------------------------------------------------------------------

STDMETHODIMP CSplitterSeeking::GetCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  DWORD caps = m_dwSeekingCaps;
  if (IsDurationUnavailable()) caps &= ~static_cast<DWORD>(AM_SEEKING_CanGetDuration);
  *pCapabilities = caps;
  return S_OK;
}

STDMETHODIMP CSplitterSeeking::CheckCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  DWORD caps = 0;
  GetCapabilities(&caps);
  // S_OK only when every requested bit is offered; a request of 0 passes. Example: 0x5 asked with
  // only 0x1 offered leaves 0x4, so S_FALSE.
  return (*pCapabilities & ~caps) == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CSplitterSeeking::IsFormatSupported(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return IsSupportedFormat(*pFormat) ? S_OK : E_FAIL;
}

STDMETHODIMP CSplitterSeeking::QueryPreferredFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CSplitterSeeking::GetTimeFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pFormat = m_timeFormat;
  return S_OK;
}

STDMETHODIMP CSplitterSeeking::IsUsingTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  return *pFormat == m_timeFormat ? S_OK : S_FALSE;
}

STDMETHODIMP CSplitterSeeking::SetTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  // Checked before anything is stored, so a refused format leaves the current one in force.
  // GetDuration relies on m_timeFormat being one of the two supported formats.
  if (!IsSupportedFormat(*pFormat)) return E_INVALIDARG;
  CAutoLock lock(m_pLock);
  m_timeFormat = *pFormat;
  return S_OK;
}

// ---- positions -----------------------------------------------------------------------------------

STDMETHODIMP CSplitterSeeking::GetDuration(LONGLONG* pDuration) {
  if (pDuration == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_timeFormat == TIME_FORMAT_BYTE) {
    *pDuration = m_llByteDuration;
    return S_OK;
  }
  if (m_timeFormat == TIME_FORMAT_MEDIA_TIME) {
    // Both formats are the same here, so the conversion is a plain copy. m_rtDuration is the span
    // ChangeStop last worked out, not necessarily the whole stream.
    return ConvertTimeFormat(pDuration, &TIME_FORMAT_MEDIA_TIME, m_rtDuration, &TIME_FORMAT_MEDIA_TIME);
  }
  return E_NOTIMPL;
}

STDMETHODIMP CSplitterSeeking::GetStopPosition(LONGLONG* pStop) {
  if (pStop == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pStop = m_rtSegmentStop;
  return S_OK;
}

STDMETHODIMP CSplitterSeeking::GetCurrentPosition(LONGLONG*) {
  CAutoLock lock(m_pLock);
  return E_NOTIMPL;
}

STDMETHODIMP CSplitterSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                 const GUID* pSourceFormat) {
  if (pTarget == nullptr) return E_POINTER;
  if (pTargetFormat == nullptr || pSourceFormat == nullptr) return S_FALSE;
  if (!IsSupportedFormat(*pTargetFormat) || !IsSupportedFormat(*pSourceFormat)) return E_FAIL;
  if (*pTargetFormat == *pSourceFormat) {
    *pTarget = Source;
    return S_OK;
  }
  // Preset because MediaTimeToBytes, as defined below, writes nothing: a media time converted to
  // bytes therefore answers 0.
  LONGLONG bytes = 0;
  if (*pSourceFormat == TIME_FORMAT_BYTE) {
    bytes = Source;
  } else {
    MediaTimeToBytes(Source, &bytes);
  }
  if (*pTargetFormat == TIME_FORMAT_BYTE) {
    *pTarget = bytes;
  } else {
    // Bytes do not convert to a time: the answer is 0 rather than whatever the caller's variable
    // held before.
    *pTarget = 0;
    BytesToMediaTime(bytes, pTarget);
  }
  return S_OK;
}

STDMETHODIMP CSplitterSeeking::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                            DWORD dwStopFlags) {
  Trace(4, "MKVSplitter 0x%x SetPosition Begin", TraceAddress(static_cast<IMediaSeeking*>(this)));
  CAutoLock lock(m_pLock);
  // Kept so that a failed stop change can put both requested positions back.
  const REFERENCE_TIME oldStart = m_rtStart;
  const REFERENCE_TIME oldStop = m_rtStop;

  // Both flag words are checked before any position changes, so a refused call leaves the state as
  // it was. Stop flags may hold positioning bits only.
  if (dwStopFlags != 0) {
    if (pStop == nullptr) return E_POINTER;
    if ((dwStopFlags & ~static_cast<DWORD>(AM_SEEKING_PositioningBitsMask)) != 0) return E_INVALIDARG;
  }
  const DWORD startMode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  if (dwCurrentFlags != 0) {
    if (pCurrent == nullptr) return E_POINTER;
    // Incremental positioning has no meaning for a start and is refused, as are flags without any
    // positioning bits. Further bits beside a valid mode are masked off and ignored.
    if (startMode != AM_SEEKING_AbsolutePositioning && startMode != AM_SEEKING_RelativePositioning) {
      return E_INVALIDARG;
    }
  }

  if (startMode == AM_SEEKING_AbsolutePositioning) {
    m_rtStart = *pCurrent;
  } else if (startMode == AM_SEEKING_RelativePositioning) {
    // Relative to the start last requested, not to the position now playing.
    m_rtStart = SaturatedAdd(m_rtStart, *pCurrent);
  }
  // A start past the end of the stream is its end: nothing follows it to play.
  if (startMode != 0 && m_rtStreamLength > 0 && m_rtStart > m_rtStreamLength) m_rtStart = m_rtStreamLength;
  // Runs after the start is settled, because an incremental stop counts from the new start: start
  // 200000000 (20 s) and increment 50000000 give 250000000. A relative stop moves the previous
  // stop instead.
  switch (dwStopFlags) {
    case AM_SEEKING_AbsolutePositioning:
      m_rtStop = *pStop;
      break;
    case AM_SEEKING_IncrementalPositioning:
      m_rtStop = SaturatedAdd(m_rtStart, *pStop);
      break;
    case AM_SEEKING_RelativePositioning:
      m_rtStop = SaturatedAdd(m_rtStop, *pStop);
      break;
    default:
      break;
  }

  if (dwStopFlags != 0) {
    // Tells ChangeStop whether to leave the reader paused for the ChangeStart below or to restart
    // it itself.
    m_bStartFollows = startMode != 0;
    const HRESULT hr = ChangeStop();
    m_bStartFollows = false;
    if (FAILED(hr)) {
      m_rtStart = oldStart;
      m_rtStop = oldStop;
      return hr;
    }
  }
  if (startMode != 0) ChangeStart();
  // A start change that did not run after the stop change left the reader paused: it goes on.
  if (m_bReaderPrepared) {
    m_bReaderPrepared = false;
    m_pFilter->ResumeReading();
  }
  Trace(4, "MKVSplitter 0x%x SetPosition End", TraceAddress(static_cast<IMediaSeeking*>(this)));
  return S_OK;
}

STDMETHODIMP CSplitterSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  if (pCurrent == nullptr || pStop == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  return E_NOTIMPL;
}

STDMETHODIMP CSplitterSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest == nullptr || pLatest == nullptr) return E_POINTER;
  if (IsDurationUnavailable()) return E_NOTIMPL;
  *pEarliest = 0;
  // The upper bound comes in the current time format, since GetDuration chooses by it.
  return GetDuration(pLatest);
}

STDMETHODIMP CSplitterSeeking::SetRate(double dRate) {
  CAutoLock lock(m_pLock);
  m_dRateSeeking = dRate;
  return ChangeRate();
}

STDMETHODIMP CSplitterSeeking::GetRate(double* pdRate) {
  if (pdRate == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pdRate = m_dRateSeeking;
  return S_OK;
}

STDMETHODIMP CSplitterSeeking::GetPreroll(LONGLONG* pllPreroll) {
  if (pllPreroll == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pllPreroll = 0;
  return S_OK;
}

// ---- the seek ------------------------------------------------------------------------------------

BOOL CSplitterSeeking::IsDurationUnavailable() { return FALSE; }

// This and BytesToMediaTime report S_OK without touching their output, so a caller has to preset
// the variable it passes.
HRESULT CSplitterSeeking::MediaTimeToBytes(REFERENCE_TIME, LONGLONG*) { return S_OK; }

HRESULT CSplitterSeeking::BytesToMediaTime(LONGLONG, REFERENCE_TIME*) { return S_OK; }

HRESULT CSplitterSeeking::ChangeRate() {
  // Written as a negated comparison so that NaN is refused along with zero and negative rates.
  if (!(m_dRateSeeking > 0)) return E_NOTIMPL;
  // Compared with the filter's rate, not this pin's earlier one: when another pin has already set
  // the same rate, no second restart follows.
  const bool changed = m_pFilter->GetPlaybackRate() != m_dRateSeeking;
  const bool streaming = m_pFilter->State() != State_Stopped;
  // The position is taken at the old rate, before the new one counts.
  const REFERENCE_TIME position = streaming && changed ? m_pFilter->GetCurrentPosition() : 0;
  m_pFilter->SetPlaybackRate(m_dRateSeeking);
  // The rate travels in each pin's NewSegment: while streaming, the stream goes on from where
  // it is in a new segment, so that the renderers change pace at once.
  if (streaming && changed) {
    // ChangeStart seeks to m_rtStart; without this the stream would jump back to the start last
    // requested.
    m_rtStart = position;
    return ChangeStart();
  }
  return S_OK;
}

// Gives the other output pins the applied segment and duration, so that they answer queries alike.
// Their requested m_rtStart and m_rtStop stay their own.
void CSplitterSeeking::ShareSegment() {
  m_pFilter->ForEachOutputPin([this](CSplitterOutputPin* pin) {
    CSplitterSeeking* other = pin;
    if (other == this) return true;
    other->m_rtSegmentStart = m_rtSegmentStart;
    other->m_rtSegmentStop = m_rtSegmentStop;
    other->m_rtDuration = m_rtDuration;
    return true;
  });
}

HRESULT CSplitterSeeking::ChangeStart() {
  Trace(4, "MKVSplitter 0x%x ChangeStart() Begin: Start Time = %lld", TraceAddress(m_pPin),
        static_cast<long long>(m_rtStart));
  const HRESULT hr = m_pFilter->Reposition(m_pPin, m_bReaderPrepared, [this] {
    // Cleared inside the callback, so it stays raised when the callback does not run; SetPositions
    // then sees it and resumes the reader.
    m_bReaderPrepared = false;
    m_rtSegmentStart = m_rtStart;
    ShareSegment();
    // Only the time is set; the stop limit and the restart mode keep the defaults of SeekPlan.
    CBaseSplitter::SeekPlan plan;
    plan.time = m_rtStart;
    return plan;
  });
  if (hr != S_OK) return FAILED(hr) ? hr : S_OK;  // S_FALSE: another pin moves the filter
  Trace(4, "MKVSplitter 0x%x ChangeStart() End", TraceAddress(m_pPin));
  return S_OK;
}

// Applies m_rtStop and sets the duration. With a stream of 1000000000 and a start of 200000000, no
// stop gives a duration of 800000000, and a stop of 500000000 gives 300000000.
HRESULT CSplitterSeeking::ChangeStop() {
  Trace(4, "MKVSplitter 0x%x ChangeStop Begin: Stop Time = %lld", TraceAddress(m_pPin),
        static_cast<long long>(m_rtStop));
  const HRESULT hr = m_pFilter->Reposition(m_pPin, m_bReaderPrepared, [this] {
    // A stop of -1 also means no stop. It is replaced first, since the duration and the limit
    // below are computed from m_rtStop.
    if (m_rtStop == -1) m_rtStop = kNoStop;
    m_rtSegmentStop = m_rtStop;
    // Without a stop the duration is what remains of the stream after the start; it is counted
    // from the stream length, so that repeated changes do not shrink it further.
    m_rtDuration =
        m_rtStop == kNoStop ? SaturatedSub(m_rtStreamLength, m_rtStart) : SaturatedSub(m_rtStop, m_rtStart);
    CBaseSplitter::SeekPlan plan;
    plan.setStopLimit = true;
    // The limit is measured from the start, with kStopMargin added: start 200000000 and stop
    // 500000000 give 300000000 plus the margin. Saturation keeps a very large stop from wrapping
    // to a negative limit.
    plan.stopLimit = SaturatedAdd(SaturatedSub(m_rtStop, m_rtStart), kStopMargin);
    plan.time = m_rtStart;
    if (m_bStartFollows) {
      // The start change of the same call seeks and restarts the reader.
      m_bReaderPrepared = true;
      plan.restart = CBaseSplitter::SeekPlan::Restart::StayPaused;
    } else if (m_rtStart != 0) {
      // The stop limit counts from the start: reading resumes at the start position, not at the
      // first Cluster with times still taken from the start.
      m_bReaderPrepared = false;
      // Set here because no ChangeStart follows in this case to do it.
      m_rtSegmentStart = m_rtStart;
      plan.restart = CBaseSplitter::SeekPlan::Restart::AtTime;
    } else {
      m_bReaderPrepared = false;
      plan.restart = CBaseSplitter::SeekPlan::Restart::AtFirstCluster;
    }
    // Comes after the branches, because one of them still changes the segment start that is copied
    // to the other pins.
    ShareSegment();
    return plan;
  });
  if (hr != S_OK) return FAILED(hr) ? hr : S_OK;  // S_FALSE: another pin moves the filter
  Trace(5, "MKVSplitter 0x%x ChangeStop End: SetCurDuration = %lld, m_rtStop = %lld, m_rtStart = %lld\n",
        TraceAddress(m_pPin), static_cast<long long>(m_rtDuration), static_cast<long long>(m_rtStop),
        static_cast<long long>(m_rtStart));
  return S_OK;
}
