/*
 * Builds small Matroska files in memory and remembers where each named piece landed, so that tests
 * can state expectations as positions instead of raw numbers. The piece helpers produce finished
 * element bytes, except for a SeekHead, which carries names until BuildSegment knows the layout.
 * BuildSegment measures all pieces first, then writes the SeekHeads again with real positions and
 * joins everything behind an EBML header and a Segment header.
 */
#include "tests/matroska_segment/segment_fixture.h"

#include <stdexcept>

namespace nvtest {

namespace {

// Each position takes 8 bytes whatever its value, so a SeekHead built with zeros is exactly as
// long as the final one.
Bytes SeekHeadBytes(const std::vector<std::pair<ElementId, std::uint64_t>>& entries) {
  EbmlWriter w;
  w.Open(MkvId::SeekHead, 8);
  for (const auto& [id, rel] : entries) {
    w.Open(MkvId::Seek)
        .Binary(MkvId::SeekID, EncodeId(id))
        .Uint(MkvId::SeekPosition, rel, 8)
        .Close();
  }
  w.Close();
  return w.bytes();
}

}  // namespace

// The pieces must be the list the file was built from. The length comes from the piece's own
// bytes, so ask only about pieces that carry them; a SeekHead's bytes are generated during the
// build and not stored back.
std::uint64_t SegmentFile::End(const std::string& name, const std::vector<Piece>& pieces) const {
  for (const Piece& p : pieces) {
    if (p.name == name) return at.at(name) + p.bytes.size();
  }
  throw std::invalid_argument("no piece " + name);
}

SegmentFile BuildSegment(const std::vector<Piece>& pieces, bool unknownSize) {
  SegmentFile out;
  const Bytes header = EbmlHeaderElement("matroska");
  out.segmentPosition = header.size();
  // The Segment ID takes 4 bytes and its size field 8, matching the width passed to Header below.
  // A 40-byte EBML header would put the data at 52.
  out.dataPosition = out.segmentPosition + 4 + 8;

  // Layout first: SeekHead lengths do not depend on the positions (fixed 8-byte values).
  std::vector<Bytes> bodies;
  // Offsets are kept by name, so names must be unique: a repeated name would keep just the last
  // offset.
  std::map<std::string, std::uint64_t> rel;
  std::uint64_t offset = 0;
  for (const Piece& p : pieces) {
    Bytes b = p.bytes;
    if (!p.seeks.empty()) {
      std::vector<std::pair<ElementId, std::uint64_t>> zero;
      for (const auto& s : p.seeks) zero.emplace_back(s.first, 0);
      b = SeekHeadBytes(zero);
    }
    rel[p.name] = offset;
    offset += b.size();
    bodies.push_back(std::move(b));
  }
  // This needs a second pass because a SeekHead usually indexes pieces that come after it. A
  // target name that is not among the pieces makes at() throw.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].seeks.empty()) continue;
    std::vector<std::pair<ElementId, std::uint64_t>> entries;
    for (const auto& [id, target] : pieces[i].seeks) entries.emplace_back(id, rel.at(target));
    bodies[i] = SeekHeadBytes(entries);
  }

  EbmlWriter w;
  w.Raw(header);
  w.Header(MkvId::Segment, unknownSize ? kUnknownSize : offset, 8);
  for (const Bytes& b : bodies) w.Raw(b);
  out.file = w.bytes();
  for (const auto& [name, r] : rel) out.at[name] = out.dataPosition + r;
  return out;
}

Piece SeekHeadPiece(std::vector<std::pair<ElementId, std::string>> seeks, const std::string& name) {
  Piece p;
  p.name = name;
  // The bytes stay empty: a non-empty seeks list is what tells BuildSegment to generate them.
  p.seeks = std::move(seeks);
  return p;
}

Piece InfoPiece(std::uint64_t timecodeScale, const std::string& name) {
  MatroskaFileSpec fileSpec;
  fileSpec.timecodeScale = timecodeScale;
  fileSpec.duration = 2000.0;
  return {name, InfoElement(fileSpec), {}};
}

Piece TracksPiece(const std::vector<TrackSpec>& tracks, const std::string& name) {
  return {name, TracksElement(tracks), {}};
}

Piece TracksPiece(const std::string& name) {
  return TracksPiece(MinimalFileSpec().tracks, name);
}

Piece ClusterPiece(std::uint64_t timecode, std::size_t payload, const std::string& name) {
  ClusterSpec c;
  c.timecode = timecode;
  BlockSpec b;
  b.track = 1;
  b.frames = {Bytes(payload, 0x5A)};
  c.blocks = {b};
  return {name, ClusterElement(c), {}};
}

Piece CuesPiece(const std::vector<std::uint64_t>& times, const std::string& name) {
  EbmlWriter w;
  w.Open(MkvId::Cues);
  for (std::uint64_t t : times) {
    w.Open(MkvId::CuePoint)
        .Uint(MkvId::CueTime, t)
        .Open(MkvId::CueTrackPositions)
        .Uint(MkvId::CueTrack, 1)
        .Uint(MkvId::CueClusterPosition, 1 + t)
        .Close()
        .Close();
  }
  w.Close();
  return {name, w.bytes(), {}};
}

Piece RawPiece(const Bytes& bytes, const std::string& name) { return {name, bytes, {}}; }

std::vector<Piece> UsualLayout(int clusters, std::size_t payload, bool seekHead) {
  std::vector<Piece> pieces;
  if (seekHead) {
    // These names must match the default names of the helpers used below, or BuildSegment throws.
    pieces.push_back(SeekHeadPiece(
        {{MkvId::Info, "info"}, {MkvId::Tracks, "tracks"}, {MkvId::Cues, "cues"}}));
  }
  pieces.push_back(RawPiece(EbmlWriter().Void(40).bytes(), "void"));
  pieces.push_back(InfoPiece());
  pieces.push_back(TracksPiece());
  std::vector<std::uint64_t> times;
  for (int i = 0; i < clusters; ++i) {
    pieces.push_back(ClusterPiece(1000 * i, payload, "c" + std::to_string(i)));
    // Each Cluster gets a cue point at its own timecode, so three clusters give cue times 0, 1000
    // and 2000.
    times.push_back(1000 * i);
  }
  pieces.push_back(CuesPiece(times));
  return pieces;
}

}  // namespace nvtest
