#include "matroska/segment.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "ebml/primitives.h"
#include "platform/os/trace.h"

namespace {

constexpr std::uint64_t kSizeLimit32 = std::uint64_t{1} << 32;

constexpr BYTE FirstIdByte(ElementId id) {
  while (id > 0xFF) id >>= 8;
  return static_cast<BYTE>(id);
}

// The first bytes of the IDs the top level knows (the children's table, Void, CRC-32). A byte
// that is none of them begins no element the scan takes.
struct TopLevelFirstBytes {
  bool known[256] = {};
  constexpr TopLevelFirstBytes() {
    for (const ChildSpec<CSegment>& entry : CSegment::kChildren) known[FirstIdByte(entry.id)] = true;
    known[FirstIdByte(EbmlId::Void)] = true;
    known[FirstIdByte(EbmlId::CRC32)] = true;
  }
};
constexpr TopLevelFirstBytes kTopLevelFirstBytes;

}  // namespace

CSegment::CSegment() : CMasterElement(MkvId::Segment) {}

int CSegment::ClassifyChild(ElementId id) const {
  // Only the first Info element is kept; later ones are stepped over.
  if (id == MkvId::Info) return m_pInfo ? ChildSkip : ChildMaster;
  return ClassifyByTable(kChildren, id);
}

bool CSegment::IsComplete() const {
  return m_pInfo && !m_tracksList.Empty() && m_pFirstCluster;
}

bool CSegment::IndexNamesMissingHead() const {
  for (const CSeekHead* head : m_seekHeads) {
    for (const CSeekEntry* entry : head->Entries()) {
      if (entry->SeekID() > 0xFFFFFFFF) continue;
      const ElementId id = static_cast<ElementId>(entry->SeekID());
      if (id == MkvId::SeekHead) {
        if (!HoldsIndexElementAt(m_dataPosition + entry->SeekPosition())) return true;
      } else if ((id == MkvId::Info || id == MkvId::Tracks) && WantsIndexElement(id)) {
        return true;
      }
    }
  }
  return false;
}

bool CSegment::WantsIndexElement(ElementId id) const {
  switch (id) {
    case MkvId::SeekHead:
    case MkvId::Cues:
      return true;
    case MkvId::Info:
      return !m_pInfo;
    case MkvId::Tracks:
      return m_tracksList.Empty();
    default:
      return false;
  }
}

HRESULT CSegment::CreateChild(ElementId id, std::uint64_t /*size*/, std::uint64_t /*reserved*/,
                              CBaseElement** child) {
  return CreateByTable(kChildren, id, child);
}

HRESULT CSegment::OnChildAdded(ElementId id, CBaseElement* child) {
  return RecordByTable(*this, kChildren, id, child);
}

HRESULT CSegment::ParseChildValue(ElementId /*id*/, const BYTE* /*data*/,
                                  std::uint64_t /*available*/, std::uint64_t /*size*/) {
  return S_OK;
}

