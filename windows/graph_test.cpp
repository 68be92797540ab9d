// graph_test: the splitter module in the system's own filter graph.
//
//   graph_test module MODULE           the module's version resource, exports, class object and
//                                      unload answer, loaded by its path
//   graph_test registered MODULE       the module's class registration and its filter mapper
//                                      entry (name, merit, pins) are in place
//   graph_test unregistered            both are gone again
//   graph_test grab FILE [--seek S]     the stock chain per pin: File Source (Async), splitter,
//                                      Sample Grabber, Null Renderer (see Grab below)
//   graph_test renderfile FILE         RenderFile with the module registered (RenderFile below)
//   graph_test play FILE [--start S] [--stop S] [--rate R] [--seek-at T:S[,T:S...] | --switch-at T:I] [--seek-via graph|pin]
//                   [--runs N] [--seek-between S] [--sta] [--paced] [--render] [--expect-refused] [--calls]
//                   [--stream-select I] [--trace N]
//
// play builds a graph of the system's filter graph manager (CLSID_FilterGraph) with its file
// source (CLSID_AsyncReader), the splitter created from its class identifier and one recording
// sink of our own per output pin, all connected through the graph's ConnectDirect, runs it with
// IMediaControl until IMediaEvent reports the completion, and prints every event each sink saw,
// grouped by pin in the splitter's pin order, in mkvsplit's event-line format:
//
//   sample pin=Video track=1 start=0 stop=10000 size=1234 flags=S,D crc32=1a2b3c4d
//   newsegment pin=Video start=0 stop=600000000 rate=1
//   eos pin=Video
//
// --rate, --start and --stop (seconds) are set before the graph runs, through the graph's IMediaSeeking
// (which hands them to every renderer, and our sinks pass them to the pin they are connected to)
// or, with --seek-via pin, on the first output pin's IMediaSeeking. A pin's track number comes
// from an engine opened on the file through a second file source, by the rule mkvsplit uses.
// --seek-at seeks while the graph runs (CSeeker below), through the same interface; --switch-at T:I
// enables stream menu entry I while it runs. --runs N
// plays the graph N times, each run to its completion and then stopped; the dump holds every
// run's events in turn, pin by pin; --seek-between S seeks the stopped graph (or pin) to S
// before every run after the first. --sta makes the application thread a single-threaded
// apartment (the default is the multithreaded one). --paced makes the sinks hold every sample
// until the graph's clock reaches its start, as renderers do. --render lets the graph choose and
// connect the splitter itself through the filter mapper (RenderThroughMapper below).
// --expect-refused: the splitter must refuse the file source's connection; the line
// "refused 0xCODE" gives the code. --stream-select I (repeatable) asks the splitter for
// IAMStreamSelect, writes its menu to stderr and enables entry I before the run (SelectStreams).
// Once everything is released, the module
// must be unloaded by CoFreeUnusedLibrariesEx: its DllCanUnloadNow answers through the real COM.
// --calls writes the graph's calls on the sinks to stderr as they happen, with the calling
// thread; --trace N adds the splitter's own trace lines up to level N.
//
// Exit status: 0 on success, 1 on a failure (one line on stderr says which), 2 on a usage error.
#include <windows.h>

#include <control.h>
#include <fcntl.h>
#include <io.h>
#include <evcode.h>
#include <strmif.h>
#include <uuids.h>
#include <qedit.h>

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/byte_source.h"
#include "engine/engine.h"
#include "engine/engine_host.h"
#include "matroska/segment.h"
#include "matroska/tracks.h"
#include "mediatype/builders.h"
#include "mediatype/media_type.h"
#include "platform/com/player_interfaces.h"
#include "platform/dshow/amfilter.h"

namespace {

constexpr CLSID kClsidSplitter = {0x58DBF268, 0x84B8, 0x476E, {0xB5, 0x98, 0x6C, 0x6D, 0xEA, 0x43, 0xDE, 0xCC}};
constexpr const wchar_t* kSplitterKey = L"CLSID\\{58DBF268-84B8-476E-B598-6C6DEA43DECC}";
// The filter mapper's entries of the legacy DirectShow filter category.
constexpr const wchar_t* kMapperEntryKey =
    L"CLSID\\{083863F1-70DE-11d0-BD40-00A0C911CE86}\\Instance\\{58DBF268-84B8-476E-B598-6C6DEA43DECC}";
constexpr const wchar_t* kFilterName = L"Norvane MKV Splitter";
constexpr DWORD kMerit = 0x00600001;
constexpr CLSID kSinkClsid = {0x6B1F0A52, 0x3C1D, 0x4E8A, {0x9A, 0x11, 0x52, 0x0D, 0x7E, 0x3F, 0x20, 0x02}};

// Playback that reports nothing for this long has stalled.
constexpr DWORD kStallLimitMs = 60000;

int g_failures = 0;

void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fprintf(stderr, "graph_test: ");
  std::vfprintf(stderr, format, args);
  std::fprintf(stderr, "\n");
  va_end(args);
  ++g_failures;
}

