// IMkvEngineHost: what the engine asks of the splitter filter that owns it.
//
// The engine depends on the filter only through this interface, so that it builds and is tested
// without the filter (tests implement it with small doubles). The filter implements it and
// outlives its engine. All operations are called on the thread that runs the engine operation
// in question (file open on the connecting thread; parsing on the pull reader thread).
#pragma once

#include "platform/com/types.h"

class CByteSource;

class IMkvEngineHost {
 public:
  // The input side's byte source, or null when the input is not connected. Not owned by the
  // caller; valid while the connection lasts.
  virtual CByteSource* GetByteSource() = 0;
  // The current playback rate (1.0 for normal speed).
  virtual double GetPlaybackRate() = 0;

 protected:
  ~IMkvEngineHost() = default;
};
