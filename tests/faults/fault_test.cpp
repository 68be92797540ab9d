// Faults injected into the splitter in the host's graph, and what must hold for each: no crash, no
// hang (the graph completes, or aborts with EC_ERRORABORT, within its time-out), a result code
// where a call fails, the graph stoppable and releasable, no thread of the filter left behind
// (and, under the sanitizer build, no leak).
//   - the byte source: a read that fails at a chosen call (during the open, while streaming, in
//     a seek while running), reads that come back short;
//   - allocations: the Nth allocation of the whole open/play/seek/stop/release fails, for every N
//     up to the count of a clean run (a stride beyond the first ones; NV_FAULTS_ALL=1: every N);
//   - downstream: a sink that refuses the types, one that holds every sample it gets (the
//     splitter's allocators run dry) and one whose Receive fails from a chosen sample on.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/mkv_splitter.h"
#include "host/file_source.h"
#include "host/graph.h"
#include "host/memory_reader.h"
#include "tests/support/host_environment.h"

// ---- allocations that fail on request --------------------------------------------------------
// Every non-throwing allocation (what the module's code uses) is counted while counting is on;
// the one with the armed index answers null.
namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<long> g_failAt{-1};
std::atomic<long> g_failed{0};

bool FailThisAllocation() {
  if (!g_counting.load(std::memory_order_relaxed)) return false;
  const long index = g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (index == g_failAt.load(std::memory_order_relaxed)) {
    g_failed.fetch_add(1);

    return true;
  }
  return false;
}
}  // namespace

// The non-throwing forms over the ordinary ones, so that every pair still matches.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (FailThisAllocation()) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (FailThisAllocation()) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete[](p); }

namespace {

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new nvtest::HostEnvironment("nv_faults"));

