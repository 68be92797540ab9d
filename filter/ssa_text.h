// The text of an SSA or ASS dialogue block, as the subtitle pin delivers it.
#pragma once

#include <cstdint>

#include "platform/com/types.h"

// An SSA and ASS dialogue block holds ReadOrder, Layer, Style, Name, MarginL, MarginR, MarginV
// and Effect before the text. Writes the text without override blocks ("{...}"; an unclosed brace
// is text) and with every "\N" turned into CR LF into out (room for length bytes; out may be data
// itself, as no byte is written ahead of the byte being read). Returns the bytes written, or -1
// when the block has fewer than eight commas.
std::int64_t StripSsaFields(const BYTE* data, std::uint64_t length, BYTE* out);
