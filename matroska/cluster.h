// Clusters and blocks: the Cluster element, the block record CSimpleBlock with the decoding of
// block headers and lacing, and the BlockGroup family.
//
// At file open the Segment parses the first Cluster as an element to learn its Timecode; the
// Cluster steps over its blocks. While streaming, the engine reads clusters and blocks straight
// from the data it is given and decodes every SimpleBlock and Block with one reused block record:
// ParseBlockHeader for track number, relative timecode and flags, ParseLacing for the sizes of the
// frames packed in the block. No frame data is copied; the record only keeps sizes.
//
// Ownership as in ebml/element.h: the master elements own their child chains; the typed lists
// refer to chain members and own nothing. Threads: the engine's block record is used only by the
// thread that hands data to the engine.
#pragma once

#include <cstdint>

#include "ebml/child_table.h"
#include "ebml/element.h"
#include "ebml/element_list.h"
#include "ebml/value_buffer.h"
#include "matroska/ids.h"
#include "platform/com/hresult.h"

// Lacing kinds: the block flags' bits 0x06 shifted right by one.
enum LacingKind : int {
  LacingNone = 0,
  LacingXiph = 1,
  LacingFixed = 2,
  LacingEbml = 3,
};

inline constexpr BYTE BLOCK_FLAG_KEYFRAME = 0x80;
inline constexpr BYTE BLOCK_FLAG_LACING_MASK = 0x06;

// The frame sizes of one block, in order. A lace count byte allows at most 256 frames, so the
// list has a fixed capacity and the reused block record never allocates.
class FrameSizeList {
 public:
  static constexpr std::uint32_t kCapacity = 256;

  std::uint32_t Count() const { return m_count; }
  bool Empty() const { return m_count == 0; }
  std::uint64_t operator[](std::uint32_t index) const { return m_sizes[index]; }
  const std::uint64_t* begin() const { return m_sizes; }
  const std::uint64_t* end() const { return m_sizes + m_count; }
  // The sum of all sizes (never more than the block, see ParseLacing).
  std::uint64_t Total() const;

  // E_FAIL when the list is full.
  HRESULT Append(std::uint64_t size);
  void Clear() { m_count = 0; }

 private:
  std::uint64_t m_sizes[kCapacity];
  std::uint32_t m_count = 0;
};

// The block record: SimpleBlock (0xA3) as an element, the Block (0xA1) of a BlockGroup, and the
// engine's reusable decoder of both.
//
// Block layout (offsets from the first byte of the block's data): the track number as a vint of
// n bytes, the relative timecode (2 bytes, signed big-endian), the flags byte, then the lace
// header for the lacing kind in the flags, then the frame data.
class CSimpleBlock : public CBaseElement {
 public:
  CSimpleBlock();
  explicit CSimpleBlock(ElementId id);

  // ParseBlockHeader, then ParseLacing on the rest; reports the whole data as consumed.
  HRESULT Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                std::uint64_t position, std::uint64_t* needed, std::uint64_t* consumed) override;
  int ClassifyChild(ElementId id) const override;
  bool IsComplete() const override { return true; }

  // Reads the track number, relative timecode and flags from at most size bytes (and never past
  // available). *consumed = vint length + 3. E_POINTER for null data or consumed; E_FAIL when the
  // header is cut short or the vint is malformed. The frame list is not touched.
  HRESULT ParseBlockHeader(const BYTE* data, std::uint64_t available, std::uint64_t size,
                           std::uint64_t position, std::uint64_t* consumed);

  // data is the first byte after the block header; size counts the bytes from there to the end of
  // the block. Empties the frame list first, then fills it for the lacing kind in the flags:
  //   none   one frame, the whole size
  //   Xiph   count byte c, c sizes as runs of bytes summed up to the first byte below 255, and a
  //          last frame of what is left: c + 1 frames
  //   fixed  count byte c, c + 1 frames of (size - 1) / (c + 1) bytes (a remainder is ignored)
  //   EBML   count byte c; for c >= 1 an unsigned vint size and c - 1 signed vint differences,
  //          each added to the previous size; then the last frame of what is left: c + 1 frames
  // *consumed = the lace header bytes read (0 without lacing).
  //   E_POINTER  null data or consumed
  //   E_FAIL     size exceeds available; the lace header runs past the block or has a malformed
  //              vint; an explicit size is negative, or the sizes add up to more than the bytes
  //              after the lace header (no frame may reach past its block). The list is then
  //              empty.
  HRESULT ParseLacing(const BYTE* data, std::uint64_t available, std::uint64_t size,
                      std::uint64_t position, std::uint64_t* consumed);

  std::uint64_t TrackNumber() const { return m_trackNumber; }
  std::int64_t Timecode() const { return m_timecode; }
  BYTE Flags() const { return m_flags; }
  bool IsKeyframe() const { return (m_flags & BLOCK_FLAG_KEYFRAME) != 0; }
  int Lacing() const { return (m_flags & BLOCK_FLAG_LACING_MASK) >> 1; }
  const FrameSizeList& FrameSizes() const { return m_frameSizes; }
  std::uint32_t FrameCount() const { return m_frameSizes.Count(); }
  std::uint64_t FrameSize(std::uint32_t index) const { return m_frameSizes[index]; }

  std::uint64_t m_trackNumber = 0;
  std::int64_t m_timecode = 0;  // relative to the cluster, sign-extended from 16 bits
  BYTE m_flags = 0;
  FrameSizeList m_frameSizes;
};

