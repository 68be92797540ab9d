/*
 * Runs a Segment scan over an in-memory file and condenses what it found into text. RunSegmentScan
 * decodes the element header, then calls Parse on one CSegment again and again; the state kept in
 * that object carries the scan from window to window. Each window is logged in the outcome, which
 * Read later queries for overlap. Summary prints the parsed tree but not the windows, so scans
 * that read differently can still compare equal. ParseWhole makes a single Parse call on one
 * separate element.
 */
#include "tests/matroska_segment/scan_harness.h"

#include <algorithm>
#include <sstream>

namespace nvtest {

bool ScanOutcome::Read(std::uint64_t begin, std::uint64_t end) const {
  for (const WindowRead& r : reads) {
    // Both ranges are half-open, so touching is no overlap: a window of 50 bytes at 100 matches
    // [149, 150) but not [150, 200).
    if (r.position < end && begin < r.position + r.length) return true;
  }
  return false;
}

std::string ScanOutcome::Summary() const {
  std::ostringstream s;
  s << "hr=" << std::hex << static_cast<std::uint32_t>(hr) << std::dec << " eof=" << endOfFile;
  if (!segment) return s.str();
  const CSegment& seg = *segment;
  if (seg.m_pInfo) {
    s << " info=" << seg.m_pInfo->TimecodeScale() << "/" << seg.m_pInfo->Duration();
  } else {
    s << " info=none";
  }
  s << " seekheads=" << seg.m_seekHeads.Count() << " tracks=[";
  for (const CTracks* tracks : seg.m_tracksList) {
    s << "(";
    for (const CTrackEntry* entry : tracks->m_entries) s << entry->m_trackNumber << ",";
    s << ")";
  }
  s << "] cues=[";
  for (const CCues* cues : seg.m_cuesList) {
    s << "(";
    for (const CCuePoint* point : cues->CuePoints()) s << point->CueTime() << ",";
    s << ")";
  }
  s << "] firstCluster=";
  if (seg.m_bFirstClusterSeen) {
    s << seg.m_llFirstClusterPosition << "@" << seg.m_llFirstClusterTimecode;
  } else {
    s << "none";
  }
  s << " scanEnd=" << seg.m_llScanEnd << " seekScanDone=" << seg.m_bSeekScanDone;
  return s.str();
}

ScanOutcome RunSegmentScan(const Bytes& file, std::uint64_t segmentPosition,
                           const ScanOptions& options) {
  ScanOutcome out;
  const std::uint64_t fileLength = file.size();
  ElementId id = 0;
  std::uint64_t idLength = 0, size = 0, sizeLength = 0;
  if (ReadElementId(&id, file.data() + segmentPosition, fileLength - segmentPosition,
                    &idLength) != S_OK ||
      ReadElementSize(&size, file.data() + segmentPosition + idLength,
                      fileLength - segmentPosition - idLength, &sizeLength) != S_OK) {
    // An undecodable header leaves hr at its initial E_FAIL and segment null, which Summary checks
    // before it looks at the tree.
    return out;
  }
  out.segment = std::make_unique<CSegment>();
  CSegment& seg = *out.segment;
  std::uint64_t pos = segmentPosition + idLength + sizeLength;
  seg.SetDataPosition(pos);
  seg.SetDataSize(size);
  seg.m_dwSourceFlags = options.sourceFlags;

  std::uint64_t windowSize = options.firstWindow;
  std::uint64_t needed = windowSize;
  // No real window starts at the all-ones position, so the first pass never counts as a repeat.
  WindowRead last{~std::uint64_t{0}, 0};
  // Far more calls than any fixture needs: a scan that does not progress is a failure.
  for (int call = 0; call < 1000000; ++call) {
    // The window only ever grows; a smaller request keeps the present size.
    if (needed > windowSize) {
      // A request of 52428783 + 65536 = 52494319 bytes exceeds 0x3200000 (52428800) and ends the
      // scan here.
      if (needed >= (std::uint64_t{1} << 32) || needed > 0x3200000) {
        out.hr = E_UNEXPECTED;
        return out;
      }
      windowSize = needed;
    }
    if (pos >= fileLength) break;
    const std::uint64_t length = std::min(windowSize, fileLength - pos);
    if (last.position == pos && last.length == length) {
      out.hr = E_FAIL;  // the same window again would give the same answer
      return out;
    }
    last = {pos, length};
    out.reads.push_back(last);

    std::unique_ptr<BYTE[]> window(new BYTE[length]);
    std::copy_n(file.data() + pos, length, window.get());
    std::uint64_t consumed = 0;
    HRESULT hr = seg.Parse(window.get(), length, size, pos, &needed, &consumed);
    if (FAILED(hr)) {
      out.hr = hr;
      return out;
    }
    if (hr == S_OK) {
      out.hr = S_OK;
      return out;
    }
    // ERROR_MORE_DATA is a positive code that FAILED does not catch, so it gets this far and is
    // the one result that continues the loop.
    if (hr != ERROR_MORE_DATA) {
      out.hr = hr;
      return out;
    }
    if (seg.m_llRescanFrom != 0) {
      // The jump over the clusters missed what its entry named: the scan goes on from where it
      // jumped.
      pos = seg.m_llRescanFrom;
      // Cleared so that the next pass advances by consumed again instead of returning to the same
      // place.
      seg.m_llRescanFrom = 0;
      continue;
    }
    const bool windowReachesEnd = pos + length >= fileLength;
    // With consumed at 0 the position stays put, and only a larger needed size makes the next
    // window differ. A count reaching past the file's end leaves the loop.
    if (consumed < fileLength - pos && !windowReachesEnd) {
      pos += consumed;
      continue;
    }
    break;
  }
  // The end-of-file rule: the data asked for does not exist.
  if (seg.m_bFirstClusterSeen && (seg.IsComplete() || seg.IndexNamesMissingHead())) {
    seg.m_llScanEnd = fileLength;
    out.endOfFile = true;
    out.hr = S_OK;
  } else {
    out.hr = E_FAIL;
  }
  return out;
}

HRESULT ParseWhole(CBaseElement& element, const Bytes& bytes, std::uint64_t position,
                   std::uint64_t* consumed) {
  ElementId id = 0;
  std::uint64_t idLength = 0, size = 0, sizeLength = 0;
  if (ReadElementId(&id, bytes.data(), bytes.size(), &idLength) != S_OK) return E_INVALIDARG;
  if (ReadElementSize(&size, bytes.data() + idLength, bytes.size() - idLength, &sizeLength) !=
      S_OK) {
    return E_INVALIDARG;
  }
  const std::uint64_t header = idLength + sizeLength;
  // The bytes present and the declared size are passed separately, so Parse sees any mismatch
  // between them.
  const std::uint64_t length = bytes.size() - header;
  std::unique_ptr<BYTE[]> data(new BYTE[length ? length : 1]);
  std::copy_n(bytes.data() + header, length, data.get());
  std::uint64_t used = 0;
  HRESULT hr = element.Parse(data.get(), length, size, position + header, nullptr, &used);
  // Also written when Parse fails, but left untouched when the header cannot be decoded.
  if (consumed) *consumed = used;
  return hr;
}

}  // namespace nvtest
