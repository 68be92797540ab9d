// filter_pins_play_bench FILE: plays FILE through the host graph (file source, splitter, one sink
// per output pin) as fast as it goes, into sinks that only count samples and bytes, and prints
// the counts. For whole-process CPU and memory figures (/usr/bin/time -v) of the splitter's own
// work: the sinks compute nothing.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "filter/mkv_splitter.h"
#include "host/file_reader.h"
#include "host/graph.h"
#include "platform/comrt/comrt.h"

namespace {

// Plays one file from argument to printed totals. main joins the source to the splitter first,
// because the splitter has its output pins only after that connection, then gives each of them its
// own counting sink. While the graph runs, samples reach Receive, which adds to counters kept in
// the pin, and EndOfStream reports completion to the waiting main. One HRESULT runs through the
// setup, so the first failure skips the later steps but not the stop and releases.
class CCountingSink;

class CCountingPin final : public CBaseInputPin {
 public:
  CCountingPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr)
      : CBaseInputPin("Counting pin", pFilter, pLock, phr, u"In") {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  // The base class judges the sample first. Any result but S_OK, S_FALSE included, goes straight
  // back, so the totals hold accepted samples only.
  STDMETHODIMP Receive(IMediaSample* pSample) override {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    ++samples;
    bytes += static_cast<std::uint64_t>(pSample->GetActualDataLength());
    return S_OK;
  }
  STDMETHODIMP EndOfStream() override;
  std::atomic<std::uint64_t> samples{0};
  std::atomic<std::uint64_t> bytes{0};
};

class CCountingSink final : public CBaseFilter {
 public:
  explicit CCountingSink(HRESULT* phr)
      : CBaseFilter("Counting sink", nullptr, &m_lock, GUID_NULL, phr), m_pin(this, &m_lock, phr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  // Declared before m_pin, so it is constructed before the pin that gets its address and destroyed
  // after it.
  CCritSec m_lock;
  CCountingPin m_pin;
};

STDMETHODIMP CCountingPin::EndOfStream() {
  // main waits with no time limit, so a sink that stayed silent here could keep it waiting.
  m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: filter_pins_play_bench FILE\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  RegisterHostClasses();
  int status = 1;
  {
    IAsyncReader* reader = nullptr;
    CAsyncFileSource* source = nullptr;
    HRESULT hr = CreateFileReader(argv[1], &reader);
    if (SUCCEEDED(hr)) hr = CAsyncFileSource::CreateFromReader(reader, FileSourceOptions(), &source);
    if (reader != nullptr) reader->Release();
    CMkvSplitter* splitter = new CMkvSplitter(nullptr, &hr);
    splitter->AddRef();
    CFilterGraph* graph = CFilterGraph::Create();
    std::vector<CCountingSink*> sinks;
    // With no reference clock, nothing is paced to the sample times.
    if (SUCCEEDED(hr)) hr = graph->SetSyncSource(nullptr);
    if (SUCCEEDED(hr)) hr = graph->AddFilter(source, u"Source");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(splitter, u"Splitter");
    if (SUCCEEDED(hr)) hr = graph->Connect(source->OutputPin(), splitter->GetPin(0));
    const int pins = SUCCEEDED(hr) ? splitter->GetPinCount() : 0;
    for (int i = 1; i < pins && SUCCEEDED(hr); ++i) {
      CCountingSink* sink = new CCountingSink(&hr);
      // The reference and the list entry come before hr is tested, so a sink whose setup failed is
      // still released below.
      sink->AddRef();
      sinks.push_back(sink);
      if (SUCCEEDED(hr)) hr = graph->AddFilter(sink, nullptr);
      if (SUCCEEDED(hr)) hr = graph->Connect(splitter->GetPin(i), &sink->m_pin);
    }
    LONG code = 0;
    if (SUCCEEDED(hr)) hr = graph->Run();
    if (SUCCEEDED(hr)) hr = graph->WaitForCompletion(INFINITE, &code);
    graph->Stop();
    if (SUCCEEDED(hr)) {
      status = 0;
      for (std::size_t i = 0; i < sinks.size(); ++i) {
        // Pin 0 is the splitter's input, so sinks[0] is printed as pin 1.
        std::printf("pin %zu: samples=%" PRIu64 " bytes=%" PRIu64 "\n", i + 1, sinks[i]->m_pin.samples.load(),
                    sinks[i]->m_pin.bytes.load());
      }
    } else {
      std::fprintf(stderr, "filter_pins_play_bench: 0x%08x\n", static_cast<unsigned>(hr));
    }
    graph->Release();
    for (CCountingSink* sink : sinks) sink->Release();
    splitter->Release();
    if (source != nullptr) source->Release();
  }
  RevokeHostClasses();
  CoUninitialize();
  return status;
}
