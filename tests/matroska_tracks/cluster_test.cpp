// Clusters and blocks: block headers, the three lacing kinds (well-formed and cut at every
// boundary), the block record as an element, the Cluster and the BlockGroup family.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "matroska/cluster.h"
#include "tests/matroska_tracks/parse_helpers.h"
#include "tests/support/ebml_writer.h"
#include "tests/support/matroska_file.h"

namespace {

using nvtest::Bytes;
using nvtest::EbmlWriter;
using nvtest::ParseWhole;
using Sizes = std::vector<std::uint64_t>;

// Copies the block's sizes into a std::vector so that one EXPECT_EQ compares the whole list,
// length and order included. Both calls must refer to the same list, because a range needs its two
// iterators from one container.
Sizes FrameSizes(const CSimpleBlock& block) {
  return Sizes(block.FrameSizes().begin(), block.FrameSizes().end());
}

// ---- Block header ----

struct HeaderCase {
  const char* what;
  Bytes bytes;
  std::uint64_t size;  // declared block size handed over (the window is always the whole bytes)
  // On a failing row the fields below are placeholders: the test leaves the row once the result
  // matches.
  HRESULT hr;
  std::uint64_t track;
  std::int64_t timecode;
  BYTE flags;
  // Length of the header alone: the track vint plus two timecode bytes and one flags byte. In the
  // two-byte track row that is 2 + 2 + 1 = 5, and the sixth byte, 0xAA, is already frame data.
  std::uint64_t consumed;
};

// The track number is a vint whose marker bit is dropped, so 0x40 0x02 reads as 2 and 0xFF as 127.
// The timecode is a big-endian signed 16-bit value: 0xFF 0xFE gives -2, and 0x80 0x00 gives the
// lowest value, -32768.
const HeaderCase kHeaderCases[] = {
    {"keyframe of track 1",
     {0x81,        // track number 1
      0x00, 0x10,  // timecode 16
      0x80},       // flags: keyframe, no lacing
     4, S_OK, 1, 16, 0x80, 4},
    {"negative timecode", {0x81, 0xFF, 0xFE, 0x00}, 4, S_OK, 1, -2, 0x00, 4},
    {"most negative timecode", {0x81, 0x80, 0x00, 0x00}, 4, S_OK, 1, -32768, 0x00, 4},
    {"two-byte track number", {0x40, 0x02, 0x7F, 0xFF, 0x06, 0xAA}, 6, S_OK, 2, 32767, 0x06, 5},
    {"all-ones track number is a number", {0xFF, 0x00, 0x00, 0x00}, 4, S_OK, 127, 0, 0, 4},
    {"eight-byte track number",
     {0x01, 0, 0, 0, 0, 0, 0, 0x05, 0x00, 0x01, 0x80}, 11, S_OK, 5, 1, 0x80, 11},
    {"flags missing", {0x81, 0x00, 0x10}, 3, E_FAIL, 0, 0, 0, 0},
    {"timecode cut", {0x81, 0x00}, 2, E_FAIL, 0, 0, 0, 0},
    {"empty", {}, 0, E_FAIL, 0, 0, 0, 0},
    {"malformed track vint", {0x00, 0x00, 0x10, 0x80}, 4, E_FAIL, 0, 0, 0, 0},
    {"track vint longer than the block", {0x40}, 1, E_FAIL, 0, 0, 0, 0},
    // The bytes are in the window but the declared size ends inside the header.
    {"size ends before flags", {0x81, 0x00, 0x10, 0x80, 0x00}, 3, E_FAIL, 0, 0, 0, 0},
    {"size ends inside track vint", {0x40, 0x02, 0x00, 0x00, 0x00}, 1, E_FAIL, 0, 0, 0, 0},
};

TEST(BlockHeader, Table) {
  for (const HeaderCase& c : kHeaderCases) {
    SCOPED_TRACE(c.what);
    CSimpleBlock block;
    std::uint64_t consumed = 0;
    // data() of an empty vector may be null, and a null pointer is answered with E_POINTER. The
    // address of a literal is never null, so the empty row gets as far as the length check and its
    // E_FAIL.
    const BYTE* data = c.bytes.empty() ? reinterpret_cast<const BYTE*>("") : c.bytes.data();
    ASSERT_EQ(c.hr, block.ParseBlockHeader(data, c.bytes.size(), c.size, 100, &consumed));
    if (c.hr != S_OK) continue;
    EXPECT_EQ(c.track, block.TrackNumber());
    EXPECT_EQ(c.timecode, block.Timecode());
    EXPECT_EQ(c.flags, block.Flags());
    EXPECT_EQ(c.consumed, consumed);
  }
}

TEST(BlockHeader, NeverReadsPastTheWindow) {
  // The declared size is larger than the window: the window bounds the reads.
  const Bytes bytes = {0x81, 0x00, 0x10};
  CSimpleBlock block;
  std::uint64_t consumed = 0;
  // Three bytes hold the track number and the timecode; the flags byte would be at index 3, just
  // outside the window, although the declared size of 100 would allow it.
  EXPECT_EQ(E_FAIL, block.ParseBlockHeader(bytes.data(), bytes.size(), 100, 0, &consumed));
  EXPECT_EQ(E_POINTER, block.ParseBlockHeader(nullptr, 4, 4, 0, &consumed));
  // These three bytes would give E_FAIL as a cut header, so E_POINTER here shows that a missing
  // output pointer takes precedence over the state of the data.
  EXPECT_EQ(E_POINTER, block.ParseBlockHeader(bytes.data(), 3, 3, 0, nullptr));
}

// ---- Lacing ----

struct LacingCase {
  const char* what;
  // The bits under 0x06 choose the lacing: 0x00 none, 0x02 Xiph, 0x04 fixed, 0x06 EBML. The
  // keyframe bit 0x80 in the first row has no influence on the sizes.
  BYTE flags;
  Bytes laceHeader;      // bytes from just after the block header
  std::uint64_t size;    // bytes from there to the end of the block
  HRESULT hr;
  // Expected sizes in stream order, empty on failure. EBML stores the first size and then signed
  // differences: in 0x02 0x8A 0xBD the count byte means three frames, 0x8A is 10, and 0xBD is 61
  // less the one-byte bias of 63, so -2 and a size of 8. The last frame takes what is left of 40
  // bytes: 40 - 3 - 10 - 8 = 19.
  Sizes sizes;
  // Length of the lace header only, meaning the count byte and the coded sizes, without frame
  // data. It is 0 without lacing, where there is not even a count byte, and 0 on failure.
  std::uint64_t consumed;
};

// The frame data after the lace header is filler: only the sizes matter here.
const LacingCase kLacingCases[] = {
    {"no lacing", 0x80, {}, 37, S_OK, {37}, 0},
    {"no lacing, empty frame", 0x00, {}, 0, S_OK, {0}, 0},
    // Xiph: count 2, sizes 255+10 and 20, the last takes the rest.
    {"Xiph", 0x02, {0x02, 0xFF, 0x0A, 0x14}, 604, S_OK, {265, 20, 315}, 4},
    {"Xiph, one frame", 0x02, {0x00}, 10, S_OK, {9}, 1},
    {"Xiph, long run", 0x02, {0x01, 0xFF, 0xFF, 0x0A}, 604, S_OK, {520, 80}, 4},
    {"Xiph, explicit sizes fill the block", 0x02, {0x01, 0x05}, 7, S_OK, {5, 0}, 2},
    {"Xiph, explicit sizes one past the block", 0x02, {0x01, 0x06}, 7, E_FAIL, {}, 0},
    {"Xiph, explicit size far past the block", 0x02, {0x02, 0xFF, 0xFF, 0x00, 0x01}, 100, E_FAIL,
     {}, 0},
    {"Xiph, run of 255 reaches the end", 0x02, {0x01, 0xFF, 0xFF}, 3, E_FAIL, {}, 0},
    {"Xiph, fewer sizes than the count", 0x02, {0x03, 0x01}, 2, E_FAIL, {}, 0},
    {"Xiph, count byte missing", 0x02, {}, 0, E_FAIL, {}, 0},
    // Fixed: count 3 and 401 data bytes give four frames of 100; the last byte is in no frame.
    {"fixed", 0x04, {0x03}, 402, S_OK, {100, 100, 100, 100}, 1},
    {"fixed, one frame", 0x04, {0x00}, 11, S_OK, {10}, 1},
    {"fixed, more frames than bytes", 0x04, {0x03}, 3, S_OK, {0, 0, 0, 0}, 1},
    {"fixed, count byte missing", 0x04, {}, 0, E_FAIL, {}, 0},
    // EBML: count 2, first size 500 (two-byte vint), difference 0.
    {"EBML", 0x06, {0x02, 0x41, 0xF4, 0xBF}, 1204, S_OK, {500, 500, 200}, 4},
    {"EBML, count 0", 0x06, {0x00}, 50, S_OK, {49}, 1},
    {"EBML, negative difference", 0x06, {0x02, 0x8A, 0xBD}, 40, S_OK, {10, 8, 19}, 3},
    {"EBML, positive difference", 0x06, {0x02, 0x8A, 0xC1}, 40, S_OK, {10, 12, 15}, 3},
    {"EBML, sizes fill the block", 0x06, {0x01, 0x82}, 4, S_OK, {2, 0}, 2},
    {"EBML, first size one past the block", 0x06, {0x01, 0x83}, 4, E_FAIL, {}, 0},
    {"EBML, second size takes the sum past the block", 0x06, {0x02, 0x82, 0xC0}, 6, E_FAIL, {},
     0},
    {"EBML, difference below zero", 0x06, {0x02, 0x82, 0xBC}, 20, E_FAIL, {}, 0},
    {"EBML, all-ones one-byte first size is 127", 0x06, {0x01, 0xFF}, 200, S_OK, {127, 71}, 2},
    {"EBML, all-ones eight-byte first size", 0x06,
     {0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 200, E_FAIL, {}, 0},
    {"EBML, malformed vint", 0x06, {0x01, 0x00}, 10, E_FAIL, {}, 0},
    {"EBML, vint cut by the end of the block", 0x06, {0x01, 0x40}, 2, E_FAIL, {}, 0},
    {"EBML, count byte missing", 0x06, {}, 0, E_FAIL, {}, 0},
};

TEST(Lacing, Table) {
  for (const LacingCase& c : kLacingCases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = c.laceHeader;
    // Pads with filler up to the declared size, so the window really holds every byte the row
    // declares. Taking the larger length keeps resize from cutting the lace header.
    bytes.resize(c.size > bytes.size() ? c.size : bytes.size(), 0x5A);
    CSimpleBlock block;
    // ParseLacing takes the lacing kind from m_flags, which ParseBlockHeader normally fills
    // beforehand. Setting it directly lets the lacing be tested without a header.
    block.m_flags = c.flags;
    // A start value that no row expects: rows expecting 0 pass only if the call writes the output,
    // on failure too.
    std::uint64_t consumed = 77;
    const BYTE* data = bytes.empty() ? reinterpret_cast<const BYTE*>("") : bytes.data();
    ASSERT_EQ(c.hr, block.ParseLacing(data, c.size, c.size, 0, &consumed));
    // Failing rows are checked here as well, unlike in the header table: they must leave an empty
    // list and a consumed count of 0.
    EXPECT_EQ(c.sizes, FrameSizes(block));
    EXPECT_EQ(c.consumed, consumed);
  }
}

// The count byte holds the number of frames less one, so 0xFF means 256, a number that no longer
// fits in a byte. The 768 data bytes then split into frames of 3.
TEST(Lacing, FixedCount255GivesFrames256) {
  Bytes bytes(1 + 256 * 3, 0);
  bytes[0] = 0xFF;
  CSimpleBlock block;
  block.m_flags = 0x04;
  std::uint64_t consumed = 0;
  ASSERT_EQ(S_OK, block.ParseLacing(bytes.data(), bytes.size(), bytes.size(), 0, &consumed));
  ASSERT_EQ(256u, block.FrameCount());
  EXPECT_EQ(3u, block.FrameSize(0));
  EXPECT_EQ(3u, block.FrameSize(255));
}

// One block object serves all three calls, so anything kept from an earlier call would show up in
// a later list.
TEST(Lacing, ListIsRenewedOnEveryCall) {
  CSimpleBlock block;
  std::uint64_t consumed = 0;
  const Bytes laced = {0x02, 0x01, 0x01, 0xAA, 0xBB, 0xCC};
  block.m_flags = 0x02;
  ASSERT_EQ(S_OK, block.ParseLacing(laced.data(), laced.size(), laced.size(), 0, &consumed));
  ASSERT_EQ(3u, block.FrameCount());
  // A later block without lacing leaves exactly one entry.
  block.m_flags = 0x00;
  // The same six bytes as before, but with the lacing bits clear the former count and size bytes
  // are plain frame data, hence one frame of 6.
  ASSERT_EQ(S_OK, block.ParseLacing(laced.data(), laced.size(), laced.size(), 0, &consumed));
  EXPECT_EQ(Sizes{6}, FrameSizes(block));
  // A failing call leaves no sizes from the block before.
  block.m_flags = 0x06;
  const Bytes bad = {0x01, 0x00};
  // The count byte promises two frames, but 0x00 has no marker bit in its first byte and is
  // refused as a one-byte vint.
  EXPECT_EQ(E_FAIL, block.ParseLacing(bad.data(), bad.size(), bad.size(), 0, &consumed));
  EXPECT_TRUE(block.FrameSizes().Empty());
}

TEST(Lacing, Arguments) {
  CSimpleBlock block;
  std::uint64_t consumed = 0;
  const Bytes bytes = {0x00, 0x00};
  EXPECT_EQ(E_POINTER, block.ParseLacing(nullptr, 2, 2, 0, &consumed));
  EXPECT_EQ(E_POINTER, block.ParseLacing(bytes.data(), 2, 2, 0, nullptr));
  // The declared size may be smaller than the window, as in the cut loop further down, but one
  // byte more than the window is refused.
  EXPECT_EQ(E_FAIL, block.ParseLacing(bytes.data(), 2, 3, 0, &consumed));
}

// Blocks built by the test writer's independent lace encoder, parsed back; then the same block
// cut at every length: each cut either fails or gives frames that all lie inside the cut block.
struct RoundTripCase {
  const char* what;
  // Compared as an int with CSimpleBlock::Lacing(), so the writer's enumerators must keep the same
  // numbers as the parser's lacing kinds.
  nvtest::Lacing lacing;
  std::vector<Bytes> frames;
};

// The Xiph sizes sit around the point where a size needs another byte: 254 is one byte, 255 is
// 0xFF 0x00, 256 is 0xFF 0x01, and an empty frame is a single 0x00. The EBML sizes go both down
// and up, with differences of -370, +8870 and -8999; the last size is not stored. Fixed lacing
// needs frames of equal length.
std::vector<RoundTripCase> RoundTripCases() {
  return {
      {"none", nvtest::Lacing::None, {Bytes(300, 1)}},
      {"Xiph", nvtest::Lacing::Xiph, {Bytes(254, 1), Bytes(255, 2), Bytes(256, 3), Bytes(0), Bytes(7, 4)}},
      {"Xiph, one frame", nvtest::Lacing::Xiph, {Bytes(9, 1)}},
      {"fixed", nvtest::Lacing::Fixed, {Bytes(40, 1), Bytes(40, 2), Bytes(40, 3)}},
      {"EBML", nvtest::Lacing::Ebml, {Bytes(500, 1), Bytes(130, 2), Bytes(9000, 3), Bytes(1, 4), Bytes(20, 5)}},
  };
}

TEST(Lacing, RoundTripAndEveryCut) {
  for (const RoundTripCase& c : RoundTripCases()) {
    SCOPED_TRACE(c.what);
    const Bytes body = nvtest::BlockBody(7, -3, 0x80, c.frames, c.lacing);
    CSimpleBlock block;
    std::uint64_t header = 0;
    ASSERT_EQ(S_OK, block.ParseBlockHeader(body.data(), body.size(), body.size(), 0, &header));
    EXPECT_EQ(7u, block.TrackNumber());
    EXPECT_EQ(-3, block.Timecode());
    EXPECT_TRUE(block.IsKeyframe());
    EXPECT_EQ(static_cast<int>(c.lacing), block.Lacing());

    // The lace header starts where the block header ended, so ParseBlockHeader has to succeed
    // before this pointer and the remaining length mean anything.
    const BYTE* lace = body.data() + header;
    const std::uint64_t rest = body.size() - header;
    std::uint64_t laceHeader = 0;
    ASSERT_EQ(S_OK, block.ParseLacing(lace, rest, rest, header, &laceHeader));
    Sizes expected;
    std::uint64_t total = 0;
    for (const Bytes& f : c.frames) {
      expected.push_back(f.size());
      total += f.size();
    }
    EXPECT_EQ(expected, FrameSizes(block));
    // Lace header and frames together must account for every byte after the block header.
    EXPECT_EQ(rest, laceHeader + total);

    // Only the declared size shrinks; the window stays whole. The bytes behind the cut are still
    // readable, so a parser that ignored the declared size would be noticed by its results rather
    // than by a bad read.
    for (std::uint64_t cut = 0; cut < rest; ++cut) {
      std::uint64_t consumed = 0;
      HRESULT hr = block.ParseLacing(lace, rest, cut, header, &consumed);
      if (hr != S_OK) {
        EXPECT_EQ(E_FAIL, hr) << "cut " << cut;
        // The block still held sizes from the previous parse, so an empty list means the failing
        // call cleared them.
        EXPECT_TRUE(block.FrameSizes().Empty()) << "cut " << cut;
        continue;
      }
      // At most, not equal: fixed lacing can leave a remainder. A cut at 101 leaves 100 data bytes
      // for three frames, so 33 each and 99 in total.
      EXPECT_LE(consumed + block.FrameSizes().Total(), cut) << "cut " << cut;
      // The number of frames comes from the count byte, or is one without lacing, so a cut that
      // still parses can shorten frames but not remove any.
      EXPECT_EQ(c.frames.size(), block.FrameCount()) << "cut " << cut;
    }
  }
}

// ---- The block record as an element ----

TEST(SimpleBlockElement, ParsesHeaderAndLacingAndConsumesTheBlock) {
  EbmlWriter w;
  w.Binary(MkvId::SimpleBlock,
           nvtest::BlockBody(2, 40, 0x80, {Bytes(10, 1), Bytes(20, 2)}, nvtest::Lacing::Ebml));
  CSimpleBlock block;
  nvtest::ParseResult r = ParseWhole(block, w.bytes());
  ASSERT_EQ(S_OK, r.hr);
  // As an element the block consumes its frame data too, whereas ParseBlockHeader and ParseLacing
  // report only the headers they read.
  EXPECT_EQ(r.dataSize, r.consumed);
  EXPECT_EQ(2u, block.TrackNumber());
  EXPECT_EQ(40, block.Timecode());
  EXPECT_EQ((Sizes{10, 20}), FrameSizes(block));

  // A lace that claims more than the block holds fails the element.
  EbmlWriter bad;
  // Track 1, timecode 0, EBML lacing, two frames: 0xA0 gives the first a size of 32, but only one
  // byte follows it.
  bad.Binary(MkvId::SimpleBlock, {0x81, 0x00, 0x00, 0x06, 0x01, 0xA0, 0x00});
  CSimpleBlock damaged;
  EXPECT_EQ(E_FAIL, ParseWhole(damaged, bad.bytes()).hr);
}

// ---- Cluster ----

TEST(Cluster, StoresItsValuesAndStepsOverBlocks) {
  EbmlWriter w;
  w.Open(MkvId::Cluster)
      .Uint(MkvId::Timecode, 123456)
      .Uint(MkvId::Position, 4242)
      .Binary(MkvId::SimpleBlock, nvtest::SimpleBlockBody(1, 0, 0x80, Bytes(50, 0xB0)))
      .Void(4)
      .Open(MkvId::BlockGroup)
      .Binary(MkvId::Block, nvtest::SimpleBlockBody(2, 5, 0x00, Bytes(30, 0xBA)))
      .Int(MkvId::ReferenceBlock, -5)
      .Close()
      .Uint(MkvId::PrevSize, 999)
      .Close();
  CCluster cluster;
  nvtest::ParseResult r = ParseWhole(cluster, w.bytes());
  ASSERT_EQ(S_OK, r.hr);
  EXPECT_EQ(r.dataSize, r.consumed);
  EXPECT_EQ(123456u, cluster.Timecode());
  EXPECT_EQ(4242u, cluster.m_position);
  // PrevSize is written after the blocks, so its value arrives only if the cluster steps over each
  // of them by its exact length.
  EXPECT_EQ(999u, cluster.m_prevSize);
  EXPECT_TRUE(cluster.m_simpleBlocks.Empty());
  EXPECT_TRUE(cluster.m_blockGroups.Empty());
  EXPECT_EQ(nullptr, cluster.FirstChild());
  // Both block kinds are known to the cluster but skipped, which is why the lists above stay empty
  // after a successful parse. A nested Cluster is not a known child at all.
  EXPECT_EQ(ChildSkip, cluster.ClassifyChild(MkvId::SimpleBlock));
  EXPECT_EQ(ChildSkip, cluster.ClassifyChild(MkvId::BlockGroup));
  EXPECT_EQ(ChildUnknown, cluster.ClassifyChild(MkvId::Cluster));
}

TEST(Cluster, OfTheFileBuilder) {
  nvtest::MatroskaFileSpec file = nvtest::MinimalFileSpec();
  // back() on an empty vector is undefined behaviour, so the test must stop here if the file has
  // no clusters.
  ASSERT_FALSE(file.clusters.empty());
  CCluster cluster;
  ASSERT_EQ(S_OK, ParseWhole(cluster, nvtest::ClusterElement(file.clusters.back())).hr);
  EXPECT_EQ(file.clusters.back().timecode, cluster.Timecode());
}

// ---- BlockGroup family ----

TEST(BlockGroup, BlockDurationAndReferences) {
  EbmlWriter w;
  w.Open(MkvId::BlockGroup)
      .Binary(MkvId::Block, nvtest::BlockBody(3, -1, 0x00, {Bytes(4, 1), Bytes(4, 2)},
                                              nvtest::Lacing::Fixed))
      .Uint(MkvId::BlockDuration, 40)
      .Int(MkvId::ReferenceBlock, -80)
      .Int(MkvId::ReferenceBlock, -300)  // two bytes, replaces the first
      .Uint(MkvId::ReferencePriority, 0)
      .Open(MkvId::BlockAdditions)
      .Open(MkvId::BlockMore)
      .Uint(MkvId::BlockAddID, 2)
      .Close()
      .Close()
      .Close();
  CBlockGroup group;
  nvtest::ParseResult r = ParseWhole(group, w.bytes());
  ASSERT_EQ(S_OK, r.hr);
  EXPECT_EQ(r.dataSize, r.consumed);
  EXPECT_EQ(40u, group.m_blockDuration);
  // The later ReferenceBlock wins. Since -80 fits in one byte and -300 needs two, the sign has to
  // be extended from the length actually stored.
  EXPECT_EQ(-300, group.m_referenceBlock);
  // Unlike the cluster, which skips its blocks, a group parsed on its own keeps them. The assert
  // guards the index access below.
  ASSERT_EQ(1u, group.m_blocks.Count());
  const CSimpleBlock* block = group.m_blocks[0];
  // Block and SimpleBlock share the CSimpleBlock class; the element ID tells them apart.
  EXPECT_EQ(MkvId::Block, block->Id());
  EXPECT_EQ(3u, block->TrackNumber());
  EXPECT_EQ(-1, block->Timecode());
  EXPECT_EQ((Sizes{4, 4}), FrameSizes(*block));
  // BlockAdditions is skipped like the blocks of a cluster, yet its bytes are part of the consumed
  // total checked above.
  EXPECT_EQ(ChildSkip, group.ClassifyChild(MkvId::BlockAdditions));
}

// A block that fails when parsed as the outermost element does not fail the group around it. The
// group leaves it out of m_blocks and goes on at the next child, so a caller must expect a group
// with no block despite S_OK.
TEST(BlockGroup, DamagedBlockIsDroppedAndTheRestIsRead) {
  EbmlWriter w;
  w.Open(MkvId::BlockGroup)
      .Binary(MkvId::Block, {0x81, 0x00})  // header cut short
      .Uint(MkvId::BlockDuration, 7)
      .Close();
  CBlockGroup group;
  ASSERT_EQ(S_OK, ParseWhole(group, w.bytes()).hr);
  EXPECT_TRUE(group.m_blocks.Empty());
  EXPECT_EQ(7u, group.m_blockDuration);
}

TEST(BlockAdditions, BlockMoresInFileOrder) {
  EbmlWriter w;
  w.Open(MkvId::BlockAdditions)
      .Open(MkvId::BlockMore)
      .Binary(MkvId::BlockAdditional, {0xDE, 0xAD})
      .Close()
      .Open(MkvId::BlockMore)
      .Uint(MkvId::BlockAddID, 4)
      .Binary(MkvId::BlockAdditional, {0xBE})
      .Close()
      .Close();
  CBlockAdditions additions;
  ASSERT_EQ(S_OK, ParseWhole(additions, w.bytes()).hr);
  ASSERT_EQ(2u, additions.m_blockMores.Count());
  // The first BlockMore has no BlockAddID, so the field must hold 1 without being read from the
  // file.
  EXPECT_EQ(1u, additions.m_blockMores[0]->m_blockAddID);  // default
  EXPECT_EQ(2u, additions.m_blockMores[0]->m_blockAdditional.length());
  EXPECT_EQ(4u, additions.m_blockMores[1]->m_blockAddID);
  // Each payload stays with its own BlockMore: the second holds 0xBE and nothing of the first
  // one's two bytes.
  EXPECT_EQ(0xBE, additions.m_blockMores[1]->m_blockAdditional.data()[0]);
}

// Four different values, so a child stored in the wrong field fails at least one check.
TEST(TimeSlice, Values) {
  EbmlWriter w;
  w.Open(MkvId::TimeSlice)
      .Uint(MkvId::LaceNumber, 1)
      .Uint(MkvId::FrameNumber, 2)
      .Uint(MkvId::Delay, 3)
      .Uint(MkvId::SliceDuration, 4)
      .Close();
  CTimeSlice slice;
  ASSERT_EQ(S_OK, ParseWhole(slice, w.bytes()).hr);
  EXPECT_EQ(1u, slice.m_laceNumber);
  EXPECT_EQ(2u, slice.m_frameNumber);
  EXPECT_EQ(3u, slice.m_delay);
  EXPECT_EQ(4u, slice.m_sliceDuration);
}

}  // namespace
