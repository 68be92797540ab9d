// Seeking: the file position from which reading resumes to present a requested time T, and the
// conversion of file positions to time.
//
// A seek looks for a seek point (a block a decoder can start from) of each examined track: the
// last selected video track and the last selected audio track that have output pins. Each track
// type keeps a candidate in the Segment (position, time, cluster time) that ScanTrackFrom revises
// while it reads whole Clusters; a candidate that is final is merged into the answer, the
// smallest position and the smallest cluster time over the track types. The Cues name the
// Clusters to try first; without them the Cluster that holds T is found by probes interpolated
// from the Clusters this open knows (positions and times remembered across seeks), and the seek
// lands on the last seek point at or before T, as with Cues.
//
// Every buffer whose size comes from the file is bounded by kMaxSeekRead, and every read is
// bounded by the end of the file: damaged sizes make a Cluster unusable, never an allocation or a
// read past the data.
#include <cstring>
#include <memory>
#include <new>

#include "ebml/primitives.h"
#include "engine/byte_source.h"
#include "matroska/cluster_contents.h"
#include "engine/engine.h"
#include "matroska/content_zlib.h"
#include "matroska/ids.h"
#include "matroska/codec_id.h"
#include "mediatype/es_base.h"

namespace {

// The bytes that decide whether a usable Cluster header starts at a position.
constexpr std::uint64_t kClusterHeaderWindow = 16;
// An audio walk reads a Cluster of at least kHeaderWalkCluster bytes by its headers (see
// ScanTrackFrom), kHeaderWalkPiece bytes at a time (a smaller Cluster, such as those of an
// audio-only file, costs one read whole); the longest element header (a 4-byte ID and an 8-byte
// size) and the longest block header (an 8-byte track number, the timecode and the flags).
constexpr std::uint64_t kHeaderWalkCluster = 256 * 1024;
constexpr std::uint64_t kHeaderWalkPiece = 16 * 1024;
constexpr std::uint64_t kMaxElementHeader = 12;
constexpr std::uint64_t kMaxBlockHeader = 11;
// How much LocateCluster reads at a time once it has to search forward.
constexpr std::uint64_t kLocateSearchRead = 0x10000;
// Headers in a row that make a position a plausible start of cluster data.
constexpr int kPlausibleHeaders = 5;
// The first byte of every Cluster header.
constexpr BYTE kClusterIdFirstByte = static_cast<BYTE>(MkvId::Cluster >> 24);

// A heap buffer reused for successive reads; it grows and never shrinks.
class SeekBuffer {
 public:
  HRESULT Reserve(std::uint64_t size) {
    if (size <= m_capacity) return S_OK;
    BYTE* grown = new (std::nothrow) BYTE[size];
    if (!grown) return E_OUTOFMEMORY;
    m_data.reset(grown);
    m_capacity = size;
    return S_OK;
  }
  BYTE* data() const { return m_data.get(); }

 private:
  std::unique_ptr<BYTE[]> m_data;
  std::uint64_t m_capacity = 0;
};

// Reads length bytes (at most kMaxSeekRead) at position. A source that reports coded counts may
// deliver fewer bytes per read; the reads go on until all have come, or until one fails or brings
// nothing. *count = the bytes obtained. The failure of the first read is passed back, and a first
// read that obtained nothing (a source answering "not yet" while the stream is being aborted) is
// E_FAIL, so that no caller ever looks at bytes that were not read.
HRESULT ReadSome(CByteSource* source, std::uint64_t position, std::uint64_t length, BYTE* buffer,
                 std::uint64_t* count, std::uint64_t* bytesRead) {
  *count = 0;
  std::uint64_t total = 0;
  while (total < length) {
    LONGLONG readPosition = 0;
    LONG obtained = 0;
    const HRESULT hr =
        source->ReadRaw(static_cast<LONGLONG>(position + total),
                        static_cast<LONG>(length - total), buffer + total, &readPosition,
                        &obtained);
    if (FAILED(hr) || obtained <= 0) {
      if (total > 0) break;
      return FAILED(hr) ? hr : E_FAIL;
    }
    const std::uint64_t got = static_cast<std::uint64_t>(obtained);
    total += got < length - total ? got : length - total;
  }
  *count = total;
  *bytesRead += total;
  return S_OK;
}

// The seek result's candidate fields of one track type.
struct Candidate {
  std::int64_t* position = nullptr;
  std::int64_t* time = nullptr;
  std::int64_t* clusterTime = nullptr;

  bool Held() const { return *position != -1; }
  void Set(std::int64_t newPosition, REFERENCE_TIME newTime, REFERENCE_TIME newClusterTime) {
    *position = newPosition;
    *time = newTime;
    *clusterTime = newClusterTime;
  }
};

bool CandidateOf(SeekResult* result, std::uint64_t trackType, Candidate* candidate) {
  SeekResult::Stream* stream = nullptr;
  switch (trackType) {
    case TRACK_TYPE_VIDEO: stream = &result->video; break;
    case TRACK_TYPE_AUDIO: stream = &result->audio; break;
    case TRACK_TYPE_SUBTITLE: stream = &result->subtitle; break;
    default: return false;
  }
  *candidate = {&stream->position, &stream->time, &stream->clusterTime};
  return true;
}

// The tracks a seek examines, video first; a type without such a track is not examined.
struct PendingTrack {
  CTrackEntry* track = nullptr;
  bool pending = false;
};
struct ExaminedTracks {
  PendingTrack types[2];

