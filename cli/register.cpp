// mkvsplit register | unregister [--module PATH] [--trace N]: loads the module and calls its
// DllRegisterServer or DllUnregisterServer, which write to (or remove from) the COM runtime's
// registry store the class registration and the filter record. The store is the runtime's own
// setting (NV_COM_REGISTRY, else the user's configuration folder).
//
// mkvsplit filters: every filter the filter mapper has recorded, with its class, name, merit,
// module and pins (flags, media types).
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/module_host.h"
#include "cli/trace_service.h"
#include "mediatype/describe.h"
#include "platform/comrt/comrt.h"

namespace {

using RegisterFn = HRESULT(STDAPICALLTYPE*)();

// Asks the runtime for the path on each call instead of working it out from NV_COM_REGISTRY here,
// so the text printed names the store the runtime itself reports.
std::string StorePath() {
  char path[4096];
  NvComGetRegistryPath(path, sizeof path);
  return path;
}

// Loads the module itself (as a registration tool does: the runtime only loads a module for a
// class it finds registered) and calls one of its registration entry points.
int RunRegistration(int argc, char** argv, bool bRegister) {
  ModuleOptions options;
  for (int i = 0; i < argc; ++i) {
    // The parser gets &i so that it can step over an option's value; the loop's ++i then moves to
    // the next option. A result of 0 means the argument is no module option, which neither command
    // accepts.
    const int taken = ParseModuleOption(argc, argv, &i, &options);
    if (taken < 0) return kExitUsage;
    // An option that selects the registered module is refused even though the parser takes it:
    // these commands load the module by path and do not look it up by class.
    if (taken == 0 || options.registered) {
      UsageError("%s: not an option of %s", argv[i], bRegister ? "register" : "unregister");
      return kExitUsage;
    }
  }
  const char* entryName = bRegister ? "DllRegisterServer" : "DllUnregisterServer";
  const std::string path = ModulePathOf(options);

  // The usage errors above return before this point, so they have nothing to undo. From here on
  // every path runs down to the single return at the end, which keeps CoUninitialize paired with
  // this call.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CTraceServiceRegistration trace;
  // A negative level means no tracing; level 0 still installs the service. This has to follow
  // CoInitializeEx, because the registration needs COM, and precede dlopen, so that the module can
  // find the service from its first line on.
  if (options.traceLevel >= 0) {
    CLineTraceService* service = CLineTraceService::Create(static_cast<ULONG>(options.traceLevel),
                                                           WriteTraceLineToStderr);
    if (service != nullptr) {
      trace.Register(service);
      // Drops the reference that Create gave the caller; from here the service lives on the
      // references others hold.
      service->Release();
    }
  }

  int status = 0;
  // RTLD_NOW resolves every symbol at load time, so a module with a missing dependency fails here
  // with a dlerror text rather than in the middle of registration. RTLD_LOCAL keeps its symbols
  // from satisfying those of libraries loaded later.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "mkvsplit: cannot load %s: %s\n", path.c_str(), ::dlerror());
    status = kExitFailure;
  } else {
    // A library without the entry point is reported as a failure but still reaches dlclose below.
    auto entry = reinterpret_cast<RegisterFn>(::dlsym(handle, entryName));
    if (entry == nullptr) {
      std::fprintf(stderr, "mkvsplit: %s has no %s\n", path.c_str(), entryName);
      status = kExitFailure;
    } else {
      const HRESULT hr = entry();
      char text[64];
      FormatHResult(hr, text, sizeof text);
      // Any success code counts as done, S_FALSE included; only a failing HRESULT changes the exit
      // status.
      if (FAILED(hr)) {
        std::fprintf(stderr, "mkvsplit: %s of %s failed: %s\n", entryName, path.c_str(), text);
        status = kExitFailure;
      } else {
        std::printf("%s %s in %s\n", bRegister ? "registered" : "unregistered", path.c_str(),
                    StorePath().c_str());
      }
    }
    ::dlclose(handle);
  }
  // Revoked by hand because the destructor would run only at the return, after CoUninitialize. It
  // also comes after dlclose, so the service is still registered while the module unloads.
  trace.Revoke();
  CoUninitialize();
  return status;
}

int RunRegister(int argc, char** argv) { return RunRegistration(argc, argv, true); }
int RunUnregister(int argc, char** argv) { return RunRegistration(argc, argv, false); }

