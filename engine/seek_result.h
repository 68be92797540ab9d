// SeekResult: what the engine's seek (SeekToTime) found, and SeekTimes: the seek times the
// stream path applies when reading resumes.
#pragma once

#include <cstdint>

// The seek times of the stream path, in 100 ns from the first Cluster; -1 is unset. Video blocks
// before video are not delivered; the audio and subtitle values are set and reported with it.
struct SeekTimes {
  std::int64_t video = -1;
  std::int64_t audio = -1;
  std::int64_t subtitle = -1;
};

// Written by the seek, read by the filter before reading resumes (and by tests afterwards); it
// outlives the stream reset, which clears only the applied SeekTimes. -1 is unset.
struct SeekResult {
  // One track type's candidate: the payload position of its seek point, that block's time and
  // the time of the Cluster that holds it.
  struct Stream {
    std::int64_t position = -1;
    std::int64_t time = -1;
    std::int64_t clusterTime = -1;
  };
  std::int64_t position = -1;     // where reading resumes: the smallest candidate position
  std::int64_t clusterTime = -1;  // the smallest candidate Cluster time
  Stream video;
  Stream audio;
  Stream subtitle;  // time only: the requested time

  SeekTimes Times() const { return SeekTimes{video.time, audio.time, subtitle.time}; }
};