  bool AnyPending() const { return types[0].pending || types[1].pending; }
};

// The last selected video track and the last selected audio track with output pins, in track
// order over all Tracks elements, each marked pending.
ExaminedTracks FindExaminedTracks(const CSegment* segment) {
  ExaminedTracks examined;
  for (const CTracks* tracks : segment->m_tracksList) {
    for (CTrackEntry* entry : tracks->m_entries) {
      if (!entry->m_bSelected || entry->m_pins.Empty()) continue;
      if (entry->m_trackType == TRACK_TYPE_VIDEO) examined.types[0].track = entry;
      if (entry->m_trackType == TRACK_TYPE_AUDIO) examined.types[1].track = entry;
    }
  }
  for (PendingTrack& type : examined.types) type.pending = type.track != nullptr;
  return examined;
}

// How long before the target a track's decoding must start: its SeekPreRoll (in 100 ns), and
// for Opus 80 ms when the file gives none; 0 for every other track.
REFERENCE_TIME SeekPreRollOf(const CTrackEntry* track) {
  if (track->m_seekPreRoll != 0) {
    const std::uint64_t units = track->m_seekPreRoll / 100;
    return units > static_cast<std::uint64_t>(INT64_MAX / 2) ? INT64_MAX / 2 : static_cast<REFERENCE_TIME>(units);
  }
  return track->m_codec == CODEC_OPUS ? 800000 : 0;
}

// Runs ScanTrackFrom from position for every pending type, video first. A track with a seek
// preroll looks for its seek point that much before rtTime. S_OK clears a type's
// pending mark; E_FAIL ends the whole seek at once; any other answer leaves the type pending so
// that the next cue point or cluster is tried.
HRESULT ScanPendingTracks(CMkvElementParser* engine, CByteSource* source, REFERENCE_TIME rtTime,
                          std::uint64_t position, CMkvElementParser::SeekScanMode mode,
                          ExaminedTracks* examined) {
  for (PendingTrack& type : examined->types) {
    if (!type.pending) continue;
    const REFERENCE_TIME target = rtTime - SeekPreRollOf(type.track);
    const HRESULT hr = engine->ScanTrackFrom(source, target, position, type.track, mode);
    if (hr == E_FAIL) return E_FAIL;
    if (hr == S_OK) type.pending = false;
  }
  return S_OK;
}

// The last step of both seeks: the candidate of every type still pending is taken as it is.
// S_OK when no type is left without one, else S_FALSE.
HRESULT MergeLeftCandidates(CMkvElementParser* engine, ExaminedTracks* examined) {
  for (PendingTrack& type : examined->types) {
    if (type.pending && engine->MergeCandidate(type.track->m_trackType) == S_OK) {
      type.pending = false;
    }
  }
  return examined->AnyPending() ? S_FALSE : S_OK;
}

// The largest frame a seek inflates for its classifier.
constexpr std::uint64_t kMaxInflatedSeekFrame = 16u << 20;

// Kind of the picture a video block starts with, as the classifier sees it: the header-stripping
// prefix, when there is one, is put back in front of the block's data first; a zlib-compressed
// frame (inflater not null) is inflated first. A frame that does not inflate is FRAME_NONE.
int ClassifyVideoBlock(CBaseES* inspector, const BYTE* prefix, std::uint64_t prefixLength,
                       const BYTE* data, std::uint64_t length, SeekBuffer* joined,
                       CZlibInflater* inflater) {
  const BYTE* frame = data;
  std::uint64_t frameLength = length;
  if (inflater) {
    std::uint64_t capacity = length < 0x4000 ? 0x10000 : 4 * length;
    for (;;) {
      if (capacity > kMaxInflatedSeekFrame) capacity = kMaxInflatedSeekFrame;
      if (joined->Reserve(capacity) != S_OK) return FRAME_NONE;
      const HRESULT hr = inflater->Inflate(data, length, joined->data(), capacity, &frameLength);
      if (hr == S_OK) break;
      if (hr != kInflateTooLarge || capacity >= kMaxInflatedSeekFrame) return FRAME_NONE;
      capacity *= 2;
    }
    frame = joined->data();
  } else if (prefixLength > 0) {
    if (joined->Reserve(prefixLength + length) != S_OK) return FRAME_NONE;
    std::memcpy(joined->data(), prefix, prefixLength);
    if (length > 0) std::memcpy(joined->data() + prefixLength, data, length);
    frame = joined->data();
    frameLength = prefixLength + length;
  }
  LONGLONG consumed = 0;
  return inspector->ClassifyFrame(frame, static_cast<LONGLONG>(frameLength), &consumed);
}

// The Timecode of a Cluster whose header starts at data, from its first children (a CRC-32 or a
// Void may come before it). *length = the Cluster's header and data, 0 for the unknown size.
// false when the bytes are no Cluster header followed by a readable Timecode.
bool ClusterTimecodeAt(const BYTE* data, std::uint64_t available, std::uint64_t* length,
                       std::uint64_t* timecode) {
  ElementId id = 0;
  std::uint64_t idLength = 0;
  if (ReadElementId(&id, data, available, &idLength) != S_OK || id != MkvId::Cluster) return false;
  std::uint64_t size = 0;
  std::uint64_t sizeLength = 0;
  if (ReadElementSize(&size, data + idLength, available - idLength, &sizeLength) != S_OK) {
    return false;
  }
  std::uint64_t offset = idLength + sizeLength;
  for (int child = 0; child < 3 && offset < available; ++child) {
    std::uint64_t childSize = 0;
    std::uint64_t header = 0;
    if (ReadElementHeader(&id, &childSize, &header, data + offset, available - offset) != S_OK ||
        childSize > available - offset - header) {
      return false;
    }
    if (id == MkvId::Timecode) {
      if (ReadUnsigned(timecode, data + offset + header, available - offset - header,
                       childSize) != S_OK) {
        return false;
      }
      *length = IsUnknownSize(size, sizeLength) ? 0 : idLength + sizeLength + size;
      return true;
    }
    if (id != EbmlId::CRC32 && id != EbmlId::Void) return false;
    offset += header + childSize;
  }
  return false;
}

// Reading resumes at the answer, inside the Cluster that holds it: that Cluster becomes the
// engine's current one, whichever Cluster the seek read last.
void SettleCurrentCluster(CMkvElementParser* engine) {
  const SeekResult& result = engine->m_seekResult;
  const std::int64_t positions[2] = {result.video.position, result.audio.position};
  for (int type = 0; type < 2; ++type) {
    if (positions[type] == result.position && engine->m_llSeekCandidateCluster[type] >= 0) {
      engine->m_llClusterPosition = engine->m_llSeekCandidateCluster[type];
      engine->m_llClusterSize = engine->m_llSeekCandidateClusterSize[type];
      return;
    }
  }
}

}  // namespace

HRESULT CMkvElementParser::ResetSeekState() {
  if (!m_pSegment) return E_FAIL;
  m_seekResult = SeekResult{};
  for (auto& byMode : m_llSeekBarrenFrom) {
    for (std::int64_t& from : byMode) from = -1;
  }
  for (int type = 0; type < 2; ++type) {
    m_llSeekCandidateCluster[type] = -1;
    m_llSeekCandidateClusterSize[type] = 0;
    m_llSeekAfterFrom[type] = -1;
  }
  m_seekCluster.position = -1;
  return S_OK;
}

HRESULT CMkvElementParser::MergeCandidate(std::uint64_t trackType) {
  if (!m_pSegment) return E_FAIL;
  SeekResult& result = m_seekResult;
  Candidate candidate;
  if (!CandidateOf(&result, trackType, &candidate)) return E_INVALIDARG;
  if (!candidate.Held()) return S_FALSE;
  if (result.clusterTime == -1) {
    result.clusterTime = *candidate.clusterTime;
    result.position = *candidate.position;
  }
  if (*candidate.clusterTime < result.clusterTime) {
    result.clusterTime = *candidate.clusterTime;
  }
  // Positions compare unsigned, so an unset answer (-1) never wins.
  if (static_cast<std::uint64_t>(*candidate.position) <
      static_cast<std::uint64_t>(result.position)) {
    result.position = *candidate.position;
  }
  return S_OK;
}

