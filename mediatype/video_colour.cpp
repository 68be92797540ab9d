#include "mediatype/video_colour.h"

#include <algorithm>

#include "matroska/tracks.h"
#include "mediatype/text_match.h"
#include "platform/com/formats.h"

using namespace mediatype_detail;

namespace {

// The rows of the code tables below: a Colour element code and its extended-format code.
struct CodeRow {
  std::uint64_t code;
  std::uint32_t dxva;
};

template <std::size_t N>
std::uint32_t Lookup(const CodeRow (&rows)[N], std::uint64_t code) {
  for (const CodeRow& row : rows) {
    if (row.code == code) return row.dxva;
  }
  return 0;
}

// An exp-Golomb reader over the bytes of a NAL unit, skipping emulation-prevention bytes.
class CBitReader {
 public:
  CBitReader(const BYTE* data, std::size_t size) : m_data(data), m_size(size) {}

  bool Bit(std::uint32_t* bit) {
    if (m_bit == 0) {
      if (m_at >= m_size) return false;
      if (m_zeros >= 2 && m_data[m_at] == 3) {
        m_zeros = 0;
        if (++m_at >= m_size) return false;
      }
      m_byte = m_data[m_at++];
      m_zeros = m_byte == 0 ? m_zeros + 1 : 0;
      m_bit = 8;
    }
    *bit = (m_byte >> --m_bit) & 1;
    return true;
  }
  bool Bits(int count, std::uint32_t* value) {
    *value = 0;
    for (int i = 0; i < count; ++i) {
      std::uint32_t bit = 0;
      if (!Bit(&bit)) return false;
      *value = (*value << 1) | bit;
    }
    return true;
  }
  bool Ue(std::uint32_t* value) {
    int zeros = 0;
    std::uint32_t bit = 0;
    for (;;) {
      if (!Bit(&bit)) return false;
      if (bit) break;
      if (++zeros > 31) return false;
    }
    std::uint32_t rest = 0;
    if (!Bits(zeros, &rest)) return false;
    *value = static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + rest);
    return true;
  }
  bool Skip(int count) {
    std::uint32_t ignored = 0;
    for (int i = 0; i < count; ++i) {
      if (!Bit(&ignored)) return false;
    }
    return true;
  }

 private:
  const BYTE* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
  int m_zeros = 0;
  std::uint32_t m_byte = 0;
  int m_bit = 0;
};

bool SkipScalingList(CBitReader& r, int size) {
  std::uint32_t last = 8;
  std::uint32_t next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      std::uint32_t code = 0;
      if (!r.Ue(&code)) return false;
      // se(v): code k maps to (k + 1) / 2 with the sign of k's parity; only the sum matters here.
      const std::int64_t delta = (code & 1) ? (static_cast<std::int64_t>(code) + 1) / 2
                                            : -static_cast<std::int64_t>(code) / 2;
      next = static_cast<std::uint32_t>((last + delta + 256) % 256);
    }
    last = next == 0 ? last : next;
  }
  return true;
}

// The first SPS of an avcC record (its bytes and size), or false.
bool FirstAvcSps(const TrackSettings& track, const BYTE** sps, std::size_t* size) {
  const PrivateData cp(track);
  if (cp.data == nullptr || cp.size < 8 || (cp.data[5] & 0x1F) == 0) return false;
  const std::size_t length = (static_cast<std::size_t>(cp.data[6]) << 8) | cp.data[7];
  if (length > cp.size - 8) return false;
  *sps = cp.data + 8;
  *size = length;
  return true;
}

// Skips profile_tier_level(1, maxSubLayersMinus1) of an HEVC parameter set.
bool SkipHevcProfileTierLevel(CBitReader& r, std::uint32_t maxSubLayersMinus1) {
  if (!r.Skip(96)) return false;  // the general profile, tier and level
  std::uint32_t profilePresent[8] = {};
  std::uint32_t levelPresent[8] = {};
  for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (!r.Bits(1, &profilePresent[i]) || !r.Bits(1, &levelPresent[i])) return false;
  }
  if (maxSubLayersMinus1 > 0 && !r.Skip(static_cast<int>(2 * (8 - maxSubLayersMinus1)))) return false;
  for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (profilePresent[i] && !r.Skip(88)) return false;
    if (levelPresent[i] && !r.Skip(8)) return false;
  }
  return true;
}

bool SkipHevcScalingListData(CBitReader& r) {
  std::uint32_t value = 0;
  for (int sizeId = 0; sizeId < 4; ++sizeId) {
    for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
      std::uint32_t predicted = 0;
      if (!r.Bits(1, &predicted)) return false;
      if (!predicted) {
        if (!r.Ue(&value)) return false;
        continue;
      }
      const int coefficients = std::min(64, 1 << (4 + (sizeId << 1)));
      if (sizeId > 1 && !r.Ue(&value)) return false;  // the DC coefficient, se(v)
      for (int i = 0; i < coefficients; ++i) {
        if (!r.Ue(&value)) return false;
      }
    }
  }
  return true;
}

