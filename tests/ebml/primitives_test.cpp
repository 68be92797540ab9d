/*
 * Feeds the EBML readers tables of byte strings and compares the result code and, for most rows,
 * the outputs; a final test walks an ElementCursor through a small nested fixture. A table row
 * says how many of its bytes may be read, and Window copies that prefix to the heap, so a cut
 * input is a really shorter buffer. Outputs are usually preset to values no row expects from a
 * successful read, which separates "cleared to 0" from "left alone". The two differ by reader: the
 * vint readers clear their value on failure, while the fixed-width readers leave it as it was.
 */
#include "ebml/element_cursor.h"
#include "ebml/primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// A heap copy of exactly the available bytes, so that the sanitizer build catches any read past
// the count a reader was given.
struct Window {
  // The count must not exceed bytes.size(), because the copy reads that many bytes from the
  // vector. With a count of 0 the buffer still has one byte but size stays 0, so a reader gets a
  // non-null pointer and is tested on its length check, not its null check.
  explicit Window(const Bytes& bytes, std::size_t available)
      : data(new BYTE[available ? available : 1]), size(available) {
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (available) std::memcpy(data.get(), bytes.data(), available);
  }
  std::unique_ptr<BYTE[]> data;
  std::size_t size;
};

// Shared by the ID and the size tables, since both readers decode a number whose first byte
// announces its length.
struct VintCase {
  const char* name;
  Bytes bytes;
  std::size_t available;  // bytes the reader may read (a prefix of bytes)
  HRESULT hr;
  std::uint64_t value;
  std::uint64_t length;  // expected length; kUntouched when it must stay as it was
};
// Far above the 1 to 8 bytes a length can be, so it cannot be mistaken for one that a reader
// stored.
constexpr std::uint64_t kUntouched = 0xDEAD;

// The leading zero bits of the first byte give the length, and the marker bit stays in the ID:
// 0x42 is 0100 0010, one zero, so two bytes and ID 0x4286. IDs end at four bytes, so 0x0F with its
// four leading zeros is refused. A refusal reports length 1, whereas a cut ID leaves the length
// alone; both set the ID to 0.
TEST(ReadElementId, Table) {
  const VintCase cases[] = {
      {"EBML header, 4 bytes", {0x1A, 0x45, 0xDF, 0xA3}, 4, S_OK, 0x1A45DFA3, 4},
      {"Void, 1 byte", {0xEC}, 1, S_OK, 0xEC, 1},
      {"one byte with more available", {0xA3, 0x00}, 2, S_OK, 0xA3, 1},
      {"two bytes", {0x42, 0x86}, 2, S_OK, 0x4286, 2},
      {"three bytes", {0x2A, 0xD7, 0xB1}, 3, S_OK, 0x2AD7B1, 3},
      {"0x10 starts 4 bytes", {0x10, 0x00, 0x00, 0x01}, 4, S_OK, 0x10000001, 4},
      {"0xFF one byte", {0xFF}, 1, S_OK, 0xFF, 1},
      {"first byte 0x0F refused", {0x0F, 0xFF, 0xFF, 0xFF, 0xFF}, 5, E_FAIL, 0, 1},
      {"first byte 0x00 refused", {0x00}, 1, E_FAIL, 0, 1},
      {"four-byte ID, three available", {0x1A, 0x45, 0xDF, 0xA3}, 3, ERROR_MORE_DATA, 0,
       kUntouched},
      {"two-byte ID, one available", {0x42, 0x86}, 1, ERROR_MORE_DATA, 0, kUntouched},
      {"nothing available", {0xEC}, 0, ERROR_MORE_DATA, 0, kUntouched},
  };
  for (const VintCase& c : cases) {
    SCOPED_TRACE(c.name);
    Window w(c.bytes, c.available);
    // Not 0, so that the failing rows prove the reader clears the ID.
    ElementId id = 0x12345678;
    std::uint64_t length = kUntouched;
    EXPECT_EQ(ReadElementId(&id, w.data.get(), w.size, &length), c.hr);
    EXPECT_EQ(id, c.value);
    EXPECT_EQ(length, c.length);
  }
}