std::string Narrow(const wchar_t* text) {
  std::string out;
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return out;
  out.resize(static_cast<std::size_t>(size - 1));
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring Wide(const char* text) {
  std::wstring out;
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (size <= 1) return out;
  out.resize(static_cast<std::size_t>(size - 1));
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
  return out;
}

std::string GuidText(const GUID& guid) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

template <typename T>
void SafeRelease(T** p) {
  if (*p != nullptr) (*p)->Release();
  *p = nullptr;
}

// ---- CRC-32 as zlib computes it -------------------------------------------------------------

std::uint32_t Crc32(const BYTE* data, std::size_t size) {
  static std::uint32_t table[256];
  static std::once_flag once;
  std::call_once(once, [] {
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
  });
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// ---- the call log -------------------------------------------------------------------------------

// With --calls, every call the graph makes on the sinks and every trace line of the splitter is
// written to stderr as it happens, with the thread that made it: "app" for the application
// thread, "t1", "t2", ... for the others in the order they first appear. It shows the order and
// the threads of the graph's calls. Each line starts with the milliseconds since the program
// started.
class CCallLog {
 public:
  void Enable() { m_bEnabled = true; }
  bool Enabled() const { return m_bEnabled; }

  void Note(const char* format, ...) {
    if (!m_bEnabled) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Write(line);
  }

  void Write(const char* line) {
    std::lock_guard<std::mutex> lock(m_lock);
    const DWORD id = GetCurrentThreadId();
    std::size_t index = 0;
    while (index < m_threads.size() && m_threads[index] != id) ++index;
    if (index == m_threads.size()) m_threads.push_back(id);
    const unsigned long ms = static_cast<unsigned long>(GetTickCount() - m_start);
    if (index == 0) {
      std::fprintf(stderr, "%6lu [app] %s\n", ms, line);
    } else {
      std::fprintf(stderr, "%6lu [t%zu] %s\n", ms, index, line);
    }
  }

 private:
  bool m_bEnabled = false;
  DWORD m_start = GetTickCount();
  std::mutex m_lock;
  std::vector<DWORD> m_threads;  // the application thread first
};

CCallLog g_calls;

// The diagnostic trace service for the splitter: its lines go to the call log.
constexpr CLSID kClsidTraceService = {0x28C52B68, 0x23D6, 0x44CE, {0xB9, 0x23, 0xB6, 0xE5, 0x1F, 0xF4, 0x7D, 0xB2}};
constexpr IID kIidTraceService = {0x16389917, 0x8111, 0x474D, {0xB0, 0x3B, 0x0F, 0x34, 0xB1, 0x72, 0x59, 0x9E}};

struct ITraceService : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetModuleLevel(LPCWSTR moduleName, ULONG* pLevel) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused5() = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteV(ULONG level, const char* format, va_list args) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused7() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused8() = 0;
  virtual HRESULT STDMETHODCALLTYPE Finish() = 0;
};

// One static object serves as the service and as its class object.
class CTraceService final : public ITraceService, public IClassFactory {
 public:
  ULONG m_level = 0;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIidTraceService)) {
      *ppv = static_cast<ITraceService*>(this);
    } else if (IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return QueryInterface(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
  STDMETHODIMP GetModuleLevel(LPCWSTR, ULONG* pLevel) override {
    if (pLevel == nullptr) return E_POINTER;
    *pLevel = m_level;
    return S_OK;
  }
  STDMETHODIMP Unused5() override { return E_NOTIMPL; }
  STDMETHODIMP WriteV(ULONG, const char* format, va_list args) override {
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    std::size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    g_calls.Write(line);
    return S_OK;
  }
  STDMETHODIMP Unused7() override { return E_NOTIMPL; }
  STDMETHODIMP Unused8() override { return E_NOTIMPL; }
  STDMETHODIMP Finish() override { return S_OK; }
};

CTraceService g_traceService;

// ---- the module itself ------------------------------------------------------------------------

// The version resource as the system reads it, the class object's answers and the unload answer,
// on the module loaded by its path (not through COM).
int CheckModule(const char* modulePath) {
  const std::wstring path = Wide(modulePath);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  std::vector<BYTE> info(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, info.data()) ||
      !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) || fixed == nullptr) {
    Fail("the module has no readable version resource");
  } else {
    // MAKELONG(low, high): the most significant word holds major.minor, the least patch.tweak.
    const DWORD v1 = MAKELONG(NV_VERSION_MINOR, NV_VERSION_MAJOR), v2 = MAKELONG(NV_VERSION_TWEAK, NV_VERSION_PATCH);
    if (fixed->dwFileVersionMS != v1 || fixed->dwFileVersionLS != v2 || fixed->dwProductVersionMS != v1 ||
        fixed->dwProductVersionLS != v2) {
      Fail("file or product version is not " NV_VERSION_STRING);
    }
    struct Translation {
      WORD language, codePage;
    }* translation = nullptr;
    UINT translationSize = 0;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                        &translationSize) ||
        translationSize < sizeof(Translation)) {
      Fail("the version resource has no translation");
    } else {
      for (const wchar_t* field : {L"FileDescription", L"ProductName", L"FileVersion", L"ProductVersion"}) {
        wchar_t query[128];
        swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->codePage, field);
        wchar_t* value = nullptr;
        UINT length = 0;
        const bool version = std::wcsstr(field, L"Version") != nullptr;
        const wchar_t* want = version ? NV_WIDE(NV_VERSION_STRING) : kFilterName;
        if (!VerQueryValueW(info.data(), query, reinterpret_cast<void**>(&value), &length) || value == nullptr ||
            std::wcscmp(value, want) != 0) {
          Fail("version resource: %s is not \"%s\"", Narrow(field).c_str(), Narrow(want).c_str());
        }
      }
    }
  }

  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    Fail("cannot load %s", modulePath);
    return 1;
  }
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
  const auto getClassObject = reinterpret_cast<GetClassObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  const auto canUnload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  for (const char* name : {"DllMain", "DllRegisterServer", "DllUnregisterServer"}) {
    if (GetProcAddress(module, name) == nullptr) Fail("the module does not export %s", name);
  }
  if (getClassObject == nullptr || canUnload == nullptr) {
    Fail("the module does not export DllGetClassObject and DllCanUnloadNow");
  } else {
    struct Case {
      const CLSID* clsid;
      const IID* iid;
      HRESULT expected;
    };
    const CLSID other = {0x58DBF268, 0x84B8, 0x476E, {0xB5, 0x98, 0x6C, 0x6D, 0xEA, 0x43, 0xDE, 0xCD}};
    const Case cases[] = {
        {&kClsidSplitter, &IID_IClassFactory, S_OK},
        {&kClsidSplitter, &IID_IUnknown, S_OK},
        {&kClsidSplitter, &IID_IPersist, E_NOINTERFACE},
        {&other, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
      void* object = nullptr;
      const HRESULT hr = getClassObject(*c.clsid, *c.iid, &object);
      if (hr != c.expected) {
        Fail("DllGetClassObject answered 0x%08lx, expected 0x%08lx", static_cast<unsigned long>(hr),
             static_cast<unsigned long>(c.expected));
      }
      if (SUCCEEDED(hr) && object != nullptr) {
        if (canUnload() != S_FALSE) Fail("DllCanUnloadNow allows unloading while a class object lives");
        static_cast<IUnknown*>(object)->Release();
      }
    }
    IClassFactory* factory = nullptr;
    if (SUCCEEDED(getClassObject(kClsidSplitter, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
      IBaseFilter* filter = nullptr;
      const HRESULT hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
      factory->Release();
      if (FAILED(hr) || filter == nullptr) {
        Fail("the class factory cannot create the filter: 0x%08lx", static_cast<unsigned long>(hr));
      } else {
        if (canUnload() != S_FALSE) Fail("DllCanUnloadNow allows unloading while a filter lives");
        filter->Release();
      }
    }
    if (canUnload() != S_OK) Fail("DllCanUnloadNow refuses unloading with nothing alive");
  }
  FreeLibrary(module);
  if (g_failures == 0) std::printf("module: version " NV_VERSION_STRING ", exports, class object, unloading\n");
  return g_failures == 0 ? 0 : 1;
}

// ---- registration checks ----------------------------------------------------------------------

bool ReadString(HKEY root, const wchar_t* path, const wchar_t* value, std::wstring* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  wchar_t buffer[1024];
  DWORD type = 0, size = sizeof buffer - sizeof(wchar_t);
  const LONG result = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ) return false;
  buffer[size / sizeof(wchar_t)] = 0;
  *out = buffer;
  return true;
}

bool ReadBinary(HKEY root, const wchar_t* path, const wchar_t* value, std::vector<BYTE>* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  LONG result = RegQueryValueExW(key, value, nullptr, &type, nullptr, &size);
  if (result == ERROR_SUCCESS && type == REG_BINARY) {
    out->resize(size);
    result = RegQueryValueExW(key, value, nullptr, &type, out->data(), &size);
  }
  RegCloseKey(key);
  return result == ERROR_SUCCESS && type == REG_BINARY;
}

bool KeyExists(HKEY root, const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// One registered pin as the mapper's binary filter data (version 2) records it.
struct RegisteredPin {
  DWORD dwFlags;
  std::vector<std::pair<GUID, GUID>> types;
};

bool ReadDword(const std::vector<BYTE>& data, std::size_t offset, DWORD* out) {
  if (offset > data.size() || data.size() - offset < 4) return false;
  std::memcpy(out, data.data() + offset, 4);
  return true;
}

bool ReadGuidAt(const std::vector<BYTE>& data, DWORD offset, GUID* out) {
  if (offset > data.size() || data.size() - offset < sizeof(GUID)) return false;
  std::memcpy(out, data.data() + offset, sizeof(GUID));
  return true;
}

// The filter data blob: version, merit, pin count, reserved; per pin a "Npi3" record (flags,
// instances, type count, medium count, category offset) followed by its "Nty3" type records
// (reserved, major type offset, subtype offset), the GUIDs stored at the offsets.
bool DecodeFilterData(const std::vector<BYTE>& data, DWORD* merit, std::vector<RegisteredPin>* pins) {
  DWORD version = 0, count = 0;
  if (!ReadDword(data, 0, &version) || version != 2 || !ReadDword(data, 4, merit) || !ReadDword(data, 8, &count)) {
    return false;
  }
  std::size_t at = 16;
  for (DWORD p = 0; p < count; ++p) {
    DWORD signature = 0, flags = 0, instances = 0, types = 0, mediums = 0, category = 0;
    if (!ReadDword(data, at, &signature) || !ReadDword(data, at + 4, &flags) || !ReadDword(data, at + 8, &instances) ||
        !ReadDword(data, at + 12, &types) || !ReadDword(data, at + 16, &mediums) ||
        !ReadDword(data, at + 20, &category)) {
      return false;
    }
    if ((signature & 0xFFFFFF00u) != 0x33697000u || types > 64) return false;
    at += 24;
    RegisteredPin pin{flags, {}};
    for (DWORD t = 0; t < types; ++t) {
      DWORD typeSignature = 0, major = 0, minor = 0;
      if (!ReadDword(data, at, &typeSignature) || !ReadDword(data, at + 8, &major) || !ReadDword(data, at + 12, &minor)) {
        return false;
      }
      if ((typeSignature & 0xFFFFFF00u) != 0x33797400u) return false;
      std::pair<GUID, GUID> type;
      if (!ReadGuidAt(data, major, &type.first) || !ReadGuidAt(data, minor, &type.second)) return false;
      pin.types.push_back(type);
      at += 16;
    }
    at += 4 * static_cast<std::size_t>(mediums);
    pins->push_back(pin);
  }
  return true;
}

// Whether the mapper lists the splitter among the filters that take a byte stream in.
bool MapperFindsSplitter(std::wstring* name) {
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper));
  if (FAILED(hr)) {
    Fail("cannot create the filter mapper: 0x%08lx", static_cast<unsigned long>(hr));
    return false;
  }
  GUID types[2] = {MEDIATYPE_Stream, GUID_NULL};
  // The lowest merit asked for is MERIT_NORMAL: the mapper also skips every filter category of a
  // lower merit than that, and the legacy category of DirectShow filters has MERIT_NORMAL.
  IEnumMoniker* monikers = nullptr;
  hr = mapper->EnumMatchingFilters(&monikers, 0, FALSE, MERIT_NORMAL, TRUE, 1, types, nullptr, nullptr, FALSE, FALSE, 0,
                                   nullptr, nullptr, nullptr);
  mapper->Release();
  if (FAILED(hr) || monikers == nullptr) {
    Fail("EnumMatchingFilters failed: 0x%08lx", static_cast<unsigned long>(hr));
    return false;
  }
  bool found = false;
  IMoniker* moniker = nullptr;
  while (!found && monikers->Next(1, &moniker, nullptr) == S_OK) {
    IPropertyBag* bag = nullptr;
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
      VARIANT clsid, friendly;
      VariantInit(&clsid);
      VariantInit(&friendly);
      if (SUCCEEDED(bag->Read(L"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR) {
        CLSID value{};
        if (SUCCEEDED(CLSIDFromString(clsid.bstrVal, &value)) && IsEqualCLSID(value, kClsidSplitter)) {
          found = true;
          if (SUCCEEDED(bag->Read(L"FriendlyName", &friendly, nullptr)) && friendly.vt == VT_BSTR) {
            *name = friendly.bstrVal;
          }
        }
      }
      VariantClear(&clsid);
      VariantClear(&friendly);
      bag->Release();
    }
    moniker->Release();
  }
  monikers->Release();
  return found;
}

bool SameGuid(const GUID& a, const GUID& b) { return IsEqualGUID(a, b) != 0; }

// The file-type entries beside the class and the mapper's record: the check bytes that give
// Matroska and WebM files the splitter's stream subtype, and the extensions, both with the
// stock file source.
const wchar_t kCheckBytesKey[] =
    L"Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\{25AF2251-56F4-492C-9639-F5911A4CE3C3}";
const wchar_t* const kExtensionKeys[] = {L"Media Type\\Extensions\\.mkv", L"Media Type\\Extensions\\.mka",
                                         L"Media Type\\Extensions\\.mks", L"Media Type\\Extensions\\.webm"};
const wchar_t kAsyncReaderText[] = L"{E436EBB5-524F-11CE-9F53-0020AF0BA770}";

void CheckValue(const wchar_t* key, const wchar_t* name, const wchar_t* want) {
  std::wstring text;
  if (!ReadString(HKEY_CLASSES_ROOT, key, name, &text)) {
    Fail("HKCR\\%s: no value %s", Narrow(key).c_str(), Narrow(name).c_str());
  } else if (lstrcmpiW(text.c_str(), want) != 0) {
    Fail("HKCR\\%s: %s is \"%s\", expected \"%s\"", Narrow(key).c_str(), Narrow(name).c_str(),
         Narrow(text.c_str()).c_str(), Narrow(want).c_str());
  }
}

int CheckRegistered(const char* modulePath) {
  std::wstring text;
  if (!ReadString(HKEY_CLASSES_ROOT, kSplitterKey, nullptr, &text) || text != kFilterName) {
    Fail("HKCR\\%s: default value is not \"Norvane MKV Splitter\"", Narrow(kSplitterKey).c_str());
  }
  const std::wstring inproc = std::wstring(kSplitterKey) + L"\\InprocServer32";
  if (!ReadString(HKEY_CLASSES_ROOT, inproc.c_str(), nullptr, &text)) {
    Fail("no module path under InprocServer32");
  } else {
    // The registered path is the module's own file name; it must name the file registered.
    wchar_t full[MAX_PATH];
    const std::wstring given = Wide(modulePath);
    if (GetFullPathNameW(given.c_str(), MAX_PATH, full, nullptr) == 0 || lstrcmpiW(full, text.c_str()) != 0) {
      Fail("InprocServer32 is \"%s\", expected \"%s\"", Narrow(text.c_str()).c_str(), Narrow(full).c_str());
    }
  }
  if (!ReadString(HKEY_CLASSES_ROOT, inproc.c_str(), L"ThreadingModel", &text) || text != L"Both") {
    Fail("ThreadingModel is not \"Both\"");
  }

  if (!ReadString(HKEY_CLASSES_ROOT, kMapperEntryKey, L"FriendlyName", &text) || text != kFilterName) {
    Fail("the filter mapper's entry has no FriendlyName \"Norvane MKV Splitter\"");
  }
  std::vector<BYTE> data;
  DWORD merit = 0;
  std::vector<RegisteredPin> pins;
  if (!ReadBinary(HKEY_CLASSES_ROOT, kMapperEntryKey, L"FilterData", &data) || !DecodeFilterData(data, &merit, &pins)) {
    Fail("the filter mapper's entry has no readable FilterData");
  } else {
    if (merit != kMerit) Fail("merit 0x%08lx, expected 0x%08lx", static_cast<unsigned long>(merit), kMerit);
    // Input: one byte-stream type. Audio and Video: outputs that may have zero instances.
    const GUID kMpeg1AudioPayload = {0x00000050, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    struct Expected {
      const char* name;
      DWORD dwFlags;
      std::vector<std::pair<GUID, GUID>> types;
    };
    const Expected expected[] = {
        {"Input", 0, {{MEDIATYPE_Stream, GUID_NULL}}},
        {"Audio", REG_PINFLAG_B_ZERO | REG_PINFLAG_B_OUTPUT,
         {{MEDIATYPE_Audio, kMpeg1AudioPayload}, {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Packet}}},
        {"Video", REG_PINFLAG_B_ZERO | REG_PINFLAG_B_OUTPUT, {{MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Payload}}},
    };
    if (pins.size() != 3) {
      Fail("%zu registered pins, expected 3", pins.size());
    } else {
      for (std::size_t p = 0; p < 3; ++p) {
        const Expected& want = expected[p];
        const RegisteredPin& got = pins[p];
        if (got.dwFlags != want.dwFlags) {
          Fail("pin %s: flags 0x%lx, expected 0x%lx", want.name, static_cast<unsigned long>(got.dwFlags),
               static_cast<unsigned long>(want.dwFlags));
        }
        bool same = got.types.size() == want.types.size();
        for (std::size_t t = 0; same && t < got.types.size(); ++t) {
          same = SameGuid(got.types[t].first, want.types[t].first) && SameGuid(got.types[t].second, want.types[t].second);
        }
        if (!same) Fail("pin %s: registered media types differ", want.name);
      }
    }
  }
  std::wstring mapped;
  if (!MapperFindsSplitter(&mapped)) {
    Fail("the filter mapper does not list the splitter among filters that take a byte stream");
  } else if (mapped != kFilterName) {
    Fail("the filter mapper lists the splitter as \"%s\"", Narrow(mapped.c_str()).c_str());
  }
  CheckValue(kCheckBytesKey, L"0", L"0,4,,1A45DFA3");
  CheckValue(kCheckBytesKey, L"Source Filter", kAsyncReaderText);
  for (const wchar_t* key : kExtensionKeys) {
    CheckValue(key, L"Source Filter", kAsyncReaderText);
    CheckValue(key, L"Media Type", L"{E436EB83-524F-11CE-9F53-0020AF0BA770}");
    CheckValue(key, L"Subtype", L"{25AF2251-56F4-492C-9639-F5911A4CE3C3}");
  }
  if (g_failures == 0) {
    std::printf("registered: class, InprocServer32, filter mapper entry (merit, 3 pins), check bytes, "
                ".mkv .mka .mks .webm\n");
  }
  return g_failures == 0 ? 0 : 1;
}

int CheckUnregistered() {
  if (KeyExists(HKEY_CLASSES_ROOT, kSplitterKey)) Fail("HKCR\\%s still exists", Narrow(kSplitterKey).c_str());
  if (KeyExists(HKEY_CLASSES_ROOT, kMapperEntryKey)) Fail("the filter mapper's entry still exists");
  if (KeyExists(HKEY_CLASSES_ROOT, kCheckBytesKey)) Fail("the check bytes' key still exists");
  for (const wchar_t* key : kExtensionKeys) {
    if (KeyExists(HKEY_CLASSES_ROOT, key)) Fail("HKCR\\%s still exists", Narrow(key).c_str());
  }
  if (g_failures == 0) std::printf("unregistered: class, filter mapper entry and file types removed\n");
  return g_failures == 0 ? 0 : 1;
}

// ---- what the sinks record -------------------------------------------------------------------

enum class EventKind { Sample, NewSegment, EndOfStream, BeginFlush, EndFlush };

struct Event {
  EventKind kind = EventKind::Sample;
  REFERENCE_TIME rtStart = 0, rtStop = 0;
  bool bHasTime = false, bHasStop = false;
  bool bSync = false, bDiscontinuity = false, bPreroll = false;
  LONG lSize = 0;
  std::uint32_t crc32 = 0;
  double dRate = 0;
};

// ---- seeks while playing ----------------------------------------------------------------------

// --seek-at T1:S1[,T2:S2...]: after T1 seconds of play the graph (or, with --seek-via pin, the
// first output pin) is sought to S1, after T2 seconds to S2, and so on, as mkvsplit play does.
// Play time is summed over the segments: a seek ends a segment at its trigger time and the next
// adds the sample times it reaches. The sample that reaches a trigger holds its pin's delivery
// until the seek begins, so the seek is made while that pin still plays; the seek itself is
// made from a thread of its own, never from a delivering thread. --switch-at T:I instead
// enables entry I of the splitter's stream menu (IAMStreamSelect) after T seconds of play, as a
// player's audio menu does while the graph runs; the stream times go on through the switch.
class CSeeker {
 public:
  struct Point {
    LONGLONG rtAt, rtTarget;
    LONG select = -1;  // a stream menu entry to enable instead of a seek
  };

  ~CSeeker() { Finish(); }

  bool Parse(const char* text) {
    while (*text != 0) {
      char* end = nullptr;
      const double at = std::strtod(text, &end);
      if (end == text || *end != ':') return false;
      const char* next = end + 1;
      const double target = std::strtod(next, &end);
      if (end == next || (*end != ',' && *end != 0) || !std::isfinite(at) || !std::isfinite(target) || at < 0 ||
          target < 0) {
        return false;
      }
      const Point p{std::llround(at * 1e7), std::llround(target * 1e7)};
      if (!m_points.empty() && p.rtAt <= m_points.back().rtAt) return false;
      m_points.push_back(p);
      text = *end == ',' ? end + 1 : end;
    }
    return !m_points.empty();
  }
  bool ParseSwitch(const char* text) {
    char* end = nullptr;
    const double at = std::strtod(text, &end);
    if (end == text || *end != ':' || !std::isfinite(at) || at < 0) return false;
    const char* next = end + 1;
    const long entry = std::strtol(next, &end, 10);
    if (end == next || *end != 0 || entry < 0) return false;
    m_points.push_back(Point{std::llround(at * 1e7), 0, static_cast<LONG>(entry)});
    return true;
  }
  bool HasSeeks() const { return !m_points.empty(); }

  void OnNewSegment(const std::string& pin) {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_segments[pin];
  }

  void OnSample(const std::string& pin, const Event& e) {
    if (m_points.empty() || !e.bHasTime) return;
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_bFinish || m_next >= m_points.size() || m_bTriggered || m_segments[pin] != m_next + 1) return;
    const LONGLONG played = m_rtBase + (e.rtStart > 0 ? e.rtStart : 0);
    if (played < m_points[m_next].rtAt) return;
    m_bTriggered = m_bSeeking = true;
    ++m_triggers;
    const std::uint64_t released = m_released;
    m_cond.notify_all();
    m_cond.wait(lock, [&] { return m_released != released || m_bFinish; });
  }

  void Start(IMediaSeeking* seeking, IBaseFilter* splitter) {
    if (m_points.empty()) return;
    m_pSeeking = seeking;
    m_pSeeking->AddRef();
    if (splitter != nullptr) splitter->QueryInterface(kIID_AMStreamSelect, reinterpret_cast<void**>(&m_pSelect));
    m_thread = std::thread([this] { ThreadProc(); });
  }

  // No seek is being made; *triggers: how many seeks were triggered so far.
  bool Idle(std::uint64_t* triggers) {
    std::lock_guard<std::mutex> lock(m_lock);
    *triggers = m_triggers;
    return !m_bSeeking;
  }

  HRESULT Result() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_hrSeek;
  }

  void Finish() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_bFinish = true;
      m_bSeeking = false;
    }
    m_cond.notify_all();
    if (m_thread.joinable()) m_thread.join();
    SafeRelease(&m_pSeeking);
    SafeRelease(&m_pSelect);
  }

 private:
  void ThreadProc() {
    for (;;) {
      LONGLONG target = 0;
      LONG select = -1;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cond.wait(lock, [&] { return m_bTriggered || m_bFinish; });
        if (m_bFinish) return;
        target = m_points[m_next].rtTarget;
        select = m_points[m_next].select;
        // A seek starts the play time of a new segment; a switch keeps the segment and its times.
        if (select < 0) m_rtBase = m_points[m_next].rtAt;
        ++m_next;
        m_bTriggered = false;
        // The held delivery goes on before the seek flushes its pin: the flush waits for it.
        ++m_released;
      }
      m_cond.notify_all();
      HRESULT hr = E_NOINTERFACE;
      if (select >= 0) {
        g_calls.Note("app: IAMStreamSelect::Enable(%ld) while running", static_cast<long>(select));
        if (m_pSelect != nullptr) hr = m_pSelect->Enable(select, AMSTREAMSELECTENABLE_ENABLE);
        g_calls.Note("app: Enable -> 0x%08lx", static_cast<unsigned long>(hr));
      } else {
        g_calls.Note("app: SetPositions(%lld) while running", static_cast<long long>(target));
        hr = m_pSeeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        g_calls.Note("app: SetPositions -> 0x%08lx", static_cast<unsigned long>(hr));
      }
      std::lock_guard<std::mutex> lock(m_lock);
      if (FAILED(hr) && SUCCEEDED(m_hrSeek)) m_hrSeek = hr;
      m_bSeeking = false;
    }
  }

  std::vector<Point> m_points;
  IMediaSeeking* m_pSeeking = nullptr;
  IAMStreamSelect* m_pSelect = nullptr;
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_cond;
  std::map<std::string, std::size_t> m_segments;  // NewSegments seen per pin
  std::size_t m_next = 0;
  std::uint64_t m_triggers = 0;  // seeks triggered
  LONGLONG m_rtBase = 0;
  bool m_bTriggered = false;
  bool m_bSeeking = false;
  bool m_bFinish = false;
  std::uint64_t m_released = 0;
  HRESULT m_hrSeek = S_OK;
};

