// IMkvSeekHost: what the engine's seeking asks of the splitter filter that owns it.
//
// The filter holds at most one video frame classifier (its video inspector, replaced whenever an
// AVC, VFW H264 or VP8 media type is built). The seek scan asks it, for blocks of the video track,
// what kind of picture a block starts with, so that it resumes playback only where a decoder can
// start. The engine reaches the classifier only through this interface and never owns it.
//
// Threads: called on the thread that runs the seek (the application thread, while the pull reader
// is stopped). The classifier is used by one caller at a time and carries no lock.
#pragma once

class CBaseES;

class IMkvSeekHost {
 public:
  // The filter's video frame classifier, or null when it holds none. Valid until the filter
  // builds another video media type or releases the file.
  virtual CBaseES* GetVideoInspector() = 0;

 protected:
  ~IMkvSeekHost() = default;
};