// Unlike in an ID, the marker bit is removed: 0x40 0x02 gives 2 and 0x7F 0xFF gives 0x3FFF. Sizes
// go up to eight bytes, where the first byte is all marker and 56 value bits remain. All-ones
// values come back as plain numbers, so treating them as "unknown size" is left to the caller.
TEST(ReadElementSize, Table) {
  const VintCase cases[] = {
      {"one byte", {0x81}, 1, S_OK, 1, 1},
      {"one byte all ones is 127, an ordinary size", {0xFF}, 1, S_OK, 127, 1},
      {"one byte zero value", {0x80}, 1, S_OK, 0, 1},
      {"two bytes", {0x40, 0x02}, 2, S_OK, 2, 2},
      {"two bytes, marker cleared", {0x7F, 0xFF}, 2, S_OK, 0x3FFF, 2},
      {"four bytes", {0x10, 0x00, 0x01, 0x00}, 4, S_OK, 0x100, 4},
      {"eight bytes all ones is 2^56-1",
       {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 8, S_OK, (1ull << 56) - 1, 8},
      {"eight bytes", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02}, 8, S_OK, 0x102, 8},
      {"first byte 0x00 refused", {0x00, 0x81}, 2, E_FAIL, 0, 1},
      {"eight-byte size, seven available", {0x01, 0, 0, 0, 0, 0, 0, 5}, 7, ERROR_MORE_DATA, 0,
       kUntouched},
      {"two-byte size, one available", {0x40, 0x02}, 1, ERROR_MORE_DATA, 0, kUntouched},
      {"nothing available", {0x81}, 0, ERROR_MORE_DATA, 0, kUntouched},
  };
  for (const VintCase& c : cases) {
    SCOPED_TRACE(c.name);
    Window w(c.bytes, c.available);
    std::uint64_t size = 0x1234;
    std::uint64_t length = kUntouched;
    EXPECT_EQ(ReadElementSize(&size, w.data.get(), w.size, &length), c.hr);
    EXPECT_EQ(size, c.value);
    EXPECT_EQ(length, c.length);
  }
}

// The header length is the sum of both parts, as in 4 + 8 = 12. The size is reported even if no
// data follows: 0xA3 0x40 0x10 gives 16 with nothing after it, so callers must compare it with
// what is left.
TEST(ReadElementHeader, Table) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::size_t available;
    HRESULT hr;
    ElementId id;
    std::uint64_t size;
    std::uint64_t headerLength;
  };
  const Case cases[] = {
      {"one-byte ID, one-byte size", {0xEC, 0x82, 0, 0}, 4, S_OK, 0xEC, 2, 2},
      {"four-byte ID, eight-byte size", {0x18, 0x53, 0x80, 0x67, 0x01, 0, 0, 0, 0, 0, 0x01, 0x00},
       12, S_OK, 0x18538067, 0x100, 12},
      {"size not checked against the bytes", {0xA3, 0x40, 0x10}, 3, S_OK, 0xA3, 0x10, 3},
      {"cut inside the ID", {0x1A, 0x45, 0xDF, 0xA3}, 3, ERROR_MORE_DATA, 0, 0, 0},
      {"ID only", {0x42, 0x86}, 2, ERROR_MORE_DATA, 0, 0, 0},
      {"cut inside the size", {0x42, 0x86, 0x40, 0x01}, 3, ERROR_MORE_DATA, 0, 0, 0},
      {"malformed ID", {0x00, 0x81}, 2, E_FAIL, 0, 0, 0},
      {"malformed size", {0xEC, 0x00}, 2, E_FAIL, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w(c.bytes, c.available);
    ElementId id = 0;
    std::uint64_t size = 0;
    std::uint64_t headerLength = 0;
    ASSERT_EQ(ReadElementHeader(&id, &size, &headerLength, w.data.get(), w.size), c.hr);
    // The zeros in the failing rows are only fillers; the outputs after a failure are not pinned
    // here.
    if (c.hr != S_OK) continue;
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(headerLength, c.headerLength);
  }
}