CSeeker g_seeker;

// --paced: the sinks hold each sample until the graph's clock reaches its start time, as a
// renderer does; otherwise they take samples as fast as they come.
bool g_bPaced = false;

// ---- the recording sink -----------------------------------------------------------------------

class CRecordingSink;

class CRecordingPin final : public CBaseInputPin {
 public:
  CRecordingPin(CRecordingSink* sink, CCritSec* lock, HRESULT* phr);
  // Every elementary stream is taken; a byte stream is not (a renderer never reads a file).
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (pmt == nullptr) return E_POINTER;
    return IsEqualGUID(pmt->majortype, MEDIATYPE_Stream) ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
  }
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveCanBlock() override { return g_bPaced ? S_OK : S_FALSE; }
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  CRecordingSink* m_pSink;
};

// A renderer: records what arrives, reports EC_COMPLETE at end of stream while running (or at
// the next Run), says it is a renderer through IAMFilterMiscFlags and answers IMediaSeeking by
// passing every call to the output pin it is connected to, as renderers do, so that the graph's
// own seeking reaches the splitter.
class CRecordingSink final : public CBaseFilter, public IAMFilterMiscFlags, public IMediaSeeking {
 public:
  CRecordingSink(const std::wstring& name, HRESULT* phr)
      : CBaseFilter("Recording sink", nullptr, &m_lock, kSinkClsid, phr),
        m_name(Narrow(name.c_str())),
        m_pin(this, &m_lock, phr) {}

