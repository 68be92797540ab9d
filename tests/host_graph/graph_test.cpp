// The host graph end to end: file source -> pulling filter -> sink, through state changes,
// seeks, back-pressure and negotiation; the graph's bookkeeping; the source's reader interface;
// the clock.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/clock.h"
#include "host/file_source.h"
#include "host/graph.h"
#include "host/memory_reader.h"
#include "host/sink.h"
#include "platform/com/clsids.h"
#include "platform/com/evcode.h"
#include "platform/comrt/comrt.h"
#include "tests/host_graph/pull_through.h"
#include "tests/support/host_environment.h"
#include "tests/support/wait_until.h"

namespace {

// Streams here are timed at one time unit per byte, so this is both the byte size of a full sample
// and its duration. The third chunk of a file covers bytes and times 8192 to 12288.
constexpr LONG kChunk = 4096;
constexpr DWORD kWait = 10000;  // ms: generous, for the sanitizer builds

// COM, the host classes and a private registry for the whole test program.
nvtest::HostEnvironment* g_env = static_cast<nvtest::HostEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new nvtest::HostEnvironment("nv_host")));

// The generator is seeded, so the same size and seed give the same bytes on every run and a
// failing comparison can be repeated. One draw is spent per byte and its low eight bits are kept.
std::vector<BYTE> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<BYTE> out(size);
  for (auto& b : out) b = static_cast<BYTE>(rng());
  return out;
}

// Puts the bytes into the environment's directory, replacing a file of the same name. A failed
// open records a test failure but still returns the path, so the calling test carries on and fails
// again where it opens the file.
std::string WriteFile(const std::string& name, const std::vector<BYTE>& bytes) {
  const std::string path = g_env->Dir() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

// Owns one COM reference. The pointer constructor takes over the reference its caller already has
// and adds none, which suits the result of a Create call. The pointer is public so that a factory
// can write into &ref.p; do that only while it is null, because the old reference would not be
// released.
template <typename T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* q) : p(q) {}
  // A copy would hold the same pointer without a reference of its own, and the two destructors
  // would then release one reference twice.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p != nullptr) p->Release();
  }
  T* operator->() const { return p; }
  T* get() const { return p; }
};

// file source -> pull-through -> sink, connected.
struct Chain {
  // Members are destroyed in reverse order, so the filters' references go first and the graph's
  // last, after the destructor body has stopped the stream.
  Ref<CFilterGraph> graph{CFilterGraph::Create()};
  Ref<CAsyncFileSource> source;
  Ref<CPullThrough> through;
  Ref<CSinkFilter> sink;
  // Result of the last connection, through to sink. It is kept instead of being checked in the
  // constructor because the negotiation test builds chains in which this connection must fail.
  // Other tests assert it before they run the graph.
  HRESULT connectOut = E_FAIL;

  // Checks use EXPECT because GoogleTest's fatal ASSERT macros return from the function and cannot
  // be used in a constructor. `buffers` is the number of buffers between the pulling filter and
  // the sink; tests that stall the stream set it equal to the number of samples the sink holds.
  Chain(const std::string& path, const SinkOptions& options, LONG buffers = 4,
        const FileSourceOptions& sourceOptions = FileSourceOptions()) {
    EXPECT_EQ(CAsyncFileSource::CreateFromFile(path.c_str(), sourceOptions, &source.p), S_OK);
    through.p = CPullThrough::Create(kChunk, buffers);
    EXPECT_EQ(CSinkFilter::Create(options, &sink.p), S_OK);
    EXPECT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
    EXPECT_EQ(graph->AddFilter(through.get(), u"Through"), S_OK);
    EXPECT_EQ(graph->AddFilter(sink.get(), u"Sink"), S_OK);
    // Both filters must be in the graph before their pins are connected; ConnectDirect refuses
    // pins of filters outside it. The null type leaves the choice of media type to the two pins.
    EXPECT_EQ(graph->ConnectDirect(source->OutputPin(), through->InputPin(), nullptr), S_OK);
    connectOut = graph->Connect(through->OutputPin(), sink->InputPin());
  }
  ~Chain() {
    // Stopping here, before any member is destroyed, ends the streaming while all three filters
    // are still referenced, also when a failed assertion leaves a test early.
    if (graph.get() != nullptr) graph->Stop();
  }
};

// ExpectWholePass rebuilds the file from the bytes stored in each event, so a sink whose events go
// there has to be created with this option.
SinkOptions Keeping() {
  SinkOptions options;
  options.bKeepData = true;
  return options;
}

// Checks one complete pass: NewSegment, samples that rebuild the file from `from`, end of stream.
void ExpectWholePass(const std::vector<SinkEvent>& events, const std::vector<BYTE>& file, LONGLONG from = 0) {
  // front() and back() on an empty vector are undefined, hence the fatal check. It returns from
  // this helper only; the calling test goes on.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().kind, SinkEventKind::NewSegment);
  EXPECT_EQ(events.front().rtStart, from);
  EXPECT_EQ(events.back().kind, SinkEventKind::EndOfStream);
  std::vector<BYTE> data;
  // Expected start of the next sample. With one time unit per byte it is also the file offset: a
  // file of 32773 bytes read from 0 gives eight samples of 4096 and a last one from 32768 to
  // 32773.
  LONGLONG position = from;
  bool first = true;
  for (const auto& e : events) {
    // Only samples are compared in detail. Other events in the middle of the pass are skipped, not
    // reported.
    if (e.kind != SinkEventKind::Sample) continue;
    EXPECT_EQ(e.rtStart, position);
    EXPECT_EQ(e.rtStop, position + e.lSize);
    EXPECT_TRUE(e.bHasTime && e.bHasStop && e.bSyncPoint);
    // The first sample after a start or a seek has to be marked as a discontinuity and the later
    // ones must not be.
    EXPECT_EQ(e.bDiscontinuity, first);
    // The sink's checksum is compared with one computed here from the kept bytes, so the two
    // records of a sample have to agree.
    EXPECT_EQ(e.crc32, Crc32(e.data.data(), e.data.size()));
    first = false;
    position += e.lSize;
    data.insert(data.end(), e.data.begin(), e.data.end());
  }
  // The sizes must match before the comparison below, which reads as many bytes from the file as
  // were received and would run past its end if there were too many.
  ASSERT_EQ(data.size(), file.size() - static_cast<std::size_t>(from));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + from)) << "samples differ from the file";
}