// The signed form subtracts a bias of 2^(7n-1) - 1 for n bytes: 63, 8191, and 2^55 - 1 for eight.
// So 0x80 is 0 - 63 = -63 and 0xFF is 127 - 63 = 64, while unsigned 0xBF stays 63. A malformed
// first byte gives 0 with no bias applied.
TEST(ReadVint, SignedAndUnsignedTable) {
  struct Case {
    Bytes bytes;
    bool isSigned;
    HRESULT hr;
    std::int64_t value;
    std::uint64_t length;
  };
  const Case cases[] = {
      {{0xBF}, true, S_OK, 0, 1},
      {{0x80}, true, S_OK, -63, 1},
      {{0xFE}, true, S_OK, 63, 1},
      {{0xFF}, true, S_OK, 64, 1},
      {{0x5F, 0xFF}, true, S_OK, 0, 2},
      {{0x40, 0x00}, true, S_OK, -8191, 2},
      {{0x7F, 0xFE}, true, S_OK, 8191, 2},
      {{0x2F, 0xFF, 0xFF}, true, S_OK, 0, 3},
      {{0x01, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, S_OK, 0, 8},
      {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, true, S_OK, -((1ll << 55) - 1), 8},
      {{0xBF}, false, S_OK, 63, 1},
      {{0x41, 0xF4}, false, S_OK, 500, 2},
      {{0x00}, true, E_FAIL, 0, 1},
  };
  for (const Case& c : cases) {
    // The rows have no names, and 0xBF occurs both signed and unsigned, so the trace needs both
    // parts. The int cast prints the byte as a number instead of a character.
    SCOPED_TRACE(testing::Message() << "first byte " << int(c.bytes[0]) << " signed "
                                    << c.isSigned);
    Window w(c.bytes, c.bytes.size());
    std::int64_t value = 77;
    std::uint64_t length = kUntouched;
    EXPECT_EQ(ReadVint(&value, w.data.get(), w.size, &length, c.isSigned), c.hr);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(length, c.length);
  }
  // A cut vint is reported before any bias is applied.
  Window cut({0x5F, 0xFF}, 1);
  std::int64_t value = 77;
  std::uint64_t length = kUntouched;
  EXPECT_EQ(ReadVint(&value, cut.data.get(), cut.size, &length, true), ERROR_MORE_DATA);
  // A bias applied to the cleared value would show here as -8191.
  EXPECT_EQ(value, 0);
  EXPECT_EQ(length, kUntouched);
}

// Bytes are big-endian: 0x0F 0x42 0x40 is 1000000. The window is checked before the width limit,
// so size 9 gives ERROR_MORE_DATA with 2 bytes available and E_FAIL with all 9.
TEST(ReadUnsigned, Table) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::size_t available;
    std::uint64_t size;
    HRESULT hr;
    std::uint64_t value;  // expected; the sentinel 99 means untouched
  };
  const Case cases[] = {
      {"size 0 reads 0", {}, 0, 0, S_OK, 0},
      {"one byte", {0x07}, 1, 1, S_OK, 7},
      {"three bytes", {0x0F, 0x42, 0x40}, 3, 3, S_OK, 1000000},
      {"eight bytes", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 8, 8, S_OK,
       0xFFFFFFFFFFFFFFFEull},
      {"reads only size bytes", {0x01, 0x02, 0x03}, 3, 2, S_OK, 0x0102},
      {"size 9 refused", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, 9, E_FAIL, 99},
      {"size 3 with 2 available", {0x01, 0x02, 0x03}, 2, 3, ERROR_MORE_DATA, 99},
      {"size 9 with 2 available is a short window first", {0x01, 0x02}, 2, 9, ERROR_MORE_DATA,
       99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w(c.bytes, c.available);
    std::uint64_t value = 99;
    EXPECT_EQ(ReadUnsigned(&value, w.data.get(), w.size, c.size), c.hr);
    EXPECT_EQ(value, c.value);
  }
}

// Only widths 4 and 8 are decoded. Other widths return S_OK without writing, so a caller must set
// its default beforehand and cannot learn from the result that nothing was stored. The window
// check still comes first, as size 10 with 9 available shows.
TEST(ReadFloat, Table) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::size_t available;
    std::uint64_t size;
    HRESULT hr;
    double value;  // -7 means untouched
  };
  const Case cases[] = {
      {"single 3210.0", {0x45, 0x48, 0xA0, 0x00}, 4, 4, S_OK, 3210.0},
      {"double 1.5", {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}, 8, 8, S_OK, 1.5},
      {"double -2.0", {0xC0, 0x00, 0, 0, 0, 0, 0, 0}, 8, 8, S_OK, -2.0},
      {"size 10 ignored", {0x3F, 0xF8, 0, 0, 0, 0, 0, 0, 0, 0}, 10, 10, S_OK, -7},
      {"size 0 ignored", {}, 0, 0, S_OK, -7},
      {"size 2 ignored", {0x3F, 0xF8}, 2, 2, S_OK, -7},
      {"size 8 with 4 available", {0x3F, 0xF8, 0, 0}, 4, 8, ERROR_MORE_DATA, -7},
      {"size 10 with 9 available", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 9, 10, ERROR_MORE_DATA, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w(c.bytes, c.available);
    double value = -7;
    EXPECT_EQ(ReadFloat(&value, w.data.get(), w.size, c.size), c.hr);
    // Exact comparison works because the expected values have exact binary forms.
    EXPECT_EQ(value, c.value);
  }
}

