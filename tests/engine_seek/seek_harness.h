// The seek harness: on top of the streaming harness (an opened file with recording pins), runs
// the engine's seek the way the filter's ChangeStart does — the reader's flush resets the stream
// state, SeekToTime answers the position, the seek results are copied into the engine and the
// cluster Timecode is derived from the seek's cluster time — and then resumes reading at the
// answered position, so that tests see what is delivered after a seek.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/seek_host.h"
#include "mediatype/es_base.h"
#include "tests/engine_stream/stream_harness.h"

namespace seektest {

using streamtest::Bytes;
using streamtest::Stream;

// The filter's side of the seek: it lends the engine its video frame classifier.
class SeekHost : public IMkvSeekHost {
 public:
  CBaseES* GetVideoInspector() override { return inspector; }
  CBaseES* inspector = nullptr;
};

// What one seek answered.
struct SeekOutcome {
  HRESULT hr = E_FAIL;
  LONGLONG position = -1;           // the position reading resumes at (first Cluster on failure)
  REFERENCE_TIME seekTimeV = -1;    // the Segment's results after the seek
  REFERENCE_TIME seekTimeA = -1;
  REFERENCE_TIME seekTimeS = -1;
  REFERENCE_TIME clusterTime = -1;
};

// Runs SeekToTime for rtTime and applies what ChangeStart does to the engine and the filter: the
// reference time becomes rtTime, the cluster Timecode comes from the seek's cluster time, the seek
// times are copied and the last positions cleared. After a failure reading restarts at the first
// Cluster, as the filter does.
inline SeekOutcome SeekLikeFilter(Stream& s, REFERENCE_TIME rtTime) {
  CMkvElementParser& engine = *s.engine;
  CSegment& segment = *s.Segment();
  engine.ResetStreamState();  // the flush that pauses the reader

  SeekOutcome out;
  LONGLONG position = static_cast<LONGLONG>(segment.m_llFirstClusterPosition);
  out.hr = engine.SeekToTime(s.host.source, &position, rtTime);
  if (FAILED(out.hr)) position = static_cast<LONGLONG>(segment.m_llFirstClusterPosition);
  out.position = position;
  out.seekTimeV = engine.m_seekResult.video.time;
  out.seekTimeA = engine.m_seekResult.audio.time;
  out.seekTimeS = engine.m_seekResult.subtitle.time;
  out.clusterTime = engine.m_seekResult.clusterTime;

  s.host.refPTS = rtTime;
  std::int64_t scale = segment.m_pInfo ? static_cast<std::int64_t>(segment.m_pInfo->TimecodeScale())
                                       : 1000000;
  if (scale <= 0) scale = 1000000;
  engine.m_llClusterTimecode =
      static_cast<std::uint64_t>(engine.m_seekResult.clusterTime * 100 / scale) +
      segment.m_llFirstClusterTimecode;
  engine.m_seekTimes = engine.m_seekResult.Times();
  engine.m_llLastAudioPosition = 0;
  engine.m_llLastVideoPosition = 0;
  engine.m_llLastSubtitlePosition = 0;
  return out;
}

// Reads the cluster data from position to the end of the scanned region in chunks of 64 KiB, the
// first one flagged as a discontinuity; the pins' log is emptied first.
inline streamtest::FeedResult ResumeAt(Stream& s, LONGLONG position) {
  s.log = streamtest::EventLog();
  const std::uint64_t end = s.DataEnd(s.file->size());
  return streamtest::Feed(s, *s.file, static_cast<std::uint64_t>(position), end,
                          streamtest::FixedChunks(0x10000));
}

// The first frame of a track in the log, or null.
inline const streamtest::FrameEvent* FirstFrame(const Stream& s, std::uint64_t track) {
  for (const streamtest::FrameEvent& e : s.log.frames) {
    if (e.track == track) return &e;
  }
  return nullptr;
}

}  // namespace seektest