std::vector<BYTE> SampleFile() {
  std::ifstream in(NV_SOURCE_DIR "/samples/sample.mkv", std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int ThreadCount() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// No thread of the graph outlives it (a joined thread may linger in the list for a moment, longer
// when the machine is busy: up to 10 s).
bool ThreadsBackTo(int count) {
  for (int i = 0; i < 5000; ++i) {
    if (ThreadCount() <= count) return true;
    usleep(2000);
  }
  return false;
}

struct Faulted {
  MemoryReaderOptions reader;
  SinkOptions sink;
  // A seek while running, to this fraction of the duration; negative: none.
  double seekTo = -1;
  // How long the run may take to complete.
  DWORD waitMs = 20000;
};

struct Outcome {
  HRESULT hrBuild = E_FAIL;
  bool completed = true;   // WaitForCompletion answered within its time-out (or nothing ran)
  LONG code = 0;           // EC_COMPLETE or EC_ERRORABORT when completed
  HRESULT hrStop = S_OK;
  HRESULT hrWait = S_OK;
  std::size_t samples = 0;
  ULONG reads = 0;
};

// Builds the graph over the bytes, runs it without a clock to its end (with the seek), stops and
// releases everything. Failures along the way are recorded, never asserted here.
Outcome Play(const std::vector<BYTE>& file, const Faulted& run) {
  Outcome out;
  CMemoryReader* reader = CMemoryReader::CreateView(file.data(), file.size(), run.reader);
  if (reader == nullptr) return out;
  CAsyncFileSource* source = nullptr;
  HRESULT hr = CAsyncFileSource::CreateFromReader(reader, FileSourceOptions(), &source);
  if (FAILED(hr)) {
    reader->Release();
    out.hrBuild = hr;
    return out;
  }
  CMkvSplitter* filter = new (std::nothrow) CMkvSplitter(nullptr, &hr);
  if (filter == nullptr) {
    source->Release();
    reader->Release();
    out.hrBuild = E_OUTOFMEMORY;
    return out;
  }
  filter->AddRef();
  std::unique_ptr<CPlaybackGraph> playback;
  std::vector<CSinkFilter*> sinks;
  if (SUCCEEDED(hr)) {
    hr = CPlaybackGraph::Build(source, filter, [&run](const std::u16string&) { return run.sink; }, &playback);
  }
  source->Release();
  out.hrBuild = hr;
  if (SUCCEEDED(hr)) {
    CFilterGraph* graph = playback->Graph();
    graph->SetSyncSource(nullptr);
    // With no sink connected (an allocation of the host's own failed, or every type refused)
    // there is no renderer to complete: the graph only runs and stops.
    bool connected = false;
    for (const PlaybackPin& pin : playback->Pins()) connected = connected || SUCCEEDED(pin.hrConnect);
    if (SUCCEEDED(graph->Run()) && connected) {
      if (run.seekTo >= 0) {
        LONGLONG duration = 0;
        if (SUCCEEDED(graph->GetDuration(&duration))) {
          LONGLONG position = static_cast<LONGLONG>(static_cast<double>(duration) * run.seekTo);
          graph->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        }
      }
      out.hrWait = graph->WaitForCompletion(run.waitMs, &out.code);
      out.completed = out.hrWait == S_OK;
      if (!out.completed && (run.sink.lHoldSamples > 0 || run.sink.hrFail == S_FALSE)) {
        // A sink that holds samples, or one that asked for no more (S_FALSE), keeps the graph
        // from completing: it is stopped as it is.
        out.completed = true;
        out.code = 0;
      }
    }
    out.hrStop = graph->Stop();
    for (const PlaybackPin& pin : playback->Pins()) {
      if (pin.sink != nullptr) out.samples += pin.sink->SampleCount();
    }
  } else {
    out.completed = true;
    out.hrStop = S_OK;
  }
  playback.reset();
  filter->Release();
  out.reads = reader->GetStats().cReads;
  reader->Release();
  return out;
}

// What every faulted run must show.
void ExpectClean(const Outcome& out, int threadsBefore) {
  EXPECT_TRUE(out.completed) << "the graph hung (build 0x" << std::hex << out.hrBuild << ", wait 0x" << out.hrWait
                             << ", " << std::dec << out.samples << " samples)";
  if (out.completed && out.code != 0) {
    EXPECT_TRUE(out.code == EC_COMPLETE || out.code == EC_ERRORABORT) << out.code;
  }
  EXPECT_TRUE(SUCCEEDED(out.hrStop)) << std::hex << out.hrStop;
  EXPECT_TRUE(ThreadsBackTo(threadsBefore)) << "a thread outlived the graph";
}

TEST(Faults, ACleanRunDeliversAndLeavesNoThread) {
  const std::vector<BYTE> file = SampleFile();
  ASSERT_FALSE(file.empty());
  // A first run, so that threads a runtime starts once per process (the thread sanitizer's) are
  // there before the count.
  Play(file, Faulted());
  const int threads = ThreadCount();
  const Outcome out = Play(file, Faulted());
  EXPECT_EQ(out.hrBuild, S_OK);
  EXPECT_EQ(out.code, EC_COMPLETE);
  EXPECT_GT(out.samples, 0u);
  ExpectClean(out, threads);
}

// A read that fails at call N, for every call of a clean run: a failure during the open is the
// connection's result code; later ones end the stream (EC_COMPLETE, or EC_ERRORABORT).
TEST(Faults, AReadThatFailsAtAnyCall) {
  const std::vector<BYTE> file = SampleFile();
  const int threads = ThreadCount();
  Faulted clean;
  clean.seekTo = 0.5;
  const ULONG reads = Play(file, clean).reads;
  ASSERT_GT(reads, 0u);
  int refused = 0;
  for (const HRESULT failure : {E_FAIL, HRESULT(0x8007001E) /* read fault */}) {
    for (ULONG n = 0; n < reads + 2; ++n) {
      SCOPED_TRACE(testing::Message() << "read " << n << " of " << reads << " fails with " << std::hex << failure);
      Faulted run = clean;
      run.reader.lFailReadIndex = static_cast<LONG>(n);
      run.reader.hrReadFailure = failure;
      const Outcome out = Play(file, run);
      if (FAILED(out.hrBuild)) ++refused;
      ExpectClean(out, threads);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(refused, 0) << "no failure landed in the open";
}

// Every read from a position on fails: streaming stops there, and a seek while running whose
// reads land beyond it fails without a hang.
TEST(Faults, ReadsFailingFromAPosition) {
  const std::vector<BYTE> file = SampleFile();
  const int threads = ThreadCount();
  for (const double from : {0.02, 0.3, 0.6, 0.95}) {
    for (const double seek : {-1.0, 0.1, 0.8}) {
      SCOPED_TRACE(testing::Message() << "reads fail from " << from << ", seek to " << seek);
      Faulted run;
      run.reader.llFailFromPosition = static_cast<LONGLONG>(static_cast<double>(file.size()) * from);
      run.seekTo = seek;
      ExpectClean(Play(file, run), threads);
    }
  }
}

// Reads that come back short (a few bytes at a time, answered S_FALSE or with the coded count):
// the file is refused or plays; nothing hangs.
TEST(Faults, ShortReads) {
  const std::vector<BYTE> file = SampleFile();
  const int threads = ThreadCount();
  for (const LONG chunk : {1L, 100L, 4096L, 65535L}) {
    for (const bool coded : {false, true}) {
      SCOPED_TRACE(testing::Message() << "reads of at most " << chunk << (coded ? " (coded)" : ""));
      Faulted run;
      run.reader.lMaxChunk = chunk;
      run.reader.bCodedCounts = coded;
      run.seekTo = 0.4;
      ExpectClean(Play(file, run), threads);
    }
  }
}

// The Nth allocation of the whole cycle fails, for N up to the count of a clean run: each either
// refuses the file with a result code or plays (possibly with less), and tears down cleanly.
TEST(Faults, AnAllocationThatFails) {
  const std::vector<BYTE> file = SampleFile();
  const int threads = ThreadCount();
  Faulted run;
  run.seekTo = 0.5;
  g_allocations = 0;
  g_failAt = -1;
  g_counting = true;
  Play(file, run);
  g_counting = false;
  const long total = g_allocations.load();
  ASSERT_GT(total, 0);
  const bool all = std::getenv("NV_FAULTS_ALL") != nullptr;
  // The first allocations (the open: engine, elements, tracks, media types, pins) one by one;
  // beyond them (per-block work, queues, the seek) a stride, or all of them with NV_FAULTS_ALL.
  const long stride = all || total <= 400 ? 1 : (total - 300) / 100 + 1;
  int refused = 0;
  // NV_FAULTS_ONLY=N: that allocation alone (to look at one case in a debugger).
  const char* only = std::getenv("NV_FAULTS_ONLY");
  const long first = only != nullptr ? std::atol(only) : 0;
  const long last = only != nullptr ? first + 1 : total;
  for (long n = first; n < last; n += (n < 300 ? 1 : stride)) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << total << " fails");
    g_allocations = 0;
    g_failed = 0;
    g_failAt = n;
    g_counting = true;
    const Outcome out = Play(file, run);
    g_counting = false;
    g_failAt = -1;
    if (FAILED(out.hrBuild)) ++refused;
    ExpectClean(out, threads);
    if (HasFailure()) return;
  }
  if (only == nullptr) {
    EXPECT_GT(refused, 0) << "no allocation failure reached the open";
  }
}

// Downstream: types refused (no pin connects: the build fails with a code), every sample held
// (the allocators run dry, Stop still returns), Receive failing from sample N on.
TEST(Faults, DownstreamRefusesHoldsOrFails) {
  const std::vector<BYTE> file = SampleFile();
  const int threads = ThreadCount();
  {
    SCOPED_TRACE("types refused");
    Faulted run;
    run.sink.accept = [](const CMediaType&) { return S_FALSE; };
    const Outcome out = Play(file, run);
    EXPECT_TRUE(FAILED(out.hrBuild) || out.samples == 0);
    ExpectClean(out, threads);
  }
  for (const LONG hold : {1L, 1000L}) {
    SCOPED_TRACE(testing::Message() << "holds " << hold);
    Faulted run;
    run.sink.lHoldSamples = hold;
    run.seekTo = 0.3;
    run.waitMs = 300;
    ExpectClean(Play(file, run), threads);
  }
  for (const LONG from : {0L, 1L, 5L, 50L}) {
    for (const HRESULT failure : {E_FAIL, VFW_E_WRONG_STATE, S_FALSE}) {
      SCOPED_TRACE(testing::Message() << "Receive fails from sample " << from << " with " << std::hex << failure);
      Faulted run;
      run.sink.lFailFromSample = from;
      run.sink.hrFail = failure;
      run.seekTo = from == 5 ? 0.5 : -1;
      if (failure == S_FALSE) run.waitMs = 300;
      const Outcome out = Play(file, run);
      EXPECT_EQ(out.hrBuild, S_OK);
      // A failure code downstream aborts the graph: nothing else would ever complete it.
      if (FAILED(failure)) {
        EXPECT_EQ(out.code, EC_ERRORABORT);
      }
      ExpectClean(out, threads);
    }
  }
}

}  // namespace