TEST(HostGraph, RunPauseStopAndRunAgainDeliverTheFileByteForByte) {
  // 307323 bytes make 75 full chunks and a last one of 123 bytes, so the pass also covers a short
  // final sample.
  const auto file = RandomBytes(300 * 1024 + 123, 1);
  const std::string path = WriteFile("run.bin", file);
  Chain chain(path, Keeping());
  ASSERT_EQ(chain.connectOut, S_OK);

  ASSERT_EQ(chain.graph->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(chain.graph->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ExpectWholePass(chain.sink->Events(), file);
  EXPECT_EQ(chain.sink->EndOfStreamCount(), 1u);

  // Pause and stop: the stream is forgotten; a new run reads the whole file again.
  EXPECT_EQ(chain.graph->Pause(), S_OK);
  // Preset to a state other than the expected one, so a GetState that wrote nothing would be
  // noticed.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(chain.graph->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(chain.graph->Stop(), S_OK);
  EXPECT_EQ(chain.graph->WaitForCompletion(0, &code), E_ABORT);  // completion resets at Stop
  // The sink keeps its events across Stop. Left in place, the first pass would precede the second
  // one and the expected positions would no longer fit.
  chain.sink->ClearEvents();
  ASSERT_EQ(chain.graph->Run(), S_OK);
  ASSERT_EQ(chain.graph->WaitForCompletion(kWait, &code), S_OK);
  ExpectWholePass(chain.sink->Events(), file);
  // One start for each run from stopped. The Pause after completion, made while the graph was
  // running, must not have started the reader again.
  EXPECT_EQ(chain.through->Starts(), 2);

  // Paused from stopped, the stream flows into a sink that does not pace; EC_COMPLETE waits
  // for the run.
  EXPECT_EQ(chain.graph->Stop(), S_OK);
  chain.sink->ClearEvents();
  // The graph has its own event log, separate from the sink's. Clearing it makes the EC_COMPLETE
  // count below cover this last run alone.
  chain.graph->ClearEvents();
  EXPECT_EQ(chain.graph->Pause(), S_OK);
  ASSERT_TRUE(chain.sink->WaitForEndOfStream(kWait));
  // The sink has already seen the end of the stream here, yet the wait times out because the graph
  // is only paused.
  EXPECT_EQ(chain.graph->WaitForCompletion(50, &code), E_ABORT);
  EXPECT_EQ(chain.graph->Run(), S_OK);
  ASSERT_EQ(chain.graph->WaitForCompletion(kWait, &code), S_OK);
  ExpectWholePass(chain.sink->Events(), file);
  std::size_t completes = 0;
  for (const auto& e : chain.graph->Events()) {
    if (e.code == EC_COMPLETE) {
      ++completes;
      // The event carries the renderer as an IBaseFilter pointer. The cast matters: the address of
      // that base can differ from the address of the CSinkFilter object.
      EXPECT_EQ(e.param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(chain.sink.get())));
    }
  }
  EXPECT_EQ(completes, 1u);
}

// The summary adds up what the sink received; a sink that records no events keeps the same
// summary and nothing else.
TEST(HostGraph, SinkSummaryWithAndWithoutTheEvents) {
  const auto file = RandomBytes(200 * 1024 + 77, 4);
  const std::string path = WriteFile("summary.bin", file);
  SinkOptions counting;
  counting.bRecordEvents = false;
  // Both sinks read the same file, so every expectation on the summary is shared and only the
  // number of recorded events differs.
  for (const bool record : {true, false}) {
    SCOPED_TRACE(record ? "recording" : "counting");
    Chain chain(path, record ? SinkOptions() : counting);
    ASSERT_EQ(chain.connectOut, S_OK);
    ASSERT_EQ(chain.graph->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(chain.graph->WaitForCompletion(kWait, &code), S_OK);
    const SinkSummary sum = chain.sink->Summary();
    // Rounded up: 204877 bytes are 50 full chunks and 77 bytes more, so 51 samples.
    const std::size_t chunks = (file.size() + kChunk - 1) / kChunk;
    EXPECT_EQ(sum.samples, chunks);
    EXPECT_EQ(sum.bytes, file.size());
    EXPECT_EQ(sum.segments, 1u);
    EXPECT_EQ(sum.eos, 1u);
    EXPECT_TRUE(sum.bHasTime);
    EXPECT_EQ(sum.rtFirst, 0);
    // This is the start time of the last sample, not its end: 50 * 4096 = 204800 for a file of
    // 204877 bytes.
    EXPECT_EQ(sum.rtLast, static_cast<REFERENCE_TIME>((chunks - 1) * kChunk));
    EXPECT_EQ(chain.sink->SampleCount(), chunks);
    const std::vector<SinkEvent> events = chain.sink->TakeEvents();
    // The two extra events are the NewSegment before the samples and the EndOfStream after them,
    // 53 in all for 51 samples.
    EXPECT_EQ(events.size(), record ? chunks + 2 : 0u);
    // TakeEvents hands the list over and leaves the sink with an empty one, while Events only
    // reads it.
    EXPECT_TRUE(chain.sink->Events().empty());
    // ClearEvents resets the summary together with the list, including the flag that says whether
    // a time was seen.
    chain.sink->ClearEvents();
    EXPECT_EQ(chain.sink->Summary().samples, 0u);
    EXPECT_FALSE(chain.sink->Summary().bHasTime);
  }
}

TEST(HostGraph, PacedSinkFollowsTheClockAndPausesWithTheGraph) {
  // 64 KiB at 1 unit (100 ns) per byte: the stream lasts about 6.5 ms of stream time.
  const auto file = RandomBytes(64 * 1024, 2);
  const std::string path = WriteFile("paced.bin", file);
  SinkOptions options = Keeping();
  options.bPaceToClock = true;
  Chain chain(path, options);
  ASSERT_EQ(chain.connectOut, S_OK);

  ASSERT_EQ(chain.graph->Pause(), S_OK);
  // The wait is several times longer than the whole stream lasts, so a sink that let samples
  // through while paused would have counted some by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(chain.sink->SampleCount(), 0u);  // a paced sink holds the stream while paused
  ASSERT_EQ(chain.graph->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(chain.graph->WaitForCompletion(kWait, &code), S_OK);
  // The last sample starts at 65536 - 4096 = 61440. A sink that waits for each sample's start time
  // cannot finish before the stream time gets there; the last sample's own duration need not have
  // passed.
  EXPECT_GE(chain.graph->StreamTime(), static_cast<REFERENCE_TIME>(file.size()) - kChunk);
  ExpectWholePass(chain.sink->Events(), file);
}

TEST(HostGraph, HeldSamplesStallTheStreamAndStopStillReturns) {
  const auto file = RandomBytes(64 * kChunk, 3);
  const std::string path = WriteFile("held.bin", file);
  SinkOptions options = Keeping();
  // Equal to the buffer count passed to the chain below. Once the sink holds three samples, no
  // free buffer is left for a fourth.
  options.lHoldSamples = 3;
  Chain chain(path, options, /*buffers=*/3);
  ASSERT_EQ(chain.connectOut, S_OK);

  ASSERT_EQ(chain.graph->Run(), S_OK);
  ASSERT_TRUE(chain.sink->WaitForSamples(3, kWait));
  // WaitForSamples returns as soon as three have arrived. The pause gives a fourth one time to
  // show up, which makes the exact count below meaningful.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(chain.sink->SampleCount(), 3u);  // every buffer is held: the reader waits
  EXPECT_EQ(chain.sink->HeldCount(), 3u);

  // Three buffers return to the reader, three more samples come through, and the sink holds those
  // as well, so the count stops at six.
  chain.sink->ReleaseHeld();
  ASSERT_TRUE(chain.sink->WaitForSamples(6, kWait));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(chain.sink->SampleCount(), 6u);

  // Stop while the reader waits for a buffer: it must not hang, and the buffers come back.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(chain.graph->Stop(), S_OK);
  // A stop that got through by sitting out some long timeout would fail here, not just one that
  // never returned.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  // Stop itself has to release the held samples; the test does not call ReleaseHeld again after
  // the second stall.
  EXPECT_EQ(chain.sink->HeldCount(), 0u);
}

TEST(HostGraph, SeekingTheGraphReachesTheUpstreamPin) {
  const auto file = RandomBytes(40 * kChunk + 7, 4);
  const std::string path = WriteFile("seek.bin", file);
  SinkOptions options = Keeping();
  options.lHoldSamples = 2;  // two buffers of two held: the stream stalls until the seek
  Chain chain(path, options, /*buffers=*/2);
  ASSERT_EQ(chain.connectOut, S_OK);

  DWORD caps = 0;
  ASSERT_EQ(chain.graph->GetCapabilities(&caps), S_OK);
  // Capabilities and duration are asked of the graph, although it is the pulling filter that is
  // sought. The duration is in stream time and equals the file size because a byte lasts one unit.
  EXPECT_NE(caps & AM_SEEKING_CanSeekAbsolute, 0u);
  LONGLONG duration = 0;
  ASSERT_EQ(chain.graph->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, static_cast<LONGLONG>(file.size()));

  ASSERT_EQ(chain.graph->Run(), S_OK);
  ASSERT_TRUE(chain.sink->WaitForSamples(2, kWait));
  // The stream is stalled at this point, so no sample can slip in between the clearing and the
  // seek. The next recorded events are those the seek causes.
  chain.sink->ClearEvents();

  // Byte 40963 is not on a chunk boundary, so a seek that rounded to whole chunks would fail the
  // checks. Of the file's 163847 bytes, 122884 must still arrive.
  LONGLONG target = 10 * kChunk + 3;
  ASSERT_EQ(chain.graph->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(chain.through->Seeks(), 1);
  FILTER_STATE state = State_Stopped;
  EXPECT_EQ(chain.graph->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);  // the graph runs again after the seek

  // The flush let the held samples go; release the rest as they come.
  nvtest::WaitUntil(
      [&] {
        // The sink holds samples again after the seek and at most two buffers exist, so one
        // release would free two samples and stall. It is repeated on every poll until the end of
        // the stream arrives.
        chain.sink->ReleaseHeld();
        return chain.sink->EndOfStreamCount() != 0;
      },
      std::chrono::milliseconds(kWait));
  LONG code = 0;
  ASSERT_EQ(chain.graph->WaitForCompletion(kWait, &code), S_OK);
  auto events = chain.sink->Events();
  // Guards the two indexed reads below and the removal of those two events.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].kind, SinkEventKind::BeginFlush);
  EXPECT_EQ(events[1].kind, SinkEventKind::EndFlush);
  // ExpectWholePass wants NewSegment as the first event, so the flush pair is checked here and
  // taken off before the call.
  events.erase(events.begin(), events.begin() + 2);
  ExpectWholePass(events, file, target);

  // Stopped, a seek only moves the next start.
  EXPECT_EQ(chain.graph->Stop(), S_OK);
  target = 0;
  EXPECT_EQ(chain.graph->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  // Preset to an impossible position, so that the 0 below must have been written by the graph.
  LONGLONG position = -1;
  EXPECT_EQ(chain.graph->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 0);
}

// An abort a filter posts while it seeks (its restarted stream failed at once) ends the graph:
// the fresh start of completion after the seek keeps it.
TEST(HostGraph, AnAbortPostedDuringASeekCompletesTheGraph) {
  const auto file = RandomBytes(16 * kChunk, 13);
  const std::string path = WriteFile("abort.bin", file);
  SinkOptions options = Keeping();
  options.lHoldSamples = 2;  // the stream stalls: nothing but the abort can complete the graph
  Chain chain(path, options, /*buffers=*/2);
  ASSERT_EQ(chain.connectOut, S_OK);
  // Has to be set before the seek. The filter then reports E_FAIL to the graph from inside
  // SetPositions, before the graph has finished handling that call.
  chain.through->AbortWhileSeeking(E_FAIL);
  ASSERT_EQ(chain.graph->Run(), S_OK);
  // The seek has to meet a running stream that is already stalled, with both buffers in the sink.
  // Otherwise the file could play to its end and complete the graph by itself.
  ASSERT_TRUE(chain.sink->WaitForSamples(2, kWait));
  LONGLONG target = 4 * kChunk;
  ASSERT_EQ(chain.graph->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  LONG code = 0;
  EXPECT_EQ(chain.graph->WaitForCompletion(kWait, &code), S_OK);
  // The abort code must come out of the wait, not EC_COMPLETE. Losing the abort in the seek's
  // reset would leave the wait to run into its timeout.
  EXPECT_EQ(code, EC_ERRORABORT);
  chain.sink->ReleaseHeld();
}

// Stopping a graph that played seeks it to the start of its last seek when the graph is set to
// rewind (the system graph's way), and never when it is not or when it was stopped already.
TEST(HostGraph, RewindOnStopSeeksTheStoppedGraphToItsLastStart) {
  const auto file = RandomBytes(8 * kChunk + 5, 12);
  const std::string path = WriteFile("rewind.bin", file);
  LONG code = 0;
  {
    // Rewinding is off unless it is asked for. This first graph plays and stops with default
    // settings and must show no seek at all.
    Chain plain(path, Keeping());
    ASSERT_EQ(plain.graph->Run(), S_OK);
    ASSERT_EQ(plain.graph->WaitForCompletion(kWait, &code), S_OK);
    EXPECT_EQ(plain.graph->Stop(), S_OK);
    EXPECT_EQ(plain.through->Seeks(), 0);
  }
  Chain chain(path, Keeping());
  ASSERT_EQ(chain.connectOut, S_OK);
  // Set while the graph is stopped. The Stop that follows changes no state and so must not seek.
  chain.graph->SetRewindOnStop(true);
  EXPECT_EQ(chain.graph->Stop(), S_OK);  // stopped already: nothing to rewind
  EXPECT_EQ(chain.through->Seeks(), 0);
  ASSERT_EQ(chain.graph->Run(), S_OK);
  ASSERT_EQ(chain.graph->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(chain.graph->Stop(), S_OK);
  EXPECT_EQ(chain.through->Seeks(), 1);  // to 0, never sought before

  // Byte 12289, neither 0 nor a chunk boundary, so a rewind to the beginning of the file could not
  // be mistaken for a rewind to this position.
  const LONGLONG target = 3 * kChunk + 1;
  // SetPositions takes the position through a pointer to a variable it may write, so it gets a
  // copy and the checks below use the constant.
  LONGLONG position = target;
  ASSERT_EQ(chain.graph->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  // The counter adds up over the life of the filter: one seek from the rewind above and one from
  // this call.
  EXPECT_EQ(chain.through->Seeks(), 2);
  // The second pass shows that a rewind does not change the position it returns to. Each Stop adds
  // one seek, so the counter reads 3 and then 4.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    chain.sink->ClearEvents();
    ASSERT_EQ(chain.graph->Run(), S_OK);
    ASSERT_EQ(chain.graph->WaitForCompletion(kWait, &code), S_OK);
    EXPECT_EQ(chain.graph->Stop(), S_OK);
    EXPECT_EQ(chain.through->Seeks(), 3 + pass);
    // Checked after Stop. The rewind must leave no flush events in the sink, because the last
    // recorded event has to be EndOfStream.
    ExpectWholePass(chain.sink->Events(), file, target);  // every run starts at the last seek
  }
}

// Two chains in one graph: two renderers, two upstream pins to seek.
TEST(HostGraph, TwoRenderersCompleteTogetherAndBothPinsAreSought) {
  // The lengths differ, 32768 and 122880 bytes, so the test can tell the longer duration from the
  // shorter one and let one chain end first.
  const auto shortFile = RandomBytes(8 * kChunk, 10);
  const auto longFile = RandomBytes(30 * kChunk, 11);
  Ref<CFilterGraph> graph(CFilterGraph::Create());
  Ref<CAsyncFileSource> sources[2];
  Ref<CPullThrough> throughs[2];
  Ref<CSinkFilter> sinks[2];
  const std::string paths[2] = {WriteFile("short.bin", shortFile), WriteFile("long.bin", longFile)};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(CAsyncFileSource::CreateFromFile(paths[i].c_str(), FileSourceOptions(), &sources[i].p), S_OK);
    throughs[i].p = CPullThrough::Create(kChunk, 2);
    SinkOptions options = Keeping();
    if (i == 1) options.lHoldSamples = 2;  // the long chain stalls until released
    ASSERT_EQ(CSinkFilter::Create(options, &sinks[i].p), S_OK);
    // The three classes are unrelated as list elements, so each pointer is cast to the interface
    // that AddFilter takes.
    for (IBaseFilter* f : {static_cast<IBaseFilter*>(sources[i].get()), static_cast<IBaseFilter*>(throughs[i].get()),
                           static_cast<IBaseFilter*>(sinks[i].get())}) {
      ASSERT_TRUE(SUCCEEDED(graph->AddFilter(f, nullptr)));
    }
    ASSERT_EQ(graph->Connect(sources[i]->OutputPin(), throughs[i]->InputPin()), S_OK);
    ASSERT_EQ(graph->Connect(throughs[i]->OutputPin(), sinks[i]->InputPin()), S_OK);
  }

  LONGLONG duration = 0;
  ASSERT_EQ(graph->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, static_cast<LONGLONG>(longFile.size()));  // the longest stream
  DWORD caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetCurrentPos;
  // The mask goes in as the wanted capabilities and comes back cut down to the supported ones.
  // S_FALSE reports that some of them, but not all, are there.
  EXPECT_EQ(graph->CheckCapabilities(&caps), S_FALSE);  // the pins cannot report a position
  EXPECT_EQ(caps, DWORD{AM_SEEKING_CanSeekAbsolute});
  EXPECT_EQ(graph->SetRate(2.0), E_INVALIDARG);  // refused by the pins: the rate stays
  double rate = 0;
  EXPECT_EQ(graph->GetRate(&rate), S_OK);
  // A refused rate must not be remembered by the graph: it still reports 1.0 after the attempt to
  // set 2.0.
  EXPECT_EQ(rate, 1.0);
  EXPECT_EQ(graph->SetTimeFormat(&TIME_FORMAT_BYTE), E_INVALIDARG);
  EXPECT_EQ(graph->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);

  ASSERT_EQ(graph->Run(), S_OK);
  ASSERT_TRUE(sinks[0]->WaitForEndOfStream(kWait));
  LONG code = 0;
  // The short chain has delivered its end of stream and the long one is stalled by its held
  // samples, so the graph must not count as complete yet.
  EXPECT_EQ(graph->WaitForCompletion(100, &code), E_ABORT);  // one renderer is still waiting

  // Position 16384 lies inside both files, so both chains restart and the short one reaches its
  // end a second time.
  LONGLONG target = 4 * kChunk;
  ASSERT_EQ(graph->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_EQ(throughs[0]->Seeks(), 1);
  EXPECT_EQ(throughs[1]->Seeks(), 1);
  nvtest::WaitUntil(
      [&] {
        // The second chain holds two samples after each release and has two buffers, so it needs a
        // release on every poll to reach its end.
        sinks[1]->ReleaseHeld();
        return sinks[1]->EndOfStreamCount() != 0;
      },
      std::chrono::milliseconds(kWait));
  ASSERT_EQ(graph->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  std::size_t completes = 0;
  for (const auto& e : graph->Events()) completes += e.code == EC_COMPLETE ? 1 : 0;
  // The graph logs each renderer's EC_COMPLETE, also before all of them are done, and the seek
  // does not remove the one logged earlier.
  EXPECT_EQ(completes, 3u);  // the short chain twice (before and after the seek), the long one once
}

TEST(HostGraph, NegotiationTakesTheFirstTypeTheInputAccepts) {
  const std::string path = WriteFile("types.bin", RandomBytes(100, 5));
  // One sink's taste and the outcome it should lead to. `expected` is read only when the
  // connection is meant to succeed.
  struct Case {
    const char* label;
    std::vector<GUID> accepted;  // subtypes the sink takes
    bool connects;
    GUID expected;
  };
  const Case cases[] = {
      {"any", {kChunkMinor, kChunkMinorAlt}, true, kChunkMinor},
      {"only the second", {kChunkMinorAlt}, true, kChunkMinorAlt},
      {"none", {}, false, GUID_NULL},
  };
  for (const auto& c : cases) {
    SinkOptions options;
    // Captures the case by reference, which is fine here because the array outlives each chain.
    // S_FALSE is a success code by its value, but in this callback it means the type is refused.
    options.accept = [&c](const CMediaType& mt) {
      for (const GUID& g : c.accepted) {
        if (*mt.Subtype() == g) return S_OK;
      }
      return S_FALSE;
    };
    Chain chain(path, options);
    // The pulling filter offers kChunkMinor before kChunkMinorAlt. A sink that takes both ends
    // with the first; one that takes only the second makes the graph go past a refusal; one that
    // takes none makes Connect fail.
    EXPECT_EQ(SUCCEEDED(chain.connectOut), c.connects) << c.label;
    IPin* peer = nullptr;
    const HRESULT connected = chain.sink->InputPin()->ConnectedTo(&peer);
    // ConnectedTo returns the peer with a reference. Only the result code matters here, so it is
    // dropped at once.
    if (peer != nullptr) peer->Release();
    EXPECT_EQ(SUCCEEDED(connected), c.connects) << c.label;
    if (c.connects) {
      EXPECT_EQ(*chain.sink->ConnectionType().Subtype(), c.expected) << c.label;
    }
  }

  // A type given to ConnectDirect is the only one tried.
  SinkOptions options;
  Chain chain(path, options);
  ASSERT_EQ(chain.connectOut, S_OK);
  // Taking the sink out breaks its connection, and adding it again gives an unconnected input pin.
  // The chain's own reference keeps the sink alive in between.
  ASSERT_EQ(chain.graph->RemoveFilter(chain.sink.get()), S_OK);
  ASSERT_EQ(chain.graph->AddFilter(chain.sink.get(), u"Sink"), S_OK);
  CMediaType alt(&kChunkMajor);
  // The second type in the offered order. This sink refuses nothing, so a free negotiation would
  // have ended with kChunkMinor, and finding the other one proves that the given type was used.
  alt.SetSubtype(&kChunkMinorAlt);
  ASSERT_EQ(chain.graph->ConnectDirect(chain.through->OutputPin(), chain.sink->InputPin(), &alt), S_OK);
  EXPECT_EQ(*chain.sink->ConnectionType().Subtype(), kChunkMinorAlt);
}

TEST(HostPlayback, BuildsSourceFilterAndOneSinkPerOutputPin) {
  const auto file = RandomBytes(20 * kChunk + 1, 9);
  const std::string path = WriteFile("playback.bin", file);
  Ref<CAsyncFileSource> source;
  ASSERT_EQ(CAsyncFileSource::CreateFromFile(path.c_str(), FileSourceOptions(), &source.p), S_OK);
  Ref<CPullThrough> through(CPullThrough::Create(kChunk, 4));
  // Collects the pin names for which Build asks for sink options, to show that the callback runs
  // once per output pin.
  std::vector<std::u16string> asked;
  std::unique_ptr<CPlaybackGraph> playback;
  ASSERT_EQ(CPlaybackGraph::Build(source.get(), through.get(),
                                  [&](const std::u16string& name) {
                                    asked.push_back(name);
                                    return Keeping();
                                  },
                                  &playback),
            S_OK);
  EXPECT_EQ(asked, std::vector<std::u16string>{u"Out"});
  ASSERT_EQ(playback->Pins().size(), 1u);
  const PlaybackPin& pin = playback->Pins()[0];
  EXPECT_EQ(pin.hrConnect, S_OK);
  EXPECT_EQ(pin.pin, through->OutputPin());
  ASSERT_EQ(playback->Graph()->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(playback->Graph()->WaitForCompletion(kWait, &code), S_OK);
  ExpectWholePass(pin.sink->Events(), file);
  // The test keeps its own references to source and filter, so both outlive the graph and the pin
  // can still be asked about its connection.
  playback.reset();  // stops and takes the graph apart
  IPin* peer = nullptr;
  EXPECT_EQ(through->OutputPin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);

  // A pin whose sink refuses every type keeps its record with the failure.
  Ref<CPullThrough> refused(CPullThrough::Create(kChunk, 4));
  Ref<CAsyncFileSource> source2;
  ASSERT_EQ(CAsyncFileSource::CreateFromFile(path.c_str(), FileSourceOptions(), &source2.p), S_OK);
  // Build returns S_OK even though the sink could not be connected. A caller has to look at
  // hrConnect of each pin to learn which ones will deliver data.
  ASSERT_EQ(CPlaybackGraph::Build(source2.get(), refused.get(),
                                  [](const std::u16string&) {
                                    SinkOptions o;
                                    o.accept = [](const CMediaType&) { return S_FALSE; };
                                    return o;
                                  },
                                  &playback),
            S_OK);
  ASSERT_EQ(playback->Pins().size(), 1u);
  EXPECT_TRUE(FAILED(playback->Pins()[0].hrConnect));
  // Releases source2 from this graph, so that it can be given to the next Build.
  playback.reset();

  // A filter without an input pin cannot be fed.
  Ref<CAsyncFileSource> other;
  ASSERT_EQ(CAsyncFileSource::CreateFromFile(path.c_str(), FileSourceOptions(), &other.p), S_OK);
  // A second file source takes the place of the filter; it has an output pin but nothing to feed.
  // Build fails before it needs any sink options, so the callback may be null, and it leaves the
  // result pointer null.
  EXPECT_EQ(CPlaybackGraph::Build(source2.get(), other.get(), nullptr, &playback), VFW_E_NOT_FOUND);
  EXPECT_EQ(playback, nullptr);
}

TEST(HostGraph, FilterBookkeeping) {
  Ref<CFilterGraph> graph(CFilterGraph::Create());
  Ref<CSinkFilter> a, b, c;
  ASSERT_EQ(CSinkFilter::Create(SinkOptions(), &a.p), S_OK);
  ASSERT_EQ(CSinkFilter::Create(SinkOptions(), &b.p), S_OK);
  ASSERT_EQ(CSinkFilter::Create(SinkOptions(), &c.p), S_OK);

  EXPECT_EQ(graph->AddFilter(a.get(), u"Name"), S_OK);
  // A taken name is not an error: the filter is added under a changed name, here "Name 0001", and
  // the success code tells the caller. Adding the same filter twice is refused, even under a new
  // name.
  EXPECT_EQ(graph->AddFilter(b.get(), u"Name"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph->AddFilter(c.get(), nullptr), S_OK);
  EXPECT_EQ(graph->AddFilter(a.get(), u"Again"), E_INVALIDARG);
  EXPECT_EQ(graph->AddFilter(nullptr, u"x"), E_POINTER);

  FILTER_INFO info{};
  ASSERT_EQ(b->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Name 0001");
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph.get()));
  // QueryFilterInfo hands out the graph with a reference, which the caller has to release or the
  // graph would never be destroyed.
  if (info.pGraph != nullptr) info.pGraph->Release();

  IBaseFilter* found = nullptr;
  ASSERT_EQ(graph->FindFilterByName(u"Name 0001", &found), S_OK);
  EXPECT_EQ(found, static_cast<IBaseFilter*>(b.get()));
  found->Release();
  EXPECT_EQ(graph->FindFilterByName(u"Missing", &found), VFW_E_NOT_FOUND);

  IEnumFilters* e = nullptr;
  ASSERT_EQ(graph->EnumFilters(&e), S_OK);
  IBaseFilter* filters[4] = {};
  ULONG fetched = 0;
  // Room for four but only three filters: S_FALSE means fewer than asked, and `fetched` gives the
  // number of valid entries. They come in the order in which they were added, each with a
  // reference to release.
  EXPECT_EQ(e->Next(4, filters, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 3u);
  EXPECT_EQ(filters[0], static_cast<IBaseFilter*>(a.get()));
  EXPECT_EQ(filters[2], static_cast<IBaseFilter*>(c.get()));
  for (ULONG i = 0; i < fetched; ++i) filters[i]->Release();
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(5), S_FALSE);
  e->Release();

  // Pins of a filter outside the graph cannot be connected; directions are checked.
  Ref<CPullThrough> outside(CPullThrough::Create(kChunk, 2));
  // The membership check comes first. The same pins connect below once the filter has been added.
  EXPECT_EQ(graph->ConnectDirect(outside->OutputPin(), a->InputPin(), nullptr), VFW_E_NOT_IN_GRAPH);
  ASSERT_EQ(graph->AddFilter(outside.get(), u"Through"), S_OK);
  EXPECT_EQ(graph->ConnectDirect(a->InputPin(), outside->OutputPin(), nullptr), VFW_E_INVALID_DIRECTION);
  ASSERT_EQ(graph->ConnectDirect(outside->OutputPin(), a->InputPin(), nullptr), S_OK);

  // Removing a filter breaks its connections at both ends.
  ASSERT_EQ(graph->RemoveFilter(a.get()), S_OK);
  IPin* peer = nullptr;
  EXPECT_EQ(outside->OutputPin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(a->InputPin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  ASSERT_EQ(a->QueryFilterInfo(&info), S_OK);
  // Out of the graph, the filter reports no graph, so this time there is no reference to release.
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(graph->RemoveFilter(a.get()), VFW_E_NOT_FOUND);

  // Without a seekable upstream pin the graph cannot seek.
  DWORD caps = 0;
  // The pulling filter is still in the graph, but its input is not connected to any source, so it
  // gives the graph nothing to seek.
  EXPECT_EQ(graph->GetCapabilities(&caps), E_NOTIMPL);
}

// A filter with one input and one output pin that logs its state calls.
class CStateProbe;

// Accepts every media type, so a connection between two probes depends on nothing but the single
// type the output pin offers.
class CProbeIn final : public CBaseInputPin {
 public:
  CProbeIn(CBaseFilter* f, CCritSec* l, HRESULT* hr) : CBaseInputPin("probe in", f, l, hr, u"In") {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
};

class CProbeOut final : public CBaseOutputPin {
 public:
  CProbeOut(CBaseFilter* f, CCritSec* l, HRESULT* hr) : CBaseOutputPin("probe out", f, l, hr, u"Out") {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  // Offers one type at index 0 and then ends the list. Without that end the negotiation would have
  // no point at which to give up.
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    if (i != 0) return VFW_S_NO_MORE_ITEMS;
    *mt = CMediaType(&kChunkMajor);
    return S_OK;
  }
  // The base class needs an agreed allocator to complete a connection, although no data flows
  // between probes. One buffer of 16 bytes with alignment 1 and no prefix is enough; the input
  // pin's wishes are ignored.
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{1, 16, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
};

// Each state method writes the filter's letter and the call's letter to the shared log, then lets
// the base class do the work. Logging comes first, so the log shows the order in which the graph
// made its calls: pausing 'b' adds "bp".
class CStateProbe final : public CBaseFilter {
 public:
  CStateProbe(char name, std::string* log, HRESULT* hr)
      : CBaseFilter("probe", nullptr, &m_lock, GUID_NULL, hr), m_in(this, &m_lock, hr), m_out(this, &m_lock, hr),
        m_name(name), m_log(log) {}
  STDMETHODIMP Stop() override {
    *m_log += std::string(1, m_name) + "s";
    return CBaseFilter::Stop();
  }
  STDMETHODIMP Pause() override {
    *m_log += std::string(1, m_name) + "p";
    return CBaseFilter::Pause();
  }
  STDMETHODIMP Run(REFERENCE_TIME t) override {
    *m_log += std::string(1, m_name) + "r";
    return CBaseFilter::Run(t);
  }
  int GetPinCount() override { return 2; }
  // Pin 0 is the input and pin 1 the output; any other index gives null. This has to agree with
  // GetPinCount.
  CBasePin* GetPin(int n) override { return n == 0 ? static_cast<CBasePin*>(&m_in) : n == 1 ? &m_out : nullptr; }
  IPin* In() { return &m_in; }
  IPin* Out() { return &m_out; }

 private:
  // Both pins keep a pointer to this lock, so it is declared before them and destroyed after them.
  CCritSec m_lock;
  CProbeIn m_in;
  CProbeOut m_out;
  char m_name;
  // Not owned. The string must outlive the filter, since the graph may still stop the probe while
  // it is being destroyed.
  std::string* m_log;
};

TEST(HostGraph, StateChangesReachDownstreamFiltersFirst) {
  std::string log;
  HRESULT hr = S_OK;
  // Added upstream first, and in a scrambled order, so that only the connections give the order.
  auto* a = new CStateProbe('a', &log, &hr);
  auto* b = new CStateProbe('b', &log, &hr);
  auto* c = new CStateProbe('c', &log, &hr);
  // A new base filter starts with a reference count of 0. This reference belongs to the test and
  // keeps the probes alive after the graph has let go of them, until the matching release at the
  // end.
  for (CStateProbe* f : {a, b, c}) f->NonDelegatingAddRef();
  {
    Ref<CFilterGraph> graph(CFilterGraph::Create());
    // Adding b, a, c matches neither the connection order a to b to c nor its reverse, so a graph
    // that just walked its filter list would produce a different log.
    for (CStateProbe* f : {b, a, c}) ASSERT_EQ(graph->AddFilter(f, nullptr), S_OK);
    ASSERT_EQ(graph->Connect(a->Out(), b->In()), S_OK);
    ASSERT_EQ(graph->Connect(b->Out(), c->In()), S_OK);
    ASSERT_EQ(graph->Pause(), S_OK);
    // Downstream first means that a receiver is ready before the filter that feeds it can send
    // anything.
    EXPECT_EQ(log, "cpbpap");
    // The log is emptied before the next step so that each expected string covers just the calls
    // of that step.
    log.clear();
    ASSERT_EQ(graph->Run(), S_OK);
    EXPECT_EQ(log, "crbrar");
    log.clear();
    ASSERT_EQ(graph->Pause(), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    EXPECT_EQ(log, "cpbpapcrbrar");
    log.clear();
    // Stop from running passes through paused.
    ASSERT_EQ(graph->Stop(), S_OK);
    EXPECT_EQ(log, "cpbpapcsbsas");
    log.clear();
    // Run from stopped pauses first.
    ASSERT_EQ(graph->Run(), S_OK);
    EXPECT_EQ(log, "cpbpapcrbrar");
    // A filter may not be added or connected while the graph is active.
    EXPECT_EQ(graph->RemoveFilter(a), VFW_E_NOT_STOPPED);
    // The state check wins over everything else: both pins are already connected, and the answer
    // is still that the graph is not stopped.
    EXPECT_EQ(graph->ConnectDirect(a->Out(), c->In(), nullptr), VFW_E_NOT_STOPPED);
  }
  for (CStateProbe* f : {a, b, c}) f->NonDelegatingRelease();
}

TEST(HostGraph, CompletionEvents) {
  Ref<CFilterGraph> graph(CFilterGraph::Create());
  LONG code = 0;
  // Nothing has been posted, so the wait runs out after 10 ms.
  EXPECT_EQ(graph->WaitForCompletion(10, &code), E_ABORT);
  // Without renderers one EC_COMPLETE completes; EC_ERRORABORT completes at once.
  EXPECT_EQ(graph->Notify(EC_ERRORABORT, E_FAIL, 0), S_OK);
  // With the graph already complete, a timeout of 0 is enough to fetch the code.
  EXPECT_EQ(graph->WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  const auto events = graph->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, EC_ERRORABORT);
  EXPECT_EQ(events[0].param1, E_FAIL);
  // A notification from another thread wakes a waiter.
  EXPECT_EQ(graph->Stop(), S_OK);
  // The delay gives the main thread time to enter its wait first. The thread uses the graph by
  // reference and is joined before the graph goes out of scope.
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    graph->Notify(EC_COMPLETE, S_OK, 0);
  });
  // Not a fatal check: returning here would destroy a thread that has not been joined, which ends
  // the whole program.
  EXPECT_EQ(graph->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  poster.join();
}

TEST(HostGraph, ReadErrorsReachTheGraphAsErrorAbort) {
  const auto file = RandomBytes(10 * kChunk, 6);
  MemoryReaderOptions readerOptions;
  // Reads fail from byte 20480 on, so chunks 0 to 4 can be read and the sixth cannot.
  readerOptions.llFailFromPosition = 5 * kChunk;
  CMemoryReader* reader = CMemoryReader::Create(file.data(), file.size(), readerOptions);
  ASSERT_NE(reader, nullptr);
  Ref<CFilterGraph> graph(CFilterGraph::Create());
  Ref<CAsyncFileSource> source;
  ASSERT_EQ(CAsyncFileSource::CreateFromReader(reader, FileSourceOptions(), &source.p), S_OK);
  // The source keeps its own reference to the reader, so the test can give up the one it got from
  // Create.
  reader->Release();
  Ref<CPullThrough> through(CPullThrough::Create(kChunk, 4));
  Ref<CSinkFilter> sink;
  ASSERT_EQ(CSinkFilter::Create(SinkOptions(), &sink.p), S_OK);
  for (IBaseFilter* f : {static_cast<IBaseFilter*>(source.get()), static_cast<IBaseFilter*>(through.get()),
                         static_cast<IBaseFilter*>(sink.get())}) {
    ASSERT_EQ(graph->AddFilter(f, nullptr), S_OK);
  }
  ASSERT_EQ(graph->Connect(source->OutputPin(), through->InputPin()), S_OK);
  ASSERT_EQ(graph->Connect(through->OutputPin(), sink->InputPin()), S_OK);
  ASSERT_EQ(graph->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(graph->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  // The samples read before the failure still reach the sink; the error does not take them back.
  EXPECT_EQ(sink->SampleCount(), 5u);
  EXPECT_EQ(graph->Stop(), S_OK);
}

TEST(HostFileSource, ReaderInterfaceOfThePin) {
  const auto file = RandomBytes(10000, 7);
  CMemoryReader* reader = CMemoryReader::Create(file.data(), file.size());
  ASSERT_NE(reader, nullptr);
  FileSourceOptions options;
  options.bOfferSourceFlags = true;
  options.dwSourceFlags = 0x101;
  Ref<CAsyncFileSource> source;
  ASSERT_EQ(CAsyncFileSource::CreateFromReader(reader, options, &source.p), S_OK);
  reader->Release();

  ISourceFlags* flags = nullptr;
  ASSERT_EQ(source->QueryInterface(IID_ISourceFlags, reinterpret_cast<void**>(&flags)), S_OK);
  DWORD word = 0;
  EXPECT_EQ(flags->GetSourceFlags(&word), S_OK);
  EXPECT_EQ(word, 0x101u);
  flags->Release();

  IAsyncReader* pinReader = nullptr;
  ASSERT_EQ(source->OutputPin()->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&pinReader)), S_OK);
  LONGLONG total = 0, available = 0;
  EXPECT_EQ(pinReader->Length(&total, &available), S_OK);
  EXPECT_EQ(total, 10000);

  // Two buffers of 4096 bytes, one for each request below, with no demand on alignment or prefix.
  ALLOCATOR_PROPERTIES props{2, 4096, 0, 0};
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(pinReader->RequestAllocator(nullptr, &props, &allocator), S_OK);
  ASSERT_NE(allocator, nullptr);
  // An allocator hands out buffers only after it has been committed.
  ASSERT_EQ(allocator->Commit(), S_OK);

  // Request / WaitForNext: byte positions in the times; the last request is cut at the end.
  IMediaSample* samples[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(allocator->GetBuffer(&samples[i], nullptr, nullptr, 0), S_OK);
    // A request gives its byte range in the sample's times, at 10000000 units per byte. Position
    // 8000 becomes 80000000000, beyond 32 bits, hence the 64-bit factor.
    REFERENCE_TIME start = (i == 0 ? 0 : 8000) * 10000000LL;
    REFERENCE_TIME stop = start + 4096 * 10000000LL;
    samples[i]->SetTime(&start, &stop);
    // The user value comes back with the finished sample and identifies it. Counting from 1 keeps
    // it distinct from the 0 that `user` is preset to below.
    ASSERT_EQ(pinReader->Request(samples[i], static_cast<DWORD_PTR>(i + 1)), S_OK);
    // The pin holds the sample while the request is pending, so the test's reference can go;
    // WaitForNext gives one back.
    samples[i]->Release();
  }
  for (int i = 0; i < 2; ++i) {
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    ASSERT_EQ(pinReader->WaitForNext(100, &done, &user), S_OK);
    EXPECT_EQ(user, static_cast<DWORD_PTR>(i + 1));
    // The second request covers 8000 to 12096 in a file of 10000 bytes, so 2000 bytes arrive and
    // the sample's data length has to say so.
    const LONG expected = i == 0 ? 4096 : 2000;
    EXPECT_EQ(done->GetActualDataLength(), expected);
    BYTE* p = nullptr;
    done->GetPointer(&p);
    EXPECT_TRUE(std::equal(p, p + expected, file.begin() + (i == 0 ? 0 : 8000)));
    done->Release();
  }
  IMediaSample* none = nullptr;
  DWORD_PTR user = 0;
  EXPECT_EQ(pinReader->WaitForNext(0, &none, &user), VFW_E_TIMEOUT);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(pinReader->BeginFlush(), S_OK);
  // The infinite timeout makes this strict: if flushing did not end the wait, the test would hang
  // here.
  EXPECT_EQ(pinReader->WaitForNext(INFINITE, &none, &user), VFW_E_WRONG_STATE);  // flushing: no wait
  EXPECT_EQ(pinReader->EndFlush(), S_OK);

  BYTE buffer[16];
  // SyncRead takes plain byte positions and a plain buffer, without the scaling that the samples'
  // times need.
  EXPECT_EQ(pinReader->SyncRead(100, 16, buffer), S_OK);
  EXPECT_TRUE(std::equal(buffer, buffer + 16, file.begin() + 100));
  allocator->Decommit();
  allocator->Release();
  pinReader->Release();

  // Without the option the interface is not offered.
  Ref<CAsyncFileSource> plain;
  ASSERT_EQ(CAsyncFileSource::CreateFromFile(WriteFile("plain.bin", file).c_str(), FileSourceOptions(), &plain.p), S_OK);
  EXPECT_EQ(plain->QueryInterface(IID_ISourceFlags, reinterpret_cast<void**>(&flags)), E_NOINTERFACE);
  Ref<CAsyncFileSource> missing;
  EXPECT_EQ(CAsyncFileSource::CreateFromFile((g_env->Dir() + "/missing").c_str(), FileSourceOptions(), &missing.p),
            E_FAIL);
  // A failed creation leaves the output pointer null, so there is nothing to release.
  EXPECT_EQ(missing.get(), nullptr);
}

TEST(HostFileSource, DownstreamSeesTheSourceFlags) {
  const std::string path = WriteFile("flags.bin", RandomBytes(100, 8));
  FileSourceOptions options;
  options.bOfferSourceFlags = true;
  options.dwSourceFlags = 0x100;
  // The buffer count is the default and is spelled out only to reach the last parameter.
  Chain chain(path, SinkOptions(), 4, options);
  // The graph has not been run, so the filter must have read the flags from the source while its
  // input pin was being connected.
  EXPECT_EQ(chain.through->SourceFlags(), 0x100u);
}

TEST(HostClock, AdvisesFireInTime) {
  Ref<CSystemClock> clock(CSystemClock::Create());
  REFERENCE_TIME t0 = 0, t1 = 0;
  // GetTime may return S_FALSE when the time has not moved since the last call, so any success
  // code is accepted.
  ASSERT_EQ(SUCCEEDED(clock->GetTime(&t0)), true);
  CAMEvent event;
  DWORD_PTR cookie = 0;
  // Times are in units of 100 ns: 20 * 10000 is 20 ms after t0. The clock gets the address of the
  // event object as its handle, so the object has to live until the advise has fired or been
  // withdrawn.
  ASSERT_EQ(clock->AdviseTime(t0, 20 * 10000, reinterpret_cast<HEVENT>(&event), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_TRUE(event.Wait(kWait));
  clock->GetTime(&t1);
  EXPECT_GE(t1 - t0, 20 * 10000);
  EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);  // fired already

  // Starts empty and can store up to 100 ticks, so ticks that arrive between two waits are counted
  // and not lost.
  CAMSemaphore ticks(0, 100);
  // The first tick is due 1 ms after t1 and the following ones come every 5 ms.
  ASSERT_EQ(clock->AdvisePeriodic(t1 + 10000, 5 * 10000, reinterpret_cast<HSEMAPHORE>(&ticks), &cookie), S_OK);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ticks.Wait(kWait));
  // A periodic advise does not end by itself, so withdrawing it still finds it and returns S_OK,
  // unlike the one-shot advise above.
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);

  CAMEvent never;
  // 36000000000 units are one hour, so the advise is certainly still pending when it is withdrawn,
  // and the event must stay unset.
  ASSERT_EQ(clock->AdviseTime(t1 + 36000000000LL, 0, reinterpret_cast<HEVENT>(&never), &cookie), S_OK);
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  EXPECT_FALSE(never.Wait(20));

  // Refused in turn: a due time of zero, a missing event and a period of zero.
  EXPECT_EQ(clock->AdviseTime(0, 0, reinterpret_cast<HEVENT>(&event), &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdviseTime(t1, 0, 0, &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdvisePeriodic(t1, 0, reinterpret_cast<HSEMAPHORE>(&ticks), &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->GetTime(nullptr), E_POINTER);
}

TEST(HostSink, Crc32IsZlibs) {
  // The digits 1 to 9 as characters, without a terminating zero, are the usual check input for
  // CRC-32, and 0xCBF43926 is its known result.
  const BYTE check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Crc32(check, sizeof check), 0xCBF43926u);
  // The third argument is the checksum so far: the first four bytes and then the other five give
  // the same value as all nine at once.
  EXPECT_EQ(Crc32(check + 4, 5, Crc32(check, 4)), 0xCBF43926u);  // continued over a split
  // An empty input gives 0, which is also the value a running checksum starts from.
  EXPECT_EQ(Crc32(check, 0), 0u);
}

TEST(HostClasses, ModulesCanCreateTheHostsClasses) {
  IMemAllocator* allocator = nullptr;
  // Created by class ID through the COM runtime and not through the host's own Create functions,
  // the way a loaded module gets them. It relies on the classes registered by the test
  // environment.
  ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                             reinterpret_cast<void**>(&allocator)),
            S_OK);
  allocator->Release();
  IReferenceClock* clock = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                             reinterpret_cast<void**>(&clock)),
            S_OK);
  clock->Release();
}

}  // namespace
