// Opens arbitrary bytes as a file: the engine's Open through a byte source over a memory
// reader. The input's last byte chooses how the source answers:
//   0x01  the source reports flag 0x100 and answers reads with coded counts
//   0x02  with 0x01: reads ahead of half the data are "not yet" there and the stream is being
//         stopped (abort flag set), so such a read gives up at once
//   0x04  the source reports flag 0x1 (the scan ends at the second Cluster)
//   0x08  reads are cut to at most 1 + 37 * (byte >> 4) bytes
// Any result outside Open's failure codes, or a success without the EBML header and a first
// Cluster, aborts. (A scan that ends early, at the second Cluster with flag 0x1 or at unknown
// bytes after the jump, finishes without the completeness test, so Info and Tracks may be
// missing after a success; the filter then finds no usable track.)
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/byte_source.h"
#include "engine/engine.h"
#include "host/memory_reader.h"

namespace {

class FuzzHost : public IMkvEngineHost {
 public:
  CByteSource* GetByteSource() override { return source; }
  double GetPlaybackRate() override { return 1.0; }
  CByteSource* source = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[size - 1];
  const std::size_t length = size - 1;

  MemoryReaderOptions options;
  DWORD flags = 0;
  bool abort = false;
  if (mode & 0x01) {
    flags |= kSourceFlagCodedReads;
    options.bCodedCounts = true;
    if (mode & 0x02) {
      options.llAvailable = static_cast<LONGLONG>(length / 2);
      options.lNotYetAnswers = -1;
      abort = true;
    }
  }
  if (mode & 0x04) flags |= 0x1;
  if (mode & 0x08) options.lMaxChunk = 1 + 37 * (mode >> 4);

  CMemoryReader* reader = CMemoryReader::CreateView(data, length, options);
  if (!reader) return 0;
  FuzzHost host;
  host.source = new CByteSource(reader);
  reader->Release();
  host.source->SetSourceFlags(flags);
  host.source->SetAbort(abort);

  HRESULT hr = S_OK;
  auto engine = std::make_unique<CMkvElementParser>(&host, &hr);
  if (hr != S_OK) std::abort();
  hr = engine->Open();
  if (hr != S_OK && hr != E_FAIL && hr != E_UNEXPECTED && hr != E_OUTOFMEMORY) std::abort();
  if (hr == S_OK) {
    const CSegment* segment = engine->m_pSegment.get();
    if (!engine->m_pEBML || !segment || !segment->m_bFirstClusterSeen || !segment->m_pFirstCluster) {
      std::abort();
    }
    if (segment->m_llFirstClusterPosition >= length) std::abort();
  } else if (engine->m_pSegment) {
    std::abort();  // a failed Segment is not kept
  }
  engine.reset();
  delete host.source;
  return 0;
}
