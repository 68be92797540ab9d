#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "ebml/primitives.h"
#include "engine/byte_source.h"
#include "matroska/ids.h"

static_assert(CMkvElementParser::kMaxWindow == kMaxHeadWindow,
              "the Segment's largest window is the open's");

namespace {

// The open scan's window: one heap buffer reused between reads and allocated again only when a
// larger window is needed. size is the part of it that holds file data.
class OpenWindow {
 public:
  OpenWindow() = default;
  ~OpenWindow() { delete[] m_data; }
  OpenWindow(const OpenWindow&) = delete;
  OpenWindow& operator=(const OpenWindow&) = delete;

  // Makes the window size bytes long. false when the memory cannot be had.
  bool Resize(std::uint64_t size) {
    if (size > m_capacity) {
      BYTE* grown = new (std::nothrow) BYTE[size];
      if (!grown) return false;
      delete[] m_data;
      m_data = grown;
      m_capacity = size;
    }
    m_size = size;
    return true;
  }

  BYTE* Data() const { return m_data; }
  std::uint64_t Size() const { return m_size; }

 private:
  BYTE* m_data = nullptr;
  std::uint64_t m_capacity = 0;
  std::uint64_t m_size = 0;
};

// The length of an element ID from its value (IDs are 1 to 4 bytes, their marker bit kept).
std::uint64_t IdLength(ElementId id) {
  if (id > 0xFFFFFF) return 4;
  if (id > 0xFFFF) return 3;
  if (id > 0xFF) return 2;
  return 1;
}

// Owns a top-level element between its creation and the moment the engine stores it.
struct PendingElement {
  ~PendingElement() { delete element; }
  CBaseElement* Release() {
    CBaseElement* e = element;
    element = nullptr;
    return e;
  }
  CBaseElement* element = nullptr;
};

}  // namespace

CMkvElementParser::CMkvElementParser(IMkvEngineHost* host, HRESULT* phr)
    : CMasterElement(MkvId::Segment), m_pSplitter(host) {
  HRESULT hr = S_OK;
  if (host) {
    m_dRate = host->GetPlaybackRate();
  } else {
    hr = E_UNEXPECTED;
  }
  if (phr) *phr = hr;
}

CMkvElementParser::~CMkvElementParser() {
  delete m_pEBML;
  delete m_pSegment;
}

HRESULT CMkvElementParser::Parse(const BYTE*, std::uint64_t, std::uint64_t, std::uint64_t,
                                 std::uint64_t*, std::uint64_t*) {
  return S_OK;
}

int CMkvElementParser::ClassifyChild(ElementId id) const {
  switch (id) {
    case EbmlId::EBML:
      return m_pEBML ? ChildSkip : ChildMaster;
    case MkvId::Segment:
      return m_pSegment ? ChildSkip : ChildMaster;
    case EbmlId::Void:
    case EbmlId::CRC32:
      return ChildSkip;
    default:
      return ChildUnknown;
  }
}

HRESULT CMkvElementParser::CreateChild(ElementId id, std::uint64_t, std::uint64_t,
                                       CBaseElement** child) {
  if (!child) return E_POINTER;
  *child = nullptr;
  if (id == MkvId::Segment) {
    *child = new (std::nothrow) CSegment();
  } else if (id == EbmlId::EBML) {
    *child = new (std::nothrow) CEBML();
  } else {
    return E_FAIL;
  }
  return *child ? S_OK : E_OUTOFMEMORY;
}

