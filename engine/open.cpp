#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "ebml/element_cursor.h"
#include "ebml/primitives.h"
#include "engine/byte_source.h"
#include "matroska/cluster_contents.h"
#include "matroska/ids.h"

static_assert(CMkvElementParser::kMaxWindow == kMaxHeadWindow,
              "the Segment's largest window is the open's");

namespace {

// The EBML read version this reader reads: EBML itself as RFC 8794 defines it.
constexpr std::uint64_t kEbmlReadVersion = 1;

// The open scan's window: one heap buffer reused between reads and allocated again only when a
// larger window is needed. size is the part of it that holds file data.
class OpenWindow {
 public:
  // Makes the window size bytes long. false when the memory cannot be had.
  bool Resize(std::uint64_t size) {
    if (size > m_capacity) {
      BYTE* grown = new (std::nothrow) BYTE[size];
      if (!grown) return false;
      m_data.reset(grown);
      m_capacity = size;
    }
    m_size = size;
    return true;
  }

  BYTE* Data() const { return m_data.get(); }
  std::uint64_t Size() const { return m_size; }

 private:
  std::unique_ptr<BYTE[]> m_data;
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

CMkvElementParser::~CMkvElementParser() = default;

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
// element is "pending" once its header has been read and while its body is parsed. The states
// are HeadScan::State; each row's step is the method named after its state.
//
//   state            next state        when
//   kReadHeader      kRefill           the window ends inside the ID or the size (234)
//   kReadHeader      kPendingEbml /    ID and size read, element created (first: EBML header)
//                    kPendingSegment
//   kPendingEbml     kReadHeader       its parse succeeded; it is stored
//   kPendingEbml     kRefill           its parse asked for more (234)
//   kPendingSegment  kRefill           fewer than 16 bytes left, or the parse asked for more
//                                      (234) and the file goes on past the window
//   kPendingSegment  kDone             its parse succeeded, or it asked for data past the end
//                                      of the file after Info, Tracks and the first Cluster
//   kRefill          kReadHeader /     a window read at pos; fails when the window already
//                    kPending...       reaches the end of the file (the data asked for does not
//                                      exist) or would be the very window just read
// Every other outcome ends the scan with a failure status naming its cause.
class CMkvElementParser::HeadScan {
 public:
  enum class State { kReadHeader, kPendingEbml, kPendingSegment, kRefill, kDone };

  HeadScan(CMkvElementParser* engine, CByteSource* source, std::uint64_t fileLength)
      : m_engine(engine), m_source(source), m_fileLength(fileLength) {}

  ParseStatus Run() {
    if (!m_window.Resize(m_fileLength < kFirstWindow ? m_fileLength : kFirstWindow)) {
      return MakeStatus(StatusCode::kOutOfMemory);
    }
    std::fill_n(m_window.Data(), m_window.Size(), BYTE{0});
    const HRESULT hr = m_source->ReadAt(m_window.Data(), static_cast<LONG>(m_window.Size()), 0);
    if (FAILED(hr)) {
      ParseStatus status = MakeStatus(StatusCode::kReadFailed);
      status.ioResult = hr;
      return status;
    }
    m_cursor = m_window.Data();
    m_remaining = m_window.Size();
    m_needed = m_window.Size();

    State state = State::kReadHeader;
    State resume = State::kReadHeader;  // where kRefill continues
    // An element just created is parsed from where its header ended, even at the window's end.
    bool justCreated = false;
    ParseStatus status;
    while (state != State::kDone) {
      if (state != State::kRefill && m_remaining == 0 && !justCreated) {
        resume = state;
        state = State::kRefill;
      }
      justCreated = state == State::kReadHeader;
      State next = state;
      switch (state) {
        case State::kRefill:
          status = Refill();
          next = resume;
          break;
        case State::kReadHeader:
          status = ReadHeader(&next);
          break;
        case State::kPendingEbml:
          status = ParseEbml(&next);
          break;
        case State::kPendingSegment:
          status = ParseSegment(&next);
          break;
        case State::kDone:
          break;
      }
      if (!status.Ok()) return status;
      justCreated = justCreated && next != State::kRefill;
      if (next == State::kRefill) resume = state;
      state = next;
    }
    return status;
  }