HRESULT CMkvElementParser::SeekToTime(CByteSource* source, LONGLONG* position,
                                      REFERENCE_TIME rtTime) {
  m_seekStatus = ParseStatus{};
  if (!source || !position) {
    m_seekStatus = MakeStatus(StatusCode::kBadArgument);
    return E_POINTER;
  }
  if (!m_pSegment) {
    m_seekStatus = MakeStatus(StatusCode::kNotFound);
    return E_FAIL;
  }
  // The Cluster the walks shared is not kept between seeks (it may be megabytes).
  struct ReleaseCache {
    SeekClusterCache* cache;
    ~ReleaseCache() { *cache = SeekClusterCache{}; }
  } releaseCache{&m_seekCluster};
  CSegment* s = m_pSegment.get();

  // Nothing to search for: no track of a type that is examined. The answer would be unset.
  if (!FindExaminedTracks(s).AnyPending()) {
    ResetSeekState();
    m_seekResult.subtitle.time = rtTime;
    m_seekStatus = MakeStatus(StatusCode::kNotFound);
    return E_FAIL;
  }

  if (!s->m_cuesList.Empty()) {
    ResetSeekState();
    const HRESULT hr = CueSeek(source, rtTime);
    m_seekResult.subtitle.time = rtTime;
    if (hr == S_OK && m_seekResult.position >= 0) {
      SettleCurrentCluster(this);
      *position = m_seekResult.position;
      return S_OK;
    }
  }

  // No Cues, or they led nowhere (failures included): the scan decides.
  ResetSeekState();
  const HRESULT hr = ScanSeek(source, rtTime);
  m_seekResult.subtitle.time = rtTime;
  if (hr != S_OK || m_seekResult.position < 0) {
    // What the scan met: a failed read or allocation, else no seek point up to the end of the
    // cluster data.
    if (hr == E_OUTOFMEMORY) {
      m_seekStatus = MakeStatus(StatusCode::kOutOfMemory);
    } else if (FAILED(hr) && hr != E_FAIL) {
      m_seekStatus = MakeStatus(StatusCode::kReadFailed);
    } else {
      m_seekStatus = MakeStatus(StatusCode::kNotFound, MkvId::Cluster, s->m_llScanEnd);
    }
    return E_FAIL;
  }
  SettleCurrentCluster(this);
  *position = m_seekResult.position;
  return S_OK;
}

HRESULT CMkvElementParser::CueSeek(CByteSource* source, REFERENCE_TIME rtTime) {
  if (!source) return E_POINTER;
  if (!m_pSegment) return E_FAIL;
  CSegment* s = m_pSegment.get();
  if (s->m_cuesList.Empty()) return S_FALSE;

  ExaminedTracks examined = FindExaminedTracks(s);
  const std::uint64_t reference = s->GetReferenceTrackNumber();
  const std::uint64_t segmentData = s->DataPosition();

  // The cue points of the reference track at or before T, from the last backwards: the first
  // one whose Cluster yields a seek point for every pending type ends the search.
  bool covered = false;  // the Cues hold a cue point of the reference track
  for (const CCues* cues : s->m_cuesList) {
    const ElementList<CCuePoint>& points = cues->CuePoints();
    for (std::uint32_t i = points.Count(); i-- > 0;) {
      const CCuePoint* point = points[i];
      for (const CCueTrackPosition* cued : point->TrackPositions()) {
        if (cued->CueTrack() == reference) covered = true;
      }
      if (s->ToReferenceTime(point->CueTime()) > rtTime) continue;
      for (const CCueTrackPosition* cued : point->TrackPositions()) {
        if (cued->CueTrack() != reference) continue;
        const HRESULT hr = ScanPendingTracks(this, source, rtTime,
                                             cued->ClusterFilePosition(segmentData),
                                             SeekScanMode::Cue, &examined);
        if (hr == E_FAIL) return E_FAIL;
        if (!examined.AnyPending()) return S_OK;
      }
    }
  }

  // Cues that do not cover the reference track say nothing: the seek without Cues decides.
  if (!covered) return S_FALSE;
  // No cue point did: read on from the first Cluster.
  const HRESULT hr = ScanPendingTracks(this, source, rtTime, s->m_llFirstClusterPosition,
                                       SeekScanMode::Scan, &examined);
  if (hr == E_FAIL) return E_FAIL;
  if (!examined.AnyPending()) return S_OK;
  return MergeLeftCandidates(this, &examined);
}

// The seek without Cues.
//
//   state     next state   when
//   bracket   probe        the bracket [lo, hi) spans more than kSeekWalkSpan bytes and fewer
//                          than kMaxSeekProbes probes were made
//   probe     bracket      a Cluster found at or after the interpolated position: it becomes lo
//                          (its time at or before T) or hi (after T); none found: hi moves down
//                          to the position
//   bracket   walk         otherwise: every pending track walks from lo
//   walk      done (S_OK)  every examined track has its last seek point at or before T
//   walk      step back    a track met a seek point after T first: a Cluster further back
//                          (kSeekStepBack, doubling) becomes the start; walk again
//   step back merge        the start was the first Cluster: the candidates are taken as they are
HRESULT CMkvElementParser::ScanSeek(CByteSource* source, REFERENCE_TIME rtTime) {
  if (!source) return E_POINTER;
  if (!m_pSegment) return E_FAIL;
  CSegment* s = m_pSegment.get();
  if (!s->m_pInfo) return E_FAIL;

  LONGLONG fileLength = 0;
  HRESULT hr = source->GetTotalLength(&fileLength);
  if (FAILED(hr)) return hr;
  const std::uint64_t first = s->m_llFirstClusterPosition;
  // Probes never reach past the cluster data, nor past the file.
  std::uint64_t dataEnd = s->m_llScanEnd;
  if (fileLength > 0 && static_cast<std::uint64_t>(fileLength) < dataEnd) {
    dataEnd = static_cast<std::uint64_t>(fileLength);
  }
  if (dataEnd <= first) dataEnd = first + 1;
  const REFERENCE_TIME target = rtTime > 0 ? rtTime : 0;
  ExaminedTracks examined = FindExaminedTracks(s);

  // The bracket from what this open knows: the last Cluster at or before T, the first after it.
  KnownCluster lo;
  lo.position = first;
  lo.time = 0;
  std::uint64_t hiPosition = dataEnd;
  REFERENCE_TIME hiTime = s->StreamLength();
  for (const KnownCluster& known : m_knownClusters) {
    if (known.position >= first && known.position < dataEnd && known.time <= target) lo = known;
  }
  for (const KnownCluster& known : m_knownClusters) {
    if (known.position > lo.position && known.position < dataEnd && known.time > target) {
      hiPosition = known.position;
      hiTime = known.time;
      break;
    }
  }

  for (int probes = 0; probes < kMaxSeekProbes && hiPosition - lo.position > kSeekWalkSpan;
       ++probes) {
    const std::uint64_t span = hiPosition - lo.position;
    std::uint64_t from = lo.position + span / 2;
    if (hiTime > lo.time) {
      const double share = static_cast<double>(target - lo.time) /
                           static_cast<double>(hiTime - lo.time);
      if (share >= 0.0 && share < 1.0) {
        from = lo.position + static_cast<std::uint64_t>(static_cast<double>(span) * share);
      }
    }
    if (from <= lo.position) from = lo.position + 1;
    if (from >= hiPosition) from = hiPosition - 1;
    KnownCluster found;
    hr = ProbeCluster(source, from, hiPosition, &found);
    if (FAILED(hr)) return hr;
    if (hr != S_OK) {
      hiPosition = from;  // no Cluster starts between here and hi (as far as the probe looked)
      continue;
    }
    if (found.time <= target) {
      lo = found;
    } else {
      // No Cluster starts between the probe's position and the one it found: the Cluster that
      // holds T starts before the probe's position.
      hiPosition = from;
      hiTime = found.time;
    }
  }

  // The walks, from lo and then from further back while a track met a seek point after T first.
  std::uint64_t start = lo.position;
  std::uint64_t step = kSeekStepBack;
  for (;;) {
    hr = ScanPendingTracks(this, source, rtTime, start, SeekScanMode::Scan, &examined);
    if (hr == E_FAIL) return E_FAIL;
    if (!examined.AnyPending()) return S_OK;
    if (start <= first) break;
    std::uint64_t earlier = first;
    // The Cluster before: named by this one's PrevSize when it has one (checked to be a
    // Cluster), else searched for a step back, the step no shorter than a Cluster known here.
    std::uint64_t previous = 0;
    hr = PreviousCluster(source, start, &previous);
    if (FAILED(hr)) return hr;
    if (hr == S_OK && previous >= first) {
      start = previous;
      continue;
    }
    for (const KnownCluster& known : m_knownClusters) {
      if (known.position == start && known.length > step) step = known.length;
    }
    for (;;) {
      const std::uint64_t from = start - first > step ? start - step : first;
      step *= 2;
      // A known Cluster in reach first; else the first Cluster found from there.
      bool have = false;
      for (const KnownCluster& known : m_knownClusters) {
        if (known.position >= from && known.position < start) {
          earlier = known.position;
          have = true;
          break;
        }
      }
      if (!have && from > first) {
        KnownCluster found;
        hr = ProbeCluster(source, from, start, &found);
        if (FAILED(hr)) return hr;
        if (hr == S_OK) {
          earlier = found.position;
          have = true;
        }
      }
      if (have || from <= first) break;
    }
    start = earlier;
  }
  return MergeLeftCandidates(this, &examined);
}

