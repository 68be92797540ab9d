// CodecID tests of the builders and bounded reads of CodecPrivate. Internal to mediatype/.
//
// CodecID is compared as a C string (up to its first zero byte, within its length), like the
// value buffer's own Contains and Equals, so that the builders and codec identification agree.
#pragma once

#include <cstdint>
#include <cstring>

#include "mediatype/builders.h"

namespace mediatype_detail {

// The CodecID text length up to its first zero byte (0 when absent).
inline std::size_t CodecIdLength(const TrackSettings& track) {
  if (track.CodecID == nullptr) return 0;
  const void* zero = std::memchr(track.CodecID, 0, static_cast<std::size_t>(track.CodecIDLength));
  return zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - track.CodecID)
                         : static_cast<std::size_t>(track.CodecIDLength);
}

inline bool CodecIdContains(const TrackSettings& track, const char* text) {
  const std::size_t length = CodecIdLength(track);
  const std::size_t needle = std::strlen(text);
  if (needle > length) return false;
  for (std::size_t i = 0; i + needle <= length; ++i) {
    if (std::memcmp(track.CodecID + i, text, needle) == 0) return true;
  }
  return false;
}

inline bool CodecIdEquals(const TrackSettings& track, const char* text) {
  const std::size_t length = CodecIdLength(track);
  return track.CodecID != nullptr && std::strlen(text) == length &&
         std::memcmp(track.CodecID, text, length) == 0;
}

// CodecPrivate as the builders see it: the pointer (null when absent) and n, the low 32 bits of
// its length.
struct PrivateData {
  const BYTE* data;
  std::uint32_t size;

  explicit PrivateData(const TrackSettings& track)
      : data(track.CodecPrivate),
        size(track.CodecPrivate != nullptr ? static_cast<std::uint32_t>(track.CodecPrivateLength) : 0) {}
  bool present() const { return data != nullptr; }
  // Bytes beyond the end count as zero.
  BYTE At(std::uint64_t offset) const { return offset < size ? data[offset] : 0; }
  std::uint32_t Le16At(std::uint64_t offset) const {
    return static_cast<std::uint32_t>(At(offset) | (At(offset + 1) << 8));
  }
  std::uint32_t Le32At(std::uint64_t offset) const {
    return Le16At(offset) | (Le16At(offset + 2) << 16);
  }
};

// Xiph-laced header packets (Vorbis and Theora CodecPrivate: the count minus one, 2, then the
// laced sizes of the first two packets, then the three packets). Fills the packets' offsets and
// sizes and returns true only when the lacing yields exactly three packets inside the data.
inline bool SplitXiphHeaders(const PrivateData& cp, std::uint64_t offsets[3], std::uint64_t sizes[3]) {
  if (cp.size < 1 || cp.data[0] != 2) return false;
  std::uint64_t p = 1;
  for (int i = 0; i < 2; ++i) {
    std::uint64_t size = 0;
    for (;;) {
      if (p >= cp.size) return false;
      const BYTE b = cp.data[p++];
      size += b;
      if (b != 255) break;
    }
    sizes[i] = size;
  }
  if (sizes[0] + sizes[1] > cp.size - p) return false;
  offsets[0] = p;
  offsets[1] = p + sizes[0];
  offsets[2] = offsets[1] + sizes[1];
  sizes[2] = cp.size - offsets[2];
  return true;
}

inline std::uint32_t Low32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

// A double truncated towards zero into an unsigned 32-bit field: NaN and negative values give 0,
// values of 2^32 and above the largest value, instead of an undefined conversion.
inline std::uint32_t TruncateToU32(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967296.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(value);
}

}  // namespace mediatype_detail