 private:
  bool WindowReachesEnd() const { return m_windowStart + m_window.Size() >= m_fileLength; }

  // kRefill: the next window at pos.
  ParseStatus Refill() {
    // A rescan goes back to a position before the window, which may reach the end of the file.
    const bool rescan = m_rescan;
    m_rescan = false;
    if (m_pos >= m_fileLength || (!rescan && WindowReachesEnd())) return MissingData();
    std::uint64_t size = m_window.Size();
    if (m_needed > size) {
      if (m_needed >= (std::uint64_t{1} << 32) || m_needed > kMaxWindow) {
        return MakeStatus(StatusCode::kElementTooLarge, PendingId(), m_pos, m_needed);
      }
      size = m_needed;
    }
    if (size > m_fileLength - m_pos) size = m_fileLength - m_pos;
    // The same bytes again would give the same answer again.
    if (m_pos == m_windowStart && size == m_window.Size()) {
      return MakeStatus(m_pending && PendingId() == EbmlId::EBML ? StatusCode::kBadEbmlHeader
                                                                         : StatusCode::kBadSegment,
                        PendingId(), m_pos);
    }
    if (!m_window.Resize(size)) return MakeStatus(StatusCode::kOutOfMemory, PendingId(), m_pos);
    if (FAILED(m_source->ReadAt(m_window.Data(), static_cast<LONG>(size), static_cast<LONGLONG>(m_pos)))) {
      return MakeStatus(StatusCode::kReadFailed, 0, m_pos);
    }
    m_windowStart = m_pos;
    m_cursor = m_window.Data();
    m_remaining = size;
    return ParseStatus{};
  }

  // kReadHeader: a top-level element's header, and the element it begins.
  ParseStatus ReadHeader(State* next) {
    ElementId id = 0;
    std::uint64_t size = 0;
    std::uint64_t headerLength = 0;
    const HRESULT hr = ReadElementHeader(&id, &size, &headerLength, m_cursor, m_remaining);
    if (FAILED(hr)) {
      if (m_engine->m_bHeaderSeen) return MakeStatus(StatusCode::kBadHeader, 0, m_pos);
      return MakeStatus(BeginsEbmlId() && m_remaining >= 4 ? StatusCode::kBadEbmlHeader : StatusCode::kNotEbml,
                        0, m_pos);
    }
    if (hr == ERROR_MORE_DATA) {
      *next = State::kRefill;
      return ParseStatus{};
    }
    const std::uint64_t headerPos = m_pos;
    m_cursor += headerLength;
    m_remaining -= headerLength;
    m_pos += headerLength;

    // EBML allows a Void anywhere, the top level included (before the Segment, around the EBML
    // header): stepped over, across windows when it is long.
    if (id == EbmlId::Void) {
      if (IsUnknownSize(size, headerLength - IdLength(id))) return MakeStatus(StatusCode::kBadHeader, id, headerPos);
      if (size <= m_remaining) {
        m_cursor += size;
        m_remaining -= size;
        m_pos += size;
        *next = State::kReadHeader;
        return ParseStatus{};
      }
      if (size > m_fileLength - m_pos) return MakeStatus(StatusCode::kHeadTruncated, id, headerPos);
      m_pos += size;
      m_remaining = 0;
      *next = State::kRefill;
      return ParseStatus{};
    }
    if (!m_engine->m_bHeaderSeen) {
      if (id != EbmlId::EBML) return MakeStatus(StatusCode::kNotEbml, 0, headerPos);
      m_engine->m_bHeaderSeen = true;
    }
    if (m_engine->ClassifyChild(id) != ChildMaster) {
      return MakeStatus(StatusCode::kUnexpectedTopLevel, id, headerPos);
    }
    CBaseElement* child = nullptr;
    const HRESULT created = m_engine->CreateChild(id, size, 0, &child);
    m_pending.reset(child);
    if (FAILED(created) || !child) return MakeStatus(StatusCode::kOutOfMemory, id, headerPos);
    child->SetParent(m_engine);
    child->SetDataPosition(m_pos);
    child->SetDataSize(size);
    m_pendingSize = size;
    m_pendingHeaderPos = headerPos;
    // A Segment of unknown size (a live stream) ends with the file.
    if (id == MkvId::Segment && IsUnknownSize(size, headerLength - IdLength(id))) {
      static_cast<CSegment*>(child)->m_bUnknownSize = TRUE;
      child->SetDataSize(m_pos < m_fileLength ? m_fileLength - m_pos : 0);
      m_pendingSize = child->DataSize();
    }
    *next = id == MkvId::Segment ? State::kPendingSegment : State::kPendingEbml;
    return ParseStatus{};
  }