// The open scan. The window holds the file bytes [windowStart, windowStart + window.Size());
// cursor/remaining is its unread part and pos the file position of the cursor. A top-level
// element is "pending" once its header has been read and while its body is parsed.
//
//   state            next state        when
//   read header      refill            the window ends inside the ID or the size (234)
//   read header      pending           ID and size read, element created (first: EBML header)
//   pending EBML     read header       its parse succeeded; it is stored
//   pending EBML     refill            its parse asked for more (234)
//   pending Segment  refill            fewer than 16 bytes left, or the parse asked for more
//                                      (234) and the file goes on past the window
//   pending Segment  done              its parse succeeded, or it asked for data past the end
//                                      of the file after Info, Tracks and the first Cluster
//   refill           read header /     a window read at pos; fails when the window already
//                    pending           reaches the end of the file (the data asked for does not
//                                      exist) or would be the very window just read
// Every other outcome ends the scan with a failure code.
HRESULT CMkvElementParser::Open() {
  CByteSource* source = m_pSplitter ? m_pSplitter->GetByteSource() : nullptr;
  if (!source) return E_POINTER;

  LONGLONG length = 0;
  HRESULT hr = source->GetTotalLength(&length);
  m_llFileLength = length;
  if (FAILED(hr)) return hr;
  if (m_llFileLength <= 0) return E_FAIL;
  hr = source->GetTotalLength(&length);
  if (FAILED(hr)) return hr;
  if (length <= 0) return E_FAIL;
  const std::uint64_t fileLength = static_cast<std::uint64_t>(m_llFileLength);

  OpenWindow window;
  if (!window.Resize(length < static_cast<LONGLONG>(kFirstWindow) ? static_cast<std::uint64_t>(length)
                                                                   : kFirstWindow)) {
    return E_OUTOFMEMORY;
  }
  std::fill_n(window.Data(), window.Size(), BYTE{0});
  hr = source->ReadAt(window.Data(), static_cast<LONG>(window.Size()), 0);
  if (FAILED(hr)) return hr;

  std::uint64_t windowStart = 0;
  const BYTE* cursor = window.Data();
  std::uint64_t remaining = window.Size();
  std::uint64_t pos = 0;
  std::uint64_t needed = window.Size();
  PendingElement pending;
  std::uint64_t pendingSize = 0;

  auto windowReachesEnd = [&] { return windowStart + window.Size() >= fileLength; };

  // Reads the next window at pos. S_OK or the failure that ends the open.
  // A rescan goes back to a position before the window, which may reach the end of the file.
  bool rescan = false;
  auto refill = [&]() -> HRESULT {
    if (pos >= fileLength || (!rescan && windowReachesEnd())) return E_FAIL;
    std::uint64_t size = window.Size();
    if (needed > size) {
      if (needed >= (std::uint64_t{1} << 32) || needed > kMaxWindow) return E_UNEXPECTED;
      size = needed;
    }
    if (size > fileLength - pos) size = fileLength - pos;
    // The same bytes again would give the same answer again.
    if (pos == windowStart && size == window.Size()) return E_FAIL;
    if (!window.Resize(size)) return E_OUTOFMEMORY;
    if (FAILED(source->ReadAt(window.Data(), static_cast<LONG>(size), static_cast<LONGLONG>(pos)))) {
      return E_FAIL;
    }
    windowStart = pos;
    cursor = window.Data();
    remaining = size;
    return S_OK;
  };

  for (;;) {
    if (remaining == 0) {
      hr = refill();
      if (FAILED(hr)) return hr;
    }

    if (!pending.element) {
      ElementId id = 0;
      std::uint64_t size = 0;
      std::uint64_t headerLength = 0;
      hr = ReadElementHeader(&id, &size, &headerLength, cursor, remaining);
      if (FAILED(hr)) return E_FAIL;
      if (hr == ERROR_MORE_DATA) {
        hr = refill();
        if (FAILED(hr)) return hr;
        continue;
      }
      cursor += headerLength;
      remaining -= headerLength;
      pos += headerLength;

      // EBML allows a Void anywhere, the top level included (before the Segment, around the
      // EBML header): stepped over, across windows when it is long.
      if (id == EbmlId::Void) {
        if (IsUnknownSize(size, headerLength - IdLength(id))) return E_FAIL;
        if (size <= remaining) {
          cursor += size;
          remaining -= size;
          pos += size;
        } else {
          if (size > fileLength - pos) return E_FAIL;
          pos += size;
          remaining = 0;
        }
        continue;
      }
      if (!m_bHeaderSeen) {
        if (id != EbmlId::EBML) return E_FAIL;
        m_bHeaderSeen = true;
      }
      if (ClassifyChild(id) != ChildMaster) return E_FAIL;
      CBaseElement* child = nullptr;
      hr = CreateChild(id, size, 0, &child);
      pending.element = child;
      if (FAILED(hr) || !child) return E_FAIL;
      child->SetParent(this);
      child->SetDataPosition(pos);
      child->SetDataSize(size);
      pendingSize = size;
      // A Segment of unknown size (a live stream) ends with the file.
      if (id == MkvId::Segment && IsUnknownSize(size, headerLength - IdLength(id))) {
        static_cast<CSegment*>(child)->m_bUnknownSize = TRUE;
        child->SetDataSize(pos < fileLength ? fileLength - pos : 0);
        pendingSize = child->DataSize();
      }
    }

    std::uint64_t consumed = 0;
    if (pending.element->Id() == MkvId::Segment) {
      if (remaining < 16 && !windowReachesEnd()) {
        hr = refill();
        if (FAILED(hr)) return hr;
        continue;
      }
      CSegment* segment = static_cast<CSegment*>(pending.element);
      segment->m_dwSourceFlags = source->GetSourceFlags();
      if (!m_bWholeClusterReads) {
        m_headReader.m_source = source;
        m_headReader.m_length = fileLength;
        segment->m_pReader = &m_headReader;
      }
      hr = segment->Parse(cursor, remaining, pendingSize, pos, &needed, &consumed);
      if (FAILED(hr)) return E_FAIL;
      if (hr == ERROR_MORE_DATA && segment->m_llRescanFrom != 0) {
        // The jump over the clusters missed: the scan goes on from where it jumped.
        pos = segment->m_llRescanFrom;
        segment->m_llRescanFrom = 0;
        if (pos >= windowStart && pos < windowStart + window.Size()) {
          cursor = window.Data() + (pos - windowStart);
          remaining = windowStart + window.Size() - pos;
          continue;
        }
        rescan = true;
        hr = refill();
        rescan = false;
        if (FAILED(hr)) return hr;
        continue;
      }
      if (hr == ERROR_MORE_DATA) {
        const bool fileGoesOn = consumed < fileLength - pos;
        if (fileGoesOn && !windowReachesEnd()) {
          pos += consumed;
          hr = refill();
          if (FAILED(hr)) return hr;
          continue;
        }
        // The data asked for does not exist: the head is usable if it holds what streaming needs.
        if (!segment->m_bFirstClusterSeen ||
            !(segment->IsComplete() || segment->IndexNamesMissingHead())) {
          return E_FAIL;
        }
        segment->m_llScanEnd = fileLength;
      } else if (hr != S_OK) {
        return E_FAIL;
      }
      m_pSegment = static_cast<CSegment*>(pending.Release());
      m_pSegment->m_pReader = nullptr;
      m_llClusterTimecode = m_pSegment->m_llFirstClusterTimecode;
      if (m_pSegment->m_pFirstCluster) {
        m_llClusterSize = m_pSegment->m_pFirstCluster->DataSize();
        m_llClusterPosition = static_cast<std::int64_t>(m_pSegment->m_llFirstClusterPosition);
        const CCluster* cluster = m_pSegment->m_pFirstCluster;
        RememberCluster(m_pSegment->m_llFirstClusterPosition,
                        cluster->DataPosition() + cluster->DataSize() -
                            m_pSegment->m_llFirstClusterPosition,
                        0);
      }
      // A source that asks for the head alone (flag 0x1) gets no read past the clusters.
      if (!(source->GetSourceFlags() & kSourceFlagStopAtSecondCluster)) {
        FollowSeekIndex(source);
        FindTailDuration(source);
      }
      // The Info and the Tracks may lie anywhere a SeekHead names; without them nothing plays.
      if (!m_pSegment->m_pInfo || m_pSegment->m_tracksList.Empty()) {
        delete m_pSegment;
        m_pSegment = nullptr;
        return E_FAIL;
      }
      return S_OK;
    }

    hr = pending.element->Parse(cursor, remaining, pendingSize, pos, &needed, &consumed);
    if (FAILED(hr)) return E_FAIL;
    if (hr == ERROR_MORE_DATA) {
      pos += consumed;
      hr = refill();
      if (FAILED(hr)) return hr;
      continue;
    }
    if (consumed > remaining) return E_FAIL;
    cursor += consumed;
    remaining -= consumed;
    pos += consumed;
    m_pEBML = static_cast<CEBML*>(pending.Release());
  }
}