// TimeSlice (0xE8): lacing details of a BlockGroup's slices. Leaf values, all default 0.
class CTimeSlice : public CBaseElement {
 public:
  CTimeSlice();

  HRESULT Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                std::uint64_t position, std::uint64_t* needed, std::uint64_t* consumed) override;
  int ClassifyChild(ElementId id) const override;
  bool IsComplete() const override { return true; }

  std::uint64_t m_laceNumber = 0;
  std::uint64_t m_frameNumber = 0;
  std::uint64_t m_delay = 0;
  std::uint64_t m_sliceDuration = 0;

  static constexpr ChildSpec<CTimeSlice> kChildren[] = {
      child::Unsigned(MkvId::LaceNumber, &CTimeSlice::m_laceNumber),
      child::Unsigned(MkvId::FrameNumber, &CTimeSlice::m_frameNumber),
      child::Unsigned(MkvId::Delay, &CTimeSlice::m_delay),
      child::Unsigned(MkvId::SliceDuration, &CTimeSlice::m_sliceDuration),
  };
};

// BlockMore (0xA6): one block addition. Leaf values.
class CBlockMore : public CBaseElement {
 public:
  CBlockMore();

  HRESULT Parse(const BYTE* data, std::uint64_t available, std::uint64_t size,
                std::uint64_t position, std::uint64_t* needed, std::uint64_t* consumed) override;
  int ClassifyChild(ElementId id) const override;
  bool IsComplete() const override { return true; }

  std::uint64_t m_blockAddID = 0;
  ValueBuffer m_blockAdditional;  // binary

  static constexpr ChildSpec<CBlockMore> kChildren[] = {
      child::Unsigned(MkvId::BlockAddID, &CBlockMore::m_blockAddID, 1),
      child::Text(MkvId::BlockAdditional, &CBlockMore::m_blockAdditional),
  };
};

// BlockAdditions (0x75A1): its BlockMore children in file order.
class CBlockAdditions : public CMasterElement {
 public:
  CBlockAdditions();

  int ClassifyChild(ElementId id) const override;
  bool IsComplete() const override { return true; }
  HRESULT CreateChild(ElementId id, std::uint64_t size, std::uint64_t reserved,
                      CBaseElement** child) override;
  HRESULT OnChildAdded(ElementId id, CBaseElement* child) override;
  HRESULT ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                          std::uint64_t size) override;

  ElementList<CBlockMore> m_blockMores;

  static constexpr ChildSpec<CBlockAdditions> kChildren[] = {
      child::Master<&CBlockAdditions::m_blockMores>(MkvId::BlockMore),
  };
};

// BlockGroup (0xA0): a Block with its duration and references. The engine reads BlockGroups with
// its own scan; this class describes the structure.
class CBlockGroup : public CMasterElement {
 public:
  CBlockGroup();

  int ClassifyChild(ElementId id) const override;
  bool IsComplete() const override { return true; }
  // Creates the block record for Block (0xA1).
  HRESULT CreateChild(ElementId id, std::uint64_t size, std::uint64_t reserved,
                      CBaseElement** child) override;
  HRESULT OnChildAdded(ElementId id, CBaseElement* child) override;
  HRESULT ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                          std::uint64_t size) override;

  std::uint64_t m_blockDuration = 0;
  // Signed, sign-extended from the element's width; a repeated ReferenceBlock replaces the
  // earlier one.
  std::int64_t m_referenceBlock = 0;
  ElementList<CSimpleBlock> m_blocks;

  static constexpr ChildSpec<CBlockGroup> kChildren[] = {
      child::Master<&CBlockGroup::m_blocks>(MkvId::Block),
      child::Unsigned(MkvId::BlockDuration, &CBlockGroup::m_blockDuration),
      child::Unsigned(MkvId::ReferenceBlock, &CBlockGroup::m_referenceBlock),
      child::Skipped<CBlockGroup>(MkvId::BlockVirtual),
      child::Skipped<CBlockGroup>(MkvId::CodecState),
      // Slices and a TimeSlice met directly in the group are both stepped over.
      child::Skipped<CBlockGroup>(MkvId::TimeSlice),
      child::Skipped<CBlockGroup>(MkvId::Slices),
      child::Skipped<CBlockGroup>(MkvId::ReferencePriority),
      child::Skipped<CBlockGroup>(MkvId::ReferenceVirtual),
      child::Skipped<CBlockGroup>(MkvId::BlockAdditions),
  };
};

