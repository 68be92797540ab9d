// write_media KIND AC3_FILE OUT_FILE: writes Matroska files that the muxers here cannot write,
// from a raw AC-3 stream of constant frame size (every frame starts with 0B 77) and a few lines
// of text. Independent demuxers read them, so their packet lists can be compared with what the
// splitter delivers. Both files hold one cluster per second: the first half of the clusters
// with one frame per SimpleBlock, the second half with blocks of three frames, alternating Xiph,
// EBML and fixed lacing; and one text subtitle block per cluster, in a BlockGroup.
//
// KIND stripped: the AC-3 frames are stored without their sync word 0B 77 and the text without
//   its first two bytes; header-stripping ContentEncodings put them back, on every frame of a
//   laced block too.
// KIND unknown-sizes: the Segment and every Cluster have the unknown size (as a live stream is
//   written), and a Void element precedes the clusters.
//
// write_media annexb-avc H264_FILE OUT_FILE: an H.264 track as browser recorders write it: the
// CodecID V_MPEG4/ISO/AVC without CodecPrivate, every access unit of the Annex B stream (an
// access unit delimiter starts each; 25 per second, no reordering) stored with its start codes,
// the parameter sets in band; 160 x 120 pictures, one cluster per second; streamed: the Segment
// and the Clusters of unknown size, no SeekHead, Cues or Duration.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/matroska_file.h"

namespace {

constexpr std::uint64_t kFrameMs = 32;  // 1536 samples at 48 kHz

bool ReadFile(const char* path, nvtest::Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The frame size of a constant-rate AC-3 stream: the distance to the second sync word.
std::size_t FrameSize(const nvtest::Bytes& data) {
  for (std::size_t i = 2; i + 1 < data.size(); ++i) {
    if (data[i] == 0x0B && data[i + 1] == 0x77) {
      // Sync words can occur inside a frame; accept only a size that repeats.
      if (2 * i + 1 < data.size() && data[2 * i] == 0x0B && data[2 * i + 1] == 0x77) return i;
    }
  }
  return 0;
}

bool WriteFile(const nvtest::Bytes& file, const char* output) {
  const std::string tmp = std::string(output) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out) {
      std::fprintf(stderr, "write_media: cannot write %s\n", tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), output) != 0) {
    std::fprintf(stderr, "write_media: cannot write %s\n", output);
    return false;
  }
  return true;
}

// The access units of an Annex B stream, each from its access unit delimiter's start code to
// the next one, and whether it holds an IDR slice.
struct AccessUnit {
  nvtest::Bytes bytes;
  bool idr = false;
};

std::vector<AccessUnit> SplitAccessUnits(const nvtest::Bytes& es) {
  std::vector<AccessUnit> units;
  std::size_t start = std::string::npos;
  bool idr = false;
  const auto close = [&](std::size_t end) {
    if (start != std::string::npos && end > start) {
      units.push_back({nvtest::Bytes(es.begin() + static_cast<std::ptrdiff_t>(start),
                                     es.begin() + static_cast<std::ptrdiff_t>(end)),
                       idr});
    }
  };
  for (std::size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const std::size_t code = i > 0 && es[i - 1] == 0 ? i - 1 : i;  // four-byte start code
    const int type = es[i + 3] & 0x1F;
    if (type == 9) {
      close(code);
      start = code;
      idr = false;
    } else if (type == 5) {
      idr = true;
    }
    i += 2;
  }
  close(es.size());
  return units;
}

