// The splitter filter's core in a graph: a memory file behind the host's file source, connected
// to the splitter's input pin. The engine delivers to counting pins attached to the tracks (and,
// where a test needs one, to a real output pin connected to a sink), so the state machine, the
// data path, end of stream, errors, back-pressure and GetState's cue rule are seen from outside.
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "filter/input_pin.h"
#include "filter/mkv_splitter.h"
#include "filter/output_pin.h"
#include "filter/pull_pin.h"
#include "filter/sequential_allocator.h"
#include "host/file_source.h"
#include "host/graph.h"
#include "host/memory_reader.h"
#include "host/sink.h"
#include "matroska/segment.h"
#include "matroska/tracks.h"
#include "platform/com/evcode.h"
#include "platform/com/uuids.h"
#include "platform/comrt/comrt.h"
#include "platform/os/trace.h"
#include "tests/support/com_fakes.h"
#include "tests/support/host_environment.h"
#include "tests/support/matroska_file.h"
#include "tests/support/reader_double.h"
#include "tests/support/wait_until.h"

namespace {

constexpr auto kWait = std::chrono::seconds(20);  // generous, for the sanitizer builds

::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new nvtest::HostEnvironment("nv_filter_core"));

struct Frame {
  std::uint64_t track;
  REFERENCE_TIME start;
  std::uint64_t size;
  std::uint32_t crc;
  bool operator==(const Frame& o) const {
    return std::tie(track, start, size, crc) == std::tie(o.track, o.start, o.size, o.crc);
  }
};

// What reached the engine's side and the filter's end of stream, shared by the pins and the
// filter; every member is read under the lock.
struct Record {
  std::mutex lock;
  std::condition_variable cond;
  std::vector<Frame> frames;
  int eos = 0;
  // Each chunk the filter received: the parse position before it, its file position, its flag.
  struct ChunkIn {
    LONGLONG parsePosition;
    LONGLONG position;
    bool discontinuity;
  };
  std::vector<ChunkIn> chunks;
  // A DeliverBlock waits while the gate is closed (back-pressure from the engine's side).
  bool gateOpen = true;
  int waitingAtGate = 0;

  template <class P>
  bool WaitUntil(P p) {
    std::unique_lock<std::mutex> l(lock);
    return cond.wait_for(l, kWait, p);
  }
};

// The engine's view of a pin that counts the frames it is given.
class CountingPin final : public IMkvOutputPin {
 public:
  CountingPin(std::uint64_t track, Record* record) : m_track(track), m_record(record) {}
  HRESULT DeliverBlock(const BYTE* frames, std::uint64_t, const FrameSizeList& sizes, const BYTE*,
                       std::uint64_t, REFERENCE_TIME rtStart, DWORD, BOOL, REFERENCE_TIME) override {
    std::unique_lock<std::mutex> l(m_record->lock);
    if (!m_record->gateOpen) {
      ++m_record->waitingAtGate;
      m_record->cond.notify_all();
      m_record->cond.wait(l, [&] { return m_record->gateOpen; });
      --m_record->waitingAtGate;
    }
    const BYTE* p = frames;
    for (std::uint32_t i = 0; i < sizes.Count(); ++i) {
      m_record->frames.push_back(Frame{m_track, rtStart, sizes[i], Crc32(p, static_cast<size_t>(sizes[i]))});
      p += sizes[i];
    }
    return S_OK;
  }
  HRESULT SendCodecHeaders(const BYTE*, std::uint64_t, const FrameSizeList&) override { return S_OK; }
  HRESULT GetConnectionSubtype(GUID* subtype) override {
    *subtype = GUID_NULL;
    return S_FALSE;
  }

 private:
  std::uint64_t m_track;
  Record* m_record;
};

// The concrete filter with a connection step of the test's own: the file is opened as at a real
// connection; every video and audio track gets a counting pin, and optionally one real output
// pin is made for track 2.
class TestSplitter final : public CMkvSplitter {
 public:
  enum class OutputPin { None, AttachedToAudio, Idle };

  TestSplitter(Record* record, OutputPin outputPin, HRESULT* phr)
      : CMkvSplitter(nullptr, phr), m_record(record), m_outputPin(outputPin) {}

