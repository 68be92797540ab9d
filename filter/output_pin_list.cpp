// The filter's list of output pins: adding, finding and removing pins (one list reference each).
#include "engine/engine.h"
#include "filter/base_splitter.h"
#include "filter/output_pin.h"
#include "matroska/segment.h"
#include "matroska/tracks.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/wstr.h"

// ---- the output-pin list ------------------------------------------------------------------------

BOOL CBaseSplitter::AddOutputPin(CSplitterOutputPin* pPin) {
  if (pPin == nullptr) return FALSE;
  CAutoLock lock(&m_csPins);
  IncrementPinVersion();
  ComPtr<CSplitterOutputPin> reference(pPin);
  if (m_outputPins.AddTail(pPin) == nullptr) return FALSE;
  reference.Detach();  // the list's from here on
  return TRUE;
}

HRESULT CBaseSplitter::RemoveOutputPin(CSplitterOutputPin* pPin) {
  if (pPin == nullptr) return E_POINTER;
  // Disconnecting takes the filter lock (the pins' lock); it is taken first, as connection and
  // the state changes take it before the pin list.
  PinListLock lock(this);
  POSITION pos = m_outputPins.Find(pPin);
  if (pos == nullptr) return S_FALSE;
  m_outputPins.Remove(pos);
  // The list's reference, released when the pin has left the filter.
  const ComPtr<CSplitterOutputPin> listReference = ComPtr<CSplitterOutputPin>::Adopt(pPin);
  IncrementPinVersion();
  if (IPin* peer = pPin->GetConnected()) {
    peer->Disconnect();
    pPin->Disconnect();
  }
  // No track may keep handing blocks to a pin that has left the filter.
  WithEngine([pPin](CMkvElementParser* engine) {
    CSegment* segment = engine != nullptr ? engine->Segment() : nullptr;
    if (segment != nullptr) {
      for (CTracks* tracks : segment->m_tracksList) {
        for (CTrackEntry* entry : tracks->m_entries) entry->m_pins.Remove(pPin);
      }
    }
    return S_OK;
  });
  return S_OK;
}

CSplitterOutputPin* CBaseSplitter::FindOutputPin(const WCHAR* pName) {
  if (pName == nullptr) return nullptr;
  CAutoLock lock(&m_csPins);
  for (POSITION pos = m_outputPins.GetHeadPosition(); pos != nullptr;) {
    CSplitterOutputPin* pin = m_outputPins.GetNext(pos);
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) continue;
    ComPtr<IBaseFilter>::Adopt(info.pFilter).Reset();  // QueryPinInfo's reference
    info.achName[MAX_PIN_NAME - 1] = 0;
    if (NvWideCompare(info.achName, pName) == 0) return pin;
  }
  return nullptr;
}

HRESULT CBaseSplitter::RemoveOutputPins() {
  PinListLock lock(this);
  while (CSplitterOutputPin* pin = m_outputPins.GetHead()) RemoveOutputPin(pin);
  return S_OK;
}
