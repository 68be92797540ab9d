// The whole filter: the splitter over bytes in memory, in the host's playback graph with one
// checking sink per output pin, driven as a player drives it. Per input: the source connects
// (the open), the graph pauses, runs without a clock to its end with a seek made while running,
// stops; then the control interfaces are called with arguments taken from the input (track
// information, the track list, a track switch, file position to time) and, after a switch, the
// graph runs once more. The graph is released at the end of every input, so no thread of the
// filter (reading thread, delivery queues) outlives it: the thread count is checked.
//
// The last 8 bytes of an input (when it has more than 8) choose how it is read, the rest is the
// file:
//   [0] read size cap: 0 none, else one of a few sizes (1 byte to 96 KiB); bit 7: coded counts
//   [1] bit 7 set: the SyncRead with index [1] & 0x7F fails (E_FAIL, or VFW_E_TIMEOUT with [5]
//       bit 6)
//   [2] where the seek while running lands, in 1/256 of the duration (255: no seek)
//   [3] after how many samples the seek is made (x 4)
//   [4] bit 0 subtitles on; bit 1 rate 2.0 on a pin before the run; bit 2 a stop position half
//       way; bits 4-7 the position given to file position to time (1/16 of the file)
//   [5] the switch: video PID (low 3 bits, minus 2; 5 leaves the kind alone)
//   [6] audio PID, [7] subtitle PID, the same way
// Checks (abort on failure): every sample's bytes are read by the sink (ASan sees a sample that
// runs past its buffer), sizes are within the largest frame a pin delivers, no sample arrives
// after end of stream before a flush (what lands during a flush is a delivery already under
// way), the first sample after a flush or the start carries the discontinuity flag and follows a
// NewSegment, every sample's stop is not before its start; the graph completes (EC_COMPLETE or EC_ERRORABORT) within its
// time-out, and every call answers a result code (any) without crashing.
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "filter/mkv_interfaces.h"
#include "filter/mkv_splitter.h"
#include "filter/output_pin.h"
#include "filter/track_info.h"
#include "host/file_source.h"
#include "host/graph.h"
#include "host/memory_reader.h"
#include "platform/com/uuids.h"
#include "platform/comrt/comrt.h"
#include "platform/os/trace.h"
#include "tests/faults/thread_count.h"

namespace {

// The phase of the input being played, for the report of a failure.
std::atomic<int> g_phase{0};

[[noreturn]] void Fail(const char* what) {
  static const char* const kPhases[] = {"open", "first run", "after the seek", "run after the controls"};
  std::fprintf(stderr, "fuzz_filter: %s (%s)\n", what, kPhases[g_phase.load() & 3]);
  std::abort();
}

using nvtest::ThreadCount;

// The per-pin protocol: what may follow what.
struct PinProtocol {
  bool flushing = false;
  bool ended = false;
  bool segment = false;      // a NewSegment since the start or the last flush
  bool delivered = false;    // a sample since then
  std::size_t samples = 0;
};

class Checker {
 public:
  void Event(const std::u16string& pin, const SinkEvent& event) {
    std::lock_guard<std::mutex> lock(m_lock);
    PinProtocol& p = m_pins[pin];
    switch (event.kind) {
      case SinkEventKind::Sample:
        // A delivery already under way when the flush began may still land: a flush ends a
        // stream, it does not order itself with the delivering thread.
        if (p.flushing) break;
        if (p.ended) Fail("sample after end of stream");
        if (!p.delivered) {
          if (!p.segment) Fail("first sample without a NewSegment before it");
          if (!event.bDiscontinuity) Fail("first sample is not a discontinuity");
        }
        if (event.lSize < 0 || static_cast<std::uint64_t>(event.lSize) > CSplitterOutputPin::kMaxFrameBytes + 0x10000) {
          Fail("sample size out of range");
        }
        if (event.bHasTime && event.bHasStop && event.rtStop < event.rtStart) Fail("sample stops before it starts");
        p.delivered = true;
        ++p.samples;
        ++m_samples;
        break;
      case SinkEventKind::NewSegment:
        if (!p.flushing) p.segment = true;
        break;
      case SinkEventKind::EndOfStream:
        if (!p.flushing) p.ended = true;
        break;
      case SinkEventKind::BeginFlush:
        p.flushing = true;
        break;
      case SinkEventKind::EndFlush:
        p = PinProtocol{false, false, false, false, p.samples};
        break;
    }
  }
  // A new start from stopped starts every pin over. Called before the graph leaves stopped:
  // the pause already delivers the NewSegment (the first samples wait in the sinks until the
  // run), so a restart after the pause would forget it.
  void Restart() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& entry : m_pins) entry.second = PinProtocol{false, false, false, false, entry.second.samples};
  }
  std::size_t Samples() const { return m_samples.load(); }

 private:
  std::mutex m_lock;
  std::map<std::u16string, PinProtocol> m_pins;
  std::atomic<std::size_t> m_samples{0};
};

