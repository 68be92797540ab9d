// The open alone, inside one process, repeated: what a player that has already loaded the
// splitter pays for each file it opens, without the process start and the module load that one
// run of mkvsplit info also pays.
//   engine  the file reader, the byte source and the engine's Open (the head, the first
//           Cluster's headers, the Cues): the open that info lists the elements from
//   graph   the splitter in the host's playback graph: the connection that opens the file,
//           chooses the tracks and makes the pins with their media types, a sink on each pin,
//           then the graph taken down again
//
//   nv_bench_open FILE [--repeat N]   prints the median and the least time of each, in µs
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/engine_session.h"
#include "tests/support/host_environment.h"
#include "tests/support/splitter_graph.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void Print(const char* what, std::vector<double>* times) {
  std::sort(times->begin(), times->end());
  std::printf("%s median_us=%.1f min_us=%.1f runs=%zu\n", what, (*times)[times->size() / 2], times->front(),
              times->size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nv_bench_open FILE [--repeat N]\n");
    return 2;
  }
  const char* path = argv[1];
  int repeat = 200;
  if (argc > 3 && !std::strcmp(argv[2], "--repeat")) repeat = std::max(1, std::atoi(argv[3]));

  std::vector<double> engine, graph;
  for (int i = 0; i < repeat; ++i) {
    const Clock::time_point start = Clock::now();
    CEngineSession session;
    const HRESULT hr = session.Open(path);
    engine.push_back(Micros(Clock::now() - start));
    if (FAILED(hr)) {
      std::fprintf(stderr, "nv_bench_open: the engine cannot open %s: 0x%08x\n", path, static_cast<unsigned>(hr));
      return 1;
    }
  }

  nvtest::HostEnvironment environment("nv_bench_open");
  environment.SetUp();
  int status = 0;
  for (int i = 0; i < repeat && status == 0; ++i) {
    const Clock::time_point start = Clock::now();
    {
      nvtest::SplitterGraph splitter;
      nvtest::GraphOptions options;
      options.clock = false;
      if (FAILED(splitter.OpenFile(path, options))) status = 1;
    }
    graph.push_back(Micros(Clock::now() - start));
  }
  environment.TearDown();
  if (status != 0) {
    std::fprintf(stderr, "nv_bench_open: the splitter cannot open %s\n", path);
    return status;
  }
  Print("engine", &engine);
  Print("graph", &graph);
  return 0;
}