  // kPendingEbml: the EBML header's body.
  ParseStatus ParseEbml(State* next) {
    std::uint64_t consumed = 0;
    const HRESULT hr = m_pending->Parse(m_cursor, m_remaining, m_pendingSize, m_pos, &m_needed, &consumed);
    if (FAILED(hr)) {
      // A header that runs past the end of the file is cut, not damaged.
      if (m_pendingSize > m_fileLength - m_pos) return MakeStatus(StatusCode::kHeadTruncated);
      return MakeStatus(StatusCode::kBadEbmlHeader, EbmlId::EBML, m_pendingHeaderPos);
    }
    if (hr == ERROR_MORE_DATA) {
      m_pos += consumed;
      *next = State::kRefill;
      return ParseStatus{};
    }
    if (consumed > m_remaining) return MakeStatus(StatusCode::kBadEbmlHeader, EbmlId::EBML, m_pendingHeaderPos);
    m_cursor += consumed;
    m_remaining -= consumed;
    m_pos += consumed;
    m_engine->m_pEBML.reset(static_cast<CEBML*>(m_pending.release()));
    // A file whose EBML header says that a reader of EBML version 1 cannot read it is not read:
    // what its elements mean is not what this reader takes them to mean.
    if (m_engine->m_pEBML->m_readVersion > kEbmlReadVersion) {
      return MakeStatus(StatusCode::kNewerEbml, EbmlId::EBML, m_pendingHeaderPos, m_engine->m_pEBML->m_readVersion);
    }
    *next = State::kReadHeader;
    return ParseStatus{};
  }

