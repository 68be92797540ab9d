#include "cli/cluster_feeder.h"

#include <cstring>
#include <new>

bool CClusterFeeder::Reserve(std::size_t capacity, std::size_t keepFrom, std::size_t keep) {
  if (capacity <= m_capacity) return true;
  std::unique_ptr<BYTE[]> grown(new (std::nothrow) BYTE[capacity]);
  if (!grown) return false;
  if (keep) std::memcpy(grown.get(), m_buffer.get() + keepFrom, keep);
  m_buffer = std::move(grown);
  m_capacity = capacity;
  return true;
}

HRESULT CClusterFeeder::Run(CMkvElementParser* engine, CByteSource* source,
                            const BOOL* endRequested, LONG chunkSize) {
  if (!engine || !source || !engine->m_pSegment) return E_POINTER;
  if (chunkSize <= 0) return E_INVALIDARG;
  m_llBytesRead = 0;

  const CSegment* segment = engine->m_pSegment.get();
  LONGLONG position = static_cast<LONGLONG>(segment->m_llFirstClusterPosition);
  LONGLONG end = static_cast<LONGLONG>(segment->m_llScanEnd);
  const LONGLONG fileLength = engine->m_llFileLength;
  if (end <= position || end > fileLength) end = fileLength;

  // The pending bytes live at [pendingStart, writeEnd) of the buffer. New chunks are appended
  // behind them; they move to the front only when the buffer's end is near, so a frame larger
  // than a chunk is not copied again for every chunk it spans.
  const std::size_t chunk = static_cast<std::size_t>(chunkSize);
  // Eight chunks: the pending tail (usually part of one frame) moves to the front once every few
  // chunks, and the buffer stays small enough to stay in the cache.
  if (!Reserve(chunk * 8)) return E_OUTOFMEMORY;
  std::size_t pendingStart = 0;
  std::size_t writeEnd = 0;
  LONGLONG parsePosition = position;  // file position of the first pending byte
  engine->m_bDiscontinuity = TRUE;

  while (position < end) {
    if (endRequested && *endRequested) break;
    if (writeEnd + chunk > m_capacity) {
      const std::size_t pending = writeEnd - pendingStart;
      if (pending + chunk > m_capacity) {
        // Only an element the engine waits for can grow the tail this far; it never waits for
        // more than kMaxPendingBytes.
        if (pending + chunk > CMkvElementParser::kMaxPendingBytes + 2 * chunk) return E_FAIL;
        if (!Reserve((pending + chunk) * 2, pendingStart, pending)) return E_OUTOFMEMORY;
      } else {
        std::memmove(m_buffer.get(), m_buffer.get() + pendingStart, pending);
      }
      pendingStart = 0;
      writeEnd = pending;
    }
    LONGLONG want = end - position;
    if (want > chunkSize) want = chunkSize;
    HRESULT hr = source->ReadAt(m_buffer.get() + writeEnd, static_cast<LONG>(want), position);
    if (FAILED(hr)) return hr;
    position += want;
    writeEnd += static_cast<std::size_t>(want);
    m_llBytesRead += static_cast<std::uint64_t>(want);

    ULONG consumed = 0;
    hr = engine->ParseData(m_buffer.get() + pendingStart,
                           static_cast<LONG>(writeEnd - pendingStart), parsePosition, &consumed);
    if (hr != S_OK) return hr;
    pendingStart += consumed;
    parsePosition += consumed;
    if (pendingStart == writeEnd) pendingStart = writeEnd = 0;
  }
  return S_OK;
}
