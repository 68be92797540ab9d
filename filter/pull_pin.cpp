// The pull reader: the reading thread's requests (start, pause, stop, restart at a position),
// the chunk loop over the upstream reader, and CImplPullPin's hand-over to the input pin.
#include "filter/pull_pin.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "filter/base_splitter.h"
#include "filter/input_pin.h"

// ---- CPullPin ---------------------------------------------------------------------------------------

CPullPin::CPullPin(CSplitterInputPin* pPin) : m_pPin(pPin) {}

CPullPin::~CPullPin() { Disconnect(); }

HRESULT CPullPin::Connect(IUnknown* pUpstream, IMemAllocator* pAlloc) {
  CAutoLock lock(&m_AccessLock);
  if (m_pSourceReader != nullptr) return VFW_E_ALREADY_CONNECTED;
  m_pSourceReader.reset(new (std::nothrow) CByteSource(pUpstream));
  if (m_pSourceReader == nullptr) return E_FAIL;
  if (!m_pSourceReader->HasReader()) {
    m_pSourceReader.reset();
    return E_FAIL;
  }
  HRESULT hr = DecideAllocator(pAlloc, nullptr);
  if (FAILED(hr)) {
    Disconnect();
    return hr;
  }
  LONGLONG length = 0;
  hr = m_pSourceReader->GetTotalLength(&length);
  if (FAILED(hr)) {
    Disconnect();
    return hr;
  }
  m_llStopPosition = length;
  m_llReadPosition = 0;
  return S_OK;
}

HRESULT CPullPin::DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  ALLOCATOR_PROPERTIES props{3, kDefaultChunkSize, 1, 0};
  if (pProps != nullptr) props = *pProps;
  if (m_pSourceReader == nullptr) return E_FAIL;
  ComPtr<IMemAllocator> actual;
  const HRESULT hr = m_pSourceReader->RequestAllocator(pAlloc, &props, actual.Put());
  if (FAILED(hr)) return hr;
  m_pAlloc = std::move(actual);
  m_lChunkSize = props.cbBuffer;
  return S_OK;
}

HRESULT CPullPin::Disconnect() {
  CAutoLock lock(&m_AccessLock);
  StopThread();
  m_pSourceReader.reset();
  m_pAlloc.Reset();
  return S_OK;
}

HRESULT CPullPin::Active() { return StartThread(); }

HRESULT CPullPin::Inactive() {
  StopThread();
  return S_OK;
}

HRESULT CPullPin::StartThread() {
  CAutoLock lock(&m_AccessLock);
  if (m_pAlloc == nullptr || m_pSourceReader == nullptr) return E_UNEXPECTED;
  if (!ThreadExists() && !Create()) return E_FAIL;
  m_threadState = TM_Start;
  return static_cast<HRESULT>(SendRequest(TM_Start));
}

