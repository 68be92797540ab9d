// CAV1: the inspector of AV1 temporal units (OBUs in the low-overhead form, as Matroska carries
// them: each OBU header may give its size; one without a size runs to the end of the block). A
// temporal unit is a random access point when it holds a sequence header OBU and a frame (or
// frame header) OBU whose frame_type is KEY_FRAME. It keeps no state: the only sequence header
// field it needs (reduced_still_picture_header) comes from the unit itself.
#pragma once

#include "mediatype/es_base.h"

class CAV1 final : public CBaseES {
 public:
  CAV1() = default;
  ~CAV1() override = default;

  void ResetScanner(DWORD) override {}
  // AV1 has no NAL units: always 0, nothing written.
  int FindNalUnit(const BYTE*, LONGLONG, DWORD, LONGLONG*) override { return 0; }
  HRESULT Reserved() override { return E_FAIL; }
  // FRAME_KEY for a key frame with a sequence header in the unit, FRAME_INTRA for a key frame
  // without one, FRAME_PREDICTED for any other frame; FRAME_NONE for null data, a length of 0 or
  // less, a null consumed pointer, OBUs that do not chain, or no frame header. *consumed is never
  // written.
  int ClassifyFrame(const BYTE* data, LONGLONG length, LONGLONG* consumed) override;
};
