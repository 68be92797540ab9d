// Text helpers of the COM runtime: UTF-8 <-> UTF-16 and ASCII case folding of 16-bit names.
#pragma once

#include <string>
#include <string_view>

namespace nv::comrt {

// Converts UTF-16 to UTF-8; a lone surrogate becomes U+FFFD. Returns false only when one was met.
bool Utf16ToUtf8(std::u16string_view in, std::string* out);
// Converts UTF-8 to UTF-16; malformed sequences become U+FFFD. Returns false when one was met.
bool Utf8ToUtf16(std::string_view in, std::u16string* out);

// Length of a zero-terminated 16-bit string (0 for null).
std::size_t WideLength(const char16_t* s);

// ASCII lower case, the folding under which registry names compare equal.
std::u16string FoldCase(std::u16string_view s);

}  // namespace nv::comrt
