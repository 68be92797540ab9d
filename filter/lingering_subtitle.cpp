// The search for the subtitle event still on screen at a seek point.
#include "filter/lingering_subtitle.h"

#include <algorithm>

#include "ebml/element_cursor.h"
#include "ebml/primitives.h"
#include "engine/byte_source.h"
#include "matroska/cluster.h"
#include "matroska/cues.h"
#include "matroska/ids.h"
#include "matroska/segment.h"
#include "matroska/tracks.h"

namespace {

constexpr BYTE kClusterIdFirstByte = static_cast<BYTE>(MkvId::Cluster >> 24);

// Where the track's cue points say the search may start: *latest, the Cluster of the latest cue
// point at or before the time, and *covering, the earliest Cluster of a cue point at or before the
// time whose CueDuration reaches past it; -1 for each without one.
void CueClustersBefore(const CSegment* segment, std::uint64_t trackNumber, REFERENCE_TIME seekTime,
                       std::int64_t* latest, std::int64_t* covering) {
  *latest = -1;
  *covering = -1;
  REFERENCE_TIME latestTime = -1;
  for (const CCues* cues : segment->m_cuesList) {
    for (const CCuePoint* point : cues->CuePoints()) {
      for (const CCueTrackPosition* position : point->TrackPositions()) {
        if (position->CueTrack() != trackNumber) continue;
        const REFERENCE_TIME time = segment->ToReferenceTime(point->CueTime());
        if (time > seekTime) continue;
        const auto cluster = static_cast<std::int64_t>(position->ClusterFilePosition(segment->DataPosition()));
        if (position->CueDuration() != 0 &&
            segment->ToReferenceTime(point->CueTime() + position->CueDuration()) > seekTime &&
            (*covering < 0 || cluster < *covering)) {
          *covering = cluster;
        }
        if (time < latestTime) continue;
        latestTime = time;
        *latest = cluster;
      }
    }
  }
}

// The header of the element at position (ID and data size, header length); false when it cannot
// be read.
bool ReadHeaderAt(CByteSource* source, std::int64_t position, std::int64_t end, ElementId* id, std::uint64_t* size,
                  std::uint64_t* headerLength) {
  BYTE header[12];
  // Twelve bytes hold the longest header, a 4-byte ID and an 8-byte size. Close to end fewer are
  // read: with 5 bytes left, 5 are requested and the header must fit in them.
  const std::int64_t available = std::min<std::int64_t>(static_cast<std::int64_t>(sizeof header), end - position);
  if (available <= 0 || FAILED(source->ReadAt(header, static_cast<LONG>(available), position))) return false;
  return ReadElementHeader(id, size, headerLength, header, static_cast<std::uint64_t>(available)) == S_OK;
}

// Whether the chain of Clusters from position reaches target (every element met on the way a
// Cluster; the last one may hold target); at most 4096 steps.
bool ChainReaches(CByteSource* source, std::int64_t position, std::int64_t target) {
  for (int step = 0; step < 4096 && position < target; ++step) {
    ElementId id = 0;
    std::uint64_t size = 0, headerLength = 0;
    if (!ReadHeaderAt(source, position, target, &id, &size, &headerLength) || id != MkvId::Cluster) return false;
    // Besides bounding the search, the limit keeps a huge declared size from overflowing the
    // signed position below.
    if (size > kLingerClusterLimit) return false;
    position += static_cast<std::int64_t>(headerLength + size);
  }
  // Overshooting counts as reaching, because the last Cluster may span target. Running out of
  // steps short of it gives false.
  return position >= target;
}

// The earliest Cluster within the look-back window whose chain reaches the resume position.
std::int64_t ClusterByLookBack(CByteSource* source, const CSegment* segment, std::int64_t resumePosition) {
  const auto first = static_cast<std::int64_t>(segment->m_llFirstClusterPosition);
  const std::int64_t from = std::max<std::int64_t>(first, resumePosition - static_cast<std::int64_t>(kLingerLookBack));
  if (from >= resumePosition) return -1;
  std::vector<BYTE> window(static_cast<std::size_t>(resumePosition - from));
  if (FAILED(source->ReadAt(window.data(), static_cast<LONG>(window.size()), from))) return -1;
  for (std::size_t i = 0; i + 4 <= window.size(); ++i) {
    ElementId id = 0;
    std::uint64_t idLength = 0;
    if (window[i] != kClusterIdFirstByte || ReadElementId(&id, window.data() + i, 4, &idLength) != S_OK ||
        id != MkvId::Cluster) {
      continue;
    }
    const std::int64_t candidate = from + static_cast<std::int64_t>(i);
    if (ChainReaches(source, candidate, resumePosition)) return candidate;
  }
  return -1;
}

// Looks at the blocks of one Cluster's data for the track; appends every event shown at seekTime
// (the oldest goes when there are more than kMaxLingeringEvents).
void ScanCluster(const BYTE* data, std::uint64_t size, const CSegment* segment, const CTrackEntry* track,
                 REFERENCE_TIME seekTime, std::vector<LingeringSubtitle>* events) {
  std::uint64_t clusterTimecode = 0;
  std::uint64_t scale = segment->TimecodeScale();
  if (scale == 0) scale = kDefaultTimecodeScale;
  // The block header is read as the stream reads it.
  CSimpleBlock header;
  const auto consider = [&](const BYTE* block, std::uint64_t length, std::int64_t blockDuration) {
    std::uint64_t headerLength = 0;
    if (header.ParseBlockHeader(block, length, length, 0, &headerLength) != S_OK) return;
    if (header.TrackNumber() != track->TrackNumber()) return;
    if (header.Lacing() != 0) return;
    const REFERENCE_TIME start = segment->ToReferenceTime(
        static_cast<std::uint64_t>(static_cast<std::int64_t>(clusterTimecode) + header.Timecode()));
    REFERENCE_TIME duration = 0;
    if (blockDuration >= 0) {
      duration = static_cast<REFERENCE_TIME>(static_cast<std::uint64_t>(blockDuration) * scale / 100);
    } else {
      duration = static_cast<REFERENCE_TIME>(track->m_defaultDuration / 100);
    }
    if (start > seekTime || start + duration <= seekTime) return;
    if (events->size() == kMaxLingeringEvents) events->erase(events->begin());
    const BYTE* payload = block + headerLength;
    LingeringSubtitle event;
    event.payload.assign(payload, block + length);
    event.start = start;
    event.duration = duration;
    events->push_back(std::move(event));
  };
  ElementCursor cursor(data, size);
  while (!cursor.AtEnd()) {
    ElementHeader element;
    if (cursor.ReadHeader(&element) != S_OK || !cursor.Fits(element)) return;
    const BYTE* child = cursor.DataOf(element);
    if (element.id == MkvId::Timecode) {
      ReadUnsigned(&clusterTimecode, child, element.size, element.size);
    } else if (element.id == MkvId::SimpleBlock) {
      consider(child, element.size, -1);
    } else if (element.id == MkvId::BlockGroup) {
      const BYTE* block = nullptr;
      std::uint64_t blockLength = 0;
      std::int64_t duration = -1;
      ElementCursor inner = cursor.Inside(element);
      while (!inner.AtEnd()) {
        ElementHeader innerElement;
        if (inner.ReadHeader(&innerElement) != S_OK || !inner.Fits(innerElement)) break;
        if (innerElement.id == MkvId::Block) {
          block = inner.DataOf(innerElement);
          blockLength = innerElement.size;
        } else if (innerElement.id == MkvId::BlockDuration) {
          std::uint64_t value = 0;
          if (ReadUnsigned(&value, inner.DataOf(innerElement), innerElement.size, innerElement.size) == S_OK) {
            duration = static_cast<std::int64_t>(value & 0x7FFFFFFFFFFFFFFFull);
          }
        }
        inner.StepOver(innerElement);
      }
      if (block != nullptr) consider(block, blockLength, duration);
    }
    cursor.StepOver(element);
  }
}

}  // namespace