// Reads the short-term reference picture sets of an HEVC SPS (they must be walked to reach the
// fields after them); deltaPocs[i] is the size of set i, which a predicted set refers to.
bool SkipHevcShortTermRefPicSets(CBitReader& r, std::uint32_t count) {
  std::uint32_t deltaPocs[64] = {};
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t predicted = 0;
    if (i != 0 && !r.Bits(1, &predicted)) return false;
    if (predicted) {
      if (!r.Skip(1) || !r.Ue(&value)) return false;  // delta_rps_sign, abs_delta_rps_minus1
      std::uint32_t kept = 0;
      for (std::uint32_t j = 0; j <= deltaPocs[i - 1]; ++j) {
        std::uint32_t used = 0;
        std::uint32_t useDelta = 1;
        if (!r.Bits(1, &used)) return false;
        if (!used && !r.Bits(1, &useDelta)) return false;
        if (used || useDelta) ++kept;
      }
      deltaPocs[i] = kept;
      continue;
    }
    std::uint32_t negative = 0;
    std::uint32_t positive = 0;
    if (!r.Ue(&negative) || !r.Ue(&positive) || negative > 16 || positive > 16) return false;
    for (std::uint32_t j = 0; j < negative + positive; ++j) {
      if (!r.Ue(&value) || !r.Skip(1)) return false;
    }
    deltaPocs[i] = negative + positive;
  }
  return true;
}

// The colour codes of an HEVC SPS's video signal type (the NAL unit's bytes, its two-byte header
// first): false when the set has none or cannot be read.
bool ReadHevcSpsColour(const BYTE* sps, std::size_t size, std::uint32_t codes[4]) {
  if (sps == nullptr || size < 3 || ((sps[0] >> 1) & 0x3F) != 33) return false;
  CBitReader r(sps + 2, size - 2);
  std::uint32_t maxSubLayersMinus1 = 0;
  std::uint32_t value = 0;
  if (!r.Skip(4) || !r.Bits(3, &maxSubLayersMinus1) || !r.Skip(1)) return false;
  if (!SkipHevcProfileTierLevel(r, maxSubLayersMinus1)) return false;
  std::uint32_t chroma = 0;
  if (!r.Ue(&value) || !r.Ue(&chroma)) return false;
  if (chroma == 3 && !r.Skip(1)) return false;
  if (!r.Ue(&value) || !r.Ue(&value)) return false;  // picture size
  std::uint32_t window = 0;
  if (!r.Bits(1, &window)) return false;
  for (int i = 0; window && i < 4; ++i) {
    if (!r.Ue(&value)) return false;
  }
  std::uint32_t pocBits = 0;
  if (!r.Ue(&value) || !r.Ue(&value) || !r.Ue(&pocBits) || pocBits > 12) return false;
  std::uint32_t allLayers = 0;
  if (!r.Bits(1, &allLayers)) return false;
  for (std::uint32_t i = allLayers ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
    if (!r.Ue(&value) || !r.Ue(&value) || !r.Ue(&value)) return false;
  }
  for (int i = 0; i < 6; ++i) {
    if (!r.Ue(&value)) return false;  // block sizes and transform depths
  }
  std::uint32_t flag = 0;
  if (!r.Bits(1, &flag)) return false;  // scaling_list_enabled_flag
  if (flag) {
    if (!r.Bits(1, &flag)) return false;
    if (flag && !SkipHevcScalingListData(r)) return false;
  }
  if (!r.Skip(2) || !r.Bits(1, &flag)) return false;  // amp, sao, pcm_enabled_flag
  if (flag && (!r.Skip(8) || !r.Ue(&value) || !r.Ue(&value) || !r.Skip(1))) return false;
  std::uint32_t sets = 0;
  if (!r.Ue(&sets) || sets > 64 || !SkipHevcShortTermRefPicSets(r, sets)) return false;
  if (!r.Bits(1, &flag)) return false;  // long_term_ref_pics_present_flag
  if (flag) {
    std::uint32_t longTerm = 0;
    if (!r.Ue(&longTerm) || longTerm > 32) return false;
    for (std::uint32_t i = 0; i < longTerm; ++i) {
      if (!r.Skip(static_cast<int>(pocBits + 4)) || !r.Skip(1)) return false;
    }
  }
  if (!r.Skip(2) || !r.Bits(1, &flag) || !flag) return false;  // tmvp, smoothing, vui present
  std::uint32_t present = 0;
  if (!r.Bits(1, &present)) return false;  // aspect_ratio_info_present_flag
  if (present) {
    std::uint32_t idc = 0;
    if (!r.Bits(8, &idc) || (idc == 255 && !r.Skip(32))) return false;
  }
  if (!r.Bits(1, &present) || (present && !r.Skip(1))) return false;  // overscan
  if (!r.Bits(1, &present) || !present) return false;                 // video_signal_type
  std::uint32_t fullRange = 0;
  std::uint32_t described = 0;
  if (!r.Skip(3) || !r.Bits(1, &fullRange) || !r.Bits(1, &described)) return false;
  codes[3] = fullRange ? 2 : 1;
  codes[0] = codes[1] = codes[2] = 2;
  if (described && (!r.Bits(8, &codes[0]) || !r.Bits(8, &codes[1]) || !r.Bits(8, &codes[2]))) return false;
  return true;
}

