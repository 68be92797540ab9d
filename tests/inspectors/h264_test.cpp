// CH264 on hand-made access units: the slice-header reads, the start-code scanner, and both forms
// of ClassifyFrame. Every input sits in a block of exactly its size (exact_buffer.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mediatype/es_h264.h"
#include "tests/inspectors/exact_buffer.h"

namespace {

using Bytes = std::vector<BYTE>;

// --- slice_type kinds and the ue(v) reads -----------------------------------------------------

TEST(H264SliceKind, EverySliceTypeAndOutOfRangeValues) {
  // Slice types 5 to 9 repeat the kinds of 0 to 4, but the repetition must stop there. A bare
  // modulo 5 would turn 10 into 0 (predicted) and 12 into 2 (intra), so the last three rows pin
  // FRAME_NONE for values above 9, up to the largest DWORD.
  const struct {
    DWORD sliceType;
    int kind;
  } rows[] = {
      {0, FRAME_PREDICTED}, {1, FRAME_BIPREDICTED}, {2, FRAME_INTRA}, {3, FRAME_PREDICTED},
      {4, FRAME_INTRA},     {5, FRAME_PREDICTED},   {6, FRAME_BIPREDICTED}, {7, FRAME_INTRA},
      {8, FRAME_PREDICTED}, {9, FRAME_INTRA},       {10, FRAME_NONE},   {12, FRAME_NONE},
      {0xFFFFFFFF, FRAME_NONE},
  };
  for (const auto& row : rows) EXPECT_EQ(H264SliceKind(row.sliceType), row.kind) << row.sliceType;
}

// An ue(v) code is n zero bits, a 1, then n value bits, and reads as 2^n - 1 plus those bits:
// 00110 has n = 2 and value bits 10, so 3 + 2 = 5. Two such codes follow each other without byte
// alignment, which is why the rows are annotated bit by bit.
TEST(ReadH264SliceStart, CodesEmulationBytesAndFailures) {
  const struct {
    const char* name;
    // Raw payload after the NAL header byte, with emulation bytes still in place; the reader has
    // to drop them itself.
    Bytes rbsp;
    bool ok;
    // In rows with ok == false this and sliceType are only fillers and are not compared.
    DWORD firstMb;
    DWORD sliceType;
  } rows[] = {
      // 1 | 00110 -> 0, 5
      {"one-bit and five-bit codes", {0x9A, 0x00}, true, 0, 5},
      // 1 | 0001000 -> 0, 7 (the slice_type x264 writes for I pictures)
      {"seven-bit code", {0x88, 0x80}, true, 0, 7},
      // 010 | 011 -> 1, 2
      {"nonzero first_mb_in_slice", {0x4C}, true, 1, 2},
      // Raw bits 22 zeros, 1, 22 zeros | 00110 with an emulation byte after each pair of zero bytes:
      // first_mb_in_slice = 2^22 - 1, slice_type = 5.
      {"emulation bytes inside both codes",
       {0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x03, 0x01, 0xA0}, true, (1u << 22) - 1, 5},
      // 00 00 03 03: only the first 0x03 is an emulation byte; the second is data (000000 1 1):
      // 22 zeros, 1, then 22 bits of which only one is there.
      {"a 0x03 right after an emulation byte is data", {0x00, 0x00, 0x03, 0x03}, false, 0, 0},
      // 32 zeros, 1, 32 bits: a code wider than 32 bits reads as the largest value; then 1 -> 0.
      {"code wider than 32 bits", {0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40}, true, 0xFFFFFFFF, 0},
      {"no bytes", {}, false, 0, 0},
      {"no terminating 1 bit", {0x00, 0x00, 0x00}, false, 0, 0},
      {"emulation byte as the last byte", {0x00, 0x00, 0x03}, false, 0, 0},
      // 1 | 00001 and the bytes end inside the code's value bits
      {"second code cut off", {0x84}, false, 0, 0},
  };
  for (const auto& row : rows) {
    const ExactBuffer buffer(row.rbsp);
    // No row expects 77, so a successful read that leaves an output unwritten fails the comparison
    // below.
    DWORD firstMb = 77;
    DWORD sliceType = 77;
    const bool ok = ReadH264SliceStart(buffer.data(), buffer.size(), &firstMb, &sliceType);
    EXPECT_EQ(ok, row.ok) << row.name;
    // What the outputs hold after a failed read is deliberately left open. A wrong return value
    // has already been reported by the line above.
    if (ok && row.ok) {
      EXPECT_EQ(firstMb, row.firstMb) << row.name;
      EXPECT_EQ(sliceType, row.sliceType) << row.name;
    }
  }
}

// --- the start-code scanner -------------------------------------------------------------------

TEST(H264FindNalUnit, StartCodesHeadersAndWantedStates) {
  // The scan state encodes progress: 1 and 2 count zero bytes seen, 5 means a complete start code
  // whose header byte has not arrived, and an accepted unit gives nal_unit_type + 6. So 0x65 (type
  // 5) yields 11, 0x67 (type 7) yields 13 and 0x73 (type 19) yields 25.
  const struct {
    const char* name;
    Bytes bytes;
    // 0 stops at the first accepted unit; another value is the state to wait for, e.g. 11 for an
    // IDR slice, and other units are passed over.
    DWORD wanted;
    int found;
    // On success the offset of the header byte, which is itself not consumed: 3 after 00 00 01, 4
    // after 00 00 00 01. On failure the whole size, since all bytes were scanned.
    LONGLONG consumed;
    DWORD state;
  } rows[] = {
      {"three-byte start code", {0x00, 0x00, 0x01, 0x65, 0x88}, 0, 1, 3, 11},
      {"four-byte start code", {0x00, 0x00, 0x00, 0x01, 0x67, 0x42}, 0, 1, 4, 13},
      {"many zeros before the 0x01", {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x09, 0xF0}, 0, 1, 6, 15},
      {"bytes before the start code", {0x12, 0x34, 0x00, 0x00, 0x01, 0x41}, 0, 1, 5, 7},
      {"one zero is no start code", {0x00, 0x01, 0x65}, 0, 0, 3, 0},
      {"start code ends the data", {0x00, 0x00, 0x01}, 0, 0, 3, 5},
      {"nal_unit_type 20 is not accepted", {0x00, 0x00, 0x01, 0x74, 0x00}, 0, 0, 5, 1},
      {"nal_unit_type 19 is accepted", {0x00, 0x00, 0x01, 0x73}, 0, 1, 3, 25},
      {"wanted state skips other units", {0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x01, 0x65}, 11, 1, 8, 11},
      {"wanted state absent", {0x00, 0x00, 0x01, 0x67, 0x42}, 11, 0, 5, 0},
      {"no bytes", {}, 0, 0, 0, 0},
  };
  for (const auto& row : rows) {
    // The scan state outlives a call, so a shared inspector would let one row's trailing zeros or
    // start code leak into the next row.
    CH264 inspector(false);
    const ExactBuffer buffer(row.bytes);
    LONGLONG consumed = -1;
    EXPECT_EQ(inspector.FindNalUnit(buffer.data(), buffer.size(), row.wanted, &consumed), row.found) << row.name;
    EXPECT_EQ(consumed, row.consumed) << row.name;
    EXPECT_EQ(inspector.m_scanState, row.state) << row.name;
  }
}

// The two zeros that end the first block leave state 2, so the 0x01 opening the second block
// completes the start code. consumed counts within the current block only: 1 there, not 4 from the
// start of both.
TEST(H264FindNalUnit, StartCodeSplitBetweenCalls) {
  CH264 inspector(false);
  const ExactBuffer first(Bytes{0x55, 0x00, 0x00});
  const ExactBuffer second(Bytes{0x01, 0x65, 0x88});
  LONGLONG consumed = -1;
  EXPECT_EQ(inspector.FindNalUnit(first.data(), first.size(), 0, &consumed), 0);
  EXPECT_EQ(consumed, 3);
  EXPECT_EQ(inspector.m_scanState, 2u);
  EXPECT_EQ(inspector.FindNalUnit(second.data(), second.size(), 0, &consumed), 1);
  EXPECT_EQ(consumed, 1);
  EXPECT_EQ(inspector.m_scanState, 11u);
}

// The reset value is also the new scan state. Only 0 clears the memory of earlier units; a nonzero
// value repositions the scanner and keeps that memory, so the two kinds of reset are not
// interchangeable.
TEST(H264ResetScanner, ZeroAlsoForgetsTheUnitsSeen) {
  CH264 inspector(false);
  const ExactBuffer sps(Bytes{0x00, 0x00, 0x01, 0x67, 0x42});
  LONGLONG consumed = 0;
  // The SPS is the first unit this inspector meets, so a single call sets both fields that the
  // resets are checked against.
  inspector.ClassifyFrame(sps.data(), sps.size(), &consumed);
  ASSERT_TRUE(inspector.m_bFirstNalSeen);
  ASSERT_EQ(inspector.m_lastNalClass, CH264::kClassSps);

  inspector.ResetScanner(2);
  EXPECT_EQ(inspector.m_scanState, 2u);
  EXPECT_TRUE(inspector.m_bFirstNalSeen);
  EXPECT_EQ(inspector.m_lastNalClass, CH264::kClassSps);

  inspector.ResetScanner(0);
  EXPECT_EQ(inspector.m_scanState, 0u);
  EXPECT_FALSE(inspector.m_bFirstNalSeen);
  EXPECT_EQ(inspector.m_lastNalClass, 0);
}

// --- ClassifyFrame, length-prefixed form ------------------------------------------------------

struct FrameRow {
  const char* name;
  Bytes bytes;
  int kind;
  // When a unit decides, the offset of its header byte; otherwise how far the walk got, which
  // differs between the two forms and is spelled out row by row.
  LONGLONG consumed;
};

// The walk goes from length field to length field until a unit decides. In the delimiter row the
// first unit takes 4 + 2 bytes and the next length field 4 more, so consumed is 10, the offset of
// 0x65. Only the low five bits of the header give the type: 0x41 and 0x01 are both type 1.
TEST(H264LengthPrefixed, ClassifiesTheFirstDecidingUnit) {
  const FrameRow rows[] = {
      {"IDR slice", {0, 0, 0, 2, 0x65, 0x88}, FRAME_KEY, 4},
      // 1 | 00110: first_mb_in_slice 0, slice_type 5
      {"P slice", {0, 0, 0, 3, 0x41, 0x9A, 0x00}, FRAME_PREDICTED, 4},
      // 1 | 010: slice_type 1
      {"B slice", {0, 0, 0, 2, 0x01, 0xA0}, FRAME_BIPREDICTED, 4},
      // 1 | 011: slice_type 2. No SPS/PPS rule in this form: an I slice stays intra.
      {"I slice after parameter sets",
       {0, 0, 0, 2, 0x67, 0x42, 0, 0, 0, 2, 0x68, 0xCE, 0, 0, 0, 2, 0x41, 0xB0}, FRAME_INTRA, 16},
      // 1 | 00100: slice_type 3; 1 | 00101: slice_type 4
      {"SP slice", {0, 0, 0, 2, 0x41, 0x90}, FRAME_PREDICTED, 4},
      {"SI slice", {0, 0, 0, 2, 0x41, 0x94}, FRAME_INTRA, 4},
      {"slice data partition A", {0, 0, 0, 2, 0x42, 0xB0}, FRAME_INTRA, 4},
      {"delimiter stepped over", {0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 2, 0x65, 0x88}, FRAME_KEY, 10},
      // 1 | 0001101: slice_type 12 decides nothing; the IDR after it does.
      {"slice_type 12 then IDR", {0, 0, 0, 2, 0x41, 0x8D, 0, 0, 0, 2, 0x65, 0x88}, FRAME_KEY, 10},
      {"emulation bytes inside the codes",
       {0, 0, 0, 10, 0x41, 0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x03, 0x01, 0xA0}, FRAME_PREDICTED, 4},
      {"only units that decide nothing", {0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 1, 0x06}, FRAME_NONE, 11},
  };
  for (const auto& row : rows) {
    CH264 inspector(true);
    const ExactBuffer buffer(row.bytes);
    LONGLONG consumed = -1;
    EXPECT_EQ(inspector.ClassifyFrame(buffer.data(), buffer.size(), &consumed), row.kind) << row.name;
    EXPECT_EQ(consumed, row.consumed) << row.name;
  }
}

// A length that overruns the data ends the walk with consumed at the end of the buffer, so
// 0xFFFFFFFF must not wrap the offset or pass for a small negative number. A slice header that
// cannot be read does the same: the row cut off by its length expects 9, the full size, not 5
// where the unit ends. A short tail instead leaves consumed at the end of the last whole unit.
TEST(H264LengthPrefixed, DamagedLengthsAndShortData) {
  const FrameRow rows[] = {
      {"length larger than the rest", {0, 0, 0, 9, 0x65, 0x88}, FRAME_NONE, 6},
      {"length with the top bit set", {0xFF, 0xFF, 0xFF, 0xFF, 0x65, 0x88}, FRAME_NONE, 6},
      {"second length larger than the rest", {0, 0, 0, 2, 0x09, 0xF0, 0, 0, 1, 0, 0x65}, FRAME_NONE, 11},
      // Four bytes or fewer after the last whole unit are not examined...
      {"four-byte tail", {0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 1}, FRAME_NONE, 6},
      // ...five are.
      {"five-byte tail", {0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 1, 0x65}, FRAME_KEY, 10},
      {"a length field alone", {0, 0, 0, 2}, FRAME_NONE, 0},
      {"no bytes", {}, FRAME_NONE, 0},
      {"slice header without a terminating bit", {0, 0, 0, 2, 0x41, 0x00}, FRAME_NONE, 6},
      {"slice unit of its header byte alone", {0, 0, 0, 1, 0x41}, FRAME_NONE, 5},
      // The unit ends after its header; the bytes after it (1 | 1, a P slice if read) belong to no
      // slice and are not read as its header.
      {"slice header cut off by its length", {0, 0, 0, 1, 0x41, 0xC0, 0, 0, 0}, FRAME_NONE, 9},
      // An empty unit has no header: the bytes after its length field are the next unit's.
      {"zero length then an IDR unit", {0, 0, 0, 0, 0, 0, 0, 2, 0x65, 0x88}, FRAME_KEY, 8},
      {"zero length then stray bytes", {0, 0, 0, 0, 0x65, 0x88}, FRAME_NONE, 4},
  };
  for (const auto& row : rows) {
    CH264 inspector(true);
    const ExactBuffer buffer(row.bytes);
    LONGLONG consumed = -1;
    EXPECT_EQ(inspector.ClassifyFrame(buffer.data(), buffer.size(), &consumed), row.kind) << row.name;
    EXPECT_EQ(consumed, row.consumed) << row.name;
  }
}

// The size of 16 is nonzero on purpose, so it is the null pointer and not an empty range that
// makes the call return early.
TEST(H264ClassifyFrame, NullDataAndNullConsumed) {
  for (const bool lengthPrefixed : {true, false}) {
    CH264 inspector(lengthPrefixed);
    LONGLONG consumed = -1;
    EXPECT_EQ(inspector.ClassifyFrame(nullptr, 16, &consumed), FRAME_NONE);
    EXPECT_EQ(consumed, -1) << "nothing written for null data";
    // consumed is optional.
    const ExactBuffer idr(lengthPrefixed ? Bytes{0, 0, 0, 2, 0x65, 0x88} : Bytes{0, 0, 1, 0x65, 0x88});
    // A start-code inspector only notes its first unit and would return FRAME_NONE for this IDR.
    // Setting the flag by hand skips that step; the length-prefixed form classifies its first unit
    // anyway.
    inspector.m_bFirstNalSeen = true;
    EXPECT_EQ(inspector.ClassifyFrame(idr.data(), idr.size(), nullptr), FRAME_KEY) << lengthPrefixed;
  }
}

// --- ClassifyFrame, start-code form -----------------------------------------------------------

// Lets a start-code inspector note its first NAL unit, as the first block the seek scan hands it
// does.
void Prime(CH264& inspector) {
  const ExactBuffer delimiter(Bytes{0x00, 0x00, 0x01, 0x09, 0xF0});
  LONGLONG consumed = 0;
  inspector.ClassifyFrame(delimiter.data(), delimiter.size(), &consumed);
  // A failing ASSERT leaves only this helper, not the test that called it, so the caller would run
  // on with an unprimed inspector.
  ASSERT_TRUE(inspector.m_bFirstNalSeen);
}

// Only the very first unit is spent on noting. Here that is the SPS, so the PPS and the IDR after
// it are handled normally in the same call, and consumed is 6 + 5 + 3 = 14, the offset of 0x65.
TEST(H264StartCode, FreshInspectorNotesItsFirstUnitOnly) {
  CH264 inspector(false);
  const ExactBuffer parameterSetsAndIdr(
      Bytes{0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x00, 0x00, 0x01, 0x65, 0x88});
  LONGLONG consumed = -1;
  EXPECT_EQ(inspector.ClassifyFrame(parameterSetsAndIdr.data(), parameterSetsAndIdr.size(), &consumed), FRAME_KEY);
  EXPECT_EQ(consumed, 14);
  EXPECT_TRUE(inspector.m_bFirstNalSeen);
  // The IDR slice that decided does not replace the class: the PPS before it stays the last one
  // recorded.
  EXPECT_EQ(inspector.m_lastNalClass, CH264::kClassPps);

  // An IDR picture as the very first unit is only noted; the same bytes again are classified.
  CH264 fresh(false);
  const ExactBuffer idr(Bytes{0x00, 0x00, 0x01, 0x65, 0x88});
  EXPECT_EQ(fresh.ClassifyFrame(idr.data(), idr.size(), &consumed), FRAME_NONE);
  EXPECT_EQ(consumed, 3);
  EXPECT_EQ(fresh.ClassifyFrame(idr.data(), idr.size(), &consumed), FRAME_KEY);
  EXPECT_EQ(consumed, 3);
}

TEST(H264StartCode, ClassifiesAccessUnits) {
  const FrameRow rows[] = {
      {"I slice with SPS and PPS",
       {0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x41, 0xB0}, FRAME_KEY, 18},
      {"I slice with a PPS only", {0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x41, 0xB0}, FRAME_INTRA, 13},
      {"I slice before the parameter sets",
       {0, 0, 1, 0x41, 0xB0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE}, FRAME_INTRA, 3},
      {"x264 P slice", {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x41, 0x9A, 0x00}, FRAME_PREDICTED, 10},
      {"B slice", {0, 0, 1, 0x01, 0xA0}, FRAME_BIPREDICTED, 3},
      {"slice data partition A", {0, 0, 1, 0x42, 0x9A}, FRAME_PREDICTED, 3},
      {"slice_type 12 then IDR", {0, 0, 1, 0x41, 0x8D, 0, 0, 1, 0x65, 0x88}, FRAME_KEY, 8},
      {"emulation bytes inside the codes",
       {0, 0, 1, 0x41, 0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x03, 0x01, 0xA0}, FRAME_PREDICTED, 3},
      {"slice header byte ends the data", {0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x41}, FRAME_NONE, 8},
      {"slice header without a terminating bit", {0, 0, 1, 0x41, 0x00, 0x00}, FRAME_NONE, 3},
      {"unaccepted unit types only", {0, 0, 1, 0x74, 0x11, 0, 0, 1, 0x60, 0x22}, FRAME_NONE, 0},
      {"no start code", {0x41, 0x9A, 0x00}, FRAME_NONE, 0},
      {"no bytes", {}, FRAME_NONE, 0},
  };
  for (const auto& row : rows) {
    CH264 inspector(false);
    // Without this, rows with a single unit, such as the B slice, would only have it noted and
    // return FRAME_NONE.
    Prime(inspector);
    const ExactBuffer buffer(row.bytes);
    LONGLONG consumed = -1;
    EXPECT_EQ(inspector.ClassifyFrame(buffer.data(), buffer.size(), &consumed), row.kind) << row.name;
    EXPECT_EQ(consumed, row.consumed) << row.name;
  }
}

TEST(H264StartCode, ParameterSetsCountOnlyWithinOneCall) {
  CH264 inspector(false);
  Prime(inspector);
  const ExactBuffer parameterSets(Bytes{0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE});
  const ExactBuffer intra(Bytes{0, 0, 1, 0x41, 0xB0});
  LONGLONG consumed = 0;
  EXPECT_EQ(inspector.ClassifyFrame(parameterSets.data(), parameterSets.size(), &consumed), FRAME_NONE);
  EXPECT_EQ(inspector.ClassifyFrame(intra.data(), intra.size(), &consumed), FRAME_INTRA);
}

// The latest parameter set or delimiter wins, so a delimiter replaces a PPS. An SEI counts as a
// delimiter only when nothing was recorded before it in the call; after an SPS it changes nothing.
// The last row expects 0 although Prime has already passed a delimiter in, so the class is that of
// the latest call alone.
TEST(H264StartCode, LastParameterOrDelimiterClass) {
  const struct {
    const char* name;
    Bytes bytes;
    LONG lastClass;
  } rows[] = {
      {"delimiter", {0, 0, 1, 0x09, 0xF0}, CH264::kClassDelimiter},
      {"SEI before anything else", {0, 0, 1, 0x06, 0x05}, CH264::kClassDelimiter},
      {"SEI after an SPS", {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x06, 0x05}, CH264::kClassSps},
      {"delimiter after a PPS", {0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x09, 0xF0}, CH264::kClassDelimiter},
      {"slices only", {0, 0, 1, 0x41, 0x8D}, 0},
  };
  for (const auto& row : rows) {
    CH264 inspector(false);
    Prime(inspector);
    const ExactBuffer buffer(row.bytes);
    LONGLONG consumed = 0;
    inspector.ClassifyFrame(buffer.data(), buffer.size(), &consumed);
    EXPECT_EQ(inspector.m_lastNalClass, row.lastClass) << row.name;
  }
}

}  // namespace
