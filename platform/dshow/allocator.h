// Sample allocators: CBaseAllocator (IMemAllocator and IMemAllocatorCallbackTemp over a free list
// of CMediaSample objects) and CMemAllocator (all buffers in one block of memory, back to back).
//
// Life cycle: SetProperties (only while decommitted and with every buffer back) fixes count,
// size, alignment and prefix; Commit allocates (Alloc) and lets GetBuffer hand out samples;
// Decommit stops GetBuffer at once (waiters get VFW_E_NOT_COMMITTED) and frees the buffers
// (Free) when the last outstanding sample comes back. While committed, and while a decommit
// waits for its samples, the allocator holds a reference to itself, so outstanding samples never
// outlive it.
//
// Locking: the allocator is its own lock (it derives from CCritSec; derived classes take it with
// CAutoLock lock(this)). It guards the free list, the waiter count and every property. GetBuffer
// waits for a free sample on m_hSem with the lock left; ReleaseBuffer and Decommit wake the
// waiters through NotifySample. The release callback (SetNotify) runs with no lock held.
//
// Derived allocators (the splitter's sequential allocator) rely on: the free list m_lFree (walk
// it with Head/Next, test with Contains, take with Remove), m_hSem with the waiter count m_lWaiting and
// NotifySample, m_lCount, m_lSize, m_lAlignment, m_lPrefix, m_lAllocated, m_bCommitted,
// m_bDecommitInProgress, and the overridable Alloc/Free. A sample on the free list has no
// reference; whoever takes one off the list gives it its first reference with AddRef.
#pragma once

#include "platform/com/strmif.h"
#include "platform/dshow/combase.h"
#include "platform/dshow/media_sample.h"
#include "platform/os/sync.h"

class CBaseAllocator : public CUnknown, public IMemAllocatorCallbackTemp, public CCritSec {
 public:
  // bEvent is accepted and not used: the semaphore for waiting GetBuffer calls always exists.
  // fEnableReleaseCallback: offer IMemAllocatorCallbackTemp (SetNotify, GetFreeCount).
  CBaseAllocator(const char* pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL bEvent = TRUE,
                 BOOL fEnableReleaseCallback = FALSE);
  ~CBaseAllocator() override;

  DECLARE_IUNKNOWN

  // IMemAllocator, IMemAllocatorCallbackTemp (when enabled), then the base.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Stores the request as it is (derived classes may round it). E_POINTER; E_INVALIDARG for a
  // negative count, size or prefix; VFW_E_BADALIGN unless the alignment is a power of two;
  // VFW_E_ALREADY_COMMITTED; VFW_E_BUFFERS_OUTSTANDING.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  // S_OK when already committed; otherwise Alloc's failure, or S_OK.
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  // A free sample with one reference. Waits while none is free (AM_GBF_NOWAIT: VFW_E_TIMEOUT
  // instead). VFW_E_NOT_COMMITTED when not committed, also for a waiter woken by Decommit.
  // Start, stop and the other flags are not used.
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                         DWORD dwFlags) override;
  // Called by a sample when its last reference goes: back on the free list, waiters woken.
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;
  // The callback is called (with its own reference held, no lock) after every ReleaseBuffer.
  STDMETHODIMP SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) override;
  STDMETHODIMP GetFreeCount(LONG* plBuffersFree) override;

  // Intrusive list of samples, linked both ways through CMediaSample::m_pNext and m_pPrev. Add
  // puts a sample at the head, so the most recently released buffer is handed out first. Every
  // operation takes constant time.
  class CSampleList {
   public:
    CMediaSample* Head() const { return m_pList; }
    static CMediaSample* Next(CMediaSample* pSample) { return pSample->m_pNext; }
    int GetCount() const { return m_nOnList; }
    // Whether pSample is on this list.
    BOOL Contains(const CMediaSample* pSample) const { return pSample->m_pOnList == this ? TRUE : FALSE; }
    // pSample must not be on any list.
    void Add(CMediaSample* pSample);
    // Unlinks pSample; FALSE (and nothing changes) when it is not on this list.
    BOOL Remove(CMediaSample* pSample);
    CMediaSample* RemoveHead();

   private:
    CMediaSample* m_pList = nullptr;
    int m_nOnList = 0;
  };

 protected:
  // Checks the properties for Commit: VFW_E_SIZENOTSET until count, size and alignment are set;
  // S_FALSE when nothing changed since the last allocation (the buffers can be used again);
  // S_OK when a derived class must (re)allocate. Called under the lock.
  virtual HRESULT Alloc();
  // Frees the buffers once decommitted with every sample back. Called under the lock.
  virtual void Free() = 0;
  // Wakes every thread waiting in GetBuffer. Called under the lock.
  void NotifySample();

  CSampleList m_lFree;
  CAMSemaphore m_hSem{0, 0x7FFFFFFF};
  LONG m_lWaiting = 0;    // threads waiting in GetBuffer
  LONG m_lCount = 0;      // buffers agreed
  LONG m_lAllocated = 0;  // samples that exist (free or outstanding)
  LONG m_lSize = 0;       // bytes per buffer, prefix excluded
  LONG m_lAlignment = 0;
  LONG m_lPrefix = 0;
  BOOL m_bChanged = FALSE;  // properties changed since the last allocation
  BOOL m_bCommitted = FALSE;
  BOOL m_bDecommitInProgress = FALSE;  // decommitted, waiting for samples to come back

 private:
  IMemAllocatorNotifyCallbackTemp* m_pNotify = nullptr;
  BOOL m_fEnableReleaseCallback;
};

// The platform's memory allocator: m_lCount buffers of m_lSize bytes (plus prefix, rounded up to
// the alignment) in one block, so that buffer i starts at GetPointer(buffer 0) + i * stride. A
// fresh allocation puts the buffers on the free list in address order (buffer 0 at the head).
// The block is kept over Decommit/Commit while the properties do not change and freed on
// destruction.
class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(const char* pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CMemAllocator() override;

  // The creation function of a factory template entry for CLSID_MemoryAllocator.
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  // As the base, with the size rounded so that prefix + size is a multiple of the alignment,
  // and the alignment at most 64 KiB.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

 protected:
  // Allocates the block and its samples (E_OUTOFMEMORY when the block would not fit in memory or
  // in the address space); S_OK also when the existing block is used again.
  HRESULT Alloc() override;
  // The block is kept for the next Commit.
  void Free() override;
  // Deletes the samples and the block. Every sample must be back on the free list.
  void ReallyFree();

  BYTE* m_pBuffer = nullptr;  // the first buffer (aligned), inside m_pBlock

 private:
  BYTE* m_pBlock = nullptr;  // the allocation itself
};