  const char* Name() const { return m_name.c_str(); }

  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IAMFilterMiscFlags)) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  IPin* InputPin() { return &m_pin; }

  STDMETHODIMP Stop() override {
    g_calls.Note("sink %s: Stop", Name());
    const HRESULT hr = CBaseFilter::Stop();
    std::lock_guard<std::mutex> lock(m_dataLock);
    m_bEndOfStream = m_bCompleteSent = false;
    m_bEndedSinceFlush = false;
    m_bSampleNoted = false;
    return hr;
  }

  STDMETHODIMP Pause() override {
    g_calls.Note("sink %s: Pause (from %d)", Name(), static_cast<int>(m_State));
    return CBaseFilter::Pause();
  }

  STDMETHODIMP GetState(DWORD ms, FILTER_STATE* state) override {
    const HRESULT hr = CBaseFilter::GetState(ms, state);
    g_calls.Note("sink %s: GetState(%lu) -> %d", Name(), static_cast<unsigned long>(ms),
                 state != nullptr ? static_cast<int>(*state) : -1);
    return hr;
  }

  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override {
    g_calls.Note("sink %s: SetSyncSource(%s)", Name(), clock != nullptr ? "clock" : "null");
    return CBaseFilter::SetSyncSource(clock);
  }

  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    g_calls.Note("sink %s: JoinFilterGraph(%s)", Name(), graph != nullptr ? "graph" : "null");
    return CBaseFilter::JoinFilterGraph(graph, name);
  }

  STDMETHODIMP Run(REFERENCE_TIME tStart) override {
    g_calls.Note("sink %s: Run(%lld) (from %d)", Name(), static_cast<long long>(tStart), static_cast<int>(m_State));
    const HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr)) return hr;
    if (TakeComplete(true)) NotifyComplete();
    return hr;
  }

  // Waits while paused, and while running until the stream time reaches rtStart. False when a
  // flush or Stop ended the wait. Polls: a test sink need not be exact.
  bool Pace(REFERENCE_TIME rtStart) {
    for (;;) {
      {
        CAutoLock lock(&m_lock);
        if (m_State == State_Stopped || m_pin.IsFlushing()) return false;
        if (m_State == State_Running) {
          CRefTime now;
          if (FAILED(StreamTime(now)) || static_cast<REFERENCE_TIME>(now) >= rtStart) return true;
        }
      }
      Sleep(2);
    }
  }

  // IAMFilterMiscFlags
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  // IMediaSeeking, passed upstream.
  STDMETHODIMP GetCapabilities(DWORD* p) override { return Pass("GetCapabilities", [&](IMediaSeeking* s) { return s->GetCapabilities(p); }); }
  STDMETHODIMP CheckCapabilities(DWORD* p) override {
    return Pass("CheckCapabilities", [&](IMediaSeeking* s) { return s->CheckCapabilities(p); });
  }
  STDMETHODIMP IsFormatSupported(const GUID* f) override {
    return Pass("IsFormatSupported", [&](IMediaSeeking* s) { return s->IsFormatSupported(f); });
  }
  STDMETHODIMP QueryPreferredFormat(GUID* f) override {
    return Pass("QueryPreferredFormat", [&](IMediaSeeking* s) { return s->QueryPreferredFormat(f); });
  }
  STDMETHODIMP GetTimeFormat(GUID* f) override { return Pass("GetTimeFormat", [&](IMediaSeeking* s) { return s->GetTimeFormat(f); }); }
  STDMETHODIMP IsUsingTimeFormat(const GUID* f) override {
    return Pass("IsUsingTimeFormat", [&](IMediaSeeking* s) { return s->IsUsingTimeFormat(f); });
  }
  STDMETHODIMP SetTimeFormat(const GUID* f) override { return Pass("SetTimeFormat", [&](IMediaSeeking* s) { return s->SetTimeFormat(f); }); }
  STDMETHODIMP GetDuration(LONGLONG* d) override { return Pass("GetDuration", [&](IMediaSeeking* s) { return s->GetDuration(d); }); }
  STDMETHODIMP GetStopPosition(LONGLONG* p) override {
    return Pass("GetStopPosition", [&](IMediaSeeking* s) { return s->GetStopPosition(p); });
  }
  STDMETHODIMP GetCurrentPosition(LONGLONG* p) override {
    return Pass("GetCurrentPosition", [&](IMediaSeeking* s) { return s->GetCurrentPosition(p); });
  }
  STDMETHODIMP ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s0, const GUID* sf) override {
    return Pass("ConvertTimeFormat", [&](IMediaSeeking* s) { return s->ConvertTimeFormat(t, tf, s0, sf); });
  }
  STDMETHODIMP SetPositions(LONGLONG* c, DWORD cf, LONGLONG* st, DWORD sf) override {
    g_calls.Note("sink %s: IMediaSeeking::SetPositions(%lld, 0x%lx, %lld, 0x%lx)", Name(), c ? static_cast<long long>(*c) : -1LL,
                 static_cast<unsigned long>(cf), st ? static_cast<long long>(*st) : -1LL, static_cast<unsigned long>(sf));
    return Pass("SetPositions", [&](IMediaSeeking* s) { return s->SetPositions(c, cf, st, sf); });
  }
  STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* st) override {
    return Pass("GetPositions", [&](IMediaSeeking* s) { return s->GetPositions(c, st); });
  }
  STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* l) override {
    return Pass("GetAvailable", [&](IMediaSeeking* s) { return s->GetAvailable(e, l); });
  }
  STDMETHODIMP SetRate(double r) override { return Pass("SetRate", [&](IMediaSeeking* s) { return s->SetRate(r); }); }
  STDMETHODIMP GetRate(double* r) override { return Pass("GetRate", [&](IMediaSeeking* s) { return s->GetRate(r); }); }
  STDMETHODIMP GetPreroll(LONGLONG* p) override { return Pass("GetPreroll", [&](IMediaSeeking* s) { return s->GetPreroll(p); }); }

  void Record(const Event& e) {
    std::lock_guard<std::mutex> lock(m_dataLock);
    m_events.push_back(e);
    ++m_eventCount;
  }
  void OnEndOfStream() {
    Record(Event{EventKind::EndOfStream});
    {
      std::lock_guard<std::mutex> lock(m_dataLock);
      ++m_eosCount;
      m_bEndedSinceFlush = true;
    }
    if (TakeComplete(false)) NotifyComplete();
  }
  void OnBeginFlush() {
    {
      std::lock_guard<std::mutex> lock(m_dataLock);
      m_bEndOfStream = m_bCompleteSent = false;
      m_bEndedSinceFlush = false;
    }
    Record(Event{EventKind::BeginFlush});
  }

  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(m_dataLock);
    return m_events;
  }
  std::uint64_t EventCount() {
    std::lock_guard<std::mutex> lock(m_dataLock);
    return m_eventCount;
  }
  std::uint64_t EndOfStreamCount() {
    std::lock_guard<std::mutex> lock(m_dataLock);
    return m_eosCount;
  }
  // An end of stream arrived since the last flush (or start): the current segment is complete.
  bool EndedSinceFlush() {
    std::lock_guard<std::mutex> lock(m_dataLock);
    return m_bEndedSinceFlush;
  }
  // The first sample after a start, a flush or a NewSegment is noted in the call log.
  bool TakeSampleNote() {
    std::lock_guard<std::mutex> lock(m_dataLock);
    const bool first = !m_bSampleNoted;
    m_bSampleNoted = true;
    return first;
  }
  void ResetSampleNote() {
    std::lock_guard<std::mutex> lock(m_dataLock);
    m_bSampleNoted = false;
  }

 private:
  template <typename F>
  HRESULT Pass(const char* method, F call) {
    IPin* upstream = nullptr;
    {
      CAutoLock lock(&m_lock);
      upstream = m_pin.GetConnected();
      if (upstream != nullptr) upstream->AddRef();
    }
    if (upstream == nullptr) return E_NOTIMPL;
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = upstream->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    upstream->Release();
    if (FAILED(hr)) return E_NOTIMPL;
    hr = call(seeking);
    seeking->Release();
    g_calls.Note("sink %s: IMediaSeeking::%s -> 0x%08lx", Name(), method, static_cast<unsigned long>(hr));
    return hr;
  }

  // End of stream seen (atRun false) or the graph running (atRun true): whether EC_COMPLETE is due.
  bool TakeComplete(bool atRun) {
    std::lock_guard<std::mutex> lock(m_dataLock);
    if (!atRun) m_bEndOfStream = true;
    if (!m_bEndOfStream || m_bCompleteSent || m_State != State_Running) return false;
    m_bCompleteSent = true;
    return true;
  }
  void NotifyComplete() {
    g_calls.Note("sink %s: EC_COMPLETE", Name());
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  }

  CCritSec m_lock;
  std::string m_name;
  CRecordingPin m_pin;
  std::mutex m_dataLock;
  std::vector<Event> m_events;
  std::uint64_t m_eventCount = 0;
  std::uint64_t m_eosCount = 0;
  bool m_bSampleNoted = false;
  bool m_bEndOfStream = false;
  bool m_bCompleteSent = false;
  bool m_bEndedSinceFlush = false;
};

CRecordingPin::CRecordingPin(CRecordingSink* sink, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("Recording pin", sink, lock, phr, L"In"), m_pSink(sink) {}

STDMETHODIMP CRecordingPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  const HRESULT hr = CBaseInputPin::ReceiveConnection(pConnector, pmt);
  g_calls.Note("sink %s: ReceiveConnection -> 0x%08lx", m_pSink->Name(), static_cast<unsigned long>(hr));
  return hr;
}

STDMETHODIMP CRecordingPin::Disconnect() {
  g_calls.Note("sink %s: Disconnect", m_pSink->Name());
  return CBaseInputPin::Disconnect();
}

STDMETHODIMP CRecordingPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  ALLOCATOR_PROPERTIES props{};
  if (pAllocator != nullptr) pAllocator->GetProperties(&props);
  g_calls.Note("sink %s: NotifyAllocator(%ld x %ld, read-only %d)", m_pSink->Name(), static_cast<long>(props.cBuffers),
               static_cast<long>(props.cbBuffer), static_cast<int>(bReadOnly));
  return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

