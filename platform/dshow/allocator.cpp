// CBaseAllocator and CMemAllocator.
#include "platform/dshow/allocator.h"

#include <cstdint>
#include <limits>
#include <new>

// ---- free list ------------------------------------------------------------------------------

void CBaseAllocator::CSampleList::Add(CMediaSample* pSample) {
  pSample->m_pNext = m_pList;
  pSample->m_pPrev = nullptr;
  pSample->m_pOnList = this;
  if (m_pList != nullptr) m_pList->m_pPrev = pSample;
  m_pList = pSample;
  ++m_nOnList;
}

BOOL CBaseAllocator::CSampleList::Remove(CMediaSample* pSample) {
  // The m_pOnList tag makes membership a constant-time test; it is cleared below, so a second
  // Remove of the same sample changes nothing.
  if (pSample == nullptr || pSample->m_pOnList != this) return FALSE;
  if (pSample->m_pPrev != nullptr) {
    pSample->m_pPrev->m_pNext = pSample->m_pNext;
  } else {
    m_pList = pSample->m_pNext;
  }
  if (pSample->m_pNext != nullptr) pSample->m_pNext->m_pPrev = pSample->m_pPrev;
  pSample->m_pNext = nullptr;
  pSample->m_pPrev = nullptr;
  pSample->m_pOnList = nullptr;
  --m_nOnList;
  return TRUE;
}

CMediaSample* CBaseAllocator::CSampleList::RemoveHead() {
  CMediaSample* pSample = m_pList;
  if (pSample != nullptr) Remove(pSample);
  return pSample;
}

// ---- CBaseAllocator -------------------------------------------------------------------------

CBaseAllocator::CBaseAllocator(const char* pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL, BOOL fEnableReleaseCallback)
    : CUnknown(pName, pUnk, phr), m_fEnableReleaseCallback(fEnableReleaseCallback) {}

CBaseAllocator::~CBaseAllocator() {
  if (m_pNotify != nullptr) m_pNotify->Release();
}

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMemAllocator || (m_fEnableReleaseCallback && riid == IID_IMemAllocatorCallbackTemp)) {
    return GetInterface(static_cast<IMemAllocatorCallbackTemp*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
  const LONG align = pRequest->cbAlign;
  // A power of two shares no bit with the number below it: 16 & 15 is 0, while 24 & 23 is 16 and
  // is refused. The address mask in CMemAllocator::Alloc depends on this.
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  CAutoLock lock(this);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lFree.GetCount() < m_lAllocated) return VFW_E_BUFFERS_OUTSTANDING;
  m_lCount = pRequest->cBuffers;
  m_lSize = pRequest->cbBuffer;
  m_lAlignment = align;
  m_lPrefix = pRequest->cbPrefix;
  // Set even when the values are the same as before, so the next Commit of a CMemAllocator
  // reallocates.
  m_bChanged = TRUE;
  *pActual = ALLOCATOR_PROPERTIES{m_lCount, m_lSize, m_lAlignment, m_lPrefix};
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (pProps == nullptr) return E_POINTER;
  CAutoLock lock(this);
  *pProps = ALLOCATOR_PROPERTIES{m_lCount, m_lSize, m_lAlignment, m_lPrefix};
  return S_OK;
}

HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
  return m_bChanged ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseAllocator::Commit() {
  CAutoLock lock(this);
  if (m_bCommitted) return S_OK;
  // SetProperties is refused while samples are out, so the old buffers still match the agreed
  // properties and Alloc can be skipped.
  if (m_bDecommitInProgress) {
    // The buffers were never freed and the reference taken by the last Commit is still held.
    m_bDecommitInProgress = FALSE;
    m_bCommitted = TRUE;
    return S_OK;
  }
  HRESULT hr = Alloc();
  if (FAILED(hr)) return hr;
  m_bCommitted = TRUE;
  // Held while committed or while samples are out; dropped when the buffers are freed.
  NonDelegatingAddRef();
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
  bool bRelease = false;
  {
    CAutoLock lock(this);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = FALSE;
    if (m_lFree.GetCount() < m_lAllocated) {
      m_bDecommitInProgress = TRUE;
    } else {
      Free();
      bRelease = true;
    }
    // Waiting GetBuffer calls wake up and fail with VFW_E_NOT_COMMITTED.
    NotifySample();
  }
  // Done after the inner block has unlocked: dropping the last reference deletes the allocator,
  // and the lock is part of it.
  if (bRelease) NonDelegatingRelease();
  return S_OK;
}

void CBaseAllocator::NotifySample() {
  if (m_lWaiting > 0) {
    // Wakes all waiters and leaves the contest to GetBuffer. With three waiting and one sample
    // back, the count drops to 0, one thread can take the sample and the others count themselves
    // again.
    m_hSem.Release(m_lWaiting);
    m_lWaiting = 0;
  }
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*, DWORD dwFlags) {
  if (ppBuffer == nullptr) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample* pSample = nullptr;
  for (;;) {
    {
      CAutoLock lock(this);
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      pSample = m_lFree.RemoveHead();
      if (pSample != nullptr) break;
      if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      // Counted before the lock is left, so a sample released between here and Wait still raises
      // the semaphore and the wake-up is not lost. After waking, the loop checks again, since
      // another thread may have taken the sample.
      ++m_lWaiting;
    }
    m_hSem.Wait(INFINITE);
  }
  pSample->AddRef();
  *ppBuffer = pSample;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (pBuffer == nullptr) return E_POINTER;
  CMediaSample* pSample = static_cast<CMediaSample*>(pBuffer);
  bool bRelease = false;
  IMemAllocatorNotifyCallbackTemp* pNotify = nullptr;
  {
    CAutoLock lock(this);
    m_lFree.Add(pSample);
    NotifySample();
    if (m_bDecommitInProgress && m_lFree.GetCount() == m_lAllocated) {
      Free();
      m_bDecommitInProgress = FALSE;
      bRelease = true;
    }
    // The reference is taken under the lock so that a concurrent SetNotify cannot drop the last
    // one before NotifyRelease is called.
    pNotify = m_pNotify;
    if (pNotify != nullptr) pNotify->AddRef();
  }
  if (pNotify != nullptr) {
    pNotify->NotifyRelease();
    pNotify->Release();
  }
  // Last: this may delete the allocator.
  if (bRelease) NonDelegatingRelease();
  return S_OK;
}