// The window-by-window scan of the Segment's top level.
//
// Terms: cursor (into the window), remaining (bytes of the window from the cursor), pos (file
// position of the cursor), pending (bytes stepped over by resynchronisation and not yet counted),
// consumed (bytes of the window accounted for; the next window starts there). "Resync" =
// pending += 1 and restart one byte after the first byte of the rejected header. "Accept n" =
// consumed += pending + header length + n, pending = 0, advance over n bytes. "More" = return
// ERROR_MORE_DATA: the engine calls again at position + consumed with a window of at least
// needed bytes (needed is this window's length unless an element asked for more).
//
//   state        | next         | when
//   -------------+--------------+-----------------------------------------------------------
//   START        | (return)     | null data, needed or consumed: E_POINTER
//   START        | READ_ID      | needed = available, consumed = 0
//   READ_ID      | END          | the window is used up
//   READ_ID      | (return)     | ID cut by the window's end: consumed += pending, More
//   READ_ID      | (return)     | ID malformed or unknown here, after the jump over the
//                |              | clusters: S_OK (the scan end becomes the Segment's end where
//                |              | unknown sizes were met)
//   READ_ID      | READ_ID      | ID malformed or unknown here, before it: consumed += pending
//                |              | + 1, step one byte (and every byte after it that begins no
//                |              | known ID, while 4 bytes or more are left)
//   READ_ID      | READ_SIZE    | otherwise
//   READ_SIZE    | READ_ID      | Attachments with a readable size: accept it whole (More when
//                |              | its data runs past the window: the next window starts after it)
//   READ_SIZE    | READ_SIZE    | a Cluster of unknown size whose end (the next top-level ID,
//                |              | damage, or the Segment's end) lies in the window: taken as a
//                |              | Cluster of that size
//   READ_SIZE    | (return)     | a Cluster of unknown size whose end does not: needed = twice
//                |              | the window from its header, consumed stops before it, More
//   READ_SIZE    | READ_ID      | size malformed, 2^32 or more, or above kMaxTopLevelSize: resync
//   READ_SIZE    | (return)     | size cut by the window's end: consumed += pending, More
//   READ_SIZE    | (return)     | the first Cluster, not in the window but reachable through
//                |              | the reader (ReachableOutsideWindow), parsed from the children
//                |              | of its head (WalkFirstCluster): recorded as below, accept its size,
//                |              | More (the next window starts after it); a failed read: E_FAIL;
//                |              | a walk that gives up: as the next row
//   READ_SIZE    | CHILD        | a Cluster after the first, not in the window but reachable:
//                |              | the jump needs only its size
//   READ_SIZE    | (return)     | the data does not fit in the window: needed = size +
//                |              | kWindowMargin, consumed stops before the header, More
//   READ_SIZE    | CHILD        | otherwise; cursor on the child's data
//   CHILD        | READ_ID      | Cluster after the first: SkipClusters gives the distance d
//                |              | (failure: resync); scan end = pos + d; accept d; then S_OK with
//                |              | the stop-at-second-Cluster source flag, More when d runs past
//                |              | the window (always for a Cluster outside the window)
//   CHILD        | (return)     | that Cluster in a Segment of unknown size, no jump target: the
//                |              | scan end is the Segment's end (the file's), S_OK
//   CHILD        | READ_ID      | SeekHead, Info, Tracks, Cues, the first Cluster: create and
//                |              | parse; accept its consumed count, or resync when creation or
//                |              | the parse fails; the first Cluster sets the cluster origin
//   CHILD        | READ_ID      | stepped over (second Info, Chapters, Tags, Void, CRC-32):
//                |              | accept its size when the next header is plausible, else resync;
//                |              | More (needed = size + kWindowMargin, consumed before the
//                |              | header) when the window ends before the next header is whole
//   END          | (return)     | window ends before the Segment's end: consumed += pending, More
//   END          | (return)     | otherwise S_OK when complete, else E_FAIL
//
// The skipped element's next header is judged against the Segment's end, not the window's, and
// a window that is used up before the Segment's end asks for more: where a window happens to end
// must not change what the scan finds.
// One call's walk over its window (CSegment::Scan). Its states are Scan::State: kReadId,
// kReadSize, kChild and kEnd are the table's READ_ID, READ_SIZE, CHILD and END; kReturn ends the
// call with the code the row gives. Each state's rows are the method named after it.
class CSegment::Scan {
 public:
  enum class State { kReadId, kReadSize, kChild, kEnd, kReturn };

  Scan(CSegment* segment, const BYTE* data, std::uint64_t available, std::uint64_t position, std::uint64_t* needed,
       std::uint64_t* consumed)
      : m_s(segment),
        m_segmentEnd(segment->m_dataPosition + segment->m_dataSize),
        m_cursor(data),
        m_remaining(available),
        m_pos(position),
        m_needed(needed),
        m_consumed(consumed) {}

  HRESULT Run() {
    State state = State::kReadId;
    while (state != State::kReturn) {
      switch (state) {
        case State::kReadId: state = ReadId(); break;
        case State::kReadSize: state = ReadSize(); break;
        case State::kChild: state = Child(); break;
        case State::kEnd: state = End(); break;
        case State::kReturn: break;
      }
    }
    return m_result;
  }

 private:
  State Return(HRESULT result, std::uint64_t consumed) {
    *m_consumed = consumed;
    m_result = result;
    return State::kReturn;
  }
  State More(std::uint64_t consumed) { return Return(ERROR_MORE_DATA, consumed); }

  // "Resync": one byte after the first byte of the rejected header.
  State Resync() {
    m_pending += 1;
    m_cursor = m_header + 1;
    m_pos = m_headerPos + 1;
    m_remaining = m_headerRemaining - 1;
    return State::kReadId;
  }

  // "Accept n": the element's header and n bytes of it are accounted for.
  void Accept(std::uint64_t n) {
    m_total += m_pending + m_idLength + m_sizeLength + n;
    m_pending = 0;
    m_cursor += n;
    m_pos += n;
    m_remaining -= n;
  }

  // The first Cluster is recorded: where it lies and where the scan's clusters end.
  void RecordFirstCluster(const ParsedChild& parsed, std::uint64_t scanEnd) {
    m_s->m_llFirstClusterTimecode = static_cast<CCluster*>(parsed.element)->Timecode();
    m_s->m_llFirstClusterPosition = m_headerPos;
    m_s->m_llScanEnd = scanEnd;
    m_s->m_bFirstClusterSeen = TRUE;
  }

