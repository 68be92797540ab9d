// CSplitterInputPin: the splitter's single input pin, "Input".
//
// It connects to an upstream output pin that offers IAsyncReader; nothing is pushed to it. At
// connection it makes the pull reader (which makes the byte source) and the input-side
// sequential allocator in ring mode, offered to the upstream reader as its allocator. While the
// filter is paused or running the pull reader's thread hands it every chunk (Receive), which goes
// to the filter's Receive and so to the engine.
//
// A reader that insists on an allocator of its own is refused: the data path parses chunks in
// place across their boundaries, which only the ring allocator allows (CheckConnect then fails
// with VFW_E_NO_ALLOCATOR).
//
// Locks: the base pin's lock is the filter lock m_csFilter. The pin's own lock m_csPin
// serialises connection work, Active, Inactive, Receive, EndOfStream and CheckMediaType; the
// flush lock m_csFlush serialises BeginFlush and EndFlush. Receive never waits for m_csFilter
// (the filter's Stop holds it while it joins the reading thread); flushes never wait for a
// Receive in progress.
#pragma once

#include <atomic>
#include <memory>

#include "platform/com/com_ptr.h"
#include "platform/dshow/streams.h"

class CBaseSplitter;
class CImplPullPin;
class CSequentialAllocator;

class CSplitterInputPin : public CBaseInputPin {
 public:
  CSplitterInputPin(CBaseSplitter* pFilter, HRESULT* phr);
  // Deletes the pull reader and releases the allocators.
  ~CSplitterInputPin() override;

  // The base input pin's interfaces.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Start and join the reading: see the .cpp.
  HRESULT Active() override;
  HRESULT Inactive() override;
  // The filter's CheckInputType, under the pin lock.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  // The peer must offer IAsyncReader. Reads the source capability flags, makes the pull reader
  // and the ring allocator, connects the reader. S_OK; E_FAIL; E_OUTOFMEMORY;
  // VFW_E_NO_ALLOCATOR (the reader insists on its own allocator); the reader's Connect failure.
  HRESULT CheckConnect(IPin* pPin) override;
  // Only while the filter is stopped (E_FAIL otherwise, nothing released): disconnects the
  // reader, releases the file, the allocators and the reader.
  HRESULT BreakConnect() override;
  // The filter's CompleteInputConnect: opens the file and creates the output pins.
  HRESULT CompleteConnect(IPin* pReceivePin) override;

  // IPin
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;  // E_NOTIMPL
  // The filter's EndOfStream, once per run (see m_bEndOfStreamSent). VFW_E_WRONG_STATE while
  // inactive; a failure of the streaming check.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // IMemInputPin
  // VFW_E_WRONG_STATE while inactive; the streaming check's answer when it is not S_OK;
  // otherwise the filter's Receive. A result other than S_OK ends the stream.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveCanBlock() override;  // S_FALSE

  // Ends the stream: EC_ERRORABORT(hr, 0) for a failure, then EndOfStream. Nothing when the
  // stream has already ended in this run.
  void EndStream(HRESULT hr);
  // The flushing flag the engine polls before every element.
  bool IsFlushing();

  CImplPullPin* PullReader() const { return m_pPullReader.get(); }
  CSequentialAllocator* SeqAllocator() const { return m_pSeqAllocator.Get(); }
  CBaseSplitter* Splitter() const { return m_pSplitter; }
  BOOL IsActive() const { return m_bActive.load() ? TRUE : FALSE; }

  std::unique_ptr<CImplPullPin> m_pPullReader;
  ComPtr<CSequentialAllocator> m_pSeqAllocator;
  CCritSec m_csPin;
  CCritSec m_csFlush;
  std::atomic<BOOL> m_bActive{FALSE};
  // Between BeginFlush and EndFlush of this pin (after the filter's flush has begun, until
  // parsing was reset); distinct from the base input pin's flag of the same name.
  std::atomic<BOOL> m_bFlushing{FALSE};
  // End of stream has gone to the filter since the last Active or EndFlush. The reading loop's
  // error paths report the end more than once; the output pins get it once per run.
  std::atomic<BOOL> m_bEndOfStreamSent{FALSE};

 private:
  CBaseSplitter* m_pSplitter;
};
