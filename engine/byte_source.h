// CByteSource: the holder of the upstream IAsyncReader through which all file data is read.
//
// Created by the input side when its pin connects (one per connection) and used by the engine's
// file open and seeking and by the pull reader's thread. Every length query and read holds the
// source lock for its whole duration, so reads from different threads never interleave. The
// abort flag is set and cleared by the filter while it stops or repositions the stream; it is
// atomic and may be changed while another thread is inside a read, which is the point: a read
// that waits for data (flag 0x100, code 4) gives up when it sees the flag.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/com/strmif.h"

#include <atomic>

#include "platform/os/recursive_lock.h"

// Source capability bit 0x100 of the flag word some upstream sources report: reads may answer
// 4 or a coded count. (Bit 0x1, which ends the open scan at the second Cluster, is the
// Segment's: kSourceFlagStopAtSecondCluster in matroska/segment.h.)
inline constexpr DWORD kSourceFlagCodedReads = 0x100;

// Result of a read answered "data not yet available" by a source with kSourceFlagCodedReads.
inline constexpr HRESULT kReadNotYet = 4;

class CByteSource {
 public:
  // Queries upstream for IAsyncReader and holds one reference to it. upstream may be a pin or
  // the reader itself; when it is null or has no IAsyncReader the source holds no reader and
  // every operation answers E_FAIL (HasReader tells).
  explicit CByteSource(IUnknown* upstream);
  ~CByteSource();
  CByteSource(const CByteSource&) = delete;
  CByteSource& operator=(const CByteSource&) = delete;

  bool HasReader() const { return m_pReader != nullptr; }
  // The held reader, without a new reference; valid while this object lives. Flushes
  // (BeginFlush/EndFlush) go to it directly and must not take the source lock.
  IAsyncReader* GetReader() const { return m_pReader.Get(); }

  void SetSourceFlags(DWORD flags) { m_dwSourceFlags.store(flags); }
  DWORD GetSourceFlags() const { return m_dwSourceFlags.load(); }
  void SetAbort(bool abort) { m_bAbort.store(abort); }
  bool IsAborting() const { return m_bAbort.load(); }

  // The source lock. Callers that need several operations in a row without another thread's
  // reads between them may hold it around them (it is recursive).
  CRecursiveLock& Lock() { return m_csSource; }

  // IAsyncReader::Length's total; the available count is discarded. E_POINTER for a null out
  // pointer; E_FAIL (length 0) without a reader; otherwise the reader's code.
  HRESULT GetTotalLength(LONGLONG* pllLength);

  // One SyncRead of lLength bytes at llPosition into pBuffer, with the retry rule of sources
  // reporting kSourceFlagCodedReads: code 4 is retried every 5 ms until data comes or the
  // abort flag is set (then 4 is returned with count 0); a coded answer (low four bits 5) gives
  // the count in its bits 8 and up. *pllPosition gets the position asked for, *plCount the bytes
  // obtained (0 on every failure). S_FALSE (a short read of a plain source) becomes E_FAIL.
  // E_POINTER for null pointers, E_FAIL without a reader.
  HRESULT ReadRaw(LONGLONG llPosition, LONG lLength, BYTE* pBuffer, LONGLONG* pllPosition,
                  LONG* plCount);

  // ReadRaw of exactly lLength bytes: a failure of the read is passed back; E_FAIL unless the
  // whole length was obtained at the position asked for; S_OK otherwise. E_POINTER for a null
  // buffer.
  HRESULT ReadAt(BYTE* pBuffer, LONG lLength, LONGLONG llPosition);

  // IAsyncReader::RequestAllocator under the source lock; E_FAIL without a reader.
  HRESULT RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                           IMemAllocator** ppActual);

 private:
  ComPtr<IAsyncReader> m_pReader;
  CRecursiveLock m_csSource;
  std::atomic<bool> m_bAbort{false};
  std::atomic<DWORD> m_dwSourceFlags{0};
};
