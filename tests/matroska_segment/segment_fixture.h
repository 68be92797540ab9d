// Segment fixtures built in code: a file of an EBML header and one Segment whose top-level
// children are given as named pieces, in order. A SeekHead piece names the pieces it indexes;
// their Segment-relative positions are filled in once the layout is known.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/matroska_file.h"

namespace nvtest {

struct Piece {
  std::string name;
  Bytes bytes;
  // Non-empty for a SeekHead: (SeekID, indexed piece name) per entry.
  std::vector<std::pair<ElementId, std::string>> seeks;
};

struct SegmentFile {
  Bytes file;
  std::uint64_t segmentPosition = 0;
  std::uint64_t dataPosition = 0;
  std::map<std::string, std::uint64_t> at;  // file position of each piece's first byte

  std::uint64_t operator[](const std::string& name) const { return at.at(name); }
  std::uint64_t End(const std::string& name, const std::vector<Piece>& pieces) const;
};

// unknownSize writes the Segment's size as all ones (8 bytes); otherwise its true size.
SegmentFile BuildSegment(const std::vector<Piece>& pieces, bool unknownSize = false);

// Common pieces.
Piece SeekHeadPiece(std::vector<std::pair<ElementId, std::string>> seeks,
                    const std::string& name = "seekhead");
Piece InfoPiece(std::uint64_t timecodeScale = 1000000, const std::string& name = "info");
// Tracks with one video track (number 1) and one audio track (number 2), or the given tracks.
Piece TracksPiece(const std::string& name = "tracks");
Piece TracksPiece(const std::vector<TrackSpec>& tracks, const std::string& name);
// A Cluster at this timecode with one keyframe SimpleBlock of track 1 carrying payload bytes.
Piece ClusterPiece(std::uint64_t timecode, std::size_t payload, const std::string& name);
// A Cues element with one cue point per time (track 1, CueClusterPosition 1 + time).
Piece CuesPiece(const std::vector<std::uint64_t>& times, const std::string& name = "cues");
Piece RawPiece(const Bytes& bytes, const std::string& name);

// The usual layout: SeekHead (Info, Tracks, Cues), Void, Info, Tracks, clusters c0..c<n-1> with
// timecodes 0, 1000, ... and payload bytes each, then Cues. seekHead false leaves the SeekHead
// out.
std::vector<Piece> UsualLayout(int clusters, std::size_t payload, bool seekHead = true);

}  // namespace nvtest
