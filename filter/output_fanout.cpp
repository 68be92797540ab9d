// The filter's calls on its output pins: activation, flushes, end of stream, the abort of their
// allocators' waits and the waiting test of GetState. Each walks the list in creation order under
// m_csPins (ForEachOutputPin: never the filter lock, as end of stream and the flushes run on the
// reading thread) and, except the abort, skips pins that are not connected.
#include "filter/base_splitter.h"

#include "filter/output_pin.h"
#include "filter/sequential_allocator.h"
#include "platform/os/trace.h"

namespace {
// f(pin) for every connected pin; the walk goes on to the end.
template <class F>
auto Connected(F f) {
  return [f](CSplitterOutputPin* pin) {
    if (pin->IsConnected()) f(pin);
    return true;
  };
}
}  // namespace

CBasePin* CBaseSplitter::OutputPinAsBase(CSplitterOutputPin* pPin) { return pPin; }

HRESULT CBaseSplitter::ActivateOutputPins() {
  HRESULT result = S_OK;
  ForEachOutputPin(Connected([&result](CSplitterOutputPin* pin) {
    const HRESULT hr = pin->Active();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }));
  if (FAILED(result)) {
    Trace(2, "MKVSplitter 0x%x an output pin cannot be activated: 0x%08x", TraceAddress(this),
          static_cast<unsigned>(result));
    DeactivateOutputPins();
  }
  return result;
}

void CBaseSplitter::DeactivateOutputPins() {
  ForEachOutputPin(Connected([](CSplitterOutputPin* pin) { pin->Inactive(); }));
}

void CBaseSplitter::DeliverBeginFlushToPins() {
  ForEachOutputPin(Connected([](CSplitterOutputPin* pin) { pin->DeliverBeginFlush(); }));
}

void CBaseSplitter::DeliverEndFlushToPins() {
  ForEachOutputPin(Connected([](CSplitterOutputPin* pin) { pin->DeliverEndFlush(); }));
}

void CBaseSplitter::DeliverEndOfStreamToPins() {
  ForEachOutputPin(Connected([](CSplitterOutputPin* pin) { pin->DeliverEndOfStream(); }));
}

void CBaseSplitter::UnblockOutputAllocators() {
  ForEachOutputPin([](CSplitterOutputPin* pin) {
    pin->AbortAllocatorWaits();
    return true;
  });
}

bool CBaseSplitter::AnyOutputPinWaiting() {
  bool waiting = false;
  ForEachOutputPin(Connected([&waiting](CSplitterOutputPin* pin) {
    if (pin->m_bDiscontinuity.load() || pin->m_rtLastBlockTime.load() < 0) waiting = true;
  }));
  return waiting;
}

bool CBaseSplitter::DeliveryAhead() {
  bool ahead = true;
  ForEachOutputPin([&ahead](CSplitterOutputPin* pin) {
    if (pin->IsConnected() && !pin->IsFedAhead()) ahead = false;
    return ahead;
  });
  return ahead;
}
