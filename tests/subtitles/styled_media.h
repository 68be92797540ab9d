// The styled-subtitle media (tests/subtitles/make_media.sh, made at test time) and what ffprobe
// and mkvmerge found in them (NAME.oracle.txt), for the tests of this folder.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/types.h"
#include "tests/support/corpus.h"

namespace nvtest {

// The static local runs the script on the first call only; later calls in the same process return
// the stored folder.
inline std::string StyledMediaDir() {
  static const std::string dir = MakeMediaInCorpus("tests/subtitles/make_media.sh", "subtitles");
  return dir;
}

struct OraclePacket {
  std::int64_t ptsMs = 0;
  std::int64_t durationMs = 0;
  std::vector<BYTE> data;
};

struct OracleAttachment {
  std::uint64_t uid = 0;
  std::string type;
  std::string name;
};

struct StyledOracle {
  std::vector<BYTE> header;  // the subtitle stream's extradata (the script header)
  std::vector<OraclePacket> packets;
  std::vector<OracleAttachment> attachments;
};

// Two digits make one byte: "0aff" gives 0x0A, 0xFF. A single digit left at the end is dropped,
// and std::stoul throws if a pair does not start with a hex digit.
inline std::vector<BYTE> FromHex(const std::string& hex) {
  std::vector<BYTE> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The first word of a line picks the record, and lines of another kind are passed over. "packet
// 500 1000 4142" gives ptsMs 500, durationMs 1000 and the bytes 0x41 0x42. A file that cannot be
// opened gives an empty oracle.
inline StyledOracle ReadStyledOracle(const std::string& file) {
  StyledOracle oracle;
  std::ifstream in(StyledMediaDir() + "/" + file + ".oracle.txt");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "header") {
      std::string hex;
      fields >> hex;
      oracle.header = FromHex(hex);
    } else if (kind == "packet") {
      OraclePacket p;
      std::string hex;
      fields >> p.ptsMs >> p.durationMs >> hex;
      p.data = FromHex(hex);
      oracle.packets.push_back(std::move(p));
    } else if (kind == "attachment") {
      OracleAttachment a;
      fields >> a.uid >> a.type;
      // The name comes last and takes the rest of the line, so it may contain spaces; std::ws
      // removes the blank in front of it.
      std::getline(fields >> std::ws, a.name);
      oracle.attachments.push_back(std::move(a));
    }
  }
  return oracle;
}

// A file that cannot be opened gives an empty vector, so callers should check the size.
inline std::vector<BYTE> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace nvtest
