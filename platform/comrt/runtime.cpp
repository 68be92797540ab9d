// Initialisation, the class registry, module loading and unloading, task memory, GUID text.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/clsids.h"
#include "platform/comrt/builtin.h"
#include "platform/comrt/comrt.h"
#include "platform/comrt/text.h"

namespace {

using DllGetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
using DllCanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();

struct ClassEntry {
  DWORD cookie;
  CLSID clsid;
  IUnknown* object;  // one reference, held until revoked
  DWORD context;
};

struct Library {
  std::string path;
  void* handle;
  DllGetClassObjectFn getClassObject;
  DllCanUnloadNowFn canUnloadNow;  // null: the module is never unloaded
  int busy;                        // calls into the module in progress; it is not unloaded meanwhile
  const void* base;                // where the module is mapped (to recognise calls from it)
};

// The base address of the module that contains code address, or null.
const void* ModuleBase(const void* address) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

struct Runtime {
  std::mutex mutex;
  // Held across every dlopen and dlclose of a module (never while mutex is held): one copy of a
  // module has finished its static destructors before the next copy's constructors begin, by an
  // order of the runtime's own. Recursive, since those constructors and destructors may load and
  // free modules themselves.
  std::recursive_mutex loading;
  std::vector<ClassEntry> classes;
  DWORD nextCookie = 1;
  std::vector<std::unique_ptr<Library>> libraries;
  std::atomic<int> initialisedThreads{0};
};

Runtime& TheRuntime() {
  static Runtime* runtime = new Runtime();  // lives to the end of the process, past static destructors
  return *runtime;
}

// The calling thread's initialisation count. A thread that ends without balancing its
// CoInitialize calls no longer counts as initialised.
struct ThreadInit {
  int count = 0;
  ~ThreadInit() {
    if (count > 0) TheRuntime().initialisedThreads.fetch_sub(1);
  }
};
thread_local ThreadInit t_init;

bool Initialised() { return t_init.count > 0 || TheRuntime().initialisedThreads.load() > 0; }

// The module path registered for clsid (InprocServer32 default value), or empty.
std::string InprocServerPath(REFCLSID clsid) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(clsid.Data1), clsid.Data2, clsid.Data3, clsid.Data4[0], clsid.Data4[1],
                clsid.Data4[2], clsid.Data4[3], clsid.Data4[4], clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
  std::u16string subkey = u"CLSID\\";
  for (const char* p = text; *p != 0; ++p) subkey.push_back(static_cast<char16_t>(*p));
  subkey += u"\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  DWORD size = 0;
  std::string result;
  if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(WCHAR)) {
    std::u16string wide(size / sizeof(WCHAR), u'\0');
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(wide.data()), &size) ==
        ERROR_SUCCESS) {
      wide.resize(size / sizeof(WCHAR));
      if (const auto end = wide.find(u'\0'); end != std::u16string::npos) wide.resize(end);
      nv::comrt::Utf16ToUtf8(wide, &result);
    }
  }
  RegCloseKey(key);
  return result;
}

// Finds or loads the module at path and marks it busy. Never holds the lock across dlopen (only
// the loading lock), whose static constructors may call back into the runtime.
HRESULT AcquireLibrary(const std::string& path, Library** out) {
  Runtime& rt = TheRuntime();
  {
    std::lock_guard<std::mutex> lock(rt.mutex);
    for (auto& lib : rt.libraries) {
      if (lib->path == path) {
        ++lib->busy;
        *out = lib.get();
        return S_OK;
      }
    }
  }
  std::lock_guard<std::recursive_mutex> loading(rt.loading);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return CO_E_DLLNOTFOUND;
  auto get = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
  if (get == nullptr) {
    ::dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
  bool duplicate = false;
  {
    std::lock_guard<std::mutex> lock(rt.mutex);
    for (auto& lib : rt.libraries) {
      if (lib->path == path) {  // another thread loaded it meanwhile: use that one
        ++lib->busy;
        *out = lib.get();
        duplicate = true;
        break;
      }
    }
    if (!duplicate) {
      rt.libraries.push_back(std::make_unique<Library>(
          Library{path, handle, get, canUnload, 1, ModuleBase(reinterpret_cast<const void*>(get))}));
      *out = rt.libraries.back().get();
    }
  }
  if (duplicate) ::dlclose(handle);  // only drops the extra reference of this dlopen
  return S_OK;
}

void ReleaseLibrary(Library* lib) {
  std::lock_guard<std::mutex> lock(TheRuntime().mutex);
  --lib->busy;
}

}  // namespace

