// The splitter in the host's playback graph: file source (a file, or bytes in memory), the
// splitter, one recording sink per output pin. COM, the host classes and a private registry are
// set up once for the test program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filter/mkv_splitter.h"
#include "filter/output_pin.h"
#include "host/graph.h"

namespace nvtest {

struct PlayOptions {
  bool subtitles = true;      // the filter's m_bSubtitlesEnabled before the connection
  bool keepData = false;      // sinks keep the sample bytes
};

class FilterInGraph {
 public:
  FilterInGraph() = default;
  ~FilterInGraph();
  FilterInGraph(const FilterInGraph&) = delete;
  FilterInGraph& operator=(const FilterInGraph&) = delete;

  // Builds the graph around a source of the file at path / of the bytes. The result of
  // CPlaybackGraph::Build (the input connection's failure for a refused file).
  HRESULT OpenFile(const std::string& path, const PlayOptions& options = PlayOptions());
  HRESULT OpenBytes(const std::vector<BYTE>& bytes, const PlayOptions& options = PlayOptions());

  // Runs the graph to its completion (false on a time-out), then stops it.
  bool PlayToEnd(DWORD timeoutMs = 60000);

  // TrackNumbers of the selected track entries, in file order.
  std::vector<std::uint64_t> SelectedTracks() const;
  // The output pin of that name, null when there is none.
  CSplitterOutputPin* Pin(const std::u16string& name) const;
  // The sink connected to the output pin of that name, null when there is none.
  CSinkFilter* Sink(const std::u16string& name) const;

  CMkvSplitter* filter = nullptr;  // one reference
  std::unique_ptr<CPlaybackGraph> playback;

 private:
  HRESULT Open(IAsyncReader* reader, const PlayOptions& options);
};

}  // namespace nvtest
