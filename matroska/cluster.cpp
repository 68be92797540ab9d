#include "matroska/cluster.h"

#include <cstring>
#include <new>

#include "ebml/primitives.h"
#include "matroska/cluster_contents.h"

// ---- FrameSizeList ----

std::uint64_t FrameSizeList::Total() const {
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < m_count; ++i) total += m_sizes[i];
  return total;
}

HRESULT FrameSizeList::Append(std::uint64_t size) {
  // A full list refuses the size and stays as it was.
  if (m_count == kCapacity) return E_FAIL;
  m_sizes[m_count++] = size;
  return S_OK;
}

// ---- CSimpleBlock ----

CSimpleBlock::CSimpleBlock() : CSimpleBlock(MkvId::SimpleBlock) {}

// The ID is a parameter so that CBlockGroup can use this class for its Block child.
CSimpleBlock::CSimpleBlock(ElementId id) : CBaseElement(id) {}

int CSimpleBlock::ClassifyChild(ElementId id) const {
  return IsGlobalSkipId(id) ? ChildSkip : ChildUnknown;
}

HRESULT CSimpleBlock::Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                            std::uint64_t position, std::uint64_t* /*needed*/,
                            std::uint64_t* consumed) {
  if (!data || !consumed) return E_POINTER;
  *consumed = 0;
  // The whole block must be in the window: a partial one fails outright and no larger window is
  // asked for.
  if (size > available) return E_FAIL;
  std::uint64_t header = 0;
  HRESULT hr = ParseBlockHeader(data, available, size, position, &header);
  if (hr != S_OK) return hr;
  std::uint64_t laceHeader = 0;
  // The header was read within both size and available, so neither subtraction can wrap. position
  // is moved along with the data.
  hr = ParseLacing(data + header, available - header, size - header, position + header,
                   &laceHeader);
  if (hr != S_OK) return hr;
  *consumed = size;
  return S_OK;
}

HRESULT CSimpleBlock::ParseBlockHeader(const BYTE* data, std::uint64_t available,
                                       std::uint64_t size, std::uint64_t /*position*/,
                                       std::uint64_t* consumed) {
  if (!data || !consumed) return E_POINTER;
  // The header must lie within the block and within the window.
  const std::uint64_t limit = size < available ? size : available;

  std::uint64_t trackNumber = 0;
  std::uint64_t vintLength = 0;
  // The track number is coded like an element size, so the same reader serves. The bytes 81 00 28
  // 80 give track 1, timecode 40, flags 0x80 and a header of 4 bytes.
  if (ReadElementSize(&trackNumber, data, limit, &vintLength) != S_OK) return E_FAIL;
  std::int16_t timecode = 0;
  if (ReadInt16(&timecode, data + vintLength, limit - vintLength, 2) != S_OK) return E_FAIL;
  BYTE flags = 0;
  if (ReadByte(&flags, data + vintLength + 2, limit - vintLength - 2, 1) != S_OK) return E_FAIL;

  // The members change only after all three reads succeeded, so a damaged header leaves the former
  // values.
  m_trackNumber = trackNumber;
  m_timecode = timecode;
  m_flags = flags;
  *consumed = vintLength + 3;
  return S_OK;
}

namespace {

// Reads the lace count byte at data[*offset] within size bytes.
HRESULT ReadLaceCount(const BYTE* data, std::uint64_t size, std::uint64_t* offset,
                      std::uint32_t* count) {
  BYTE c = 0;
  // *offset never exceeds size, because it grows only by bytes that were read, so the remainder
  // cannot wrap.
  if (ReadByte(&c, data + *offset, size - *offset, 1) != S_OK) return E_FAIL;
  *offset += 1;
  *count = c;
  return S_OK;
}

// Xiph lace size: bytes summed until one below 255. A run never reaches past size.
HRESULT ReadXiphSize(const BYTE* data, std::uint64_t size, std::uint64_t* offset,
                     std::uint64_t* frameSize) {
  std::uint64_t total = 0;
  for (;;) {
    BYTE b = 0;
    if (ReadByte(&b, data + *offset, size - *offset, 1) != S_OK) return E_FAIL;
    *offset += 1;
    total += b;
    // A byte of 255 means that more follows: 255, 255, 10 gives 520. A size of exactly 255
    // therefore needs a closing zero byte, 255, 0.
    if (b != 255) break;
  }
  *frameSize = total;
  return S_OK;
}

}  // namespace