STDMETHODIMP CRecordingPin::Receive(IMediaSample* pSample) {
  const HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) {
    g_calls.Note("sink %s: Receive refused: 0x%08lx", m_pSink->Name(), static_cast<unsigned long>(hr));
    return hr;
  }
  const AM_SAMPLE2_PROPERTIES* props = SampleProps();
  Event e;
  e.kind = EventKind::Sample;
  e.bHasTime = (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
  e.bHasStop = (props->dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
  e.rtStart = e.bHasTime ? props->tStart : 0;
  e.rtStop = e.bHasStop ? props->tStop : 0;
  e.bSync = (props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0;
  e.bDiscontinuity = (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;
  e.bPreroll = (props->dwSampleFlags & AM_SAMPLE_PREROLL) != 0;
  e.lSize = props->lActual;
  if (e.lSize > 0 && props->pbBuffer != nullptr) e.crc32 = Crc32(props->pbBuffer, static_cast<std::size_t>(e.lSize));
  if (g_calls.Enabled() && m_pSink->TakeSampleNote()) {
    g_calls.Note("sink %s: first Receive start=%lld flags=%s", m_pSink->Name(), static_cast<long long>(e.rtStart),
                 (e.bDiscontinuity ? "D" : "-"));
  }
  if (g_bPaced && e.bHasTime && !m_pSink->Pace(e.rtStart)) {
    g_calls.Note("sink %s: a paced sample dropped by a flush or stop", m_pSink->Name());
    return S_FALSE;
  }
  m_pSink->Record(e);
  g_seeker.OnSample(m_pSink->Name(), e);
  return S_OK;
}

STDMETHODIMP CRecordingPin::EndOfStream() {
  g_calls.Note("sink %s: EndOfStream", m_pSink->Name());
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  m_pSink->OnEndOfStream();
  return S_OK;
}

STDMETHODIMP CRecordingPin::BeginFlush() {
  g_calls.Note("sink %s: BeginFlush", m_pSink->Name());
  m_pSink->ResetSampleNote();
  const HRESULT hr = CBaseInputPin::BeginFlush();
  m_pSink->OnBeginFlush();
  return hr;
}

STDMETHODIMP CRecordingPin::EndFlush() {
  g_calls.Note("sink %s: EndFlush", m_pSink->Name());
  m_pSink->Record(Event{EventKind::EndFlush});
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP CRecordingPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  g_calls.Note("sink %s: NewSegment(%lld, %lld, %g)", m_pSink->Name(), static_cast<long long>(tStart),
               static_cast<long long>(tStop), dRate);
  m_pSink->ResetSampleNote();
  Event e;
  e.kind = EventKind::NewSegment;
  e.rtStart = tStart;
  e.rtStop = tStop;
  e.dRate = dRate;
  m_pSink->Record(e);
  g_seeker.OnNewSegment(m_pSink->Name());
  return S_OK;
}

// ---- track numbers ---------------------------------------------------------------------------

// The engine on the file, read through a file source of its own.
class CTrackLookup final : public IMkvEngineHost {
 public:
  ~CTrackLookup() {
    delete m_pEngine;
    delete m_pSource;
    SafeRelease(&m_pFilter);
  }

  HRESULT Open(const std::wstring& path) {
    HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pFilter));
    if (FAILED(hr)) return hr;
    IFileSourceFilter* file = nullptr;
    hr = m_pFilter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file));
    if (FAILED(hr)) return hr;
    hr = file->Load(path.c_str(), nullptr);
    file->Release();
    if (FAILED(hr)) return hr;
    IPin* pin = nullptr;
    hr = m_pFilter->FindPin(L"Output", &pin);
    if (FAILED(hr)) return hr;
    m_pSource = new CByteSource(pin);
    pin->Release();
    m_pEngine = new CMkvElementParser(this, &hr);
    if (SUCCEEDED(hr)) hr = m_pEngine->Open();
    return hr;
  }

  CByteSource* GetByteSource() override { return m_pSource; }
  double GetPlaybackRate() override { return 1.0; }

  // The track a pin carries: the one track of the pin's kind the splitter can offer, or among
  // several the one whose media types hold the connection type; 0 when that leaves more than one.
  std::uint64_t Resolve(const std::wstring& pinName, const AM_MEDIA_TYPE& connected) const {
    std::uint64_t kind = 0;
    if (pinName.rfind(L"Video", 0) == 0) kind = TRACK_TYPE_VIDEO;
    if (pinName.rfind(L"Audio", 0) == 0) kind = TRACK_TYPE_AUDIO;
    if (pinName.rfind(L"Subtitle", 0) == 0) kind = TRACK_TYPE_SUBTITLE;
    if (m_pEngine == nullptr || m_pEngine->m_pSegment == nullptr || kind == 0) return 0;
    std::vector<const CTrackEntry*> candidates;
    for (const CTracks* tracks : m_pEngine->m_pSegment->m_tracksList) {
      for (const CTrackEntry* track : tracks->m_entries) {
        if (track->m_trackType == kind && HasSupportedEncodings(track) && CheckTrackMediaTypes(track) == S_OK) {
          candidates.push_back(track);
        }
      }
    }
    if (candidates.size() == 1) return candidates[0]->m_trackNumber;
    std::uint64_t match = 0;
    int matches = 0;
    for (const CTrackEntry* track : candidates) {
      TrackSettings settings;
      CTrackMediaTypes types;
      BuildContext context;
      context.quiet = true;
      if (FAILED(GetTrackSettings(track, &settings)) || FAILED(BuildTrackTypes(settings, context, &types))) continue;
      for (int t = 0; t < types.count; ++t) {
        const AM_MEDIA_TYPE mt = types.types[t].AsAmMediaType();
        if (IsEqualGUID(mt.majortype, connected.majortype) && IsEqualGUID(mt.subtype, connected.subtype) &&
            IsEqualGUID(mt.formattype, connected.formattype) && mt.cbFormat == connected.cbFormat &&
            (mt.cbFormat == 0 || std::memcmp(mt.pbFormat, connected.pbFormat, mt.cbFormat) == 0)) {
          match = track->m_trackNumber;
          ++matches;
          break;
        }
      }
    }
    return matches == 1 ? match : 0;
  }

  // The track of a stream menu entry (IAMStreamSelect: the accepted video, audio and subtitle
  // tracks in file order, then "no subtitles"), and its kind; 0 for "no subtitles" or past the end.
  std::uint64_t MenuTrack(LONG index, std::uint64_t* kind) const {
    *kind = TRACK_TYPE_SUBTITLE;
    if (m_pEngine == nullptr || m_pEngine->m_pSegment == nullptr) return 0;
    LONG i = 0;
    for (const CTracks* tracks : m_pEngine->m_pSegment->m_tracksList) {
      for (const CTrackEntry* track : tracks->m_entries) {
        const std::uint64_t type = track->m_trackType;
        if (type != TRACK_TYPE_VIDEO && type != TRACK_TYPE_AUDIO && type != TRACK_TYPE_SUBTITLE) continue;
        if (!HasSupportedEncodings(track) || CheckTrackMediaTypes(track) != S_OK) continue;
        if (i++ == index) {
          *kind = type;
          return track->m_trackNumber;
        }
      }
    }
    return 0;
  }

 private:
  IBaseFilter* m_pFilter = nullptr;
  CByteSource* m_pSource = nullptr;
  CMkvElementParser* m_pEngine = nullptr;
};

// ---- playing ---------------------------------------------------------------------------------

struct PlayArgs {
  const char* file = nullptr;
  bool hasStart = false, hasStop = false;
  LONGLONG rtStart = 0, rtStop = 0;
  bool seekOnPin = false;
  ULONG traceLevel = 0;
  int runs = 1;
  bool hasSeekBetween = false;
  LONGLONG rtSeekBetween = 0;
  bool hasRate = false;
  double dRate = 1.0;
  bool render = false;
  bool expectRefused = false;
  std::vector<LONG> streamSelect;  // --stream-select I
};

bool ParseSeconds(const char* text, LONGLONG* out) {
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (end == text || *end != 0 || !std::isfinite(seconds) || seconds < 0 || seconds > 9e11) return false;
  *out = static_cast<LONGLONG>(std::llround(seconds * 1e7));
  return true;
}

IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION direction, int index) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* pin = nullptr;
  IPin* found = nullptr;
  while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction && index-- == 0) {
      found = pin;
    } else {
      pin->Release();
    }
  }
  pins->Release();
  return found;
}

std::string Flags(const Event& e) {
  std::string flags;
  if (e.bSync) flags += "S";
  if (e.bDiscontinuity) flags += flags.empty() ? "D" : ",D";
  if (e.bPreroll) flags += flags.empty() ? "P" : ",P";
  return flags.empty() ? "-" : flags;
}

std::string Time(bool has, REFERENCE_TIME t) { return has ? std::to_string(static_cast<long long>(t)) : "-"; }

struct PinRecord {
  std::wstring name;
  IPin* pin = nullptr;
  CRecordingSink* sink = nullptr;
  HRESULT hrConnect = S_OK;
  std::uint64_t track = 0;
};

void PrintEvents(const PinRecord& pin) {
  const std::string name = Narrow(pin.name.c_str());
  for (const Event& e : pin.sink->Events()) {
    switch (e.kind) {
      case EventKind::Sample:
        std::printf("sample pin=%s track=%" PRIu64 " start=%s stop=%s size=%ld flags=%s crc32=%08x\n", name.c_str(),
                    pin.track, Time(e.bHasTime, e.rtStart).c_str(), Time(e.bHasStop, e.rtStop).c_str(),
                    static_cast<long>(e.lSize), Flags(e).c_str(), static_cast<unsigned>(e.crc32));
        break;
      case EventKind::NewSegment:
        std::printf("newsegment pin=%s start=%lld stop=%lld rate=%.17g\n", name.c_str(),
                    static_cast<long long>(e.rtStart), static_cast<long long>(e.rtStop), e.dRate);
        break;
      case EventKind::EndOfStream:
        std::printf("eos pin=%s\n", name.c_str());
        break;
      case EventKind::BeginFlush:
        std::printf("beginflush pin=%s\n", name.c_str());
        break;
      case EventKind::EndFlush:
        std::printf("endflush pin=%s\n", name.c_str());
        break;
    }
  }
}

// --render: the graph builds itself. Sinks are put in the graph first; RenderEx of the file
// source's pin, to existing renderers only, makes the graph pick a filter for the byte stream
// from the filter mapper by merit (the splitter), connect it and render each of its output pins
// to one of the sinks. The splitter found in the graph, its connected pins with their sinks (one
// reference each) are handed back; sinks left unconnected leave the graph, since every renderer
// in it must complete.
constexpr int kRenderSinks = 4;

HRESULT RenderThroughMapper(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter** splitter,
                            std::vector<PinRecord>* pins, std::vector<CRecordingSink*>* renderers) {
  for (int k = 0; k < kRenderSinks; ++k) {
    const std::wstring name = L"Renderer " + std::to_wstring(k + 1);
    HRESULT hr = S_OK;
    auto* sink = new CRecordingSink(name, &hr);
    sink->NonDelegatingAddRef();
    renderers->push_back(sink);
    if (SUCCEEDED(hr)) hr = graph->AddFilter(sink, name.c_str());
    if (FAILED(hr)) return hr;
  }
  IFilterGraph2* graph2 = nullptr;
  HRESULT hr = graph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph2));
  if (FAILED(hr)) return hr;
  IPin* out = FindPin(source, PINDIR_OUTPUT, 0);
  g_calls.Note("app: RenderEx(source, to existing renderers)");
  hr = out != nullptr ? graph2->RenderEx(out, AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr) : E_FAIL;
  SafeRelease(&out);
  graph2->Release();
  if (FAILED(hr)) return hr;
  if (hr != S_OK) g_calls.Note("app: RenderEx answered 0x%08lx", static_cast<unsigned long>(hr));

  IEnumFilters* filters = nullptr;
  if (SUCCEEDED(graph->EnumFilters(&filters))) {
    IBaseFilter* filter = nullptr;
    while (*splitter == nullptr && filters->Next(1, &filter, nullptr) == S_OK) {
      CLSID clsid{};
      if (SUCCEEDED(filter->GetClassID(&clsid)) && IsEqualCLSID(clsid, kClsidSplitter)) {
        *splitter = filter;
      } else {
        filter->Release();
      }
    }
    filters->Release();
  }
  if (*splitter == nullptr) {
    Fail("the graph did not choose the splitter for the file");
    return E_FAIL;
  }
  for (int index = 0;; ++index) {
    IPin* pin = FindPin(*splitter, PINDIR_OUTPUT, index);
    if (pin == nullptr) break;
    PinRecord record;
    record.pin = pin;
    PIN_INFO info{};
    if (SUCCEEDED(pin->QueryPinInfo(&info))) {
      record.name = info.achName;
      SafeRelease(&info.pFilter);
    }
    IPin* peer = nullptr;
    record.hrConnect = pin->ConnectedTo(&peer);
    for (CRecordingSink* sink : *renderers) {
      if (peer != nullptr && sink->InputPin() == peer) {
        record.sink = sink;
        sink->NonDelegatingAddRef();
      }
    }
    SafeRelease(&peer);
    if (record.sink == nullptr) {
      Fail("the graph left pin %s unrendered", Narrow(record.name.c_str()).c_str());
      hr = E_FAIL;
    }
    pins->push_back(record);
  }
  for (CRecordingSink* sink : *renderers) {
    IPin* peer = nullptr;
    if (FAILED(sink->InputPin()->ConnectedTo(&peer))) {
      graph->RemoveFilter(sink);
    }
    SafeRelease(&peer);
  }
  return hr;
}

