#include "mediatype/audio_rates.h"

#include <cstring>

namespace {

constexpr BYTE kLacingMask = 0x06;
constexpr BYTE kXiphLacing = 0x02;
constexpr BYTE kFixedLacing = 0x04;
constexpr BYTE kEbmlLacing = 0x06;

// The length of the EBML-coded number whose first byte is b (1 to 8); 0 for the byte 0.
std::size_t VintLength(BYTE b) {
  for (std::size_t n = 1; n <= 8; ++n) {
    if (b & (0x80u >> (n - 1))) return n;
  }
  return 0;
}

// The size of the lacing header at payload (length bytes at hand); 0 when it does not end there.
std::uint64_t LacingHeaderSize(const BYTE* payload, std::uint64_t length, BYTE flags) {
  const BYTE lacing = flags & kLacingMask;
  if (lacing == 0) return 0;
  if (length < 1) return 0;
  const std::uint64_t sizes = payload[0];  // the frame count less one: the sizes written
  std::uint64_t offset = 1;
  if (lacing == kFixedLacing) return offset;
  if (lacing == kXiphLacing) {
    for (std::uint64_t i = 0; i < sizes; ++i) {
      while (offset < length && payload[offset] == 0xFF) ++offset;
      if (offset >= length) return 0;
      ++offset;
    }
    return offset;
  }
  if (lacing != kEbmlLacing) return 0;
  // EBML lacing: the first size, then a signed difference for each further one.
  for (std::uint64_t i = 0; i < sizes; ++i) {
    if (offset >= length) return 0;
    const std::size_t n = VintLength(payload[offset]);
    if (n == 0 || n > length - offset) return 0;
    offset += n;
  }
  return offset;
}

std::uint32_t Bits(const BYTE* p, unsigned first, unsigned count) {
  std::uint32_t value = 0;
  for (unsigned i = first; i < first + count; ++i) value = (value << 1) | ((p[i / 8] >> (7 - i % 8)) & 1u);
  return value;
}

// AC-3 syncinfo: fscod and frmsizecod give the bit rate and the frame size (the block align).
bool Ac3Rates(const BYTE* f, std::size_t length, std::uint32_t* bytesPerSec, std::uint32_t* blockAlign) {
  static constexpr std::uint32_t kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                              192, 224, 256, 320, 384, 448, 512, 576, 640};
  if (length < 6 || f[0] != 0x0B || f[1] != 0x77) return false;
  const std::uint32_t fscod = f[4] >> 6;
  const std::uint32_t frmsizecod = f[4] & 0x3F;
  const std::uint32_t bsid = f[5] >> 3;
  if (fscod == 3 || frmsizecod >= 38 || bsid > 8) return false;
  const std::uint32_t kbps = kKbps[frmsizecod >> 1];
  // A frame holds 1536 samples: 2 x kbps 16-bit words at 48 kHz, 3 x kbps at 32 kHz. At 44.1 kHz
  // the frames of one rate come in two sizes (frmsizecod's low bit adds a word), so no block
  // align is stated there.
  *bytesPerSec = kbps * 1000 / 8;
  *blockAlign = fscod == 1 ? 1 : (fscod == 0 ? 2 : 3) * kbps * 2;
  return true;
}

// E-AC-3 bit stream information: frmsiz and the blocks per frame give the byte rate of the
// independent substream the frame begins with. A frame may carry further substreams of other
// sizes, so no block align is stated.
bool Eac3Rates(const BYTE* f, std::size_t length, std::uint32_t* bytesPerSec, std::uint32_t* blockAlign) {
  static constexpr std::uint32_t kBlocks[4] = {1, 2, 3, 6};
  static constexpr std::uint32_t kRates[3] = {48000, 44100, 32000};
  if (length < 6 || f[0] != 0x0B || f[1] != 0x77) return false;
  const std::uint32_t bsid = f[5] >> 3;
  if (bsid <= 10 || bsid > 16) return false;
  const std::uint32_t frameBytes = (Bits(f, 21, 11) + 1) * 2;
  const std::uint32_t fscod = Bits(f, 32, 2);
  std::uint32_t rate;
  std::uint32_t blocks;
  if (fscod == 3) {
    const std::uint32_t fscod2 = Bits(f, 34, 2);
    if (fscod2 == 3) return false;
    rate = kRates[fscod2] / 2;
    blocks = 6;
  } else {
    rate = kRates[fscod];
    blocks = kBlocks[Bits(f, 34, 2)];
  }
  *bytesPerSec = static_cast<std::uint32_t>(static_cast<std::uint64_t>(frameBytes) * rate / (blocks * 256));
  *blockAlign = 1;
  return true;
}