  // READ_ID: an element's ID at the cursor.
  State ReadId() {
    if (m_remaining == 0) return State::kEnd;
    m_header = m_cursor;
    m_headerRemaining = m_remaining;
    m_headerPos = m_pos;
    m_id = 0;
    m_idLength = 0;
    m_size = 0;
    m_sizeLength = 0;
    const HRESULT hr = ReadElementId(&m_id, m_cursor, m_remaining, &m_idLength);
    if (hr == ERROR_MORE_DATA) return More(m_total + m_pending);
    if (m_s->m_jumpExpectedId != 0 && m_headerPos == m_s->m_llJumpTarget) {
      const ElementId expected = m_s->m_jumpExpectedId;
      m_s->m_jumpExpectedId = 0;
      if (FAILED(hr) || m_id != expected) return JumpMissed(expected);
    }
    m_kind = FAILED(hr) ? ChildUnknown : m_s->ClassifyChild(m_id);
    if (m_kind == ChildUnknown) return UnknownId();
    m_cursor += m_idLength;
    m_pos += m_idLength;
    m_remaining -= m_idLength;
    return State::kReadSize;
  }

  // The SeekHead entry the scan jumped by does not land on the element it names.
  State JumpMissed(ElementId expected) {
    if (TraceWanted(3)) {
      Trace(3,
            "MKVSplitter 0x%x SeekHead entry for 0x%X at %llu does not land on it: ignored, "
            "the clusters are stepped over from %llu\n",
            TraceAddress(m_s), static_cast<unsigned>(expected), static_cast<unsigned long long>(m_headerPos),
            static_cast<unsigned long long>(m_s->m_llJumpOrigin));
    }
    m_s->m_llScanEnd = m_s->m_llJumpOrigin;
    m_s->m_llRescanFrom = m_s->m_llJumpOrigin;
    return More(m_total);
  }

  // An ID malformed or unknown here.
  State UnknownId() {
    // After the jump over the clusters anything unknown ends the scan. Where clusters of unknown
    // size were met, damage can lie between them: the cluster data then runs on to the Segment's
    // end, for streaming to resynchronise over it.
    if (m_s->m_bSeekScanDone) {
      if (m_s->m_unknownClusters > 0 || m_s->m_bUnknownSize) m_s->m_llScanEnd = m_segmentEnd;
      return Return(S_OK, m_total);
    }
    m_total += m_pending + 1;
    m_pending = 0;
    m_cursor += 1;
    m_pos += 1;
    m_remaining -= 1;
    // The bytes after it that begin no known ID are stepped over together, each as the row above
    // would (short of the window's last bytes, where an ID may be cut by its end).
    while (m_remaining >= 4 && !kTopLevelFirstBytes.known[*m_cursor]) {
      m_total += 1;
      m_cursor += 1;
      m_pos += 1;
      m_remaining -= 1;
    }
    return State::kReadId;
  }

  // READ_SIZE: the element's size, and whether its data is where the scan can use it.
  State ReadSize() {
    const HRESULT hr = ReadElementSize(&m_size, m_cursor, m_remaining, &m_sizeLength);
    // Attachments are located, never parsed: stepped over whatever their size, without asking
    // for a window that holds them.
    if (m_id == MkvId::Attachments && hr == S_OK) {
      m_total += m_pending + m_idLength + m_sizeLength + m_size;
      m_pending = 0;
      if (m_size > m_remaining - m_sizeLength) return More(m_total);
      m_cursor += m_sizeLength + m_size;
      m_pos += m_sizeLength + m_size;
      m_remaining -= m_sizeLength + m_size;
      return State::kReadId;
    }
    if (hr == S_OK && m_id == MkvId::Cluster && IsUnknownSize(m_size, m_sizeLength)) {
      const State measured = MeasureUnknownSizeCluster();
      if (measured != State::kReadSize) return measured;
    } else if (hr == S_OK && m_id == EbmlId::Void && m_size > m_remaining - m_sizeLength &&
               m_s->StepsOverOutsideWindow(m_pos + m_sizeLength, m_size, m_segmentEnd)) {
      // Padding of any size that runs past the window is stepped over with one seek: only the
      // header after it is read, never the Void itself.
      return More(m_total + m_pending + m_idLength + m_sizeLength + m_size);
    } else if (FAILED(hr) ||
               ((m_size >= kSizeLimit32 || m_size > kMaxTopLevelSize) &&
                !(hr == S_OK && m_id == MkvId::Cluster && m_s->ReachableOutsideWindow(0, m_pos + m_sizeLength, m_size)))) {
      // A Cluster larger than any window is no damage when the file holds it: the reader walks
      // the first one's children and the jump over the later ones needs only their size.
      return Resync();
    }
    if (hr == ERROR_MORE_DATA) return More(m_total + m_pending);
    m_cursor += m_sizeLength;
    m_pos += m_sizeLength;
    m_remaining -= m_sizeLength;
    m_jumpOutsideWindow = false;
    if (m_size > m_remaining) return OutsideWindow();
    return State::kChild;
  }

