// Strings for mkvsplit's output, JSON and text alike: every string it prints is valid UTF-8
// (bytes that are not are each replaced by U+FFFD), JSON strings are escaped as JSON wants, and
// text shows control characters escaped, so that a track name holding a newline or a terminal
// escape code cannot break a line or reach the terminal. Application thread only.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

// text as a JSON string literal: quotes and backslashes escaped, control characters as \uXXXX
// (\n, \t, \r as those), invalid UTF-8 bytes replaced by U+FFFD.
std::string JsonQuoted(std::string_view text);

// text for a text line: invalid UTF-8 bytes replaced by U+FFFD, control characters (below 0x20,
// and 0x7F) written as \n, \r, \t or \xHH; everything else as it is.
std::string PrintableText(std::string_view text);
// The same for text of several lines: the newlines that end them are kept.
std::string PrintableLines(std::string_view text);

// The length of the valid UTF-8 sequence at the start of text (1 to 4), or 0 when its first byte
// does not begin one (a stray continuation byte, an overlong form, a surrogate, a value past
// U+10FFFF, a sequence cut short).
std::size_t Utf8SequenceLength(std::string_view text);

// JSON text made by another part of the system (the media type describer) in the output's
// contract: every object key in snake_case (camelCase split at its capitals, "formatSize" to
// "format_size"), the keys of renames replaced by their new names first, invalid UTF-8 inside
// strings replaced. The text must be well-formed JSON.
std::string NormalizedJson(std::string_view json,
                           std::initializer_list<std::pair<std::string_view, std::string_view>> renames = {});

// The media type describer's JSON (mediatype/describe.h) in the output's contract: NormalizedJson
// with "formattype" named "format_type" and MPEG2VIDEOINFO's "flags" "mpeg2_flags" (a sample's
// "flags" are its S,D,P letters).
std::string NormalizedMediaTypeJson(std::string_view json);

// The describer's text lines in the same terms, for text output: every KEY= of its key=value
// pairs in snake_case with the JSON's names ("format" is "format_type", "samplesize"
// "sample_size", "formatsize" "format_size", MPEG2VIDEOINFO's "flags" "mpeg2_flags"), the two
// booleans as yes / no, the frame time followed by its rate ("avg_time_per_frame=400000 (25 fps)"),
// and control characters escaped (PrintableLines).
std::string NormalizedMediaTypeText(std::string_view text);
