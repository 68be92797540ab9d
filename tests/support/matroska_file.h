// A whole Matroska file described by a few structs and built by BuildMatroskaFile, for fixtures
// of the Segment, Tracks, Cluster and engine tests (not part of the product).
//
//   MatroskaFileSpec fileSpec = MinimalFileSpec();        // one video and one audio track, 2 clusters
//   fileSpec.tracks[0].headerStripping = {0x00, 0x00, 0x01};
//   MatroskaFileLayout layout;
//   Bytes file = BuildMatroskaFile(fileSpec, &layout);   // layout: where each part landed
//
// The file is: EBML header, Segment (known size, or unknown with unknownSegmentSize) holding
// SeekHead (entries for Info, Tracks and Cues, with 8-byte positions relative to the Segment's
// data), Info, Tracks, the raw bytes beforeClusters, the Clusters, Cues, then the raw bytes
// afterCues. The pieces are also available one by one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ebml_writer.h"

namespace nvtest {

struct TrackSpec {
  std::uint64_t number = 1;
  std::uint64_t uid = 1;
  std::uint64_t type = 1;  // 1 video, 2 audio, 0x11 subtitle
  std::string codecId = "V_MPEG4/ISO/AVC";
  Bytes codecPrivate;        // written when not empty
  std::string language;      // written when not empty
  std::string name;          // written when not empty
  std::uint64_t defaultDuration = 0;  // nanoseconds; written when nonzero
  std::optional<std::uint64_t> flagLacing;
  // Video (written for type 1).
  std::uint64_t pixelWidth = 320;
  std::uint64_t pixelHeight = 240;
  std::uint64_t displayWidth = 0;   // written when nonzero
  std::uint64_t displayHeight = 0;  // written when nonzero
  double frameRate = 0.0;           // written when nonzero
  Bytes videoExtra;                 // raw children appended to the Video element
  // Audio (written for type 2).
  double samplingFrequency = 48000.0;
  std::uint64_t channels = 2;
  std::uint64_t bitDepth = 0;  // written when nonzero
  // Content encoding: header stripping (ContentCompAlgo 3) with these bytes when not empty.
  Bytes headerStripping;
  // A ContentCompression with this algorithm (and compSettings) instead, when set.
  std::optional<std::uint64_t> compAlgo;
  Bytes compSettings;
  bool encrypted = false;  // adds a ContentEncryption to the ContentEncoding
  Bytes extra;             // raw children appended to the TrackEntry
};

struct BlockSpec {
  std::uint64_t track = 1;
  std::int16_t timecode = 0;  // relative to the cluster
  bool keyframe = true;       // SimpleBlock flag 0x80; for a BlockGroup, no ReferenceBlock
  bool inGroup = false;       // BlockGroup with Block instead of SimpleBlock
  std::vector<Bytes> frames = {Bytes{0x00}};
  Lacing lacing = Lacing::None;
  std::uint64_t duration = 0;            // BlockDuration (groups only), written when nonzero
  std::int64_t reference = -1;           // ReferenceBlock value for non-keyframes in a group
  std::uint8_t extraFlags = 0;           // more flag bits (0x08 invisible, 0x01 discardable)
};

struct ClusterSpec {
  std::uint64_t timecode = 0;
  std::vector<BlockSpec> blocks;
  bool writePosition = false;  // Position element with the cluster's Segment-relative position
  bool unknownSize = false;
};

struct CueSpec {
  std::uint64_t time = 0;
  std::uint64_t track = 1;
  std::size_t cluster = 0;  // index into the clusters
  std::uint64_t blockNumber = 0;  // written when nonzero
};

struct MatroskaFileSpec {
  std::string docType = "matroska";
  std::uint64_t timecodeScale = 1000000;
  double duration = 0.0;  // Info Duration, written when nonzero
  std::string muxingApp = "nvtest";
  std::string writingApp = "nvtest";
  std::vector<TrackSpec> tracks;
  std::vector<ClusterSpec> clusters;
  bool seekHead = true;
  bool cues = true;
  // Cue points; when empty and cues is set: one per cluster, at its first block, for that
  // block's track.
  std::vector<CueSpec> cuePoints;
  bool unknownSegmentSize = false;
  Bytes beforeClusters;  // raw bytes between Tracks and the first Cluster
  Bytes afterCues;       // raw bytes at the end of the Segment
};

// File positions of the parts (0 for a part that was not written).
struct MatroskaFileLayout {
  std::uint64_t segmentPosition = 0;      // the Segment's ID byte
  std::uint64_t segmentDataPosition = 0;  // first byte of the Segment's data
  std::uint64_t seekHeadPosition = 0;
  std::uint64_t infoPosition = 0;
  std::uint64_t tracksPosition = 0;
  std::vector<std::uint64_t> clusterPositions;  // each Cluster's ID byte
  std::uint64_t cuesPosition = 0;
  std::uint64_t fileSize = 0;
};

// One video track (1, AVC 320x240) and one audio track (2, AAC 48 kHz stereo), two clusters at
// timecodes 0 and 1000 with a keyframe SimpleBlock for each track and a non-keyframe BlockGroup.
MatroskaFileSpec MinimalFileSpec();

Bytes BuildMatroskaFile(const MatroskaFileSpec& fileSpec, MatroskaFileLayout* layout = nullptr);

// The pieces, each a complete element (ID, size and data).
Bytes EbmlHeaderElement(const std::string& docType);
Bytes InfoElement(const MatroskaFileSpec& fileSpec);
Bytes TrackEntryElement(const TrackSpec& track);
Bytes TracksElement(const std::vector<TrackSpec>& tracks);
Bytes BlockElement(const BlockSpec& block);  // a SimpleBlock, or a BlockGroup with its Block
// segmentRelativePosition is written as Position when the cluster asks for it.
Bytes ClusterElement(const ClusterSpec& cluster, std::uint64_t segmentRelativePosition = 0);

}  // namespace nvtest