HRESULT CMkvElementParser::HeadReader::ReadAt(BYTE* buffer, std::uint64_t length,
                                             std::uint64_t position) {
  if (!m_source || position > m_length || length > m_length - position ||
      length > static_cast<std::uint64_t>(INT32_MAX)) {
    return E_FAIL;
  }
  return m_source->ReadAt(buffer, static_cast<LONG>(length), static_cast<LONGLONG>(position));
}

void CMkvElementParser::RememberCluster(std::uint64_t position, std::uint64_t length,
                                        REFERENCE_TIME time) {
  auto at = std::lower_bound(
      m_knownClusters.begin(), m_knownClusters.end(), position,
      [](const KnownCluster& c, std::uint64_t p) { return c.position < p; });
  if (at != m_knownClusters.end() && at->position == position) {
    if (length > 0) at->length = length;
    at->time = time;
    return;
  }
  if (m_knownClusters.size() >= kMaxKnownClusters) return;
  KnownCluster known;
  known.position = position;
  known.length = length;
  known.time = time;
  m_knownClusters.insert(at, known);
}

// A SeekHead entry may name another SeekHead (written after the clusters, where the muxer knew
// their positions) and that one the Cues; a file edited in place (tags, chapters or attachments
// added, a title grown) may have its Info or even its Tracks moved there, behind the clusters.
// The scan jumps to the first such element and may never meet the others: they are read here,
// from their positions, a few at most, however the SeekHeads chain.
void CMkvElementParser::FollowSeekIndex(CByteSource* source) {
  CSegment* s = m_pSegment;
  const std::uint64_t fileLength = static_cast<std::uint64_t>(m_llFileLength);
  int followed = 0;
  bool added = true;
  while (added && followed < kMaxFollowedIndexElements) {
    added = false;
    // The targets first: reading one adds to the lists being walked.
    std::uint64_t targets[kMaxFollowedIndexElements];
    ElementId ids[kMaxFollowedIndexElements];
    int count = 0;
    for (const CSeekHead* head : s->m_seekHeads) {
      for (const CSeekEntry* entry : head->Entries()) {
        const ElementId id = static_cast<ElementId>(entry->SeekID());
        if (entry->SeekID() > 0xFFFFFFFF || !s->WantsIndexElement(id)) continue;
        const std::uint64_t target = s->DataPosition() + entry->SeekPosition();
        if (target < s->DataPosition() || target >= fileLength) continue;
        if (s->HoldsIndexElementAt(target)) continue;
        bool listed = false;
        for (int i = 0; i < count; ++i) listed = listed || targets[i] == target;
        if (listed || count + followed >= kMaxFollowedIndexElements) continue;
        targets[count] = target;
        ids[count] = id;
        ++count;
      }
    }
    for (int i = 0; i < count; ++i) {
      ++followed;
      BYTE header[16] = {};
      const std::uint64_t want = fileLength - targets[i] < sizeof(header)
                                     ? fileLength - targets[i]
                                     : sizeof(header);
      if (FAILED(source->ReadAt(header, static_cast<LONG>(want),
                                static_cast<LONGLONG>(targets[i])))) {
        continue;
      }
      ElementId id = 0;
      std::uint64_t size = 0;
      std::uint64_t headerLength = 0;
      if (ReadElementHeader(&id, &size, &headerLength, header, want) != S_OK || id != ids[i]) {
        continue;
      }
      const std::uint64_t dataPosition = targets[i] + headerLength;
      if (size > kMaxWindow || size > fileLength - dataPosition) continue;
      OpenWindow data;
      if (!data.Resize(size == 0 ? 1 : size)) continue;
      if (size > 0 && FAILED(source->ReadAt(data.Data(), static_cast<LONG>(size),
                                             static_cast<LONGLONG>(dataPosition)))) {
        continue;
      }
      if (s->AddIndexElement(id, data.Data(), size, dataPosition) == S_OK) added = true;
    }
  }
}

