// The soak: open/play/seek/stop/release cycles in one process, the module loaded through the COM
// runtime and unloaded again at the end of every cycle, as a player that opens one file after
// another does. From the first measured cycle to the last, the resident memory, the thread count
// and the open descriptors stay flat.
//
// The normal run does 60 cycles and measures from cycle 20; NV_SOAK_CYCLES=N does N (1000 for the
// long form: measured from cycle 100). The sanitizer build does 12 and leaves the resident size
// alone (its leak check at exit covers what the cycles left behind).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cli/module_host.h"
#include "host/file_reader.h"
#include "host/file_source.h"
#include "host/graph.h"
#include "platform/com/evcode.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kDefaultCycles = 12;
// The sanitizers' quarantine and shadow memory grow the resident size by design.
constexpr bool kMeasureMemory = false;
#else
constexpr int kDefaultCycles = 60;
constexpr bool kMeasureMemory = true;
#endif

int CountEntries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

long ResidentKiB() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long size = 0, resident = 0;
  const int read = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

struct Usage {
  long rssKiB;
  int threads;
  int descriptors;
};

Usage Measure() {
  // Threads just joined may linger in the list for a moment.
  int threads = CountEntries("/proc/self/task");
  for (int i = 0; i < 100 && threads > 1; ++i) {
    usleep(1000);
    const int again = CountEntries("/proc/self/task");
    if (again >= threads) break;
    threads = again;
  }
  return Usage{ResidentKiB(), threads, CountEntries("/proc/self/fd")};
}

// One cycle: load, open, play with a seek half way while running, stop, release, unload.
void Cycle(const std::string& file) {
  CModuleHost host;
  ModuleOptions options;
  options.modulePath = NV_MODULE_PATH;
  ASSERT_EQ(host.Start(options), S_OK);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(host.CreateSplitter(&filter), S_OK);
  IAsyncReader* reader = nullptr;
  ASSERT_EQ(CreateFileReader(file.c_str(), &reader), S_OK);
  CAsyncFileSource* source = nullptr;
  HRESULT hr = CAsyncFileSource::CreateFromReader(reader, FileSourceOptions(), &source);
  reader->Release();
  ASSERT_EQ(hr, S_OK);
  std::unique_ptr<CPlaybackGraph> playback;
  hr = CPlaybackGraph::Build(source, filter, [](const std::u16string&) { return SinkOptions(); }, &playback);
  source->Release();
  filter->Release();
  ASSERT_EQ(hr, S_OK);
  CFilterGraph* graph = playback->Graph();
  ASSERT_EQ(graph->SetSyncSource(nullptr), S_OK);
  ASSERT_TRUE(SUCCEEDED(graph->Run()));
  LONGLONG duration = 0;
  if (SUCCEEDED(graph->GetDuration(&duration)) && duration > 0) {
    LONGLONG half = duration / 2;
    graph->SetPositions(&half, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
  LONG code = 0;
  EXPECT_EQ(graph->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_TRUE(SUCCEEDED(graph->Stop()));
  playback.reset();
}

TEST(Soak, CyclesLeaveMemoryThreadsAndDescriptorsFlat) {
  const char* env = std::getenv("NV_SOAK_CYCLES");
  const int cycles = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : kDefaultCycles;
  const int from = cycles >= 1000 ? 100 : cycles / 3;
  const std::string file = NV_SOURCE_DIR "/samples/sample.mkv";
  Usage first{};
  for (int i = 0; i < cycles; ++i) {
    SCOPED_TRACE(testing::Message() << "cycle " << i);
    Cycle(file);
    if (HasFatalFailure()) return;
    if (i == from) first = Measure();
  }
  Usage last = Measure();
  // On a busy machine a thread just joined can linger longer than Measure looks: the count is
  // given up to 10 s to come down (a thread that outlives its graph never does).
  for (int i = 0; i < 10000 && last.threads > first.threads; ++i) {
    usleep(1000);
    last.threads = CountEntries("/proc/self/task");
  }
  std::printf("soak: %d cycles; from cycle %d: rss %ld -> %ld KiB, threads %d -> %d, descriptors %d -> %d\n",
              cycles, from, first.rssKiB, last.rssKiB, first.threads, last.threads, first.descriptors,
              last.descriptors);
  EXPECT_LE(last.threads, first.threads);
  EXPECT_LE(last.descriptors, first.descriptors);
  // Allocator caches settle within a few MiB; a leak of one file's worth per cycle does not.
  if (kMeasureMemory) {
    EXPECT_LE(last.rssKiB - first.rssKiB, 4096 + (cycles - from) * 4L);
  }
}

}  // namespace
