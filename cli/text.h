// Text conversion for mkvsplit's output. Inline, so that the tests that build cli sources into
// themselves need no extra source for it.
#pragma once

#include <string>
#include <string_view>

#include "platform/os/text.h"

// UTF-16 text as UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string Utf8(std::u16string_view text) {
  std::string out;
  if (text.empty()) return out;
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return out;
  out.resize(static_cast<std::size_t>(size));
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}
