// What the engine's streaming asks of the filter and of each output pin.
//
// The engine stays free of the filter kit: while it parses streamed cluster data it reaches the
// filter only through IMkvStreamHost and every output pin only through IMkvOutputPin. The filter
// and its output pins implement them; engine tests and the command line implement them with small
// doubles. (File open asks the filter for the byte source and the rate through IMkvEngineHost,
// engine/engine_host.h.)
//
// Threads: every operation below is called on the thread that runs the engine's ParseData (the
// pull reader's thread, inside the filter's Receive, under its receive lock). The engine holds no
// lock of its own while it calls them.
#pragma once

#include <cstdint>

#include "matroska/cluster.h"  // FrameSizeList
#include "matroska/segment.h"  // REFERENCE_TIME
#include "platform/com/guid.h"
#include "platform/com/types.h"

class CTrackEntry;

// The engine's view of one output pin. A track record's m_pins list refers to pins through this
// interface; the pins belong to the filter and outlive every call the engine makes on them.
class IMkvOutputPin {
 public:
  // One block of the pin's track. frames points to the first frame and holds total bytes, the
  // frames back to back in the order and sizes of the list; prefix (prefixLength bytes, null when
  // 0) is the track's header-stripping prefix to put back in front of every frame. rtStart is the
  // block's start time (relative to the reference time, may be negative); encoding is 0 or
  // kBlockFramesZlib (matroska/content_zlib.h: every frame is a zlib stream that the pin inflates
  // as it copies it; a frame that fails or outgrows its buffer is dropped); keyframe is 0 or 1; rtDuration is the subtitle duration in 100 ns (0 for video and audio).
  // The data is valid only during the call: a pin that keeps frames copies them. The engine
  // ignores the result.
  virtual HRESULT DeliverBlock(const BYTE* frames, std::uint64_t total, const FrameSizeList& sizes,
                               const BYTE* prefix, std::uint64_t prefixLength,
                               REFERENCE_TIME rtStart, DWORD encoding, BOOL keyframe,
                               REFERENCE_TIME rtDuration) = 0;

  // Codec header packets to send downstream ahead of the next data sample, each as a sample of
  // its own, in order: data holds total bytes, the packets back to back with the sizes of the
  // list. Valid only during the call. The engine ignores the result.
  virtual HRESULT SendCodecHeaders(const BYTE* data, std::uint64_t total,
                                   const FrameSizeList& sizes) = 0;

  // The subtype of the media type the pin is connected with. S_OK with *subtype set; S_FALSE
  // (and GUID_NULL) when the pin is not connected; E_POINTER for a null argument.
  virtual HRESULT GetConnectionSubtype(GUID* subtype) = 0;

 protected:
  ~IMkvOutputPin() = default;
};

// What the engine's streaming asks of the filter that owns it.
class IMkvStreamHost {
 public:
  // The reference time subtracted from every sample time: 0 until the first seek, then the
  // start position of the last seek.
  virtual REFERENCE_TIME GetRefPTS() = 0;

  // True between the input pin's BeginFlush and EndFlush: the chunk in hand is to be dropped.
  // Polled before every element, so it should be cheap.
  virtual bool IsInputFlushing() = 0;

  // The track has a sample past the stop time. The filter keeps the bookkeeping (MarkTrackReachedStop
  // in engine/stop_tracker.h does it) and ends the reading once every selected video and audio
  // track has got there. The engine ignores the result.
  virtual HRESULT TrackReachedStop(CTrackEntry* track) = 0;

  // Called before every delivery of a subtitle block with the block's start time. The engine
  // ignores the result.
  virtual HRESULT NotifySubtitleTime(REFERENCE_TIME* rtTime) = 0;

 protected:
  ~IMkvStreamHost() = default;
};
