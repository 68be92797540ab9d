// Start-up over slow storage: the splitter in the host's playback graph over a file read through
// a reader that waits before every read (the tests' reader double), as a file on a network share
// or a source that answers one request at a time is read.
//
//   nv_bench_first FILE [--latency MS]   (default 20 ms per read)
//
// Measures the time from the connection (the file source's pin connected to the splitter: the
// open) to the first sample of every connected pin, with the graph running without a clock, and
// counts the reads until then. Prints one line:
//   ours first_sample_ms=T reads=N open_ms=T open_reads=N pins=P latency_ms=MS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_environment.h"
#include "tests/support/splitter_graph.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nv_bench_first FILE [--latency MS]\n");
    return 2;
  }
  const char* path = argv[1];
  DWORD latency = 20;
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--latency") && i + 1 < argc) latency = static_cast<DWORD>(std::max(0, std::atoi(argv[++i])));
  }
  nvtest::HostEnvironment environment("nv_bench_first");
  environment.SetUp();
  int status = 0;
  {
    nvtest::SplitterGraph graph;
    nvtest::GraphOptions options;
    options.clock = false;
    options.gated = true;
    options.readLatencyMs = latency;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    if (FAILED(graph.OpenFile(path, options))) {
      std::fprintf(stderr, "nv_bench_first: cannot open %s\n", path);
      environment.TearDown();
      return 1;
    }
    const double openMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const LONG openReads = graph.gate->Reads();
    std::vector<CSinkFilter*> sinks;
    for (const PlaybackPin& pin : graph.playback->Pins()) {
      if (SUCCEEDED(pin.hrConnect)) sinks.push_back(pin.sink);
    }
    graph.Graph()->Run();
    bool all = false;
    while (!all && Clock::now() - start < std::chrono::seconds(60)) {
      all = std::all_of(sinks.begin(), sinks.end(), [](CSinkFilter* s) { return s->SampleCount() > 0; });
      if (!all) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const LONG reads = graph.gate->Reads();
    graph.Graph()->Stop();
    if (!all) status = 1;
    std::printf("ours first_sample_ms=%.1f reads=%ld open_ms=%.1f open_reads=%ld pins=%zu latency_ms=%u\n", ms,
                static_cast<long>(reads), openMs, static_cast<long>(openReads), sinks.size(),
                static_cast<unsigned>(latency));
  }
  environment.TearDown();
  return status;
}
