// CSplitterSeeking: IMediaSeeking on every output pin of the splitter.
//
// Each output pin derives from this class; its IUnknown is the pin's (the outer object). The
// object keeps the positions asked of its pin (start, stop, rate), answers the capability, format
// and duration queries, and turns a position change into a seek of the whole filter: the pull
// reader is flushed and paused, the engine finds the position to read from (SeekToTime), the seek
// results go to the engine and the filter, and the reader restarts there. The first chunk read
// after the restart is a discontinuity, so every pin starts a new segment.
//
// The seeking owner. The graph usually sets the positions of every output pin; only the pin that
// first changes its start or stop after the filter left the stopped state (or since the filter
// was reset) moves the filter. The same calls on the other pins only record their own start and
// stop. When the owner seeks, the segment it starts (start, stop, duration) is given to every
// output pin, so that all of them open the same segment.
//
// Stop position. A stop ends each track half a second after it (the engine's stop limit is
// stop - start + 0.5 s, measured from the start). A stop change alone re-reads from the current
// start position (from the first Cluster when the start is 0), so the new limit is applied to
// data parsed with it.
//
// Locks. m_pLock is the filter's m_csSeeking, shared by the seeking objects of all output pins;
// SetPositions, GetDuration, GetStopPosition, SetRate, GetRate, GetPreroll take it, and
// ChangeStart / ChangeStop run under it. They hand the change to the filter's seek sequence
// (CBaseSplitter::Reposition), which takes the filter's state locks, pauses and restarts the
// reading and writes the engine; the lock order is the filter's (filter/base_splitter.h).
//
// Threads: every method runs on the caller's (application) thread.
#pragma once

#include "platform/dshow/streams.h"

class CBaseSplitter;
class CSplitterOutputPin;

class CSplitterSeeking : public IMediaSeeking, public CUnknown {
 public:
  // The seeking capabilities: absolute, forward and backward seeks, current and stop position,
  // duration.
  static constexpr DWORD kSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                        AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                        AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  // How far past the stop position every track is delivered.
  static constexpr REFERENCE_TIME kStopMargin = 5000000;  // 0.5 s
  static constexpr REFERENCE_TIME kNoStop = 0x7FFFFFFFFFFFFFFF;

  // pOuter is the owning pin's IUnknown, pPin the pin itself, pFilter its filter; pLock is the
  // filter's m_csSeeking. phr is not touched.
  CSplitterSeeking(const char* pName, LPUNKNOWN pOuter, CSplitterOutputPin* pPin, CBaseSplitter* pFilter,
                   HRESULT* phr, CCritSec* pLock);
  ~CSplitterSeeking() override;

  // ---- IMediaSeeking, in slot order ---------------------------------------------------------
  DECLARE_IUNKNOWN
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  // S_OK when every asked bit is offered, else S_FALSE; *pCapabilities is not changed.
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  // S_OK for TIME_FORMAT_MEDIA_TIME and TIME_FORMAT_BYTE; E_FAIL for any other.
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  // TIME_FORMAT_MEDIA_TIME or TIME_FORMAT_BYTE; E_INVALIDARG for any other.
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  // Bytes: the file length; media time: the duration (stop - start after a stop change).
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  // The stop applied by the last stop change, in 100 ns whatever the time format.
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;  // E_NOTIMPL
  // Same formats: copied. Media time to bytes: 0. Bytes to media time: 0 (no conversion is made).
  // E_POINTER null target; S_FALSE null format (nothing written); E_FAIL unsupported formats.
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  // Absolute or relative start; absolute, relative or incremental stop. E_POINTER, E_INVALIDARG
  // (positions unchanged); the stop change's failure (positions restored); S_OK otherwise.
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  // E_NOTIMPL with both pointers, else E_POINTER.
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  // 0 and the duration.
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  // Records the rate and answers ChangeRate's result.
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;  // 0

  // ---- the seeking object's own operations, in slot order -------------------------------------
  // 0: the duration is known.
  virtual BOOL IsDurationUnavailable();
  // Seeks the filter to m_rtStart (owner only). S_OK; E_FAIL without a file. A seek the engine
  // cannot answer restarts reading at the first Cluster.
  virtual HRESULT ChangeStart();
  // Applies m_rtStop (owner only). S_OK; E_FAIL without a file.
  virtual HRESULT ChangeStop();
  // A rate above 0 becomes the filter's playback rate (S_OK); any other: E_NOTIMPL.
  virtual HRESULT ChangeRate();
  // No conversion between bytes and media time: both leave their output alone. S_OK.
  virtual HRESULT MediaTimeToBytes(REFERENCE_TIME rtTime, LONGLONG* pllBytes);
  virtual HRESULT BytesToMediaTime(LONGLONG llBytes, REFERENCE_TIME* prtTime);

  // ---- what the pin and the filter read and set ----------------------------------------------
  // Set when the pin is created: the stream length (duration, segment stop, requested stop) and
  // the file length (duration in bytes).
  void SetStreamLength(REFERENCE_TIME rtLength);
  void SetByteLength(LONGLONG llLength);
  REFERENCE_TIME SegmentStart() const { return m_rtSegmentStart; }
  REFERENCE_TIME SegmentStop() const { return m_rtSegmentStop; }
  REFERENCE_TIME SeekingDuration() const { return m_rtDuration; }
  REFERENCE_TIME RequestedStart() const { return m_rtStart; }
  REFERENCE_TIME RequestedStop() const { return m_rtStop; }

 protected:
  GUID m_timeFormat;
  LONGLONG m_llByteDuration = 0;
  // The pin's new segment: written by the owner's seeks while the reading thread is paused, read
  // on that thread when the pin opens a segment.
  REFERENCE_TIME m_rtSegmentStart = 0;
  REFERENCE_TIME m_rtSegmentStop = 0;
  REFERENCE_TIME m_rtDuration = 0;
  REFERENCE_TIME m_rtStart = 0;
  REFERENCE_TIME m_rtStop = kNoStop;
  double m_dRateSeeking = 1.0;
  DWORD m_dwSeekingCaps = kSeekingCaps;
  CCritSec* m_pLock;

 private:
  // The new segment (start, stop, duration) on every output pin of the filter.
  void ShareSegment();

  CSplitterOutputPin* m_pPin;  // not owned: the pin owns this object
  CBaseSplitter* m_pFilter;    // not owned
  // The stream length given at creation: the duration without a stop.
  REFERENCE_TIME m_rtStreamLength = 0;
  // Set by SetPositions while a stop change is followed by a start change: the stop change
  // leaves the reader paused for the start change, which restarts it.
  bool m_bStartFollows = false;
  bool m_bReaderPrepared = false;
};
