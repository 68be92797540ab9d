/*
 * Assembles a playback graph around the splitter and gives tests access to its pins, sinks and
 * recorded events. OpenFile and OpenBytes each make a reader and hand it to Build, which wraps it
 * in a source, creates the filter and connects everything. The play, wait and lookup methods
 * dereference the filter or playback graph that Build leaves behind, so an open must have
 * succeeded first.
 */
#include "tests/support/splitter_graph.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "host/file_reader.h"
#include "host/memory_reader.h"
#include "matroska/tracks.h"
#include "tests/support/host_environment.h"

namespace nvtest {
namespace {

// Registered during static initialisation, before the tests run; GoogleTest owns the object, and
// the variable exists only to trigger the call.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new HostEnvironment("nv_graph"));

}  // namespace

SplitterGraph::~SplitterGraph() {
  // The gate opens first because a read still held there could keep the graph's teardown waiting.
  if (gate != nullptr) gate->Open();
  playback.reset();
  if (filter != nullptr) filter->Release();
  if (gate != nullptr) gate->Release();
}

HRESULT SplitterGraph::Build(IAsyncReader* reader, const GraphOptions& options) {
  if (reader == nullptr) return E_OUTOFMEMORY;
  CAsyncFileSource* source = nullptr;
  HRESULT hr = CAsyncFileSource::CreateFromReader(reader, FileSourceOptions(), &source);
  // Build consumes the caller's reference to the reader, whether or not the source could be
  // created.
  reader->Release();
  if (FAILED(hr)) return hr;
  filter = new CMkvSplitter(nullptr, &hr);
  // The rig's own reference is taken before hr is checked, so the destructor also releases a
  // filter whose construction reported a failure.
  filter->AddRef();
  filter->SetSubtitlesEnabled(options.subtitles ? TRUE : FALSE);
  if (SUCCEEDED(hr)) {
    const bool keep = options.keepData;
    const bool pace = options.pace;
    // Copied, as are the flags, so that sink callbacks firing after this call do not depend on
    // options, which may be a temporary.
    const auto onEvent = options.onEvent;
    hr = CPlaybackGraph::Build(
        source, filter,
        [keep, pace, onEvent](const std::u16string& name) {
          SinkOptions sink;
          sink.bKeepData = keep;
          sink.bPaceToClock = pace;
          if (onEvent) sink.onEvent = [onEvent, name](const SinkEvent& event) { onEvent(name, event); };
          return sink;
        },
        &playback);
  }
  source->Release();
  if (SUCCEEDED(hr) && !options.clock) hr = playback->Graph()->SetSyncSource(nullptr);
  return hr;
}

HRESULT SplitterGraph::OpenFile(const std::string& path, const GraphOptions& options) {
  IAsyncReader* reader = nullptr;
  if (options.gated) {
    gate = CReaderDouble::Create(path);
    if (gate == nullptr) return E_FAIL;
    // Two references are needed: Build releases one, and the rig keeps the other for the test's
    // use of the gate.
    gate->AddRef();
    gate->SetLatency(options.readLatencyMs);
    reader = gate;
  } else {
    const HRESULT hr = CreateFileReader(path.c_str(), &reader);
    if (FAILED(hr)) return hr;
  }
  return Build(reader, options);
}

HRESULT SplitterGraph::OpenBytes(const std::vector<BYTE>& bytes, const GraphOptions& options) {
  return Build(CMemoryReader::Create(bytes.data(), bytes.size()), options);
}

bool SplitterGraph::PlayToEnd(DWORD timeoutMs) {
  CFilterGraph* graph = playback->Graph();
  if (FAILED(graph->SetSyncSource(nullptr)) || FAILED(graph->Run())) return false;
  LONG code = 0;
  // Completion with another event code, such as an error abort, counts as failure just like a
  // time-out.
  const bool done = graph->WaitForCompletion(timeoutMs, &code) == S_OK && code == EC_COMPLETE;
  graph->Stop();
  return done;
}

std::vector<std::uint64_t> SplitterGraph::SelectedTracks() const {
  std::vector<std::uint64_t> selected;
  CMkvElementParser* engine = filter->Engine();
  if (engine == nullptr || engine->Segment() == nullptr) return selected;
  for (CTracks* tracks : engine->Segment()->m_tracksList) {
    for (CTrackEntry* entry : tracks->m_entries) {
      if (entry->m_bSelected) selected.push_back(entry->TrackNumber());
    }
  }
  return selected;
}

CSplitterOutputPin* SplitterGraph::Pin(const std::u16string& name) const {
  return filter->FindOutputPin(name.c_str());
}

CSinkFilter* SplitterGraph::Sink(const std::u16string& name) const {
  if (!playback) return nullptr;
  for (const PlaybackPin& pin : playback->Pins()) {
    if (pin.name == name && SUCCEEDED(pin.hrConnect)) return pin.sink;
  }
  return nullptr;
}

IMediaSeeking* SplitterGraph::Seeking(const std::u16string& name) const {
  CSplitterOutputPin* pin = Pin(name);
  if (pin == nullptr) return nullptr;
  IMediaSeeking* seeking = nullptr;
  if (FAILED(pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)))) return nullptr;
  return seeking;
}

bool SplitterGraph::WaitForEnd(DWORD timeoutMs) const {
  for (const PlaybackPin& pin : playback->Pins()) {
    // The time-out applies to each sink in turn, so two sinks with 20000 ms may take up to 40000
    // ms in all.
    if (SUCCEEDED(pin.hrConnect) && !pin.sink->WaitForEndOfStream(timeoutMs)) return false;
  }
  return true;
}

std::vector<SinkEvent> SplitterGraph::LastSegment(const std::u16string& name) const {
  CSinkFilter* sink = Sink(name);
  if (sink == nullptr) return {};
  const std::vector<SinkEvent> events = sink->Events();
  std::size_t from = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // With EndFlush at indexes 2 and 5 of 8 events, from ends at 6 and the last two are returned;
    // an EndFlush in last place gives an empty list.
    if (events[i].kind == SinkEventKind::EndFlush) from = i + 1;
  }
  return std::vector<SinkEvent>(events.begin() + static_cast<std::ptrdiff_t>(from), events.end());
}

}  // namespace nvtest