struct Params {
  LONG maxChunk = 0;
  bool coded = false;
  LONG failRead = -1;
  HRESULT readFailure = E_FAIL;
  int seekAt = 255;
  std::size_t seekAfter = 0;
  bool subtitles = false;
  bool rate = false;
  bool stopHalf = false;
  int filePos = 0;
  LONG pids[3] = {-3, -3, -3};
};

Params ReadParams(const std::uint8_t* p) {
  static const LONG kCaps[] = {0, 1, 7, 512, 4096, 65535, 0x18000, 3};
  Params params;
  params.maxChunk = kCaps[p[0] & 7];
  params.coded = (p[0] & 0x80) != 0;
  if (p[1] & 0x80) params.failRead = p[1] & 0x7F;
  params.readFailure = (p[5] & 0x40) ? VFW_E_TIMEOUT : E_FAIL;
  params.seekAt = p[2];
  params.seekAfter = static_cast<std::size_t>(p[3]) * 4;
  params.subtitles = (p[4] & 1) != 0;
  params.rate = (p[4] & 2) != 0;
  params.stopHalf = (p[4] & 4) != 0;
  params.filePos = p[4] >> 4;
  for (int i = 0; i < 3; ++i) {
    const int v = p[5 + i] & 7;
    params.pids[i] = v == 5 ? -3 : v - 2;
  }
  return params;
}

