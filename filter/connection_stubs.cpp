// Stand-ins for the file connection steps and the output-pin list until their real definitions
// join the library: the engine is created and opened and the reader's range set as at a real
// connection, but no output pin is made, so a connection through this file ends with E_FAIL.
#include <new>

#include "engine/element_parser.h"
#include "filter/input_pin.h"
#include "filter/mkv_splitter.h"
#include "filter/pull_pin.h"
#include "filter/sequential_allocator.h"

// connection.cpp defines these same members, so a program can link only one of the two files. A
// peer that is not an output pin, or whose direction cannot be read, ends the call with S_OK
// before the file is touched.
HRESULT CBaseSplitter::CompleteInputConnect(IPin* pPeer) {
  if (pPeer == nullptr) return E_POINTER;
  PIN_DIRECTION dir = PINDIR_INPUT;
  if (FAILED(pPeer->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return S_OK;
  if (!m_bReaderConnected) return E_FAIL;
  HRESULT hr = LoadFile();
  if (FAILED(hr)) return hr;
  RemoveOutputPins();
  hr = CreateOutputPins();
  if (FAILED(hr) || m_outputPins.IsEmpty()) return E_FAIL;
  return S_OK;
}

HRESULT CBaseSplitter::LoadFile() {
  CImplPullPin* reader = m_pInputPin != nullptr ? m_pInputPin->PullReader() : nullptr;
  {
    CAutoLock lock(&m_csEngine);
    // Remembers whether the engine was there before this call: opening and setting the positions
    // happen only for a new one, so a repeated call does not move the parser or the reader back.
    const bool existed = m_pEngine != nullptr;
    if (!existed) CreateEngine();
    if (m_pEngine == nullptr) return E_OUTOFMEMORY;
    if (!existed) {
      if (m_bReaderConnected) {
        const HRESULT hr = m_pEngine->Open();
        if (FAILED(hr)) return hr;
      }
      CSegment* segment = m_pEngine->Segment();
      if (segment != nullptr) {
        const LONGLONG first = static_cast<LONGLONG>(segment->m_llFirstClusterPosition);
        const LONGLONG end = static_cast<LONGLONG>(segment->m_llScanEnd);
        // Parsing and resuming both start at the first cluster; the reader gets the same start and
        // stops at the scan end.
        m_llParsePosition = m_llResumePosition = first;
        if (reader != nullptr) {
          reader->m_llReadPosition = first;
          reader->m_llStartLimit = first;
          reader->m_llStopPosition = end;
          reader->m_llConfiguredStop = end;
        }
      }
    }
  }
  HRESULT hr = S_OK;
  if (IsStopped() && m_pInputPin != nullptr) {
    IMemAllocator* allocator = nullptr;
    if (FAILED(m_pInputPin->GetAllocator(&allocator)) || allocator == nullptr) return E_FAIL;
    ALLOCATOR_PROPERTIES props{};
    hr = allocator->GetProperties(&props);
    allocator->Release();
    if (m_pInputPin->SeqAllocator() != nullptr) {
      // The members are, in order, buffer count, buffer size, alignment and prefix. This requests
      // 500 x 65536 = 32,768,000 bytes and keeps the allocator's own alignment and prefix.
      ALLOCATOR_PROPERTIES request{500, 65536, props.cbAlign, props.cbPrefix}, actual{};
      m_pInputPin->SeqAllocator()->SetProperties(&request, &actual);
    }
  }
  if (reader != nullptr) {
    CAutoLock lock(&m_csEngine);
    // The chunk is as large as one buffer requested above; change the two together.
    if (m_pEngine != nullptr) reader->SetChunkSize(65536);
  }
  return hr;
}

// Takes no lock of its own: LoadFile calls it with m_csEngine held, and any other caller must do
// the same. m_pEngine has to be null, since it is overwritten without a delete.
HRESULT CBaseSplitter::CreateEngine() {
  if (!m_bReaderConnected && !m_bTypeAccepted) return E_FAIL;
  m_bTypeAccepted = TRUE;
  HRESULT hr = S_OK;
  CMkvElementParser* engine = new (std::nothrow) CMkvElementParser(this, &hr);
  if (engine == nullptr) return E_OUTOFMEMORY;
  // The constructor signals failure through hr, so the object exists and must be deleted here.
  if (FAILED(hr)) {
    delete engine;
    return hr;
  }
  engine->SetStreamHost(this);
  engine->SetSeekHost(this);
  m_pEngine = engine;
  return S_OK;
}

HRESULT CBaseSplitter::DeleteEngine() {
  CAutoLock lock(&m_csEngine);
  delete m_pEngine;
  m_pEngine = nullptr;
  return S_OK;
}

// This result is what CompleteInputConnect turns into E_FAIL.
HRESULT CBaseSplitter::CreateOutputPins() { return E_NOTIMPL; }
HRESULT CBaseSplitter::SelectDefaultTracks() { return E_NOTIMPL; }
// FALSE tells the caller that the pin was not listed; no reference is taken, so the caller's own
// count is unchanged.
BOOL CBaseSplitter::AddOutputPin(CSplitterOutputPin*) { return FALSE; }
HRESULT CBaseSplitter::RemoveOutputPin(CSplitterOutputPin*) { return S_FALSE; }
CSplitterOutputPin* CBaseSplitter::FindOutputPin(const WCHAR*) { return nullptr; }
HRESULT CBaseSplitter::RemoveOutputPins() { return S_OK; }

HRESULT CMkvSplitter::BuildVideoMediaType(CTrackEntry*, CSplitterOutputPin**, BOOL) { return E_NOTIMPL; }
HRESULT CMkvSplitter::BuildAudioMediaType(CTrackEntry*, CSplitterOutputPin**, BOOL) { return E_NOTIMPL; }
HRESULT CMkvSplitter::BuildSubtitleMediaType(CTrackEntry*, CSplitterOutputPin**, BOOL) { return E_NOTIMPL; }
HRESULT CMkvSplitter::CreateOutputPin(const AM_MEDIA_TYPE*, const WCHAR*, CSplitterOutputPin** ppPin) {
  // Clearing the pointer keeps a caller from using a stale pin after the failure.
  if (ppPin != nullptr) *ppPin = nullptr;
  return E_NOTIMPL;
}
