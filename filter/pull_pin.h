// The pull reader: CPullPin (the reading thread over the platform's worker thread) and
// CImplPullPin (its link to the splitter's input pin).
//
// Connect makes the byte source around the upstream pin's IAsyncReader, agrees an allocator
// with it (the input pin's sequential allocator is offered as the preferred one) and reads the
// file length. While active, the thread reads [m_llReadPosition, m_llStopPosition) in chunks of
// m_lChunkSize bytes with synchronous reads, each into the next buffer of the agreed allocator,
// and hands every chunk to Receive; the first chunk after each start of the reading loop is
// flagged as a discontinuity. Before a chunk the thread pauses 1 ms only when the delivery side
// is ahead (DeliveryAhead): while any consumer runs short it reads on at once, so that the pause
// never sets the throughput (on a 15.6 ms timer a pause per chunk would hold it to 4 MB/s). The end of the range, the end flag and read errors end the stream.
//
// Threads: Connect, Disconnect, Active, Inactive, PrepareForSeek, RestartAt and
// SetChunkSize run on the application thread and take the worker's access lock; every thread
// command is a request/reply handshake, preceded by an upstream BeginFlush so that a waiting
// read returns, so a command waits at most for the chunk in progress. The positions are atomic:
// the loop reads the stop position and the end flag at every pass. The end flag is written on
// the reading thread (TrackReachedStop) and cleared by the filter's Stop after the thread ended.
#pragma once

#include <atomic>
#include <memory>

#include "engine/byte_source.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/streams.h"

class CSplitterInputPin;

class CPullPin : public CAMThread {
 public:
  // Thread requests: the codes of the worker's commands.
  enum ThreadMsg : DWORD { TM_Pause = 0, TM_Start = 1, TM_Exit = 2 };

  // The bytes per read after a connection (the file's own chunk size is set by the filter).
  static constexpr LONG kDefaultChunkSize = 65536;

  explicit CPullPin(CSplitterInputPin* pPin);

  // Slot order of the reader's operations: thread procedure, destructor, DecideAllocator,
  // Receive, EndOfStream, OnError, BeginFlush, EndFlush.
  DWORD ThreadProc() override;
  // Stops the thread and releases the byte source and the allocator.
  ~CPullPin() override;
  // Asks the byte source for an allocator (RequestAllocator), preferring pAlloc. Without
  // properties: 3 buffers of 65536 bytes, alignment 1, prefix 0. The result is held in m_pAlloc
  // and the chunk size becomes the requested buffer size. E_FAIL without a reader.
  virtual HRESULT DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps);
  virtual HRESULT Receive(IMediaSample* pSample) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual void OnError(HRESULT hr) = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  // Asked before every chunk: true when whoever takes the chunks holds enough already, so that
  // the thread pauses 1 ms first. Here always (a pause before every chunk).
  virtual bool DeliveryAhead() { return true; }

  // S_OK; VFW_E_ALREADY_CONNECTED (a byte source is held); E_FAIL (no IAsyncReader upstream or
  // no byte source); the failure of DecideAllocator or of the length query (the reader is then
  // disconnected again). The read range becomes [0, file length).
  HRESULT Connect(IUnknown* pUpstream, IMemAllocator* pAlloc);
  // Stops the thread, releases the byte source and the allocator. S_OK.
  HRESULT Disconnect();
  // Starts the reading thread (E_UNEXPECTED without allocator or byte source; E_FAIL when it
  // cannot be created). Inactive stops and joins it. Both under the access lock.
  HRESULT Active();
  HRESULT Inactive();
  // A seek begins: remembers whether the thread was reading and, if so, flushes the input pin
  // around a pause of the thread. S_OK.
  HRESULT PrepareForSeek();
  // The seek is done: the new range, and the thread restarted when it was reading before.
  HRESULT RestartAt(LONGLONG llReadPosition, LONGLONG llStopPosition);
  void SetChunkSize(LONG lChunkSize) { m_lChunkSize.store(lChunkSize); }
  LONG GetChunkSize() const { return m_lChunkSize.load(); }

  CByteSource* SourceReader() const { return m_pSourceReader.get(); }
  IMemAllocator* Allocator() const { return m_pAlloc.Get(); }
  DWORD GetThreadState() const { return m_threadState.load(); }

  // Fields (see the class comment for who writes them).
  std::unique_ptr<CByteSource> m_pSourceReader;
  std::atomic<DWORD> m_threadState{TM_Exit};
  DWORD m_savedThreadState = TM_Exit;
  std::atomic<LONGLONG> m_llStartLimit{0};
  std::atomic<LONGLONG> m_llConfiguredStop{0};
  std::atomic<LONGLONG> m_llReadPosition{0};
  std::atomic<LONGLONG> m_llStopPosition{0};
  BOOL m_bEndRequested = FALSE;
  ComPtr<IMemAllocator> m_pAlloc;
  std::atomic<LONG> m_lChunkSize{0};

 protected:
  // The thread commands, under the access lock. Pause and stop are carried out even when the
  // upstream reader refuses the flush before them; its failure is returned afterwards.
  HRESULT StartThread();
  HRESULT PauseThread();
  HRESULT StopThread();
  // The reading loop of one start; see the .cpp for its steps.
  void Process();
  // Reads [*pllPosition, *pllNext) (length bytes) into the sample. S_OK (the sample is filled);
  // ERROR_INVALID_DATA for arguments the read refuses (the sample is kept); E_FAIL after a read
  // error or a short read (the sample is released, then OnError was called).
  HRESULT ReadSample(ComPtr<IMediaSample>& pSample, LONGLONG* pllPosition, LONGLONG* pllNext,
                     LONG lChunkSize, LONG lLength, BOOL* pbFirst);
  // Drops every completed asynchronous request of the upstream reader.
  void CleanupCancelled();
  // CallWorker(dwRequest), with m_bRequestSent raised first. Under the access lock.
  DWORD SendRequest(DWORD dwRequest);

  CSplitterInputPin* m_pPin;  // not owned

 private:
  // A command may be waiting for the thread: raised before every command is sent, lowered by
  // the thread when it takes one. The reading loop asks CheckRequest only while it is raised,
  // since the worker's check is a timed wait on its request event (a pass through the
  // scheduler per chunk even when nothing waits).
  std::atomic<bool> m_bRequestSent{false};
};

class CImplPullPin : public CPullPin {
 public:
  explicit CImplPullPin(CSplitterInputPin* pPin);
  ~CImplPullPin() override;

  // Forwarded to the input pin; E_POINTER without one.
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  // Unless hr is VFW_E_WRONG_STATE, the pin ends the stream with hr (EC_ERRORABORT for a
  // failure); then EndOfStream.
  void OnError(HRESULT hr) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  // The splitter's DeliveryAhead; true without an input pin.
  bool DeliveryAhead() override;

 private:
  CSplitterInputPin* m_pInputPin;  // not owned
};
