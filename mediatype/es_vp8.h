// CVP8: the inspector of VP8 frames. The first byte of a frame starts the frame tag, whose bit 0
// is clear for a key frame and set for an inter frame. It keeps no state.
#pragma once

#include "mediatype/es_base.h"

class CVP8 final : public CBaseES {
 public:
  CVP8() = default;
  ~CVP8() override = default;

  void ResetScanner(DWORD) override {}
  // VP8 has no NAL units: always 0, nothing written.
  int FindNalUnit(const BYTE*, LONGLONG, DWORD, LONGLONG*) override { return 0; }
  HRESULT Reserved() override { return E_FAIL; }
  // FRAME_KEY for a key frame, FRAME_PREDICTED for an inter frame; FRAME_NONE for null data, a
  // length of 0 or less, or a null consumed pointer. *consumed is never written.
  int ClassifyFrame(const BYTE* data, LONGLONG length, LONGLONG* consumed) override;
};