NV_COMRT_API HRESULT STDAPICALLTYPE CoInitializeEx(LPVOID /*pvReserved*/, DWORD /*dwCoInit*/) {
  if (t_init.count++ > 0) return S_FALSE;
  TheRuntime().initialisedThreads.fetch_add(1);
  return S_OK;
}

NV_COMRT_API HRESULT STDAPICALLTYPE CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

NV_COMRT_API void STDAPICALLTYPE CoUninitialize() {
  if (t_init.count == 0) return;
  if (--t_init.count == 0) TheRuntime().initialisedThreads.fetch_sub(1);
}

NV_COMRT_API HRESULT STDAPICALLTYPE CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID /*pvReserved*/,
                                                     REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!Initialised()) return CO_E_NOTINITIALIZED;
  Runtime& rt = TheRuntime();

  IUnknown* registered = nullptr;
  {
    std::lock_guard<std::mutex> lock(rt.mutex);
    for (const auto& entry : rt.classes) {
      if (entry.clsid == rclsid && (entry.context & dwClsContext) != 0) {
        registered = entry.object;
        registered->AddRef();
        break;
      }
    }
  }
  if (registered != nullptr) {
    const HRESULT hr = registered->QueryInterface(riid, ppv);
    registered->Release();
    return hr;
  }
  if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;

  if (IUnknown* builtin = nv::comrt::BuiltinClassObject(rclsid)) return builtin->QueryInterface(riid, ppv);

  const std::string path = InprocServerPath(rclsid);
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  Library* lib = nullptr;
  HRESULT hr = AcquireLibrary(path, &lib);
  if (FAILED(hr)) return hr;
  hr = lib->getClassObject(rclsid, riid, ppv);
  ReleaseLibrary(lib);
  return hr;
}

NV_COMRT_API HRESULT STDAPICALLTYPE CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                                     REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

NV_COMRT_API HRESULT STDAPICALLTYPE CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext,
                                                          DWORD /*flags*/, LPDWORD lpdwRegister) {
  if (pUnk == nullptr || lpdwRegister == nullptr) return E_POINTER;
  *lpdwRegister = 0;
  if (dwClsContext == 0) return E_INVALIDARG;
  pUnk->AddRef();
  Runtime& rt = TheRuntime();
  std::lock_guard<std::mutex> lock(rt.mutex);
  const DWORD cookie = rt.nextCookie++;
  if (rt.nextCookie == 0) rt.nextCookie = 1;
  rt.classes.push_back(ClassEntry{cookie, rclsid, pUnk, dwClsContext});
  *lpdwRegister = cookie;
  return S_OK;
}

NV_COMRT_API HRESULT STDAPICALLTYPE CoRevokeClassObject(DWORD dwRegister) {
  Runtime& rt = TheRuntime();
  IUnknown* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(rt.mutex);
    for (auto it = rt.classes.begin(); it != rt.classes.end(); ++it) {
      if (it->cookie == dwRegister) {
        object = it->object;
        rt.classes.erase(it);
        break;
      }
    }
  }
  if (object == nullptr) return CO_E_OBJNOTREG;
  object->Release();
  return S_OK;
}

