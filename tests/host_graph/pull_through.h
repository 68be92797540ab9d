// A small pulling filter for the graph tests, shaped like a splitter: its input pin connects to
// an IAsyncReader source; from Pause to Stop a thread reads the stream in fixed chunks and
// delivers each chunk as one sample on its output pin ("Out"), with times equal to the byte
// positions (start = offset, stop = offset + length), the sync-point flag on every sample and
// the discontinuity flag on the first after a start or seek, a NewSegment before the first
// sample and end of stream at the end. The output pin answers IMediaSeeking in the same units
// (1 unit = 1 byte), so that a seek of the graph restarts reading at that byte.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/dshow/amfilter.h"

// Major type and the two subtypes the output pin offers, in this order.
NV_DEFINE_GUID(kChunkMajor, 0x6b1f0a52, 0x3c1d, 0x4e8a, 0x9a, 0x11, 0x52, 0x0d, 0x7e, 0x3f, 0x30, 0x01);
NV_DEFINE_GUID(kChunkMinor, 0x6b1f0a52, 0x3c1d, 0x4e8a, 0x9a, 0x11, 0x52, 0x0d, 0x7e, 0x3f, 0x30, 0x02);
NV_DEFINE_GUID(kChunkMinorAlt, 0x6b1f0a52, 0x3c1d, 0x4e8a, 0x9a, 0x11, 0x52, 0x0d, 0x7e, 0x3f, 0x30, 0x03);

class CPullThrough;

class CPullInputPin final : public CBasePin {
 public:
  CPullInputPin(CPullThrough* pFilter, CCritSec* pLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  // The peer must offer IAsyncReader; its filter's source flags are read when it has them.
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  // Nothing is pushed into a pulling pin, so there is nothing to flush.
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }

 private:
  CPullThrough* m_pOwner;
};

class CPullOutputPin final : public CBaseOutputPin, public IMediaSeeking {
 public:
  CPullOutputPin(CPullThrough* pFilter, CCritSec* pLock, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) override;

  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

 private:
  CPullThrough* m_pOwner;
};

class CPullThrough final : public CBaseFilter {
 public:
  // chunk: bytes per sample; buffers: the output allocator's buffer count.
  static CPullThrough* Create(LONG chunk, LONG buffers);

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;

  IPin* InputPin() { return &m_input; }
  IPin* OutputPin() { return &m_output; }
  // The flags the upstream filter reported at connection (0 without the capability interface).
  DWORD SourceFlags() const { return m_dwSourceFlags; }
  // How many times the reading thread was started, and how many seeks moved it.
  int Starts() const { return m_starts; }
  int Seeks() const { return m_seeks; }
  // Each seek while streaming then posts EC_ERRORABORT with hr once it has restarted, as a
  // filter does whose restarted stream fails downstream at once.
  void AbortWhileSeeking(HRESULT hr) { m_hrAbortWhileSeeking = hr; }

 private:
  friend class CPullInputPin;
  friend class CPullOutputPin;
  CPullThrough(LONG chunk, LONG buffers, HRESULT* phr);
  ~CPullThrough() override;

  void StartThread(LONGLONG position);
  void StopThread();
  void ReadLoop(LONGLONG position);
  HRESULT Seek(LONGLONG position);

  CCritSec m_lock;
  CPullInputPin m_input;
  CPullOutputPin m_output;
  LONG m_lChunk;
  LONG m_lBuffers;
  IAsyncReader* m_pReader = nullptr;  // one reference, while connected
  DWORD m_dwSourceFlags = 0;
  LONGLONG m_llLength = 0;
  LONGLONG m_llStart = 0;  // where the next start reads from

  std::mutex m_threadLock;  // the thread and the seek calls
  std::thread m_thread;
  std::atomic<bool> m_bQuit{false};
  std::atomic<int> m_starts{0};
  std::atomic<int> m_seeks{0};
  HRESULT m_hrAbortWhileSeeking = S_OK;
};