HRESULT CSimpleBlock::ParseLacing(const BYTE* data, std::uint64_t available, std::uint64_t size,
                                  std::uint64_t /*position*/, std::uint64_t* consumed) {
  if (!data || !consumed) return E_POINTER;
  // Emptied first so that parsing the same object again does not add to the sizes of the previous
  // block.
  m_frameSizes.Clear();
  *consumed = 0;
  if (size > available) return E_FAIL;

  const int kind = Lacing();
  if (kind == LacingNone) {
    // Without lacing there is no lace header: the single frame takes all the bytes and *consumed
    // stays 0.
    m_frameSizes.Append(size);
    return S_OK;
  }

  std::uint64_t offset = 0;
  std::uint32_t count = 0;
  if (ReadLaceCount(data, size, &offset, &count) != S_OK) return E_FAIL;

  if (kind == LacingFixed) {
    // The stored count is one less than the number of frames. With size 301 and a count of 2, one
    // byte goes to the count and each of the 3 frames gets 100 bytes.
    const std::uint64_t each = (size - offset) / (count + 1);
    for (std::uint32_t i = 0; i <= count; ++i) m_frameSizes.Append(each);
    *consumed = offset;
    return S_OK;
  }

  // Xiph and EBML: count explicit sizes, then the last frame takes what is left. Every explicit
  // size is checked against the bytes of the block as it is read, so the running sum stays far
  // from overflow and a lace that claims more than the block holds fails here, before any frame
  // could reach past the block.
  std::uint64_t sum = 0;
  std::int64_t previous = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t frameSize = 0;
    if (kind == LacingXiph) {
      // A failed read leaves the loop instead of returning, so the count test after the loop
      // clears the partial list in one place.
      if (ReadXiphSize(data, size, &offset, &frameSize) != S_OK) break;
    } else {
      std::int64_t value = 0;
      std::uint64_t length = 0;
      // The first size is absolute and the later ones are signed differences from the one before,
      // which the last argument selects. Values 800, -300 and 200 give frames of 800, 500 and 700
      // bytes.
      if (ReadVint(&value, data + offset, size - offset, &length, i != 0) != S_OK) break;
      offset += length;
      if (i != 0) value += previous;  // previous <= size, |difference| < 2^55: no overflow
      // A difference may take the size below zero, and the cast below would turn that into a huge
      // number.
      if (value < 0) break;
      previous = value;
      frameSize = static_cast<std::uint64_t>(value);
    }
    // frameSize is tested alone first, so both terms of the sum are at most size when they are
    // added.
    if (frameSize > size || sum + frameSize > size) break;
    sum += frameSize;
    m_frameSizes.Append(frameSize);
  }
  // The loop compares with the whole size, but only now is the length of the lace header known.
  // With size 100, a header of 5 and a sum of 97, every step passed and this test fails. It also
  // keeps the next subtraction from wrapping.
  if (m_frameSizes.Count() != count || sum > size - offset) {
    m_frameSizes.Clear();
    return E_FAIL;
  }
  // The last frame has no stored size and may come out as 0 when the others fill the block.
  m_frameSizes.Append(size - offset - sum);
  *consumed = offset;
  return S_OK;
}

// ---- CTimeSlice ----

CTimeSlice::CTimeSlice() : CBaseElement(MkvId::TimeSlice) { ApplyDefaults(*this, kChildren); }

HRESULT CTimeSlice::Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                          std::uint64_t /*position*/, std::uint64_t* /*needed*/,
                          std::uint64_t* consumed) {
  return LeafParseLoop(*this, kChildren, data, available, size, consumed, LeafEnd::NoCheck);
}

int CTimeSlice::ClassifyChild(ElementId id) const { return ClassifyByTable(kChildren, id); }

// ---- CBlockMore ----

CBlockMore::CBlockMore() : CBaseElement(MkvId::BlockMore) { ApplyDefaults(*this, kChildren); }

HRESULT CBlockMore::Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                          std::uint64_t /*position*/, std::uint64_t* /*needed*/,
                          std::uint64_t* consumed) {
  return LeafParseLoop(*this, kChildren, data, available, size, consumed, LeafEnd::NoCheck);
}

int CBlockMore::ClassifyChild(ElementId id) const { return ClassifyByTable(kChildren, id); }

// ---- CBlockAdditions ----

CBlockAdditions::CBlockAdditions() : CMasterElement(MkvId::BlockAdditions) {}

int CBlockAdditions::ClassifyChild(ElementId id) const { return ClassifyByTable(kChildren, id); }

HRESULT CBlockAdditions::CreateChild(ElementId id, std::uint64_t /*size*/,
                                     std::uint64_t /*reserved*/, CBaseElement** child) {
  return CreateByTable(kChildren, id, child);
}

HRESULT CBlockAdditions::OnChildAdded(ElementId id, CBaseElement* child) {
  return RecordByTable(*this, kChildren, id, child);
}

HRESULT CBlockAdditions::ParseChildValue(ElementId /*id*/, const BYTE* /*data*/,
                                         std::uint64_t /*available*/, std::uint64_t /*size*/) {
  return S_OK;  // holds no values
}