// The first SPS of an hvcC record, or false.
bool FirstHevcSps(const TrackSettings& track, const BYTE** sps, std::size_t* size) {
  const PrivateData cp(track);
  if (cp.data == nullptr || cp.size < 23) return false;
  std::size_t p = 23;
  for (std::uint32_t a = 0; a < cp.data[22]; ++a) {
    if (cp.size - p < 3) return false;
    const BYTE type = cp.data[p] & 0x3F;
    const std::uint32_t count = (static_cast<std::uint32_t>(cp.data[p + 1]) << 8) | cp.data[p + 2];
    p += 3;
    for (std::uint32_t n = 0; n < count; ++n) {
      if (cp.size - p < 2) return false;
      const std::size_t length = (static_cast<std::size_t>(cp.data[p]) << 8) | cp.data[p + 1];
      if (cp.size - p - 2 < length) return false;
      if (type == 33) {
        *sps = cp.data + p + 2;
        *size = length;
        return true;
      }
      p += 2 + length;
    }
  }
  return false;
}

}  // namespace

std::uint32_t DxvaPrimaries(std::uint64_t primaries) {
  static constexpr CodeRow kRows[] = {
      {1, 2},    // BT.709
      {4, 3},    // BT.470 System M
      {5, 4},    // BT.470 System B, G
      {6, 5},    // SMPTE 170M
      {7, 6},    // SMPTE 240M
      {9, 9},    // BT.2020
      {10, 10},  // SMPTE ST 428 (CIE XYZ)
      {11, 11},  // DCI-P3
      {22, 7},   // EBU Tech. 3213
  };
  return Lookup(kRows, primaries);
}

std::uint32_t DxvaTransferFunction(std::uint64_t transfer) {
  static constexpr CodeRow kRows[] = {
      {1, 5},    // BT.709
      {4, 4},    // gamma 2.2
      {5, 8},    // gamma 2.8
      {6, 5},    // SMPTE 170M: the BT.709 curve
      {7, 6},    // SMPTE 240M
      {8, 1},    // linear
      {9, 9},    // logarithmic, 100:1
      {10, 10},  // logarithmic, 316:1
      {13, 7},   // sRGB
      {14, 5},   // BT.2020 10-bit: the BT.709 curve
      {15, 5},   // BT.2020 12-bit
      {16, 15},  // SMPTE ST 2084 (PQ)
      {18, 16},  // ARIB STD-B67 (HLG)
  };
  return Lookup(kRows, transfer);
}

std::uint32_t DxvaTransferMatrix(std::uint64_t matrix) {
  static constexpr CodeRow kRows[] = {
      {1, 1},   // BT.709
      {5, 2},   // BT.470 System B, G: BT.601
      {6, 2},   // SMPTE 170M: BT.601
      {7, 3},   // SMPTE 240M
      {9, 4},   // BT.2020 non-constant luminance
      {10, 4},  // BT.2020 constant luminance
  };
  return Lookup(kRows, matrix);
}

std::uint32_t DxvaNominalRange(std::uint64_t range) {
  static constexpr CodeRow kRows[] = {
      {1, 2},  // broadcast: 16-235
      {2, 1},  // full: 0-255
  };
  return Lookup(kRows, range);
}

std::uint32_t DxvaChromaSiting(std::uint64_t horizontal, std::uint64_t vertical) {
  // Bits: 1 chroma between the lines (vertically half-way), 2 on the first line (vertically
  // co-sited), 4 on the first column (horizontally co-sited).
  std::uint32_t siting = 0;
  if (horizontal == 1) siting |= 0x4;
  if (vertical == 1) siting |= 0x2;
  if (vertical == 2) siting |= 0x1;
  return siting;
}

