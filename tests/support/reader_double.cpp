/*
 * Forwards IAsyncReader calls to a wrapped reader and steps in where a test has switched on a
 * fault. A SyncRead passes the gate, then the optional latency, then reaches the wrapped reader.
 * The gate's threshold, flushing flag and waiter count share one mutex and condition variable; the
 * other switches are atomics read without it. Request, WaitForNext and SyncReadAligned go straight
 * through, so neither gate nor latency touches them.
 */
#include "tests/support/reader_double.h"

#include <chrono>

#include "host/file_reader.h"
#include "platform/dshow/amfilter.h"

namespace nvtest {

CReaderDouble* CReaderDouble::Create(const std::string& path) {
  IAsyncReader* inner = nullptr;
  if (FAILED(CreateFileReader(path.c_str(), &inner))) return nullptr;
  // The reference from CreateFileReader passes to the double, so there is no AddRef here, unlike
  // in the overload below.
  return new CReaderDouble(inner);
}

CReaderDouble* CReaderDouble::Create(IAsyncReader* inner) {
  if (inner == nullptr) return nullptr;
  inner->AddRef();
  return new CReaderDouble(inner);
}

CReaderDouble::~CReaderDouble() { m_pInner->Release(); }

void CReaderDouble::Close(LONGLONG llFrom) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_llFrom = llFrom;
  m_passer = std::this_thread::get_id();
}

void CReaderDouble::Open() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_llFrom = -1;
  }
  m_cond.notify_all();
}

int CReaderDouble::Waiting() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_nWaiting;
}

STDMETHODIMP CReaderDouble::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IAsyncReader) {
    *ppv = static_cast<IAsyncReader*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CReaderDouble::AddRef() { return ++m_refs; }

STDMETHODIMP_(ULONG) CReaderDouble::Release() {
  const ULONG refs = --m_refs;
  if (refs == 0) delete this;
  return refs;
}

STDMETHODIMP CReaderDouble::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                            IMemAllocator** ppActual) {
  if (m_bOwnAllocator) {
    const HRESULT hr = CreateMemoryAllocator(ppActual);
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES got{};
    return (*ppActual)->SetProperties(pProps, &got);
  }
  // The real readers serve bytes only; the double takes the allocator it is offered, as a source
  // pin does.
  if (pPreferred == nullptr) return E_POINTER;
  ALLOCATOR_PROPERTIES got{};
  const HRESULT hr = pPreferred->SetProperties(pProps, &got);
  if (FAILED(hr)) return hr;
  pPreferred->AddRef();
  *ppActual = pPreferred;
  return S_OK;
}
STDMETHODIMP CReaderDouble::Request(IMediaSample* pSample, DWORD_PTR dwUser) { return m_pInner->Request(pSample, dwUser); }
STDMETHODIMP CReaderDouble::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  return m_pInner->WaitForNext(dwTimeout, ppSample, pdwUser);
}
STDMETHODIMP CReaderDouble::SyncReadAligned(IMediaSample* pSample) { return m_pInner->SyncReadAligned(pSample); }

STDMETHODIMP CReaderDouble::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  {
    std::unique_lock<std::mutex> lock(m_lock);
    // Counted under the lock, which is given up only when the wait blocks, so Waiting() does not
    // see a read that passes straight through.
    ++m_nWaiting;
    const bool passer = std::this_thread::get_id() == m_passer;
    // Only the start offset is compared: after Close(1000) a 10-byte read at 995 passes, while one
    // at 1000 waits.
    m_cond.wait(lock, [&] { return passer || m_llFrom < 0 || llPosition < m_llFrom || m_bFlushing; });
    --m_nWaiting;
  }
  // The lock is already released here, so a slow read does not hold up Open, Close or BeginFlush.
  ++m_lReads;
  if (const DWORD latency = m_dwLatencyMs.load(); latency > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(latency));
  }
  return m_pInner->SyncRead(llPosition, lLength, pBuffer);
}

STDMETHODIMP CReaderDouble::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  if (m_bFailLength) return E_FAIL;
  return m_pInner->Length(pTotal, pAvailable);
}

STDMETHODIMP CReaderDouble::BeginFlush() {
  if (m_bRefuseFlush) return E_UNEXPECTED;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Set under the lock so that a read between testing the condition and going to sleep cannot
    // miss the wake-up.
    m_bFlushing = true;
  }
  m_cond.notify_all();
  return m_pInner->BeginFlush();
}

STDMETHODIMP CReaderDouble::EndFlush() {
  if (m_bRefuseFlush) return E_UNEXPECTED;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // No notify is needed: clearing the flag cannot make a waiting read's condition true.
    m_bFlushing = false;
  }
  return m_pInner->EndFlush();
}

}  // namespace nvtest