HRESULT CMkvElementParser::ProbeCluster(CByteSource* source, std::uint64_t from,
                                        std::uint64_t limit, KnownCluster* found) {
  // Read in pieces with room for a header and its first children past each piece's end.
  constexpr std::uint64_t kPiece = kLocateSearchRead;
  constexpr std::uint64_t kLook = 64;
  SeekBuffer buffer;
  HRESULT hr = buffer.Reserve(kPiece + kLook);
  if (FAILED(hr)) return hr;
  LONGLONG fileLength = 0;
  hr = source->GetTotalLength(&fileLength);
  if (FAILED(hr)) return hr;
  const std::uint64_t fileEnd = fileLength > 0 ? static_cast<std::uint64_t>(fileLength) : 0;
  if (limit > fileEnd) limit = fileEnd;
  const std::uint64_t searchEnd = limit - from > kMaxProbeSearch ? from + kMaxProbeSearch : limit;
  const CSegment* s = m_pSegment.get();

  for (std::uint64_t at = from; at < searchEnd; at += kPiece) {
    const std::uint64_t want = fileEnd - at < kPiece + kLook ? fileEnd - at : kPiece + kLook;
    std::uint64_t got = 0;
    hr = ReadSome(source, at, want, buffer.data(), &got, &m_llSeekBytesRead);
    if (FAILED(hr)) return hr;
    const BYTE* bytes = buffer.data();
    const std::uint64_t tests = got < kPiece ? got : kPiece;
    for (std::uint64_t i = 0; i < tests && at + i < searchEnd; ++i) {
      if (bytes[i] != 0x1F || got - i < 4 || bytes[i + 1] != 0x43 || bytes[i + 2] != 0xB6 ||
          bytes[i + 3] != 0x75) {
        continue;
      }
      std::uint64_t length = 0;
      std::uint64_t timecode = 0;
      if (!ClusterTimecodeAt(bytes + i, got - i, &length, &timecode)) continue;
      found->position = at + i;
      found->length = length;
      found->time = s->ToReferenceTime(timecode);
      RememberCluster(found->position, found->length, found->time);
      return S_OK;
    }
    if (got < want) break;
  }
  return S_FALSE;
}

HRESULT CMkvElementParser::PreviousCluster(CByteSource* source, std::uint64_t position,
                                           std::uint64_t* previous) {
  BYTE head[64];
  std::uint64_t got = 0;
  HRESULT hr = ReadSome(source, position, sizeof(head), head, &got, &m_llSeekBytesRead);
  if (FAILED(hr)) return hr;
  ElementId id = 0;
  std::uint64_t size = 0;
  std::uint64_t header = 0;
  if (ReadElementHeader(&id, &size, &header, head, got) != S_OK || id != MkvId::Cluster) {
    return S_FALSE;
  }
  // PrevSize is among the first children (after Timecode, Position, a CRC-32 or a Void).
  std::uint64_t offset = header;
  std::uint64_t prevSize = 0;
  for (int child = 0; child < 4 && offset < got; ++child) {
    std::uint64_t childSize = 0;
    std::uint64_t childHeader = 0;
    if (ReadElementHeader(&id, &childSize, &childHeader, head + offset, got - offset) != S_OK ||
        childSize > got - offset - childHeader) {
      return S_FALSE;
    }
    if (id == MkvId::PrevSize) {
      if (ReadUnsigned(&prevSize, head + offset + childHeader, got - offset - childHeader,
                       childSize) != S_OK) {
        return S_FALSE;
      }
      break;
    }
    offset += childHeader + childSize;
  }
  if (prevSize == 0 || prevSize > position) return S_FALSE;
  // Only a Cluster that is there counts: a damaged PrevSize leads nowhere.
  hr = ReadSome(source, position - prevSize, sizeof(head), head, &got, &m_llSeekBytesRead);
  if (FAILED(hr)) return hr;
  std::uint64_t length = 0;
  std::uint64_t timecode = 0;
  if (!ClusterTimecodeAt(head, got, &length, &timecode)) return S_FALSE;
  *previous = position - prevSize;
  RememberCluster(*previous, length, m_pSegment->ToReferenceTime(timecode));
  return S_OK;
}

