// The trace service that mkvsplit offers to the modules it loads: a COM object of the trace
// service class (module/trace.h), registered in-process before the module loads, that answers
// one level for every module and hands each formatted line to a writer (stderr for `--trace N`).
//
// Lines are formatted with the printf rules; a trailing newline of the format is dropped, so the
// writer receives the text without one. WriteV may be called from any thread at once: each line
// is formatted into a buffer of the calling thread and handed over whole.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "module/trace.h"

class CLineTraceService final : public INvTraceService {
 public:
  using Writer = std::function<void(ULONG level, const char* line)>;

  // A service with one reference for the caller.
  static CLineTraceService* Create(ULONG level, Writer writer);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // The same level for every module; the name asked for is kept (ModuleNames).
  STDMETHODIMP GetModuleLevel(LPCWSTR moduleName, ULONG* pLevel) override;
  STDMETHODIMP Unused5() override { return E_NOTIMPL; }
  STDMETHODIMP WriteV(ULONG level, const char* format, va_list args) override;
  STDMETHODIMP Unused7() override { return E_NOTIMPL; }
  STDMETHODIMP Unused8() override { return E_NOTIMPL; }
  STDMETHODIMP Finish() override;

  // The module names asked for so far, as UTF-8, one per GetModuleLevel call.
  std::vector<std::string> ModuleNames();
  // Number of Finish calls.
  int FinishCount() const { return m_finished.load(); }

 private:
  CLineTraceService(ULONG level, Writer writer) : m_level(level), m_writer(std::move(writer)) {}
  ~CLineTraceService() = default;

  std::atomic<ULONG> m_refs{1};
  ULONG m_level;
  Writer m_writer;
  std::mutex m_namesLock;
  std::vector<std::string> m_names;
  std::atomic<int> m_finished{0};
};

// Registers a class object for the trace service class that hands out pService (with a new
// reference each time) to every CoCreateInstance of the process. COM must be initialised.
class CTraceServiceRegistration {
 public:
  CTraceServiceRegistration() = default;
  ~CTraceServiceRegistration() { Revoke(); }
  CTraceServiceRegistration(const CTraceServiceRegistration&) = delete;
  CTraceServiceRegistration& operator=(const CTraceServiceRegistration&) = delete;

  HRESULT Register(INvTraceService* pService);
  void Revoke();

 private:
  DWORD m_cookie = 0;
};

// The writer of `--trace N`: each line to stderr in one write.
void WriteTraceLineToStderr(ULONG level, const char* line);
