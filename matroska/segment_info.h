// CSegmentInfo: the Segment Info element (ID 0x1549A966).
//
// Holds the TimecodeScale that turns every Matroska timecode into time, the Duration, and the
// descriptive values of the Segment. Parsed with the leaf loop; IsComplete always holds, so an
// Info element without TimecodeScale still parses and times use the default 1000000 ns.
//
// The text and binary values stay null until their element is met; the buffer is then created and
// owned here, and a repeated element replaces the contents of the same buffer. Built on the
// thread that opens the file and only read afterwards.
#pragma once

#include <cstdint>
#include <memory>

#include "ebml/element.h"
#include "matroska/ids.h"

inline constexpr std::uint64_t kDefaultTimecodeScale = 1000000;  // ns per timecode unit

class CSegmentInfo : public CBaseElement {
 public:
  CSegmentInfo();

  HRESULT Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                std::uint64_t position, std::uint64_t* needed, std::uint64_t* consumed) override;
  int ClassifyChild(ElementId id) const override;
  bool IsComplete() const override { return true; }

  // The TimecodeScale; a scale of 0 (written so, or a 0 default) gives no time at all and is
  // taken as the default.
  std::uint64_t TimecodeScale() const {
    return m_timecodeScale ? m_timecodeScale : kDefaultTimecodeScale;
  }
  double Duration() const { return m_duration; }
  // A Duration that can be a length: a positive finite number. Any other (0, negative, NaN,
  // infinite) says nothing, and the length is then found elsewhere.
  bool HasDuration() const;
  std::uint64_t DateUTC() const { return m_dateUtc; }
  const ValueBuffer* SegmentUID() const { return m_pSegmentUid.get(); }
  const ValueBuffer* PrevUID() const { return m_pPrevUid.get(); }
  const ValueBuffer* NextUID() const { return m_pNextUid.get(); }
  const ValueBuffer* SegmentFilename() const { return m_pSegmentFilename.get(); }
  const ValueBuffer* PrevFilename() const { return m_pPrevFilename.get(); }
  const ValueBuffer* NextFilename() const { return m_pNextFilename.get(); }
  const ValueBuffer* Title() const { return m_pTitle.get(); }
  const ValueBuffer* MuxingApp() const { return m_pMuxingApp.get(); }
  const ValueBuffer* WritingApp() const { return m_pWritingApp.get(); }

  // The stream length in 100-ns units: Duration x TimecodeScale / 100 in floating point, truncated
  // toward zero (0 without a usable Duration). A product outside the 64-bit range (or not a number) is clamped to the range
  // (NaN gives 0), so that a damaged Duration cannot make the conversion undefined.
  std::int64_t StreamLength() const;

  std::uint64_t m_timecodeScale = 0;
  double m_duration = 0.0;
  std::uint64_t m_dateUtc = 0;
  std::unique_ptr<ValueBuffer> m_pSegmentUid;
  std::unique_ptr<ValueBuffer> m_pPrevUid;
  std::unique_ptr<ValueBuffer> m_pNextUid;
  std::unique_ptr<ValueBuffer> m_pSegmentFilename;
  std::unique_ptr<ValueBuffer> m_pPrevFilename;
  std::unique_ptr<ValueBuffer> m_pNextFilename;
  std::unique_ptr<ValueBuffer> m_pTitle;
  std::unique_ptr<ValueBuffer> m_pMuxingApp;
  std::unique_ptr<ValueBuffer> m_pWritingApp;

  static constexpr ChildSpec<CSegmentInfo> kChildren[] = {
      child::Unsigned(MkvId::TimecodeScale, &CSegmentInfo::m_timecodeScale,
                      kDefaultTimecodeScale),
      child::Float(MkvId::Duration, &CSegmentInfo::m_duration, 0.0),
      child::Unsigned(MkvId::DateUTC, &CSegmentInfo::m_dateUtc, 0),
      child::Text(MkvId::SegmentUID, &CSegmentInfo::m_pSegmentUid),
      child::Text(MkvId::PrevUID, &CSegmentInfo::m_pPrevUid),
      child::Text(MkvId::NextUID, &CSegmentInfo::m_pNextUid),
      child::Text(MkvId::SegmentFilename, &CSegmentInfo::m_pSegmentFilename),
      child::Text(MkvId::PrevFilename, &CSegmentInfo::m_pPrevFilename),
      child::Text(MkvId::NextFilename, &CSegmentInfo::m_pNextFilename),
      child::Text(MkvId::Title, &CSegmentInfo::m_pTitle),
      child::Text(MkvId::MuxingApp, &CSegmentInfo::m_pMuxingApp),
      child::Text(MkvId::WritingApp, &CSegmentInfo::m_pWritingApp),
  };
};

// Truncates a double toward zero into the signed 64-bit range; values beyond it are clamped and
// NaN gives 0. Used wherever a time computed in floating point from file values becomes an
// integer count.
std::int64_t TruncateToInt64(double value);