HRESULT CMkvElementParser::MeasureClusterOnSource(CByteSource* source, std::uint64_t dataPosition,
                                                  std::uint64_t fileEnd,
                                                  std::uint64_t* dataSize) {
  // Small reads: the children that fit are walked in the read, and the one it cuts is stepped
  // over by its header, unread, so that mostly headers are read.
  constexpr std::uint64_t kPiece = 0x1000;
  BYTE buffer[kPiece];
  std::uint64_t walked = 0;
  for (;;) {
    if (walked > kMaxSeekRead) return E_FAIL;
    const std::uint64_t at = dataPosition + walked;
    if (at >= fileEnd) break;
    const std::uint64_t want = fileEnd - at < kPiece ? fileEnd - at : kPiece;
    std::uint64_t got = 0;
    HRESULT hr = ReadSome(source, at, want, buffer, &got, &m_llSeekBytesRead);
    if (FAILED(hr)) return hr;
    const bool atEnd = at + got >= fileEnd;
    std::uint64_t extent = 0;
    if (MeasureUnknownCluster(buffer, got, atEnd, &extent) == S_OK) {
      walked += extent;
      break;
    }
    // The child the read cut, when its header is whole: a top-level ID there ends the Cluster
    // (the next read finds it), anything else is stepped over.
    ElementId id = 0;
    std::uint64_t size = 0;
    std::uint64_t header = 0;
    if (ReadElementHeader(&id, &size, &header, buffer + extent, got - extent) == S_OK &&
        !IsTopLevelId(id)) {
      if (size > kMaxUnknownClusterChild || size > fileEnd - at - extent - header) {
        walked += extent;  // damage, or cut by the end of the file: the Cluster ends before it
        break;
      }
      extent += header + size;
    }
    if (extent == 0) break;  // no progress: a header that does not fit a read is damage
    walked += extent;
  }
  if (walked > kMaxSeekRead) return E_FAIL;
  *dataSize = walked;
  return S_OK;
}

BOOL CMkvElementParser::IsPlausibleClusterStart(const BYTE* data, std::uint64_t length) {
  if (!data) return FALSE;
  if (length == 0 || !kClusterDataFirstBytes.possible[data[0]]) return FALSE;
  std::uint64_t offset = 0;
  int headers = 0;
  while (headers < kPlausibleHeaders && offset < length) {
    ElementId id = 0;
    std::uint64_t idLength = 0;
    if (ReadElementId(&id, data + offset, length - offset, &idLength) != S_OK) return FALSE;
    if (!IsClusterDataId(id)) return FALSE;
    std::uint64_t size = 0;
    std::uint64_t sizeLength = 0;
    if (ReadElementSize(&size, data + offset + idLength, length - offset - idLength,
                        &sizeLength) != S_OK) {
      return FALSE;
    }
    offset += idLength + sizeLength;
    ++headers;
    if (id == MkvId::Cluster) continue;  // entered: its children follow
    if (size >= length - offset) return FALSE;  // nothing would remain after stepping over it
    offset += size;
  }
  return headers == kPlausibleHeaders && offset < length ? TRUE : FALSE;
}

HRESULT CMkvElementParser::LocateCluster(CByteSource* source, std::uint64_t* position,
                                         std::uint64_t* length, bool exact) {
  if (!source || !position || !length) return E_POINTER;
  LONGLONG fileLength = 0;
  HRESULT hr = source->GetTotalLength(&fileLength);
  if (FAILED(hr)) return hr;
  if (fileLength <= 0) return E_FAIL;
  const std::uint64_t fileEnd = static_cast<std::uint64_t>(fileLength);

  // The first read takes only the header window; a search forward reads larger pieces and tests
  // every offset in memory, with the same answers as one header window per offset.
  BYTE headerWindow[kClusterHeaderWindow];
  SeekBuffer search;
  BYTE* buffer = headerWindow;
  std::uint64_t readSize = kClusterHeaderWindow;
  std::uint64_t at = *position;
  for (;;) {
    if (at >= fileEnd) return E_FAIL;
    const std::uint64_t want = fileEnd - at < readSize ? fileEnd - at : readSize;
    std::uint64_t got = 0;
    hr = ReadSome(source, at, want, buffer, &got, &m_llSeekBytesRead);
    if (FAILED(hr)) return hr;

    std::uint64_t offset = 0;
    for (; offset < got; ++offset) {
      // The search passes over the bytes that cannot begin a Cluster ID in one step, up to the
      // last header window of the read, where the loop decides whether to read again.
      const std::uint64_t direct = got > kClusterHeaderWindow ? got - kClusterHeaderWindow : 0;
      if (!exact && offset < direct && buffer[offset] != kClusterIdFirstByte) {
        const void* next = std::memchr(buffer + offset, kClusterIdFirstByte, direct - offset);
        offset = next ? static_cast<std::uint64_t>(static_cast<const BYTE*>(next) - buffer) : direct;
      }
      const std::uint64_t here = at + offset;
      std::uint64_t decide = fileEnd - here < kClusterHeaderWindow ? fileEnd - here
                                                                  : kClusterHeaderWindow;
      if (got - offset < decide) {
        if (offset > 0) break;  // read again from here
        decide = got - offset;   // a source that gives fewer bytes: decide on what came
      }
      const BYTE* const w = buffer + offset;
      ElementId id = 0;
      std::uint64_t idLength = 0;
      if (ReadElementId(&id, w, decide, &idLength) != S_OK || id != MkvId::Cluster) {
        if (exact) return S_FALSE;
        continue;
      }
      std::uint64_t size = 0;
      std::uint64_t sizeLength = 0;
      if (ReadElementSize(&size, w + idLength, decide - idLength, &sizeLength) != S_OK) continue;
      // Header and data, cut to the end of the file. More than a seek may read at once is a
      // damaged size: that Cluster is not usable and the search goes on at the next byte.
      const std::uint64_t header = idLength + sizeLength;
      const std::uint64_t toEnd = fileEnd - here;
      if (IsUnknownSize(size, sizeLength)) {
        hr = MeasureClusterOnSource(source, here + header, fileEnd, &size);
        if (hr == E_FAIL) continue;  // longer than a seek reads: not usable
        if (FAILED(hr)) return hr;
      }
      const std::uint64_t total = size > toEnd - header ? toEnd : header + size;
      if (total > 0 && total <= kMaxSeekRead) {
        *position = here;
        *length = total;
        return S_OK;
      }
    }
    at += offset;
    if (buffer == headerWindow) {
      hr = search.Reserve(kLocateSearchRead);
      if (FAILED(hr)) return hr;
      buffer = search.data();
      readSize = kLocateSearchRead;
    }
  }
}

// One track's walk over whole Clusters (TrackWalk). Each Cluster goes through the steps of
// TrackWalk::Step:
//
//   step          next           when
//   kLocate       kDone          no Cluster from here (LocateCluster's answer is returned)
//   kLocate       kDone          an earlier walk of this seek (and mode) went from here, or from
//                                before here, to the end without a seek point: as at the end of
//                                the data; a later walk of this seek without Cues started here or
//                                before and met a seek point after T first: the candidate held
//                                at or before T is taken, else 1 (KnownOutcome)
//   kLocate       kDone          without Cues, a Cluster after the first one walked whose
//                                Timecode is after T: the candidate held at or before T is
//                                taken, else 1 (DecideByTimecode)
//   kLocate       kRead          otherwise
//   kRead         kWalk          the Cluster is in the buffer (or, for an audio header walk, the
//                                buffer is ready for its pieces) (LoadCluster)
//   kWalk         kDone          a block step below decided (WalkCluster, OnBlock)
//   kWalk         kNextCluster   the Cluster's children are walked, or damage ends the walk
//   kNextCluster  kDone          the end of the cluster data: as below
//   kNextCluster  kLocate        the next Cluster, right after this one
//
// The block steps decide, for every seek point B of the track, with C the type's candidate time:
//
//   condition                                     action
//   no candidate yet                              B becomes the candidate (and is decided on)
//   cue mode and B <= T                           B is taken: candidate, merged, S_OK
//   scan mode, C <= T and B >= T                  B is taken: candidate, merged, S_OK
//   (B < C or B >= T) and (C <= T or C < B)       1: not found from here
//   otherwise                                     B becomes the candidate, the walk goes on
//   end of the cluster data                       1 without a candidate, else it is taken
//
// A walk that reaches a Cluster at or after one from which an earlier walk of the same seek (and
// mode) went to the end without a seek point stops there as at the end of the data: nothing
// after it would change the outcome.
class CMkvElementParser::TrackWalk {
 public:
  enum class Step { kLocate, kRead, kWalk, kNextCluster, kDone };

