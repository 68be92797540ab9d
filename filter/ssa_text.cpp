// The dialogue text of an SSA or ASS block without its leading fields and override blocks.
#include "filter/ssa_text.h"

std::int64_t StripSsaFields(const BYTE* data, std::uint64_t length, BYTE* out) {
  std::uint64_t i = 0;
  // The increment also runs after the eighth comma, which leaves i on the first text byte.
  for (int commas = 0; commas < 8; ++i) {
    if (i >= length) return -1;
    if (data[i] == ',') ++commas;
  }
  std::uint64_t n = 0;
  while (i < length) {
    const BYTE c = data[i];
    if (c == '{') {
      // An override block runs to the next '}'; an unclosed brace is text.
      std::uint64_t close = i + 1;
      while (close < length && data[close] != '}') ++close;
      if (close < length) {
        i = close + 1;
        continue;
      }
    } else if (c == '\\' && i + 1 < length && data[i + 1] == 'N') {
      out[n++] = '\r';
      out[n++] = '\n';
      i += 2;
      continue;
    }
    out[n++] = c;
    ++i;
  }
  return static_cast<std::int64_t>(n);
}
