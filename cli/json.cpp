/*
 * Makes text fit for output: as quoted JSON strings, as printable plain text, and with the key
 * names of media type descriptions brought to one snake_case style. The quoting and printing
 * functions share AppendRepaired, which replaces invalid UTF-8 and leaves the ASCII characters to
 * a callback. The normalizers scan their input once from left to right, rewriting keys through
 * SnakeCase and passing most of the rest through. No state is kept between calls.
 */
#include "cli/json.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

std::string SnakeCase(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 4);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c >= 'A' && c <= 'Z') {
      // A capital after a small letter or digit starts a word ("sampleSize"); a run of capitals
      // stays one word ("cbSize" to "cb_size", "formatTag" to "format_tag").
      const bool afterSmall = i > 0 && ((key[i - 1] >= 'a' && key[i - 1] <= 'z') || (key[i - 1] >= '0' && key[i - 1] <= '9'));
      if (afterSmall) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// Appends text to out with every byte that does not begin a valid UTF-8 sequence replaced by
// U+FFFD; ascii(out, c) appends each byte below 0x80 as the caller's format wants it.
template <class Ascii>
void AppendRepaired(std::string* out, std::string_view text, Ascii ascii) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char u = static_cast<unsigned char>(text[i]);
    if (u < 0x80) {
      ascii(out, static_cast<char>(u));
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      *out += kReplacement;
      // Moves on by a single byte, so decoding can pick up again at the very next one. The cut-off
      // sequence E2 82 therefore gives two replacement characters.
      ++i;
    } else {
      out->append(text.data() + i, length);
      i += length;
    }
  }
}

}  // namespace

// Returns the length in bytes of the sequence at the start of text, or 0 when it is empty, invalid
// or cut off. Only the second byte has a range that depends on the first; later ones are always 80
// to BF.
std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads below, which rely on all bytes of the sequence being there.
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

std::string JsonQuoted(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  AppendRepaired(&out, text, [](std::string* o, char c) {
    if (c == '"' || c == '\\') {
      *o += '\\';
      *o += c;
    } else if (c == '\n') {
      *o += "\\n";
    } else if (c == '\t') {
      *o += "\\t";
    } else if (c == '\r') {
      *o += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      *o += escape;
    } else {
      *o += c;
    }
  });
  return out + "\"";
}

// Keeps line feeds as line ends and escapes the other control characters. A last line without a
// line feed does not gain one.
std::string PrintableLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    out += PrintableText(text.substr(begin, end - begin));
    if (end < text.size()) out += '\n';
    begin = end + 1;
  }
  return out;
}

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendRepaired(&out, text, [](std::string* o, char c) {
    if (c == '\n') {
      *o += "\\n";
    } else if (c == '\r') {
      *o += "\\r";
    } else if (c == '\t') {
      *o += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      // Meant for reading, not for decoding: a backslash already in the text is not doubled, so an
      // escape and the same characters typed out look alike.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      *o += escape;
    } else {
      *o += c;
    }
  });
  return out;
}

std::string NormalizedJson(std::string_view json,
                           std::initializer_list<std::pair<std::string_view, std::string_view>> renames) {
  std::string out;
  out.reserve(json.size() + json.size() / 8);
  for (std::size_t i = 0; i < json.size();) {
    if (json[i] != '"') {
      out += json[i++];
      continue;
    }
    // A string: its raw contents up to the closing quote (escapes kept as they are).
    std::size_t end = i + 1;
    while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
    // Skipping an escape moves two bytes and can step past the end when the input stops after a
    // backslash. The clamp keeps substr in range; an unterminated string is closed by the quote
    // added below.
    if (end > json.size()) end = json.size();
    const std::string_view body = json.substr(i + 1, end - i - 1);
    std::size_t next = end + 1;
    while (next < json.size() && (json[next] == ' ' || json[next] == '\n' || json[next] == '\t')) ++next;
    // A string followed by a colon, with or without blanks between, is a key; any other is a value
    // and keeps its spelling.
    const bool key = next < json.size() && json[next] == ':';
    out += '"';
    if (key) {
      std::string_view name = body;
      for (const auto& rename : renames) {
        // Compared with the key as it was written, before SnakeCase. The pairs are tried in order,
        // so the result of one could be matched by a later one.
        if (name == rename.first) name = rename.second;
      }
      out += SnakeCase(name);
    } else {
      // ASCII passes unchanged because the body still holds its original escapes; escaping again
      // would double the backslashes.
      AppendRepaired(&out, body, [](std::string* o, char c) { *o += c; });
    }
    out += '"';
    i = end + 1;
  }
  return out;
}

std::string NormalizedMediaTypeJson(std::string_view json) {
  return NormalizedJson(json, {{"formattype", "format_type"}, {"flags", "mpeg2_flags"}});
}

std::string NormalizedMediaTypeText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t i = 0;
  while (i < text.size()) {
    // A token: a run of key characters right after the start of a line or a space.
    const bool tokenStart = i == 0 || text[i - 1] == ' ' || text[i - 1] == '\n';
    std::size_t end = i;
    while (tokenStart && end < text.size() &&
           ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= 'A' && text[end] <= 'Z') ||
            (text[end] >= '0' && text[end] <= '9') || text[end] == '_')) {
      ++end;
    }
    // Without a key directly followed by "=", one character is copied. The rest of that word then
    // follows singly too, as its characters do not come after a space or line start.
    if (end == i || end >= text.size() || text[end] != '=') {
      out += text[i++];
      continue;
    }
    std::string_view key = text.substr(i, end - i);
    if (key == "format") key = "format_type";
    if (key == "samplesize") key = "sample_size";
    if (key == "formatsize") key = "format_size";
    if (key == "flags") key = "mpeg2_flags";
    // The renames come first because these all-lowercase names give SnakeCase no capital to split
    // at.
    const std::string name = SnakeCase(key);
    std::size_t valueEnd = end + 1;
    while (valueEnd < text.size() && text[valueEnd] != ' ' && text[valueEnd] != '\n') ++valueEnd;
    const std::string_view value = text.substr(end + 1, valueEnd - end - 1);
    out += name;
    out += '=';
    if ((name == "fixed" || name == "temporal") && (value == "0" || value == "1")) {
      out += value == "1" ? "yes" : "no";
    } else {
      out.append(value.data(), value.size());
      if (name == "avg_time_per_frame") {
        char* stop = nullptr;
        const std::string digits(value);
        const double units = std::strtod(digits.c_str(), &stop);
        // The rate is added only if the entire value is a positive number, which also rules out
        // dividing by zero.
        if (stop != digits.c_str() && *stop == 0 && units > 0) {
          char rate[48];
          // The value is in 100 ns units: 400000 gives 1e7 / 400000 = 25.000, and trimming the
          // zeros and the dot leaves " (25 fps)".
          std::snprintf(rate, sizeof rate, " (%.3f", 1e7 / units);
          std::string shown = rate;
          while (shown.back() == '0') shown.pop_back();
          if (shown.back() == '.') shown.pop_back();
          out += shown + " fps)";
        }
      }
    }
    // Stops on the space or line feed, not after it: the next pass copies it, and it marks the
    // start of the following token.
    i = valueEnd;
  }
  return PrintableLines(out);
}
