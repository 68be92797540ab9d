/*
 * Turns two kinds of reference output, mkvinfo's text listing and JSON, into plain structures that
 * tests can query. ReadMkvinfo goes through the listing line by line: Depth finds the nesting,
 * StripPosition takes off the trailing numbers, SplitKeyValue splits the rest, and the current
 * section and last depth-1 name decide where a value is kept. ReadJson loads a whole file and
 * hands it to a recursive parser that builds a Json tree. Files that cannot be opened and lookups
 * that find nothing give default or fallback values, not errors.
 */
#include "tests/engine_open/oracle.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace oracle {

namespace {

// Removes mkvinfo's " at N size M data size K" (or " at N size M", " at N") suffix; the numbers
// go to the out parameters.
std::string StripPosition(const std::string& line, MkvinfoElement* element) {
  // Searching from the right keeps an " at " inside a value: "Title: Look at me at 120 size 30
  // data size 20" is cut before "at 120", giving 120, 30 and 20. When no number follows, the
  // search moves on to the left.
  std::size_t at = line.rfind(" at ");
  while (at != std::string::npos) {
    std::istringstream rest(line.substr(at + 4));
    std::uint64_t position = 0;
    if (rest >> position) {
      std::string word;
      std::uint64_t size = 0, dataSize = 0;
      if (rest >> word && word == "size" && rest >> size) {
        std::string w2, w3;
        if (rest >> w2 >> w3 && w2 == "data" && w3 == "size") rest >> dataSize;
      }
      if (element) {
        element->position = position;
        element->size = size;
        element->dataSize = dataSize;
      }
      return line.substr(0, at);
    }
    // Without this stop, at - 1 would wrap round to npos and the search would start again from the
    // end, forever.
    if (at == 0) break;
    at = line.rfind(" at ", at - 1);
  }
  return line;
}

// Depth of a listing line: "+ X" is 0, "|+ X" is 1, "| + X" is 2, "|  + X" is 3, ...
int Depth(const std::string& line, std::size_t* textStart) {
  // The column of the plus sign is the depth itself. Only bars and spaces may stand before it, so
  // a '+' inside ordinary text gives -1, and textStart is then left unset.
  std::size_t plus = line.find('+');
  if (plus == std::string::npos) return -1;
  for (std::size_t i = 0; i < plus; ++i) {
    if (line[i] != '|' && line[i] != ' ') return -1;
  }
  *textStart = plus + 2;
  return static_cast<int>(plus);
}

// Splits at the first ": ", so "Title: A: B" gives "Title" and "A: B". A line without one becomes
// a key with an empty value.
void SplitKeyValue(const std::string& text, std::string* key, std::string* value) {
  const std::size_t colon = text.find(": ");
  if (colon == std::string::npos) {
    *key = text;
    value->clear();
  } else {
    *key = text.substr(0, colon);
    *value = text.substr(colon + 2);
  }
}

}  // namespace

std::string MkvinfoTrack::Get(const std::string& key, const std::string& fallback) const {
  auto it = values.find(key);
  return it == values.end() ? fallback : it->second;
}

std::uint64_t MkvinfoTrack::Number(const std::string& key, std::uint64_t fallback) const {
  auto it = values.find(key);
  if (it == values.end()) return fallback;
  // Only the leading digits count. A value that is present but does not start with a number gives
  // 0, not the fallback.
  return std::strtoull(it->second.c_str(), nullptr, 10);
}

