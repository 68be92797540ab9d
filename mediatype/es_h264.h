// CH264: the inspector of H.264 access units, in one of two forms fixed at construction:
//   length-prefixed  every NAL unit follows a 4-byte big-endian length (tracks described by an
//                    avcC record; the length is read as 4 bytes whatever size the record declares)
//   start-code       NAL units follow 00 00 01 or 00 00 00 01 (tracks stored in VFW form)
//
// ClassifyFrame answers the kind of the first NAL unit that decides it: an IDR slice gives
// FRAME_KEY; a non-IDR slice (or slice data partition A) gives the kind of its slice_type; other
// NAL units are stepped over. In start-code form an intra picture whose access unit also carries
// an SPS and a PPS is FRAME_KEY as well.
//
// Start-code form keeps state from one call to the next: the first NAL unit this inspector ever
// finds is not classified (m_bFirstNalSeen), and m_scanState holds where the scanner stopped.
//
// Scanner states (m_scanState):
//   0  no zero byte seen            1  one zero byte          2  two zero bytes
//   4  three or more zero bytes     5  start code complete, the next byte is a NAL header
//   7 and above: a NAL header has just been read; the state is nal_unit_type + 6
//      (7 non-IDR slice, 8 slice data partition A, 11 IDR slice, 12 SEI, 13 SPS, 14 PPS,
//       15 access unit delimiter). Only nal_unit_type 1 to 13 and 19 are accepted; any other
//      header returns the scanner to 0.
#pragma once

#include "mediatype/es_base.h"

class CH264 final : public CBaseES {
 public:
  // Scanner states with a meaning of their own.
  static constexpr DWORD kStateStartCode = 5;
  static constexpr DWORD kStateNalBase = 6;  // state = nal_unit_type + kStateNalBase
  static constexpr DWORD kStateSlice = 7;
  static constexpr DWORD kStatePartitionA = 8;
  static constexpr DWORD kStateIdr = 11;
  static constexpr DWORD kStateSei = 12;
  static constexpr DWORD kStateSps = 13;
  static constexpr DWORD kStatePps = 14;
  static constexpr DWORD kStateDelimiter = 15;

  // m_lastNalClass values: what the last parameter-set or delimiter NAL unit was.
  static constexpr LONG kClassDelimiter = 1;  // access unit delimiter, or SEI before anything else
  static constexpr LONG kClassSps = 2;
  static constexpr LONG kClassPps = 3;

  explicit CH264(bool lengthPrefixed);
  ~CH264() override = default;

  // Sets m_scanState; a state of 0 also clears m_bFirstNalSeen and m_lastNalClass.
  void ResetScanner(DWORD state) override;
  // Feeds the bytes one by one through the scanner; the state persists in m_scanState. Stops on
  // the first NAL header whose state is wanted (any, for 0). Null data or a length of 0 or less
  // finds nothing. consumed may be null.
  int FindNalUnit(const BYTE* data, LONGLONG length, DWORD wanted, LONGLONG* consumed) override;
  HRESULT Reserved() override { return 0; }
  // Null data gives FRAME_NONE and writes nothing. Otherwise *consumed (when consumed is not null):
  //   length-prefixed  the bytes before the unit that decided, its 4-byte length field included;
  //                    length when nothing decided it or a length field runs past the data
  //   start-code       the offset of the header of the last NAL unit examined (0 when none)
  int ClassifyFrame(const BYTE* data, LONGLONG length, LONGLONG* consumed) override;

  bool m_bFirstNalSeen = false;  // start-code form: a NAL unit has been found before
  LONG m_lastNalClass = 0;       // kClass* of the last SPS, PPS, delimiter or leading SEI

 private:
  int ClassifyLengthPrefixed(const BYTE* data, LONGLONG length, LONGLONG* consumed);
  int ClassifyStartCode(const BYTE* data, LONGLONG length, LONGLONG* consumed);
};

// The frame kind of an H.264 slice_type value (0 to 9): I and SI give FRAME_INTRA, P and SP
// FRAME_PREDICTED, B FRAME_BIPREDICTED; values above 9 give FRAME_NONE.
int H264SliceKind(DWORD sliceType);

// Reads first_mb_in_slice and slice_type, the first two ue(v) codes of a slice header, from the
// bytes after a one-byte NAL header. rbsp[0, size) are the NAL unit's bytes after its header;
// emulation-prevention bytes (0x03 after two zero bytes) are not part of the bit string. False
// when a code runs past size or has no terminating 1 bit. Values of more than 32 bits read as
// 0xFFFFFFFF.
bool ReadH264SliceStart(const BYTE* rbsp, LONGLONG size, DWORD* firstMb, DWORD* sliceType);
