/*
 * Builds a file reader, a byte source over it and an engine for one file, and takes down what an
 * earlier Open left before it starts again.
 */
#include "cli/engine_session.h"

#include <new>

#include "host/file_reader.h"

CEngineSession::~CEngineSession() { Close(); }

void CEngineSession::Close() {
  m_openStatus = ParseStatus{};
  // The engine goes before the source, which it can reach through this object as its host.
  delete m_pEngine;
  m_pEngine = nullptr;
  delete m_pSource;
  m_pSource = nullptr;
}

HRESULT CEngineSession::Open(const char* path, DWORD sourceFlags) {
  Close();
  IAsyncReader* reader = nullptr;
  HRESULT hr = CreateFileReader(path, &reader);
  if (FAILED(hr)) return hr;
  m_pSource = new (std::nothrow) CByteSource(reader);
  reader->Release();  // the byte source holds its own reference
  if (!m_pSource) return E_OUTOFMEMORY;
  m_pSource->SetSourceFlags(sourceFlags);

  CMkvElementParser* engine = new (std::nothrow) CMkvElementParser(this, &hr);
  if (!engine) return E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) {
    hr = engine->Open();
    // Copied now because a failed engine is deleted below.
    m_openStatus = engine->OpenStatus();
  }
  if (FAILED(hr)) {
    delete engine;
    return hr;
  }
  m_pEngine = engine;
  return S_OK;
}