// --stream-select: the stream menu the splitter answers through IAMStreamSelect queried on the
// filter, written to stderr, then each entry enabled in turn (the graph is stopped); the pins of
// the switched kinds carry the entries' tracks from then on.
bool SelectStreams(IBaseFilter* splitter, const std::vector<LONG>& entries, const CTrackLookup& lookup,
                   std::vector<PinRecord>* pins) {
  IAMStreamSelect* select = nullptr;
  HRESULT hr = splitter->QueryInterface(kIID_AMStreamSelect, reinterpret_cast<void**>(&select));
  if (FAILED(hr)) {
    Fail("no IAMStreamSelect on the splitter: 0x%08lx", static_cast<unsigned long>(hr));
    return false;
  }
  DWORD count = 0;
  hr = select->Count(&count);
  for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    DWORD flags = 0, group = 0;
    LCID lcid = 0;
    WCHAR* name = nullptr;
    hr = select->Info(static_cast<LONG>(i), &mt, &flags, &lcid, &group, &name, nullptr, nullptr);
    if (FAILED(hr)) break;
    std::fprintf(stderr, "stream %lu group=%lu flags=%lu lcid=0x%04lx name=%s\n", static_cast<unsigned long>(i),
                 static_cast<unsigned long>(group), static_cast<unsigned long>(flags), static_cast<unsigned long>(lcid),
                 Narrow(name != nullptr ? name : L"").c_str());
    CoTaskMemFree(name);
    if (mt != nullptr) {
      CoTaskMemFree(mt->pbFormat);
      SafeRelease(&mt->pUnk);
      CoTaskMemFree(mt);
    }
  }
  for (const LONG entry : entries) {
    if (FAILED(hr)) break;
    hr = select->Enable(entry, AMSTREAMSELECTENABLE_ENABLE);
    std::uint64_t kind = 0;
    const std::uint64_t track = lookup.MenuTrack(entry, &kind);
    const wchar_t* prefix = kind == TRACK_TYPE_VIDEO ? L"Video" : kind == TRACK_TYPE_AUDIO ? L"Audio" : L"Subtitle";
    for (PinRecord& record : *pins) {
      if (record.name.rfind(prefix, 0) == 0) record.track = track;
    }
  }
  select->Release();
  if (FAILED(hr)) {
    Fail("IAMStreamSelect: 0x%08lx", static_cast<unsigned long>(hr));
    return false;
  }
  return true;
}

int Play(const PlayArgs& args) {
  const std::wstring path = Wide(args.file);
  // The trace service is found when the module loads, so it is registered first.
  DWORD traceCookie = 0;
  if (args.traceLevel > 0) {
    g_traceService.m_level = args.traceLevel;
    CoRegisterClassObject(kClsidTraceService, static_cast<IClassFactory*>(&g_traceService), CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &traceCookie);
  }
  CTrackLookup lookup;
  HRESULT hr = lookup.Open(path);
  if (FAILED(hr) && !args.expectRefused) {
    Fail("cannot open %s: 0x%08lx", args.file, static_cast<unsigned long>(hr));
    return 1;
  }

  IGraphBuilder* graph = nullptr;
  IBaseFilter* source = nullptr;
  IBaseFilter* splitter = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  IMediaSeeking* seeking = nullptr;
  IPin* sourceOut = nullptr;
  IPin* splitterIn = nullptr;
  std::vector<PinRecord> pins;
  std::vector<CRecordingSink*> renderers;  // --render: every sink made, one reference each
  int status = 0;

  const auto check = [&](HRESULT result, const char* what) {
    if (FAILED(result)) {
      Fail("%s: 0x%08lx", what, static_cast<unsigned long>(result));
      status = 1;
    }
    return SUCCEEDED(result);
  };

  do {
    if (!check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph)),
               "cannot create the filter graph")) {
      break;
    }
    if (!check(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&source)),
               "cannot create the file source")) {
      break;
    }
    IFileSourceFilter* file = nullptr;
    if (!check(source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file)), "no IFileSourceFilter")) break;
    hr = file->Load(path.c_str(), nullptr);
    file->Release();
    if (!check(hr, "the file source cannot load the file")) break;
    if (!check(graph->AddFilter(source, L"File Source"), "AddFilter(source)")) break;
    if (args.render) {
      if (!check(RenderThroughMapper(graph, source, &splitter, &pins, &renderers), "RenderEx")) break;
      sourceOut = FindPin(source, PINDIR_OUTPUT, 0);
      splitterIn = FindPin(splitter, PINDIR_INPUT, 0);
      for (PinRecord& record : pins) {
        AM_MEDIA_TYPE mt{};
        if (SUCCEEDED(record.pin->ConnectionMediaType(&mt))) {
          record.track = lookup.Resolve(record.name, mt);
          CoTaskMemFree(mt.pbFormat);
          SafeRelease(&mt.pUnk);
        }
      }
    } else {
      if (!check(CoCreateInstance(kClsidSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&splitter)),
                 "cannot create the splitter from its class identifier")) {
        break;
      }
      if (!check(graph->AddFilter(splitter, L"Splitter"), "AddFilter(splitter)")) break;
      sourceOut = FindPin(source, PINDIR_OUTPUT, 0);
      splitterIn = FindPin(splitter, PINDIR_INPUT, 0);
      if (sourceOut == nullptr || splitterIn == nullptr) {
        Fail("the source or the splitter has no pin to connect");
        status = 1;
        break;
      }
      g_calls.Note("app: ConnectDirect(source, splitter)");
      hr = graph->ConnectDirect(sourceOut, splitterIn, nullptr);
      if (args.expectRefused) {
        // A file the splitter cannot open: the connection is refused with the code of the open.
        if (SUCCEEDED(hr)) {
          Fail("the splitter accepted %s", args.file);
          status = 1;
        } else {
          std::printf("refused 0x%08lx\n", static_cast<unsigned long>(hr));
        }
        break;
      }
      if (!check(hr, "cannot connect the source to the splitter")) break;
      if (g_calls.Enabled()) {
        AM_MEDIA_TYPE mt{};
        if (SUCCEEDED(splitterIn->ConnectionMediaType(&mt))) {
          g_calls.Note("app: the source connected with major type %s, subtype %s", GuidText(mt.majortype).c_str(),
                       GuidText(mt.subtype).c_str());
          CoTaskMemFree(mt.pbFormat);
          SafeRelease(&mt.pUnk);
        }
      }

      for (int index = 0;; ++index) {
        IPin* out = FindPin(splitter, PINDIR_OUTPUT, index);
        if (out == nullptr) break;
        PinRecord record;
        record.pin = out;
        PIN_INFO info{};
        if (SUCCEEDED(out->QueryPinInfo(&info))) {
          record.name = info.achName;
          SafeRelease(&info.pFilter);
        }
        HRESULT hrSink = S_OK;
        record.sink = new CRecordingSink(record.name, &hrSink);
        record.sink->NonDelegatingAddRef();
        record.hrConnect = hrSink;
        if (SUCCEEDED(record.hrConnect)) record.hrConnect = graph->AddFilter(record.sink, record.name.c_str());
        g_calls.Note("app: ConnectDirect(%s, sink)", Narrow(record.name.c_str()).c_str());
        if (SUCCEEDED(record.hrConnect)) record.hrConnect = graph->ConnectDirect(out, record.sink->InputPin(), nullptr);
        if (SUCCEEDED(record.hrConnect)) {
          AM_MEDIA_TYPE mt{};
          if (SUCCEEDED(out->ConnectionMediaType(&mt))) {
            record.track = lookup.Resolve(record.name, mt);
            CoTaskMemFree(mt.pbFormat);
            SafeRelease(&mt.pUnk);
          }
        } else {
          Fail("pin %s does not connect: 0x%08lx", Narrow(record.name.c_str()).c_str(),
               static_cast<unsigned long>(record.hrConnect));
          status = 1;
        }
        pins.push_back(record);
      }
    }
    if (status != 0) break;
    if (pins.empty()) {
      Fail("the splitter has no output pin");
      status = 1;
      break;
    }

    if (!args.streamSelect.empty() && !SelectStreams(splitter, args.streamSelect, lookup, &pins)) {
      status = 1;
      break;
    }

    if (args.seekOnPin) {
      hr = pins[0].pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    } else {
      hr = graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    }
    if (!check(hr, "no IMediaSeeking")) break;
    if (args.hasRate) {
      g_calls.Note("app: SetRate(%g) on the %s", args.dRate, args.seekOnPin ? "first output pin" : "graph");
      if (!check(seeking->SetRate(args.dRate), "SetRate")) break;
    }
    if (args.hasStart || args.hasStop) {
      LONGLONG start = args.rtStart, stop = args.rtStop;
      const DWORD startFlags = args.hasStart ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning;
      const DWORD stopFlags = args.hasStop ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning;
      g_calls.Note("app: SetPositions on the %s", args.seekOnPin ? "first output pin" : "graph");
      if (!check(seeking->SetPositions(&start, startFlags, &stop, stopFlags), "SetPositions")) break;
    }

    if (!check(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), "no IMediaControl")) break;
    if (!check(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)), "no IMediaEvent")) break;
    for (int run = 0; run < args.runs && status == 0; ++run) {
    if (run > 0) {
      // The events of the run before are taken off the queue.
      long drained = 0;
      LONG ev = 0;
      LONG_PTR p1 = 0, p2 = 0;
      while (events->GetEvent(&ev, &p1, &p2, 0) == S_OK) {
        events->FreeEventParams(ev, p1, p2);
        ++drained;
      }
      g_calls.Note("app: %ld events taken off the queue", drained);
      if (args.hasSeekBetween) {
        LONGLONG start = args.rtSeekBetween;
        g_calls.Note("app: SetPositions(%lld) on the stopped %s", static_cast<long long>(start),
                     args.seekOnPin ? "first output pin" : "graph");
        if (!check(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
                   "SetPositions between runs")) {
          break;
        }
      }
    }
    std::vector<std::uint64_t> eosBefore;
    for (const PinRecord& p : pins) eosBefore.push_back(p.sink->EndOfStreamCount());
    g_calls.Note("app: IMediaControl::Run");
    if (!check(control->Run(), "IMediaControl::Run")) break;
    if (run == 0) g_seeker.Start(seeking, splitter);

    // Wait for the completion while events keep arriving.
    std::uint64_t seen = 0;
    DWORD lastChange = GetTickCount();
    LONG code = 0;
    for (;;) {
      if (run == 0) {
        hr = events->WaitForCompletion(200, &code);
        if (hr != S_OK && hr != E_ABORT) {
          // While the graph is paused for a seek, the wait is refused at once
          // (VFW_E_WRONG_STATE): wait a little before asking again.
          g_calls.Note("app: WaitForCompletion answered 0x%08lx", static_cast<unsigned long>(hr));
          Sleep(10);
        }
      } else {
        // The graph's completion, once reached, stays reported through Stop and Run: a later run
        // is complete when every sink has seen its end of stream again.
        Sleep(20);
        bool all = true;
        for (std::size_t i = 0; i < pins.size(); ++i) all = all && pins[i].sink->EndOfStreamCount() > eosBefore[i];
        hr = all ? S_OK : E_ABORT;
        code = EC_COMPLETE;
      }
      // A completion reported while a seek is being made belongs to the stream before it. So may
      // one reported after it: the pins can reach their ends between the sample that triggers a
      // seek and the seek's flush, and the graph of Wine keeps that completion through the seek
      // (and knows nothing of a seek made on a pin). The run is complete when, besides, every
      // sink has had its end of stream since its last flush.
      // No seek may begin while the sinks are asked: its pins could reach their ends before its
      // flush.
      std::uint64_t triggersBefore = 0, triggersAfter = 0;
      if (hr == S_OK && g_seeker.Idle(&triggersBefore)) {
        bool ended = true;
        for (const PinRecord& p : pins) ended = ended && p.sink->EndedSinceFlush();
        if (ended && g_seeker.Idle(&triggersAfter) && triggersAfter == triggersBefore) break;
      }
      std::uint64_t now = 0;
      for (const PinRecord& p : pins) now += p.sink->EventCount();
      if (now != seen) {
        seen = now;
        lastChange = GetTickCount();
      } else if (GetTickCount() - lastChange >= kStallLimitMs) {
        Fail("playback of %s stalled", args.file);
        status = 1;
        break;
      }
    }
    if (status == 0 && code != EC_COMPLETE) {
      Fail("playback of %s ended with event 0x%lx", args.file, static_cast<unsigned long>(code));
      status = 1;
    }
    g_seeker.Finish();
    if (status == 0 && FAILED(g_seeker.Result())) {
      Fail("a seek while playing failed: 0x%08lx", static_cast<unsigned long>(g_seeker.Result()));
      status = 1;
    }
    g_calls.Note("app: completion 0x%lx; IMediaControl::Stop", static_cast<unsigned long>(code));
    check(control->Stop(), "IMediaControl::Stop");
    g_calls.Note("app: stopped");
    }
  } while (false);

  if (status == 0) {
    for (const PinRecord& p : pins) PrintEvents(p);
  }
  std::fflush(stdout);

  g_seeker.Finish();
  SafeRelease(&seeking);
  SafeRelease(&events);
  SafeRelease(&control);
  SafeRelease(&sourceOut);
  SafeRelease(&splitterIn);
  for (PinRecord& p : pins) {
    SafeRelease(&p.pin);
    if (p.sink != nullptr) p.sink->NonDelegatingRelease();
  }
  for (CRecordingSink* sink : renderers) sink->NonDelegatingRelease();
  g_calls.Note("app: releasing the graph");
  SafeRelease(&graph);  // releases the filters it holds
  SafeRelease(&splitter);
  SafeRelease(&source);
  if (traceCookie != 0) CoRevokeClassObject(traceCookie);

  // With every object let go, the module answers that it can be unloaded, and COM unloads it.
  if (GetModuleHandleW(L"norvane_mkv.ax") == nullptr) {
    Fail("the module was never loaded");
    status = 1;
  } else {
    CoFreeUnusedLibrariesEx(0, 0);
    if (GetModuleHandleW(L"norvane_mkv.ax") != nullptr) {
      Fail("the module stays loaded after every object was released");
      status = 1;
    }
  }
  return status;
}

