// The VP9, HEVC and AV1 classifiers on real streams (tests/conformance/make_codecs.sh): every
// packet of libvpx-vp9, libx265 and libaom-av1 output is a keyframe for the classifier exactly
// when ffprobe flags it as one.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mediatype/es_av1.h"
#include "mediatype/es_hevc.h"
#include "mediatype/es_vp9.h"
#include "tests/inspectors/exact_buffer.h"
#include "tests/support/media_script.h"

namespace {

// Runs the media script on the first call and keeps the result in the static for the rest of the
// process. An empty string is the signal for the test to skip.
const std::string& MediaDir() {
  static const std::string dir = nvtest::MakeCorpusMedia("tests/conformance/make_codecs.sh", "codecs",
                                                         {"ffmpeg", "ffprobe", "mkvmerge"});
  return dir;
}

struct Packet {
  std::size_t size = 0;
  bool key = false;
};

// Each line holds a size, a comma and the flags: "1234,K__" becomes {1234, true}. A line with no
// comma, or with nothing after it, is skipped, and a file that cannot be opened gives an empty
// list.
std::vector<Packet> ReadPackets(const std::string& path) {
  std::ifstream in(path);
  std::vector<Packet> packets;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string size;
    std::string flags;
    if (!std::getline(fields, size, ',') || !std::getline(fields, flags)) continue;
    packets.push_back({std::stoul(size), !flags.empty() && flags[0] == 'K'});
  }
  return packets;
}

TEST(RealStreams, KeyframesAreTheOnesFfprobeFlags) {
  if (MediaDir().empty()) GTEST_SKIP() << "no test media: needs ffmpeg, ffprobe, mkvmerge and NV_CORPUS_DIR";
  const struct {
    const char* name;
    std::unique_ptr<CBaseES> inspector;
  } streams[] = {
      {"vp9", std::make_unique<CVP9>()},
      {"hevc", std::make_unique<CHEVC>()},
      {"hevc_annexb", std::make_unique<CHEVC>()},
      {"av1", std::make_unique<CAV1>()},
  };
  for (const auto& stream : streams) {
    SCOPED_TRACE(stream.name);
    const std::string path = MediaDir() + "/" + stream.name + ".raw";
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<Packet> packets = ReadPackets(path + ".packets");
    // An empty or missing packet list would otherwise let the loop below pass without checking
    // anything.
    ASSERT_GT(packets.size(), 10u);
    std::size_t at = 0;
    int keys = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      // The raw file has no packet boundaries of its own, only the listed sizes: sizes 100 and 40
      // put the second packet at offset 100. A size past the end must stop the test before the
      // pointer is formed.
      ASSERT_LE(at + packets[i].size, bytes.size()) << "packet " << i;
      const ExactBuffer packet(bytes.data() + at, packets[i].size);
      at += packets[i].size;
      LONGLONG consumed = -1;
      const int kind = stream.inspector->ClassifyFrame(packet.data(), packet.size(), &consumed);
      // Comparing the two booleans catches a missed keyframe and a false one alike.
      EXPECT_EQ(kind == FRAME_KEY, packets[i].key) << "packet " << i << " kind " << kind;
      EXPECT_NE(kind, FRAME_NONE) << "packet " << i;
      keys += kind == FRAME_KEY;
    }
    // The listed sizes must account for the whole file, or the packets were cut at wrong offsets.
    EXPECT_EQ(at, bytes.size());
    EXPECT_GE(keys, 4) << "keyframes every 10 frames over 50";
  }
}

}  // namespace