  TrackWalk(CMkvElementParser* engine, CByteSource* source, REFERENCE_TIME rtTime, std::uint64_t position,
            CTrackEntry* track, SeekScanMode mode, const Candidate& candidate)
      : m_engine(engine),
        m_segment(engine->m_pSegment.get()),
        m_source(source),
        m_rtTime(rtTime),
        m_position(position),
        m_track(track),
        m_candidate(candidate),
        m_isVideo(track->m_trackType == TRACK_TYPE_VIDEO),
        m_isAudio(track->m_trackType == TRACK_TYPE_AUDIO),
        m_cueMode(mode == SeekScanMode::Cue),
        m_typeIndex(m_isVideo ? 0 : 1),
        m_at(position) {
    if (GetHeaderStripping(track, &m_prefix, &m_prefixLength) != S_OK) {
      m_prefix = nullptr;
      m_prefixLength = 0;
    }
    m_inspector = m_isVideo && engine->m_pSeekHost ? engine->m_pSeekHost->GetVideoInspector() : nullptr;
    // RealAudio frames depend on their predecessors: only flagged keyframes start decoding.
    const ValueBuffer* codecId = track->CodecId();
    m_keyframesOnly = m_isAudio && codecId && codecId->Contains("A_REAL/") && codecId->length() > 10;
    if (m_isVideo || m_isAudio) {
      m_barrenFrom = &engine->m_llSeekBarrenFrom[m_typeIndex][m_cueMode ? 0 : 1];
      m_afterFrom = &engine->m_llSeekAfterFrom[m_typeIndex];
    }
    m_zlibFrames = m_isVideo && HasZlibFrames(track);
  }

  HRESULT Run() {
    Step step = Step::kLocate;
    while (step != Step::kDone) {
      switch (step) {
        case Step::kLocate: step = Locate(); break;
        case Step::kRead: step = LoadCluster(); break;
        case Step::kWalk: step = WalkCluster(); break;
        case Step::kNextCluster: step = NextCluster(); break;
        case Step::kDone: break;
      }
    }
    return m_result;
  }

 private:
  Step Done(HRESULT result) {
    m_result = result;
    return Step::kDone;
  }

  // The end of the data as a walk meets it: the candidate is taken when there is one.
  Step EndOfData() {
    if (!m_candidate.Held()) return Done(S_FALSE);
    m_engine->MergeCandidate(m_track->m_trackType);
    return Done(S_OK);
  }

  // The candidate held at or before T is the answer; merged, S_OK.
  Step TakeHeld() {
    m_engine->MergeCandidate(m_track->m_trackType);
    return Done(S_OK);
  }

  // This walk's first Cluster is where walks of this seek must start for a seek point at or
  // before T: an earlier start is kept.
  void NoteSeekPointAfterT() {
    if (m_afterFrom && (*m_afterFrom < 0 || m_firstCluster < *m_afterFrom)) *m_afterFrom = m_firstCluster;
  }

  // kLocate: the Cluster at (exact, with Cues) or after the walk's place, and what is known of
  // it before it is read.
  Step Locate() {
    m_length = 0;
    const auto& kept = m_engine->m_seekCluster;
    if (kept.position >= 0 && static_cast<std::uint64_t>(kept.position) == m_at) {
      // The Cluster another type's walk of this seek has just read starts here: located already
      // (a search from here finds it first, an exact look finds it here), without a read.
      m_length = kept.length;
    } else {
      const HRESULT hr = m_engine->LocateCluster(m_source, &m_at, &m_length, m_cueMode);
      if (hr != S_OK) return Done(hr);
    }
    if (m_firstCluster < 0) m_firstCluster = static_cast<std::int64_t>(m_at);
    Step step = KnownOutcome();
    if (step == Step::kDone) return step;
    return DecideByTimecode();
  }

  // The outcomes other walks of this seek have already found from this Cluster on.
  Step KnownOutcome() {
    const auto at = static_cast<std::int64_t>(m_at);
    // An earlier walk went from here (or from before here) to the end without a seek point: so
    // does this one.
    if (m_barrenFrom && *m_barrenFrom >= 0 && at >= *m_barrenFrom) {
      if (!m_metSeekPoint) *m_barrenFrom = m_firstCluster;
      return EndOfData();
    }
    // A later walk of this seek started here, or before here, and met a seek point after T first:
    // the last one at or before T met so far is the answer, if there is one.
    if (!m_cueMode && m_afterFrom && *m_afterFrom >= 0 && at >= *m_afterFrom && at > m_firstCluster) {
      if (m_candidate.Held() && *m_candidate.time <= m_rtTime) return TakeHeld();
      *m_afterFrom = m_firstCluster;
      return Done(S_FALSE);
    }
    return Step::kRead;
  }

  // Without Cues, a Cluster that starts after T cannot hold a seek point at or before T, so its
  // Timecode alone decides, before the Cluster is read: the one held is the answer, or (none
  // held) the walk must start further back. Only a walk from the first Cluster reads on, for the
  // first seek point of a file that has none before T.
  Step DecideByTimecode() {
    const bool heldBefore = m_candidate.Held() && *m_candidate.time <= m_rtTime;
    if (m_cueMode || !(heldBefore || m_position > m_segment->m_llFirstClusterPosition) ||
        static_cast<std::int64_t>(m_at) <= m_firstCluster) {
      return Step::kRead;
    }
    BYTE head[64];
    std::uint64_t got = 0;
    const HRESULT hr = ReadSome(m_source, m_at, m_length < sizeof(head) ? m_length : sizeof(head), head, &got,
                                &m_engine->m_llSeekBytesRead);
    if (FAILED(hr)) return Done(hr);
    std::uint64_t headLength = 0;
    std::uint64_t timecode = 0;
    if (!ClusterTimecodeAt(head, got, &headLength, &timecode) || m_segment->ToReferenceTime(timecode) <= m_rtTime) {
      return Step::kRead;
    }
    m_engine->RememberCluster(m_at, m_length, m_segment->ToReferenceTime(timecode));
    if (heldBefore) return TakeHeld();
    NoteSeekPointAfterT();
    return Done(S_FALSE);
  }