// ---- the stock chains ---------------------------------------------------------------------------
//
// grab FILE [--seek S]: the system's File Source (Async) -> splitter -> Sample Grabber -> Null
// Renderer per output pin, connected through the graph, run without a clock until the graph
// reports EC_COMPLETE. Every sample the grabbers' callbacks see is printed in mkvsplit's line
// format, pin by pin. --seek S: once the first pin has had a few samples, the graph's
// IMediaSeeking seeks to S while running (the first pin's callback holds its stream until then);
// the lines from each pin's last discontinuity on are the stream after the seek.
//
// renderfile FILE: IGraphBuilder::RenderFile with the module registered, as a player opens a
// file: the graph picks the source, the splitter by merit, the decoders and the audio renderer;
// the line "rendered: ..." names the filters in the graph, and the graph must play to EC_COMPLETE
// with the splitter among them.

const GUID kClsidSampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const GUID kClsidNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const GUID kIidSampleGrabber = {0x6B652FFF, 0x11FE, 0x4FCE, {0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7, 0xC7, 0x8F}};
const GUID kIidSampleGrabberCB = {0x0579154A, 0x2B53, 0x4994, {0xB0, 0xD0, 0xE7, 0x73, 0x14, 0x8E, 0xFF, 0x85}};

// The grabber's callback for one pin: records every sample; the first pin's holds its stream at
// its fourth sample until the seek has been asked for (or 10 s have passed).
class CGrabberCallback final : public ISampleGrabberCB {
 public:
  explicit CGrabberCallback(HANDLE hold) : m_hold(hold) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == kIidSampleGrabberCB) {
      *ppv = static_cast<ISampleGrabberCB*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives as long as the run
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
    Event e;
    e.kind = EventKind::Sample;
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT hr = sample->GetTime(&start, &stop);
    e.bHasTime = hr == S_OK || hr == VFW_S_NO_STOP_TIME;
    e.bHasStop = hr == S_OK;
    e.rtStart = e.bHasTime ? start : 0;
    e.rtStop = e.bHasStop ? stop : 0;
    e.bSync = sample->IsSyncPoint() == S_OK;
    e.bDiscontinuity = sample->IsDiscontinuity() == S_OK;
    e.bPreroll = sample->IsPreroll() == S_OK;
    e.lSize = sample->GetActualDataLength();
    BYTE* data = nullptr;
    if (e.lSize > 0 && SUCCEEDED(sample->GetPointer(&data)) && data != nullptr) {
      e.crc32 = Crc32(data, static_cast<std::size_t>(e.lSize));
    }
    LONG count = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.push_back(e);
      count = static_cast<LONG>(m_events.size());
    }
    if (m_hold != nullptr && count == 4) WaitForSingleObject(m_hold, 10000);
    return S_OK;
  }
  STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
  }

 private:
  HANDLE m_hold;
  std::mutex m_mutex;
  std::vector<Event> m_events;
};

// Waits for EC_COMPLETE, then until no grabber has had a sample for 300 ms (a seek made while
// running may complete the graph more than once). False after timeoutMs without completion.
bool WaitForCompletionAndQuiet(IMediaEvent* events, const std::vector<CGrabberCallback*>& callbacks, DWORD timeoutMs) {
  LONG code = 0;
  if (events->WaitForCompletion(static_cast<LONG>(timeoutMs), &code) != S_OK || code != EC_COMPLETE) return false;
  const auto total = [&] {
    std::size_t n = 0;
    for (CGrabberCallback* c : callbacks) n += c->Count();
    return n;
  };
  for (std::size_t before = total();;) {
    Sleep(300);
    const std::size_t now = total();
    if (now == before) return true;
    before = now;
  }
}

int Grab(const char* fileArg, bool hasSeek, LONGLONG rtSeek) {
  const std::wstring path = Wide(fileArg);
  CTrackLookup lookup;
  if (FAILED(lookup.Open(path))) {
    Fail("cannot open %s", fileArg);
    return 1;
  }
  IGraphBuilder* graph = nullptr;
  IBaseFilter* source = nullptr;
  IBaseFilter* splitter = nullptr;
  HANDLE hold = hasSeek ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
  struct Chain {
    std::wstring name;
    std::uint64_t track = 0;
    IBaseFilter* grabber = nullptr;
    IBaseFilter* renderer = nullptr;
    CGrabberCallback* callback = nullptr;
  };
  std::vector<Chain> chains;
  int status = 0;
  const auto check = [&](HRESULT result, const char* what) {
    if (FAILED(result)) {
      Fail("%s: 0x%08lx", what, static_cast<unsigned long>(result));
      status = 1;
    }
    return SUCCEEDED(result);
  };
  do {
    if (!check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph)),
               "cannot create the filter graph")) {
      break;
    }
    if (!check(graph->AddSourceFilter(path.c_str(), L"File Source", &source), "AddSourceFilter")) break;
    if (!check(CoCreateInstance(kClsidSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&splitter)),
               "cannot create the splitter")) {
      break;
    }
    if (!check(graph->AddFilter(splitter, L"Splitter"), "AddFilter(splitter)")) break;
    IPin* sourceOut = FindPin(source, PINDIR_OUTPUT, 0);
    IPin* splitterIn = FindPin(splitter, PINDIR_INPUT, 0);
    {
      const HRESULT hr = sourceOut != nullptr && splitterIn != nullptr ? graph->ConnectDirect(sourceOut, splitterIn, nullptr)
                                                                       : E_UNEXPECTED;
      SafeRelease(&sourceOut);
      SafeRelease(&splitterIn);
      if (!check(hr, "cannot connect the file source to the splitter")) break;
    }
    for (int index = 0;; ++index) {
      IPin* out = FindPin(splitter, PINDIR_OUTPUT, index);
      if (out == nullptr) break;
      Chain chain;
      PIN_INFO info{};
      if (SUCCEEDED(out->QueryPinInfo(&info))) {
        chain.name = info.achName;
        SafeRelease(&info.pFilter);
      }
      chain.callback = new CGrabberCallback(index == 0 ? hold : nullptr);
      HRESULT hr = CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&chain.grabber));
      if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&chain.renderer));
      }
      if (SUCCEEDED(hr)) {
        ISampleGrabber* grab = nullptr;
        hr = chain.grabber->QueryInterface(kIidSampleGrabber, reinterpret_cast<void**>(&grab));
        if (SUCCEEDED(hr)) hr = grab->SetBufferSamples(FALSE);
        if (SUCCEEDED(hr)) hr = grab->SetCallback(chain.callback, 0);
        SafeRelease(&grab);
      }
      const std::wstring grabberName = L"Sample Grabber " + chain.name;
      const std::wstring rendererName = L"Null Renderer " + chain.name;
      if (SUCCEEDED(hr)) hr = graph->AddFilter(chain.grabber, grabberName.c_str());
      if (SUCCEEDED(hr)) hr = graph->AddFilter(chain.renderer, rendererName.c_str());
      IPin* grabberIn = chain.grabber != nullptr ? FindPin(chain.grabber, PINDIR_INPUT, 0) : nullptr;
      IPin* grabberOut = chain.grabber != nullptr ? FindPin(chain.grabber, PINDIR_OUTPUT, 0) : nullptr;
      IPin* rendererIn = chain.renderer != nullptr ? FindPin(chain.renderer, PINDIR_INPUT, 0) : nullptr;
      if (SUCCEEDED(hr)) hr = graph->ConnectDirect(out, grabberIn, nullptr);
      if (SUCCEEDED(hr)) hr = graph->ConnectDirect(grabberOut, rendererIn, nullptr);
      if (SUCCEEDED(hr)) {
        AM_MEDIA_TYPE mt{};
        if (SUCCEEDED(out->ConnectionMediaType(&mt))) {
          chain.track = lookup.Resolve(chain.name, mt);
          CoTaskMemFree(mt.pbFormat);
          SafeRelease(&mt.pUnk);
        }
      }
      SafeRelease(&grabberIn);
      SafeRelease(&grabberOut);
      SafeRelease(&rendererIn);
      SafeRelease(&out);
      chains.push_back(chain);
      if (!check(hr, "cannot connect a pin through a Sample Grabber to a Null Renderer")) break;
    }
    if (status != 0) break;
    if (chains.empty()) {
      Fail("the splitter has no output pin");
      status = 1;
      break;
    }
    // No clock: the renderers take the samples as fast as they come.
    IMediaFilter* filter = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter)))) {
      filter->SetSyncSource(nullptr);
      filter->Release();
    }
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    IMediaSeeking* seeking = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    std::vector<CGrabberCallback*> callbacks;
    for (const Chain& chain : chains) callbacks.push_back(chain.callback);
    if (control == nullptr || events == nullptr || seeking == nullptr) {
      Fail("the graph lacks a control interface");
      status = 1;
    } else if (check(control->Run(), "Run")) {
      if (hasSeek) {
        for (int i = 0; i < 1000 && chains[0].callback->Count() < 4; ++i) Sleep(10);
        if (chains[0].callback->Count() < 4) {
          Fail("the first pin had no four samples to seek from");
          status = 1;
        }
        SetEvent(hold);
        LONGLONG start = rtSeek;
        check(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              "SetPositions while running");
      }
      if (status == 0 && !WaitForCompletionAndQuiet(events, callbacks, 60000)) {
        Fail("the graph did not complete");
        status = 1;
      }
      control->Stop();
    }
    SafeRelease(&seeking);
    SafeRelease(&events);
    SafeRelease(&control);
  } while (false);

  if (status == 0) {
    for (const Chain& chain : chains) {
      const std::string name = Narrow(chain.name.c_str());
      for (const Event& e : chain.callback->Events()) {
        std::printf("sample pin=%s track=%" PRIu64 " start=%s stop=%s size=%ld flags=%s crc32=%08x\n", name.c_str(),
                    chain.track, Time(e.bHasTime, e.rtStart).c_str(), Time(e.bHasStop, e.rtStop).c_str(),
                    static_cast<long>(e.lSize), Flags(e).c_str(), static_cast<unsigned>(e.crc32));
      }
    }
  }
  std::fflush(stdout);
  for (Chain& chain : chains) {
    SafeRelease(&chain.grabber);
    SafeRelease(&chain.renderer);
  }
  SafeRelease(&graph);
  SafeRelease(&splitter);
  SafeRelease(&source);
  for (Chain& chain : chains) delete chain.callback;
  if (hold != nullptr) CloseHandle(hold);
  return status;
}