std::uint32_t VideoColourControlFlags(const TrackSettings& track) {
  const CColour* colour = track.Colour;
  std::uint32_t siting = 0;
  std::uint32_t range = 0;
  std::uint32_t matrix = 0;
  std::uint32_t primaries = 0;
  std::uint32_t transfer = 0;
  if (colour != nullptr && colour->m_bPresent) {
    siting = DxvaChromaSiting(colour->m_chromaSitingHorz, colour->m_chromaSitingVert);
    range = DxvaNominalRange(colour->m_range);
    matrix = DxvaTransferMatrix(colour->m_matrixCoefficients);
    primaries = DxvaPrimaries(colour->m_primaries);
    transfer = DxvaTransferFunction(colour->m_transferCharacteristics);
  } else if (CodecIdContains(track, "V_MPEGH/ISO/HEVC")) {
    // Without a Colour element (an elementary stream muxed as it is), the stream's own
    // description in its sequence parameter set.
    const BYTE* sps = nullptr;
    std::size_t size = 0;
    std::uint32_t codes[4] = {};
    if (FirstHevcSps(track, &sps, &size) && ReadHevcSpsColour(sps, size, codes)) {
      primaries = DxvaPrimaries(codes[0]);
      transfer = DxvaTransferFunction(codes[1]);
      matrix = DxvaTransferMatrix(codes[2]);
      range = DxvaNominalRange(codes[3]);
    }
  }
  if ((siting | range | matrix | primaries | transfer) == 0) return 0;
  return AMCONTROL_USED | AMCONTROL_COLORINFO_PRESENT | siting << 8 | range << 12 | matrix << 15 | primaries << 22 |
         transfer << 27;
}

std::uint32_t VideoFieldInterlaceFlags(const TrackSettings& track) {
  bool interlaced = track.FlagInterlaced == 1;
  if (track.FlagInterlaced == 0 && CodecIdContains(track, "V_MPEG4/ISO/AVC")) {
    const BYTE* sps = nullptr;
    std::size_t size = 0;
    interlaced = FirstAvcSps(track, &sps, &size) && H264SpsCodesFields(sps, size);
  }
  if (!interlaced) return 0;
  // 9 and 14 name the field stored first as the one displayed second; the muxers that write
  // them (ffmpeg) mean the field stored first, and the frames decode with that field first.
  const bool bottomFirst = track.FieldOrder == 6 || track.FieldOrder == 14;
  return AMINTERLACE_IsInterlaced | AMINTERLACE_FieldPatBothRegular | AMINTERLACE_DisplayModeBobOrWeave |
         (bottomFirst ? 0u : AMINTERLACE_Field1First);
}

bool H264SpsCodesFields(const BYTE* sps, std::size_t size) {
  if (sps == nullptr || size < 4 || (sps[0] & 0x1F) != 7) return false;
  const std::uint32_t profile = sps[1];
  CBitReader r(sps + 4, size - 4);
  std::uint32_t value = 0;
  if (!r.Ue(&value)) return false;  // seq_parameter_set_id
  static constexpr std::uint32_t kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  bool high = false;
  for (std::uint32_t p : kHighProfiles) high = high || p == profile;
  if (high) {
    std::uint32_t chroma = 0;
    if (!r.Ue(&chroma)) return false;
    if (chroma == 3 && !r.Skip(1)) return false;  // separate_colour_plane_flag
    if (!r.Ue(&value) || !r.Ue(&value)) return false;  // bit depths
    if (!r.Skip(1)) return false;                      // qpprime_y_zero_transform_bypass_flag
    std::uint32_t matrices = 0;
    if (!r.Bits(1, &matrices)) return false;
    if (matrices) {
      const int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        std::uint32_t present = 0;
        if (!r.Bits(1, &present)) return false;
        if (present && !SkipScalingList(r, i < 6 ? 16 : 64)) return false;
      }
    }
  }
  if (!r.Ue(&value)) return false;  // log2_max_frame_num_minus4
  std::uint32_t pocType = 0;
  if (!r.Ue(&pocType)) return false;
  if (pocType == 0) {
    if (!r.Ue(&value)) return false;
  } else if (pocType == 1) {
    std::uint32_t cycle = 0;
    if (!r.Skip(1) || !r.Ue(&value) || !r.Ue(&value) || !r.Ue(&cycle)) return false;
    if (cycle > 255) return false;
    for (std::uint32_t i = 0; i < cycle; ++i) {
      if (!r.Ue(&value)) return false;
    }
  }
  if (!r.Ue(&value) || !r.Skip(1)) return false;  // max_num_ref_frames, gaps flag
  if (!r.Ue(&value) || !r.Ue(&value)) return false;  // picture size in macroblocks
  std::uint32_t frameMbsOnly = 1;
  if (!r.Bits(1, &frameMbsOnly)) return false;
  return frameMbsOnly == 0;
}