STDMETHODIMP CBaseAllocator::SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) {
  IMemAllocatorNotifyCallbackTemp* pOld = nullptr;
  {
    CAutoLock lock(this);
    // AddRef comes before the old callback's Release, so setting the same callback again does not
    // let its count reach zero in between.
    if (pNotify != nullptr) pNotify->AddRef();
    pOld = m_pNotify;
    m_pNotify = pNotify;
  }
  if (pOld != nullptr) pOld->Release();
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetFreeCount(LONG* plBuffersFree) {
  if (plBuffersFree == nullptr) return E_POINTER;
  CAutoLock lock(this);
  *plBuffersFree = m_lFree.GetCount();
  return S_OK;
}

// ---- CMemAllocator --------------------------------------------------------------------------

CMemAllocator::CMemAllocator(const char* pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr, TRUE, TRUE) {}

CMemAllocator::~CMemAllocator() { ReallyFree(); }

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return new (std::nothrow) CMemAllocator("CMemAllocator", pUnk, phr);
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
  constexpr LONG kMaxAlignment = 65536;
  if (pRequest->cbAlign > kMaxAlignment) return VFW_E_BADALIGN;
  ALLOCATOR_PROPERTIES request = *pRequest;
  // Invalid values skip the rounding and reach the base unchanged, which picks the error code;
  // this also keeps a zero alignment out of the division.
  if (request.cbAlign > 0 && (request.cbAlign & (request.cbAlign - 1)) == 0 && request.cbBuffer >= 0 &&
      request.cbPrefix >= 0) {
    // The prefix counts towards the alignment: prefix + size becomes a multiple of it.
    const std::int64_t total = static_cast<std::int64_t>(request.cbBuffer) + request.cbPrefix;
    // Size 1000, prefix 4, alignment 16: the total 1004 rounds up to 1008 and the size becomes
    // 1004, which pActual then reports.
    const std::int64_t rounded = (total + request.cbAlign - 1) / request.cbAlign * request.cbAlign;
    if (rounded > std::numeric_limits<LONG>::max()) return E_INVALIDARG;
    request.cbBuffer = static_cast<LONG>(rounded - request.cbPrefix);
  }
  return CBaseAllocator::SetProperties(&request, pActual);
}

HRESULT CMemAllocator::Alloc() {
  // Commit already holds this lock, so the nested take relies on it being re-entrant for its
  // owner.
  CAutoLock lock(this);
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE && m_pBuffer != nullptr) return S_OK;

  ReallyFree();
  const std::uint64_t stride = static_cast<std::uint64_t>(m_lSize) + static_cast<std::uint64_t>(m_lPrefix);
  // The extra m_lAlignment bytes leave room to move the first buffer up to an aligned address.
  const std::uint64_t total = stride * static_cast<std::uint64_t>(m_lCount) + static_cast<std::uint64_t>(m_lAlignment);
  if (total > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) return E_OUTOFMEMORY;
  m_pBlock = new (std::nothrow) BYTE[static_cast<std::size_t>(total)];
  if (m_pBlock == nullptr) return E_OUTOFMEMORY;
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(m_pBlock);
  const std::uintptr_t mask = static_cast<std::uintptr_t>(m_lAlignment) - 1;
  // With address 0x1008 and alignment 16, 0x1017 is masked to 0x1010, so m_pBuffer starts 8 bytes
  // into the block. The aligned point is where the prefix begins; the data follows it.
  m_pBuffer = m_pBlock + (((address + mask) & ~mask) - address);

  // Created from the last buffer down, so that buffer 0 ends up at the head of the free list.
  for (LONG i = m_lCount - 1; i >= 0; --i) {
    BYTE* pData = m_pBuffer + static_cast<std::size_t>(stride) * static_cast<std::size_t>(i) + m_lPrefix;
    CMediaSample* pSample = new (std::nothrow) CMediaSample("Memory sample", this, &hr, pData, m_lSize);
    if (pSample == nullptr) {
      ReallyFree();
      return E_OUTOFMEMORY;
    }
    m_lFree.Add(pSample);
    ++m_lAllocated;
  }
  // Cleared at the very end: a failed attempt leaves it set, and the next Commit allocates in
  // full.
  m_bChanged = FALSE;
  return S_OK;
}

// The samples stay on the free list, so its count still equals m_lAllocated and SetProperties
// remains possible.
void CMemAllocator::Free() {}

// Also runs before the first allocation, when the list is empty and deleting a null block does
// nothing. The destructor needs it because Free keeps everything.
void CMemAllocator::ReallyFree() {
  CAutoLock lock(this);
  while (CMediaSample* pSample = m_lFree.RemoveHead()) {
    delete pSample;
    --m_lAllocated;
  }
  delete[] m_pBlock;
  m_pBlock = nullptr;
  m_pBuffer = nullptr;
}
