#include "cli/module_host.h"

#include "cli/args.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/graph.h"
#include "module/setup.h"
#include "platform/comrt/comrt.h"
#include "platform/os/text.h"

#ifndef NV_DEFAULT_MODULE_PATH
#define NV_DEFAULT_MODULE_PATH "norvane_mkv.so"
#endif

namespace {

HRESULT FromWin32(LONG error) {
  return error == ERROR_SUCCESS ? S_OK : static_cast<HRESULT>((static_cast<ULONG>(error) & 0xFFFF) | 0x80070000u);
}

std::u16string Wide(const char* text) {
  std::u16string out;
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (size <= 0) return out;
  out.resize(static_cast<std::size_t>(size));
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
  out.resize(static_cast<std::size_t>(size) - 1);
  return out;
}

LONG SetString(HKEY key, const char16_t* name, const std::u16string& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

}  // namespace

int ParseModuleOption(int argc, char** argv, int* i, ModuleOptions* options) {
  const char* arg = argv[*i];
  if (!std::strcmp(arg, "--registered")) {
    options->registered = true;
    return 1;
  }
  if (!std::strcmp(arg, "--module")) {
    const char* path = OptionValue(argc, argv, i, "the path of the splitter module");
    if (path == nullptr) return -1;
    if (path[0] == 0) return UsageError("--module: the path is empty");
    options->modulePath = path;
    return 1;
  }
  if (!std::strcmp(arg, "--trace")) {
    const char* value = OptionValue(argc, argv, i, "a trace level from 0");
    if (value == nullptr) return -1;
    long long level = 0;
    if (!ParseCountText(value, 0, 0x7FFFFFFF, &level)) {
      return UsageError("--trace: '%s' is not a trace level (a whole number from 0 to 2147483647)", value);
    }
    options->traceLevel = static_cast<long>(level);
    return 1;
  }
  return 0;
}

// An installed mkvsplit finds the module at its place relative to the command
// (cmake/Install.cmake); one in its build tree uses the module built beside it. Plain system
// calls rather than std::filesystem: this runs at every start, and the library's path code
// touched for it cost more than the rest of the lookup (about 150 us of a 4 ms info run).
const char* DefaultModulePath() {
#ifdef NV_INSTALLED_MODULE_PATH
  static const std::string installed = [] {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof self) return std::string();
    // The command's path is absolute and resolved, so each leading "../" of the relative place
    // takes one folder off its end (what lexical normalisation of the joined path gives).
    std::string folder(self, static_cast<std::size_t>(n));
    folder.erase(folder.rfind('/'));
    const char* relative = NV_INSTALLED_MODULE_PATH;
    while (std::strncmp(relative, "../", 3) == 0) {
      const std::size_t slash = folder.rfind('/');
      if (slash == std::string::npos) return std::string();
      folder.erase(slash);
      relative += 3;
    }
    const std::string module = folder + '/' + relative;
    struct stat info {};
    return stat(module.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? module : std::string();
  }();
  if (!installed.empty()) return installed.c_str();
#endif
  return NV_DEFAULT_MODULE_PATH;
}

std::string ModulePathOf(const ModuleOptions& options) {
  const char* given = options.modulePath != nullptr ? options.modulePath : DefaultModulePath();
  if (given[0] == '/') return given;
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof folder) == nullptr) return given;
  std::string absolute = folder;
  if (absolute.back() != '/') absolute += '/';
  return absolute + given;
}

HRESULT WriteInprocServer(REFCLSID clsid, const char* path) {
  OLECHAR text[39];
  if (StringFromGUID2(clsid, text, 39) != 39) return E_UNEXPECTED;
  std::u16string subkey = u"CLSID\\";
  subkey.append(text, 38);
  subkey += u"\\InprocServer32";
  HKEY key = nullptr;
  LONG r = RegCreateKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                           nullptr, &key, nullptr);
  if (r != ERROR_SUCCESS) return FromWin32(r);
  r = SetString(key, nullptr, Wide(path));
  if (r == ERROR_SUCCESS) r = SetString(key, u"ThreadingModel", u"Both");
  RegCloseKey(key);
  return FromWin32(r);
}

CModuleHost::~CModuleHost() { Stop(); }

HRESULT CModuleHost::Start(const ModuleOptions& options) {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return hr;
  m_bComInitialised = true;
  hr = RegisterHostClasses();
  if (FAILED(hr)) return hr;
  m_bHostClasses = true;

  // The trace service must be there before the module loads: the module connects at load.
  if (options.traceLevel >= 0) {
    CLineTraceService* service =
        CLineTraceService::Create(static_cast<ULONG>(options.traceLevel), WriteTraceLineToStderr);
    if (service == nullptr) return E_OUTOFMEMORY;
    hr = m_trace.Register(service);
    service->Release();
    if (FAILED(hr)) return hr;
  }

  if (options.registered) {
    m_module = "registered";
    return S_OK;
  }
  m_module = ModulePathOf(options);

  // The registration is for this run only: a store in memory holds it, so that the user's store is
  // neither read nor changed, and no file is made for it.
  NvComUseMemoryRegistry();
  m_bPrivateStore = true;
  return WriteInprocServer(CLSID_NorvaneMkvSplitter, m_module.c_str());
}

HRESULT CModuleHost::CreateSplitter(IBaseFilter** ppFilter) {
  if (ppFilter == nullptr) return E_POINTER;
  *ppFilter = nullptr;
  return CoCreateInstance(CLSID_NorvaneMkvSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(ppFilter));
}

void CModuleHost::Stop() {
  if (!m_bComInitialised) return;
  // The caller has let every object of the module go: the module unloads here and disconnects
  // its trace while the service is still registered.
  CoFreeUnusedLibraries();
  m_trace.Revoke();
  if (m_bHostClasses) RevokeHostClasses();
  m_bHostClasses = false;
  if (m_bPrivateStore) NvComSetRegistryPath(nullptr);  // drops the private store
  m_bPrivateStore = false;
  CoUninitialize();
  m_bComInitialised = false;
}

void PrintModuleFailure(const CModuleHost& host, HRESULT hr) {
  char text[64];
  FormatHResult(hr, text, sizeof text);
  std::fprintf(stderr, "mkvsplit: cannot load the splitter (%s): %s\n", host.ModuleDescription().c_str(), text);
}
