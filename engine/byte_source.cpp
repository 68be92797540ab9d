/*
 * Passes length, read and allocator requests to one upstream reader under one lock. ReadRaw turns
 * the reader's differing answers into a result code and a byte count, and ReadAt builds on it. The
 * lock stays held while ReadRaw waits for data, so the abort flag must be settable without it.
 */
#include "engine/byte_source.h"

#include <chrono>
#include <mutex>
#include <thread>

CByteSource::CByteSource(IUnknown* upstream) {
  if (!upstream) return;
  void* reader = nullptr;
  if (SUCCEEDED(upstream->QueryInterface(IID_IAsyncReader, &reader)) && reader) {
    m_pReader.Attach(static_cast<IAsyncReader*>(reader));  // the reference QueryInterface added
  }
}

CByteSource::~CByteSource() = default;

HRESULT CByteSource::GetTotalLength(LONGLONG* pllLength) {
  if (!pllLength) return E_POINTER;
  std::lock_guard<CRecursiveLock> lock(m_csSource);
  *pllLength = 0;
  if (!m_pReader) return E_FAIL;
  LONGLONG available = 0;
  return m_pReader->Length(pllLength, &available);
}

HRESULT CByteSource::ReadRaw(LONGLONG llPosition, LONG lLength, BYTE* pBuffer,
                             LONGLONG* pllPosition, LONG* plCount) {
  if (!pBuffer || !pllPosition || !plCount) return E_POINTER;
  std::lock_guard<CRecursiveLock> lock(m_csSource);
  *pllPosition = llPosition;
  *plCount = 0;
  if (!m_pReader) return E_FAIL;

  const bool coded = (m_dwSourceFlags.load() & kSourceFlagCodedReads) != 0;
  HRESULT hr;
  for (;;) {
    hr = m_pReader->SyncRead(llPosition, lLength, pBuffer);
    if (!coded || hr != kReadNotYet) break;
    if (m_bAbort.load()) return kReadNotYet;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Bit 31 is in the mask so that a failure code ending in 5, such as 0x80070005, is not taken for
  // a count. For 0x1005 the masked value is 5, and 0x1000 >> 8 gives 16 bytes.
  if (coded && (static_cast<ULONG>(hr) & 0x8000000Fu) == 5u) {
    const LONG count = static_cast<LONG>((static_cast<ULONG>(hr) & 0xFFFFFFF0u) >> 8);
    *plCount = count;
    if (count > 0) return S_OK;
    *plCount = 0;
    return E_FAIL;
  }
  // S_FALSE passes as success in FAILED, so without this line a short read would be reported as
  // lLength bytes.
  if (hr == S_FALSE) return E_FAIL;
  // A failed read obtained nothing the caller may use.
  *plCount = FAILED(hr) ? 0 : lLength;
  return hr;
}

HRESULT CByteSource::ReadAt(BYTE* pBuffer, LONG lLength, LONGLONG llPosition) {
  if (!pBuffer) return E_POINTER;
  LONGLONG position = 0;
  LONG count = 0;
  const HRESULT hr = ReadRaw(llPosition, lLength, pBuffer, &position, &count);
  if (FAILED(hr)) return hr;
  // An aborted wait arrives here as kReadNotYet, which FAILED does not catch; its count of 0 turns
  // it into E_FAIL for a nonzero lLength.
  if (position != llPosition || count != lLength) return E_FAIL;
  return S_OK;
}

HRESULT CByteSource::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                      IMemAllocator** ppActual) {
  std::lock_guard<CRecursiveLock> lock(m_csSource);
  if (!m_pReader) return E_FAIL;
  return m_pReader->RequestAllocator(pPreferred, pProps, ppActual);
}
