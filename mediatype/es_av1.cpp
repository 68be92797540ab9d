/*
 * Walks the OBUs of one temporal unit and lets the first non-empty frame or frame header OBU
 * decide the answer. Sequence header facts are kept in locals until then, since they affect how
 * that frame is read and ranked. A broken chain before it gives FRAME_NONE.
 */
#include "mediatype/es_av1.h"

#include <cstdint>

namespace {

constexpr int kObuSequenceHeader = 1;
constexpr int kObuFrameHeader = 3;
constexpr int kObuFrame = 6;
constexpr int kObuRedundantFrameHeader = 7;

// leb128 at p (at most 8 bytes, within left). False when it runs past left.
bool ReadLeb128(const BYTE* p, std::uint64_t left, std::uint64_t* value, std::uint64_t* length) {
  std::uint64_t v = 0;
  for (std::uint64_t i = 0; i < 8; ++i) {
    if (i >= left) return false;
    // Lowest seven bits come first: 80 01 gives 0 + (1 << 7) = 128, length 2.
    v |= static_cast<std::uint64_t>(p[i] & 0x7F) << (7 * i);
    if ((p[i] & 0x80) == 0) {
      *value = v;
      *length = i + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

int CAV1::ClassifyFrame(const BYTE* data, LONGLONG length, LONGLONG* consumed) {
  if (data == nullptr || length <= 0 || consumed == nullptr) return FRAME_NONE;
  const std::uint64_t n = static_cast<std::uint64_t>(length);
  bool sequenceHeader = false;
  bool reducedStill = false;
  std::uint64_t p = 0;
  while (p < n) {
    const BYTE header = data[p];
    if ((header & 0x80) != 0) return FRAME_NONE;  // forbidden bit
    const int type = (header >> 3) & 0x0F;
    const bool extension = (header & 0x04) != 0;
    const bool hasSize = (header & 0x02) != 0;
    std::uint64_t q = p + 1 + (extension ? 1 : 0);
    // An extension flag on the last byte puts q one past n; without this check n - q would wrap to
    // a huge size.
    if (q > n) return FRAME_NONE;
    std::uint64_t size = n - q;
    if (hasSize) {
      std::uint64_t lebLength = 0;
      if (!ReadLeb128(data + q, n - q, &size, &lebLength)) return FRAME_NONE;
      q += lebLength;
      if (size > n - q) return FRAME_NONE;
    }
    const BYTE* payload = data + q;
    if (type == kObuSequenceHeader && size >= 1) {
      sequenceHeader = true;
      // seq_profile (3), still_picture (1), reduced_still_picture_header (1).
      reducedStill = (payload[0] & 0x08) != 0;
    } else if ((type == kObuFrameHeader || type == kObuFrame || type == kObuRedundantFrameHeader) && size >= 1) {
      bool key;
      if (reducedStill) {
        // A reduced header implies a shown key frame and codes neither show_existing_frame nor
        // frame_type, so the payload bits mean something else.
        key = true;
      } else {
        // show_existing_frame (1), then frame_type (2).
        if ((payload[0] & 0x80) != 0) return FRAME_PREDICTED;
        key = ((payload[0] >> 5) & 3) == 0;
      }
      if (!key) return FRAME_PREDICTED;
      // Only a sequence header placed before the frame counts, as later OBUs are not reached.
      return sequenceHeader ? FRAME_KEY : FRAME_INTRA;
    }
    p = q + size;
  }
  return FRAME_NONE;
}
