// Pin walking shared by the host's graph files (graph.cpp, graph_seeking.cpp,
// playback_graph.cpp); not part of the host's interface.
#pragma once

#include <vector>

#include "platform/com/strmif.h"

namespace graph_detail {

// Every pin of a filter, one reference each.
inline std::vector<IPin*> PinsOf(IBaseFilter* filter) {
  std::vector<IPin*> pins;
  IEnumPins* e = nullptr;
  if (FAILED(filter->EnumPins(&e)) || e == nullptr) return pins;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  while (e->Next(1, &pin, &fetched) == S_OK && fetched == 1) pins.push_back(pin);
  e->Release();
  return pins;
}

inline void ReleaseAll(std::vector<IPin*>& pins) {
  for (IPin* p : pins) p->Release();
  pins.clear();
}

inline PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION dir = PINDIR_INPUT;
  pin->QueryDirection(&dir);
  return dir;
}

// The pin's peer with one reference, or null.
inline IPin* PeerOf(IPin* pin) {
  IPin* peer = nullptr;
  if (FAILED(pin->ConnectedTo(&peer))) return nullptr;
  return peer;
}

// The filter owning a pin, uncounted (the graph holds it), or null.
inline IBaseFilter* FilterOf(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  if (info.pFilter != nullptr) info.pFilter->Release();
  return info.pFilter;
}

inline void ReleaseSeekers(std::vector<IMediaSeeking*>& seekers) {
  for (IMediaSeeking* s : seekers) s->Release();
  seekers.clear();
}

}  // namespace graph_detail