// DTS core frame header (the 16-bit big-endian form): the rate index gives the bit rate, FSIZE
// the block align. For the open, variable and lossless rates the byte rate is that of the frame:
// FSIZE over the frame's duration (its blocks of 32 samples at the sampling frequency).
bool DtsRates(const BYTE* f, std::size_t length, std::uint32_t* bytesPerSec, std::uint32_t* blockAlign) {
  static constexpr std::uint32_t kRates[16] = {0, 8000, 16000, 32000, 0, 0, 11025, 22050,
                                               44100, 0, 0, 12000, 24000, 48000, 0, 0};
  static constexpr std::uint32_t kBitRates[29] = {
      32000,   56000,   64000,   96000,   112000,  128000,  192000,  224000,  256000,  320000,
      384000,  448000,  512000,  576000,  640000,  768000,  960000,  1024000, 1152000, 1280000,
      1344000, 1408000, 1411200, 1472000, 1536000, 1920000, 2048000, 3072000, 3840000};
  if (length < 11 || f[0] != 0x7F || f[1] != 0xFE || f[2] != 0x80 || f[3] != 0x01) return false;
  const std::uint32_t blocks = Bits(f, 39, 7) + 1;  // NBLKS: blocks of 32 samples, less one
  const std::uint32_t frameBytes = Bits(f, 46, 14) + 1;
  const std::uint32_t rate = kRates[Bits(f, 66, 4)];
  const std::uint32_t rateIndex = Bits(f, 70, 5);
  if (blocks < 6 || frameBytes < 96 || rate == 0) return false;
  *bytesPerSec = rateIndex < 29 ? kBitRates[rateIndex] / 8
                                : static_cast<std::uint32_t>(static_cast<std::uint64_t>(frameBytes) * rate / (blocks * 32));
  *blockAlign = frameBytes;
  return true;
}

// MPEG audio layer 1, 2 and 3 frame header: the bit rate index gives the byte rate. The block
// align is a frame's size for layers 1 and 2 when no frame needs the padding slot (the frame
// size is whole at the sampling frequency), else 1; layer 3 keeps 1, the unit its decoders take.
bool MpegAudioRates(const BYTE* f, std::size_t length, std::uint32_t* bytesPerSec, std::uint32_t* blockAlign) {
  static constexpr std::uint16_t kKbps[2][3][16] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 L1
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // L2
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},     // L3
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2/2.5 L1
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // L2
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};        // L3
  static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
  if (length < 4 || f[0] != 0xFF || (f[1] & 0xE0) != 0xE0) return false;
  const std::uint32_t version = (f[1] >> 3) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
  const std::uint32_t layerBits = (f[1] >> 1) & 3;  // 3 layer 1, 2 layer 2, 1 layer 3
  const std::uint32_t bitrateIndex = f[2] >> 4;
  const std::uint32_t rateIndex = (f[2] >> 2) & 3;
  if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
  const std::uint32_t layer = 4 - layerBits;
  const bool mpeg1 = version == 3;
  const std::uint32_t kbps = kKbps[mpeg1 ? 0 : 1][layer - 1][bitrateIndex];
  const std::uint32_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  *bytesPerSec = kbps * 1000 / 8;
  *blockAlign = 1;
  if (layer != 3) {
    // Layer 1: slots of 4 bytes, 384 samples; layer 2: bytes, 1152 samples.
    const std::uint32_t numerator = (layer == 1 ? 12 : 144) * kbps * 1000;
    if (numerator % rate == 0) *blockAlign = numerator / rate * (layer == 1 ? 4 : 1);
  }
  return true;
}

}  // namespace

std::size_t FirstFrameHead(const BYTE* payload, std::uint64_t length, BYTE flags, const BYTE* prefix,
                           std::uint64_t prefixLength, BYTE* out, std::size_t capacity) {
  if (payload == nullptr || out == nullptr) return 0;
  std::uint64_t skip = 0;
  if (flags & kLacingMask) {
    skip = LacingHeaderSize(payload, length, flags);
    if (skip == 0) return 0;
  }
  std::size_t written = 0;
  if (prefix != nullptr) {
    written = prefixLength < capacity ? static_cast<std::size_t>(prefixLength) : capacity;
    std::memcpy(out, prefix, written);
  }
  const std::uint64_t rest = length - skip;
  const std::size_t room = capacity - written;
  const std::size_t copy = rest < room ? static_cast<std::size_t>(rest) : room;
  if (copy != 0) std::memcpy(out + written, payload + skip, copy);
  return written + copy;
}

bool FrameHeaderRates(FrameRateCodec codec, const BYTE* frame, std::size_t length,
                      std::uint32_t* bytesPerSec, std::uint32_t* blockAlign) {
  if (frame == nullptr || bytesPerSec == nullptr || blockAlign == nullptr) return false;
  switch (codec) {
    case FrameRateCodec::Ac3: return Ac3Rates(frame, length, bytesPerSec, blockAlign);
    case FrameRateCodec::Eac3: return Eac3Rates(frame, length, bytesPerSec, blockAlign);
    case FrameRateCodec::Dts: return DtsRates(frame, length, bytesPerSec, blockAlign);
    case FrameRateCodec::MpegAudio: return MpegAudioRates(frame, length, bytesPerSec, blockAlign);
  }
  return false;
}