namespace {

// What the tail read finds in the last Cluster: the largest end (start plus duration) of its
// blocks, in Timecode units.
struct TailBlocks {
  bool any = false;
  std::uint64_t end = 0;
};

// Walks the children of a Cluster's data (at most length bytes, ending early at a top-level ID
// for a Cluster of unknown size) for its Timecode and the ends of its blocks. false when no
// Timecode comes before the first block: not the start of a Cluster.
bool WalkTailCluster(const CSegment* segment, const BYTE* data, std::uint64_t length,
                     std::uint64_t* timecode, TailBlocks* blocks) {
  bool haveTimecode = false;
  std::uint64_t offset = 0;
  CSimpleBlock block;
  // A BlockGroup's BlockDuration, for the Block inside it; the group's end.
  std::uint64_t groupDuration = 0;
  bool groupHasDuration = false;
  std::uint64_t groupEnd = 0;
  while (offset < length) {
    ElementId id = 0;
    std::uint64_t size = 0;
    std::uint64_t header = 0;
    if (ReadElementHeader(&id, &size, &header, data + offset, length - offset) != S_OK) break;
    if (IsTopLevelId(id)) break;
    const std::uint64_t body = offset + header;
    if (size > length - body) break;  // cut by the end of the file or of the tail read
    if (id == MkvId::Timecode) {
      if (ReadUnsigned(timecode, data + body, length - body, size) == S_OK) haveTimecode = true;
      offset = body + size;
      continue;
    }
    if (id == MkvId::BlockGroup) {
      if (!haveTimecode) return false;
      groupDuration = 0;
      groupHasDuration = false;
      groupEnd = body + size;
      // The BlockDuration may follow the Block: look for it first.
      std::uint64_t at = body;
      while (at < groupEnd) {
        ElementId childId = 0;
        std::uint64_t childSize = 0;
        std::uint64_t childHeader = 0;
        if (ReadElementHeader(&childId, &childSize, &childHeader, data + at, groupEnd - at) !=
                S_OK ||
            childSize > groupEnd - at - childHeader) {
          break;
        }
        if (childId == MkvId::BlockDuration &&
            ReadUnsigned(&groupDuration, data + at + childHeader, groupEnd - at - childHeader,
                         childSize) == S_OK) {
          groupHasDuration = true;
        }
        at += childHeader + childSize;
      }
      offset = body;  // its children follow
      continue;
    }
    offset = body + size;
    if (id != MkvId::SimpleBlock && id != MkvId::Block) continue;
    if (!haveTimecode) return false;
    std::uint64_t blockHeader = 0;
    if (block.ParseBlockHeader(data + body, length - body, size, 0, &blockHeader) != S_OK) {
      continue;
    }
    const CTrackEntry* track = segment->FindTrackEntry(block.m_trackNumber);
    if (!track) continue;
    const std::uint64_t start = *timecode + static_cast<std::uint64_t>(
                                                static_cast<std::int64_t>(block.m_timecode));
    std::uint64_t duration = 0;
    const bool inGroup = id == MkvId::Block && body < groupEnd;
    if (inGroup && groupHasDuration) {
      duration = groupDuration;
    } else if (track->m_defaultDuration > 0) {
      // Every frame of a laced block lasts the default duration.
      std::uint64_t frames = 1;
      if ((block.m_flags & BLOCK_FLAG_LACING_MASK) != 0 && blockHeader < size) {
        frames = std::uint64_t{data[body + blockHeader]} + 1;
      }
      const std::uint64_t scale = segment->TimecodeScale() ? segment->TimecodeScale() : 1;
      duration = (track->m_defaultDuration * frames + scale / 2) / scale;
    }
    const std::uint64_t end = start + duration;
    if (!blocks->any || static_cast<std::int64_t>(end - blocks->end) > 0) blocks->end = end;
    blocks->any = true;
  }
  return haveTimecode;
}

}  // namespace