  // kPendingSegment: one step of the Segment's own scan over the window.
  ParseStatus ParseSegment(State* next) {
    if (m_remaining < 16 && !WindowReachesEnd()) {
      *next = State::kRefill;
      return ParseStatus{};
    }
    CSegment* segment = static_cast<CSegment*>(m_pending.get());
    segment->m_dwSourceFlags = m_source->GetSourceFlags();
    if (!m_engine->m_bWholeClusterReads) {
      m_engine->m_headReader.m_source = m_source;
      m_engine->m_headReader.m_length = m_fileLength;
      segment->m_pReader = &m_engine->m_headReader;
    }
    std::uint64_t consumed = 0;
    const HRESULT hr = segment->Parse(m_cursor, m_remaining, m_pendingSize, m_pos, &m_needed, &consumed);
    if (FAILED(hr)) return SegmentFailure(segment, hr);
    if (hr == ERROR_MORE_DATA && segment->m_llRescanFrom != 0) {
      // The jump over the clusters missed: the scan goes on from where it jumped.
      m_pos = segment->m_llRescanFrom;
      segment->m_llRescanFrom = 0;
      if (m_pos >= m_windowStart && m_pos < m_windowStart + m_window.Size()) {
        m_cursor = m_window.Data() + (m_pos - m_windowStart);
        m_remaining = m_windowStart + m_window.Size() - m_pos;
        *next = State::kPendingSegment;
        return ParseStatus{};
      }
      m_rescan = true;
      *next = State::kRefill;
      return ParseStatus{};
    }
    if (hr == ERROR_MORE_DATA) {
      const bool fileGoesOn = consumed < m_fileLength - m_pos;
      if (fileGoesOn && !WindowReachesEnd()) {
        m_pos += consumed;
        *next = State::kRefill;
        return ParseStatus{};
      }
      // The data asked for does not exist: the head is usable if it holds what streaming needs.
      if (!segment->m_bFirstClusterSeen || !(segment->IsComplete() || segment->IndexNamesMissingHead())) {
        m_pos += consumed;
        return MissingData();
      }
      segment->m_llScanEnd = m_fileLength;
    } else if (hr != S_OK) {
      return MakeStatus(StatusCode::kBadSegment, MkvId::Segment, m_pendingHeaderPos);
    }
    m_engine->StoreSegment(static_cast<CSegment*>(m_pending.release()), m_source);
    // The Info and the Tracks may lie anywhere a SeekHead names; without them nothing plays.
    if (!m_engine->m_pSegment->m_pInfo || m_engine->m_pSegment->m_tracksList.Empty()) {
      m_engine->m_pSegment.reset();
      return MakeStatus(StatusCode::kHeadIncomplete, MkvId::Segment, m_pendingHeaderPos);
    }
    *next = State::kDone;
    return ParseStatus{};
  }

  // The Segment's scan failed: its own status where it set one, else what is missing.
  ParseStatus SegmentFailure(const CSegment* segment, HRESULT hr) const {
    if (!segment->m_status.Ok()) return segment->m_status;
    if (hr == E_OUTOFMEMORY) return MakeStatus(StatusCode::kOutOfMemory, MkvId::Segment, m_pendingHeaderPos);
    if (!segment->IsComplete()) return MakeStatus(StatusCode::kHeadIncomplete, MkvId::Segment, m_pendingHeaderPos);
    return MakeStatus(StatusCode::kBadSegment, MkvId::Segment, m_pendingHeaderPos);
  }

  // The scan needs bytes at pos that the file does not have: what it was reading when it ended.
  ParseStatus MissingData() const {
    const CSegment* segment =
        m_pending && PendingId() == MkvId::Segment ? static_cast<const CSegment*>(m_pending.get()) : nullptr;
    if (!m_engine->m_bHeaderSeen && !BeginsEbmlId()) return MakeStatus(StatusCode::kNotEbml);
    if (!segment || !segment->m_pInfo || segment->m_tracksList.Empty()) {
      return MakeStatus(StatusCode::kHeadTruncated);
    }
    // Info and Tracks are whole: the element that begins where the scan stopped names the fault.
    ElementId id = 0;
    std::uint64_t size = 0;
    std::uint64_t headerLength = 0;
    const bool inWindow = m_pos >= m_windowStart && m_pos - m_windowStart < m_window.Size();
    const std::uint64_t offset = inWindow ? m_pos - m_windowStart : 0;
    if (!inWindow || ReadElementHeader(&id, &size, &headerLength, m_window.Data() + offset,
                                       m_window.Size() - offset) != S_OK) {
      return MakeStatus(StatusCode::kNoCluster, 0, m_pos);
    }
    if (id == MkvId::Cluster) return MakeStatus(StatusCode::kFirstClusterTruncated, id, m_pos);
    return MakeStatus(StatusCode::kElementPastEnd, id, m_pos, size);
  }

  // Whether the file's first bytes (all of them, when it is shorter than an ID) are those of
  // the EBML header's ID.
  bool BeginsEbmlId() const {
    static constexpr BYTE kEbmlIdBytes[] = {0x1A, 0x45, 0xDF, 0xA3};
    if (m_windowStart != 0) return true;
    const std::uint64_t n = m_window.Size() < sizeof kEbmlIdBytes ? m_window.Size() : sizeof kEbmlIdBytes;
    return std::equal(kEbmlIdBytes, kEbmlIdBytes + n, m_window.Data());
  }

