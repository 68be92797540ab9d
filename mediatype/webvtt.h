// WebVTT cues in the WebM form (D_WEBVTT/SUBTITLES, D_WEBVTT/CAPTIONS): a block holds the cue
// identifier line, the cue settings line and then the cue text; each line ends with LF (CR LF
// and CR are taken too). What is shown is the text alone: the identifier and the settings
// (position, alignment) are dropped. Pure; safe on any thread.
#pragma once

#include <cstdint>

#include "platform/com/types.h"

// The offset in data[0, length) at which the cue text starts: after the second line break, or
// length when the block has fewer than two (no text).
inline std::uint64_t WebVttCueTextOffset(const BYTE* data, std::uint64_t length) {
  std::uint64_t at = 0;
  for (int line = 0; line < 2; ++line) {
    while (at < length && data[at] != '\n' && data[at] != '\r') ++at;
    if (at >= length) return length;
    if (data[at] == '\r' && at + 1 < length && data[at + 1] == '\n') ++at;
    ++at;
  }
  return at;
}
