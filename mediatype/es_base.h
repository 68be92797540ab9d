// Elementary-stream inspectors: classifiers that look into one coded video frame and say what
// kind of picture it starts with. The seek scan asks them whether a block is a point decoding can
// start from; the container's keyframe flag alone is not always right about that.
//
// CBaseES is the abstract base; CH264 (es_h264.h) reads H.264 access units, CVP8 (es_vp8.h) VP8
// frames. An inspector is owned by the filter (m_pVideoInspector) and deleted through the virtual
// destructor. It is used by one caller at a time (the seek scan runs while the reader is stopped)
// and carries no lock. Everything it reads lies inside the bytes and the length it is handed.
#pragma once

#include "platform/com/hresult.h"

// Kinds of picture ClassifyFrame answers.
enum FrameKind : int {
  FRAME_NONE = 0,         // nothing recognised, or the data is inconsistent
  FRAME_INTRA = 1,        // an I or SI slice
  FRAME_PREDICTED = 2,    // a P or SP slice; a VP8 inter frame
  FRAME_BIPREDICTED = 3,  // a B slice
  FRAME_KEY = 5,          // an IDR picture, a VP8 key frame, or (start-code H.264) an intra
                          // picture whose access unit also carries an SPS and a PPS
};

class CBaseES {
 public:
  CBaseES() = default;
  CBaseES(const CBaseES&) = delete;
  CBaseES& operator=(const CBaseES&) = delete;

  // Virtual slots, in this order.
  virtual ~CBaseES() = default;

  // Sets the start-code scanner's state (see es_h264.h for the states).
  virtual void ResetScanner(DWORD state) = 0;

  // Scans data[0, length) for the next NAL unit header in start-code form. Returns 1 when one is
  // found, with *consumed = the offset of its header byte; 0 otherwise, with *consumed = length.
  // wanted 0 accepts any NAL unit, any other value only that scanner state.
  virtual int FindNalUnit(const BYTE* data, LONGLONG length, DWORD wanted, LONGLONG* consumed) = 0;

  // Unused slot kept for the layout of the table.
  virtual HRESULT Reserved() = 0;

  // The kind of picture data[0, length) starts with (a FrameKind value). data is the whole payload
  // of one block with the track's header-stripping prefix in front of it. *consumed (when the
  // inspector writes it) says how far the inspection went; see each inspector.
  virtual int ClassifyFrame(const BYTE* data, LONGLONG length, LONGLONG* consumed) = 0;

  DWORD m_scanState = 0;       // start-code scanner state
  DWORD m_dwReserved = 0;
  BOOL m_bLengthPrefixed = 0;  // H.264: NAL units carry 4-byte big-endian lengths
  BOOL m_bEnabled = 0;         // set for every H.264 inspector; not consulted
};
