// CAMThread: the worker thread and its request hand-over.
#include "platform/dshow/am_thread.h"

CAMThread::CAMThread() = default;

CAMThread::~CAMThread() { Close(); }

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID pv) { return static_cast<CAMThread*>(pv)->ThreadProc(); }

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  if (m_thread.IsCreated()) return FALSE;
  // Set first: the worker may ask ThreadExists as soon as it runs.
  m_bThreadExists.store(true);
  if (m_thread.Create(&CAMThread::InitialThreadProc, this)) return TRUE;
  m_bThreadExists.store(false);
  return FALSE;
}

void CAMThread::Close() {
  CAutoLock lock(&m_AccessLock);
  m_thread.Join();
  m_bThreadExists.store(false);
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
  CAutoLock lock(&m_AccessLock);
  if (!m_thread.IsCreated()) return static_cast<DWORD>(E_FAIL);
  m_dwParam = dwParam;
  m_EventSend.Set();
  m_EventComplete.Wait(INFINITE);
  return m_dwReturnVal;
}

DWORD CAMThread::GetRequest() {
  m_EventSend.Wait(INFINITE);
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
  if (!m_EventSend.Check()) return FALSE;
  if (pParam != nullptr) *pParam = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD dw) {
  m_dwReturnVal = dw;
  // Reset before the client is released: once released it may send the next request at once,
  // and a later Reset would swallow it.
  m_EventSend.Reset();
  m_EventComplete.Set();
}