const MkvinfoElement* Mkvinfo::First(const std::string& name) const {
  for (const MkvinfoElement& e : topLevel) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

int Mkvinfo::Count(const std::string& name) const {
  int n = 0;
  for (const MkvinfoElement& e : topLevel) n += e.name == name;
  return n;
}

std::uint64_t ParseTimeNs(const std::string& text) {
  unsigned h = 0, m = 0;
  char fraction[16] = {};
  unsigned s = 0;
  // Hours, minutes and seconds are required, the fraction is optional. The width of 15 leaves room
  // for the terminator in the 16-byte buffer.
  if (std::sscanf(text.c_str(), "%u:%u:%u.%15[0-9]", &h, &m, &s, fraction) < 3) return 0;
  std::string digits(fraction);
  // Padding on the right makes the fraction nanoseconds: "5" becomes 500000000, so "01:02:03.5"
  // gives 3723500000000. Digits after the ninth are dropped.
  digits.resize(9, '0');
  return ((h * 60ull + m) * 60ull + s) * 1000000000ull + std::strtoull(digits.c_str(), nullptr, 10);
}

Mkvinfo ReadMkvinfo(const std::string& path) {
  Mkvinfo result;
  std::ifstream in(path);
  if (!in) return result;
  result.loaded = true;
  enum Section { None, Head, Segment } section = None;
  std::string topName;
  MkvinfoTrack* track = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    std::size_t start = 0;
    const int depth = Depth(line, &start);
    // A bare "+" at the end of a line puts start one past the line's size, where substr would
    // throw.
    if (depth < 0 || start > line.size()) continue;
    MkvinfoElement element;
    const std::string text = StripPosition(line.substr(start), &element);
    std::string key, value;
    SplitKeyValue(text, &key, &value);
    if (depth == 0) {
      section = key == "EBML head" ? Head : key == "Segment" ? Segment : None;
      continue;
    }
    if (section == Head) {
      if (depth == 1 && key == "Document type") result.docType = value;
      continue;
    }
    if (section != Segment) continue;
    if (depth == 1) {
      // "Seek head (subentries will be skipped)" is still a Seek head.
      std::string name = key;
      const std::size_t paren = name.find(" (");
      if (paren != std::string::npos) name = name.substr(0, paren);
      element.name = name;
      result.topLevel.push_back(element);
      topName = name;
      // A second Tracks element must not add values to the last track of the one before it.
      track = nullptr;
      continue;
    }
    if (topName == "Segment information" && depth == 2) {
      result.info[key] = value;
    } else if (topName == "Tracks") {
      if (depth == 2 && key == "Track") {
        result.tracks.emplace_back();
        // Taken afresh after each emplace_back, since growth of the vector can move the earlier
        // tracks.
        track = &result.tracks.back();
      } else if (track && depth >= 3) {
        // Deeper levels are flattened into one map per track, so a key that occurs again replaces
        // the earlier value.
        track->values[key] = value;
      }
    } else if (topName == "Cluster" && depth == 2 && key == "Cluster timestamp") {
      result.clusterTimestampsNs.push_back(ParseTimeNs(value));
    } else if (topName == "Cues" && depth == 2 && key == "Cue point") {
      ++result.cuePoints;
    }
  }
  return result;
}

// --- JSON ------------------------------------------------------------------------------------
namespace {

// Shared result of failed lookups, returned by reference. Indexing it gives itself again, so
// chained lookups need no checks in between.
const Json kNull;

// Recursive descent over a string that must outlive the parser, as only a reference is held. m_i
// is the next unread character; after a failure, the output may be partly filled.
class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : m_s(text) {}

  bool Parse(Json* out) {
    if (!Value(out)) return false;
    // Only white space may follow the value, so "1 2" is refused.
    Space();
    return m_i == m_s.size();
  }