// ---- CBlockGroup ----

// The classes' child tables hold the fields they fill; what a Cluster and a BlockGroup contain
// is the contents table's, and the two must agree.
static_assert(SameChildrenAs(MkvId::BlockGroup, CBlockGroup::kChildren),
              "CBlockGroup's children are the contents table's BlockGroup rows");
static_assert(SameChildrenAs(MkvId::Cluster, CCluster::kChildren),
              "CCluster's children are the contents table's Cluster rows");

CBlockGroup::CBlockGroup() : CMasterElement(MkvId::BlockGroup) { ApplyDefaults(*this, kChildren); }

int CBlockGroup::ClassifyChild(ElementId id) const { return ClassifyByTable(kChildren, id); }

HRESULT CBlockGroup::CreateChild(ElementId id, std::uint64_t /*size*/, std::uint64_t /*reserved*/,
                                 CBaseElement** child) {
  // *child is null on every failure after this check. On success the caller owns the new object.
  if (!child) return E_POINTER;
  *child = nullptr;
  // A Block is decoded by the same record as a SimpleBlock; it keeps its own ID.
  if (id == MkvId::Block) {
    *child = new (std::nothrow) CSimpleBlock(MkvId::Block);
    return *child ? S_OK : E_OUTOFMEMORY;
  }
  // Block is the only child with an object of its own here, so another ID is an error.
  return E_FAIL;
}

HRESULT CBlockGroup::OnChildAdded(ElementId id, CBaseElement* child) {
  return RecordByTable(*this, kChildren, id, child);
}

HRESULT CBlockGroup::ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                                     std::uint64_t size) {
  HRESULT hr = StoreByTable(*this, kChildren, id, data, available, size);
  // ReferenceBlock is a signed integer (a timecode offset, usually negative) written in as few
  // bytes as it needs: widen it from its own width.
  if (hr == S_OK && id == MkvId::ReferenceBlock && size > 0 && size < 8) {
    // A single byte 0xD8 reads as 216. Shifting it up by 56 puts its top bit in the sign position,
    // and shifting back down gives -40. Eight bytes need no widening, and a size of 0 would mean
    // an undefined shift by 64, so both are excluded.
    const unsigned shift = static_cast<unsigned>(64 - 8 * size);
    // The left shift is done unsigned so that it cannot overflow a signed value. The right shift
    // is done signed so that it copies the sign down.
    m_referenceBlock = static_cast<std::int64_t>(static_cast<std::uint64_t>(m_referenceBlock)
                                                 << shift) >> shift;
  }
  return hr;
}

// ---- CCluster ----

CCluster::CCluster() : CMasterElement(MkvId::Cluster) { ApplyDefaults(*this, kChildren); }

int CCluster::ClassifyChild(ElementId id) const { return ClassifyByTable(kChildren, id); }

HRESULT CCluster::CreateChild(ElementId id, std::uint64_t /*size*/, std::uint64_t /*reserved*/,
                              CBaseElement** child) {
  return CreateByTable(kChildren, id, child);
}

HRESULT CCluster::OnChildAdded(ElementId id, CBaseElement* child) {
  return RecordByTable(*this, kChildren, id, child);
}

HRESULT CCluster::ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                                  std::uint64_t size) {
  return StoreByTable(*this, kChildren, id, data, available, size);
}

namespace {

// The payload after a block header (track number vint, 2-byte timecode, flags) at data, of a
// block of size bytes of which available can be read: false when the header does not read.
// *head: the payload's first bytes at hand (*headLength of them), *flags the block's flags (0
// when the header's last byte is not at hand).
bool BlockPayload(const BYTE* data, std::uint64_t available, std::uint64_t size,
                  std::uint64_t* track, std::uint64_t* payload, const BYTE** head,
                  std::uint64_t* headLength, BYTE* flags) {
  const std::uint64_t limit = available < size ? available : size;
  std::uint64_t length = 0;
  if (ReadElementSize(track, data, limit, &length) != S_OK || size < length + 3) return false;
  *payload = size - length - 3;
  *flags = limit >= length + 3 ? data[length + 2] : 0;
  *head = data + length + 3;
  *headLength = limit > length + 3 ? limit - length - 3 : 0;
  return true;
}

}  // namespace

