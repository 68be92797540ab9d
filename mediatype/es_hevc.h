// CHEVC: the inspector of HEVC access units, in either form: NAL units after a big-endian length
// (the Matroska form; the length size of 4, 2, 1 or 3 bytes is the first with which the units
// chain exactly to the end of the block) or after start codes
// (00 00 01). The first picture's NAL unit type decides: 16 to 23 (BLA, IDR, CRA and the reserved
// IRAP types) is a random access point. It keeps no state.
#pragma once

#include "mediatype/es_base.h"

class CHEVC final : public CBaseES {
 public:
  CHEVC() = default;
  ~CHEVC() override = default;

  void ResetScanner(DWORD) override {}
  // Not used for HEVC: always 0, nothing written.
  int FindNalUnit(const BYTE*, LONGLONG, DWORD, LONGLONG*) override { return 0; }
  HRESULT Reserved() override { return E_FAIL; }
  // FRAME_KEY when the first slice NAL unit (types 0 to 31) is an IRAP picture, FRAME_PREDICTED
  // for any other slice; FRAME_NONE for null data, a length of 0 or less, a null consumed
  // pointer, or no slice found. *consumed is never written.
  int ClassifyFrame(const BYTE* data, LONGLONG length, LONGLONG* consumed) override;
};