  // A Cluster of unknown size ends where the next top-level element begins: its children's
  // headers are walked to find that end, and it is then taken as a Cluster of that size. The
  // window must hold all of it, as for any Cluster the scan handles. kReadSize: measured, go on.
  State MeasureUnknownSizeCluster() {
    const std::uint64_t inWindow = m_remaining - m_sizeLength;
    const std::uint64_t toEnd = m_pos + m_sizeLength < m_segmentEnd ? m_segmentEnd - m_pos - m_sizeLength : 0;
    const bool atEnd = toEnd <= inWindow;
    std::uint64_t extent = 0;
    if (MeasureUnknownCluster(m_cursor + m_sizeLength, atEnd ? toEnd : inWindow, atEnd, &extent) !=
        ERROR_MORE_DATA) {
      m_size = extent;
      ++m_s->m_unknownClusters;
      return State::kReadSize;
    }
    // The first Cluster longer than the window: its children's headers are walked through the
    // reader to its end, the next top-level element, as in a window that held it.
    const std::uint64_t dataPos = m_pos + m_sizeLength;
    if (!m_s->m_bFirstClusterSeen && m_s->m_pReader && 2 * m_headerRemaining >= kMaxTopLevelSize) {
      const std::uint64_t length = m_s->m_pReader->Length();
      const std::uint64_t end = m_segmentEnd < length ? m_segmentEnd : length;
      ParsedChild parsed;
      const HRESULT walked =
          dataPos < end ? m_s->WalkFirstCluster(dataPos, end - dataPos, nullptr, 0, &parsed, true) : S_FALSE;
      if (FAILED(walked)) return Return(walked, m_total + m_pending);
      if (walked == S_OK) {
        if (FAILED(parsed.recorded)) return Return(parsed.recorded, m_total + m_pending);
        ++m_s->m_unknownClusters;
        RecordFirstCluster(parsed, dataPos + parsed.consumed);
        return More(m_total + m_pending + m_idLength + m_sizeLength + parsed.consumed);
      }
    }
    // Twice the window from this header on (at least the children walked so far and a margin),
    // so that a long Cluster is found in a few reads.
    const std::uint64_t grown = 2 * m_headerRemaining;
    const std::uint64_t walked = m_idLength + m_sizeLength + extent + kWindowMargin;
    *m_needed = grown > walked ? grown : walked;
    // Never past the largest window an element may ask for: a longer Cluster still gets the
    // largest one, and the engine ends the open when even that does not hold it.
    if (*m_needed > kMaxTopLevelSize) *m_needed = kMaxTopLevelSize;
    return More(m_total);
  }

  // The data does not fit in the window. A Cluster that does not fit is read whole only when its
  // children must be walked and the reader cannot walk them: the first one is parsed from its
  // children's headers, the ones after it are jumped over from their size (kChild).
  State OutsideWindow() {
    const bool reachable =
        m_id == MkvId::Cluster && m_s->ReachableOutsideWindow(m_pending + m_idLength + m_sizeLength, m_pos, m_size);
    if (reachable && !m_s->m_bFirstClusterSeen) {
      ParsedChild parsed;
      const HRESULT walked = m_s->WalkFirstCluster(m_pos, m_size, m_cursor, m_remaining, &parsed);
      if (FAILED(walked)) {
        m_s->m_status = MakeStatus(StatusCode::kReadFailed, m_id, m_headerPos);
        return Return(walked, m_total + m_pending);
      }
      if (walked == S_OK) {
        if (FAILED(parsed.recorded)) {
          m_s->m_status = MakeStatus(StatusCode::kOutOfMemory, m_id, m_headerPos);
          return Return(parsed.recorded, m_total + m_pending);
        }
        RecordFirstCluster(parsed, m_pos + m_size);
        // The next window starts after the Cluster.
        return More(m_total + m_pending + m_idLength + m_sizeLength + m_size);
      }
    }
    m_jumpOutsideWindow = reachable && m_s->m_bFirstClusterSeen;
    if (m_jumpOutsideWindow) return State::kChild;
    // The pending bytes before this header are examined again in the next window.
    *m_needed = m_size + kWindowMargin;
    return More(m_total);
  }