 private:
  void Space() {
    while (m_i < m_s.size() && std::isspace(static_cast<unsigned char>(m_s[m_i]))) ++m_i;
  }
  // Moves on only when the whole word matches, so that Value can try one word after another at the
  // same place.
  bool Literal(const char* word) {
    const std::string w(word);
    if (m_s.compare(m_i, w.size(), w) != 0) return false;
    m_i += w.size();
    return true;
  }
  bool StringValue(std::string* out) {
    if (m_i >= m_s.size() || m_s[m_i] != '"') return false;
    ++m_i;
    while (m_i < m_s.size() && m_s[m_i] != '"') {
      char c = m_s[m_i++];
      if (c == '\\' && m_i < m_s.size()) {
        c = m_s[m_i++];
        switch (c) {
          case 'n': c = '\n'; break;
          case 't': c = '\t'; break;
          case 'r': c = '\r'; break;
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          case 'u': {
            if (m_i + 4 > m_s.size()) return false;
            const unsigned code = std::strtoul(m_s.substr(m_i, 4).c_str(), nullptr, 16);
            m_i += 4;
            if (code < 0x80) {
              out->push_back(static_cast<char>(code));
            } else if (code < 0x800) {
              out->push_back(static_cast<char>(0xC0 | (code >> 6)));
              out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
            } else {
              out->push_back(static_cast<char>(0xE0 | (code >> 12)));
              out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
              out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
            }
            continue;
          }
          default: break;  // \" \\ \/
        }
      }
      out->push_back(c);
    }
    if (m_i >= m_s.size()) return false;
    ++m_i;
    return true;
  }
  bool Value(Json* out) {
    Space();
    if (m_i >= m_s.size()) return false;
    const char c = m_s[m_i];
    if (c == '{') {
      ++m_i;
      out->kind = Json::Object;
      Space();
      if (m_i < m_s.size() && m_s[m_i] == '}') return ++m_i, true;
      for (;;) {
        Space();
        std::string key;
        // A comma leads back here and demands another key, so a trailing comma before the brace
        // fails.
        if (!StringValue(&key)) return false;
        Space();
        if (m_i >= m_s.size() || m_s[m_i++] != ':') return false;
        Json member;
        if (!Value(&member)) return false;
        // Members keep their order and duplicates stay; operator[] finds the first.
        out->members.emplace_back(std::move(key), std::move(member));
        Space();
        if (m_i >= m_s.size()) return false;
        if (m_s[m_i] == ',') { ++m_i; continue; }
        if (m_s[m_i] == '}') return ++m_i, true;
        return false;
      }
    }
    if (c == '[') {
      ++m_i;
      out->kind = Json::Array;
      Space();
      if (m_i < m_s.size() && m_s[m_i] == ']') return ++m_i, true;
      for (;;) {
        Json item;
        if (!Value(&item)) return false;
        out->items.push_back(std::move(item));
        Space();
        if (m_i >= m_s.size()) return false;
        if (m_s[m_i] == ',') { ++m_i; continue; }
        if (m_s[m_i] == ']') return ++m_i, true;
        return false;
      }
    }
    if (c == '"') {
      out->kind = Json::String;
      return StringValue(&out->text);
    }
    if (Literal("true")) { out->kind = Json::Bool; out->text = "true"; return true; }
    if (Literal("false")) { out->kind = Json::Bool; out->text = "false"; return true; }
    if (Literal("null")) { out->kind = Json::Null; return true; }
    const std::size_t begin = m_i;
    while (m_i < m_s.size() && (std::isdigit(static_cast<unsigned char>(m_s[m_i])) ||
                                std::strchr("+-.eE", m_s[m_i]))) {
      ++m_i;
    }
    // Nothing was consumed, so no value starts here, as with the ']' after a trailing comma.
    if (m_i == begin) return false;
    out->kind = Json::Number;
    // Numbers stay as text and are converted only in Num.
    out->text = m_s.substr(begin, m_i - begin);
    return true;
  }

  const std::string& m_s;
  std::size_t m_i = 0;
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
  if (kind != Object) return kNull;
  for (const auto& member : members) {
    if (member.first == key) return member.second;
  }
  return kNull;
}

const Json& Json::operator[](std::size_t index) const {
  if (kind != Array || index >= items.size()) return kNull;
  return items[index];
}

// Strings are converted too, so "42" in quotes gives 42. Other kinds, and text that does not start
// with a number, give the fallback.
double Json::Num(double fallback) const {
  if (kind != Number && kind != String) return fallback;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? fallback : value;
}

Json ReadJson(const std::string& path) {
  std::ifstream in(path);
  if (!in) return Json();
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  Json value;
  // A partly built tree is dropped, so malformed text gives the same result as a file that cannot
  // be opened.
  if (!JsonParser(text).Parse(&value)) return Json();
  return value;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  // Opening at the end makes tellg the file's size; the seek back to 0 must come before the read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<std::uint8_t> data(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return data;
}

}  // namespace oracle