// Each row goes to both readers. A single byte is not sign-extended into the 16-bit value: 0x81
// gives 129, not -127, while the two bytes 0xFF 0xFE give -2. Size 0 stores 0 in both. A short
// window is reported before an excessive width, even to the byte reader.
TEST(ReadInt16AndByte, Table) {
  struct Case {
    Bytes bytes;
    std::size_t available;
    std::uint64_t size;
    HRESULT hr16;
    std::int16_t value16;  // 1234 means untouched
    HRESULT hr8;
    BYTE value8;  // 0x55 means untouched
  };
  const Case cases[] = {
      {{0xFF, 0xFE}, 2, 2, S_OK, -2, E_FAIL, 0x55},
      {{0x00, 0x10}, 2, 2, S_OK, 16, E_FAIL, 0x55},
      {{0x7F, 0xFF}, 2, 2, S_OK, 32767, E_FAIL, 0x55},
      {{0x80, 0x00}, 2, 2, S_OK, -32768, E_FAIL, 0x55},
      {{0x81}, 1, 1, S_OK, 0x81, S_OK, 0x81},
      {{0x81}, 1, 0, S_OK, 0, S_OK, 0},
      {{0x81}, 1, 2, ERROR_MORE_DATA, 1234, ERROR_MORE_DATA, 0x55},
      {{}, 0, 1, ERROR_MORE_DATA, 1234, ERROR_MORE_DATA, 0x55},
      // Wider than the target: refused instead of overrunning it.
      {{1, 2, 3, 4}, 4, 3, E_FAIL, 1234, E_FAIL, 0x55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " available " << c.available);
    Window w(c.bytes, c.available);
    std::int16_t v16 = 1234;
    EXPECT_EQ(ReadInt16(&v16, w.data.get(), w.size, c.size), c.hr16);
    EXPECT_EQ(v16, c.value16);
    BYTE v8 = 0x55;
    EXPECT_EQ(ReadByte(&v8, w.data.get(), w.size, c.size), c.hr8);
    EXPECT_EQ(v8, c.value8);
  }
}

TEST(Primitives, NullPointersGiveEPointer) {
  // 0x81 is a well-formed one-byte ID, size and vint, so those single-value reads can fail only
  // because of the null argument.
  const BYTE data[8] = {0x81};
  ElementId id;
  std::uint64_t u, length;
  std::int64_t s;
  double d;
  std::int16_t i16;
  BYTE b;
  EXPECT_EQ(ReadElementId(nullptr, data, 1, &length), E_POINTER);
  EXPECT_EQ(ReadElementId(&id, nullptr, 1, &length), E_POINTER);
  EXPECT_EQ(ReadElementId(&id, data, 1, nullptr), E_POINTER);
  EXPECT_EQ(ReadElementSize(nullptr, data, 1, &length), E_POINTER);
  EXPECT_EQ(ReadElementSize(&u, nullptr, 1, &length), E_POINTER);
  EXPECT_EQ(ReadElementSize(&u, data, 1, nullptr), E_POINTER);
  EXPECT_EQ(ReadElementHeader(nullptr, &u, &length, data, 2), E_POINTER);
  EXPECT_EQ(ReadElementHeader(&id, nullptr, &length, data, 2), E_POINTER);
  EXPECT_EQ(ReadElementHeader(&id, &u, nullptr, data, 2), E_POINTER);
  EXPECT_EQ(ReadElementHeader(&id, &u, &length, nullptr, 2), E_POINTER);
  EXPECT_EQ(ReadVint(&s, data, 1, nullptr, true), E_POINTER);
  EXPECT_EQ(ReadVint(nullptr, data, 1, &length, false), E_POINTER);
  EXPECT_EQ(ReadUnsigned(&u, nullptr, 1, 1), E_POINTER);
  EXPECT_EQ(ReadUnsigned(nullptr, data, 1, 1), E_POINTER);
  EXPECT_EQ(ReadFloat(&d, nullptr, 4, 4), E_POINTER);
  EXPECT_EQ(ReadFloat(nullptr, data, 4, 4), E_POINTER);
  EXPECT_EQ(ReadInt16(&i16, nullptr, 2, 2), E_POINTER);
  EXPECT_EQ(ReadByte(&b, nullptr, 1, 1), E_POINTER);
}