// Without a Duration in the Info (a live stream, a recording that was never finished), the
// stream length comes from the last Cluster: its Timecode and the end of its last block. Only
// the tail of the file is read, and the Cluster is found by searching it backwards for a Cluster
// header whose children begin with a Timecode.
void CMkvElementParser::FindTailDuration(CByteSource* source) {
  CSegment* s = m_pSegment;
  // A Duration is the length, unless the times start far from 0 (a second or more) and it
  // reaches past the first Cluster: the last block then tells whether it counts from the first
  // Cluster or from 0 (PlaceInfoDuration). Times that start closer to 0 make no difference a
  // player shows, and cost no read of the tail.
  const bool placeDuration = s->DurationSource() == CSegment::DurationOrigin::Info;
  if (placeDuration && (s->FirstClusterTime() < kFarFromZero ||
                        s->m_pInfo->StreamLength() <= s->FirstClusterTime())) {
    return;
  }
  FindTailBlocks(source);
  if (placeDuration) PlaceInfoDuration();
}

// A Duration read as a length from the first Cluster and one read as counting from 0 on the
// file's clock differ by the first Cluster's time; the reading closer to the end of the last
// block is taken (without one, a Duration beyond the first Cluster's time counts from 0). Either
// way the stream length is on the timeline of the samples.
void CMkvElementParser::PlaceInfoDuration() {
  CSegment* s = m_pSegment;
  const std::int64_t first = s->FirstClusterTime();
  const std::int64_t length = s->m_pInfo->StreamLength();
  if (first <= 0 || length <= first) return;
  bool fromZero = true;
  if (s->m_tailOrigin == CSegment::DurationOrigin::LastCluster) {
    const std::int64_t tail = s->m_rtTailDuration;
    const double asLength = std::fabs(static_cast<double>(length) - static_cast<double>(tail));
    const double fromFileZero =
        std::fabs(static_cast<double>(length - first) - static_cast<double>(tail));
    fromZero = fromFileZero < asLength;
  }
  if (fromZero) s->m_rtInfoOrigin = first;
}

