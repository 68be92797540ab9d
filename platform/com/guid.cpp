// GUID text in registry form: formatting and parsing.
#include "platform/com/guid.h"

#include <cstdio>
#include <cstring>

// Converts GUIDs to and from text. FormatGuid writes upper-case hex in braces, cut short but still
// zero-terminated if size is below 39. ParseGuid checks length and dashes first, then has HexValue
// read each fixed-width field.
char* FormatGuid(const GUID& g, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  std::snprintf(buffer, size, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buffer;
}

namespace {

// Takes exactly that many hex digits of either case and leaves *out unset on failure; "1F" gives 1
// * 16 + 15 = 31.
bool HexValue(const char* text, int digits, unsigned long long* out) {
  unsigned long long value = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = text[i];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return false;
    value = value * 16 + static_cast<unsigned>(v);
  }
  *out = value;
  return true;
}

}  // namespace

bool ParseGuid(const char* text, GUID* out) {
  if (text == nullptr || out == nullptr) return false;
  const std::size_t length = std::strlen(text);
  // A brace at one end only fails: 37 characters match neither accepted length.
  const bool braces = length == 38 && text[0] == '{' && text[37] == '}';
  if (!braces && length != 36) return false;
  const char* p = braces ? text + 1 : text;
  if (p[8] != '-' || p[13] != '-' || p[18] != '-' || p[23] != '-') return false;
  unsigned long long v;
  // Filled locally so that *out stays unchanged when a later field is malformed.
  GUID g{};
  if (!HexValue(p, 8, &v)) return false;
  g.Data1 = static_cast<DWORD>(v);
  if (!HexValue(p + 9, 4, &v)) return false;
  g.Data2 = static_cast<WORD>(v);
  if (!HexValue(p + 14, 4, &v)) return false;
  g.Data3 = static_cast<WORD>(v);
  // The step from 21 to 24 skips the dash at 23.
  const int offsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!HexValue(p + offsets[i], 2, &v)) return false;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  *out = g;
  return true;
}
