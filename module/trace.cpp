// The module's trace: connecting to the trace service and forwarding lines to it.
#include "module/trace.h"

#include "platform/os/module.h"
#include "platform/os/thread.h"
#include "platform/os/trace.h"

#ifdef _WIN32
#include <objbase.h>
#else
#include "platform/comrt/comrt.h"
#endif

namespace {

struct TraceState {
  bool bAttempted = false;
  bool bComInitialised = false;
  DWORD dwComThread = 0;  // the thread whose COM initialisation the connection holds
  INvTraceService* pService = nullptr;
};
TraceState g_trace;

// The sink behind Trace: one comparison for a suppressed line; the arguments go to the service
// unformatted.
void ForwardToService(ULONG level, const char* format, va_list args) {
  if (TraceLevel() < level) return;
  INvTraceService* service = g_trace.pService;
  if (service != nullptr) service->WriteV(level, format, args);
}

void ReleaseCom() {
  // COM counts initialisations per thread: undo only the one this connection made, and only on
  // the thread that made it (an unload may run on another thread).
  if (g_trace.bComInitialised && GetCurrentThreadId() == g_trace.dwComThread) CoUninitialize();
  g_trace.bComInitialised = false;
}

// Connects at load and disconnects at unload, as the module's static object.
struct TraceConnection {
  TraceConnection() { ConnectTrace(NvThisModule()); }
  ~TraceConnection() { DisconnectTrace(); }
};
const TraceConnection g_connection;

}  // namespace

int TraceModuleName(HMODULE module, WCHAR (&name)[512]) {
  constexpr DWORD kPathSize = 4096;
  WCHAR path[kPathSize];
  DWORD length = GetModuleFileNameW(module, path, kPathSize);
  if (length >= kPathSize) length = kPathSize - 1;
  DWORD start = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (path[i] == u'\\' || path[i] == u'/') start = i + 1;
  }
  int n = 0;
  for (DWORD i = start; i < length && n < 511; ++i) name[n++] = path[i];
  name[n] = 0;
  return n;
}

void ConnectTrace(HMODULE hModule) {
  if (g_trace.bAttempted) return;
  const HRESULT hrInit = CoInitialize(nullptr);
  g_trace.bComInitialised = SUCCEEDED(hrInit);
  g_trace.dwComThread = GetCurrentThreadId();

  INvTraceService* service = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_NvTraceService, nullptr, CLSCTX_INPROC_SERVER, IID_INvTraceService,
                                      reinterpret_cast<void**>(&service));
  if (FAILED(hr) || service == nullptr) {
    SetTraceLevel(0);
    g_trace.bAttempted = true;
    ReleaseCom();
    return;
  }
  WCHAR name[512];
  TraceModuleName(hModule, name);
  ULONG level = 0;
  if (FAILED(service->GetModuleLevel(name, &level))) level = 0;
  g_trace.pService = service;
  g_trace.bAttempted = true;
  SetTraceLevel(level);
  SetTraceSink(ForwardToService);
}

void DisconnectTrace() {
  if (!g_trace.bAttempted) return;
  SetTraceSink(nullptr);
  SetTraceLevel(0);
  if (INvTraceService* service = g_trace.pService) {
    g_trace.pService = nullptr;
    service->Finish();
    service->Release();
  }
  ReleaseCom();
  g_trace.bAttempted = false;
}