void CCluster::OnChildSkipped(ElementId id, const BYTE* data, std::uint64_t available,
                              std::uint64_t size) {
  if (!data) return;
  std::uint64_t track = 0;
  std::uint64_t payload = 0;
  const BYTE* head = nullptr;
  std::uint64_t headLength = 0;
  BYTE flags = 0;
  bool found = false;
  if (id == MkvId::SimpleBlock) {
    found = BlockPayload(data, available, size, &track, &payload, &head, &headLength, &flags);
  } else if (id == MkvId::BlockGroup) {
    // The Block among the group's first children, as far as the bytes at hand reach.
    std::uint64_t offset = 0;
    const std::uint64_t limit = available < size ? available : size;
    while (!found && offset < limit) {
      ElementId childId = 0;
      std::uint64_t childSize = 0;
      std::uint64_t headerLength = 0;
      if (ReadElementHeader(&childId, &childSize, &headerLength, data + offset, limit - offset) != S_OK) break;
      offset += headerLength;
      if (childSize > size - offset) break;
      if (childId == MkvId::Block) {
        found = BlockPayload(data + offset, limit - offset, childSize, &track, &payload, &head,
                             &headLength, &flags);
        break;
      }
      offset += childSize;
    }
  }
  if (!found) return;
  for (int i = 0; i < m_blockSizeCount; ++i) {
    if (m_blockSizes[i].track == track) {
      if (payload > m_blockSizes[i].largest) m_blockSizes[i].largest = payload;
      return;
    }
  }
  if (m_blockSizeCount < kBlockSizeTracks) {
    TrackBlockSize& entry = m_blockSizes[m_blockSizeCount++];
    entry.track = track;
    entry.largest = payload;
    entry.flags = flags;
    entry.headLength = static_cast<std::uint8_t>(headLength < kBlockHeadBytes ? headLength : kBlockHeadBytes);
    if (entry.headLength != 0) std::memcpy(entry.head, head, entry.headLength);
  }
}

HRESULT CCluster::FirstBlockHead(std::uint64_t track, const BYTE** data, std::uint64_t* length,
                                 BYTE* flags) const {
  for (int i = 0; i < m_blockSizeCount; ++i) {
    if (m_blockSizes[i].track != track) continue;
    *data = m_blockSizes[i].head;
    *length = m_blockSizes[i].headLength;
    *flags = m_blockSizes[i].flags;
    return S_OK;
  }
  return S_FALSE;
}

std::uint64_t CCluster::LargestBlockPayload(std::uint64_t track) const {
  for (int i = 0; i < m_blockSizeCount; ++i) {
    if (m_blockSizes[i].track == track) return m_blockSizes[i].largest;
  }
  return 0;
}

// These elements cannot sit inside a cluster, so meeting one shows that a cluster of unknown size
// is over. Segment and EBML are among them because another stream may follow directly.
bool IsTopLevelId(ElementId id) {
  switch (id) {
    case MkvId::Cluster:
    case MkvId::SeekHead:
    case MkvId::Info:
    case MkvId::Tracks:
    case MkvId::Cues:
    case MkvId::Attachments:
    case MkvId::Chapters:
    case MkvId::Tags:
    case MkvId::Segment:
    case EbmlId::EBML:
      return true;
    default:
      return false;
  }
}

HRESULT MeasureUnknownCluster(const BYTE* data, std::uint64_t available, bool atEnd,
                              std::uint64_t* extent) {
  // On S_OK *extent is the final length of the cluster. On ERROR_MORE_DATA it covers the complete
  // children so far, and the caller has to come back with a larger window.
  if (!extent || (!data && available > 0)) return E_POINTER;
  std::uint64_t offset = 0;
  while (offset < available) {
    ElementId id = 0;
    std::uint64_t idLength = 0;
    HRESULT hr = ReadElementId(&id, data + offset, available - offset, &idLength);
    if (hr == ERROR_MORE_DATA) break;
    // An ID that cannot be decoded ends the cluster just as a top-level one does. The element
    // found is not counted in *extent.
    if (hr != S_OK || IsTopLevelId(id)) {
      *extent = offset;
      return S_OK;
    }
    std::uint64_t size = 0;
    std::uint64_t sizeLength = 0;
    hr = ReadElementSize(&size, data + offset + idLength, available - offset - idLength,
                         &sizeLength);
    if (hr == ERROR_MORE_DATA) break;
    // A child above the limit is taken as a sign that the data is no longer cluster content, so
    // the cluster ends before it.
    if (hr != S_OK || size > kMaxUnknownClusterChild) {
      *extent = offset;
      return S_OK;
    }
    const std::uint64_t header = idLength + sizeLength;
    // With 500 bytes available, a child at 420 with a 3-byte header and 100 bytes of data finds
    // only 77. At the end of the input the cluster is cut to 420; otherwise more data is
    // requested.
    if (size > available - offset - header) {
      if (atEnd) {
        *extent = offset;
        return S_OK;
      }
      break;
    }
    offset += header + size;
  }
  *extent = offset;
  // Reached when the data runs out between children or within one. With nothing more to come, an
  // incomplete last child is left out and the length stands.
  if (atEnd) return S_OK;
  return ERROR_MORE_DATA;
}
