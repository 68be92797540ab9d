// CVP9: the inspector of VP9 frames. A block holds one frame or a superframe (frames back to
// back, followed by an index whose first and last byte are 0b110xxxxx). The first frame decides:
// its uncompressed header starts with the frame marker (2), the profile bits, show_existing_frame,
// frame_type (0: key frame) and show_frame. It keeps no state.
#pragma once

#include "mediatype/es_base.h"

class CVP9 final : public CBaseES {
 public:
  CVP9() = default;
  ~CVP9() override = default;

  void ResetScanner(DWORD) override {}
  // VP9 has no NAL units: always 0, nothing written.
  int FindNalUnit(const BYTE*, LONGLONG, DWORD, LONGLONG*) override { return 0; }
  HRESULT Reserved() override { return E_FAIL; }
  // FRAME_KEY for a shown key frame (with its sync code), FRAME_INTRA for a hidden one,
  // FRAME_PREDICTED for an inter frame or a frame shown again; FRAME_NONE for null data, a length
  // of 0 or less, a null consumed pointer or a header that is not VP9. *consumed is never written.
  int ClassifyFrame(const BYTE* data, LONGLONG length, LONGLONG* consumed) override;
};
