// How mkvsplit reaches the splitter module: through the COM runtime, as a player does, never by
// linking it in.
//
// - By path (the default): the module built beside mkvsplit (a path compiled in), or the one
//   named with --module PATH. For the run the runtime is pointed at a private registry store in
//   the process's memory that holds only the class registration of that path, so the user's
//   store is neither read nor changed and no file is made; the runtime returns to its default
//   store at the end.
// - --registered: the runtime's own store, as DllRegisterServer left it (mkvsplit register).
// - --trace N: a trace service (cli/trace_service.h) is registered in-process before the module
//   loads and answers level N; the module's lines go to stderr.
//
// CModuleHost initialises COM on the calling thread and registers the host classes (memory
// allocator, system clock); its destruction releases everything, lets the runtime unload the
// module (so that its trace disconnects while the service still exists) and undoes the rest.
// Application thread only.
#pragma once

#include <string>

#include "cli/trace_service.h"
#include "platform/com/strmif.h"

struct ModuleOptions {
  const char* modulePath = nullptr;  // null: DefaultModulePath()
  bool registered = false;
  long traceLevel = -1;              // -1: no trace service
};

// The usage text of the options below.
#define NV_MODULE_OPTIONS_USAGE "[--module PATH | --registered] [--trace N]"

// Takes one of "--module PATH", "--registered", "--trace N" at argv[*i] (advancing *i past its
// value). 1: taken; 0: not one of these; -1: usage error (a missing or malformed value).
int ParseModuleOption(int argc, char** argv, int* i, ModuleOptions* options);

// The module built beside mkvsplit.
const char* DefaultModulePath();

// The module the options name (DefaultModulePath() when they name none), made absolute against
// the current folder: the runtime loads by the registered path, and dlopen would search the
// library path for a bare name.
std::string ModulePathOf(const ModuleOptions& options);

class CModuleHost {
 public:
  CModuleHost() = default;
  ~CModuleHost();
  CModuleHost(const CModuleHost&) = delete;
  CModuleHost& operator=(const CModuleHost&) = delete;

  // COM, the host classes, the trace service and the class registration as described above.
  // Failures: of COM, of the host classes, E_OUTOFMEMORY, or the registry's (as an HRESULT) when
  // the class registration cannot be written.
  HRESULT Start(const ModuleOptions& options);

  // A new splitter filter with one reference: the runtime's answer (REGDB_E_CLASSNOTREG when not
  // registered, CO_E_DLLNOTFOUND when the module cannot be loaded, the factory's failure).
  HRESULT CreateSplitter(IBaseFilter** ppFilter);

  // The module file in use ("registered" with --registered).
  const std::string& ModuleDescription() const { return m_module; }

 private:
  void Stop();

  bool m_bComInitialised = false;
  bool m_bHostClasses = false;
  bool m_bPrivateStore = false;  // the runtime is on the private store in memory
  std::string m_module;
  CTraceServiceRegistration m_trace;
};

// Writes "mkvsplit: cannot load the splitter (MODULE): NAME (0x........)" to stderr.
void PrintModuleFailure(const CModuleHost& host, HRESULT hr);

// Writes the class registration of clsid (HKCR\CLSID\{clsid}\InprocServer32 = path, threading
// model "Both") into the runtime's current store. An HRESULT of the registry's error.
HRESULT WriteInprocServer(REFCLSID clsid, const char* path);
