// Reading mkvsplit's command line: the one line a bad argument gets, and the values options take
// (times, numbers). Inline, so that the tests that build cli sources into themselves need no extra
// source for it. Application thread only.
//
// A usage error is one line on stderr that names the argument and says what is wrong with it:
//
//   mkvsplit play: --start: 'abc' is not a time (seconds, or [HH:]MM:SS[.mmm])
//
// and the command exits with status 2 (main then points at the command's help).
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/com/types.h"

struct CliUsageState {
  const char* command = nullptr;  // the command being run, for the message's prefix
  bool reported = false;          // a usage error was written
};

inline CliUsageState& CliUsage() {
  static CliUsageState state;
  return state;
}

// Writes "mkvsplit CMD: MESSAGE" to stderr and returns -1 (what the option parsers return for a
// usage error).
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline int UsageError(const char* format, ...) {
  CliUsageState& state = CliUsage();
  if (state.command != nullptr) {
    std::fprintf(stderr, "mkvsplit %s: ", state.command);
  } else {
    std::fputs("mkvsplit: ", stderr);
  }
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  state.reported = true;
  return -1;
}

// What a time value may look like, for the messages.
#define NV_TIME_FORMS "seconds, or [HH:]MM:SS[.mmm]"

// The largest time an option takes: REFERENCE_TIME's range in whole seconds, with room.
inline constexpr std::uint64_t kMaxTimeSeconds = 900000000000ull;

namespace cli_args_detail {

// Reads digits at *p into *value (at most 18 of them); false when there are none or too many.
inline bool Digits(const char** p, std::uint64_t* value, int* count) {
  *value = 0;
  *count = 0;
  while (**p >= '0' && **p <= '9') {
    if (*count == 18) return false;
    *value = *value * 10 + static_cast<std::uint64_t>(**p - '0');
    ++*count;
    ++*p;
  }
  return *count > 0;
}

// ".ddddddd" at *p as 100 ns units (digits past the seventh are dropped); true when there is none.
inline bool Fraction(const char** p, std::uint64_t* units) {
  *units = 0;
  if (**p != '.') return true;
  ++*p;
  int count = 0;
  while (**p >= '0' && **p <= '9') {
    if (count < 7) *units = *units * 10 + static_cast<std::uint64_t>(**p - '0');
    ++count;
    ++*p;
  }
  if (count == 0) return false;
  for (int i = count; i < 7; ++i) *units *= 10;
  return true;
}

}  // namespace cli_args_detail

// A time as options take it, into 100 ns units: decimal seconds ("12", "2.5") or a clock time
// [HH:]MM:SS[.fraction] whose minutes and seconds (after the first field) are below 60. No sign,
// no exponent, at most kMaxTimeSeconds. False for anything else.
inline bool ParseTimeText(const char* text, REFERENCE_TIME* out) {
  using namespace cli_args_detail;
  if (text == nullptr) return false;
  const char* p = text;
  std::uint64_t fields[3] = {0, 0, 0};
  int fieldCount = 0;
  for (;;) {
    int digits = 0;
    if (fieldCount == 3 || !Digits(&p, &fields[fieldCount], &digits)) return false;
    ++fieldCount;
    if (*p != ':') break;
    ++p;
  }
  std::uint64_t fraction = 0;
  if (!Fraction(&p, &fraction) || *p != 0) return false;
  std::uint64_t seconds = fields[0];
  for (int i = 1; i < fieldCount; ++i) {
    if (fields[i] >= 60) return false;
    if (seconds > kMaxTimeSeconds) return false;
    seconds = seconds * 60 + fields[i];
  }
  if (seconds > kMaxTimeSeconds) return false;
  *out = static_cast<REFERENCE_TIME>(seconds * 10000000ull + fraction);
  return true;
}

// A whole number from low to high, decimal digits only. False for anything else.
inline bool ParseCountText(const char* text, long long low, long long high, long long* out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != 0 || value < low || value > high) return false;
  *out = value;
  return true;
}

// The value after option argv[*i], advancing *i to it; null (with the usage error written) when
// the command line ends there. what says what the value is ("a time (" NV_TIME_FORMS ")").
inline const char* OptionValue(int argc, char** argv, int* i, const char* what) {
  if (*i + 1 >= argc) {
    UsageError("%s: the value is missing (%s)", argv[*i], what);
    return nullptr;
  }
  return argv[++*i];
}
