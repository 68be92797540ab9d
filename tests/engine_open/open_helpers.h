// Opening bytes with the engine in tests: a host double that hands the engine a byte source over
// a memory reader, and the reader's record of what the open read.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/byte_source.h"
#include "engine/engine.h"
#include "engine/engine_host.h"
#include "host/memory_reader.h"

namespace enginetest {

class TestHost : public IMkvEngineHost {
 public:
  CByteSource* GetByteSource() override { return source; }
  double GetPlaybackRate() override { return rate; }
  CByteSource* source = nullptr;
  double rate = 1.0;
};

// One opened (or refused) file: the reader, its byte source, the host and the engine.
struct OpenedFile {
  OpenedFile() = default;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile() {
    engine.reset();
    delete host.source;
    if (reader) reader->Release();
  }

  HRESULT hr = E_FAIL;
  CMemoryReader* reader = nullptr;
  TestHost host;
  std::unique_ptr<CMkvElementParser> engine;

  CSegment* Segment() const { return engine ? engine->Segment() : nullptr; }
  std::vector<MemoryReaderRead> Reads() const { return reader->GetReads(); }
  MemoryReaderStats Stats() const { return reader->GetStats(); }
};

// Serves data (not copied: it must outlive the result) through a memory reader with the given
// options and source flags, and runs the engine's Open with reads recorded. wholeClusterReads:
// the engine's reference open, which reads every Cluster it meets whole.
inline std::unique_ptr<OpenedFile> OpenBytes(const std::vector<std::uint8_t>& data,
                                             const MemoryReaderOptions& options = MemoryReaderOptions(),
                                             DWORD sourceFlags = 0, bool wholeClusterReads = false) {
  auto file = std::make_unique<OpenedFile>();
  file->reader = CMemoryReader::CreateView(data.data(), data.size(), options);
  file->reader->SetRecording(true);
  file->host.source = new CByteSource(file->reader);
  file->host.source->SetSourceFlags(sourceFlags);
  HRESULT hr = S_OK;
  file->engine = std::make_unique<CMkvElementParser>(&file->host, &hr);
  file->engine->m_bWholeClusterReads = wholeClusterReads;
  if (SUCCEEDED(hr)) hr = file->engine->Open();
  file->hr = hr;
  return file;
}

}  // namespace enginetest