namespace {

void FreeUnusedLibraries(const void* callerBase) {
  Runtime& rt = TheRuntime();
  // Mark the idle modules busy, ask each outside the lock, then unload those that agreed and that
  // nobody started using meanwhile (busy still 1: only our mark).
  std::vector<Library*> candidates;
  {
    std::lock_guard<std::mutex> lock(rt.mutex);
    for (auto& lib : rt.libraries) {
      // A module that calls (its registration does) is never unloaded under its own feet.
      if (lib->busy == 0 && lib->canUnloadNow != nullptr && (callerBase == nullptr || lib->base != callerBase)) {
        ++lib->busy;
        candidates.push_back(lib.get());
      }
    }
  }
  std::vector<bool> agreed(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) agreed[i] = candidates[i]->canUnloadNow() == S_OK;
  std::vector<void*> unload;
  {
    std::lock_guard<std::mutex> lock(rt.mutex);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      Library* lib = candidates[i];
      --lib->busy;
      if (!agreed[i] || lib->busy != 0) continue;
      for (auto it = rt.libraries.begin(); it != rt.libraries.end(); ++it) {
        if (it->get() == lib) {
          unload.push_back(lib->handle);
          rt.libraries.erase(it);
          break;
        }
      }
    }
  }
  // Outside the lock: the modules' static destructors may call back into the runtime.
  if (unload.empty()) return;
  std::lock_guard<std::recursive_mutex> loading(rt.loading);
  for (void* handle : unload) ::dlclose(handle);
}

}  // namespace

NV_COMRT_API void STDAPICALLTYPE CoFreeUnusedLibraries() {
  FreeUnusedLibraries(ModuleBase(__builtin_return_address(0)));
}

NV_COMRT_API void STDAPICALLTYPE CoFreeUnusedLibrariesEx(DWORD /*dwUnloadDelay*/, DWORD /*dwReserved*/) {
  FreeUnusedLibraries(ModuleBase(__builtin_return_address(0)));
}

NV_COMRT_API std::size_t NvComLoadedLibraryCount() {
  Runtime& rt = TheRuntime();
  std::lock_guard<std::mutex> lock(rt.mutex);
  return rt.libraries.size();
}

NV_COMRT_API LPVOID STDAPICALLTYPE CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb != 0 ? cb : 1); }

NV_COMRT_API LPVOID STDAPICALLTYPE CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  return std::realloc(pv, cb != 0 ? cb : 1);
}

NV_COMRT_API void STDAPICALLTYPE CoTaskMemFree(LPVOID pv) { std::free(pv); }

NV_COMRT_API int STDAPICALLTYPE StringFromGUID2(REFGUID g, LPOLESTR lpsz, int cchMax) {
  if (lpsz == nullptr || cchMax < 39) return 0;
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  for (int i = 0; i < 39; ++i) lpsz[i] = static_cast<OLECHAR>(text[i]);
  return 39;
}

NV_COMRT_API HRESULT STDAPICALLTYPE CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) {
  if (lpsz == nullptr || pclsid == nullptr) return E_POINTER;
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: positions of the hex digit pairs after the brace.
  if (nv::comrt::WideLength(lpsz) != 38 || lpsz[0] != u'{' || lpsz[37] != u'}') return CO_E_CLASSSTRING;
  auto hex = [&](int pos, int digits, unsigned long long* out) {
    unsigned long long v = 0;
    for (int i = 0; i < digits; ++i) {
      const char16_t c = lpsz[pos + i];
      int d;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
      else return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    *out = v;
    return true;
  };
  if (lpsz[9] != u'-' || lpsz[14] != u'-' || lpsz[19] != u'-' || lpsz[24] != u'-') return CO_E_CLASSSTRING;
  unsigned long long v = 0;
  CLSID g{};
  if (!hex(1, 8, &v)) return CO_E_CLASSSTRING;
  g.Data1 = static_cast<DWORD>(v);
  if (!hex(10, 4, &v)) return CO_E_CLASSSTRING;
  g.Data2 = static_cast<WORD>(v);
  if (!hex(15, 4, &v)) return CO_E_CLASSSTRING;
  g.Data3 = static_cast<WORD>(v);
  static constexpr int kPairs[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!hex(kPairs[i], 2, &v)) return CO_E_CLASSSTRING;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  *pclsid = g;
  return S_OK;
}