  // CHILD: the element's data (in the window, or a Cluster after the first one reached outside it).
  State Child() {
    if (m_id == MkvId::Cluster && m_s->m_bFirstClusterSeen) return JumpOverClusters();
    if (m_kind == ChildMaster) return ParseMaster();
    return StepOver();
  }

  // A Cluster after the first: the jump over the clusters.
  State JumpOverClusters() {
    const std::uint64_t distance = m_s->JumpOverClusters(m_size, m_pos);
    m_s->m_llScanEnd = m_pos + distance;
    m_total += m_pending + m_idLength + m_sizeLength + distance;
    m_pending = 0;
    if (m_s->m_bUnknownSize && distance == m_size) {
      // A live stream without an index after its clusters: the clusters run to the end of the
      // file, and streaming reads them; the open does not.
      m_s->m_llScanEnd = m_segmentEnd;
      return Return(S_OK, m_total);
    }
    if (m_s->m_dwSourceFlags & kSourceFlagStopAtSecondCluster) return Return(S_OK, m_total);
    if (m_jumpOutsideWindow || distance > m_remaining) return More(m_total);
    m_cursor += distance;
    m_pos += distance;
    m_remaining -= distance;
    return State::kReadId;
  }

  // SeekHead, Info, Tracks, Cues, the first Cluster: created and parsed.
  State ParseMaster() {
    const ParsedChild parsed = m_s->ParseChildElement(m_id, m_cursor, m_remaining, m_size, m_pos);
    if (!parsed.element) return Resync();
    if (FAILED(parsed.recorded)) {
      m_s->m_status = MakeStatus(StatusCode::kOutOfMemory, m_id, m_headerPos);
      return Return(parsed.recorded, m_total + m_pending);
    }
    if (m_id == MkvId::Cluster && !m_s->m_bFirstClusterSeen) RecordFirstCluster(parsed, m_pos + m_size);
    Accept(parsed.consumed);
    return State::kReadId;
  }

  // Stepped over: the bytes after it must look like the start of an element that fits in the
  // Segment. Inside the Segment they are judged only once the window holds their header.
  State StepOver() {
    const BYTE* next = m_cursor + m_size;
    const std::uint64_t nextAvailable = m_remaining - m_size;
    const std::uint64_t nextPos = m_pos + m_size;
    if (nextPos < m_segmentEnd && HeaderCut(next, nextAvailable)) {
      *m_needed = m_size + kWindowMargin;
      return More(m_total);
    }
    if (!NextHeaderPlausibleInSegment(next, nextAvailable, nextPos, m_segmentEnd)) return Resync();
    Accept(m_size);
    return State::kReadId;
  }

  // END: the window is used up.
  State End() {
    if (m_pos < m_segmentEnd) return More(m_total + m_pending);
    const bool usable = m_s->IsComplete() || (m_s->m_pFirstCluster && m_s->IndexNamesMissingHead());
    return Return(usable ? S_OK : E_FAIL, m_total);
  }

  CSegment* const m_s;
  const std::uint64_t m_segmentEnd;
  const BYTE* m_cursor;
  std::uint64_t m_remaining;
  std::uint64_t m_pos;
  std::uint64_t* const m_needed;
  std::uint64_t* const m_consumed;
  std::uint64_t m_pending = 0;
  std::uint64_t m_total = 0;
  HRESULT m_result = S_OK;
  // The element at hand: where its header starts, its ID and size.
  const BYTE* m_header = nullptr;
  std::uint64_t m_headerRemaining = 0;
  std::uint64_t m_headerPos = 0;
  ElementId m_id = 0;
  std::uint64_t m_idLength = 0;
  int m_kind = ChildUnknown;
  std::uint64_t m_size = 0;
  std::uint64_t m_sizeLength = 0;
  bool m_jumpOutsideWindow = false;
};

HRESULT CSegment::Parse(const BYTE* data, std::uint64_t available, std::uint64_t /*size*/,
                        std::uint64_t position, std::uint64_t* needed, std::uint64_t* consumed) {
  if (!data || !needed || !consumed) return E_POINTER;
  *needed = available;
  *consumed = 0;
  Scan scan(this, data, available, position, needed, consumed);
  return scan.Run();
}

bool CSegment::HeaderCut(const BYTE* data, std::uint64_t available) {
  ElementId id = 0;
  std::uint64_t idLength = 0;
  HRESULT hr = ReadElementId(&id, data, available, &idLength);
  if (hr == ERROR_MORE_DATA) return true;
  if (hr != S_OK) return false;
  std::uint64_t size = 0;
  std::uint64_t sizeLength = 0;
  return ReadElementSize(&size, data + idLength, available - idLength, &sizeLength) ==
         ERROR_MORE_DATA;
}

