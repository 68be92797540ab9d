// EbmlWriter: builds EBML bytes in code for test fixtures (not part of the product).
//
//   EbmlWriter w;
//   w.Open(EbmlId::EBML)                       // master: size patched at Close
//      .String(EbmlId::DocType, "webm")
//    .Close();
//   w.Open(MkvId::Cluster)
//      .Uint(MkvId::Timecode, 0)
//      .Binary(MkvId::SimpleBlock, SimpleBlockBody(1, 0, 0x80, {0xAA}))
//    .CloseWithSize(3);                        // a deliberately wrong declared size
//   w.Header(MkvId::Segment, kUnknownSize);    // just an ID and an all-ones size
//   w.Garbage(5);                              // bytes that are no element
//   const Bytes& file = w.bytes();
//
// Sizes: Open reserves the size field (sizeLength bytes, or the minimal width chosen at Close when
// sizeLength is 0) and Close writes the real size of what was written since; CloseWithSize and
// CloseUnknown write a chosen or an all-ones size instead. Positions of interest can be marked
// (Mark) and read after the enclosing masters are closed (OffsetOf); values of fixed width can be
// written first and patched later (UintPlaceholder / PatchUint), for positions known only later.
//
// Block bodies (the data of a SimpleBlock or Block) with every lacing kind come from BlockBody.
// A whole minimal Matroska file comes from tests/support/matroska_file.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "ebml/ids.h"
#include "matroska/ids.h"

namespace nvtest {

using Bytes = std::vector<std::uint8_t>;

// Size value that the writer encodes as all ones at the chosen width (the unknown-size form).
inline constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

// The ID's bytes, big-endian, as many as the ID's value needs (the marker bits are the caller's).
Bytes EncodeId(ElementId id);
// A data-size vint: of width length (1..8), or the minimal width when length is 0. kUnknownSize
// gives the all-ones form of that width (8 bytes when length is 0).
Bytes EncodeSize(std::uint64_t size, int length = 0);
// Big-endian unsigned integer of width length (wider than 8: leading zero bytes), or the minimal
// width (at least 1 byte) when 0.
Bytes EncodeUnsigned(std::uint64_t value, int length = 0);
// Big-endian two's-complement integer, minimal width.
Bytes EncodeSigned(std::int64_t value);
// Big-endian IEEE float of width 4 or 8.
Bytes EncodeFloat(double value, int width = 8);
// Signed lace vint (EBML lacing differences), minimal width.
Bytes EncodeSignedVint(std::int64_t value);

// Lacing kinds of a block (flags bits 0x06).
enum class Lacing { None = 0, Xiph = 1, Fixed = 2, Ebml = 3 };

// Block body: track number vint, 16-bit relative timecode, flags (the lacing bits are set from
// lacing), then the lace header and the frames. Lacing::None takes exactly one frame.
Bytes BlockBody(std::uint64_t track, std::int16_t timecode, std::uint8_t flags,
                const std::vector<Bytes>& frames, Lacing lacing = Lacing::None);
// A block body holding one frame.
Bytes SimpleBlockBody(std::uint64_t track, std::int16_t timecode, std::uint8_t flags,
                      const Bytes& frame);

class EbmlWriter {
 public:
  using Handle = std::size_t;

  // Leaf elements.
  EbmlWriter& Uint(ElementId id, std::uint64_t value, int length = 0);
  EbmlWriter& Int(ElementId id, std::int64_t value);
  EbmlWriter& Float(ElementId id, double value, int width = 8);
  EbmlWriter& String(ElementId id, std::string_view text);
  EbmlWriter& Binary(ElementId id, const Bytes& data);
  EbmlWriter& Binary(ElementId id, std::initializer_list<std::uint8_t> data);
  // An element whose declared size differs from the payload written after it.
  EbmlWriter& ElementWithSize(ElementId id, std::uint64_t declaredSize, const Bytes& payload,
                              int sizeLength = 0);
  // Void element of total length totalLength (at least 2).
  EbmlWriter& Void(std::size_t totalLength);

  // Masters. Open reserves a size field of sizeLength bytes (0: minimal, decided at Close).
  EbmlWriter& Open(ElementId id, int sizeLength = 0);
  // Writes the true size of the data written since the matching Open.
  EbmlWriter& Close();
  // Writes declaredSize instead of the true size (a deliberately wrong size).
  EbmlWriter& CloseWithSize(std::uint64_t declaredSize);
  // Writes the all-ones size (sizeLength of the Open, or 8 bytes when it was 0).
  EbmlWriter& CloseUnknown();

  // Raw pieces.
  EbmlWriter& Header(ElementId id, std::uint64_t size, int sizeLength = 0);
  EbmlWriter& Raw(const Bytes& bytes);
  EbmlWriter& Raw(std::initializer_list<std::uint8_t> bytes);
  // n bytes of deterministic garbage (values 0x00..0x0F, which can start neither an ID nor a
  // plausible header, unless anyByte is set; then any value from a fixed generator).
  EbmlWriter& Garbage(std::size_t n, bool anyByte = false, std::uint32_t seed = 1);

  // Positions that stay valid while enclosing masters are closed.
  Handle Mark();
  std::size_t OffsetOf(Handle handle) const;
  // Writes an unsigned element of fixed width with value 0 and returns a handle to its value.
  Handle UintPlaceholder(ElementId id, int length = 8);
  void PatchUint(Handle valueHandle, std::uint64_t value, int length = 8);

  // The bytes written so far (every Open must be closed first for a complete fixture).
  const Bytes& bytes() const { return m_bytes; }
  std::size_t size() const { return m_bytes.size(); }
  int openCount() const { return static_cast<int>(m_open.size()); }

 private:
  struct OpenMaster {
    ElementId id;
    int sizeLength;
    std::size_t sizeOffset;     // where the size field is (or goes, when sizeLength is 0)
    std::size_t payloadOffset;  // first byte of the data
  };
  void Finish(std::uint64_t size, int forcedLength, bool unknown);
  void Insert(std::size_t offset, const Bytes& bytes);
  void Append(const Bytes& bytes);

  Bytes m_bytes;
  std::vector<OpenMaster> m_open;
  std::vector<std::size_t> m_marks;
};

}  // namespace nvtest
