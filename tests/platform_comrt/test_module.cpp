// A small in-process server for the runtime tests: one class ("Probe", IPersist), the module
// entry points, and registration through the registry functions and the filter mapper.
//
// At load its static constructor creates an object of the host's class kHostServiceClsid when the
// host registered one (as a module's diagnostic connection does), so that the tests see whether the
// runtime can be called back while it loads a module.
#include <dlfcn.h>

#include <atomic>
#include <string>

#include "platform/com/clsids.h"
#include "platform/com/strmif.h"
#include "platform/comrt/comrt.h"
#include "tests/platform_comrt/test_module.h"

namespace {

// Serves one COM class from a shared object: DllGetClassObject hands out a Factory, whose
// CreateInstance makes a Probe. Both kinds of object add themselves to a shared count, which
// DllCanUnloadNow reads together with the LockServer count. DllRegisterServer writes the registry
// keys that lead to this binary and then describes a filter to the filter mapper;
// DllUnregisterServer undoes both. Separately, a static object asks the runtime for a host object
// during load and keeps it until the module's static destructors run.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
// Not counted in g_objects, so holding the host's object does not stop DllCanUnloadNow from
// answering S_OK.
IUnknown* g_hostService = nullptr;

class Probe final : public IPersist {
 public:
  Probe() { ++g_objects; }
  ~Probe() { --g_objects; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPersist) {
      *ppv = static_cast<IPersist*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because m_refs no longer exists once delete this has run.
    const long refs = --m_refs;
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
  }
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = kProbeClsid;
    return S_OK;
  }

 private:
  // Starts at 1 for whoever called new; that creator must release its own reference after handing
  // the object out.
  std::atomic<long> m_refs{1};
};

class Factory final : public IClassFactory {
 public:
  Factory() { ++g_objects; }
  ~Factory() { --g_objects; }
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
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
  STDMETHODIMP_(ULONG) Release() override {
    const long refs = --m_refs;
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // The output pointer is already null here, so a refused aggregation leaves the caller nothing
    // to release.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* probe = new Probe();
    const HRESULT hr = probe->QueryInterface(riid, ppv);
    // Drops the creator's reference. If QueryInterface succeeded the count goes 1, 2, 1 and the
    // caller is sole owner; if it failed the count goes 1, 0 and the probe is deleted here.
    probe->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    lock ? ++g_locks : --g_locks;
    return S_OK;
  }

 private:
  std::atomic<long> m_refs{1};
};

std::u16string Wide(const char* s) {
  std::u16string out;
  // Going through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (; *s != 0; ++s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
  return out;
}

std::u16string ClsidKey() {
  // A GUID in braces takes 38 characters, and the terminator makes 39.
  OLECHAR text[39];
  StringFromGUID2(kProbeClsid, text, 39);
  return u"CLSID\\" + std::u16string(text);
}

std::string ModulePath() {
  Dl_info info{};
  // Looks up the address of this very function, so the answer is the file this code was loaded
  // from. An empty result means failure, which DllRegisterServer turns into E_FAIL.
  if (::dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

LONG SetString(HKEY key, const char16_t* name, const std::u16string& value) {
  // The registry takes the size in bytes with the terminator included: "Probe" is (5 + 1) * 2 =
  // 12.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * 2));
}

struct HostServiceConnection {
  HostServiceConnection() {
    if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
      if (FAILED(CoCreateInstance(kHostServiceClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&g_hostService)))) {
        g_hostService = nullptr;
      }
    }
  }
  ~HostServiceConnection() {
    // The host's object must be released before CoUninitialize, while the runtime is still
    // initialized for it.
    if (g_hostService != nullptr) g_hostService->Release();
    g_hostService = nullptr;
    CoUninitialize();
  }
} g_connection;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (clsid != kProbeClsid) return CLASS_E_CLASSNOTAVAILABLE;
  // Checked before anything is allocated, so an unsupported interface never creates a Factory.
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  auto* factory = new Factory();
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  // A live Factory counts as much as a live Probe, so a client holding just the class object also
  // keeps the module loaded.
  return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  const std::string path = ModulePath();
  if (path.empty()) return E_FAIL;
  HKEY key = nullptr;
  LONG r = RegCreateKeyExW(HKEY_CLASSES_ROOT, ClsidKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (r != ERROR_SUCCESS) return E_FAIL;
  r = SetString(key, nullptr, u"Probe");
  HKEY server = nullptr;
  // From here r carries the first failure: later steps are skipped, yet both keys are still closed
  // before the result is checked.
  if (r == ERROR_SUCCESS) r = RegCreateKeyExW(key, u"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &server, nullptr);
  if (r == ERROR_SUCCESS) r = SetString(server, nullptr, Wide(path.c_str()));
  if (r == ERROR_SUCCESS) r = SetString(server, u"ThreadingModel", u"Both");
  if (server != nullptr) RegCloseKey(server);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return E_FAIL;

  CoInitialize(nullptr);
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper));
  if (SUCCEEDED(hr)) {
    // The two pins share this table but read different lengths of it: "In" declares 1 type and
    // sees just kProbeMinorA, "Out" declares 2 and sees both.
    static const REGPINTYPES kTypes[] = {{&kProbeMajor, &kProbeMinorA}, {&kProbeMajor, &kProbeMinorB}};
    static const REGFILTERPINS kPins[] = {
        {const_cast<LPWSTR>(u"In"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kTypes},
        {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, TRUE, FALSE, &GUID_NULL, nullptr, 2, kTypes},
    };
    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = kProbeMerit;
    rf2.cPins = 2;
    rf2.rgPins = kPins;
    hr = mapper->RegisterFilter(kProbeClsid, u"Probe Filter", nullptr, nullptr, nullptr, &rf2);
    mapper->Release();
  }
  // Runs with this function still on the stack, when the module may hold no objects or locks, so
  // the runtime must not unmap it before the return.
  CoFreeUnusedLibraries();
  CoUninitialize();
  return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  CoInitialize(nullptr);
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper));
  if (SUCCEEDED(hr)) {
    hr = mapper->UnregisterFilter(nullptr, nullptr, kProbeClsid);
    mapper->Release();
  }
  CoUninitialize();
  // Removes the class key and its subkeys even when the mapper step failed; that earlier failure
  // stays in hr, and a registry error is reported just when hr was a success.
  const LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClsidKey().c_str());
  if (SUCCEEDED(hr) && r != ERROR_SUCCESS) hr = E_FAIL;
  return hr;
}

// For the tests: frees unused libraries from inside the module, as its registration does.
extern "C" __attribute__((visibility("default"))) int ProbeFreeLibrariesFromInside() {
  CoFreeUnusedLibraries();
  return 7;  // returning at all shows that the module's code is still there
}

// For the tests: the module's live objects (a loaded copy answers through dlsym).
extern "C" __attribute__((visibility("default"))) long ProbeLiveObjects() { return g_objects; }
extern "C" __attribute__((visibility("default"))) int ProbeHostServiceConnected() { return g_hostService != nullptr; }