bool CSegment::NextHeaderPlausibleInSegment(const BYTE* data, std::uint64_t available,
                                            std::uint64_t position, std::uint64_t segmentEnd) {
  if (available == 0) return true;
  ElementId id = 0;
  std::uint64_t idLength = 0;
  if (ReadElementId(&id, data, available, &idLength) != S_OK) return false;
  std::uint64_t size = 0;
  std::uint64_t sizeLength = 0;
  if (ReadElementSize(&size, data + idLength, available - idLength, &sizeLength) != S_OK) {
    return true;
  }
  // Inside the window the bytes that follow are known; beyond it, only the Segment's end bounds
  // the element.
  const std::uint64_t dataPos = position + idLength + sizeLength;
  const std::uint64_t inWindow = available - idLength - sizeLength;
  if (size <= inWindow) return true;
  return dataPos <= segmentEnd && size <= segmentEnd - dataPos;
}

// The jump over the clusters.
//
// best: the farthest indexed Cluster after this one (or this Cluster's end); limit: the nearest
// indexed non-Cluster element after this Cluster (or the Segment's end). Only the first call
// reads the SeekHead; later calls step over one Cluster.
HRESULT CSegment::SkipClusters(const BYTE* data, std::uint64_t available, std::uint64_t size,
                               std::uint64_t position, std::uint64_t* distance) {
  if (!data || !distance) return E_POINTER;
  if (size > available) return E_FAIL;
  *distance = JumpOverClusters(size, position);
  return S_OK;
}

std::uint64_t CSegment::JumpOverClusters(std::uint64_t size, std::uint64_t position) {
  const std::uint64_t segmentEnd = m_dataPosition + m_dataSize;
  const std::uint64_t clusterEnd = position + size;
  std::uint64_t best = clusterEnd;
  std::uint64_t limit = segmentEnd;
  ElementId limitId = 0;

  if (!m_bSeekScanDone) {
    for (const CSeekHead* seekHead : m_seekHeads) {
      for (const CSeekEntry* entry : seekHead->Entries()) {
        const std::uint64_t target = m_dataPosition + entry->SeekPosition();
        if (entry->SeekID() == MkvId::Cluster) {
          if (target > best && target < segmentEnd) best = target;
        } else if (target >= m_llFirstClusterPosition && target >= clusterEnd &&
                   target <= limit && entry->SeekID() <= 0xFFFFFFFF) {
          // Only elements after this Cluster are jump targets: the scan has passed the rest.
          limit = target;
          limitId = static_cast<ElementId>(entry->SeekID());
        }
      }
    }
    m_bSeekScanDone = TRUE;
  }

  // The scan checks at the target that the entry named what is there (Parse).
  if (limit < segmentEnd) {
    m_jumpExpectedId = limitId;
    m_llJumpTarget = limit;
    m_llJumpOrigin = clusterEnd;
    return limit - position;
  }
  if (best > clusterEnd) {
    m_jumpExpectedId = MkvId::Cluster;
    m_llJumpTarget = best;
    m_llJumpOrigin = clusterEnd;
    return best - position;
  }
  return size;
}

bool CSegment::StepsOverOutsideWindow(std::uint64_t dataPosition, std::uint64_t size,
                                      std::uint64_t segmentEnd) const {
  if (!m_pReader || dataPosition > segmentEnd || size > segmentEnd - dataPosition) return false;
  const std::uint64_t length = m_pReader->Length();
  const std::uint64_t next = dataPosition + size;
  if (next > length) return false;
  if (next == segmentEnd || next == length) return true;
  // An element header is at most 12 bytes (a 4-byte ID and an 8-byte size).
  BYTE header[12];
  const std::uint64_t readable = length - next < sizeof header ? length - next : sizeof header;
  if (FAILED(m_pReader->ReadAt(header, readable, next))) return false;
  return !HeaderCut(header, readable) && NextHeaderPlausibleInSegment(header, readable, next, segmentEnd);
}

bool CSegment::ReachableOutsideWindow(std::uint64_t lead, std::uint64_t dataPosition,
                                      std::uint64_t size) const {
  if (!m_pReader || lead > kWindowMargin) return false;
  // Up to the largest window, one that the window asked for would hold; beyond any window (a
  // Cluster above kMaxTopLevelSize), only the reader can reach it.
  if (size + kWindowMargin > kMaxHeadWindow && size <= kMaxTopLevelSize) return false;
  const std::uint64_t length = m_pReader->Length();
  return dataPosition <= length && size <= length - dataPosition;
}

