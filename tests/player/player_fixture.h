// The player tests' rig: the splitter created from the module through the COM runtime (never
// linked in), a file source and one recording sink per output pin in the host's graph, and the
// player media (tests/player/make_media.sh, made at test time).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/module_host.h"
#include "host/file_source.h"
#include "host/graph.h"
#include "host/sink.h"
#include "platform/com/player_interfaces.h"
#include "tests/support/corpus.h"

namespace nvtest {

inline std::string PlayerMediaDir() {
  static const std::string dir = MakeMediaInCorpus("tests/player/make_media.sh", "player");
  return dir;
}

// Packets ffprobe finds in one stream: presentation time in 100 ns and size.
struct ProbePacket {
  long long time;
  long long size;
};

class PlayerGraphTest : public testing::Test {
 protected:
  // The folder of the media Open takes names in (a test of other media overrides it).
  virtual std::string MediaDir() { return PlayerMediaDir(); }

  void SetUp() override {
    if (MediaDir().empty()) GTEST_SKIP() << "no test media (ffmpeg, mkvmerge, NV_CORPUS_DIR)";
    ASSERT_EQ(host.Start(ModuleOptions()), S_OK);
  }
  void TearDown() override {
    Close();
  }

  // The splitter from the module, without a graph: *filter holds one reference.
  HRESULT CreateSplitter() { return host.CreateSplitter(&filter); }

  // The graph of the file around the splitter (created first when CreateSplitter was not
  // called); pace: the sinks hold samples to the graph's clock.
  HRESULT Open(const std::string& name, bool pace = false) {
    if (filter == nullptr) {
      const HRESULT hr = CreateSplitter();
      if (FAILED(hr)) return hr;
    }
    CAsyncFileSource* source = nullptr;
    HRESULT hr = CAsyncFileSource::CreateFromFile((MediaDir() + "/" + name).c_str(), FileSourceOptions(), &source);
    if (FAILED(hr)) return hr;
    hr = CPlaybackGraph::Build(
        source, filter,
        [pace, this](const std::u16string&) {
          SinkOptions options;
          options.bPaceToClock = pace;
          options.bKeepData = keepData;
          options.accept = accept;
          return options;
        },
        &playback);
    source->Release();
    return hr;
  }

  // Plays the file from start (seconds, set on the stopped graph) to its end, the sinks keeping
  // the sample bytes, and answers the samples of the subtitle pin (none without one).
  std::vector<SinkEvent> PlaySubtitlesFrom(const std::string& name, double start) {
    keepData = true;
    EXPECT_EQ(Open(name), S_OK);
    if (playback == nullptr) return {};
    LONGLONG position = static_cast<LONGLONG>(start * 1e7 + 0.5);
    LONGLONG stop = 0;
    EXPECT_EQ(playback->Graph()->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &stop,
                                               AM_SEEKING_NoPositioning),
              S_OK);
    EXPECT_EQ(playback->Graph()->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(playback->Graph()->WaitForCompletion(60000, &code), S_OK);
    playback->Graph()->Stop();
    CSinkFilter* sink = Sink(u"Subtitle");
    return sink != nullptr ? Samples(sink->Events()) : std::vector<SinkEvent>();
  }

  void Close() {
    playback.reset();
    if (filter != nullptr) filter->Release();
    filter = nullptr;
  }

  template <class I>
  I* Query(REFIID iid) {
    void* p = nullptr;
    if (filter == nullptr || FAILED(filter->QueryInterface(iid, &p))) return nullptr;
    return static_cast<I*>(p);
  }

  CSinkFilter* Sink(const std::u16string& name) const {
    for (const PlaybackPin& pin : playback->Pins()) {
      if (pin.name == name) return pin.sink;
    }
    return nullptr;
  }

  // The events of a sink from its last EndFlush on (all without a flush).
  static std::vector<SinkEvent> AfterLastFlush(const std::vector<SinkEvent>& events) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].kind == SinkEventKind::EndFlush) from = i + 1;
    }
    return std::vector<SinkEvent>(events.begin() + static_cast<std::ptrdiff_t>(from), events.end());
  }

  static std::vector<SinkEvent> Samples(const std::vector<SinkEvent>& events) {
    std::vector<SinkEvent> samples;
    for (const SinkEvent& e : events) {
      if (e.kind == SinkEventKind::Sample) samples.push_back(e);
    }
    return samples;
  }

  CModuleHost host;
  bool keepData = false;          // the sinks keep the sample bytes
  std::function<HRESULT(const CMediaType&)> accept;  // the sinks' type check (null: every type)
  IBaseFilter* filter = nullptr;  // one reference
  std::unique_ptr<CPlaybackGraph> playback;
};

}  // namespace nvtest
