// a x b / d rounded up in 64-bit arithmetic (filter/mul_div.h), against the 128-bit integer this
// compiler has (32-bit targets do not, which is why the filter does without it).
#include "filter/mul_div.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace {

__extension__ typedef unsigned __int128 U128;

std::uint64_t Reference(std::uint64_t a, std::uint64_t b, std::uint64_t d) {
  return static_cast<std::uint64_t>((static_cast<U128>(a) * b + (d - 1)) / d);
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

static_assert(nvfilter::MulDivRoundUp(7, 3, 2) == 11);
static_assert(nvfilter::MulDivRoundUp(0, kMax, 1) == 0);

// Edge values: products just below, at and above 2^64 and 2^127, exact quotients and those one
// short of exact, divisors of 1, 100 ns, a million and near 2^64, and a quotient past 2^64
// (returned modulo 2^64, as the 128-bit cast did). The Cluster times the seek converts come in at
// most 2^63 - 1, times 100.
TEST(MulDivRoundUp, EdgeValuesMatchTheWideProduct) {
  const std::uint64_t values[] = {0,
                                  1,
                                  2,
                                  99,
                                  100,
                                  101,
                                  999999,
                                  1000000,
                                  1000001,
                                  0xFFFFFFFFu,
                                  0x100000000u,
                                  0x100000001u,
                                  (1ull << 63) - 1,
                                  1ull << 63,
                                  kMax - 1,
                                  kMax};
  for (std::uint64_t a : values) {
    for (std::uint64_t b : values) {
      for (std::uint64_t d : values) {
        if (d == 0) continue;
        ASSERT_EQ(nvfilter::MulDivRoundUp(a, b, d), Reference(a, b, d)) << a << " x " << b << " / " << d;
      }
    }
  }
}

TEST(MulDivRoundUp, RandomOperandsMatchTheWideProduct) {
  std::mt19937_64 random(20261225);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t a = random() >> (random() % 64);
    const std::uint64_t b = random() >> (random() % 64);
    const std::uint64_t d = (random() >> (random() % 64)) | 1u;
    ASSERT_EQ(nvfilter::MulDivRoundUp(a, b, d), Reference(a, b, d)) << a << " x " << b << " / " << d;
  }
}

}  // namespace
