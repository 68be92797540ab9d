// CPlaybackGraph: file source, one filter and a sink per output pin (host/graph.h).
#include <memory>
#include <new>
#include <vector>

#include "host/graph.h"
#include "host/graph_pins.h"

using namespace graph_detail;

// ---- playback graph ---------------------------------------------------------------------------

CPlaybackGraph::~CPlaybackGraph() {
  // Streaming stops before the pins and sinks are released. The null checks matter because a Build
  // that fails midway destroys a partly filled object.
  if (m_pGraph != nullptr) m_pGraph->Stop();
  for (PlaybackPin& p : m_pins) {
    if (p.pin != nullptr) p.pin->Release();
    if (p.sink != nullptr) p.sink->Release();
  }
  // The graph's destruction disconnects and releases its filters.
  if (m_pGraph != nullptr) m_pGraph->Release();
  if (m_pFilter != nullptr) m_pFilter->Release();
  if (m_pSource != nullptr) m_pSource->Release();
}

HRESULT CPlaybackGraph::Build(CAsyncFileSource* pSource, IBaseFilter* pFilter, const SinkOptionsFor& sinkOptions,
                              std::unique_ptr<CPlaybackGraph>* ppPlayback) {
  if (pSource == nullptr || pFilter == nullptr || ppPlayback == nullptr) return E_POINTER;
  // The unique_ptr owns the object from here on, so each early return runs the destructor, and
  // *ppPlayback is written only on success.
  std::unique_ptr<CPlaybackGraph> playback(new (std::nothrow) CPlaybackGraph());
  if (!playback) return E_OUTOFMEMORY;
  playback->m_pGraph = CFilterGraph::Create();
  if (playback->m_pGraph == nullptr) return E_OUTOFMEMORY;
  // The destructor releases m_pSource and m_pFilter, so each takes its own reference before it is
  // stored.
  pSource->AddRef();
  playback->m_pSource = pSource;
  pFilter->AddRef();
  playback->m_pFilter = pFilter;
  CFilterGraph* graph = playback->m_pGraph;

  HRESULT hr = graph->AddFilter(pSource, u"Source");
  if (FAILED(hr)) return hr;
  hr = graph->AddFilter(pFilter, u"Filter");
  if (FAILED(hr)) return hr;

  IPin* input = FindPin(pFilter, PINDIR_INPUT);
  if (input == nullptr) return VFW_E_NOT_FOUND;
  hr = graph->Connect(pSource->OutputPin(), input);
  input->Release();
  if (FAILED(hr)) return hr;

  // The output pins exist now that the input is connected.
  std::vector<IPin*> pins = PinsOf(pFilter);
  for (IPin* pin : pins) {
    if (DirectionOf(pin) != PINDIR_OUTPUT) continue;
    PlaybackPin record;
    PIN_INFO info{};
    if (SUCCEEDED(pin->QueryPinInfo(&info))) {
      record.name = info.achName;
      // QueryPinInfo returns the filter with a reference, which is not needed here.
      if (info.pFilter != nullptr) info.pFilter->Release();
    }
    // ReleaseAll drops the references from PinsOf below, so the record needs one of its own.
    pin->AddRef();
    record.pin = pin;
    // From here a failure is kept in this pin's hrConnect and skips its remaining steps, but Build
    // goes on with the next pin and still returns S_OK.
    record.hrConnect = CSinkFilter::Create(sinkOptions ? sinkOptions(record.name) : SinkOptions(), &record.sink);
    if (SUCCEEDED(record.hrConnect)) {
      const std::u16string sinkName = u"Sink " + record.name;
      record.hrConnect = graph->AddFilter(record.sink, sinkName.c_str());
    }
    if (SUCCEEDED(record.hrConnect)) record.hrConnect = graph->Connect(pin, record.sink->InputPin());
    // Pins without a working sink are recorded as well, so callers can read the reason from
    // hrConnect.
    playback->m_pins.push_back(std::move(record));
  }
  ReleaseAll(pins);
  *ppPlayback = std::move(playback);
  return S_OK;
}
