// a x b / d rounded up, exact over the whole 128-bit product, in 64-bit arithmetic only: 32-bit
// targets have no 128-bit integer type. The quotient is returned modulo 2^64 (as a 128-bit
// quotient cast to 64 bits would be); d must not be 0.
#pragma once

#include <cstdint>

namespace nvfilter {

constexpr std::uint64_t MulDivRoundUp(std::uint64_t a, std::uint64_t b, std::uint64_t d) {
  // The product as hi:lo from four 32 x 32 partial products.
  const std::uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32;
  const std::uint64_t bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
  const std::uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
  const std::uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  std::uint64_t lo = (mid << 32) | (ll & 0xFFFFFFFFu);
  std::uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  // + (d - 1) for the rounding up, with its carry.
  const std::uint64_t before = lo;
  lo += d - 1;
  if (lo < before) ++hi;
  // hi:lo / d by shifting one bit at a time: the remainder stays below d, so it fits once the bit
  // shifted out of its top is taken into account.
  std::uint64_t quotient = 0, remainder = 0;
  for (int bit = 127; bit >= 0; --bit) {
    const bool top = (remainder >> 63) != 0;
    const std::uint64_t next = bit >= 64 ? (hi >> (bit - 64)) & 1u : (lo >> bit) & 1u;
    remainder = (remainder << 1) | next;
    quotient <<= 1;
    if (top || remainder >= d) {
      remainder -= d;
      quotient |= 1u;
    }
  }
  return quotient;
}

}  // namespace nvfilter