TEST(ReverseBytes, ReversesInPlace) {
  BYTE odd[] = {1, 2, 3, 4, 5};
  ReverseBytes(odd, 5);
  EXPECT_EQ(Bytes(odd, odd + 5), (Bytes{5, 4, 3, 2, 1}));
  BYTE even[] = {1, 2, 3, 4};
  ReverseBytes(even, 4);
  EXPECT_EQ(Bytes(even, even + 4), (Bytes{4, 3, 2, 1}));
  BYTE one[] = {9};
  ReverseBytes(one, 1);
  // Length 0 must be accepted and change nothing.
  ReverseBytes(one, 0);
  EXPECT_EQ(one[0], 9);
}

}  // namespace

// The element cursor never reads outside its range: a header cut by the end, data that runs past
// it, and the file positions it reports while stepping over, entering and resynchronising.
TEST(ElementCursor, StaysInsideItsRange) {
  // The first byte is at file position 1000, so the group's data covers 1002 to 1005 and the Void
  // starts at 1006.
  const BYTE bytes[] = {
      0xA0, 0x84,              // BlockGroup, 4 bytes
      0x9B, 0x81, 0x05,        //   BlockDuration 5
      0xEC,                    //   one byte the group's data claims but no element fills
      0xEC, 0x85, 0x00,        // Void claiming 5 bytes, 1 present
  };
  ElementCursor cursor(bytes, sizeof bytes, 1000);
  ElementHeader header;
  ASSERT_EQ(cursor.ReadHeader(&header), S_OK);
  EXPECT_EQ(header.id, 0xA0u);
  EXPECT_EQ(header.length, 2u);
  ASSERT_TRUE(cursor.Fits(header));
  // Gives a second cursor limited to the group's four data bytes; the outer one stays at 1000.
  ElementCursor inside = cursor.Inside(header);
  EXPECT_EQ(inside.Position(), 1002u);
  ElementHeader child;
  ASSERT_EQ(inside.ReadHeader(&child), S_OK);
  EXPECT_EQ(child.id, 0x9Bu);
  // The reads below reuse child, so the header needed later by the outer cursor is kept here.
  const ElementHeader duration = child;
  inside.StepOver(child);
  EXPECT_EQ(inside.Position(), 1005u);
  // The next byte in the buffer, also 0xEC, would decode as size 108, but it lies outside the
  // group and must not be read.
  EXPECT_EQ(inside.ReadHeader(&child), ERROR_MORE_DATA);  // 0xEC needs its size byte
  inside.Resync();
  EXPECT_TRUE(inside.AtEnd());
  EXPECT_EQ(inside.ReadHeader(&child), ERROR_MORE_DATA);

  // Moves this cursor past the two header bytes only, to the group's first child.
  cursor.Enter(header);
  EXPECT_EQ(cursor.Position(), 1002u);
  // The step is header plus data length, 2 + 1, so a header read by another cursor at the same
  // position serves as well.
  cursor.StepOver(duration);  // the 3-byte BlockDuration, read by the inner cursor
  cursor.Resync();
  ASSERT_EQ(cursor.ReadHeader(&header), S_OK);
  EXPECT_EQ(header.id, 0xECu);
  EXPECT_FALSE(cursor.Fits(header));
  // Reading a header does not advance, so its two bytes count along with the one data byte. This
  // also proves the Resync: at 1005 the bytes 0xEC 0xEC would pass the ID and Fits checks too, but
  // with 4 bytes remaining.
  EXPECT_EQ(cursor.Remaining(), 3u);
}
