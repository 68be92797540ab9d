/*
 * Builds the literal byte by byte, comparing as unsigned so that UTF-8 bytes from 0x80 up are not
 * taken for control characters.
 */
#include "cli/json.h"

#include <cstdio>

std::string JsonQuoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}