void CMkvElementParser::FindTailBlocks(CByteSource* source) {
  CSegment* s = m_pSegment;
  const std::uint64_t fileLength = static_cast<std::uint64_t>(m_llFileLength);
  const std::uint64_t first = s->m_llFirstClusterPosition;
  if (!s->m_bFirstClusterSeen || first >= fileLength) return;
  const std::uint64_t tail = fileLength - first < kTailRead ? fileLength - first : kTailRead;
  const std::uint64_t start = fileLength - tail;
  OpenWindow window;
  if (!window.Resize(tail)) return;
  if (FAILED(source->ReadAt(window.Data(), static_cast<LONG>(tail),
                            static_cast<LONGLONG>(start)))) {
    return;
  }
  const BYTE* bytes = window.Data();
  for (std::uint64_t i = tail >= 4 ? tail - 4 + 1 : 0; i-- > 0;) {
    if (bytes[i] != 0x1F || bytes[i + 1] != 0x43 || bytes[i + 2] != 0xB6 || bytes[i + 3] != 0x75) {
      continue;
    }
    std::uint64_t size = 0;
    std::uint64_t sizeLength = 0;
    if (ReadElementSize(&size, bytes + i + 4, tail - i - 4, &sizeLength) != S_OK) continue;
    const std::uint64_t body = i + 4 + sizeLength;
    const std::uint64_t inTail = tail - body;
    const std::uint64_t length = IsUnknownSize(size, sizeLength) || size > inTail ? inTail : size;
    std::uint64_t timecode = 0;
    TailBlocks blocks;
    if (!WalkTailCluster(s, bytes + body, length, &timecode, &blocks)) continue;
    const std::uint64_t end = blocks.any && static_cast<std::int64_t>(blocks.end - timecode) > 0
                                  ? blocks.end
                                  : timecode;
    const REFERENCE_TIME rtEnd = s->ToReferenceTime(end);
    const std::uint64_t clusterLength = IsUnknownSize(size, sizeLength) ? 0 : 4 + sizeLength + size;
    RememberCluster(start + i, clusterLength, s->ToReferenceTime(timecode));
    if (rtEnd <= 0) return;
    s->m_rtTailDuration = rtEnd;
    s->m_llLastClusterTimecode = timecode;
    s->m_tailOrigin = CSegment::DurationOrigin::LastCluster;
    return;
  }
}
