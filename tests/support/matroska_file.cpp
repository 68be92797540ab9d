/*
 * Turns plain specs of tracks, blocks, clusters and cues into the bytes of a Matroska file held in
 * memory. Each element function writes one complete element with its own EbmlWriter and returns
 * the bytes, so a parent can embed a child with Raw and its size is known before it is placed.
 * BuildMatroskaFile relies on this: it adds up the sizes to learn where each part will lie, then
 * writes the SeekHead and Cues that point there. Those stored positions count from the first byte
 * of the Segment's data, while the layout handed back to the test counts from the start of the
 * file.
 */
#include "tests/support/matroska_file.h"

namespace nvtest {

Bytes EbmlHeaderElement(const std::string& docType) {
  EbmlWriter w;
  w.Open(EbmlId::EBML)
      .Uint(EbmlId::EBMLVersion, 1)
      .Uint(EbmlId::EBMLReadVersion, 1)
      .Uint(EbmlId::EBMLMaxIDLength, 4)
      .Uint(EbmlId::EBMLMaxSizeLength, 8)
      .String(EbmlId::DocType, docType)
      .Uint(EbmlId::DocTypeVersion, docType == "webm" ? 2 : 4)
      .Uint(EbmlId::DocTypeReadVersion, 2)
      .Close();
  return w.bytes();
}

Bytes InfoElement(const MatroskaFileSpec& fileSpec) {
  EbmlWriter w;
  w.Open(MkvId::Info).Uint(MkvId::TimecodeScale, fileSpec.timecodeScale);
  if (fileSpec.duration != 0.0) w.Float(MkvId::Duration, fileSpec.duration);
  if (!fileSpec.muxingApp.empty()) w.String(MkvId::MuxingApp, fileSpec.muxingApp);
  if (!fileSpec.writingApp.empty()) w.String(MkvId::WritingApp, fileSpec.writingApp);
  w.Close();
  return w.bytes();
}

// Zero or empty fields leave their element out, so a reader sees it as absent rather than as zero.
// flagLacing and compAlgo are tested for presence and then dereferenced, so an explicit 0 can
// still be written.
Bytes TrackEntryElement(const TrackSpec& t) {
  EbmlWriter w;
  w.Open(MkvId::TrackEntry)
      .Uint(MkvId::TrackNumber, t.number)
      .Uint(MkvId::TrackUID, t.uid)
      .Uint(MkvId::TrackType, t.type);
  if (t.flagLacing) w.Uint(MkvId::FlagLacing, *t.flagLacing);
  if (t.defaultDuration) w.Uint(MkvId::DefaultDuration, t.defaultDuration);
  if (!t.name.empty()) w.String(MkvId::Name, t.name);
  if (!t.language.empty()) w.String(MkvId::Language, t.language);
  w.String(MkvId::CodecID, t.codecId);
  if (!t.codecPrivate.empty()) w.Binary(MkvId::CodecPrivate, t.codecPrivate);
  if (t.type == 1) {
    w.Open(MkvId::Video)
        .Uint(MkvId::PixelWidth, t.pixelWidth)
        .Uint(MkvId::PixelHeight, t.pixelHeight);
    if (t.displayWidth) w.Uint(MkvId::DisplayWidth, t.displayWidth);
    if (t.displayHeight) w.Uint(MkvId::DisplayHeight, t.displayHeight);
    if (t.frameRate != 0.0) w.Float(MkvId::FrameRate, t.frameRate);
    w.Raw(t.videoExtra);
    w.Close();
  } else if (t.type == 2) {
    w.Open(MkvId::Audio)
        .Float(MkvId::SamplingFrequency, t.samplingFrequency)
        .Uint(MkvId::Channels, t.channels);
    if (t.bitDepth) w.Uint(MkvId::BitDepth, t.bitDepth);
    w.Close();
  }
  // One ContentEncoding covers every case, and compAlgo wins over headerStripping when both are
  // set. Frames are not transformed to match: BlockElement writes them as given, so a spec with
  // headerStripping must supply frames that already lack those leading bytes.
  if (!t.headerStripping.empty() || t.compAlgo || t.encrypted) {
    w.Open(MkvId::ContentEncodings)
        .Open(MkvId::ContentEncoding)
        .Uint(MkvId::ContentEncodingOrder, 0)
        .Uint(MkvId::ContentEncodingScope, 1)
        .Uint(MkvId::ContentEncodingType, t.encrypted ? 1 : 0);
    if (t.compAlgo) {
      w.Open(MkvId::ContentCompression).Uint(MkvId::ContentCompAlgo, *t.compAlgo);
      if (!t.compSettings.empty()) w.Binary(MkvId::ContentCompSettings, t.compSettings);
      w.Close();
    } else if (!t.headerStripping.empty()) {
      w.Open(MkvId::ContentCompression)
          .Uint(MkvId::ContentCompAlgo, 3)
          .Binary(MkvId::ContentCompSettings, t.headerStripping)
          .Close();
    }
    if (t.encrypted) {
      // ContentEncAlgo 5 (AES); its children are not interpreted by the reader.
      w.Open(MkvId::ContentEncryption).Binary(0x47E1, {0x05}).Close();
    }
    w.Close().Close();
  }
  w.Raw(t.extra).Close();
  return w.bytes();
}

Bytes TracksElement(const std::vector<TrackSpec>& tracks) {
  EbmlWriter w;
  w.Open(MkvId::Tracks);
  for (const TrackSpec& t : tracks) w.Raw(TrackEntryElement(t));
  w.Close();
  return w.bytes();
}

// A SimpleBlock carries the keyframe mark in flag bit 0x80. A Block has no such flag, so in a
// BlockGroup a keyframe is shown by the absence of ReferenceBlock. The spec's duration and
// reference take effect only when inGroup is set.
Bytes BlockElement(const BlockSpec& b) {
  EbmlWriter w;
  if (!b.inGroup) {
    std::uint8_t flags = static_cast<std::uint8_t>((b.keyframe ? 0x80 : 0x00) | b.extraFlags);
    w.Binary(MkvId::SimpleBlock, BlockBody(b.track, b.timecode, flags, b.frames, b.lacing));
    return w.bytes();
  }
  w.Open(MkvId::BlockGroup)
      .Binary(MkvId::Block, BlockBody(b.track, b.timecode, b.extraFlags, b.frames, b.lacing));
  if (b.duration) w.Uint(MkvId::BlockDuration, b.duration);
  if (!b.keyframe) w.Int(MkvId::ReferenceBlock, b.reference);
  w.Close();
  return w.bytes();
}

// The caller must pass the offset at which this cluster will really be placed. It is known before
// the cluster is built, so the minimal width of Position does not disturb it.
Bytes ClusterElement(const ClusterSpec& c, std::uint64_t segmentRelativePosition) {
  EbmlWriter w;
  w.Open(MkvId::Cluster).Uint(MkvId::Timecode, c.timecode);
  if (c.writePosition) w.Uint(MkvId::Position, segmentRelativePosition);
  for (const BlockSpec& b : c.blocks) w.Raw(BlockElement(b));
  if (c.unknownSize) {
    w.CloseUnknown();
  } else {
    w.Close();
  }
  return w.bytes();
}

MatroskaFileSpec MinimalFileSpec() {
  MatroskaFileSpec fileSpec;
  fileSpec.duration = 2000.0;
  TrackSpec video;
  video.number = 1;
  video.uid = 0x1111;
  video.type = 1;
  video.codecId = "V_MPEG4/ISO/AVC";
  video.codecPrivate = {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE0, 0x00};
  video.defaultDuration = 40000000;
  TrackSpec audio;
  audio.number = 2;
  audio.uid = 0x2222;
  audio.type = 2;
  audio.codecId = "A_AAC";
  audio.codecPrivate = {0x11, 0x90};
  audio.language = "ger";
  fileSpec.tracks = {video, audio};
  // Block timecodes are relative to their cluster: the video blocks fall at 0, 40, 1000 and 1040.
  // The reference of -40 is relative to the block itself, so the block at 1040 refers to the
  // keyframe at 1000.
  for (std::uint64_t tc : {0u, 1000u}) {
    ClusterSpec c;
    c.timecode = tc;
    BlockSpec v0;
    v0.track = 1;
    v0.frames = {Bytes{0x00, 0x00, 0x00, 0x02, 0x65, 0x88}};
    BlockSpec a0;
    a0.track = 2;
    a0.frames = {Bytes{0x21, 0x10, 0x05}};
    BlockSpec v1;
    v1.track = 1;
    v1.timecode = 40;
    v1.keyframe = false;
    v1.inGroup = true;
    v1.reference = -40;
    v1.frames = {Bytes{0x00, 0x00, 0x00, 0x02, 0x41, 0x9A}};
    c.blocks = {v0, a0, v1};
    fileSpec.clusters.push_back(c);
  }
  return fileSpec;
}

namespace {

// Called twice by BuildMatroskaFile, first with zeros to measure and then with the real positions.
// withCues must be the same in both calls, since it decides whether a third entry exists.
Bytes SeekHeadElement(std::uint64_t infoRel, std::uint64_t tracksRel, std::uint64_t cuesRel,
                      bool withCues) {
  EbmlWriter w;
  w.Open(MkvId::SeekHead);
  auto entry = [&](ElementId id, std::uint64_t rel) {
    w.Open(MkvId::Seek)
        .Binary(MkvId::SeekID, EncodeId(id))
        .Uint(MkvId::SeekPosition, rel, 8)
        .Close();
  };
  entry(MkvId::Info, infoRel);
  entry(MkvId::Tracks, tracksRel);
  if (withCues) entry(MkvId::Cues, cuesRel);
  w.Close();
  return w.bytes();
}

// A cue's cluster is an index into clusterRel; at() throws std::out_of_range for an index with no
// cluster. A blockNumber of 0 is not written.
Bytes CuesElement(const std::vector<CueSpec>& cues, const std::vector<std::uint64_t>& clusterRel) {
  EbmlWriter w;
  w.Open(MkvId::Cues);
  for (const CueSpec& c : cues) {
    w.Open(MkvId::CuePoint)
        .Uint(MkvId::CueTime, c.time)
        .Open(MkvId::CueTrackPositions)
        .Uint(MkvId::CueTrack, c.track)
        .Uint(MkvId::CueClusterPosition, clusterRel.at(c.cluster), 8);
    if (c.blockNumber) w.Uint(MkvId::CueBlockNumber, c.blockNumber);
    w.Close().Close();
  }
  w.Close();
  return w.bytes();
}

}  // namespace

Bytes BuildMatroskaFile(const MatroskaFileSpec& fileSpec, MatroskaFileLayout* layout) {
  MatroskaFileLayout l;
  Bytes header = EbmlHeaderElement(fileSpec.docType);
  Bytes info = InfoElement(fileSpec);
  Bytes tracks = TracksElement(fileSpec.tracks);

  std::vector<CueSpec> cues = fileSpec.cuePoints;
  // Without explicit cue points, each cluster that has blocks gets one cue for its first block;
  // MinimalFileSpec's clusters would give times 0 and 1000 on track 1.
  if (fileSpec.cues && cues.empty()) {
    for (std::size_t i = 0; i < fileSpec.clusters.size(); ++i) {
      const ClusterSpec& c = fileSpec.clusters[i];
      if (c.blocks.empty()) continue;
      CueSpec cue;
      // A negative block timecode wraps in the cast and the unsigned addition wraps it back: 1000
      // and -5 give 995. The sum itself must not be negative.
      cue.time = c.timecode + static_cast<std::uint64_t>(c.blocks[0].timecode);
      cue.track = c.blocks[0].track;
      cue.cluster = i;
      cues.push_back(cue);
    }
  }
  const bool withCues = fileSpec.cues && !cues.empty();

  // SeekPosition values have a fixed width, so the SeekHead's length does not depend on them.
  const std::uint64_t seekHeadLength =
      fileSpec.seekHead ? SeekHeadElement(0, 0, 0, withCues).size() : 0;
  // From here rel runs through the parts in the order in which they are appended to body below.
  // Both orders must change together, or the SeekHead, Cues and layout point to the wrong bytes.
  // For example, a SeekHead of 60 bytes and an Info of 50 put Tracks at 110.
  std::uint64_t rel = seekHeadLength;
  const std::uint64_t infoRel = rel;
  rel += info.size();
  const std::uint64_t tracksRel = rel;
  rel += tracks.size() + fileSpec.beforeClusters.size();

  std::vector<Bytes> clusters;
  std::vector<std::uint64_t> clusterRel;
  for (const ClusterSpec& c : fileSpec.clusters) {
    clusterRel.push_back(rel);
    clusters.push_back(ClusterElement(c, rel));
    rel += clusters.back().size();
  }
  // Cues follow the clusters, so their own length shifts none of the positions they store.
  const std::uint64_t cuesRel = rel;
  Bytes cuesBytes = withCues ? CuesElement(cues, clusterRel) : Bytes{};

  Bytes body;
  auto add = [&body](const Bytes& b) { body.insert(body.end(), b.begin(), b.end()); };
  if (fileSpec.seekHead) add(SeekHeadElement(infoRel, tracksRel, cuesRel, withCues));
  add(info);
  add(tracks);
  add(fileSpec.beforeClusters);
  for (const Bytes& c : clusters) add(c);
  add(cuesBytes);
  add(fileSpec.afterCues);

  EbmlWriter file;
  file.Raw(header);
  l.segmentPosition = file.size();
  // The size field is 8 bytes wide for a known and an unknown size alike, so the Segment's data
  // starts at the same place in both.
  file.Header(MkvId::Segment, fileSpec.unknownSegmentSize ? kUnknownSize : body.size(), 8);
  l.segmentDataPosition = file.size();
  file.Raw(body);

  // Adding base turns Segment-relative offsets into file offsets. A SeekHead or Cues that was not
  // written is reported as 0.
  const std::uint64_t base = l.segmentDataPosition;
  l.seekHeadPosition = fileSpec.seekHead ? base : 0;
  l.infoPosition = base + infoRel;
  l.tracksPosition = base + tracksRel;
  for (std::uint64_t r : clusterRel) l.clusterPositions.push_back(base + r);
  l.cuesPosition = withCues ? base + cuesRel : 0;
  l.fileSize = file.size();
  if (layout) *layout = l;
  return file.bytes();
}

}  // namespace nvtest