  // kRead: the Cluster another type's walk of this seek has just read is not read again. An
  // audio walk decides on the children's headers and the blocks' headers alone: unless the
  // Cluster is at hand or small, it reads only the pieces that hold those (header walk), each at
  // its place in the buffer, so that a walk that stops at the first audio block of a Cluster
  // reads a piece or two of it instead of its video frames. The buffer then holds no whole
  // Cluster for the next walk.
  Step LoadCluster() {
    SeekClusterCache& cached = m_engine->m_seekCluster;
    const bool atHand = cached.position == static_cast<std::int64_t>(m_at) && cached.length == m_length;
    m_headerWalk = m_isAudio && !atHand && m_length >= kHeaderWalkCluster;
    if (!atHand) {
      cached.position = -1;
      if (m_length > cached.capacity) {
        cached.data.reset(new (std::nothrow) BYTE[m_length]);
        cached.capacity = cached.data ? m_length : 0;
        if (!cached.data) return Done(E_OUTOFMEMORY);
      }
      if (!m_headerWalk) {
        const HRESULT hr =
            ReadSome(m_source, m_at, m_length, cached.data.get(), &cached.got, &m_engine->m_llSeekBytesRead);
        if (FAILED(hr)) return Done(hr);
        cached.position = static_cast<std::int64_t>(m_at);
        cached.length = m_length;
      }
    }
    // In a header walk the Cluster counts as whole until a read brings less than asked, which
    // ends the data there as a short read of the whole Cluster would.
    m_got = m_headerWalk ? m_length : cached.got;
    m_pieceFrom = 0;
    m_pieceTo = 0;
    m_bytes = cached.data.get();
    return Step::kWalk;
  }

  // Makes bytes [from, from + count) of the Cluster (cut to got) present in the buffer. S_OK,
  // S_FALSE when the data ended before them, or the failure of the read.
  HRESULT Present(std::uint64_t from, std::uint64_t count) {
    if (!m_headerWalk) return S_OK;
    if (from >= m_got) return S_FALSE;
    const std::uint64_t to = count > m_got - from ? m_got : from + count;
    if (from >= m_pieceFrom && to <= m_pieceTo) return S_OK;
    const std::uint64_t want = to - from > kHeaderWalkPiece ? to - from : kHeaderWalkPiece;
    const std::uint64_t ask = want > m_got - from ? m_got - from : want;
    std::uint64_t obtained = 0;
    const HRESULT read = ReadSome(m_source, m_at + from, ask, m_engine->m_seekCluster.data.get() + from, &obtained,
                                  &m_engine->m_llSeekBytesRead);
    if (FAILED(read)) return read;
    m_pieceFrom = from;
    m_pieceTo = from + obtained;
    if (obtained < ask) m_got = m_pieceTo;
    return to <= m_pieceTo ? S_OK : S_FALSE;
  }

  // kWalk: the Cluster's children, in place.
  Step WalkCluster() {
    m_clusterPosition = static_cast<std::int64_t>(m_at);
    m_clusterSize = 0;
    m_clusterTimecode = 0;
    m_groupPosition = m_at;
    m_hasReference = FALSE;
    std::uint64_t offset = 0;
    while (offset < m_got) {
      ElementId id = 0;
      std::uint64_t size = 0;
      std::uint64_t header = 0;
      HRESULT hr = Present(offset, kMaxElementHeader);
      if (FAILED(hr)) return Done(hr);
      if (ReadElementHeader(&id, &size, &header, m_bytes + offset, m_got - offset) != S_OK) break;
      const std::uint64_t elementPosition = m_at + offset;
      const std::uint64_t body = offset + header;
      const std::uint64_t left = m_got - body;
      const ClusterChild kind = ClassifyClusterChild(id);

      // A Cluster is entered whatever its size: the last one of a cut file ends early, and one
      // of unknown size ends where LocateCluster found its end.
      if (kind == ClusterChild::Cluster) {
        EnterCluster(offset, size, header, elementPosition);
        offset = body;
        continue;
      }
      if (size > left) break;  // damaged: the rest of this Cluster is not walked
      if (kind == ClusterChild::BlockGroup) {
        std::uint64_t duration = 0;
        hr = Present(body, size);
        if (FAILED(hr)) return Done(hr);
        if (hr != S_OK) break;
        m_engine->ScanBlockGroup(m_bytes + body, size, &m_hasReference, &duration);
        m_groupPosition = elementPosition;
        offset = body;
        continue;
      }
      offset = body + size;
      if (kind == ClusterChild::Timecode) {
        hr = ReadTimecode(body, size, left);
        if (FAILED(hr)) return Done(hr);
        continue;
      }
      if (kind != ClusterChild::Block) continue;
      const Step step = OnBlock(id == MkvId::SimpleBlock, body, size, left, elementPosition);
      if (step == Step::kDone) return step;
    }
    return Step::kNextCluster;
  }

  void EnterCluster(std::uint64_t offset, std::uint64_t size, std::uint64_t header, std::uint64_t elementPosition) {
    std::uint64_t idLength = 0;
    ElementId ignored = 0;
    ReadElementId(&ignored, m_bytes + offset, m_got - offset, &idLength);
    const bool unknown = IsUnknownSize(size, header - idLength);
    m_engine->m_llClusterSize = unknown ? kUnknownClusterSize : size;
    m_engine->m_llClusterPosition = static_cast<std::int64_t>(elementPosition);
    m_clusterPosition = m_engine->m_llClusterPosition;
    m_clusterSize = m_engine->m_llClusterSize;
  }

  // The Cluster's Timecode; the first Cluster of the read learns its time. A failed read.
  HRESULT ReadTimecode(std::uint64_t body, std::uint64_t size, std::uint64_t left) {
    std::uint64_t value = 0;
    const HRESULT hr = Present(body, size);
    if (FAILED(hr)) return hr;
    if (hr == S_OK && ReadUnsigned(&value, m_bytes + body, left, size) == S_OK) {
      m_clusterTimecode = value;
      if (static_cast<std::uint64_t>(m_clusterPosition) == m_at) {
        m_engine->RememberCluster(m_at, m_length, m_segment->ToReferenceTime(value));
      }
    }
    return S_OK;
  }

  // A Block or SimpleBlock: whether it is a seek point of the track, and then the block steps of
  // the table. kDone when they decided.
  Step OnBlock(bool simple, std::uint64_t body, std::uint64_t size, std::uint64_t left,
               std::uint64_t elementPosition) {
    if (simple) m_hasReference = TRUE;
    std::uint64_t blockHeader = 0;
    const HRESULT hr = Present(body, kMaxBlockHeader);
    if (FAILED(hr)) return Done(hr);
    const std::uint64_t available =
        !m_headerWalk ? left : (m_pieceFrom <= body && body < m_pieceTo ? m_pieceTo - body : 0);
    if (m_block.ParseBlockHeader(m_bytes + body, available, size, m_at + body, &blockHeader) != S_OK) {
      return Step::kWalk;
    }
    if (m_block.m_trackNumber != m_track->m_trackNumber) return Step::kWalk;

    const REFERENCE_TIME clusterTime = m_segment->ToReferenceTime(m_clusterTimecode);
    const REFERENCE_TIME blockTime = m_segment->ToTrackReferenceTime(m_clusterTimecode, m_block.m_timecode, m_track);
    const std::int64_t blockPosition = static_cast<std::int64_t>(simple ? elementPosition : m_groupPosition);
    if (!IsSeekPoint(simple, body + blockHeader, size - blockHeader, blockTime)) return Step::kWalk;
    m_metSeekPoint = true;
    return m_cueMode ? DecideWithCues(blockPosition, blockTime, clusterTime)
                     : DecideWithoutCues(blockPosition, blockTime, clusterTime);
  }

