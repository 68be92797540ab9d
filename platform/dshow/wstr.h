// Zero-terminated WCHAR strings (UTF-16 on every platform) for names of pins and filters.
#pragma once

#include <cstddef>

#include "platform/com/types.h"

// Length in WCHARs without the zero (0 for null).
inline std::size_t NvWideLength(const WCHAR* s) {
  std::size_t n = 0;
  if (s != nullptr) {
    while (s[n] != 0) ++n;
  }
  return n;
}

// Compares like wcscmp; null equals the empty string.
inline int NvWideCompare(const WCHAR* a, const WCHAR* b) {
  static const WCHAR kEmpty[1] = {0};
  if (a == nullptr) a = kEmpty;
  if (b == nullptr) b = kEmpty;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<int>(static_cast<unsigned>(*a)) - static_cast<int>(static_cast<unsigned>(*b));
}

// Copies src into dst (capacity WCHARs, above 0), cutting it to capacity - 1 and terminating.
inline void NvWideCopy(WCHAR* dst, std::size_t capacity, const WCHAR* src) {
  std::size_t n = NvWideLength(src);
  if (n >= capacity) n = capacity - 1;
  for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
  dst[n] = 0;
}