// The class of a filter in the graph, and its name there.
bool FilterClass(IBaseFilter* filter, CLSID* clsid, std::wstring* name) {
  FILTER_INFO info{};
  if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
    *name = info.achName;
    SafeRelease(&info.pGraph);
  }
  return SUCCEEDED(filter->GetClassID(clsid));
}

int RenderFile(const char* fileArg) {
  const std::wstring path = Wide(fileArg);
  IGraphBuilder* graph = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph)))) {
    Fail("cannot create the filter graph");
    return 1;
  }
  int status = 0;
  const HRESULT hr = graph->RenderFile(path.c_str(), nullptr);
  if (hr != S_OK) {
    // VFW_S_AUDIO_NOT_RENDERED and the like: something of the file was left unrendered.
    Fail("RenderFile: 0x%08lx", static_cast<unsigned long>(hr));
    status = 1;
  }
  bool splitterFound = false;
  std::string names;
  IEnumFilters* filters = nullptr;
  if (status == 0 && SUCCEEDED(graph->EnumFilters(&filters))) {
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
      CLSID clsid{};
      std::wstring name;
      if (FilterClass(filter, &clsid, &name)) splitterFound = splitterFound || IsEqualCLSID(clsid, kClsidSplitter);
      // The graph enumerates the filters most recently added first.
      names = Narrow(name.c_str()) + (names.empty() ? "" : ", ") + names;
      filter->Release();
    }
    filters->Release();
  }
  if (status == 0 && !splitterFound) {
    Fail("RenderFile did not pick the splitter (filters: %s)", names.c_str());
    status = 1;
  }
  // The file source named the file's type by the registered check bytes: the stream type with
  // the Matroska subtype.
  if (status == 0) {
    const GUID kMatroskaSubtype = {0x25AF2251, 0x56F4, 0x492C, {0x96, 0x39, 0xF5, 0x91, 0x1A, 0x4C, 0xE3, 0xC3}};
    IBaseFilter* splitter = nullptr;
    if (SUCCEEDED(graph->FindFilterByName(L"Norvane MKV Splitter", &splitter)) && splitter != nullptr) {
      IPin* in = FindPin(splitter, PINDIR_INPUT, 0);
      AM_MEDIA_TYPE mt{};
      if (in != nullptr && SUCCEEDED(in->ConnectionMediaType(&mt))) {
        if (!IsEqualGUID(mt.majortype, MEDIATYPE_Stream) || !IsEqualGUID(mt.subtype, kMatroskaSubtype)) {
          Fail("the file source offered %s %s, not the Matroska stream type of the check bytes",
               GuidText(mt.majortype).c_str(), GuidText(mt.subtype).c_str());
          status = 1;
        }
        CoTaskMemFree(mt.pbFormat);
        SafeRelease(&mt.pUnk);
      } else {
        Fail("the splitter's input is not connected");
        status = 1;
      }
      SafeRelease(&in);
      splitter->Release();
    } else {
      Fail("the splitter is not in the graph under its name");
      status = 1;
    }
  }
  if (status == 0) {
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    LONG code = 0;
    if (control == nullptr || events == nullptr || FAILED(control->Run())) {
      Fail("the rendered graph does not run");
      status = 1;
    } else if (events->WaitForCompletion(60000, &code) != S_OK || code != EC_COMPLETE) {
      Fail("the rendered graph did not complete (event 0x%lx)", static_cast<unsigned long>(code));
      status = 1;
    }
    if (control != nullptr) control->Stop();
    SafeRelease(&events);
    SafeRelease(&control);
  }
  if (status == 0) std::printf("rendered: %s; played to EC_COMPLETE\n", names.c_str());
  SafeRelease(&graph);
  return status;
}

int Usage() {
  std::fprintf(stderr,
               "usage: graph_test module MODULE | registered MODULE | unregistered | grab FILE [--seek S] | renderfile FILE | play FILE [--start S] [--stop S] [--rate R] "
               "[--seek-at T:S[,T:S...]] [--seek-via graph|pin] [--runs N] [--seek-between S] [--sta] [--paced] [--render] [--expect-refused] [--stream-select I] [--calls] [--trace N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  // --sta: the application thread is a single-threaded apartment, as a player's window thread is.
  bool sta = false;
  for (int i = 1; i < argc; ++i) sta = sta || std::strcmp(argv[i], "--sta") == 0;
  if (FAILED(CoInitializeEx(nullptr, sta ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED))) {
    std::fprintf(stderr, "graph_test: cannot initialise COM\n");
    return 1;
  }
  // Dumps are compared byte for byte with those made on Linux: no line-end translation.
  _setmode(_fileno(stdout), _O_BINARY);
  int status = 2;
  const std::string command = argv[1];
  if (command == "module" && argc == 3) {
    status = CheckModule(argv[2]);
  } else if (command == "registered" && argc == 3) {
    status = CheckRegistered(argv[2]);
  } else if (command == "unregistered" && argc == 2) {
    status = CheckUnregistered();
  } else if (command == "grab" && (argc == 3 || (argc == 5 && std::strcmp(argv[3], "--seek") == 0))) {
    LONGLONG rtSeek = 0;
    status = argc == 5 && !ParseSeconds(argv[4], &rtSeek) ? 2 : Grab(argv[2], argc == 5, rtSeek);
  } else if (command == "renderfile" && argc == 3) {
    status = RenderFile(argv[2]);
  } else if (command == "play" && argc >= 3) {
    PlayArgs args;
    args.file = argv[2];
    status = 0;
    for (int i = 3; i < argc && status == 0; ++i) {
      const std::string arg = argv[i];
      if ((arg == "--start" || arg == "--stop") && i + 1 < argc) {
        const bool start = arg == "--start";
        if (!ParseSeconds(argv[++i], start ? &args.rtStart : &args.rtStop)) status = 2;
        (start ? args.hasStart : args.hasStop) = true;
      } else if (arg == "--seek-at" && i + 1 < argc) {
        if (g_seeker.HasSeeks() || !g_seeker.Parse(argv[++i])) status = 2;
      } else if (arg == "--switch-at" && i + 1 < argc) {
        if (g_seeker.HasSeeks() || !g_seeker.ParseSwitch(argv[++i])) status = 2;
      } else if (arg == "--runs" && i + 1 < argc) {
        args.runs = std::atoi(argv[++i]);
        if (args.runs < 1 || args.runs > 10) status = 2;
      } else if (arg == "--seek-between" && i + 1 < argc) {
        if (!ParseSeconds(argv[++i], &args.rtSeekBetween)) status = 2;
        args.hasSeekBetween = true;
      } else if (arg == "--rate" && i + 1 < argc) {
        char* end = nullptr;
        args.dRate = std::strtod(argv[++i], &end);
        args.hasRate = true;
        if (end == argv[i] || *end != 0 || !(args.dRate > 0)) status = 2;
      } else if (arg == "--stream-select" && i + 1 < argc) {
        char* end = nullptr;
        const long entry = std::strtol(argv[++i], &end, 10);
        if (end == argv[i] || *end != 0 || entry < 0) status = 2;
        args.streamSelect.push_back(static_cast<LONG>(entry));
      } else if (arg == "--expect-refused") {
        args.expectRefused = true;
      } else if (arg == "--render") {
        args.render = true;
      } else if (arg == "--paced") {
        g_bPaced = true;
      } else if (arg == "--sta") {
        // taken before COM was initialised
      } else if (arg == "--calls") {
        g_calls.Enable();
      } else if (arg == "--trace" && i + 1 < argc) {
        args.traceLevel = static_cast<ULONG>(std::strtoul(argv[++i], nullptr, 10));
      } else if (arg == "--seek-via" && i + 1 < argc) {
        const std::string via = argv[++i];
        if (via != "graph" && via != "pin") status = 2;
        args.seekOnPin = via == "pin";
      } else {
        status = 2;
      }
    }
    status = status == 0 ? Play(args) : Usage();
  } else {
    Usage();
  }
  CoUninitialize();
  return status;
}