// Cluster (0x1F43B675): its Timecode, Position and PrevSize. Blocks and BlockGroups are stepped
// over (the engine reads them while streaming), so the two block lists stay empty; any other ID
// that the Segment knows ends the Cluster.
// ---- Clusters of unknown size (live streams) ----------------------------------------------------
//
// A Cluster written with the unknown size (all ones) has no stated end: it ends where the next
// Cluster or another top-level element begins, or at the end of the data. These helpers find that
// end by walking the children's headers; the children's data is never looked at.

// The value the engine keeps as the data size of a Cluster of unknown size: larger than any
// stated size of a child, so that no child is too large for it.
inline constexpr std::uint64_t kUnknownClusterSize = 0x00FFFFFFFFFFFFFF;
// The largest child of a Cluster of unknown size that the walk accepts; a larger stated size is
// damage and ends the Cluster there.
inline constexpr std::uint64_t kMaxUnknownClusterChild = 0x31FFFEF;

// True for the IDs that begin an element of the Segment's top level (Cluster included) or a new
// EBML header or Segment: in the data of a Cluster of unknown size such an ID ends the Cluster.
bool IsTopLevelId(ElementId id);

// Walks the children of a Cluster of unknown size from data (the first byte after the Cluster's
// size), at most available bytes. atEnd: the data ends there (the end of the Segment or the file),
// so that a child cut by it ends the Cluster instead of asking for more.
//   S_OK             *extent = the Cluster's data size: up to the first top-level ID, or to a
//                    header that cannot be read or a child larger than kMaxUnknownClusterChild
//                    (damage ends it), or, with atEnd, to the end of the data or to a child cut
//                    by it
//   ERROR_MORE_DATA  the walk reached the end of the data inside a header or a child (without
//                    atEnd); *extent = the bytes of the whole children walked so far
//   E_POINTER        null data (with available above 0) or extent
HRESULT MeasureUnknownCluster(const BYTE* data, std::uint64_t available, bool atEnd,
                              std::uint64_t* extent);

class CCluster : public CMasterElement {
 public:
  CCluster();

  int ClassifyChild(ElementId id) const override;
  bool IsComplete() const override { return true; }
  HRESULT CreateChild(ElementId id, std::uint64_t size, std::uint64_t reserved,
                      CBaseElement** child) override;
  HRESULT OnChildAdded(ElementId id, CBaseElement* child) override;
  HRESULT ParseChildValue(ElementId id, const BYTE* data, std::uint64_t available,
                          std::uint64_t size) override;

  std::uint64_t Timecode() const { return m_timecode; }

  // The largest payload of the track's blocks that the parse of this Cluster stepped over: the
  // data of a SimpleBlock, or of a BlockGroup's Block, after its header (track number, timecode,
  // flags), read from the first bytes of each block alone. An upper bound of the track's frames
  // there (a laced block's frames are smaller). 0 for a track none of whose blocks was seen;
  // blocks whose header does not read are left out, and so are tracks beyond the first
  // kBlockSizeTracks met.
  std::uint64_t LargestBlockPayload(std::uint64_t track) const;
  // Notes the payload size of a SimpleBlock or BlockGroup (above); other children are ignored.
  void OnChildSkipped(ElementId id, const BYTE* data, std::uint64_t available,
                      std::uint64_t size) override;

  // The first bytes of the payload of the track's first block stepped over here (its lacing
  // header included, header stripping not undone) and that block's flags: S_OK with *data
  // (owned by the Cluster) and *length (at most kBlockHeadBytes, fewer when the block or the
  // bytes at hand were shorter); S_FALSE for a track none of whose blocks was seen.
  HRESULT FirstBlockHead(std::uint64_t track, const BYTE** data, std::uint64_t* length, BYTE* flags) const;

  static constexpr int kBlockSizeTracks = 16;
  static constexpr std::size_t kBlockHeadBytes = 64;
  struct TrackBlockSize {
    std::uint64_t track = 0;
    std::uint64_t largest = 0;
    BYTE flags = 0;
    std::uint8_t headLength = 0;
    BYTE head[kBlockHeadBytes] = {};
  };
  TrackBlockSize m_blockSizes[kBlockSizeTracks] = {};
  int m_blockSizeCount = 0;

  std::uint64_t m_timecode = 0;
  std::uint64_t m_position = 0;
  std::uint64_t m_prevSize = 0;
  ElementList<CBlockGroup> m_blockGroups;
  ElementList<CSimpleBlock> m_simpleBlocks;

  static constexpr ChildSpec<CCluster> kChildren[] = {
      child::Unsigned(MkvId::Timecode, &CCluster::m_timecode),
      child::Unsigned(MkvId::Position, &CCluster::m_position),
      child::Unsigned(MkvId::PrevSize, &CCluster::m_prevSize),
      child::Master<&CCluster::m_simpleBlocks>(MkvId::SimpleBlock).Classified(ChildSkip),
      child::Master<&CCluster::m_blockGroups>(MkvId::BlockGroup).Classified(ChildSkip),
  };
};