// Names appear in the order of the add calls, not in bit order: REG_PINFLAG_B_MANY |
// REG_PINFLAG_B_OUTPUT gives "output,many". Bits without a name here are dropped, so a value made
// up only of such bits reads "-", the same as 0.
std::string PinFlags(DWORD flags) {
  std::string text;
  const auto add = [&](DWORD bit, const char* name) {
    if ((flags & bit) == 0) return;
    if (!text.empty()) text += ',';
    text += name;
  };
  add(REG_PINFLAG_B_OUTPUT, "output");
  add(REG_PINFLAG_B_RENDERER, "rendered");
  add(REG_PINFLAG_B_ZERO, "zero");
  add(REG_PINFLAG_B_MANY, "many");
  return text.empty() ? "-" : text;
}

std::string GuidText(const GUID& guid) {
  // A GUID in braces takes 38 characters and a terminator, which fits in 40. The text is copied
  // into the returned string, so nothing points at this buffer afterwards.
  char text[40];
  return FormatGuid(guid, text, sizeof text);
}

int RunFilters(int argc, char** argv) {
  // argc counts only what follows the command name, so argv[0] is the first surplus argument.
  if (argc != 0) {
    UsageError("%s: filters takes no argument", argv[0]);
    return kExitUsage;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::vector<NvRegisteredFilter> filters;
  const HRESULT hr = NvListRegisteredFilters(&filters);
  // COM is needed only to fill the vector; the printing below works on that copy.
  CoUninitialize();
  if (FAILED(hr)) {
    char text[64];
    FormatHResult(hr, text, sizeof text);
    std::fprintf(stderr, "mkvsplit: cannot list the filters of %s: %s\n", StorePath().c_str(), text);
    return kExitFailure;
  }
  for (const NvRegisteredFilter& filter : filters) {
    // Names and paths come from the store, which anyone may have written: shown escaped.
    std::printf("filter %s \"%s\" merit=0x%08x module=%s\n", GuidText(filter.clsid).c_str(),
                PrintableText(filter.name).c_str(), static_cast<unsigned>(filter.merit),
                filter.module.empty() ? "-" : PrintableText(filter.module).c_str());
    for (const NvRegisteredPin& pin : filter.pins) {
      std::printf("  pin \"%s\" flags=%s instances=%u\n", PrintableText(pin.name).c_str(), PinFlags(pin.flags).c_str(),
                  static_cast<unsigned>(pin.instances));
      for (const NvRegisteredMediaType& type : pin.types) {
        std::printf("    type major=%s subtype=%s\n", DescribeGuid(type.major).c_str(),
                    DescribeGuid(type.minor).c_str());
      }
    }
  }
  // An empty store is a valid answer: the line goes to stdout and the exit status stays 0.
  if (filters.empty()) std::printf("no filters registered in %s\n", StorePath().c_str());
  return 0;
}

constexpr char kRegisterHelp[] =
    "Loads the splitter module and calls its DllRegisterServer, which writes the class\n"
    "registration and the filter record into the COM runtime's registry store (NV_COM_REGISTRY,\n"
    "else the user's configuration folder); prints the module and the store.\n"
    "\n"
    "options:\n"
    "  --module PATH    the module to register; default: the one installed beside mkvsplit\n"
    "  --trace N        write the module's trace lines of level N and below to stderr\n";
constexpr char kUnregisterHelp[] =
    "Loads the splitter module and calls its DllUnregisterServer, which removes what register\n"
    "wrote from the COM runtime's registry store.\n"
    "\n"
    "options:\n"
    "  --module PATH    the module to unregister; default: the one installed beside mkvsplit\n"
    "  --trace N        write the module's trace lines of level N and below to stderr\n";
constexpr char kFiltersHelp[] =
    "Lists every filter the registry store's filter mapper has recorded: its class, name, merit,\n"
    "module and pins (flags, instances, media types). No options.\n";

// Nothing else in this file refers to these three objects; defining them is what ties each command
// name to its function. The help texts are constexpr, so they are ready before any constructor
// runs at start-up.
const CliCommandRegistration kRegister{"register", "[--module PATH] [--trace N]", RunRegister,
                                       "registers the splitter module", kRegisterHelp};
const CliCommandRegistration kUnregister{"unregister", "[--module PATH] [--trace N]", RunUnregister,
                                         "removes the splitter module's registration", kUnregisterHelp};
const CliCommandRegistration kFilters{"filters", "", RunFilters, "lists the registered filters", kFiltersHelp};

}  // namespace
