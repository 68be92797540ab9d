// CFilterGraph's IMediaSeeking: forwarded to the upstream pins of the renderers (host/graph.h).
#include <mutex>
#include <vector>

#include "host/graph.h"
#include "host/graph_pins.h"
#include "platform/com/clsids.h"

using graph_detail::ReleaseSeekers;

// ---- IMediaSeeking ----------------------------------------------------------------------------

STDMETHODIMP CFilterGraph::GetCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  // Seekers() hands over counted pointers, so each path past the empty check must reach
  // ReleaseSeekers; an empty list owes nothing.
  std::vector<IMediaSeeking*> seekers = Seekers();
  if (seekers.empty()) return E_NOTIMPL;
  // Starts with all bits set and keeps only what each seeker offers: 0x0F and 0x07 give 0x07. A
  // seeker whose query fails counts as 0 and so clears the whole result.
  DWORD caps = 0xFFFFFFFF;
  for (IMediaSeeking* s : seekers) {
    DWORD c = 0;
    if (FAILED(s->GetCapabilities(&c))) c = 0;
    caps &= c;
  }
  ReleaseSeekers(seekers);
  *pCapabilities = caps;
  return S_OK;
}

// Narrows the caller's mask to what GetCapabilities reports and grades the match. With 0x07
// available, asking 0x05 gives S_OK, 0x09 leaves 0x01 with S_FALSE, and 0x08 leaves 0 with E_FAIL.
// Asking for 0 is S_OK, because the equality test comes first.
STDMETHODIMP CFilterGraph::CheckCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  DWORD caps = 0;
  const HRESULT hr = GetCapabilities(&caps);
  if (FAILED(hr)) return hr;
  const DWORD asked = *pCapabilities;
  *pCapabilities = asked & caps;
  if (*pCapabilities == asked) return S_OK;
  return *pCapabilities != 0 ? S_FALSE : E_FAIL;
}

STDMETHODIMP CFilterGraph::IsFormatSupported(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  std::vector<IMediaSeeking*> seekers = Seekers();
  if (seekers.empty()) return E_NOTIMPL;
  HRESULT result = S_OK;
  // Every seeker must answer S_OK; any other answer, a failure code included, becomes S_FALSE and
  // not an error.
  for (IMediaSeeking* s : seekers) {
    if (s->IsFormatSupported(pFormat) != S_OK) result = S_FALSE;
  }
  ReleaseSeekers(seekers);
  return result;
}

STDMETHODIMP CFilterGraph::QueryPreferredFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetTimeFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  *pFormat = m_timeFormat;
  return S_OK;
}

STDMETHODIMP CFilterGraph::IsUsingTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  return *pFormat == m_timeFormat ? S_OK : S_FALSE;
}

STDMETHODIMP CFilterGraph::SetTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  std::vector<IMediaSeeking*> seekers = Seekers();
  if (seekers.empty()) return E_NOTIMPL;
  HRESULT result = S_OK;
  // All seekers are told even after one refuses, and the first error is returned. m_timeFormat
  // follows only when none failed, since GetCurrentPosition and IsUsingTimeFormat rely on it.
  for (IMediaSeeking* s : seekers) {
    const HRESULT hr = s->SetTimeFormat(pFormat);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  ReleaseSeekers(seekers);
  if (SUCCEEDED(result)) m_timeFormat = *pFormat;
  return result;
}

