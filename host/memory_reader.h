// A memory-backed IAsyncReader for tests, fuzzing and tools.
//
// It serves a byte array like a file source and can imitate a source that reports capability
// flag 0x100: reads ahead of the "available" length are answered with the code 4 ("not yet")
// a set number of times, and successful reads can be answered with the coded count
// (count << 8) | 5 instead of S_OK, optionally capped to a few bytes per read. Failures of
// SyncRead and Length can be injected, and every read is counted so that tests can check which
// parts of a file an operation touched.
//
// Thread-safe: one internal lock guards the options and the counters. Reference counted; the
// creator holds the first reference.
#pragma once

#include "platform/com/strmif.h"

#include <cstddef>
#include <vector>

struct MemoryReaderOptions {
  // Bytes reported as available by Length and served without delay; -1: all of them.
  LONGLONG llAvailable = -1;
  // How many reads that reach past llAvailable are answered with 4 ("not yet") before they are
  // served; -1: answered with 4 for ever.
  LONG lNotYetAnswers = 0;
  // Answer successful reads with (count << 8) | 5 instead of S_OK, as a source with flag 0x100
  // may. Counts that do not fit the code (8 MiB or more) are answered with S_OK.
  bool bCodedCounts = false;
  // At most this many bytes per read (0: no cap). A capped read serves the first lMaxChunk bytes
  // and answers the coded count, or S_FALSE when bCodedCounts is off.
  LONG lMaxChunk = 0;
  // The SyncRead with this index (0-based, counting every call) answers hrReadFailure instead of
  // reading; -1: none.
  LONG lFailReadIndex = -1;
  // Every SyncRead that touches bytes at or after this position answers hrReadFailure; -1: none.
  LONGLONG llFailFromPosition = -1;
  HRESULT hrReadFailure = E_FAIL;
  // Length answers this code (S_OK: the real length).
  HRESULT hrLength = S_OK;
};

struct MemoryReaderStats {
  ULONG cReads = 0;           // SyncRead calls, answered in any way
  ULONGLONG cbServed = 0;     // bytes copied into callers' buffers
  LONGLONG llHighestEnd = 0;  // the end of the furthest byte served
  ULONG cNotYet = 0;          // reads answered with 4
};

// One served read, as recorded when recording is on.
struct MemoryReaderRead {
  LONGLONG llPosition;
  LONG lLength;
  LONG lServed;
};

class CMemoryReader final : public IAsyncReader {
 public:
  // Copies size bytes of data. Returns null when allocation fails.
  static CMemoryReader* Create(const BYTE* data, std::size_t size,
                               const MemoryReaderOptions& options = MemoryReaderOptions());
  // Serves data in place without copying: the caller keeps the bytes alive and unchanged for
  // the reader's whole life.
  static CMemoryReader* CreateView(const BYTE* data, std::size_t size,
                                   const MemoryReaderOptions& options = MemoryReaderOptions());

  CMemoryReader(const CMemoryReader&) = delete;
  CMemoryReader& operator=(const CMemoryReader&) = delete;

  void SetOptions(const MemoryReaderOptions& options);
  MemoryReaderOptions GetOptions() const;
  MemoryReaderStats GetStats() const;
  void ResetStats();
  // Keeps a record of every read (position, length asked for, bytes served) from now on.
  void SetRecording(bool record);
  std::vector<MemoryReaderRead> GetReads() const;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                IMemAllocator** ppActual) override;
  STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
  STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
  STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override;
  // S_OK (or the coded count) when all bytes were served; S_FALSE when the data ends first;
  // 4 while data past the available length is "not yet" there; the injected failure code.
  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 private:
  CMemoryReader();
  ~CMemoryReader();

  struct State;
  State* m_p;
};