  bool IsSeekPoint(bool simple, std::uint64_t frame, std::uint64_t frameSize, REFERENCE_TIME blockTime) {
    if (m_isAudio) return !m_keyframesOnly || (m_block.m_flags & BLOCK_FLAG_KEYFRAME) != 0;
    if (!m_isVideo) return true;
    bool seekPoint = simple ? (m_block.m_flags & BLOCK_FLAG_KEYFRAME) != 0 : !m_hasReference;
    if (m_inspector && (blockTime != 0 || !seekPoint)) {
      const int kind = ClassifyVideoBlock(m_inspector, m_prefix, m_prefixLength, m_bytes + frame, frameSize,
                                          &m_joined, m_zlibFrames ? &m_inflater : nullptr);
      seekPoint = (seekPoint && kind == FRAME_INTRA) || kind == FRAME_KEY;
    }
    return seekPoint;
  }

  // A candidate is made together with the Cluster that holds it.
  void MakeCandidate(std::int64_t blockPosition, REFERENCE_TIME blockTime, REFERENCE_TIME clusterTime) {
    m_candidate.Set(blockPosition, blockTime, clusterTime);
    if (m_isVideo || m_isAudio) {
      m_engine->m_llSeekCandidateCluster[m_typeIndex] = m_clusterPosition;
      m_engine->m_llSeekCandidateClusterSize[m_typeIndex] = m_clusterSize;
    }
  }

  // Without Cues the answer is the last seek point at or before T: each one becomes the
  // candidate, and the first one after T ends the walk. When none at or before T came first,
  // the walk must start further back; the earliest seek point after T is kept for a file that
  // has none before T.
  Step DecideWithoutCues(std::int64_t blockPosition, REFERENCE_TIME blockTime, REFERENCE_TIME clusterTime) {
    if (blockTime <= m_rtTime) {
      MakeCandidate(blockPosition, blockTime, clusterTime);
      return Step::kWalk;
    }
    if (m_candidate.Held() && *m_candidate.time <= m_rtTime) return TakeHeld();
    if (!m_candidate.Held() || blockTime < *m_candidate.time) MakeCandidate(blockPosition, blockTime, clusterTime);
    NoteSeekPointAfterT();
    return Done(S_FALSE);
  }

  // In cue mode the Cluster was chosen for T: a seek point not after T is the answer, also when
  // an earlier attempt left a candidate after T.
  Step DecideWithCues(std::int64_t blockPosition, REFERENCE_TIME blockTime, REFERENCE_TIME clusterTime) {
    if (!m_candidate.Held()) MakeCandidate(blockPosition, blockTime, clusterTime);
    const REFERENCE_TIME held = *m_candidate.time;
    if (blockTime <= m_rtTime) {
      MakeCandidate(blockPosition, blockTime, clusterTime);
      return TakeHeld();
    }
    if ((blockTime < held || blockTime >= m_rtTime) && (held <= m_rtTime || held < blockTime)) {
      return Done(S_FALSE);
    }
    MakeCandidate(blockPosition, blockTime, clusterTime);
    return Step::kWalk;
  }

  // kNextCluster: the end of the cluster data, or the Cluster after this one.
  Step NextCluster() {
    if (m_at + m_length >= m_segment->m_llScanEnd) {
      if (m_barrenFrom && !m_metSeekPoint && (*m_barrenFrom < 0 || m_firstCluster < *m_barrenFrom)) {
        *m_barrenFrom = m_firstCluster;
      }
      return EndOfData();
    }
    m_at += m_length;
    return Step::kLocate;
  }

  CMkvElementParser* const m_engine;
  const CSegment* const m_segment;
  CByteSource* const m_source;
  const REFERENCE_TIME m_rtTime;
  const std::uint64_t m_position;  // where the walk started
  CTrackEntry* const m_track;
  Candidate m_candidate;
  const bool m_isVideo;
  const bool m_isAudio;
  const bool m_cueMode;
  const int m_typeIndex;
  const BYTE* m_prefix = nullptr;
  std::uint64_t m_prefixLength = 0;
  CBaseES* m_inspector = nullptr;
  bool m_keyframesOnly = false;
  bool m_zlibFrames = false;
  std::int64_t* m_barrenFrom = nullptr;
  std::int64_t* m_afterFrom = nullptr;
  HRESULT m_result = S_FALSE;

  std::int64_t m_firstCluster = -1;  // the first Cluster this walk read
  bool m_metSeekPoint = false;
  SeekBuffer m_joined;
  CZlibInflater m_inflater;
  CSimpleBlock m_block;

  // The Cluster at hand: its position and length, how much of it the buffer may hold, the piece
  // read last in a header walk.
  std::uint64_t m_at;
  std::uint64_t m_length = 0;
  bool m_headerWalk = false;
  std::uint64_t m_got = 0;
  std::uint64_t m_pieceFrom = 0;
  std::uint64_t m_pieceTo = 0;
  const BYTE* m_bytes = nullptr;
  // What its children set: the Cluster header met last, its Timecode, the BlockGroup entered
  // last and whether it holds a ReferenceBlock.
  std::int64_t m_clusterPosition = 0;
  std::uint64_t m_clusterSize = 0;
  std::uint64_t m_clusterTimecode = 0;
  std::uint64_t m_groupPosition = 0;
  BOOL m_hasReference = FALSE;
};

HRESULT CMkvElementParser::ScanTrackFrom(CByteSource* source, REFERENCE_TIME rtTime, std::uint64_t position,
                                         CTrackEntry* track, SeekScanMode mode) {
  if (!source || !track) return E_POINTER;
  if (!m_pSegment) return E_FAIL;
  Candidate candidate;
  if (!CandidateOf(&m_seekResult, track->m_trackType, &candidate)) return E_INVALIDARG;
  TrackWalk walk(this, source, rtTime, position, track, mode, candidate);
  return walk.Run();
}

HRESULT CMkvElementParser::FilePosToTime(LONGLONG position, REFERENCE_TIME* rtTime) {
  if (!rtTime) return E_POINTER;
  if (!m_pSplitter || !m_pSplitter->GetByteSource()) return E_POINTER;
  if (!m_pSegment) return E_FAIL;
  const CSegment* s = m_pSegment.get();
  if (position < 0 || static_cast<std::uint64_t>(position) <= s->m_llFirstClusterPosition) {
    *rtTime = 0;
    return S_OK;
  }
  // The stream length counts TimecodeScale units, like every Matroska time. A negative or
  // missing Duration gives no end time.
  if (static_cast<std::uint64_t>(position) >= s->m_llScanEnd && s->StreamLength() > 0) {
    *rtTime = s->StreamLength();
    return S_OK;
  }
  return E_FAIL;
}
