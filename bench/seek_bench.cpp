// The seek benchmark: the splitter in the host's playback graph over a file, sought while it runs.
//
//   nv_bench_seek FILE [--seeks N]
//
// The graph runs without a clock (samples go at once). For N targets spread over the file's
// duration it calls SetPositions on the graph and measures the bytes the seek itself read (the
// kernel's read count of the calling thread, on which the seek's reads run) against the size of
// the Cluster the seek lands in, and the latency from SetPositions to the first sample of every
// connected pin. Prints one line per seek and the medians and maxima.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ebml/primitives.h"
#include "engine/engine.h"
#include "matroska/segment_info.h"
#include "tests/support/host_environment.h"
#include "tests/support/splitter_graph.h"

namespace {

std::uint64_t ThreadReadChars() {
  std::FILE* f = std::fopen("/proc/thread-self/io", "r");
  if (f == nullptr) return 0;
  char line[128];
  unsigned long long value = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "rchar: %llu", &value) == 1) break;
  }
  std::fclose(f);
  return value;
}

// The whole size (header and data) of the top-level element that holds position, walking the
// elements from first (the first Cluster) by their headers; 0 when it cannot be found.
std::uint64_t ClusterSizeAround(const char* path, std::uint64_t first, std::uint64_t position) {
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return 0;
  std::uint64_t at = first, found = 0;
  while (at <= position) {
    BYTE header[16] = {};
    const ssize_t n = ::pread(fd, header, sizeof header, static_cast<off_t>(at));
    if (n <= 0) break;
    ElementId id = 0;
    std::uint64_t size = 0, headerLength = 0;
    if (ReadElementHeader(&id, &size, &headerLength, header, static_cast<std::uint64_t>(n)) != S_OK) break;
    if (position < at + headerLength + size) {
      found = headerLength + size;
      break;
    }
    at += headerLength + size;
  }
  ::close(fd);
  return found;
}

template <class T>
T Median(std::vector<T> v) {
  if (v.empty()) return T();
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nv_bench_seek FILE [--seeks N]\n");
    return 2;
  }
  const char* path = argv[1];
  int seeks = 9;
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seeks") && i + 1 < argc) seeks = std::max(1, std::atoi(argv[++i]));
  }
  nvtest::HostEnvironment environment("nv_bench_seek");
  environment.SetUp();
  int status = 0;
  {
    nvtest::SplitterGraph graph;
    nvtest::GraphOptions options;
    options.clock = false;
    if (FAILED(graph.OpenFile(path, options))) {
      std::fprintf(stderr, "nv_bench_seek: cannot open %s\n", path);
      environment.TearDown();
      return 1;
    }
    const CSegment* segment = graph.filter->Engine()->Segment();
    const double seconds = segment->m_pInfo ? static_cast<double>(segment->m_pInfo->StreamLength()) / 1e7 : 0;
    std::vector<std::u16string> pins;
    for (const PlaybackPin& pin : graph.playback->Pins()) {
      if (SUCCEEDED(pin.hrConnect)) pins.push_back(pin.name);
    }
    CFilterGraph* g = graph.Graph();
    g->Run();
    graph.WaitForEnd(60000);

    std::vector<double> latencies;
    std::vector<std::int64_t> overs;
    std::vector<std::uint64_t> reads;
    std::printf("%-9s %12s %12s %12s %10s\n", "target s", "read bytes", "cluster", "over", "latency ms");
    for (int i = 0; i < seeks; ++i) {
      const double target = seconds * (i + 0.5) / seeks;
      LONGLONG current = static_cast<LONGLONG>(target * 1e7);
      LONGLONG stop = 0;
      const std::uint64_t before = ThreadReadChars();
      const auto start = std::chrono::steady_clock::now();
      const HRESULT hr = g->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
      const std::uint64_t read = ThreadReadChars() - before;
      bool all = false;
      while (SUCCEEDED(hr) && !all && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        all = true;
        for (const std::u16string& name : pins) {
          bool sample = false;
          for (const SinkEvent& e : graph.LastSegment(name)) sample = sample || e.kind == SinkEventKind::Sample;
          all = all && sample;
        }
        if (!all) std::this_thread::yield();
      }
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      const std::int64_t position = graph.filter->Engine()->m_seekResult.position;
      const std::uint64_t cluster =
          position >= 0 ? ClusterSizeAround(path, segment->m_llFirstClusterPosition, static_cast<std::uint64_t>(position)) : 0;
      const std::int64_t over = static_cast<std::int64_t>(read) - static_cast<std::int64_t>(cluster);
      if (FAILED(hr) || !all) {
        std::printf("%-9.2f seek failed (0x%08x) or a pin got no sample\n", target, static_cast<unsigned>(hr));
        status = 1;
        continue;
      }
      std::printf("%-9.2f %12" PRIu64 " %12" PRIu64 " %12" PRId64 " %10.2f\n", target, read, cluster, over, ms);
      latencies.push_back(ms);
      overs.push_back(over);
      reads.push_back(read);
      graph.WaitForEnd(60000);
    }
    if (!latencies.empty()) {
      std::printf("seeks %zu: read bytes median %" PRIu64 " max %" PRIu64 "; over the cluster median %" PRId64
                  " max %" PRId64 " (bound 65536); latency median %.2f ms max %.2f ms\n",
                  latencies.size(), Median(reads), *std::max_element(reads.begin(), reads.end()), Median(overs),
                  *std::max_element(overs.begin(), overs.end()), Median(latencies),
                  *std::max_element(latencies.begin(), latencies.end()));
    }
    g->Stop();
  }
  environment.TearDown();
  return status;
}
