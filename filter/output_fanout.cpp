// The filter's calls on its output pins: activation, flushes, end of stream, the abort of their
// allocators' waits and the waiting test of GetState. Each walks the list in creation order under
// m_csPins and skips pins that are not connected.
#include "filter/base_splitter.h"

#include "filter/output_pin.h"
#include "filter/sequential_allocator.h"

namespace {
template <class F>
void ForEachConnected(CGenericList<CSplitterOutputPin>& pins, F f) {
  for (POSITION pos = pins.GetHeadPosition(); pos != nullptr;) {
    CSplitterOutputPin* pin = pins.GetNext(pos);
    if (pin != nullptr && pin->IsConnected()) f(pin);
  }
}
}  // namespace

CBasePin* CBaseSplitter::OutputPinAsBase(CSplitterOutputPin* pPin) { return pPin; }

void CBaseSplitter::ActivateOutputPins() {
  CAutoLock lock(&m_csPins);
  ForEachConnected(m_outputPins, [](CSplitterOutputPin* pin) { pin->Active(); });
}

void CBaseSplitter::DeactivateOutputPins() {
  CAutoLock lock(&m_csPins);
  ForEachConnected(m_outputPins, [](CSplitterOutputPin* pin) { pin->Inactive(); });
}

void CBaseSplitter::DeliverBeginFlushToPins() {
  CAutoLock lock(&m_csPins);
  ForEachConnected(m_outputPins, [](CSplitterOutputPin* pin) { pin->DeliverBeginFlush(); });
}

void CBaseSplitter::DeliverEndFlushToPins() {
  CAutoLock lock(&m_csPins);
  ForEachConnected(m_outputPins, [](CSplitterOutputPin* pin) { pin->DeliverEndFlush(); });
}

void CBaseSplitter::DeliverEndOfStreamToPins() {
  CAutoLock lock(&m_csPins);
  ForEachConnected(m_outputPins, [](CSplitterOutputPin* pin) { pin->DeliverEndOfStream(); });
}

void CBaseSplitter::UnblockOutputAllocators() {
  CAutoLock lock(&m_csPins);
  for (POSITION pos = m_outputPins.GetHeadPosition(); pos != nullptr;) {
    CSplitterOutputPin* pin = m_outputPins.GetNext(pos);
    if (pin != nullptr && pin->SeqAllocator() != nullptr) pin->SeqAllocator()->AbortWait();
  }
}

bool CBaseSplitter::AnyOutputPinWaiting() {
  CAutoLock lock(&m_csPins);
  bool waiting = false;
  ForEachConnected(m_outputPins, [&waiting](CSplitterOutputPin* pin) {
    if (pin->m_bDiscontinuity.load() || pin->m_rtLastBlockTime.load() < 0) waiting = true;
  });
  return waiting;
}
