/*
 * Wraps a file reader and passes calls on to it, but makes SyncRead wait on a condition variable
 * while the gate is closed and the read starts at or after the chosen position. Close, Open and
 * the flush calls change the gate's state under one mutex, and Open and BeginFlush wake the
 * waiting reads. The other read calls are not gated.
 */
#include "tests/support/gated_reader.h"

#include "host/file_reader.h"

namespace nvtest {

CGatedReader* CGatedReader::Create(const std::string& path) {
  IAsyncReader* inner = nullptr;
  if (FAILED(CreateFileReader(path.c_str(), &inner))) return nullptr;
  // The new object takes over the reference to inner; its destructor releases it.
  return new CGatedReader(inner);
}

CGatedReader::~CGatedReader() { m_pInner->Release(); }

void CGatedReader::Close(LONGLONG llFrom) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_llFrom = llFrom;
  // The calling thread becomes the one whose reads pass, so Close must be called on that thread.
  m_passer = std::this_thread::get_id();
}

void CGatedReader::Open() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_llFrom = -1;
  }
  m_cond.notify_all();
}

int CGatedReader::Waiting() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_nWaiting;
}

STDMETHODIMP CGatedReader::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IAsyncReader) {
    *ppv = static_cast<IAsyncReader*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CGatedReader::AddRef() { return ++m_refs; }

STDMETHODIMP_(ULONG) CGatedReader::Release() {
  // The count is kept in a local because the member is gone after the delete.
  const ULONG refs = --m_refs;
  if (refs == 0) delete this;
  return refs;
}

STDMETHODIMP CGatedReader::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                            IMemAllocator** ppActual) {
  return m_pInner->RequestAllocator(pPreferred, pProps, ppActual);
}
STDMETHODIMP CGatedReader::Request(IMediaSample* pSample, DWORD_PTR dwUser) { return m_pInner->Request(pSample, dwUser); }
STDMETHODIMP CGatedReader::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  return m_pInner->WaitForNext(dwTimeout, ppSample, pdwUser);
}
STDMETHODIMP CGatedReader::SyncReadAligned(IMediaSample* pSample) { return m_pInner->SyncReadAligned(pSample); }

STDMETHODIMP CGatedReader::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  {
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_nWaiting;
    const bool passer = std::this_thread::get_id() == m_passer;
    // Only the start counts: with the gate at 1000, a read of 100 bytes at 990 passes whole and
    // one at 1000 waits. The lock is held until the wait blocks, so Waiting does not count reads
    // that pass at once.
    m_cond.wait(lock, [&] { return passer || m_llFrom < 0 || llPosition < m_llFrom || m_bFlushing; });
    --m_nWaiting;
  }
  // The file is read outside the lock, so a slow read does not hold up Open or BeginFlush.
  return m_pInner->SyncRead(llPosition, lLength, pBuffer);
}

STDMETHODIMP CGatedReader::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  if (m_bFailLength) return E_FAIL;
  return m_pInner->Length(pTotal, pAvailable);
}

STDMETHODIMP CGatedReader::BeginFlush() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bFlushing = true;
  }
  m_cond.notify_all();
  return m_pInner->BeginFlush();
}

STDMETHODIMP CGatedReader::EndFlush() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // No wake-up is needed, since this lets no read through. A gate still closed holds later reads
    // again.
    m_bFlushing = false;
  }
  return m_pInner->EndFlush();
}

}  // namespace nvtest
