// Seeking: the file position from which reading resumes to present a requested time T, and the
// conversion of file positions to time.
//
// A seek looks for a seek point (a block a decoder can start from) of each examined track: the
// last selected video track and the last selected audio track that have output pins. Each track
// type keeps a candidate in the Segment (position, time, cluster time) that ScanTrackFrom revises
// while it reads whole Clusters; a candidate that is final is merged into the answer, the
// smallest position and the smallest cluster time over the track types. The Cues name the
// Clusters to try first; without them the clusters are found by a backward scan from an estimate.
//
// Every buffer whose size comes from the file is bounded by kMaxSeekRead, and every read is
// bounded by the end of the file: damaged sizes make a Cluster unusable, never an allocation or a
// read past the data.
#include <cstring>
#include <memory>
#include <new>

#include "ebml/primitives.h"
#include "engine/byte_source.h"
#include "engine/cluster_children.h"
#include "engine/element_parser.h"
#include "matroska/ids.h"
#include "mediatype/es_base.h"

namespace {

// The backward scan examines this many bytes at each step, ...
constexpr std::uint64_t kScanWindow = 0x100000;
// ... and steps back this far each time.
constexpr std::uint64_t kScanStep = 0x300000;
// The window walk of the backward scan stops when this many bytes or fewer are left: an element
// header (at most 12 bytes) always fits in what it reads.
constexpr std::uint64_t kScanWalkMargin = 16;
// The bytes that decide whether a usable Cluster header starts at a position.
constexpr std::uint64_t kClusterHeaderWindow = 16;
// How much LocateCluster reads at a time once it has to search forward.
constexpr std::uint64_t kLocateSearchRead = 0x10000;
// Headers in a row that make a position a plausible start of cluster data.
constexpr int kPlausibleHeaders = 5;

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
                 std::uint64_t* count) {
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

// Runs ScanTrackFrom from position for every pending type, video first. S_OK clears a type's
// pending mark; E_FAIL ends the whole seek at once; any other answer leaves the type pending so
// that the next cue point or cluster is tried.
HRESULT ScanPendingTracks(CMkvElementParser* engine, CByteSource* source, REFERENCE_TIME rtTime,
                          std::uint64_t position, CMkvElementParser::SeekScanMode mode,
                          ExaminedTracks* examined) {
  for (PendingTrack& type : examined->types) {
    if (!type.pending) continue;
    const HRESULT hr = engine->ScanTrackFrom(source, rtTime, position, type.track, mode);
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

// Where the backward scan starts: the position in [first, end] proportional to rtTime within the
// stream length. Without a usable stream length (Duration 0, negative or not a number) the scan
// starts at the end of the cluster data, from where stepping back reaches every position.
std::uint64_t EstimatePosition(std::uint64_t first, std::uint64_t end, REFERENCE_TIME rtTime,
                               std::int64_t streamLength) {
  if (end <= first) return first;
  if (streamLength <= 0) return end;
  const double estimate = static_cast<double>(end - first) * static_cast<double>(rtTime) /
                              static_cast<double>(streamLength) +
                          static_cast<double>(first);
  if (!(estimate > static_cast<double>(first))) return first;  // also a NaN
  if (estimate >= static_cast<double>(end)) return end;
  return static_cast<std::uint64_t>(estimate);
}

// Kind of the picture a video block starts with, as the classifier sees it: the header-stripping
// prefix, when there is one, is put back in front of the block's data first.
int ClassifyVideoBlock(CBaseES* inspector, const BYTE* prefix, std::uint64_t prefixLength,
                       const BYTE* data, std::uint64_t length, SeekBuffer* joined) {
  const BYTE* frame = data;
  std::uint64_t frameLength = length;
  if (prefixLength > 0) {
    if (joined->Reserve(prefixLength + length) != S_OK) return FRAME_NONE;
    std::memcpy(joined->data(), prefix, prefixLength);
    if (length > 0) std::memcpy(joined->data() + prefixLength, data, length);
    frame = joined->data();
    frameLength = prefixLength + length;
  }
  LONGLONG consumed = 0;
  return inspector->ClassifyFrame(frame, static_cast<LONGLONG>(frameLength), &consumed);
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
  }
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
  if (!source || !position) return E_POINTER;
  if (!m_pSegment) return E_FAIL;
  CSegment* s = m_pSegment;

  // Nothing to search for: no track of a type that is examined. The answer would be unset.
  if (!FindExaminedTracks(s).AnyPending()) {
    ResetSeekState();
    m_seekResult.subtitle.time = rtTime;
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
  if (hr != S_OK || m_seekResult.position < 0) return E_FAIL;
  SettleCurrentCluster(this);
  *position = m_seekResult.position;
  return S_OK;
}

HRESULT CMkvElementParser::CueSeek(CByteSource* source, REFERENCE_TIME rtTime) {
  if (!source) return E_POINTER;
  if (!m_pSegment) return E_FAIL;
  CSegment* s = m_pSegment;
  if (s->m_cuesList.Empty()) return S_FALSE;

  ExaminedTracks examined = FindExaminedTracks(s);
  const std::uint64_t reference = s->GetReferenceTrackNumber();
  const std::uint64_t segmentData = s->DataPosition();

  // The cue points of the reference track at or before T, from the last backwards: the first
  // one whose Cluster yields a seek point for every pending type ends the search.
  for (const CCues* cues : s->m_cuesList) {
    const ElementList<CCuePoint>& points = cues->CuePoints();
    for (std::uint32_t i = points.Count(); i-- > 0;) {
      const CCuePoint* point = points[i];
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

  // No cue point did: read on from the first Cluster.
  const HRESULT hr = ScanPendingTracks(this, source, rtTime, s->m_llFirstClusterPosition,
                                       SeekScanMode::Scan, &examined);
  if (hr == E_FAIL) return E_FAIL;
  if (!examined.AnyPending()) return S_OK;
  return MergeLeftCandidates(this, &examined);
}

// The backward scan. Each step reads one window and walks it:
//
//   state            next state        when
//   search           walk              the first offset where five cluster-data headers follow
//   search           next window       no such offset
//   walk             walk (entered)    a Cluster header: noted, its children follow
//   walk             scan the tracks   a Timecode inside the noted Cluster at or before T
//   scan the tracks  done (S_OK)       every examined type has its final candidate
//   scan the tracks  walk              otherwise: on at the end of the noted Cluster
//   walk             walk              a Timecode after T, or any other element: stepped over
//   walk             next window       16 bytes or fewer left
//   next window      merge             the window started at the first Cluster
HRESULT CMkvElementParser::ScanSeek(CByteSource* source, REFERENCE_TIME rtTime) {
  if (!source) return E_POINTER;
  if (!m_pSegment) return E_FAIL;
  CSegment* s = m_pSegment;
  if (!s->m_pInfo) return E_FAIL;

  const std::uint64_t first = s->m_llFirstClusterPosition;
  const std::uint64_t end = s->m_llScanEnd;
  const std::uint64_t estimate =
      EstimatePosition(first, end, rtTime, s->m_pInfo->StreamLength());

  ExaminedTracks examined = FindExaminedTracks(s);

  LONGLONG fileLength = 0;
  HRESULT hr = source->GetTotalLength(&fileLength);
  if (FAILED(hr)) return hr;
  // Windows never reach past the cluster data, nor past the file.
  const std::uint64_t readEnd =
      fileLength > 0 && static_cast<std::uint64_t>(fileLength) < end
          ? static_cast<std::uint64_t>(fileLength)
          : (fileLength > 0 ? end : 0);
  // No window holds more than the bytes from the first Cluster to that end: a small file gets a
  // small one.
  const std::uint64_t windowSize = readEnd > first && readEnd - first < kScanWindow ? readEnd - first : kScanWindow;
  SeekBuffer window;
  hr = window.Reserve(windowSize);
  if (FAILED(hr)) return hr;
  std::memset(window.data(), 0, windowSize);

  std::uint64_t cur = estimate;
  do {
    cur = cur - first >= kScanStep ? cur - kScanStep : first;
    if (cur >= readEnd) continue;

    const std::uint64_t want = readEnd - cur < windowSize ? readEnd - cur : windowSize;
    std::uint64_t got = 0;
    hr = ReadSome(source, cur, want, window.data(), &got);
    if (FAILED(hr)) return hr;
    const BYTE* const bytes = window.data();

    std::uint64_t offset = 0;
    while (offset < got && !IsPlausibleClusterStart(bytes + offset, got - offset)) ++offset;
    if (offset >= got) continue;

    bool noted = false;
    std::uint64_t notedPosition = 0;
    std::uint64_t notedEnd = 0;
    while (got - offset > kScanWalkMargin) {
      ElementId id = 0;
      std::uint64_t size = 0;
      std::uint64_t header = 0;
      if (ReadElementHeader(&id, &size, &header, bytes + offset, got - offset) != S_OK) {
        return E_FAIL;
      }
      const std::uint64_t left = got - offset - header;

      if (id == MkvId::Cluster) {
        noted = true;
        notedPosition = cur + offset;
        notedEnd = notedPosition + header + size;
        m_llClusterPosition = static_cast<std::int64_t>(notedPosition);
        m_llClusterSize = size;
        offset += header;
        continue;
      }
      if (id == MkvId::Timecode && noted) {
        std::uint64_t timecode = 0;
        const HRESULT read = ReadUnsigned(&timecode, bytes + offset + header, left, size);
        if (read != S_OK) return FAILED(read) ? read : E_FAIL;
        if (s->ToReferenceTime(timecode) <= rtTime) {
          hr = ScanPendingTracks(this, source, rtTime, notedPosition, SeekScanMode::Scan,
                                 &examined);
          if (hr == E_FAIL) return E_FAIL;
          if (!examined.AnyPending()) return S_OK;
        }
        // On at the end of the noted Cluster; at least past this Timecode, so that a Cluster
        // whose declared size ends before its own Timecode cannot hold the walk in place.
        std::uint64_t next = offset + header + size;
        if (notedEnd - cur > next) next = notedEnd - cur;
        if (next >= got) break;
        offset = next;
        continue;
      }
      if (size >= left) break;  // nothing of this window follows the element
      offset += header + size;
    }
  } while (first < cur);

  return MergeLeftCandidates(this, &examined);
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
    hr = ReadSome(source, at, want, buffer, &got);
    if (FAILED(hr)) return hr;

    std::uint64_t offset = 0;
    for (; offset < got; ++offset) {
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

// One track's walk over whole Clusters. The block steps decide, for every seek point B of the
// track, with C the type's candidate time:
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
HRESULT CMkvElementParser::ScanTrackFrom(CByteSource* source, REFERENCE_TIME rtTime,
                                         std::uint64_t position, CTrackEntry* track,
                                         SeekScanMode mode) {
  if (!source || !track) return E_POINTER;
  if (!m_pSegment) return E_FAIL;
  CSegment* s = m_pSegment;
  Candidate candidate;
  if (!CandidateOf(&m_seekResult, track->m_trackType, &candidate)) return E_INVALIDARG;

  const BYTE* prefix = nullptr;
  std::uint64_t prefixLength = 0;
  if (GetHeaderStripping(track, &prefix, &prefixLength) != S_OK) {
    prefix = nullptr;
    prefixLength = 0;
  }
  const bool isVideo = track->m_trackType == TRACK_TYPE_VIDEO;
  const bool isAudio = track->m_trackType == TRACK_TYPE_AUDIO;
  CBaseES* const inspector = isVideo && m_pSeekHost ? m_pSeekHost->GetVideoInspector() : nullptr;
  // RealAudio frames depend on their predecessors: only flagged keyframes start decoding.
  const ValueBuffer* codecId = track->CodecId();
  const bool keyframesOnly =
      isAudio && codecId && codecId->Contains("A_REAL/") && codecId->length() > 10;
  const bool cueMode = mode == SeekScanMode::Cue;
  const int typeIndex = isVideo ? 0 : 1;
  std::int64_t* const barrenFrom =
      isVideo || isAudio ? &m_llSeekBarrenFrom[typeIndex][cueMode ? 0 : 1] : nullptr;
  // The end of the data as a walk meets it: the candidate is taken when there is one.
  auto endOfData = [&]() -> HRESULT {
    if (!candidate.Held()) return S_FALSE;
    MergeCandidate(track->m_trackType);
    return S_OK;
  };
  std::int64_t firstCluster = -1;  // the first Cluster this walk read
  bool metSeekPoint = false;

  SeekBuffer cluster;
  SeekBuffer joined;
  CSimpleBlock block;
  std::uint64_t at = position;
  for (;;) {
    std::uint64_t length = 0;
    HRESULT hr = LocateCluster(source, &at, &length, cueMode);
    if (hr != S_OK) return hr;
    if (firstCluster < 0) firstCluster = static_cast<std::int64_t>(at);
    // An earlier walk went from here (or from before here) to the end without a seek point:
    // so does this one.
    if (barrenFrom && *barrenFrom >= 0 && static_cast<std::int64_t>(at) >= *barrenFrom) {
      if (!metSeekPoint) *barrenFrom = firstCluster;
      return endOfData();
    }
    hr = cluster.Reserve(length);
    if (FAILED(hr)) return hr;
    std::uint64_t got = 0;
    hr = ReadSome(source, at, length, cluster.data(), &got);
    if (FAILED(hr)) return hr;

    const BYTE* const bytes = cluster.data();
    std::int64_t clusterPosition = static_cast<std::int64_t>(at);
    std::uint64_t clusterSize = 0;
    // A candidate is made together with the Cluster that holds it.
    auto makeCandidate = [&](std::int64_t blockPosition, REFERENCE_TIME blockTime,
                             REFERENCE_TIME clusterTime) {
      candidate.Set(blockPosition, blockTime, clusterTime);
      if (isVideo || isAudio) {
        m_llSeekCandidateCluster[typeIndex] = clusterPosition;
        m_llSeekCandidateClusterSize[typeIndex] = clusterSize;
      }
    };
    std::uint64_t clusterTimecode = 0;
    std::uint64_t groupPosition = at;
    BOOL hasReference = FALSE;
    std::uint64_t offset = 0;
    while (offset < got) {
      ElementId id = 0;
      std::uint64_t size = 0;
      std::uint64_t header = 0;
      if (ReadElementHeader(&id, &size, &header, bytes + offset, got - offset) != S_OK) break;
      const std::uint64_t elementPosition = at + offset;
      const std::uint64_t body = offset + header;
      const std::uint64_t left = got - body;

      // A Cluster is entered whatever its size: the last one of a cut file ends early.
      if (id == MkvId::Cluster) {
        m_llClusterSize = size;
        m_llClusterPosition = static_cast<std::int64_t>(elementPosition);
        clusterPosition = m_llClusterPosition;
        clusterSize = size;
        offset = body;
        continue;
      }
      if (size > left) break;  // damaged: the rest of this Cluster is not walked
      if (id == MkvId::BlockGroup) {
        std::uint64_t duration = 0;
        ScanBlockGroup(bytes + body, size, &hasReference, &duration);
        groupPosition = elementPosition;
        offset = body;
        continue;
      }
      offset = body + size;
      if (id == MkvId::Timecode) {
        std::uint64_t value = 0;
        if (ReadUnsigned(&value, bytes + body, left, size) == S_OK) clusterTimecode = value;
        continue;
      }
      if (id != MkvId::SimpleBlock && id != MkvId::Block) continue;

      const bool simple = id == MkvId::SimpleBlock;
      if (simple) hasReference = TRUE;
      std::uint64_t blockHeader = 0;
      if (block.ParseBlockHeader(bytes + body, left, size, at + body, &blockHeader) != S_OK) {
        continue;
      }
      if (block.m_trackNumber != track->m_trackNumber) continue;

      const REFERENCE_TIME clusterTime = s->ToReferenceTime(clusterTimecode);
      const REFERENCE_TIME blockTime =
          s->ToReferenceTime(clusterTimecode + static_cast<std::uint64_t>(block.m_timecode));
      const std::int64_t blockPosition =
          static_cast<std::int64_t>(simple ? elementPosition : groupPosition);

      bool seekPoint = true;
      if (isAudio) {
        if (keyframesOnly) seekPoint = (block.m_flags & BLOCK_FLAG_KEYFRAME) != 0;
      } else if (isVideo) {
        seekPoint = simple ? (block.m_flags & BLOCK_FLAG_KEYFRAME) != 0 : !hasReference;
        if (inspector && (blockTime != 0 || !seekPoint)) {
          const int kind = ClassifyVideoBlock(inspector, prefix, prefixLength,
                                              bytes + body + blockHeader, size - blockHeader,
                                              &joined);
          seekPoint = (seekPoint && kind == FRAME_INTRA) || kind == FRAME_KEY;
        }
      }
      if (!seekPoint) continue;
      metSeekPoint = true;

      if (!candidate.Held()) makeCandidate(blockPosition, blockTime, clusterTime);
      const REFERENCE_TIME held = *candidate.time;
      // In cue mode the Cluster was chosen for T: a seek point not after T is the answer, also
      // when an earlier attempt left a candidate after T.
      const bool take = cueMode ? blockTime <= rtTime : held <= rtTime && blockTime >= rtTime;
      if (take) {
        makeCandidate(blockPosition, blockTime, clusterTime);
        MergeCandidate(track->m_trackType);
        return S_OK;
      }
      if ((blockTime < held || blockTime >= rtTime) && (held <= rtTime || held < blockTime)) {
        return S_FALSE;
      }
      makeCandidate(blockPosition, blockTime, clusterTime);
    }

    if (at + length >= s->m_llScanEnd) {
      if (barrenFrom && !metSeekPoint &&
          (*barrenFrom < 0 || firstCluster < *barrenFrom)) {
        *barrenFrom = firstCluster;
      }
      return endOfData();
    }
    at += length;
  }
}

HRESULT CMkvElementParser::FilePosToTime(LONGLONG position, REFERENCE_TIME* rtTime) {
  if (!rtTime) return E_POINTER;
  if (!m_pSplitter || !m_pSplitter->GetByteSource()) return E_POINTER;
  if (!m_pSegment) return E_FAIL;
  const CSegment* s = m_pSegment;
  if (position < 0 || static_cast<std::uint64_t>(position) <= s->m_llFirstClusterPosition) {
    *rtTime = 0;
    return S_OK;
  }
  // The stream length counts TimecodeScale units, like every Matroska time. A negative or
  // missing Duration gives no end time.
  if (static_cast<std::uint64_t>(position) >= s->m_llScanEnd && s->m_pInfo &&
      s->m_pInfo->Duration() > 0.0) {
    *rtTime = s->m_pInfo->StreamLength();
    return S_OK;
  }
  return E_FAIL;
}