int WriteAnnexBAvc(const char* input, const char* output) {
  constexpr std::uint64_t kFrameMs = 40;
  nvtest::Bytes es;
  if (!ReadFile(input, &es)) {
    std::fprintf(stderr, "write_media: cannot read %s\n", input);
    return 1;
  }
  const std::vector<AccessUnit> units = SplitAccessUnits(es);
  if (units.empty() || !units[0].idr) {
    std::fprintf(stderr, "write_media: %s holds no access units with delimiters, or starts without an IDR\n", input);
    return 1;
  }
  // Written as a recorder streams it: the Segment and the Clusters of unknown size, no SeekHead,
  // no Cues, no Duration.
  nvtest::MatroskaFileSpec fileSpec;
  fileSpec.muxingApp = "write_media";
  fileSpec.writingApp = "write_media";
  fileSpec.unknownSegmentSize = true;
  fileSpec.seekHead = false;
  fileSpec.cues = false;
  nvtest::TrackSpec video;
  video.codecId = "V_MPEG4/ISO/AVC";
  video.pixelWidth = 160;
  video.pixelHeight = 120;
  video.defaultDuration = kFrameMs * 1000000;
  fileSpec.tracks.push_back(video);
  const std::size_t perCluster = 1000 / kFrameMs;
  for (std::size_t first = 0; first < units.size(); first += perCluster) {
    nvtest::ClusterSpec cluster;
    cluster.timecode = first * kFrameMs;
    cluster.unknownSize = true;
    for (std::size_t i = first; i < units.size() && i < first + perCluster; ++i) {
      nvtest::BlockSpec block;
      block.timecode = static_cast<std::int16_t>((i - first) * kFrameMs);
      block.keyframe = units[i].idr;
      block.frames = {units[i].bytes};
      cluster.blocks.push_back(block);
    }
    fileSpec.clusters.push_back(cluster);
  }
  return WriteFile(nvtest::BuildMatroskaFile(fileSpec), output) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc == 4 ? argv[1] : "";
  if (kind == "annexb-avc") return WriteAnnexBAvc(argv[2], argv[3]);
  if (kind != "stripped" && kind != "unknown-sizes") {
    std::fprintf(stderr, "usage: write_media stripped|unknown-sizes AC3_FILE OUT_FILE\n"
                         "       write_media annexb-avc H264_FILE OUT_FILE\n");
    return 2;
  }
  const bool strip = kind == "stripped";
  const char* input = argv[2];
  const char* output = argv[3];
  nvtest::Bytes ac3;
  if (!ReadFile(input, &ac3)) {
    std::fprintf(stderr, "write_media: cannot read %s\n", input);
    return 1;
  }
  const std::size_t frameSize = FrameSize(ac3);
  if (frameSize == 0) {
    std::fprintf(stderr, "write_media: %s is not a constant-rate AC-3 stream\n", input);
    return 1;
  }
  std::vector<nvtest::Bytes> frames;
  for (std::size_t at = 0; at + frameSize <= ac3.size(); at += frameSize) {
    if (ac3[at] != 0x0B || ac3[at + 1] != 0x77) break;
    frames.emplace_back(ac3.begin() + static_cast<std::ptrdiff_t>(at) + (strip ? 2 : 0),
                        ac3.begin() + static_cast<std::ptrdiff_t>(at + frameSize));
  }

  nvtest::MatroskaFileSpec fileSpec;
  fileSpec.muxingApp = "write_media";
  fileSpec.writingApp = "write_media";
  fileSpec.unknownSegmentSize = !strip;
  if (!strip) fileSpec.beforeClusters = {0xEC, 0x84, 0x00, 0x00, 0x00, 0x00};  // Void, 4 bytes
  nvtest::TrackSpec audio;
  audio.number = 1;
  audio.uid = 1;
  audio.type = 2;
  audio.codecId = "A_AC3";
  audio.language = "eng";
  audio.samplingFrequency = 48000.0;
  audio.channels = 2;
  audio.defaultDuration = kFrameMs * 1000000;
  if (strip) audio.headerStripping = {0x0B, 0x77};
  fileSpec.tracks.push_back(audio);

  nvtest::TrackSpec text;
  text.number = 2;
  text.uid = 2;
  text.type = 0x11;
  text.codecId = "S_TEXT/UTF8";
  text.language = "eng";
  if (strip) text.headerStripping = {'>', ' '};
  fileSpec.tracks.push_back(text);

  const std::uint64_t framesPerCluster = 1000 / kFrameMs;
  const std::size_t clusterCount = (frames.size() + framesPerCluster - 1) / framesPerCluster;
  const nvtest::Lacing lacings[] = {nvtest::Lacing::Xiph, nvtest::Lacing::Ebml,
                                    nvtest::Lacing::Fixed};
  std::size_t next = 0;
  int laced = 0;
  for (std::size_t c = 0; c < clusterCount; ++c) {
    nvtest::ClusterSpec cluster;
    cluster.timecode = next * kFrameMs;
    cluster.unknownSize = !strip;
    const std::size_t end = std::min(frames.size(), next + framesPerCluster);
    const bool lace = c >= clusterCount / 2;
    while (next < end) {
      nvtest::BlockSpec block;
      block.track = 1;
      block.timecode = static_cast<std::int16_t>(next * kFrameMs - cluster.timecode);
      block.frames.clear();
      const std::size_t count = lace ? std::min<std::size_t>(3, end - next) : 1;
      for (std::size_t i = 0; i < count; ++i) block.frames.push_back(frames[next + i]);
      block.lacing = count > 1 ? lacings[laced++ % 3] : nvtest::Lacing::None;
      cluster.blocks.push_back(block);
      next += count;
    }
    nvtest::BlockSpec line;
    line.track = 2;
    line.timecode = 100;
    line.inGroup = true;
    line.duration = 500;
    const std::string words = (strip ? "" : "> ") + std::string("line ") + std::to_string(c + 1);
    line.frames = {nvtest::Bytes(words.begin(), words.end())};
    // Blocks in a cluster go in time order.
    std::size_t at = 0;
    while (at < cluster.blocks.size() && cluster.blocks[at].timecode <= line.timecode) ++at;
    cluster.blocks.insert(cluster.blocks.begin() + static_cast<std::ptrdiff_t>(at), line);
    fileSpec.clusters.push_back(cluster);
  }

  return WriteFile(nvtest::BuildMatroskaFile(fileSpec), output) ? 0 : 1;
}
