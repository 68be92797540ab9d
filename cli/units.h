// The human forms of mkvsplit's text output: times as seconds ("6.037 s") or clock times
// ("00:01:02.500"), rates ("29.97 fps"), counts with their noun ("2 channels"). JSON output
// gives the raw values instead (docs/CLI.md). Inline, so that the tests that build cli sources
// into themselves need no extra source for it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/com/types.h"

// value with at most `decimals` decimals, trailing zeros (and a trailing point) dropped.
inline std::string TrimmedNumber(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string out = text;
  if (out.find('.') != std::string::npos) {
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
  }
  if (out == "-0") out = "0";
  return out;
}

// A time in 100 ns units as seconds to the millisecond: "6.037 s", "7 s", "-1 s".
inline std::string FormatSeconds(REFERENCE_TIME t) {
  return TrimmedNumber(static_cast<double>(t) / 1e7, 3) + " s";
}

// A time in 100 ns units as [-]HH:MM:SS.mmm (rounded to the millisecond).
inline std::string FormatClock(REFERENCE_TIME t) {
  const bool negative = t < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(t) : static_cast<std::uint64_t>(t);
  const std::uint64_t ms = (magnitude + 5000) / 10000;
  char text[48];
  std::snprintf(text, sizeof text, "%s%02llu:%02llu:%02llu.%03llu", negative ? "-" : "",
                static_cast<unsigned long long>(ms / 3600000), static_cast<unsigned long long>(ms / 60000 % 60),
                static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000));
  return text;
}

// "29.97 fps", "25 fps", "23.976 fps".
inline std::string FormatFrameRate(double fps) { return TrimmedNumber(fps, 3) + " fps"; }

// "48000 Hz", "44100 Hz", "22050.5 Hz".
inline std::string FormatHertz(double hz) { return TrimmedNumber(hz, 3) + " Hz"; }

// "1 channel", "2 channels" (noun: the singular; an s is added for any other count).
inline std::string FormatCount(std::uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// A byte count with its unit: "512 bytes", "1.5 KiB", "12.3 MiB", "2.1 GiB".
inline std::string FormatBytes(std::uint64_t bytes) {
  if (bytes < 1024) return FormatCount(bytes, "byte");
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  return TrimmedNumber(value, 1) + " " + units[unit];
}
