// UTF-8 to UTF-16 (and back) with the Win32 conventions for counting, sizes and errors.
#include <gtest/gtest.h>

#include <string>

#include "platform/os/text.h"

namespace {

constexpr DWORD kInvalidParameter = 87;  // ERROR_INVALID_PARAMETER

// Each row goes through a counting call, a converting call and, when the expected text has no
// U+FFFD, a conversion back to UTF-8. The count is in UTF-16 units, not characters: the four-byte
// row expects 2.
TEST(Text, Utf8ToUtf16Cases) {
  struct Row {
    const char* name;
    std::string in;
    std::u16string out;
  };
  // The number of U+FFFD depends on how far a sequence could still have been valid. E2 82 is a
  // proper start of a three-byte character, so both bytes become one U+FFFD. After E0 the byte 80
  // is out of range, so E0 and each 80 are replaced separately, giving three.
  const Row rows[] = {
      {"ascii", "Hi there", u"Hi there"},
      {"two-byte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
      {"four-byte to a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"embedded zero is converted", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"CR LF", "Hi\r\nthere", u"Hi\r\nthere"},
      // Ill-formed input: one U+FFFD per maximal ill-formed subsequence.
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong three-byte", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"surrogate code point", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated sequence then ascii", "\xE2\x82z", u"\uFFFDz"},
      {"truncated at the end", "ab\xF0\x9F\x98", u"ab\uFFFD"},
  };
  for (const Row& row : rows) {
    // The explicit length keeps the embedded zero as data, 3 bytes in and 3 units out, and no
    // terminator is added to the count.
    const int length = static_cast<int>(row.in.size());
    // Counting first, then converting into a buffer of exactly that size.
    const int needed = MultiByteToWideChar(CP_UTF8, 0, row.in.data(), length, nullptr, 0);
    EXPECT_EQ(needed, static_cast<int>(row.out.size())) << row.name;
    // The four extra '#' units lie beyond the size passed to the converting call, so an overrun
    // changes the first of them.
    std::u16string buffer(static_cast<size_t>(needed) + 4, u'#');
    const int written = MultiByteToWideChar(CP_UTF8, 0, row.in.data(), length,
                                            reinterpret_cast<LPWSTR>(buffer.data()), needed);
    EXPECT_EQ(written, needed) << row.name;
    EXPECT_EQ(buffer.substr(0, static_cast<size_t>(written)), row.out) << row.name;
    EXPECT_EQ(buffer[static_cast<size_t>(written)], u'#') << row.name << ": wrote past the count";

    // The round trip of well-formed text gives the bytes back.
    if (row.out.find(u'\uFFFD') == std::u16string::npos) {
      // Sized to the original bytes with no room for a terminator, which an explicit length does
      // not produce. Rows with U+FFFD are left out because the replaced bytes cannot be recovered.
      std::string back(row.in.size(), '\0');
      const int bytes = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(row.out.data()),
                                            static_cast<int>(row.out.size()), back.data(),
                                            static_cast<int>(back.size()), nullptr, nullptr);
      EXPECT_EQ(bytes, length) << row.name;
      EXPECT_EQ(back, row.in) << row.name;
    }
  }
}

TEST(Text, TerminatedInputAndErrors) {
  // -1: up to and including the zero, which is counted and written.
  WCHAR out[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, out, 8), 4);
  EXPECT_EQ(out[3], 0);

  // Too small a buffer fails and says so.
  SetLastError(0);
  // Six units are needed and three are offered: the result is 0, not a partial count.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcdef", 6, out, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A surrogate pair does not fit in the last single unit.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xF0\x9F\x98\x80", 5, out, 2), 0);
  // The letter takes one of the two units and the pair needs two, three in all.
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // Strict conversion refuses ill-formed input.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\x80", 2, out, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "ok", 2, out, 8), 2);

  // Each row spoils one argument and keeps the others valid, so the expected error can only come
  // from that argument.
  struct Row {
    const char* name;
    UINT codePage;
    DWORD flags;
    const char* in;
    int length;
    WCHAR* buffer;
    int size;
    DWORD error;
  };
  const Row rows[] = {
      {"other code page", 1252, 0, "a", 1, out, 8, kInvalidParameter},
      {"null input", CP_UTF8, 0, nullptr, 1, out, 8, kInvalidParameter},
      {"zero length", CP_UTF8, 0, "a", 0, out, 8, kInvalidParameter},
      {"length below -1", CP_UTF8, 0, "a", -2, out, 8, kInvalidParameter},
      {"null buffer with a size", CP_UTF8, 0, "a", 1, nullptr, 8, kInvalidParameter},
      {"negative size", CP_UTF8, 0, "a", 1, out, -1, kInvalidParameter},
      {"unknown flag", CP_UTF8, 0x1, "a", 1, out, 8, ERROR_INVALID_FLAGS},
  };
  for (const Row& row : rows) {
    // Cleared for each row, so an error left by the previous row cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(row.codePage, row.flags, row.in, row.length, row.buffer, row.size), 0) << row.name;
    EXPECT_EQ(GetLastError(), row.error) << row.name;
  }
}

TEST(Text, Utf16ToUtf8ReplacesUnpairedSurrogates) {
  // The literal is split because a hex escape takes every hex digit after it, and 'b' is one. The
  // four units are a, a high surrogate followed by a non-surrogate, b, and a low surrogate with
  // nothing before it to pair with.
  const char16_t text[] = u"a\xD800" u"b\xDC00";
  char out[16];
  const int n = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(text), 4, out, sizeof out, nullptr, nullptr);
  // Each unpaired surrogate becomes the three bytes of U+FFFD, so n is 1 + 3 + 1 + 3 = 8.
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, reinterpret_cast<LPCWSTR>(text), 4, out, sizeof out,
                                nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // With -1 the terminator counts here too: three bytes for U+20AC plus the zero.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(u"\u20AC"), -1, nullptr, 0, nullptr, nullptr), 4);
}

}  // namespace