STDMETHODIMP CFilterGraph::GetDuration(LONGLONG* pDuration) {
  if (pDuration == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  std::vector<IMediaSeeking*> seekers = Seekers();
  // The result doubles as state: E_NOTIMPL with no seeker, E_FAIL once one has failed and none has
  // succeeded, S_OK from the first success on, which later failures do not undo.
  HRESULT result = E_NOTIMPL;
  LONGLONG longest = 0;
  for (IMediaSeeking* s : seekers) {
    LONGLONG d = 0;
    if (SUCCEEDED(s->GetDuration(&d))) {
      // The first duration is taken whatever its value; after that only a larger one replaces it,
      // so 30 and 50 give 50.
      if (FAILED(result) || d > longest) longest = d;
      result = S_OK;
    } else if (result == E_NOTIMPL) {
      result = E_FAIL;
    }
  }
  ReleaseSeekers(seekers);
  if (SUCCEEDED(result)) *pDuration = longest;
  return result;
}

STDMETHODIMP CFilterGraph::GetStopPosition(LONGLONG* pStop) {
  if (pStop == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  std::vector<IMediaSeeking*> seekers = Seekers();
  HRESULT result = seekers.empty() ? E_NOTIMPL : E_FAIL;
  for (IMediaSeeking* s : seekers) {
    LONGLONG stop = 0;
    if (SUCCEEDED(s->GetStopPosition(&stop))) {
      // *pStop is compared only after an earlier success has written it, because FAILED(result)
      // short-circuits; the caller's initial value never takes part. If every seeker fails, it is
      // left untouched.
      if (FAILED(result) || stop > *pStop) *pStop = stop;
      result = S_OK;
    }
  }
  ReleaseSeekers(seekers);
  return result;
}

STDMETHODIMP CFilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
  if (pCurrent == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  // Stream time counts 100 ns units, so the sum below needs media time. With m_rtSeekStart
  // 50000000, stream time 20000000 and rate 2.0 the answer is 90000000, nine seconds.
  if (m_timeFormat != TIME_FORMAT_MEDIA_TIME) return E_NOTIMPL;
  *pCurrent = m_rtSeekStart + static_cast<LONGLONG>(static_cast<double>(StreamTime()) * m_dRate);
  return S_OK;
}

STDMETHODIMP CFilterGraph::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                             const GUID* pSourceFormat) {
  if (pTarget == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  std::vector<IMediaSeeking*> seekers = Seekers();
  if (seekers.empty()) return E_NOTIMPL;
  const HRESULT hr = seekers.front()->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
  ReleaseSeekers(seekers);
  return hr;
}

STDMETHODIMP CFilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                        DWORD dwStopFlags) {
  // The positioning bits are masked out because the flags also carry modifiers such as
  // AM_SEEKING_ReturnTime. A pointer is required only for a position that moves.
  const bool moveStart = (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning;
  const bool moveStop = (dwStopFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning;
  if ((moveStart && pCurrent == nullptr) || (moveStop && pStop == nullptr)) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  std::vector<IMediaSeeking*> seekers = Seekers();
  if (seekers.empty()) return E_NOTIMPL;

  // A running graph is paused for the seek and run again afterwards. If the pause fails, no seeker
  // has been moved yet and the call ends there.
  const bool wasRunning = m_state == State_Running;
  if (wasRunning) {
    const HRESULT hr = PauseLocked();
    if (FAILED(hr)) {
      ReleaseSeekers(seekers);
      return hr;
    }
  }
  // Every upstream pin is told, as each renderer would tell its own; the filter behind them
  // decides which call moves it.
  HRESULT result = S_OK;
  bool anySucceeded = false;
  LONGLONG current = moveStart ? *pCurrent : 0;
  LONGLONG stop = moveStop ? *pStop : 0;
  // Each pin is asked to return the positions it takes, as the system's graph asks.
  const DWORD pinCurrentFlags = moveStart ? dwCurrentFlags | AM_SEEKING_ReturnTime : dwCurrentFlags;
  for (IMediaSeeking* s : seekers) {
    // Fresh copies for each pin: a pin may write back the position it took, and the next one must
    // still get the requested value.
    LONGLONG c = current;
    LONGLONG e = stop;
    const HRESULT hr = s->SetPositions(moveStart ? &c : nullptr, pinCurrentFlags, moveStop ? &e : nullptr, dwStopFlags);
    if (FAILED(hr)) {
      if (SUCCEEDED(result)) result = hr;
      continue;
    }
    // Only the first pin to succeed reports back, and only if the caller set
    // AM_SEEKING_ReturnTime; the flag added for the pins must not cause a write nobody asked for.
    if (!anySucceeded) {
      if ((dwCurrentFlags & AM_SEEKING_ReturnTime) != 0 && moveStart) *pCurrent = c;
      if ((dwStopFlags & AM_SEEKING_ReturnTime) != 0 && moveStop) *pStop = e;
    }
    anySucceeded = true;
  }
  ReleaseSeekers(seekers);
  // One success makes the seek count and wipes an error from another pin. If all fail, the first
  // error stays and the start position and completion state are not touched.
  if (anySucceeded) {
    result = S_OK;
    if (moveStart) {
      // The stream restarts at the new position: stream time begins again at the next run.
      m_rtSeekStart = (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning
                          ? current
                          : m_rtSeekStart + current;
      m_bStarted = false;
      m_bPausedFromRun = false;
      ResetCompletion(true);
    }
  }
  // Resumes even after a failed seek. An error from RunLocked shows only when the seek itself
  // succeeded.
  if (wasRunning) {
    const HRESULT hr = RunLocked();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

STDMETHODIMP CFilterGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  // Either pointer may be null to skip that half; with both null the result is S_OK.
  HRESULT result = S_OK;
  if (pCurrent != nullptr) result = GetCurrentPosition(pCurrent);
  if (pStop != nullptr && SUCCEEDED(result)) result = GetStopPosition(pStop);
  return result;
}

STDMETHODIMP CFilterGraph::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  std::vector<IMediaSeeking*> seekers = Seekers();
  if (seekers.empty()) return E_NOTIMPL;
  const HRESULT hr = seekers.front()->GetAvailable(pEarliest, pLatest);
  ReleaseSeekers(seekers);
  return hr;
}

STDMETHODIMP CFilterGraph::SetRate(double dRate) {
  if (dRate == 0.0) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  std::vector<IMediaSeeking*> seekers = Seekers();
  if (seekers.empty()) return E_NOTIMPL;
  HRESULT result = S_OK;
  for (IMediaSeeking* s : seekers) {
    const HRESULT hr = s->SetRate(dRate);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  ReleaseSeekers(seekers);
  // m_dRate scales GetCurrentPosition, so it changes only when no seeker refused the rate.
  if (SUCCEEDED(result)) m_dRate = dRate;
  return result;
}

STDMETHODIMP CFilterGraph::GetRate(double* pdRate) {
  if (pdRate == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  *pdRate = m_dRate;
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetPreroll(LONGLONG* pllPreroll) {
  if (pllPreroll == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_graphLock);
  std::vector<IMediaSeeking*> seekers = Seekers();
  *pllPreroll = 0;
  // The largest preroll wins. Failures are ignored, and with no seeker the answer is 0 with S_OK,
  // unlike GetDuration.
  for (IMediaSeeking* s : seekers) {
    LONGLONG p = 0;
    if (SUCCEEDED(s->GetPreroll(&p)) && p > *pllPreroll) *pllPreroll = p;
  }
  ReleaseSeekers(seekers);
  return S_OK;
}