// The generic child loop over a Cluster, for plain children only. In a window holding the
// Cluster, that loop accepts a child whose header reads, whose data fits in the Cluster and whose
// successor's header is plausible (which the next step here checks in turn: a header that reads
// and fits), steps over blocks and unknown children, and stores the Timecode, Position and
// PrevSize. Everything else there resynchronises or ends the Cluster early; here it gives up.
HRESULT CSegment::WalkFirstCluster(std::uint64_t dataPosition, std::uint64_t size, const BYTE* held,
                                   std::uint64_t heldLength, ParsedChild* parsed, bool unknownSize) {
  CBaseElement* created = nullptr;
  if (FAILED(CreateChild(MkvId::Cluster, size, 0, &created)) || !created) {
    delete created;
    return S_FALSE;
  }
  std::unique_ptr<CCluster> cluster(static_cast<CCluster*>(created));
  cluster->SetParent(this);

  // The bytes at hand: first those of the window, then the last piece read.
  const BYTE* buffer = held;
  std::uint64_t bufferStart = 0;  // offset in the Cluster's data of buffer[0]
  std::uint64_t bufferLength = held ? (heldLength < size ? heldLength : size) : 0;
  std::unique_ptr<BYTE[]> piece;
  int pieces = 0;  // read so far
  // At least want bytes from offset at hand (fewer where the Cluster ends first), read as the
  // next piece where they are not.
  auto load = [&](std::uint64_t offset, std::uint64_t want) -> const BYTE* {
    const std::uint64_t left = size - offset;
    if (want > left) want = left;
    if (offset < bufferStart || offset + want > bufferStart + bufferLength) {
      const std::uint64_t length = left < kWalkPiece ? left : kWalkPiece;
      if (!piece) {
        piece.reset(new (std::nothrow) BYTE[kWalkPiece]);
        if (!piece) return nullptr;
      }
      if (FAILED(m_pReader->ReadAt(piece.get(), length, dataPosition + offset))) return nullptr;
      buffer = piece.get();
      bufferStart = offset;
      bufferLength = length;
      ++pieces;
    }
    return buffer + (offset - bufferStart);
  };

  // An element header is at most 12 bytes: its reading never depends on more. A block's own
  // header (and a BlockGroup's Block header) follows within the next 20.
  constexpr std::uint64_t kHeaderBytes = 12;
  constexpr std::uint64_t kBlockLead = 32;
  bool blockMet = false;
  std::uint64_t offset = 0;
  while (offset < size) {
    const std::uint64_t left = size - offset;
    const std::uint64_t lead = left < kBlockLead ? left : kBlockLead;
    // The head ends with the bytes at hand once a block has been met and a piece was read (a
    // Cluster of unknown size is walked to its end, which only its children tell).
    if (!unknownSize && blockMet && pieces > 0 &&
        (offset < bufferStart || offset + lead > bufferStart + bufferLength)) {
      break;
    }
    const BYTE* at = load(offset, kHeaderBytes);
    if (!at) return E_FAIL;
    const std::uint64_t inBuffer = bufferStart + bufferLength - offset;
    ElementId id = 0;
    std::uint64_t childSize = 0;
    std::uint64_t headerLength = 0;
    const HRESULT read = ReadElementHeader(&id, &childSize, &headerLength, at, inBuffer);
    const std::uint64_t body = offset + headerLength;
    if (unknownSize && (read != S_OK || IsTopLevelId(id) || childSize > kMaxUnknownClusterChild ||
                        childSize > size - body)) {
      // A Cluster of unknown size ends where an element of the top level (or damage) begins, as
      // MeasureUnknownCluster finds it in a window.
      size = offset;
      break;
    }
    if (read != S_OK) return S_FALSE;
    if (childSize > size - body) return S_FALSE;
    int kind = cluster->ClassifyChild(id);
    if (kind == ChildUnknown) {
      if (ClassifyChild(id) != ChildUnknown) return S_FALSE;
      kind = ChildSkip;
    }
    if (kind == ChildValue) {
      if (childSize > 8) return S_FALSE;
      const BYTE* value = load(body, childSize);
      if (!value) return E_FAIL;
      if (cluster->ParseChildValue(id, value, childSize, childSize) != S_OK) return S_FALSE;
    } else if (kind != ChildSkip) {
      return S_FALSE;
    } else {
      const std::uint64_t readable = inBuffer - headerLength;
      cluster->OnChildSkipped(id, at + headerLength, readable < childSize ? readable : childSize, childSize);
      if (id == MkvId::SimpleBlock || id == MkvId::BlockGroup) blockMet = true;
    }
    offset = body + childSize;
  }

  cluster->SetDataPosition(dataPosition);
  cluster->SetDataSize(size);
  CCluster* kept = cluster.release();
  AddChild(kept);
  parsed->element = kept;
  parsed->consumed = size;
  parsed->recorded = OnChildAdded(MkvId::Cluster, kept);
  return S_OK;
}

