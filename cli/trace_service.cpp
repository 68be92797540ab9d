/*
 * Formats trace lines for a writer and makes that service reachable through COM.
 * CTraceServiceRegistration registers a factory, and each successful CreateInstance on it returns
 * an interface of the one service it holds, so all clients share its level, name list and finish
 * count. WriteV formats on the calling thread's stack or heap and takes no lock; only the name
 * list is guarded by a mutex.
 */
#include "cli/trace_service.h"

#include <cstdio>
#include <new>
#include <vector>

#include "cli/text.h"
#include "platform/comrt/comrt.h"

CLineTraceService* CLineTraceService::Create(ULONG level, Writer writer) {
  return new (std::nothrow) CLineTraceService(level, std::move(writer));
}

STDMETHODIMP CLineTraceService::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_INvTraceService) {
    *ppv = static_cast<INvTraceService*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CLineTraceService::AddRef() { return ++m_refs; }

STDMETHODIMP_(ULONG) CLineTraceService::Release() {
  // The count is kept in a local because m_refs must not be read once delete has run.
  const ULONG refs = --m_refs;
  if (refs == 0) delete this;
  return refs;
}

STDMETHODIMP CLineTraceService::GetModuleLevel(LPCWSTR moduleName, ULONG* pLevel) {
  if (pLevel == nullptr) return E_POINTER;
  std::string name = moduleName != nullptr ? Utf8(std::u16string_view(moduleName)) : std::string();
  {
    std::lock_guard<std::mutex> lock(m_namesLock);
    m_names.push_back(std::move(name));
  }
  *pLevel = m_level;
  return S_OK;
}

STDMETHODIMP CLineTraceService::WriteV(ULONG level, const char* format, va_list args) {
  if (format == nullptr) return E_POINTER;
  char local[1024];
  va_list copy;
  // The first pass consumes a copy, since a line too long for the local buffer needs args again
  // for the second pass.
  va_copy(copy, args);
  const int length = std::vsnprintf(local, sizeof local, format, copy);
  va_end(copy);
  if (length < 0) return E_FAIL;
  std::vector<char> large;
  char* line = local;
  // The returned length leaves out the terminating null: 1023 characters still fit in local, while
  // 1024 need a heap buffer of 1025 bytes.
  if (static_cast<std::size_t>(length) >= sizeof local) {
    large.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, args);
    line = large.data();
  }
  // Strips every trailing line break, not just one: "ab\r\n" has length 4 and ends as "ab" with
  // end at 2.
  std::size_t end = static_cast<std::size_t>(length);
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) line[--end] = 0;
  // The line lives only until WriteV returns, so a writer that keeps it must copy it. Calls can
  // overlap, so the writer must cope with several threads.
  if (m_writer) m_writer(level, line);
  return S_OK;
}

STDMETHODIMP CLineTraceService::Finish() {
  ++m_finished;
  return S_OK;
}

std::vector<std::string> CLineTraceService::ModuleNames() {
  std::lock_guard<std::mutex> lock(m_namesLock);
  return m_names;
}

namespace {

// The class object: every CreateInstance hands out the one service.
class CTraceServiceFactory final : public IClassFactory {
 public:
  // This reference keeps the service alive after the registering caller releases its own.
  explicit CTraceServiceFactory(INvTraceService* service) : m_service(service) { m_service->AddRef(); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG refs = --m_refs;
    if (refs == 0) delete this;
    return refs;
  }
  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    return m_service->QueryInterface(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  ~CTraceServiceFactory() { m_service->Release(); }
  std::atomic<ULONG> m_refs{1};
  INvTraceService* m_service;
};

}  // namespace

HRESULT CTraceServiceRegistration::Register(INvTraceService* pService) {
  if (pService == nullptr) return E_POINTER;
  // m_cookie holds one registration, so an earlier one is revoked before its cookie is
  // overwritten. A null service returns before this and leaves the earlier one in place.
  Revoke();
  auto* factory = new (std::nothrow) CTraceServiceFactory(pService);
  if (factory == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = CoRegisterClassObject(CLSID_NvTraceService, factory, CLSCTX_INPROC_SERVER,
                                           REGCLS_MULTIPLEUSE, &m_cookie);
  factory->Release();  // the runtime holds its own reference while registered
  return hr;
}

void CTraceServiceRegistration::Revoke() {
  if (m_cookie != 0) CoRevokeClassObject(m_cookie);
  m_cookie = 0;
}

void WriteTraceLineToStderr(ULONG, const char* line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}
