#include "mediatype/es_vp9.h"

#include <cstdint>

namespace {

// Reads bits from the most significant one down; past the end it reads zeros and says so.
class CBitReader {
 public:
  CBitReader(const BYTE* data, std::uint64_t length) : m_data(data), m_length(length) {}
  std::uint32_t Bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      std::uint32_t bit = 0;
      if (m_bit / 8 < m_length) {
        bit = (m_data[m_bit / 8] >> (7 - m_bit % 8)) & 1u;
      } else {
        m_over = true;
      }
      value = (value << 1) | bit;
      ++m_bit;
    }
    return value;
  }
  bool Over() const { return m_over; }

 private:
  const BYTE* m_data;
  std::uint64_t m_length;
  std::uint64_t m_bit = 0;
  bool m_over = false;
};

// The size of the first frame of a superframe, or the whole length when the block is one frame.
std::uint64_t FirstFrameSize(const BYTE* data, std::uint64_t length) {
  const BYTE marker = data[length - 1];
  if ((marker & 0xE0) != 0xC0) return length;
  const std::uint64_t frames = (marker & 7u) + 1;
  const std::uint64_t bytesPerSize = ((marker >> 3) & 3u) + 1;
  const std::uint64_t indexSize = 2 + bytesPerSize * frames;
  if (indexSize > length || data[length - indexSize] != marker) return length;
  const BYTE* index = data + length - indexSize + 1;
  std::uint64_t size = 0;
  for (std::uint64_t i = 0; i < bytesPerSize; ++i) size |= static_cast<std::uint64_t>(index[i]) << (8 * i);
  if (size == 0 || size > length - indexSize) return 0;
  return size;
}

}  // namespace

int CVP9::ClassifyFrame(const BYTE* data, LONGLONG length, LONGLONG* consumed) {
  if (data == nullptr || length <= 0 || consumed == nullptr) return FRAME_NONE;
  const std::uint64_t size = FirstFrameSize(data, static_cast<std::uint64_t>(length));
  if (size == 0) return FRAME_NONE;
  CBitReader bits(data, size);
  if (bits.Bits(2) != 2) return FRAME_NONE;  // frame marker
  const std::uint32_t profile = bits.Bits(1) | (bits.Bits(1) << 1);
  if (profile == 3) bits.Bits(1);  // reserved zero
  if (bits.Bits(1) != 0) return bits.Over() ? FRAME_NONE : FRAME_PREDICTED;  // show_existing_frame
  const std::uint32_t frameType = bits.Bits(1);
  const std::uint32_t showFrame = bits.Bits(1);
  bits.Bits(1);  // error_resilient_mode
  if (frameType != 0) return bits.Over() ? FRAME_NONE : FRAME_PREDICTED;
  if (bits.Bits(8) != 0x49 || bits.Bits(8) != 0x83 || bits.Bits(8) != 0x42 || bits.Over()) {
    return FRAME_NONE;  // a key frame carries the sync code
  }
  return showFrame != 0 ? FRAME_KEY : FRAME_INTRA;
}