CSegment::DurationOrigin CSegment::DurationSource() const {
  // A Duration that is not a positive finite number says nothing: the last Cluster gives the
  // length then.
  if (m_pInfo && m_pInfo->HasDuration()) return DurationOrigin::Info;
  return m_tailOrigin;
}

std::int64_t CSegment::StreamLength() const {
  switch (DurationSource()) {
    case DurationOrigin::Info:
      return m_pInfo->StreamLength() - m_rtInfoOrigin;
    case DurationOrigin::LastCluster:
      return m_rtTailDuration;
    default:
      return 0;
  }
}

HRESULT CSegment::AddIndexElement(ElementId id, const BYTE* data, std::uint64_t size,
                                  std::uint64_t dataPosition) {
  if (!WantsIndexElement(id)) return E_FAIL;
  if (!data && size > 0) return E_POINTER;
  const ParsedChild parsed = ParseChildElement(id, data, size, size, dataPosition);
  if (!parsed.element) return E_FAIL;
  return parsed.recorded;
}

bool CSegment::HoldsIndexElementAt(std::uint64_t position) const {
  // A header is at most 12 bytes (4-byte ID, 8-byte size) before the element's data.
  auto at = [position](const CBaseElement* e) {
    return e->DataPosition() > position && e->DataPosition() - position <= 12;
  };
  for (const CSeekHead* head : m_seekHeads) {
    if (at(head)) return true;
  }
  for (const CCues* cues : m_cuesList) {
    if (at(cues)) return true;
  }
  for (const CTracks* tracks : m_tracksList) {
    if (at(tracks)) return true;
  }
  return m_pInfo && at(m_pInfo);
}

std::int64_t CSegment::FirstClusterTime() const {
  return TruncateToInt64(static_cast<double>(m_llFirstClusterTimecode) *
                         static_cast<double>(TimecodeScale()) / 100.0);
}

std::uint64_t CSegment::TimecodeScale() const {
  return m_pInfo ? m_pInfo->TimecodeScale() : kDefaultTimecodeScale;
}

REFERENCE_TIME CSegment::ToReferenceTime(std::uint64_t timecode) const {
  // Signed 64-bit arithmetic with truncating division; the product is formed in unsigned
  // arithmetic so that absurd values wrap instead of overflowing.
  const std::uint64_t product = (timecode - m_llFirstClusterTimecode) * TimecodeScale();
  return static_cast<std::int64_t>(product) / 100;
}

REFERENCE_TIME CSegment::ToTrackReferenceTime(std::uint64_t clusterTimecode, std::int64_t relative,
                                              const CTrackEntry* track) const {
  const double trackScale = track ? track->TimeScale() : 1.0;
  // The sum is taken in 64 bits, so a negative relative timecode reaches back into the previous
  // Cluster's time.
  if (trackScale == 1.0) return ToReferenceTime(clusterTimecode + static_cast<std::uint64_t>(relative));
  const double ticks =
      static_cast<double>(static_cast<std::int64_t>(clusterTimecode - m_llFirstClusterTimecode)) +
      static_cast<double>(relative) * trackScale;
  return TruncateToInt64(ticks * static_cast<double>(TimecodeScale()) / 100.0);
}

REFERENCE_TIME CSegment::TrackDuration(std::uint64_t ticks, const CTrackEntry* track) const {
  const double trackScale = track ? track->TimeScale() : 1.0;
  if (trackScale == 1.0) return static_cast<std::int64_t>(ticks * TimecodeScale()) / 100;
  return TruncateToInt64(static_cast<double>(ticks) * trackScale * static_cast<double>(TimecodeScale()) / 100.0);
}

std::uint64_t CSegment::GetReferenceTrackNumber() const {
  for (std::uint64_t type : {TRACK_TYPE_VIDEO, TRACK_TYPE_AUDIO}) {
    for (const CTracks* tracks : m_tracksList) {
      for (const CTrackEntry* entry : tracks->m_entries) {
        if (entry->m_trackType == type && entry->m_bSelected && !entry->m_pins.Empty()) {
          return entry->m_trackNumber;
        }
      }
    }
  }
  return 1;
}

CTrackEntry* CSegment::FindTrackEntry(std::uint64_t trackNumber) const {
  for (const CTracks* tracks : m_tracksList) {
    for (CTrackEntry* entry : tracks->m_entries) {
      if (entry->m_trackNumber == trackNumber) return entry;
    }
  }
  return nullptr;
}

