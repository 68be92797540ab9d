// Feeds an opened engine the cluster data of its file, chunk by chunk, under ParseData's
// hand-over contract: the bytes the engine did not finish with stay in front of the next chunk,
// contiguous in memory, at the file position that follows the consumed ones. It stands in for
// the filter's data path (pull reader, input allocator, Receive) where the engine runs alone.
//
// Reading starts at the Segment's first Cluster and ends at its scan end (the end of the cluster
// data), or earlier when *endRequested becomes set (the stop bookkeeping). The first chunk is
// flagged as a discontinuity. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/byte_source.h"
#include "engine/engine.h"

class CClusterFeeder {
 public:
  static constexpr LONG kChunkSize = 0x10000;

  // Reads [first Cluster, scan end) through source in chunks of chunkSize bytes and hands them
  // to engine->ParseData. S_OK at the end of the range or once *endRequested is set (may be
  // null); a read failure or a ParseData failure is returned.
  HRESULT Run(CMkvElementParser* engine, CByteSource* source, const BOOL* endRequested,
              LONG chunkSize = kChunkSize);

  // Bytes read from the file by the last Run.
  std::uint64_t BytesRead() const { return m_llBytesRead; }

 private:
  // Makes the buffer at least capacity bytes, keeping keep bytes from keepFrom at its start.
  bool Reserve(std::size_t capacity, std::size_t keepFrom = 0, std::size_t keep = 0);

  // Grows on demand (never zero-filled: every byte is read before it is parsed).
  std::unique_ptr<BYTE[]> m_buffer;
  std::size_t m_capacity = 0;
  std::uint64_t m_llBytesRead = 0;
};
