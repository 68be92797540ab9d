// Scans arbitrary bytes as the data of a Segment, window by window as the engine's open does,
// with a first window chosen by the input. The input's last two bytes choose:
//   bits 0..13  the first window: 16 + value bytes
//   bit 14      the source reports flag 0x1 (the scan ends at the second Cluster)
//   bit 15      the Segment's size is the all-ones unknown size instead of the data's length
// Any result outside the open's codes aborts, as does a success without a first Cluster, or a
// tree that differs from the one the whole data in one window gives (where a window ends must
// not matter; a window request over the open's cap is the one answer that depends on it).
#include <cstdint>
#include <cstdlib>

#include "tests/matroska_segment/scan_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned mode = data[size - 2] | (data[size - 1] << 8);
  const std::size_t length = size - 2;

  nvtest::Bytes file = {0x18, 0x53, 0x80, 0x67, 0x01};  // Segment ID, 8-byte size
  const std::uint64_t declared =
      (mode & 0x8000) ? 0x00FFFFFFFFFFFFFF : static_cast<std::uint64_t>(length);
  for (int shift = 48; shift >= 0; shift -= 8) {
    file.push_back(static_cast<std::uint8_t>(declared >> shift));
  }
  file.insert(file.end(), data, data + length);

  nvtest::ScanOptions options;
  options.firstWindow = 16 + (mode & 0x3FFF);
  options.sourceFlags = (mode & 0x4000) ? 0x1 : 0;
  const nvtest::ScanOutcome out = nvtest::RunSegmentScan(file, 0, options);
  if (out.hr != S_OK && out.hr != E_FAIL && out.hr != E_UNEXPECTED && out.hr != E_OUTOFMEMORY) {
    std::abort();
  }
  if (out.hr == S_OK) {
    const CSegment& segment = *out.segment;
    if (!segment.m_bFirstClusterSeen || !segment.m_pFirstCluster) std::abort();
    if (segment.m_llFirstClusterPosition >= file.size()) std::abort();
  }

  // A first window that holds the whole file reads exactly what the reference reads: the same
  // scan, nothing to compare.
  if (options.firstWindow >= file.size()) return 0;
  nvtest::ScanOptions whole = options;
  whole.firstWindow = file.size();
  const nvtest::ScanOutcome reference = nvtest::RunSegmentScan(file, 0, whole);
  if (out.hr != E_UNEXPECTED && reference.hr != E_UNEXPECTED &&
      out.Summary() != reference.Summary()) {
    std::abort();
  }
  return 0;
}