HRESULT FindLingeringSubtitles(CByteSource* source, const CSegment* segment, const CTrackEntry* track,
                               REFERENCE_TIME seekTime, std::int64_t resumePosition,
                               std::vector<LingeringSubtitle>* events) {
  if (source == nullptr || segment == nullptr || track == nullptr || events == nullptr) return E_POINTER;
  events->clear();
  std::int64_t latest = -1, covering = -1;
  CueClustersBefore(segment, track->TrackNumber(), seekTime, &latest, &covering);
  const auto tooFar = [resumePosition](std::int64_t p) {
    return p < 0 || resumePosition - p > static_cast<std::int64_t>(kLingerScanLimit);
  };
  // The earliest cued event still on screen; when that lies too far back, the latest cue point.
  std::int64_t position = covering >= 0 && covering < latest ? covering : latest;
  // A cue point of the track at the resume position or after it: its latest event before the
  // seek time is delivered by the stream. Without one: the look back.
  if (position >= resumePosition) return S_FALSE;
  if (tooFar(position) && position == covering && !tooFar(latest) && latest < resumePosition) position = latest;
  if (tooFar(position)) position = ClusterByLookBack(source, segment, resumePosition);
  if (position < static_cast<std::int64_t>(segment->m_llFirstClusterPosition)) return S_FALSE;
  std::vector<BYTE> cluster;
  for (int step = 0; step < 4096 && position < resumePosition; ++step) {
    ElementId id = 0;
    std::uint64_t size = 0, headerLength = 0;
    if (!ReadHeaderAt(source, position, resumePosition, &id, &size, &headerLength)) break;
    if (id != MkvId::Cluster || size > kLingerClusterLimit) break;
    const std::int64_t dataPosition = position + static_cast<std::int64_t>(headerLength);
    const std::int64_t end = std::min<std::int64_t>(dataPosition + static_cast<std::int64_t>(size), resumePosition);
    cluster.resize(static_cast<std::size_t>(end - dataPosition));
    if (cluster.empty() || FAILED(source->ReadAt(cluster.data(), static_cast<LONG>(cluster.size()), dataPosition))) {
      break;
    }
    ScanCluster(cluster.data(), cluster.size(), segment, track, seekTime, events);
    position = dataPosition + static_cast<std::int64_t>(size);
  }
  std::stable_sort(events->begin(), events->end(),
                   [](const LingeringSubtitle& a, const LingeringSubtitle& b) { return a.start < b.start; });
  return events->empty() ? S_FALSE : S_OK;
}
