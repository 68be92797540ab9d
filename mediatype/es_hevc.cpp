#include "mediatype/es_hevc.h"

#include <cstdint>
#include <initializer_list>

namespace {

constexpr int kNoSlice = -1;

// The kind for the NAL unit header at p (2 bytes needed), or kNoSlice for a non-VCL unit; -2 for
// a header that cannot be HEVC (forbidden bit set).
int KindOfNalHeader(const BYTE* p, std::uint64_t left) {
  if (left < 2) return -2;
  if ((p[0] & 0x80) != 0) return -2;
  const int type = (p[0] >> 1) & 0x3F;
  if (type > 31) return kNoSlice;
  return type >= 16 && type <= 23 ? FRAME_KEY : FRAME_PREDICTED;
}

// Length-prefixed units with the given length size: the first slice's kind, kNoSlice when the
// units chain without one, -2 when they do not chain exactly to the end of the data. The whole
// chain is walked: a start-code stream can read as a plausible first unit (00 00 01 40 is also a
// length of 320), but not as units that end exactly where the data does.
int WalkLengthPrefixed(const BYTE* data, std::uint64_t length, int lengthSize) {
  std::uint64_t p = 0;
  int first = kNoSlice;
  while (p < length) {
    if (length - p < static_cast<std::uint64_t>(lengthSize)) return -2;
    std::uint64_t size = 0;
    for (int i = 0; i < lengthSize; ++i) size = (size << 8) | data[p + i];
    p += static_cast<std::uint64_t>(lengthSize);
    if (size < 2 || size > length - p) return -2;
    const int kind = KindOfNalHeader(data + p, length - p);
    if (kind == -2) return -2;
    if (first == kNoSlice) first = kind;
    p += size;
  }
  return first;
}

int WalkStartCodes(const BYTE* data, std::uint64_t length) {
  for (std::uint64_t i = 0; i + 3 < length; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const int kind = KindOfNalHeader(data + i + 3, length - i - 3);
    if (kind == FRAME_KEY || kind == FRAME_PREDICTED) return kind;
    i += 2;
  }
  return kNoSlice;
}

}  // namespace

int CHEVC::ClassifyFrame(const BYTE* data, LONGLONG length, LONGLONG* consumed) {
  if (data == nullptr || length <= 0 || consumed == nullptr) return FRAME_NONE;
  const std::uint64_t n = static_cast<std::uint64_t>(length);
  const bool startCode = n >= 4 && data[0] == 0 && data[1] == 0 &&
                         (data[2] == 1 || (data[2] == 0 && data[3] == 1));
  for (int lengthSize : {4, 2, 1, 3}) {
    const int kind = WalkLengthPrefixed(data, n, lengthSize);
    if (kind == FRAME_KEY || kind == FRAME_PREDICTED) return kind;
  }
  if (startCode) {
    const int kind = WalkStartCodes(data, n);
    if (kind == FRAME_KEY || kind == FRAME_PREDICTED) return kind;
  }
  return FRAME_NONE;
}