  HRESULT CompleteInputConnect(IPin* pPeer) override {
    PIN_DIRECTION dir = PINDIR_INPUT;
    if (pPeer == nullptr || FAILED(pPeer->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return S_OK;
    HRESULT hr = LoadFile();
    if (FAILED(hr)) return hr;
    for (CTracks* tracks : Engine()->Segment()->m_tracksList) {
      for (CTrackEntry* track : tracks->m_entries) {
        if (track->m_trackType != 1 && track->m_trackType != 2) continue;
        track->m_bSelected = TRUE;
        m_pins.emplace_back(new CountingPin(track->m_trackNumber, m_record));
        track->m_pins.Append(m_pins.back().get());
        if (track->m_trackNumber == 2 && m_outputPin != OutputPin::None) {
          CSplitterOutputPin* pin = MakeOutputPin();
          if (pin == nullptr) return E_OUTOFMEMORY;
          if (m_outputPin == OutputPin::AttachedToAudio) track->m_pins.Append(pin);
        }
      }
    }
    return S_OK;
  }

  HRESULT Receive(IMediaSample* pSample) override {
    REFERENCE_TIME start = 0, stop = 0;
    pSample->GetTime(&start, &stop);
    {
      std::lock_guard<std::mutex> l(m_record->lock);
      m_record->chunks.push_back({ParsePosition(), start / 10000000, pSample->IsDiscontinuity() == S_OK});
    }
    return CMkvSplitter::Receive(pSample);
  }

  HRESULT EndOfStream() override {
    const HRESULT hr = CMkvSplitter::EndOfStream();
    std::lock_guard<std::mutex> l(m_record->lock);
    ++m_record->eos;
    m_record->cond.notify_all();
    return hr;
  }

  // Takes the test's output pins out of the list again (disconnected, list reference released).
  void DropOutputPins() {
    RemoveOutputPins();
  }

 private:
  CSplitterOutputPin* MakeOutputPin() {
    static const WCHAR kName[] = {'A', 'u', 'd', 'i', 'o', 0};
    HRESULT hr = S_OK;
    CSplitterOutputPin* pin = new CSplitterOutputPin(this, &hr, kName);
    CMediaType mt(&MEDIATYPE_Audio);
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.formattype = FORMAT_None;
    pin->AddMediaType(mt);
    pin->m_lBufferCount = 8;  // 3 usable beside the reserve of 5
    pin->m_lBufferSize = 65536;
    AddOutputPin(pin);
    return pin;
  }

  Record* m_record;
  OutputPin m_outputPin;
  std::vector<std::unique_ptr<CountingPin>> m_pins;
};

// 30 clusters 100 ms apart, each with a 20000-byte video frame and two 1000-byte audio frames:
// about 10 chunks of cluster data.
nvtest::MatroskaFileSpec PlaybackSpec(int clusters = 30) {
  nvtest::MatroskaFileSpec fileSpec = nvtest::MinimalFileSpec();
  fileSpec.duration = 100.0 * clusters;
  fileSpec.clusters.clear();
  for (int c = 0; c < clusters; ++c) {
    nvtest::ClusterSpec cluster;
    cluster.timecode = static_cast<std::uint64_t>(c) * 100;
    nvtest::BlockSpec video;
    video.track = 1;
    video.frames = {nvtest::Bytes(20000, static_cast<BYTE>(c))};
    cluster.blocks.push_back(video);
    for (int a = 0; a < 2; ++a) {
      nvtest::BlockSpec audio;
      audio.track = 2;
      audio.timecode = static_cast<std::int16_t>(50 * a);
      audio.frames = {nvtest::Bytes(1000, static_cast<BYTE>(c * 2 + a))};
      cluster.blocks.push_back(audio);
    }
    fileSpec.clusters.push_back(cluster);
  }
  return fileSpec;
}

// Graph, source and splitter around one memory file.
class Rig {
 public:
  Rig(const nvtest::Bytes& file, TestSplitter::OutputPin outputPin = TestSplitter::OutputPin::None,
      const MemoryReaderOptions& options = MemoryReaderOptions(), const FileSourceOptions& sourceOptions = {})
      : m_file(file) {
    memory = CMemoryReader::CreateView(m_file.data(), m_file.size(), options);
    EXPECT_EQ(CAsyncFileSource::CreateFromReader(memory, sourceOptions, &source), S_OK);
    graph = CFilterGraph::Create();
    HRESULT hr = S_OK;
    splitter = new TestSplitter(&record, outputPin, &hr);
    EXPECT_EQ(hr, S_OK);
    splitter->AddRef();
    EXPECT_EQ(graph->AddFilter(source, u"Source"), S_OK);
    EXPECT_EQ(graph->AddFilter(splitter, u"Splitter"), S_OK);
  }
  ~Rig() {
    splitter->Stop();
    graph->Stop();
    splitter->DropOutputPins();
    if (sink != nullptr) {
      graph->RemoveFilter(sink);
      sink->Release();
    }
    graph->RemoveFilter(splitter);
    graph->RemoveFilter(source);
    splitter->Release();
    graph->Release();
    source->Release();
    memory->Release();
  }
  HRESULT Connect() { return graph->Connect(source->OutputPin(), splitter->InputPin()); }
  // Connects the test's output pin to a new sink.
  void ConnectSink(const SinkOptions& options) {
    ASSERT_EQ(CSinkFilter::Create(options, &sink), S_OK);
    ASSERT_EQ(graph->AddFilter(sink, u"Sink"), S_OK);
    ASSERT_EQ(splitter->GetPinCount(), 2);
    ASSERT_EQ(graph->Connect(splitter->GetPin(1), sink->InputPin()), S_OK);
  }
  CSegment* Segment() { return splitter->Engine()->Segment(); }
  // Releases the samples the sink holds until its end of stream arrives (at most about 10 s).
  void ReleaseHeldUntilEnd() {
    nvtest::WaitUntil(
        [&] {
          if (sink->WaitForEndOfStream(5)) return true;
          sink->ReleaseHeld();
          return false;
        },
        std::chrono::seconds(10));
  }
  bool WaitForEos(int n) {
    return record.WaitUntil([&] { return record.eos >= n; });
  }
  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> l(record.lock);
    return record.frames;
  }
  std::vector<Record::ChunkIn> TakeChunks() {
    std::lock_guard<std::mutex> l(record.lock);
    std::vector<Record::ChunkIn> out;
    out.swap(record.chunks);
    record.frames.clear();
    return out;
  }
  std::vector<GraphEvent> Events(LONG code) {
    std::vector<GraphEvent> out;
    for (const GraphEvent& e : graph->Events()) {
      if (e.code == code) out.push_back(e);
    }
    return out;
  }

  Record record;
  CMemoryReader* memory = nullptr;
  CAsyncFileSource* source = nullptr;
  CFilterGraph* graph = nullptr;
  TestSplitter* splitter = nullptr;
  CSinkFilter* sink = nullptr;

 private:
  nvtest::Bytes m_file;
};

TEST(Splitter, PinsBeforeAnyConnection) {
  Record record;
  HRESULT hr = S_OK;
  TestSplitter* splitter = new TestSplitter(&record, TestSplitter::OutputPin::None, &hr);
  splitter->AddRef();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(splitter->GetPinCount(), 1);
  EXPECT_EQ(splitter->GetPin(0), static_cast<CBasePin*>(splitter->InputPin()));
  for (int n : {-1, 1, 2}) EXPECT_EQ(splitter->GetPin(n), nullptr) << n;
  EXPECT_EQ(splitter->GetSetupData(), nullptr);
  CLSID clsid{};
  EXPECT_EQ(splitter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_MkvSplitter);
  IBaseFilter* filter = nullptr;
  EXPECT_EQ(splitter->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  if (filter != nullptr) filter->Release();

  // Without a connection the state changes and nothing else happens.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(splitter->Stop(), S_FALSE);
  EXPECT_EQ(splitter->Pause(), S_FALSE);
  EXPECT_EQ(splitter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(splitter->Pause(), S_OK);  // already paused
  EXPECT_EQ(splitter->Stop(), S_FALSE);
  EXPECT_EQ(splitter->GetState(0, nullptr), E_POINTER);
  EXPECT_EQ(splitter->CMkvSplitter::Receive(nullptr), E_POINTER);
  // The input pin refuses data and the end of stream while it is not streaming.
  EXPECT_EQ(splitter->InputPin()->Receive(nullptr), VFW_E_WRONG_STATE);
  EXPECT_EQ(splitter->InputPin()->EndOfStream(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(splitter->InputPin()->ReceiveCanBlock(), S_FALSE);
  EXPECT_EQ(splitter->InputPin()->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);
  splitter->Release();
}

// The trace lines written while the test runs, without the leading "MKVSplitter 0x... ".
std::mutex g_traceLock;
std::vector<std::string> g_trace;
void CollectTrace(ULONG, const char* format, va_list args) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  std::string text(line);
  const size_t space = text.find(' ', std::string("MKVSplitter 0x").size());
  std::lock_guard<std::mutex> l(g_traceLock);
  g_trace.push_back(space == std::string::npos ? text : text.substr(space + 1));
}

// Each state change writes its Begin line; its End line only when it did the change's work.
TEST(Splitter, StateChangesWriteTheirTraceLines) {
  const nvtest::Bytes file = nvtest::BuildMatroskaFile(PlaybackSpec(3));
  Rig rig(file);
  struct Step {
    std::function<HRESULT()> call;
    HRESULT result;
    std::vector<std::string> lines;
  };
  const Step steps[] = {
      {[&] { return rig.splitter->Pause(); }, S_FALSE, {"Pause Begin"}},  // input not connected
      {[&] { return rig.splitter->Stop(); }, S_FALSE, {"Stop Begin"}},
      {[&] { return rig.Connect(); }, S_OK, {}},
      {[&] { return rig.splitter->Stop(); }, S_OK, {"Stop Begin"}},  // already stopped
      {[&] { return rig.splitter->Pause(); }, S_OK, {"Pause Begin", "Pause End"}},
      {[&] { return rig.splitter->Pause(); }, S_OK, {"Pause Begin"}},  // already paused
      {[&] { return rig.splitter->Run(0); }, S_OK, {"Run Begin", "Run End"}},
      {[&] { return rig.WaitForEos(1) ? S_OK : E_FAIL; }, S_OK, {"EndOfStream() Begin", "EndOfStream() End"}},
      {[&] { return rig.splitter->Stop(); }, S_OK, {"Stop Begin", "Stop End"}},
  };
  SetTraceSink(CollectTrace);
  for (const Step& step : steps) {
    {
      std::lock_guard<std::mutex> l(g_traceLock);
      g_trace.clear();
    }
    EXPECT_EQ(step.call(), step.result);
    std::lock_guard<std::mutex> l(g_traceLock);
    EXPECT_EQ(g_trace, step.lines);
  }
  SetTraceSink(nullptr);
}

// A clock whose time the test sets.
using ManualClock = nvtest::FakeClock;

// The presentation position follows the stream time at the playback rate while running, stays
// while paused, never goes below 0 or past the file's duration, and does not move back when the
// stream time does.
TEST(Splitter, PositionFollowsTheClockWithinTheFile) {
  Record record;
  HRESULT hr = S_OK;
  TestSplitter* splitter = new TestSplitter(&record, TestSplitter::OutputPin::None, &hr);
  splitter->AddRef();
  ManualClock clock;
  ASSERT_EQ(splitter->SetSyncSource(&clock), S_OK);
  splitter->SetFileDuration(50000000);
  EXPECT_EQ(splitter->GetCurrentPosition(), 0);  // stopped: the cache

  clock.now = 1000;
  ASSERT_EQ(splitter->Run(1000), S_OK);  // stream time 0
  struct Step {
    REFERENCE_TIME clock;  // clock time, the run started at 1000
    double rate;
    REFERENCE_TIME position;
  };
  const Step steps[] = {
      {1000 + 10000000, 1.0, 10000000},  // 1 s later
      {1000 + 15000000, 2.0, 20000000},  // 0.5 s at double speed
      {1000 + 12000000, 2.0, 20000000},  // the stream time went back: no move
      {1000 + 13000000, 1.0, 21000000},  // measured from where it went back to
      {1000 + 60000000, 1.0, 50000000},  // clamped to the duration
  };
  for (const Step& step : steps) {
    clock.now = step.clock;
    splitter->SetPlaybackRate(step.rate);
    EXPECT_EQ(splitter->GetCurrentPosition(), step.position) << step.clock;
  }
  // A negative rate cannot take it below 0.
  splitter->SetCachedPosition(1000000);
  splitter->SetPlaybackRate(-1.0);
  clock.now += 20000000;
  EXPECT_EQ(splitter->GetCurrentPosition(), 0);
  splitter->SetPlaybackRate(1.0);

  // Paused: the position stays and the clock base follows.
  splitter->SetCachedPosition(3000000);
  ASSERT_EQ(splitter->Pause(), S_FALSE);  // no input connection: only the state changes
  clock.now += 50000000;
  EXPECT_EQ(splitter->GetCurrentPosition(), 3000000);
  EXPECT_EQ(splitter->ClockBase(), clock.now - 1000);

  // Without a clock there is no stream time: 0, the cache untouched.
  ASSERT_EQ(splitter->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(splitter->GetCurrentPosition(), 0);
  EXPECT_EQ(splitter->CachedPosition(), 3000000);
  splitter->Stop();
  splitter->Release();
}

// The source capability flags reach the filter and the byte source; without the interface they
// stay 0. An upstream pin without IAsyncReader, or a reader that insists on an allocator of its
// own, is refused.
TEST(Splitter, ConnectionReadsTheSourceFlags) {
  const nvtest::Bytes file = nvtest::BuildMatroskaFile(PlaybackSpec(3));
  for (const FileSourceOptions options : {FileSourceOptions{}, FileSourceOptions{true, 0x101, GUID_NULL}}) {
    Rig rig(file, TestSplitter::OutputPin::None, MemoryReaderOptions(), options);
    ASSERT_EQ(rig.Connect(), S_OK);
    EXPECT_EQ(rig.splitter->SourceFlags(), options.dwSourceFlags);
    EXPECT_EQ(rig.splitter->GetByteSource()->GetSourceFlags(), options.dwSourceFlags);
    EXPECT_TRUE(rig.splitter->ReaderConnected());
    EXPECT_NE(rig.splitter->Engine(), nullptr);
    // The input ring and the reader as the connection left them.
    ALLOCATOR_PROPERTIES props{};
    rig.splitter->InputPin()->SeqAllocator()->GetProperties(&props);
    EXPECT_EQ(props.cBuffers, 840);
    EXPECT_EQ(props.cbBuffer, 65536);
    CImplPullPin* reader = rig.splitter->InputPin()->PullReader();
    EXPECT_EQ(reader->m_llReadPosition.load(), static_cast<LONGLONG>(rig.Segment()->m_llFirstClusterPosition));
    EXPECT_EQ(reader->m_llStopPosition.load(), static_cast<LONGLONG>(rig.Segment()->m_llScanEnd));
  }
}

TEST(Splitter, RefusesUpstreamWithoutAReader) {
  Record record;
  HRESULT hr = S_OK;
  TestSplitter* splitter = new TestSplitter(&record, TestSplitter::OutputPin::None, &hr);
  splitter->AddRef();
  CSinkFilter* sink = nullptr;
  ASSERT_EQ(CSinkFilter::Create(SinkOptions(), &sink), S_OK);
  CMediaType mt(&GUID_NULL);
  EXPECT_EQ(splitter->InputPin()->ReceiveConnection(sink->InputPin(), &mt), E_FAIL);
  EXPECT_FALSE(splitter->InputPin()->IsConnected());
  EXPECT_FALSE(splitter->ReaderConnected());
  sink->Release();
  splitter->Release();
}

// An upstream pin whose reader hands back an allocator of its own.
class OwnAllocatorPin final : public CBasePin {
 public:
  OwnAllocatorPin(CBaseFilter* filter, CCritSec* lock, IAsyncReader* reader, HRESULT* phr)
      : CBasePin("own allocator pin", filter, lock, phr, u"Out", PINDIR_OUTPUT),
        m_reader(nvtest::CReaderDouble::Create(reader)) {
    m_reader->OwnAllocator(true);
  }
  ~OwnAllocatorPin() override { m_reader->Release(); }
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAsyncReader) return m_reader->QueryInterface(riid, ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }

 private:
  nvtest::CReaderDouble* m_reader;
};

class OwnAllocatorSource final : public CBaseFilter {
 public:
  OwnAllocatorSource(IAsyncReader* reader, HRESULT* phr)
      : CBaseFilter("own allocator source", nullptr, &m_lock, GUID_NULL, phr), m_pin(this, &m_lock, reader, phr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  CCritSec m_lock;
  OwnAllocatorPin m_pin;
};

TEST(Splitter, RefusesAReaderThatInsistsOnItsOwnAllocator) {
  const nvtest::Bytes file = nvtest::BuildMatroskaFile(PlaybackSpec(3));
  CMemoryReader* memory = CMemoryReader::CreateView(file.data(), file.size());
  HRESULT hr = S_OK;
  OwnAllocatorSource* source = new OwnAllocatorSource(memory, &hr);
  source->NonDelegatingAddRef();
  Record record;
  TestSplitter* splitter = new TestSplitter(&record, TestSplitter::OutputPin::None, &hr);
  splitter->AddRef();
  CMediaType mt(&kMediaTypeByteStream);
  EXPECT_EQ(splitter->InputPin()->ReceiveConnection(&source->m_pin, &mt), VFW_E_NO_ALLOCATOR);
  EXPECT_FALSE(splitter->InputPin()->IsConnected());
  EXPECT_EQ(splitter->InputPin()->PullReader(), nullptr);
  EXPECT_EQ(splitter->Engine(), nullptr);
  splitter->Release();
  source->NonDelegatingRelease();
  memory->Release();
}

// Every Pause from Stopped plays the file from the first Cluster again, with the discontinuity
// flag on the first chunk, whatever the cycle (Pause, Run, Run from Paused) and however far the
// previous run got.
TEST(Splitter, StopPauseRunCyclesReplayFromTheFirstCluster) {
  const nvtest::Bytes file = nvtest::BuildMatroskaFile(PlaybackSpec());
  Rig rig(file);
  ASSERT_EQ(rig.Connect(), S_OK);
  const LONGLONG firstCluster = static_cast<LONGLONG>(rig.Segment()->m_llFirstClusterPosition);

  ASSERT_EQ(rig.splitter->Pause(), S_OK);
  ASSERT_TRUE(rig.WaitForEos(1));
  const std::vector<Frame> reference = rig.Frames();
  ASSERT_EQ(reference.size(), 30u * 3u);

  enum class Cycle { Pause, Run, PauseThenRun, StopEarly };
  int eos = 1;
  for (Cycle cycle : {Cycle::Pause, Cycle::Run, Cycle::PauseThenRun, Cycle::StopEarly, Cycle::Pause}) {
    SCOPED_TRACE(static_cast<int>(cycle));
    EXPECT_EQ(rig.splitter->Stop(), S_OK);
    EXPECT_EQ(rig.splitter->Stop(), S_OK);  // already stopped
    const std::vector<Record::ChunkIn> previous = rig.TakeChunks();
    ASSERT_FALSE(previous.empty());
    if (cycle == Cycle::StopEarly) {
      // Stop while the reader is held at the first block, then play again.
      {
        std::lock_guard<std::mutex> l(rig.record.lock);
        rig.record.gateOpen = false;
      }
      ASSERT_EQ(rig.splitter->Pause(), S_OK);
      ASSERT_TRUE(rig.record.WaitUntil([&] { return rig.record.waitingAtGate > 0; }));
      std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> l(rig.record.lock);
        rig.record.gateOpen = true;
        rig.record.cond.notify_all();
      });
      EXPECT_EQ(rig.splitter->Stop(), S_OK);
      opener.join();
      rig.TakeChunks();
      {
        std::lock_guard<std::mutex> l(rig.record.lock);
        eos = rig.record.eos;
      }
      ASSERT_EQ(rig.splitter->Pause(), S_OK);
    } else if (cycle == Cycle::Pause) {
      ASSERT_EQ(rig.splitter->Pause(), S_OK);
    } else if (cycle == Cycle::Run) {
      ASSERT_EQ(rig.splitter->Run(0), S_OK);
    } else {
      ASSERT_EQ(rig.splitter->Pause(), S_OK);
      ASSERT_EQ(rig.splitter->Run(0), S_OK);
    }
    ASSERT_TRUE(rig.WaitForEos(++eos));
    EXPECT_EQ(rig.Frames(), reference);
    std::vector<Record::ChunkIn> chunks;
    {
      std::lock_guard<std::mutex> l(rig.record.lock);
      chunks = rig.record.chunks;
    }
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].parsePosition, firstCluster);
    EXPECT_EQ(chunks[0].position, firstCluster);
    EXPECT_TRUE(chunks[0].discontinuity);
    for (size_t i = 1; i < chunks.size(); ++i) EXPECT_FALSE(chunks[i].discontinuity) << i;
  }
  FILTER_STATE state;
  EXPECT_EQ(rig.splitter->Stop(), S_OK);
  EXPECT_EQ(rig.splitter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

// The input can only be disconnected while the filter is stopped; disconnecting releases the file.
TEST(Splitter, BreakConnectOnlyWhileStopped) {
  const nvtest::Bytes file = nvtest::BuildMatroskaFile(PlaybackSpec(3));
  Rig rig(file);
  ASSERT_EQ(rig.Connect(), S_OK);
  ASSERT_EQ(rig.splitter->Run(0), S_OK);
  EXPECT_EQ(rig.splitter->InputPin()->BreakConnect(), E_FAIL);
  EXPECT_TRUE(rig.splitter->InputPin()->IsConnected());
  EXPECT_NE(rig.splitter->Engine(), nullptr);
  EXPECT_NE(rig.splitter->InputPin()->PullReader(), nullptr);
  ASSERT_EQ(rig.splitter->Stop(), S_OK);
  EXPECT_EQ(rig.splitter->InputPin()->Disconnect(), S_OK);
  EXPECT_EQ(rig.splitter->Engine(), nullptr);
  EXPECT_EQ(rig.splitter->InputPin()->PullReader(), nullptr);
  EXPECT_FALSE(rig.splitter->ReaderConnected());
  EXPECT_EQ(rig.splitter->SourceFlags(), 0u);
}

// A read failure posts EC_ERRORABORT with the reader's code; the filter's end of stream comes
// once, although the reading loop reports the end on several paths.
TEST(Splitter, ReadFailureAbortsWithTheReadersCodeAndEndsOnce) {
  const nvtest::Bytes file = nvtest::BuildMatroskaFile(PlaybackSpec());
  Rig probe(file);
  ASSERT_EQ(probe.Connect(), S_OK);
  // The fourth read of cluster data fails (the reads of the file open come first).
  MemoryReaderOptions options;
  options.lFailReadIndex = static_cast<LONG>(probe.memory->GetStats().cReads) + 3;
  options.hrReadFailure = E_ACCESSDENIED;
  Rig rig(file, TestSplitter::OutputPin::None, options);
  ASSERT_EQ(rig.Connect(), S_OK);
  ASSERT_EQ(rig.splitter->Pause(), S_OK);
  ASSERT_TRUE(rig.WaitForEos(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::vector<GraphEvent> aborts = rig.Events(EC_ERRORABORT);
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(static_cast<HRESULT>(aborts[0].param1), E_ACCESSDENIED);
  EXPECT_EQ(aborts[0].param2, 0);
  std::lock_guard<std::mutex> l(rig.record.lock);
  EXPECT_EQ(rig.record.eos, 1);
  EXPECT_EQ(rig.record.chunks.size(), 3u);
}

// Once every selected video and audio track is past the stop time the reading ends before the
// end of the cluster data, with one end of stream.
TEST(Splitter, TracksPastTheStopEndTheReadingEarly) {
  const nvtest::Bytes file = nvtest::BuildMatroskaFile(PlaybackSpec());
  Rig rig(file);
  ASSERT_EQ(rig.Connect(), S_OK);
  rig.splitter->Engine()->m_rtCurrentDuration = 5000000;  // 500 ms
  rig.memory->ResetStats();
  ASSERT_EQ(rig.splitter->Pause(), S_OK);
  ASSERT_TRUE(rig.WaitForEos(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_LT(rig.memory->GetStats().llHighestEnd, static_cast<LONGLONG>(file.size()) / 2);
  std::lock_guard<std::mutex> l(rig.record.lock);
  EXPECT_EQ(rig.record.eos, 1);
  for (const Frame& f : rig.record.frames) EXPECT_LE(f.start, 5000000 + 1000000);
  EXPECT_TRUE(rig.Events(EC_ERRORABORT).empty());
}

// Blocks as large as the engine waits for are held by the input ring wherever they start (it
// turns back to its front within its first 2 MiB, and holds that much after its working span):
// one a few bytes short of the largest is delivered after 3 MB of clusters. A block above it (a frame
// beyond 50 MiB) is dropped alone as its chunks come, and the stream goes on after it; no case
// stalls or overflows the ring.
TEST(Splitter, BlocksUpToTheLargestAreHeldAndALargerOneIsDroppedAlone) {
  struct Case {
    int clustersBefore;  // of 1 MB each
    size_t frameBytes;
    bool delivered;
  };
  constexpr size_t kLargest = static_cast<size_t>(CMkvElementParser::kMaxPendingBytes) - 256;
  for (const Case c : {Case{3, kLargest, true}, Case{3, kLargest + 1024, false}}) {
    SCOPED_TRACE(::testing::Message() << c.clustersBefore << " " << c.frameBytes);
    nvtest::MatroskaFileSpec fileSpec = PlaybackSpec(c.clustersBefore + 2);
    for (nvtest::ClusterSpec& cluster : fileSpec.clusters) cluster.blocks[0].frames[0].resize(1024 * 1024);
    fileSpec.clusters[static_cast<size_t>(c.clustersBefore)].blocks[0].frames = {nvtest::Bytes(c.frameBytes, 0x5A)};
    const nvtest::Bytes file = nvtest::BuildMatroskaFile(fileSpec);
    Rig rig(file);
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.splitter->Pause(), S_OK);
    ASSERT_TRUE(rig.WaitForEos(1));
    EXPECT_TRUE(rig.Events(EC_ERRORABORT).empty());
    const size_t all = static_cast<size_t>(c.clustersBefore + 2) * 3;
    EXPECT_EQ(rig.Frames().size(), c.delivered ? all : all - 1);
    EXPECT_FALSE(rig.splitter->InputPin()->SeqAllocator()->IsOverflowed());
    EXPECT_EQ(rig.splitter->Stop(), S_OK);
  }
}

// A sink that holds its samples stalls the reading thread once the output pin's buffers are
// used up; letting them go resumes the reading with nothing lost or doubled.
TEST(Splitter, BackPressureStallsTheReaderAndResumesWithoutLoss) {
  const nvtest::Bytes file = nvtest::BuildMatroskaFile(PlaybackSpec());
  Rig rig(file, TestSplitter::OutputPin::AttachedToAudio);
  ASSERT_EQ(rig.Connect(), S_OK);
  SinkOptions options;
  options.lHoldSamples = 8;
  rig.ConnectSink(options);
  rig.memory->ResetStats();  // the reads of the file open
  ASSERT_TRUE(SUCCEEDED(rig.graph->Pause()));

  // The stall: reads stop advancing while the sink holds every buffer of the pin.
  ULONG reads = 0;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const ULONG now = rig.memory->GetStats().cReads;
    if (i > 10 && now == reads) break;
    reads = now;
  }
  EXPECT_EQ(rig.memory->GetStats().cReads, reads);
  EXPECT_LT(rig.memory->GetStats().llHighestEnd, static_cast<LONGLONG>(file.size()));
  EXPECT_EQ(rig.record.eos, 0);
  const std::size_t heldBefore = rig.sink->SampleCount();
  EXPECT_GT(heldBefore, 0u);

  // Release until the end arrives.
  rig.ReleaseHeldUntilEnd();
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(10000));
  ASSERT_TRUE(rig.WaitForEos(1));
  for (const SinkEvent& e : rig.sink->Events()) {
    if (e.kind == SinkEventKind::Sample) {
      EXPECT_EQ(e.lSize, 1000);
    }
  }
  // Every audio frame once, in order: the sink saw as many samples as the engine delivered.
  std::size_t audio = 0;
  for (const Frame& f : rig.Frames()) audio += f.track == 2 ? 1 : 0;
  EXPECT_EQ(audio, 60u);
  EXPECT_EQ(rig.sink->SampleCount(), 60u);
  std::uint32_t expected = 0, got = 0;
  for (const Frame& f : rig.Frames()) {
    if (f.track == 2) expected = Crc32(reinterpret_cast<const BYTE*>(&f.crc), 4, expected);
  }
  for (const SinkEvent& e : rig.sink->Events()) {
    if (e.kind == SinkEventKind::Sample) got = Crc32(reinterpret_cast<const BYTE*>(&e.crc32), 4, got);
  }
  EXPECT_EQ(got, expected);
}

// A downstream failure that the delivery queue meets only after the pin has handed over
// everything, its end of stream included, still aborts the graph: the end of stream is not sent
// after a failure, so nothing else would end the stream. The paced sink holds the first sample
// while the graph is paused, until the reading has ended; the second sample fails.
TEST(Splitter, DownstreamFailureAfterTheLastHandOverAborts) {
  // One cluster: its two audio frames fit in the pin's buffers.
  const nvtest::Bytes file = nvtest::BuildMatroskaFile(PlaybackSpec(1));
  Rig rig(file, TestSplitter::OutputPin::AttachedToAudio);
  ASSERT_EQ(rig.Connect(), S_OK);
  SinkOptions options;
  options.bPaceToClock = true;
  options.lFailFromSample = 1;
  options.hrFail = E_UNEXPECTED;
  rig.ConnectSink(options);
  ASSERT_TRUE(SUCCEEDED(rig.graph->Pause()));
  // Every block and the end of stream are with the pin's queue. (Running lets the sink go on
  // if they are not, so that the graph can stop.)
  const bool ended = rig.WaitForEos(1);
  EXPECT_TRUE(rig.Events(EC_ERRORABORT).empty());
  ASSERT_TRUE(SUCCEEDED(rig.graph->Run()));
  ASSERT_TRUE(ended);
  EXPECT_TRUE(nvtest::WaitUntil([&] { return !rig.Events(EC_ERRORABORT).empty(); }));
  const std::vector<GraphEvent> aborts = rig.Events(EC_ERRORABORT);
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(static_cast<HRESULT>(aborts[0].param1), E_UNEXPECTED);
  EXPECT_EQ(rig.sink->SampleCount(), 1u);
  EXPECT_EQ(rig.sink->EndOfStreamCount(), 0u);
  EXPECT_EQ(rig.graph->Stop(), S_OK);
}

// A graph that stops while the reading thread waits for the output pin's buffers stops at once
// (the sink stops first and lets its samples go), and the next run plays everything again.
TEST(Splitter, StopDuringBackPressureDoesNotHang) {
  const nvtest::Bytes file = nvtest::BuildMatroskaFile(PlaybackSpec());
  Rig rig(file, TestSplitter::OutputPin::AttachedToAudio);
  ASSERT_EQ(rig.Connect(), S_OK);
  SinkOptions options;
  options.lHoldSamples = 8;
  rig.ConnectSink(options);
  ASSERT_TRUE(SUCCEEDED(rig.graph->Pause()));
  ASSERT_TRUE(rig.sink->WaitForSamples(3, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rig.record.eos, 0);
  EXPECT_EQ(rig.graph->Stop(), S_OK);
  FILTER_STATE state;
  EXPECT_EQ(rig.splitter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);

  rig.sink->ClearEvents();
  rig.TakeChunks();
  ASSERT_TRUE(SUCCEEDED(rig.graph->Pause()));
  rig.ReleaseHeldUntilEnd();
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(10000));
  EXPECT_EQ(rig.sink->SampleCount(), 60u);
}

// GetState while a connected output pin has not yet sent anything: S_OK for the first two seconds
// after the first GetState that saw it, VFW_S_CANT_CUE afterwards; at once at another rate.
TEST(Splitter, GetStateCannotCueWhileAPinWaitsTooLong) {
  const nvtest::Bytes file = nvtest::BuildMatroskaFile(PlaybackSpec(3));
  Rig rig(file, TestSplitter::OutputPin::Idle);
  ASSERT_EQ(rig.Connect(), S_OK);
  rig.ConnectSink(SinkOptions());
  FILTER_STATE state = State_Running;
  EXPECT_EQ(rig.splitter->GetState(0, &state), S_OK);  // stopped: never
  EXPECT_EQ(state, State_Stopped);
  ASSERT_EQ(rig.splitter->Pause(), S_OK);
  EXPECT_EQ(rig.splitter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  rig.splitter->SetPlaybackRate(2.0);
  EXPECT_EQ(rig.splitter->GetState(0, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(rig.splitter->StallStart(), 0);
  rig.splitter->SetPlaybackRate(1.0);
  const auto measured = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.splitter->GetState(0, &state), S_OK);  // the wait is measured from here
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const HRESULT hrWithinTheWait = rig.splitter->GetState(0, &state);
  // A machine too busy to ask again within the two seconds cannot tell the answer apart.
  if (std::chrono::steady_clock::now() - measured < std::chrono::milliseconds(1900)) {
    EXPECT_EQ(hrWithinTheWait, S_OK);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(rig.splitter->GetState(0, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
  ASSERT_EQ(rig.splitter->Stop(), S_OK);
  EXPECT_EQ(rig.splitter->GetState(0, &state), S_OK);
  EXPECT_EQ(rig.splitter->StallStart(), 0);
}

// Once the pin has sent its first sample GetState no longer waits for it.
TEST(Splitter, GetStateIsReadyOnceThePinsHaveData) {
  const nvtest::Bytes file = nvtest::BuildMatroskaFile(PlaybackSpec(3));
  Rig rig(file, TestSplitter::OutputPin::AttachedToAudio);
  ASSERT_EQ(rig.Connect(), S_OK);
  rig.ConnectSink(SinkOptions());
  rig.splitter->SetPlaybackRate(2.0);  // any wait would answer VFW_S_CANT_CUE at once
  ASSERT_TRUE(SUCCEEDED(rig.graph->Pause()));
  ASSERT_TRUE(rig.sink->WaitForSamples(1, 10000));
  FILTER_STATE state;
  EXPECT_EQ(rig.splitter->GetState(0, &state), S_OK);
}

// The real filter in a player's graph: every cycle of Stop and Pause or Run delivers the same
// samples to every sink, from the first Cluster on.
TEST(Splitter, PlaybackCyclesThroughTheGraphRepeatTheSameSamples) {
  const nvtest::Bytes file = nvtest::BuildMatroskaFile(PlaybackSpec());
  CMemoryReader* memory = CMemoryReader::CreateView(file.data(), file.size());
  CAsyncFileSource* source = nullptr;
  ASSERT_EQ(CAsyncFileSource::CreateFromReader(memory, FileSourceOptions(), &source), S_OK);
  HRESULT hr = S_OK;
  CUnknown* object = CMkvSplitter::CreateInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  {
    std::unique_ptr<CPlaybackGraph> playback;
    ASSERT_EQ(CPlaybackGraph::Build(source, filter, [](const std::u16string&) { return SinkOptions(); }, &playback),
              S_OK);
    ASSERT_EQ(playback->Pins().size(), 2u);
    using Log = std::vector<std::tuple<REFERENCE_TIME, REFERENCE_TIME, LONG, std::uint32_t, bool, bool>>;
    auto play = [&](bool run, bool pauseFirst) {
      for (const PlaybackPin& pin : playback->Pins()) pin.sink->ClearEvents();
      if (pauseFirst) {
        EXPECT_TRUE(SUCCEEDED(playback->Graph()->Pause()));
      }
      if (run) {
        EXPECT_TRUE(SUCCEEDED(playback->Graph()->Run()));
      } else if (!pauseFirst) {
        EXPECT_TRUE(SUCCEEDED(playback->Graph()->Pause()));
      }
      std::vector<Log> logs;
      for (const PlaybackPin& pin : playback->Pins()) {
        EXPECT_TRUE(pin.sink->WaitForEndOfStream(20000));
        Log log;
        for (const SinkEvent& e : pin.sink->Events()) {
          if (e.kind != SinkEventKind::Sample) continue;
          log.emplace_back(e.rtStart, e.rtStop, e.lSize, e.crc32, e.bSyncPoint, e.bDiscontinuity);
        }
        logs.push_back(log);
      }
      EXPECT_EQ(playback->Graph()->Stop(), S_OK);
      return logs;
    };
    const std::vector<Log> reference = play(false, false);
    ASSERT_EQ(reference.size(), 2u);
    EXPECT_EQ(reference[0].size(), 30u);  // video
    EXPECT_EQ(reference[1].size(), 60u);  // audio
    for (const Log& log : reference) {
      ASSERT_FALSE(log.empty());
      EXPECT_TRUE(std::get<5>(log.front()));  // the first sample is a discontinuity
      EXPECT_EQ(std::get<0>(log.front()), 0);  // the first Cluster's first block
    }
    EXPECT_EQ(play(true, false), reference);
    EXPECT_EQ(play(true, true), reference);
    EXPECT_EQ(play(false, false), reference);
  }
  filter->Release();
  source->Release();
  memory->Release();
}

}  // namespace
