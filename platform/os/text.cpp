// UTF-8/UTF-16 conversion and the thread's last-error value.
#include "platform/os/text.h"

#ifndef _WIN32

#include <cstring>

namespace {

// ERROR_SUCCESS and ERROR_INVALID_PARAMETER (declared with the registry functions).
constexpr DWORD kErrorSuccess = 0;
constexpr DWORD kErrorInvalidParameter = 87;

// One value per thread, so a failure on one thread does not overwrite the error another is about
// to read.
thread_local DWORD t_lastError = kErrorSuccess;

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from [p, end). Well-formed sequences follow the UTF-8 table of the
// Unicode standard (no overlong forms, no surrogates, nothing above U+10FFFF). An ill-formed
// sequence consumes its maximal well-formed prefix (at least one byte) and yields U+FFFD with
// *bad set, so that one replacement stands for each maximal ill-formed subsequence.
const unsigned char* DecodeUtf8(const unsigned char* p, const unsigned char* end, char32_t* out, bool* bad) {
  // Read without a bounds check, so the caller must ensure p < end.
  const unsigned char lead = *p;
  *bad = false;
  if (lead < 0x80) {
    *out = lead;
    return p + 1;
  }
  int trail;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value;
  // C0 and C1 are left out because they could only start overlong forms of ASCII; with stray trail
  // bytes and F5 to FF they reach the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    value = lead & 0x0F;
    // After E0, a second byte below A0 would encode a value under U+0800, which has a shorter
    // form.
    if (lead == 0xE0) low = 0xA0;
    // After ED, a second byte above 9F would give a surrogate, D800 to DFFF.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    value = lead & 0x07;
    // After F0, a second byte below 90 would encode a value under U+10000, an overlong form.
    if (lead == 0xF0) low = 0x90;
    // After F4, a second byte above 8F would pass U+10FFFF.
    if (lead == 0xF4) high = 0x8F;
  } else {
    *out = kReplacement;
    *bad = true;
    return p + 1;
  }
  const unsigned char* q = p + 1;
  for (int i = 0; i < trail; ++i) {
    // Only the first trail byte has a narrowed range.
    const unsigned char lo = i == 0 ? low : 0x80;
    const unsigned char hi = i == 0 ? high : 0xBF;
    if (q == end || *q < lo || *q > hi) {
      *out = kReplacement;
      *bad = true;
      // The byte that broke the sequence is not consumed and is decoded next as a lead: E2 82 41
      // gives one U+FFFD and then the letter A.
      return q;
    }
    // Each trail byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro sign.
    value = (value << 6) | (*q & 0x3F);
    ++q;
  }
  *out = value;
  return q;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD dwError) { t_lastError = dwError; }

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
  // Of the negative lengths only -1 is accepted. A null output buffer is allowed only with
  // cchWideChar 0, the counting mode.
  if (CodePage != CP_UTF8 || lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 ||
      cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr)) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  if ((dwFlags & ~MB_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // The + 1 takes in the terminating zero, so it is converted and counted like any other
  // character.
  const std::size_t length =
      cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  const unsigned char* const end = p + length;
  const bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
  const bool counting = cchWideChar == 0;
  int written = 0;
  while (p < end) {
    char32_t cp;
    bool bad;
    p = DecodeUtf8(p, end, &cp, &bad);
    // Checked before the counting branch, so strict mode rejects bad input even when only the size
    // is asked for.
    if (bad && strict) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    const int units = cp >= 0x10000 ? 2 : 1;
    if (counting) {
      // The count must itself fit the int result.
      if (written > 0x7FFFFFFF - units) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      written += units;
      continue;
    }
    // Tests room for the whole character, so a surrogate pair is never split at the end of the
    // buffer.
    if (written + units > cchWideChar) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    if (units == 2) {
      // U+1F600 leaves v = 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
      // give DE00.
      const char32_t v = cp - 0x10000;
      lpWideCharStr[written++] = static_cast<WCHAR>(0xD800 + (v >> 10));
      lpWideCharStr[written++] = static_cast<WCHAR>(0xDC00 + (v & 0x3FF));
    } else {
      lpWideCharStr[written++] = static_cast<WCHAR>(cp);
    }
  }
  return written;
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar) {
  // The two default-character arguments must be null: unpaired surrogates are replaced by U+FFFD,
  // not by a caller's choice.
  if (CodePage != CP_UTF8 || lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 ||
      cbMultiByte < 0 || (cbMultiByte > 0 && lpMultiByteStr == nullptr) || lpDefaultChar != nullptr ||
      lpUsedDefaultChar != nullptr) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  if ((dwFlags & ~WC_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  std::size_t length = 0;
  if (cchWideChar == -1) {
    while (lpWideCharStr[length] != 0) ++length;
    // Counts the zero itself, so the output is terminated too.
    ++length;
  } else {
    length = static_cast<std::size_t>(cchWideChar);
  }
  const bool strict = (dwFlags & WC_ERR_INVALID_CHARS) != 0;
  const bool counting = cbMultiByte == 0;
  int written = 0;
  for (std::size_t i = 0; i < length; ++i) {
    char32_t cp = lpWideCharStr[i];
    // The test i + 1 < length comes before the reads of the next unit, so a high surrogate at the
    // very end stays unpaired instead of reading past the input.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && lpWideCharStr[i + 1] >= 0xDC00 &&
        lpWideCharStr[i + 1] <= 0xDFFF) {
      // Reverses the split: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lpWideCharStr[i + 1] - 0xDC00);
      // Skips the low half, which the loop would otherwise meet again as an unpaired surrogate.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (strict) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      cp = kReplacement;
    }
    // Encoding into a local array first gives the length n, which both the counting and the
    // writing path need.
    unsigned char bytes[4];
    int n;
    if (cp < 0x80) {
      bytes[0] = static_cast<unsigned char>(cp);
      n = 1;
    } else if (cp < 0x800) {
      // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
      bytes[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      bytes[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      n = 2;
    } else if (cp < 0x10000) {
      bytes[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      n = 4;
    }
    if (counting) {
      // Subtracting on the right keeps the test itself from overflowing an int.
      if (written > 0x7FFFFFFF - n) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      written += n;
      continue;
    }
    // Only complete sequences are written, so on failure the buffer holds whole characters,
    // without an added zero.
    if (written + n > cbMultiByte) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(lpMultiByteStr + written, bytes, static_cast<std::size_t>(n));
    written += n;
  }
  return written;
}

#endif