  ElementId PendingId() const { return m_pending ? m_pending->Id() : 0; }

  CMkvElementParser* m_engine;
  CByteSource* m_source;
  const std::uint64_t m_fileLength;
  OpenWindow m_window;
  std::uint64_t m_windowStart = 0;
  const BYTE* m_cursor = nullptr;
  std::uint64_t m_remaining = 0;
  std::uint64_t m_pos = 0;
  std::uint64_t m_needed = 0;
  // The top-level element whose body is being parsed, owned until the engine stores it.
  std::unique_ptr<CBaseElement> m_pending;
  std::uint64_t m_pendingSize = 0;
  std::uint64_t m_pendingHeaderPos = 0;
  bool m_rescan = false;  // the next Refill reads at pos wherever the window is
};

HRESULT CMkvElementParser::Open() {
  m_openStatus = OpenHead();
  return ToHResult(m_openStatus);
}

ParseStatus CMkvElementParser::OpenHead() {
  CByteSource* source = m_pSplitter ? m_pSplitter->GetByteSource() : nullptr;
  if (!source) return MakeStatus(StatusCode::kNoSource);

  LONGLONG length = 0;
  HRESULT hr = source->GetTotalLength(&length);
  m_llFileLength = length;
  ParseStatus lengthFailed = MakeStatus(StatusCode::kLengthFailed);
  lengthFailed.ioResult = hr;
  if (FAILED(hr)) return lengthFailed;
  if (m_llFileLength <= 0) return MakeStatus(StatusCode::kEmptyFile);
  hr = source->GetTotalLength(&length);
  lengthFailed.ioResult = hr;
  if (FAILED(hr)) return lengthFailed;
  if (length <= 0) return MakeStatus(StatusCode::kEmptyFile);

  HeadScan scan(this, source, static_cast<std::uint64_t>(m_llFileLength));
  return scan.Run();
}

// The Segment's scan is done: the engine keeps the Segment, starts at its first Cluster and
// reads what the SeekHeads name and the file's tail.
void CMkvElementParser::StoreSegment(CSegment* segment, CByteSource* source) {
  m_pSegment.reset(segment);
  m_pSegment->m_pReader = nullptr;
  m_llClusterTimecode = m_pSegment->m_llFirstClusterTimecode;
  if (m_pSegment->m_pFirstCluster) {
    m_llClusterSize = m_pSegment->m_pFirstCluster->DataSize();
    m_llClusterPosition = static_cast<std::int64_t>(m_pSegment->m_llFirstClusterPosition);
    const CCluster* cluster = m_pSegment->m_pFirstCluster;
    RememberCluster(m_pSegment->m_llFirstClusterPosition,
                    cluster->DataPosition() + cluster->DataSize() - m_pSegment->m_llFirstClusterPosition, 0);
  }
  // A source that asks for the head alone (flag 0x1) gets no read past the clusters.
  if (!(source->GetSourceFlags() & kSourceFlagStopAtSecondCluster)) {
    FollowSeekIndex(source);
    FindTailDuration(source);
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
  CSegment* s = m_pSegment.get();
  const std::uint64_t fileLength = static_cast<std::uint64_t>(m_llFileLength);
  // Over slow storage every read is a round trip: each target is read with one piece, which
  // holds a small element whole (and often the next target, an index element beside it).
  constexpr std::uint64_t kFollowPiece = 0x10000;
  struct Piece {
    OpenWindow window;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool Holds(std::uint64_t position, std::uint64_t n) const {
      return position >= start && position - start <= length && n <= length - (position - start);
    }
    const BYTE* At(std::uint64_t position) const { return window.Data() + (position - start); }
  } piece;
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
      // The header (16 bytes, fewer at the file's end) from the last piece read when it holds
      // them, else from a new piece at the target.
      const std::uint64_t want = fileLength - targets[i] < 16 ? fileLength - targets[i] : 16;
      if (!piece.Holds(targets[i], want)) {
        const std::uint64_t length =
            fileLength - targets[i] < kFollowPiece ? fileLength - targets[i] : kFollowPiece;
        piece.start = targets[i];
        piece.length = 0;
        if (!piece.window.Resize(length) ||
            FAILED(source->ReadAt(piece.window.Data(), static_cast<LONG>(length),
                                  static_cast<LONGLONG>(targets[i])))) {
          continue;
        }
        piece.length = length;
      }
      ElementId id = 0;
      std::uint64_t size = 0;
      std::uint64_t headerLength = 0;
      if (ReadElementHeader(&id, &size, &headerLength, piece.At(targets[i]), want) != S_OK || id != ids[i]) {
        continue;
      }
      const std::uint64_t dataPosition = targets[i] + headerLength;
      if (size > kMaxWindow || size > fileLength - dataPosition) continue;
      const BYTE* bytes = piece.Holds(dataPosition, size) ? piece.At(dataPosition) : nullptr;
      OpenWindow data;
      if (!bytes) {
        if (!data.Resize(size == 0 ? 1 : size)) continue;
        if (size > 0 && FAILED(source->ReadAt(data.Data(), static_cast<LONG>(size),
                                               static_cast<LONGLONG>(dataPosition)))) {
          continue;
        }
        bytes = data.Data();
      }
      if (s->AddIndexElement(id, bytes, size, dataPosition) == S_OK) added = true;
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
    const ClusterChild kind = ClassifyClusterChild(id);
    if (kind == ClusterChild::Timecode) {
      if (ReadUnsigned(timecode, data + body, length - body, size) == S_OK) haveTimecode = true;
      offset = body + size;
      continue;
    }
    if (kind == ClusterChild::BlockGroup) {
      if (!haveTimecode) return false;
      groupDuration = 0;
      groupHasDuration = false;
      groupEnd = body + size;
      // The BlockDuration may follow the Block: look for it first.
      ElementCursor group(data + body, size);
      while (!group.AtEnd()) {
        ElementHeader child;
        if (group.ReadHeader(&child) != S_OK || !group.Fits(child)) break;
        if (child.id == MkvId::BlockDuration &&
            ReadUnsigned(&groupDuration, group.DataOf(child), group.Remaining() - child.length, child.size) == S_OK) {
          groupHasDuration = true;
        }
        group.StepOver(child);
      }
      offset = body;  // its children follow
      continue;
    }
    offset = body + size;
    if (kind != ClusterChild::Block) continue;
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
  CSegment* s = m_pSegment.get();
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
  CSegment* s = m_pSegment.get();
  const std::int64_t first = s->FirstClusterTime();
  const std::int64_t length = s->m_pInfo->StreamLength();
  if (first <= 0 || length <= first) return;
  bool fromZero = true;
  if (s->m_tailOrigin == CSegment::DurationOrigin::LastCluster) {
    const std::int64_t tail = s->m_rtTailDuration;
    const double asLength = std::fabs(static_cast<double>(length) - static_cast<double>(tail));
    const double fromFileZero = std::fabs(static_cast<double>(length - first) - static_cast<double>(tail));
    fromZero = fromFileZero < asLength;
  } else {
    // No last Cluster in the tail read: a cue point past the shorter reading rules it out.
    for (const CCues* cues : s->m_cuesList) {
      for (const CCuePoint* point : cues->CuePoints()) {
        if (point->CueTime() != kCueTimeUnset && s->ToReferenceTime(point->CueTime()) > length - first) {
          fromZero = false;
        }
      }
    }
  }
  if (fromZero) s->m_rtInfoOrigin = first;
}

void CMkvElementParser::FindTailBlocks(CByteSource* source) {
  CSegment* s = m_pSegment.get();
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
