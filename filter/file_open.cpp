// The file's open when the input is connected: the engine made over the pull reader, the file
// opened, reading placed at the first Cluster and the input ring sized.
#include <memory>
#include <new>
#include <utility>

#include "engine/engine.h"
#include "filter/base_splitter.h"
#include "filter/input_pin.h"
#include "filter/pull_pin.h"
#include "filter/sequential_allocator.h"
#include "matroska/cluster.h"
#include "matroska/segment.h"
#include "platform/com/com_ptr.h"

namespace {

// The input ring: 840 chunks of 64 KiB, reserved and committed as they are first used (the
// steady stream keeps to its working span). The largest element the engine waits for starts
// within the working span or is moved to the front, so the ring holds it after those buffers.
constexpr LONG kInputBufferCount = 840;
constexpr LONG kInputBufferSize = 65536;
static_assert(static_cast<std::uint64_t>(kInputBufferCount - CSequentialAllocator::kRingWorkingBuffers) *
                      kInputBufferSize >=
                  CMkvElementParser::kMaxPendingBytes,
              "the input ring must hold the largest element the engine waits for");
constexpr LONG kChunkSize = 65536;

}  // namespace

// ---- connection of the input --------------------------------------------------------------------

HRESULT CBaseSplitter::CompleteInputConnect(IPin* pPeer) {
  if (pPeer == nullptr) return E_POINTER;
  PIN_DIRECTION direction = PINDIR_INPUT;
  HRESULT hr = pPeer->QueryDirection(&direction);
  if (FAILED(hr)) return hr;
  // An output pin completing its own connection to a downstream input pin.
  if (direction != PINDIR_OUTPUT) return S_OK;
  {
    CAutoLock lock(&m_csConnection);
    if (!m_bReaderConnected) return E_FAIL;
  }
  hr = LoadFile();
  if (FAILED(hr)) return hr;
  RemoveOutputPins();
  hr = CreateOutputPins();
  if (FAILED(hr)) return E_FAIL;
  CAutoLock lock(&m_csPins);
  return m_outputPins.IsEmpty() ? E_FAIL : S_OK;
}

HRESULT CBaseSplitter::LoadFile() {
  {
    CAutoLock lock(&m_csEngine);
    if (m_pEngine == nullptr) {
      const HRESULT hr = CreateEngine();
      if (m_pEngine == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
      if (m_bReaderConnected) {
        const HRESULT hrOpen = m_pEngine->Open();
        if (FAILED(hrOpen)) return hrOpen;
      }
      const CSegment* segment = m_pEngine->Segment();
      if (segment == nullptr) return E_FAIL;
      const LONGLONG first = static_cast<LONGLONG>(segment->m_llFirstClusterPosition);
      const LONGLONG end = static_cast<LONGLONG>(segment->m_llScanEnd);
      m_llParsePosition = first;
      m_llResumePosition = first;
      CImplPullPin* reader = m_pInputPin != nullptr ? m_pInputPin->PullReader() : nullptr;
      if (reader != nullptr) {
        reader->m_llReadPosition = first;
        reader->m_llStartLimit = first;
        reader->m_llStopPosition = end;
        reader->m_llConfiguredStop = end;
      }
    }
  }

  HRESULT hr = S_OK;
  if (IsStopped() && m_pInputPin != nullptr) {
    ComPtr<IMemAllocator> allocator;
    if (FAILED(m_pInputPin->GetAllocator(allocator.Put())) || allocator == nullptr) return E_FAIL;
    ALLOCATOR_PROPERTIES props{};
    hr = allocator->GetProperties(&props);
    allocator.Reset();
    if (CSequentialAllocator* ring = m_pInputPin->SeqAllocator()) {
      ALLOCATOR_PROPERTIES request = props;
      request.cBuffers = kInputBufferCount;
      request.cbBuffer = kInputBufferSize;
      ALLOCATOR_PROPERTIES actual{};
      ring->SetProperties(&request, &actual);
    }
  }

  if (m_pInputPin != nullptr && m_pInputPin->PullReader() != nullptr) {
    CAutoLock lock(&m_csEngine);
    if (m_pEngine != nullptr) m_pInputPin->PullReader()->SetChunkSize(kChunkSize);
  }
  return hr;
}

std::uint64_t CBaseSplitter::FirstClusterLargestFrame(std::uint64_t track) {
  std::uint64_t largest = 0;
  WithEngine([track, &largest](CMkvElementParser* engine) {
    const CSegment* segment = engine != nullptr ? engine->Segment() : nullptr;
    if (segment != nullptr && segment->m_pFirstCluster != nullptr) {
      largest = segment->m_pFirstCluster->LargestBlockPayload(track);
    }
    return S_OK;
  });
  return largest;
}

HRESULT CBaseSplitter::CreateEngine() {
  if (!m_bReaderConnected && !m_bTypeAccepted) return E_FAIL;
  m_bTypeAccepted = TRUE;
  HRESULT hr = S_OK;
  std::unique_ptr<CMkvElementParser> engine(new (std::nothrow) CMkvElementParser(this, &hr));
  if (engine == nullptr) return E_OUTOFMEMORY;
  if (FAILED(hr)) return hr;
  engine->SetStreamHost(this);
  engine->SetSeekHost(this);
  CAutoLock lock(&m_csEngine);
  m_pEngine = std::move(engine);
  return S_OK;
}

HRESULT CBaseSplitter::DeleteEngine() {
  CAutoLock lock(&m_csEngine);
  m_pEngine.reset();
  return S_OK;
}
