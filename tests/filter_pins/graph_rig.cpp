/*
 * Plays Matroska data through the splitter inside a playback graph and lets a test inspect the
 * outcome. A path or a byte vector becomes a reader, Open wires source, splitter and sinks
 * together, and PlayToEnd runs the result. An open has to succeed before playing.
 */
#include "tests/filter_pins/graph_rig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

#include "engine/element_parser.h"
#include "host/file_reader.h"
#include "host/memory_reader.h"
#include "matroska/tracks.h"
#include "platform/comrt/comrt.h"
#include "tests/support/host_environment.h"

namespace nvtest {
namespace {

// Registered during static initialisation because googletest wants environments added before
// RUN_ALL_TESTS; it also takes ownership, so nothing here deletes the object.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new HostEnvironment("nv_pins"));

}  // namespace

// The graph goes first, while this object's reference still keeps the splitter alive.
FilterInGraph::~FilterInGraph() {
  playback.reset();
  if (filter != nullptr) filter->Release();
}

HRESULT FilterInGraph::Open(IAsyncReader* reader, const PlayOptions& options) {
  if (reader == nullptr) return E_OUTOFMEMORY;
  CAsyncFileSource* source = nullptr;
  HRESULT hr = CAsyncFileSource::CreateFromReader(reader, FileSourceOptions(), &source);
  // Open consumes the caller's reference on success and failure alike, so OpenFile and OpenBytes
  // must not release the reader.
  reader->Release();
  if (FAILED(hr)) return hr;
  filter = new CMkvSplitter(nullptr, &hr);
  // Taken even if the constructor reported failure through hr, so the destructor has one reference
  // to release either way.
  filter->AddRef();
  filter->SetSubtitlesEnabled(options.subtitles ? TRUE : FALSE);
  if (SUCCEEDED(hr)) {
    const bool keep = options.keepData;
    hr = CPlaybackGraph::Build(
        source, filter,
        [keep](const std::u16string&) {
          SinkOptions sink;
          sink.bKeepData = keep;
          return sink;
        },
        &playback);
  }
  source->Release();
  return hr;
}

HRESULT FilterInGraph::OpenFile(const std::string& path, const PlayOptions& options) {
  IAsyncReader* reader = nullptr;
  HRESULT hr = CreateFileReader(path.c_str(), &reader);
  if (FAILED(hr)) return hr;
  return Open(reader, options);
}

HRESULT FilterInGraph::OpenBytes(const std::vector<BYTE>& bytes, const PlayOptions& options) {
  return Open(CMemoryReader::Create(bytes.data(), bytes.size()), options);
}

bool FilterInGraph::PlayToEnd(DWORD timeoutMs) {
  CFilterGraph* graph = playback->Graph();
  // With no clock set, playback isn't paced by the sample times.
  if (FAILED(graph->SetSyncSource(nullptr)) || FAILED(graph->Run())) return false;
  LONG code = 0;
  const bool done = graph->WaitForCompletion(timeoutMs, &code) == S_OK && code == EC_COMPLETE;
  graph->Stop();
  return done;
}

std::vector<std::uint64_t> FilterInGraph::SelectedTracks() const {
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

CSplitterOutputPin* FilterInGraph::Pin(const std::u16string& name) const {
  return filter->FindOutputPin(name.c_str());
}

CSinkFilter* FilterInGraph::Sink(const std::u16string& name) const {
  if (!playback) return nullptr;
  for (const PlaybackPin& pin : playback->Pins()) {
    // A pin whose connection failed counts as having no sink.
    if (pin.name == name && SUCCEEDED(pin.hrConnect)) return pin.sink;
  }
  return nullptr;
}

}  // namespace nvtest
