// The inspectors on real streams written by ffmpeg (tests/inspectors/make_media.sh): every frame's
// kind against the picture types ffprobe reports for it, and against the NAL unit types ffmpeg's
// trace_headers filter lists for its packet (which tells IDR from other intra pictures).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mediatype/es_h264.h"
#include "mediatype/es_vp8.h"
#include "tests/inspectors/exact_buffer.h"
#include "tests/support/media_script.h"

namespace {

using Bytes = std::vector<BYTE>;

// Makes the media once per run into $NV_CORPUS_DIR/inspectors; empty when that is not possible.
const std::string& MediaDir() {
  static const std::string dir =
      nvtest::MakeCorpusMedia("tests/inspectors/make_media.sh", "inspectors", {"ffmpeg", "ffprobe"});
  return dir;
}

#define REQUIRE_MEDIA()                                                        \
  if (MediaDir().empty()) {                                                    \
    GTEST_SKIP() << "no test media: needs ffmpeg, ffprobe and NV_CORPUS_DIR"; \
  }

Bytes ReadFile(const std::string& name) {
  std::ifstream in(MediaDir() + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ReadLines(const std::string& name) {
  std::ifstream in(MediaDir() + "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// One packet of a .nal report: "pts size type type ...".
struct Packet {
  long long pts = 0;
  std::size_t size = 0;
  std::vector<int> nalTypes;

  bool Has(int type) const { return std::find(nalTypes.begin(), nalTypes.end(), type) != nalTypes.end(); }
};

std::vector<Packet> ReadPackets(const std::string& name) {
  std::vector<Packet> packets;
  for (const std::string& line : ReadLines(name)) {
    std::istringstream fields(line);
    Packet packet;
    fields >> packet.pts >> packet.size;
    for (int type = 0; fields >> type;) packet.nalTypes.push_back(type);
    packets.push_back(packet);
  }
  return packets;
}

// ffprobe's pictures "key_frame,pts,pict_type", by pts.
std::map<long long, char> ReadPictureTypes(const std::string& name) {
  std::map<long long, char> types;
  for (const std::string& line : ReadLines(name)) {
    const std::size_t first = line.find(',');
    const std::size_t second = line.find(',', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    types[std::stoll(line.substr(first + 1, second - first - 1))] = line[second + 1];
  }
  return types;
}

// What the kind must be. An IDR picture and (start-code form) an intra picture whose access unit
// carries an SPS and a PPS are key pictures; other pictures take the kind of their slice type.
int ExpectedKind(char pictType, const Packet& packet, bool startCode) {
  switch (pictType) {
    case 'I':
      if (packet.Has(5)) return FRAME_KEY;
      if (startCode && packet.Has(7) && packet.Has(8)) return FRAME_KEY;
      return FRAME_INTRA;
    case 'P':
      return FRAME_PREDICTED;
    case 'B':
      return FRAME_BIPREDICTED;
    default:
      return -1;
  }
}

// Access units of an Annex B stream, each starting with the start code of its delimiter.
std::vector<std::pair<std::size_t, std::size_t>> SplitOnDelimiters(const Bytes& stream) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 9) {
      starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> units;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    units.emplace_back(starts[k], end - starts[k]);
  }
  return units;
}

struct AvcStream {
  const char* name;
  bool hasNonIdrIntra;  // open GOP: intra pictures after the first are not IDR
};
constexpr AvcStream kAvcStreams[] = {{"avc_open", true}, {"avc_closed", false}};

TEST(InspectorsOnRealStreams, H264LengthPrefixedMatchesTheTools) {
  REQUIRE_MEDIA();
  for (const AvcStream& stream : kAvcStreams) {
    SCOPED_TRACE(stream.name);
    const std::string name = stream.name;
    const Bytes data = ReadFile(name + ".avcc");
    const std::vector<Packet> packets = ReadPackets(name + ".avcc.nal");
    const std::map<long long, char> pictures = ReadPictureTypes(name + ".frames");
    ASSERT_EQ(packets.size(), pictures.size());

    CH264 inspector(true);
    std::set<int> kinds;
    std::size_t offset = 0;
    for (const Packet& packet : packets) {
      ASSERT_LE(offset + packet.size, data.size());
      const ExactBuffer frame(data.data() + offset, packet.size);
      offset += packet.size;
      ASSERT_TRUE(pictures.count(packet.pts)) << "pts " << packet.pts;
      const int expected = ExpectedKind(pictures.at(packet.pts), packet, false);

      LONGLONG consumed = -1;
      const int kind = inspector.ClassifyFrame(frame.data(), frame.size(), &consumed);
      EXPECT_EQ(kind, expected) << "pts " << packet.pts;
      kinds.insert(kind);
      // consumed stops after the length field of the slice that decided.
      ASSERT_GE(consumed, 4) << "pts " << packet.pts;
      ASSERT_LT(consumed, frame.size()) << "pts " << packet.pts;
      const int type = frame.data()[consumed] & 0x1F;
      EXPECT_TRUE(type == 1 || type == 5) << "pts " << packet.pts << " type " << type;
    }
    EXPECT_EQ(offset, data.size());
    // The streams hold every kind the test is meant to see.
    EXPECT_TRUE(kinds.count(FRAME_KEY) && kinds.count(FRAME_PREDICTED) && kinds.count(FRAME_BIPREDICTED));
    EXPECT_EQ(kinds.count(FRAME_INTRA) != 0, stream.hasNonIdrIntra);
  }
}

TEST(InspectorsOnRealStreams, H264StartCodeMatchesTheTools) {
  REQUIRE_MEDIA();
  for (const AvcStream& stream : kAvcStreams) {
    SCOPED_TRACE(stream.name);
    const std::string name = stream.name;
    const Bytes data = ReadFile(name + ".h264");
    const std::vector<Packet> packets = ReadPackets(name + ".h264.nal");
    // The Annex B packets are those of the Matroska track in the same order; their times are in
    // another time base, so the pictures are found by the Matroska packet's pts.
    const std::vector<Packet> blocks = ReadPackets(name + ".avcc.nal");
    const std::map<long long, char> pictures = ReadPictureTypes(name + ".frames");
    const auto units = SplitOnDelimiters(data);
    ASSERT_EQ(units.size(), packets.size());
    ASSERT_EQ(blocks.size(), packets.size());

    // One inspector for the whole stream, as the seek scan keeps it from block to block.
    CH264 inspector(false);
    std::set<int> kinds;
    for (std::size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(units[i].second, packets[i].size) << "access unit " << i;
      ASSERT_TRUE(pictures.count(blocks[i].pts)) << "pts " << blocks[i].pts;
      const int expected = ExpectedKind(pictures.at(blocks[i].pts), packets[i], true);

      const ExactBuffer frame(data.data() + units[i].first, units[i].second);
      LONGLONG consumed = -1;
      const int kind = inspector.ClassifyFrame(frame.data(), frame.size(), &consumed);
      EXPECT_EQ(kind, expected) << "access unit " << i << " pts " << blocks[i].pts;
      kinds.insert(kind);
      // consumed stops on the header of the slice that decided.
      ASSERT_GT(consumed, 0);
      ASSERT_LT(consumed, frame.size());
      const int type = frame.data()[consumed] & 0x1F;
      EXPECT_TRUE(type == 1 || type == 5) << "access unit " << i << " type " << type;
    }
    EXPECT_TRUE(kinds.count(FRAME_KEY) && kinds.count(FRAME_PREDICTED) && kinds.count(FRAME_BIPREDICTED));
    EXPECT_EQ(kinds.count(FRAME_INTRA) != 0, stream.hasNonIdrIntra);
  }
}

TEST(InspectorsOnRealStreams, VP8MatchesTheTools) {
  REQUIRE_MEDIA();
  const Bytes data = ReadFile("vp8.ivf");
  const std::vector<std::string> pictures = ReadLines("vp8.ivf.frames");
  ASSERT_GE(data.size(), 32u);
  ASSERT_EQ(std::string(data.begin(), data.begin() + 4), "DKIF");

  CVP8 inspector;
  std::size_t offset = data[6] | (data[7] << 8);  // IVF header length
  std::size_t index = 0;
  std::set<int> kinds;
  while (offset + 12 <= data.size()) {
    const std::size_t size = data[offset] | (data[offset + 1] << 8) | (data[offset + 2] << 16) |
                             (static_cast<std::size_t>(data[offset + 3]) << 24);
    offset += 12;
    ASSERT_LE(offset + size, data.size());
    ASSERT_LT(index, pictures.size());
    // "key_frame,pict_type"
    const bool key = pictures[index][0] == '1';
    ASSERT_EQ(pictures[index][2] == 'I', key) << "frame " << index;

    const ExactBuffer frame(data.data() + offset, size);
    LONGLONG consumed = -1;
    const int kind = inspector.ClassifyFrame(frame.data(), frame.size(), &consumed);
    EXPECT_EQ(kind, key ? FRAME_KEY : FRAME_PREDICTED) << "frame " << index;
    kinds.insert(kind);
    offset += size;
    ++index;
  }
  EXPECT_EQ(offset, data.size());
  EXPECT_EQ(index, pictures.size());
  EXPECT_EQ(kinds, (std::set<int>{FRAME_KEY, FRAME_PREDICTED}));
}

}  // namespace
