// CAMThread: a worker thread driven by requests. One client at a time hands the worker a request
// code with CallWorker and blocks until the worker answers it with Reply; the worker picks up
// requests with GetRequest (blocking) or CheckRequest (polling, e.g. between two pieces of work).
//
// Contracts:
// - ThreadProc runs on the worker thread; a derived class implements it and must Close the
//   thread in its own destructor (the base destructor closes too, but by then the derived part is
//   gone, so the worker must already have left ThreadProc).
// - CallWorker, Create and Close serialise on m_AccessLock, so several client threads may call
//   them; only one request is outstanding at a time. The worker must Reply to every request it
//   takes, otherwise the client waits for ever.
// - A request stays visible to CheckRequest/GetRequest until the worker Replies.
// - m_WorkerLock is free for the derived class (typically held by the worker while it works on
//   state the clients also read).
#pragma once

#include <atomic>

#include "platform/com/hresult.h"
#include "platform/os/sync.h"
#include "platform/os/thread.h"

class CAMThread {
 public:
  CAMThread();
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  // Starts the worker thread. FALSE when it already exists or cannot be created.
  BOOL Create();
  // Waits for the worker thread to end (it must be leaving ThreadProc, e.g. after an exit request)
  // and releases it. Nothing happens without a thread.
  void Close();
  // A worker thread was created and not yet closed (it may have left ThreadProc already). Takes
  // no lock, so the worker may ask too.
  BOOL ThreadExists() const { return m_bThreadExists.load() ? TRUE : FALSE; }

  // Sends dwParam to the worker and returns the value of its Reply. Without a worker thread:
  // (DWORD)E_FAIL at once.
  DWORD CallWorker(DWORD dwParam);

  // Worker side. GetRequest blocks until a request arrives and returns its code.
  DWORD GetRequest();
  // TRUE (and the code in *pParam when it is not null) when a request is waiting; never blocks.
  BOOL CheckRequest(DWORD* pParam);
  // Answers the current request: CallWorker returns dw.
  void Reply(DWORD dw);
  // The code of the current request (valid between GetRequest/CheckRequest and Reply).
  DWORD GetRequestParam() const { return m_dwParam; }

  // The worker's body.
  virtual DWORD ThreadProc() = 0;

  CCritSec m_AccessLock;  // serialises the clients
  CCritSec m_WorkerLock;  // for the derived class's worker

 private:
  static DWORD WINAPI InitialThreadProc(LPVOID pv);

  CAMEvent m_EventSend{TRUE};       // manual reset: set while a request waits for its Reply
  CAMEvent m_EventComplete{FALSE};  // auto reset: the Reply
  DWORD m_dwParam = 0;
  DWORD m_dwReturnVal = 0;
  COsThread m_thread;                       // guarded by m_AccessLock
  std::atomic<bool> m_bThreadExists{false};  // mirrors m_thread for ThreadExists
};