// Runs the graph to completion. Aborts when it neither completes nor aborts in time (a hang).
// The caller restarts the checker while the graph is still stopped: a paused graph is already
// streaming, and a restart then would forget a NewSegment that has arrived.
void RunToEnd(CFilterGraph* graph, Checker* checker, const Params& params, bool seek) {
  g_phase = seek ? 1 : 3;
  if (FAILED(graph->Run())) return;
  if (seek && params.seekAt != 255) {
    // The seek lands while data flows: after the chosen number of samples, or at the end.
    const std::size_t target = checker->Samples() + params.seekAfter;
    for (int i = 0; i < 2000 && checker->Samples() < target; ++i) {
      LONG code = 0;
      if (graph->WaitForCompletion(1, &code) == S_OK) break;
    }
    LONGLONG duration = 0;
    if (SUCCEEDED(graph->GetDuration(&duration)) && duration > 0) {
      LONGLONG position = duration / 256 * params.seekAt;
      g_phase = 2;
      graph->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
  }
  LONG code = 0;
  if (graph->WaitForCompletion(30000, &code) != S_OK) Fail("the graph did not complete (hang)");
  graph->Stop();
}

void Controls(CMkvSplitter* filter, const Params& params, std::size_t fileSize) {
  IMkvSplitterSpecialFeature* special = nullptr;
  if (FAILED(filter->QueryInterface(IID_IMkvSplitterSpecialFeature, reinterpret_cast<void**>(&special)))) return;
  MkvTrackInfo* info = nullptr;
  special->GetFeature(kGetFeatureTrackInfo, &info);
  TrackListProgram* list = nullptr;
  if (SUCCEEDED(special->GetFeature(kGetFeatureTrackList, &list)) && list != nullptr) {
    std::size_t entries = 0;
    for (TrackListEntry* e = list->pFirstEntry; e != nullptr && entries < 100000; e = e->pNext, ++entries) {
      if (e->pszName != nullptr && std::strlen(e->pszName) > 255) Fail("track name longer than 255");
      if (e->pszLanguage != nullptr) (void)std::strlen(e->pszLanguage);
    }
  }
  double rate = 0;
  special->GetFeature(kGetFeatureRate, &rate);
  LONGLONG position = 0;
  special->GetFeature(kGetFeaturePosition, &position);
  SwitchRequest request{0, 1, params.pids[0], params.pids[1], params.pids[2]};
  special->SetFeature(kSetFeatureSwitchTracks, &request);
  special->Release();

  IMKVSplitterNewFeature* exec = nullptr;
  if (SUCCEEDED(filter->QueryInterface(IID_IMKVSplitterNewFeature, reinterpret_cast<void**>(&exec)))) {
    LONGLONG in = static_cast<LONGLONG>(fileSize / 16 * static_cast<std::size_t>(params.filePos));
    LONGLONG out = 0;
    exec->ExecFeature(kExecFeatureFilePosToTime, &in, &out);
    exec->Release();
  }
}

void PlayOnce(const std::uint8_t* data, std::size_t size, const Params& params) {
  MemoryReaderOptions options;
  options.lMaxChunk = params.maxChunk;
  options.bCodedCounts = params.coded;
  options.lFailReadIndex = params.failRead;
  options.hrReadFailure = params.readFailure;
  CMemoryReader* reader = CMemoryReader::CreateView(data, size, options);
  if (reader == nullptr) return;
  CAsyncFileSource* source = nullptr;
  HRESULT hr = CAsyncFileSource::CreateFromReader(reader, FileSourceOptions(), &source);
  reader->Release();
  if (FAILED(hr)) return;
  CMkvSplitter* filter = new CMkvSplitter(nullptr, &hr);
  filter->AddRef();
  filter->SetSubtitlesEnabled(params.subtitles ? TRUE : FALSE);
  Checker checker;
  std::unique_ptr<CPlaybackGraph> playback;
  if (SUCCEEDED(hr)) {
    hr = CPlaybackGraph::Build(
        source, filter,
        [&checker](const std::u16string& name) {
          SinkOptions sink;
          sink.bComputeCrc = true;  // reads every byte of every sample
          sink.onEvent = [&checker, name](const SinkEvent& event) { checker.Event(name, event); };
          return sink;
        },
        &playback);
  }
  source->Release();
  if (SUCCEEDED(hr)) {
    CFilterGraph* graph = playback->Graph();
    graph->SetSyncSource(nullptr);
    if (params.rate) graph->SetRate(2.0);
    if (params.stopHalf) {
      LONGLONG duration = 0;
      if (SUCCEEDED(graph->GetDuration(&duration)) && duration > 0) {
        LONGLONG stop = duration / 2;
        graph->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning);
      }
    }
    checker.Restart();
    if (SUCCEEDED(graph->Pause())) {
      FILTER_STATE state;
      graph->GetState(10000, &state);
      RunToEnd(graph, &checker, params, true);
    }
    Controls(filter, params, size);
    // A switch may have changed the pins: the graph plays whatever is connected now.
    if (params.pids[0] > -3 || params.pids[1] > -3 || params.pids[2] > -3) {
      checker.Restart();  // stopped at the end of the first run
      RunToEnd(graph, &checker, params, false);
    }
  }
  if (std::getenv("NV_FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "fuzz_filter: build 0x%08x, %zu samples\n", static_cast<unsigned>(hr), checker.Samples());
  }
  playback.reset();
  filter->Release();
}

// NV_FUZZ_VERBOSE=<level>: the module's trace lines up to that level go to stderr, for reading
// what a finding did.
void PrintTrace(ULONG, const char* format, va_list args) {
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* verbose = std::getenv("NV_FUZZ_VERBOSE")) {
    SetTraceSink(PrintTrace);
    SetTraceLevel(static_cast<ULONG>(std::atoi(verbose)));
  }
  static char dir[] = "/tmp/fuzz_filter_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 0;
  NvComSetRegistryPath((std::string(dir) + "/registry").c_str());
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  RegisterHostClasses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size <= 8) return 0;
  const Params params = ReadParams(data + size - 8);
  const int threads = ThreadCount();
  g_phase = 0;
  PlayOnce(data, size - 8, params);
  // A joined thread may linger in the task list for a moment after its join returned, longer on
  // a busy machine (the fuzz targets run side by side): up to 2 s.
  for (int i = 0; threads >= 0 && ThreadCount() > threads; ++i) {
    if (i == 2000) Fail("a thread outlived the graph");
    usleep(1000);
  }
  return 0;
}
