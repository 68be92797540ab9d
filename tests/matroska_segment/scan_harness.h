// Test harness for the Segment: drives CSegment::Parse over a file held in memory the way the
// engine's open does (window after window, each starting where the last consumed count ended,
// growing to what the Segment asks for, the end-of-file rule), records every window read, and
// summarises the resulting tree in one line so that runs with different window sizes can be
// compared.
//
// Every window is a heap block of exactly its length, so AddressSanitizer reports any read
// outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "matroska/segment.h"
#include "tests/support/ebml_writer.h"

namespace nvtest {

struct ScanOptions {
  std::uint64_t firstWindow = 0x10000;
  DWORD sourceFlags = 0;
};

struct WindowRead {
  std::uint64_t position;
  std::uint64_t length;
};

struct ScanOutcome {
  HRESULT hr = E_FAIL;     // what the open would answer for the Segment
  bool endOfFile = false;  // accepted by the end-of-file rule
  std::vector<WindowRead> reads;
  std::unique_ptr<CSegment> segment;

  // True when some window covered a byte of [begin, end).
  bool Read(std::uint64_t begin, std::uint64_t end) const;
  // One line: result, Info values, SeekHeads, track numbers, cue points, first Cluster, scan end.
  std::string Summary() const;
};

// Scans the Segment whose header (ID and size) starts at segmentPosition in file.
ScanOutcome RunSegmentScan(const Bytes& file, std::uint64_t segmentPosition,
                           const ScanOptions& options = {});

// Parses one element object from bytes holding its ID, size and data (exactly), the data in a
// heap block of its own length. position is the file position of the element's ID. Returns the
// element's Parse result; *consumed receives its consumed count when not null.
HRESULT ParseWhole(CBaseElement& element, const Bytes& bytes, std::uint64_t position = 0,
                   std::uint64_t* consumed = nullptr);

}  // namespace nvtest
