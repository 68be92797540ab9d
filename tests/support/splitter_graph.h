// The splitter in the host's playback graph: file source (a file, bytes in memory, or a file read
// through a gated reader), the splitter, one recording sink per output pin. Options choose what
// the tests need: subtitles, sinks that keep the bytes or pace to the clock, a graph without a
// clock, the gated reader. COM, the host classes and a private registry are set up once for the
// test program that links this rig.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filter/mkv_splitter.h"
#include "filter/output_pin.h"
#include "host/graph.h"
#include "tests/support/reader_double.h"

namespace nvtest {

struct GraphOptions {
  bool subtitles = true;  // the filter's subtitle switch before the connection
  bool keepData = false;  // sinks keep the sample bytes
  bool pace = false;      // sinks pace to the graph's clock
  bool clock = true;      // false: the graph has no clock from the open on (samples go at once)
  bool gated = false;     // the source reads the file through a CReaderDouble (SplitterGraph::gate)
  DWORD readLatencyMs = 0;  // with gated: the double's latency before every read, from the open on
  // Called by the sink of each pin for every record it stores (SinkOptions::onEvent), with the
  // pin's name; none when empty.
  std::function<void(const std::u16string& pin, const SinkEvent& event)> onEvent;
};

class SplitterGraph {
 public:
  SplitterGraph() = default;
  ~SplitterGraph();
  SplitterGraph(const SplitterGraph&) = delete;
  SplitterGraph& operator=(const SplitterGraph&) = delete;

  // Builds the graph around a source of the file at path / of the bytes. The result of
  // CPlaybackGraph::Build (the input connection's failure for a refused file).
  HRESULT OpenFile(const std::string& path, const GraphOptions& options = GraphOptions());
  HRESULT OpenBytes(const std::vector<BYTE>& bytes, const GraphOptions& options = GraphOptions());
  HRESULT Open(const std::string& path, const GraphOptions& options = GraphOptions()) {
    return OpenFile(path, options);
  }

  // Runs the graph without a clock to its completion (false on a time-out), then stops it.
  bool PlayToEnd(DWORD timeoutMs = 60000);

  CFilterGraph* Graph() const { return playback->Graph(); }
  // TrackNumbers of the selected track entries, in file order.
  std::vector<std::uint64_t> SelectedTracks() const;
  // The output pin of that name, null when there is none.
  CSplitterOutputPin* Pin(const std::u16string& name) const;
  // The sink connected to the output pin of that name, null when there is none.
  CSinkFilter* Sink(const std::u16string& name) const;
  // The pin's IMediaSeeking (one reference; release it), null when the pin gives none.
  IMediaSeeking* Seeking(const std::u16string& name) const;
  // Every connected sink has seen end of stream since its last flush.
  bool WaitForEnd(DWORD timeoutMs) const;
  // The events of a sink from its last EndFlush on (all of them without a flush).
  std::vector<SinkEvent> LastSegment(const std::u16string& name) const;

  CMkvSplitter* filter = nullptr;  // one reference
  std::unique_ptr<CPlaybackGraph> playback;
  CReaderDouble* gate = nullptr;  // one reference, with GraphOptions::gated

 private:
  HRESULT Build(IAsyncReader* reader, const GraphOptions& options);
};

}  // namespace nvtest