HRESULT CPullPin::PauseThread() {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists() || m_pSourceReader == nullptr) return E_UNEXPECTED;
  IAsyncReader* reader = m_pSourceReader->GetReader();
  // A read waiting for data returns, so the thread sees the command after its chunk. The thread
  // is paused even when the reader refuses the flush: the caller goes on to seek, which must not
  // meet the thread's parsing. The refusal is still reported.
  const HRESULT hr = reader->BeginFlush();
  m_threadState = TM_Pause;
  SendRequest(TM_Pause);
  if (SUCCEEDED(hr)) reader->EndFlush();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CPullPin::StopThread() {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return S_FALSE;
  IAsyncReader* reader = m_pSourceReader != nullptr ? m_pSourceReader->GetReader() : nullptr;
  // Stopped even when the reader refuses the flush: the byte source and the allocator are
  // released right after, and the thread must not outlive them. The refusal is still reported.
  const HRESULT hr = reader != nullptr ? reader->BeginFlush() : S_OK;
  m_threadState = TM_Exit;
  SendRequest(TM_Exit);
  if (reader != nullptr && SUCCEEDED(hr)) reader->EndFlush();
  Close();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CPullPin::PrepareForSeek() {
  CAutoLock lock(&m_AccessLock);
  m_savedThreadState = m_threadState.load();
  if (m_savedThreadState == TM_Start) {
    BeginFlush();
    PauseThread();
    EndFlush();
  }
  return S_OK;
}

HRESULT CPullPin::RestartAt(LONGLONG llReadPosition, LONGLONG llStopPosition) {
  CAutoLock lock(&m_AccessLock);
  m_llReadPosition = llReadPosition;
  m_llStopPosition = llStopPosition;
  if (m_savedThreadState == TM_Start) return StartThread();
  return S_OK;
}

DWORD CPullPin::SendRequest(DWORD dwRequest) {
  m_bRequestSent.store(true);
  return CallWorker(dwRequest);
}

DWORD CPullPin::ThreadProc() {
  for (;;) {
    const DWORD request = GetRequest();
    // Lowered before the reply: the next command can only be sent after it.
    m_bRequestSent.store(false);
    if (request == TM_Exit) break;
    if (request == TM_Pause) {
      Reply(S_OK);
    } else if (request == TM_Start) {
      Reply(S_OK);
      Process();
    } else {
      Reply(static_cast<DWORD>(E_UNEXPECTED));
      continue;
    }
    IAsyncReader* reader = m_pSourceReader != nullptr ? m_pSourceReader->GetReader() : nullptr;
    if (reader != nullptr) {
      reader->BeginFlush();
      CleanupCancelled();
      reader->EndFlush();
    }
  }
  Reply(S_OK);
  return 0;
}

void CPullPin::CleanupCancelled() {
  IAsyncReader* reader = m_pSourceReader != nullptr ? m_pSourceReader->GetReader() : nullptr;
  if (reader == nullptr) return;
  for (;;) {
    ComPtr<IMediaSample> sample;
    DWORD_PTR user = 0;
    reader->WaitForNext(0, sample.Put(), &user);
    if (sample == nullptr) break;
  }
}

// The reading loop of one start of the thread:
//
//   state        next          when
//   sleep        end           the end flag is set (the sleep of 1 ms only when DeliveryAhead)
//                (return)      a command waits for the thread
//                get buffer    otherwise
//   get buffer   (return)      GetBuffer fails (OnError)
//                end           the position is outside [start limit, stop)
//                read          otherwise
//   read         sleep         the chunk was read and received (position = next)
//                (return)      Receive answered other than S_OK (OnError)
//                end           the read failed (ReadSample called OnError)
//                (return)      the read refused its arguments (OnError(E_UNEXPECTED))
//   end          (return)      after EndOfStream
void CPullPin::Process() {
  LONGLONG position = m_llReadPosition.load();
  m_bEndRequested = FALSE;
  BOOL first = TRUE;
  ComPtr<IMediaSample> sample;
  for (;;) {
    if (DeliveryAhead()) Sleep(1);
    if (m_bEndRequested) break;
    if (m_bRequestSent.load() && CheckRequest(nullptr)) return;
    if (sample == nullptr) {
      const HRESULT hr = m_pAlloc->GetBuffer(sample.Put(), nullptr, nullptr, 0);
      if (FAILED(hr) || sample == nullptr) {
        OnError(hr);
        return;
      }
    }
    const LONGLONG stop = m_llStopPosition.load();
    if (position < m_llStartLimit.load() || position >= stop) break;
    const LONG chunk = m_lChunkSize.load();
    LONG length = chunk;
    LONGLONG next = position + length;
    if (next > stop) {
      length = static_cast<LONG>(stop - position);
      next = stop;
    }
    const HRESULT hr = ReadSample(sample, &position, &next, chunk, length, &first);
    if (hr == S_OK) {
      const HRESULT hrReceive = Receive(sample.Get());
      sample.Reset();
      if (hrReceive != S_OK) {
        OnError(hrReceive);
        return;
      }
      position = next;
      continue;
    }
    if (FAILED(hr)) break;  // ReadSample released the sample
    // A read the arguments rule out cannot succeed by trying again: nothing that makes them
    // change while the thread reads (chunk size, range) is touched before the thread is paused.
    sample.Reset();
    OnError(E_UNEXPECTED);
    return;
  }
  sample.Reset();
  EndOfStream();
}

HRESULT CPullPin::ReadSample(ComPtr<IMediaSample>& pSample, LONGLONG* pllPosition, LONGLONG* pllNext,
                             LONG lChunkSize, LONG lLength, BOOL* pbFirst) {
  if (lLength == 0 || static_cast<ULONG>(lLength) > static_cast<ULONG>(lChunkSize)) return ERROR_INVALID_DATA;
  if (*pllPosition < 0 || *pllPosition >= *pllNext) return ERROR_INVALID_DATA;
  BYTE* buffer = nullptr;
  if (FAILED(pSample->GetPointer(&buffer)) || buffer == nullptr) return ERROR_INVALID_DATA;
  // The chunk, and the zero fill behind a short one, must fit the sample's buffer.
  if (pSample->GetSize() < lChunkSize) return ERROR_INVALID_DATA;

  // Byte positions scaled like a byte stream's times; computed unsigned so that no position
  // can overflow the multiplication.
  REFERENCE_TIME tStart = static_cast<REFERENCE_TIME>(static_cast<ULONGLONG>(*pllPosition) * 10000000ULL);
  REFERENCE_TIME tStop = static_cast<REFERENCE_TIME>(static_cast<ULONGLONG>(*pllNext) * 10000000ULL);
  pSample->SetTime(&tStart, &tStop);
  if (lLength < lChunkSize) std::memset(buffer, 0, static_cast<size_t>(lChunkSize));

  LONGLONG reported = 0;
  LONG count = 0;
  const HRESULT hr = m_pSourceReader->ReadRaw(*pllPosition, lLength, buffer, &reported, &count);
  if (FAILED(hr)) {
    pSample.Reset();
    OnError(hr);
    return E_FAIL;
  }
  if (reported != *pllPosition) {
    *pllPosition = reported;
    *pllNext = reported + lLength;
  }
  if (count != lLength) {
    pSample.Reset();
    OnError(hr);
    return E_FAIL;
  }
  pSample->SetActualDataLength(lLength);
  pSample->SetDiscontinuity(*pbFirst);
  *pbFirst = FALSE;
  return S_OK;
}

// ---- CImplPullPin -----------------------------------------------------------------------------------

CImplPullPin::CImplPullPin(CSplitterInputPin* pPin) : CPullPin(pPin), m_pInputPin(pPin) {}

// The thread calls the operations below: it must be gone before this part of the object is.
CImplPullPin::~CImplPullPin() { Disconnect(); }

HRESULT CImplPullPin::Receive(IMediaSample* pSample) {
  if (m_pInputPin == nullptr) return E_POINTER;
  return m_pInputPin->Receive(pSample);
}

HRESULT CImplPullPin::EndOfStream() {
  if (m_pInputPin == nullptr) return E_POINTER;
  return m_pInputPin->EndOfStream();
}

void CImplPullPin::OnError(HRESULT hr) {
  if (m_pInputPin != nullptr && hr != VFW_E_WRONG_STATE) m_pInputPin->EndStream(hr);
  EndOfStream();
}

HRESULT CImplPullPin::BeginFlush() {
  if (m_pInputPin == nullptr) return E_POINTER;
  return m_pInputPin->BeginFlush();
}

bool CImplPullPin::DeliveryAhead() {
  if (m_pInputPin == nullptr || m_pInputPin->Splitter() == nullptr) return true;
  return m_pInputPin->Splitter()->DeliveryAhead();
}

HRESULT CImplPullPin::EndFlush() {
  if (m_pInputPin == nullptr) return E_POINTER;
  return m_pInputPin->EndFlush();
}
