// What the independent tools reported about a corpus file: the mkvinfo element listing
// (mkvinfo -a -P -z) and the ffprobe JSON (-show_streams -show_format), read into plain structs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/corpus.h"

namespace oracle {

// --- mkvinfo --------------------------------------------------------------------------------
struct MkvinfoElement {
  std::string name;  // "Cluster", "Cues", "Seek head", "EBML void", ...
  std::uint64_t position = 0;
  std::uint64_t size = 0;      // header and data
  std::uint64_t dataSize = 0;
};

struct MkvinfoTrack {
  // Every "key: value" line of the track (and of its Video/Audio children), with the position
  // suffix removed; e.g. "Codec ID" -> "A_AAC", "Pixel width" -> "320".
  std::map<std::string, std::string> values;
  bool Has(const std::string& key) const { return values.count(key) != 0; }
  std::string Get(const std::string& key, const std::string& fallback = "") const;
  std::uint64_t Number(const std::string& key, std::uint64_t fallback = 0) const;
};

struct Mkvinfo {
  bool loaded = false;
  std::string docType;
  std::map<std::string, std::string> info;  // Segment information lines
  std::vector<MkvinfoElement> topLevel;     // children of the Segment, in file order
  std::vector<MkvinfoTrack> tracks;
  std::vector<std::uint64_t> clusterTimestampsNs;  // "Cluster timestamp" of each Cluster
  int cuePoints = 0;

  const MkvinfoElement* First(const std::string& name) const;
  int Count(const std::string& name) const;
};

Mkvinfo ReadMkvinfo(const std::string& path);

// "00:00:04.021000000" -> nanoseconds.
std::uint64_t ParseTimeNs(const std::string& text);

// --- JSON (enough for ffprobe's output) ------------------------------------------------------
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  std::string text;  // number (as written), string, or "true"/"false"
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  const Json& operator[](const std::string& key) const;  // a Null value when absent
  const Json& operator[](std::size_t index) const;
  std::size_t size() const { return kind == Array ? items.size() : members.size(); }
  bool IsNull() const { return kind == Null; }
  std::string Str(const std::string& fallback = "") const { return kind == Null ? fallback : text; }
  double Num(double fallback = 0) const;
};

// Parses the file; a Null value when it cannot be read or parsed.
Json ReadJson(const std::string& path);

// The corpus folder and its files (tests/support/corpus.h).
using nvtest::CorpusDir;
using nvtest::CorpusPath;
using nvtest::FileExists;
std::vector<std::uint8_t> ReadFile(const std::string& path);

}  // namespace oracle
