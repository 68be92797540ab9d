// CEngineSession: a file's engine without a filter graph.
//
// It holds a file reader, a byte source over it and the engine, and stands in for the filter as
// the engine's host (byte source, playback rate 1.0). Commands that work on the engine alone
// (info, frames) open their file through it. One thread.
#pragma once

#include "engine/byte_source.h"
#include "engine/engine.h"
#include "engine/engine_host.h"

class CEngineSession : public IMkvEngineHost {
 public:
  CEngineSession() = default;
  virtual ~CEngineSession();
  CEngineSession(const CEngineSession&) = delete;
  CEngineSession& operator=(const CEngineSession&) = delete;

  // Opens path and runs the engine's Open with the given source flags. S_OK, or the failure of
  // the file reader (E_FAIL when the file cannot be opened) or of the engine's Open.
  HRESULT Open(const char* path, DWORD sourceFlags = 0);

  // The opened engine; null before a successful Open.
  CMkvElementParser* Engine() const { return m_pEngine; }
  // The engine's status of the last Open (kOk when it succeeded or never ran).
  const ParseStatus& OpenStatus() const { return m_openStatus; }

  CByteSource* GetByteSource() override { return m_pSource; }
  double GetPlaybackRate() override { return 1.0; }

 private:
  void Close();

  CByteSource* m_pSource = nullptr;
  CMkvElementParser* m_pEngine = nullptr;
  ParseStatus m_openStatus;
};
