// The COM runtime's UTF-8/UTF-16 conversion and case folding.
#include "platform/comrt/text.h"

namespace nv::comrt {

namespace {

// The lead byte's high bits give the sequence length and the later bytes carry six bits each:
// U+20AC becomes E2 82 AC.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    // Removing the offset leaves 20 bits, ten for each half: U+1F600 gives 0xF600, hence D83D
    // DE00.
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
  }
}

}  // namespace

bool Utf16ToUtf8(std::u16string_view in, std::string* out) {
  out->clear();
  bool clean = true;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    // The bound is checked before in[i + 1] is read; a high surrogate at the very end falls
    // through to the replacement branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
      clean = false;
    }
    AppendUtf8(c, out);
  }
  return clean;
}

bool Utf8ToUtf16(std::string_view in, std::u16string* out) {
  out->clear();
  bool clean = true;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    int extra;
    char32_t c;
    char32_t min;
    if (b < 0x80) {
      extra = 0, c = b, min = 0;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, c = b & 0x07, min = 0x10000;
    } else {
      AppendUtf16(0xFFFD, out);
      clean = false;
      ++i;
      continue;
    }
    if (extra == 0) {
      out->push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    std::size_t j = 1;
    // A sequence cut off by the end of the input fails here with j still 1, so just its lead byte
    // is skipped: a final E2 82 yields two U+FFFD.
    bool ok = i + static_cast<std::size_t>(extra) < in.size();
    for (; ok && j <= static_cast<std::size_t>(extra); ++j) {
      const auto t = static_cast<unsigned char>(in[i + j]);
      if ((t & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (t & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, below 0x80, and both bytes become one
    // U+FFFD.
    if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      AppendUtf16(0xFFFD, out);
      clean = false;
      i += j;  // skip the lead byte and the continuation bytes that were valid
      continue;
    }
    AppendUtf16(c, out);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return clean;
}

std::size_t WideLength(const char16_t* s) {
  if (s == nullptr) return 0;
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

std::u16string FoldCase(std::u16string_view s) {
  // Letters outside A to Z stay as they are, so names that differ in the case of an accented
  // letter remain different.
  std::u16string out(s);
  for (auto& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

}  // namespace nv::comrt
