// The class table served through the module entry helpers: class objects, object creation,
// unload accounting, the process attach hook and registration (against the COM runtime's
// registry store and filter mapper, and against small mapper doubles).
#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/com/clsids.h"
#include "platform/comrt/comrt.h"
#include "platform/dshow/dll_entry.h"
#include "platform/os/module.h"

namespace {

NV_DEFINE_GUID(CLSID_QueueTestFilter, 0x5b1f0c2e, 0x1a2b, 0x4c3d, 0x8e, 0x9f, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65);
NV_DEFINE_GUID(CLSID_QueueTestNoMemory, 0x5b1f0c2e, 0x1a2b, 0x4c3d, 0x8e, 0x9f, 0x10, 0x21, 0x32, 0x43, 0x54, 0x66);
NV_DEFINE_GUID(CLSID_QueueTestRefusing, 0x5b1f0c2e, 0x1a2b, 0x4c3d, 0x8e, 0x9f, 0x10, 0x21, 0x32, 0x43, 0x54, 0x67);
// This class is deliberately absent from the class table below. It serves as the unknown class in
// the lookup test and as a plain subtype value in the pin data.
NV_DEFINE_GUID(CLSID_QueueTestOther, 0x5b1f0c2e, 0x1a2b, 0x4c3d, 0x8e, 0x9f, 0x10, 0x21, 0x32, 0x43, 0x54, 0x68);
NV_DEFINE_GUID(MEDIATYPE_QueueTest, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);

// The smallest useful COM object: the base class supplies counting and aggregation, and IPersist
// gives the tests an interface other than IUnknown to ask for. GetClassID then proves that the
// returned pointer really is that interface.
class CTestObject : public CUnknown, public IPersist {
 public:
  CTestObject(LPUNKNOWN pOuter, HRESULT* phr) : CUnknown("test object", pOuter, phr) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // Only IPersist is answered here. Other requests go to the base class, which knows IUnknown
    // and refuses the rest, as the IID_IPin case expects.
    if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP GetClassID(CLSID* pClassID) override {
    *pClassID = CLSID_QueueTestFilter;
    return S_OK;
  }
  static CUnknown* Create(LPUNKNOWN pOuter, HRESULT* phr) { return new (std::nothrow) CTestObject(pOuter, phr); }
};

// Returns no object and leaves the result code alone, so the class factory itself has to turn the
// null into E_OUTOFMEMORY.
CUnknown* CreateNothing(LPUNKNOWN, HRESULT*) { return nullptr; }

// Returns a live object together with a failure code. The factory must then destroy the object and
// pass the code on, which the object count in CreateInstanceAnswers checks.
CUnknown* CreateRefusing(LPUNKNOWN pOuter, HRESULT* phr) {
  CUnknown* p = new CTestObject(pOuter, phr);
  *phr = E_ACCESSDENIED;
  return p;
}

// Filled by InitRoutine in call order. It is shared by the whole test program, so a test that
// reads it clears it first.
std::vector<std::pair<BOOL, CLSID>> g_initCalls;
void InitRoutine(BOOL bLoading, const CLSID* rclsid) { g_initCalls.emplace_back(bLoading, *rclsid); }

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_QueueTest, &GUID_NULL}};
// Two types for one pin, differing only in the subtype, show that registration walks the whole
// list and keeps its order.
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_QueueTest, &CLSID_QueueTestOther},
                                              {&MEDIATYPE_QueueTest, &CLSID_QueueTestFilter}};
// The names are writable arrays because the pin record takes a non-const string pointer.
WCHAR kInputName[] = NV_WIDE("Input");
WCHAR kOutputName[] = NV_WIDE("Output");
// After the name come the rendered, output, zero and many flags. The input pin sets none of them,
// while the output pin sets output and zero, which later shows up as REG_PINFLAG_B_OUTPUT |
// REG_PINFLAG_B_ZERO. The number before each type array must match its length.
const AMOVIESETUP_PIN kPins[] = {
    {kInputName, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kInputTypes},
    {kOutputName, FALSE, TRUE, TRUE, FALSE, &GUID_NULL, nullptr, 2, kOutputTypes},
};
// The merit 0x00600001 is 6291457 in decimal, the form in which the mapper logs show it.
const AMOVIESETUP_FILTER kSetup = {&CLSID_QueueTestFilter, NV_WIDE("Queue Test Filter"), 0x00600001, 2, kPins,
                                   nullptr};

// Counts the module's live objects relative to the start of a test.
struct ObjectCount {
  // Read when the object is constructed, so it must be declared before whatever is to be counted
  // and after whatever is not.
  LONG base = CBaseObject::ObjectsActive();
  LONG Delta() const { return CBaseObject::ObjectsActive() - base; }
};

// Hands over one reference, which the caller releases. On failure the expectation is recorded and
// null comes back.
IClassFactory* Factory(REFCLSID clsid) {
  IClassFactory* f = nullptr;
  EXPECT_EQ(AMovieDllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
  return f;
}

// An outer object for aggregation; its own methods are never reached in these tests.
struct OuterUnknown : IUnknown {
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The object lives on the stack and is not counted; the fixed return values merely look like a
  // living object.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
};

}  // namespace

// Defined outside the unnamed namespace because the module entry helpers find the table by its
// external name. Only the first entry has an init routine and setup data, so the other two also
// show that null fields are skipped.
CFactoryTemplate g_Templates[] = {
    {NV_WIDE("Queue Test Filter"), &CLSID_QueueTestFilter, CTestObject::Create, InitRoutine, &kSetup},
    {NV_WIDE("Queue Test No Memory"), &CLSID_QueueTestNoMemory, CreateNothing, nullptr, nullptr},
    {NV_WIDE("Queue Test Refusing"), &CLSID_QueueTestRefusing, CreateRefusing, nullptr, nullptr},
};
// Must equal the number of entries above, since the helpers cannot work out the length of the
// array themselves.
int g_cTemplates = 3;

namespace {

TEST(ClassFactory, DllGetClassObjectAnswers) {
  struct Case {
    const CLSID* clsid;
    const IID* iid;
    HRESULT hr;
  };
  // The interface is asked of the class object, not of the filter. IPersist is therefore refused
  // here, although the objects that the factory creates do support it.
  const Case cases[] = {
      {&CLSID_QueueTestFilter, &IID_IClassFactory, S_OK},
      {&CLSID_QueueTestFilter, &IID_IUnknown, S_OK},
      {&CLSID_QueueTestFilter, &IID_IPersist, E_NOINTERFACE},
      {&CLSID_QueueTestOther, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
  };
  ObjectCount count;
  for (const Case& c : cases) {
    // Starts as a non-null value, so a failing call passes only if it really clears the result.
    void* pv = &count;
    EXPECT_EQ(AMovieDllGetClassObject(*c.clsid, *c.iid, &pv), c.hr);
    EXPECT_EQ(pv == nullptr, FAILED(c.hr));
    if (pv != nullptr) static_cast<IUnknown*>(pv)->Release();
  }
  EXPECT_EQ(AMovieDllGetClassObject(CLSID_QueueTestFilter, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(count.Delta(), 0);
}

TEST(ClassFactory, CreateInstanceAnswers) {
  OuterUnknown outer;
  struct Case {
    const CLSID* clsid;
    IUnknown* outer;
    const IID* iid;
    HRESULT hr;
  };
  // Under aggregation only IUnknown may be requested, because the outer object needs the inner
  // one's own IUnknown; asking for IPersist with an outer gives CLASS_E_NOAGGREGATION. The last
  // two rows cover a creator that returns null and one that returns an object with an error.
  const Case cases[] = {
      {&CLSID_QueueTestFilter, nullptr, &IID_IPersist, S_OK},
      {&CLSID_QueueTestFilter, nullptr, &IID_IUnknown, S_OK},
      {&CLSID_QueueTestFilter, nullptr, &IID_IPin, E_NOINTERFACE},
      {&CLSID_QueueTestFilter, &outer, &IID_IPersist, CLASS_E_NOAGGREGATION},
      {&CLSID_QueueTestFilter, &outer, &IID_IUnknown, S_OK},
      {&CLSID_QueueTestNoMemory, nullptr, &IID_IUnknown, E_OUTOFMEMORY},
      {&CLSID_QueueTestRefusing, nullptr, &IID_IUnknown, E_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    // Labels a failure with the index of its row in the table.
    SCOPED_TRACE(&c - cases);
    IClassFactory* factory = Factory(*c.clsid);
    ASSERT_NE(factory, nullptr);
    // Taken after the factory exists, so a difference of 1 stands for the created object alone.
    ObjectCount count;
    void* pv = &count;
    EXPECT_EQ(factory->CreateInstance(c.outer, *c.iid, &pv), c.hr);
    if (SUCCEEDED(c.hr)) {
      ASSERT_NE(pv, nullptr);
      EXPECT_EQ(count.Delta(), 1);
      if (*c.iid == IID_IPersist) {
        CLSID clsid{};
        // The cast from void* is valid because the pointer was returned for exactly this
        // interface.
        static_cast<IPersist*>(pv)->GetClassID(&clsid);
        EXPECT_EQ(clsid, CLSID_QueueTestFilter);
      }
      static_cast<IUnknown*>(pv)->Release();
    } else {
      EXPECT_EQ(pv, nullptr);
    }
    // Every object made, kept or refused, is gone again.
    EXPECT_EQ(count.Delta(), 0);
    factory->Release();
  }
  IClassFactory* factory = Factory(CLSID_QueueTestFilter);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
  factory->Release();
}

// DllCanUnloadNow says S_FALSE while a class factory, an object or a server lock exists.
TEST(ClassFactory, CanUnloadNowAccounting) {
  // The checks below use the absolute state rather than a difference, so objects leaked by an
  // earlier test would make them fail.
  ASSERT_EQ(CBaseObject::ObjectsActive(), 0);
  EXPECT_EQ(AMovieDllCanUnloadNow(), S_OK);
  IClassFactory* factory = Factory(CLSID_QueueTestFilter);
  EXPECT_EQ(AMovieDllCanUnloadNow(), S_FALSE);
  IUnknown* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  // Locked twice, so that one unlock must not be enough: the lock is a count, not a switch.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  object->Release();
  // Factory and object are both gone by now, and only the two locks still hold the module.
  EXPECT_EQ(AMovieDllCanUnloadNow(), S_FALSE);
  EXPECT_TRUE(CClassFactory::IsLocked());
  // The locks were taken through a factory that no longer exists. That a new one can undo them
  // shows the count belongs to the class, not to the instance.
  factory = Factory(CLSID_QueueTestFilter);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_FALSE(CClassFactory::IsLocked());
  EXPECT_EQ(AMovieDllCanUnloadNow(), S_OK);
}

TEST(DllEntry, ProcessAttachAndDetachRunInitRoutines) {
  g_initCalls.clear();
  HINSTANCE self = NvThisModule();
  EXPECT_TRUE(DllEntryPoint(self, DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(g_hInst, self);
  // A thread attach must not reach the init routines; the log below holds two calls, not three.
  EXPECT_TRUE(DllEntryPoint(self, DLL_THREAD_ATTACH, nullptr));
  EXPECT_TRUE(DllEntryPoint(self, DLL_PROCESS_DETACH, nullptr));
  ASSERT_EQ(g_initCalls.size(), 2u);
  // TRUE marks loading and FALSE unloading, each with the class of the one table entry that has a
  // routine.
  EXPECT_EQ(g_initCalls[0], std::make_pair(TRUE, CLSID_QueueTestFilter));
  EXPECT_EQ(g_initCalls[1], std::make_pair(FALSE, CLSID_QueueTestFilter));
}

// ---- registration ---------------------------------------------------------------------------

// The REG_SZ value `name` (null: default) of HKEY_CLASSES_ROOT\key, or "<missing>".
std::u16string ReadString(const std::u16string& key, const WCHAR* name) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return u"<missing>";
  WCHAR buffer[1024] = {};
  // The size is passed in bytes, not characters. The buffer starts zeroed, so a value shorter than
  // it ends in a null.
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  LONG r = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(h);
  // A value of another type counts as missing too, so a comparison with the expected text also
  // checks that REG_SZ was written.
  if (r != ERROR_SUCCESS || type != REG_SZ) return u"<missing>";
  return std::u16string(buffer);
}

std::u16string ClassKey(REFCLSID clsid) {
  // The text form of a GUID takes 38 characters and a terminator, which fits into 40.
  WCHAR text[40];
  StringFromGUID2(clsid, text, 40);
  return u"CLSID\\" + std::u16string(text);
}

std::u16string ModulePath() {
  WCHAR path[4096];
  DWORD n = GetModuleFileNameW(NvThisModule(), path, 4096);
  // Built from the returned length, which does not include the terminator.
  return std::u16string(path, n);
}

// Points the COM runtime at a registry store of the test's own.
struct Registration : ::testing::Test {
  void SetUp() override {
    // The process id keeps test programs that run at the same time from sharing a store.
    path = ::testing::TempDir() + "platform_queue_registry_" + std::to_string(getpid());
    std::remove(path.c_str());
    NvComSetRegistryPath(path.c_str());
    // Clears a module handle that the attach test may have left, so registration has to find the
    // module path without one.
    g_hInst = nullptr;
  }
  void TearDown() override {
    NvComSetRegistryPath(nullptr);
    std::remove(path.c_str());
  }
  // The result points into the caller's vector and is valid only until that vector is changed,
  // which is why the test finishes with it before clearing the list.
  const NvRegisteredFilter* Find(std::vector<NvRegisteredFilter>& filters) {
    for (const NvRegisteredFilter& f : filters) {
      if (f.clsid == CLSID_QueueTestFilter) return &f;
    }
    return nullptr;
  }
  std::string path;
};

TEST_F(Registration, RegisterAndUnregisterThroughTheRuntime) {
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  const std::u16string key = ClassKey(CLSID_QueueTestFilter);
  EXPECT_EQ(ReadString(key, nullptr), u"Queue Test Filter");
  EXPECT_EQ(ReadString(key + u"\\InprocServer32", nullptr), ModulePath());
  EXPECT_EQ(ReadString(key + u"\\InprocServer32", NV_WIDE("ThreadingModel")), u"Both");
  // An entry without setup data still gets its class key; it is just not passed to the filter
  // mapper.
  EXPECT_EQ(ReadString(ClassKey(CLSID_QueueTestNoMemory), nullptr), u"Queue Test No Memory");

  std::vector<NvRegisteredFilter> filters;
  ASSERT_EQ(NvListRegisteredFilters(&filters), S_OK);
  const NvRegisteredFilter* f = Find(filters);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->name, "Queue Test Filter");
  EXPECT_EQ(f->merit, 0x00600001u);
  EXPECT_EQ(f->category, CLSID_LegacyAmFilterCategory);
  ASSERT_EQ(f->pins.size(), 2u);
  EXPECT_EQ(f->pins[0].name, "Input");
  EXPECT_EQ(f->pins[0].flags, 0u);
  ASSERT_EQ(f->pins[0].types.size(), 1u);
  EXPECT_EQ(f->pins[0].types[0].major, MEDIATYPE_QueueTest);
  EXPECT_EQ(f->pins[1].name, "Output");
  // Comes from the two TRUE values in the output pin's setup record.
  EXPECT_EQ(f->pins[1].flags, static_cast<DWORD>(REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_ZERO));
  ASSERT_EQ(f->pins[1].types.size(), 2u);
  EXPECT_EQ(f->pins[1].types[1].minor, CLSID_QueueTestFilter);

  ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  EXPECT_EQ(ReadString(key, nullptr), u"<missing>");
  filters.clear();
  ASSERT_EQ(NvListRegisteredFilters(&filters), S_OK);
  EXPECT_EQ(Find(filters), nullptr);
  // Unregistering what is not registered is not a failure.
  EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
}

// ---- mapper doubles -------------------------------------------------------------------------

// A class object for one mapper double, registered with the runtime in place of the system's.
template <typename T>
struct SingleFactory : IClassFactory {
  explicit SingleFactory(T* object) : m_object(object) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = this;
      // No reference is counted on the way out, since AddRef and Release are fixed and the owner
      // decides the lifetime.
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    // A null object makes the class look unregistered, which is how a test takes one of the
    // mappers away.
    if (m_object == nullptr) {
      *ppv = nullptr;
      return REGDB_E_CLASSNOTREG;
    }
    // The query adds the caller's reference to the shared double, so each creation returns the
    // same object and its log keeps growing.
    return m_object->QueryInterface(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
  T* m_object;
};

// Cuts each character down to one byte, which is enough for the ASCII names used here. A null
// pointer gives an empty string.
std::string Narrow(const WCHAR* text) {
  std::string s;
  for (; text != nullptr && *text != 0; ++text) s.push_back(static_cast<char>(*text));
  return s;
}

// The new mapper: records what RegisterFilter got and answers a scripted result.
struct FakeMapper2 : IFilterMapper2 {
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = (riid == IID_IUnknown || riid == IID_IFilterMapper2) ? this : nullptr;
    if (*ppv == nullptr) return E_NOINTERFACE;
    ++refs;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP UnregisterFilter(const CLSID*, LPCOLESTR, REFCLSID) override {
    // Registration and unregistration answer with the same scripted result, so a test changes it
    // between calls to choose what the caller sees.
    log.push_back("unregister");
    return result;
  }
  STDMETHODIMP RegisterFilter(REFCLSID, LPCWSTR name, IMoniker**, const CLSID* category, LPCOLESTR,
                              const REGFILTER2* rf2) override {
    log.push_back("register " + Narrow(name) + " v" + std::to_string(rf2->dwVersion) + " merit " +
                  std::to_string(rf2->dwMerit) + " pins " + std::to_string(rf2->cPins) +
                  (*category == CLSID_LegacyAmFilterCategory ? " legacy" : " other"));
    return result;
  }
  STDMETHODIMP EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*, const REGPINMEDIUM*,
                                   const CLSID*, BOOL, BOOL, DWORD, const GUID*, const REGPINMEDIUM*,
                                   const CLSID*) override {
    return E_NOTIMPL;
  }
  HRESULT result = S_OK;
  // Starts at 1 for the test's own hold. A count of 1 at the end proves that the registration code
  // released every mapper pointer it obtained.
  int refs = 1;
  std::vector<std::string> log;
};

// The old mapper: logs the calls that describe the filter.
struct FakeMapper1 : IFilterMapper {
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = (riid == IID_IUnknown || riid == IID_IFilterMapper) ? this : nullptr;
    if (*ppv == nullptr) return E_NOINTERFACE;
    ++refs;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  STDMETHODIMP RegisterFilter(CLSID, LPCWSTR name, DWORD merit) override {
    log.push_back("filter " + Narrow(name) + " " + std::to_string(merit));
    return S_OK;
  }
  STDMETHODIMP RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) override { return E_NOTIMPL; }
  STDMETHODIMP RegisterPin(CLSID, LPCWSTR name, BOOL, BOOL output, BOOL, BOOL, CLSID, LPCWSTR) override {
    // Pins and types are logged in the order of the calls, which lets a test check that each pin
    // is followed by its own types.
    log.push_back("pin " + Narrow(name) + (output ? " out" : " in"));
    return S_OK;
  }
  STDMETHODIMP RegisterPinType(CLSID, LPCWSTR name, CLSID major, CLSID) override {
    log.push_back("type " + Narrow(name) + (major == MEDIATYPE_QueueTest ? " test" : " ?"));
    return S_OK;
  }
  STDMETHODIMP UnregisterFilter(CLSID) override {
    log.push_back("unregister");
    // A failing answer that registration has to tolerate: the calls in the old-mapper test still
    // return S_OK.
    return static_cast<HRESULT>(0x80070002u);
  }
  STDMETHODIMP UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
  STDMETHODIMP UnregisterPin(CLSID, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP EnumMatchingFilters(IEnumRegFilters**, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL, CLSID,
                                   CLSID) override {
    return E_NOTIMPL;
  }
  int refs = 1;
  std::vector<std::string> log;
};

// Registers the doubles as the mapper classes for the lifetime of the object.
template <typename T2>
struct MapperOverride {
  MapperOverride(T2* mapper2, FakeMapper1* mapper1) : f2(mapper2), f1(mapper1) {
    // The runtime must be initialised before class objects are registered, and the destructor
    // undoes both in the reverse order.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(CoRegisterClassObject(CLSID_FilterMapper2, &f2, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &c2), S_OK);
    EXPECT_EQ(CoRegisterClassObject(CLSID_FilterMapper, &f1, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &c1), S_OK);
  }
  ~MapperOverride() {
    // The runtime was given the addresses of the member factories, so they are revoked while those
    // members still exist.
    CoRevokeClassObject(c2);
    CoRevokeClassObject(c1);
    CoUninitialize();
  }
  SingleFactory<T2> f2;
  SingleFactory<FakeMapper1> f1;
  DWORD c2 = 0;
  DWORD c1 = 0;
};

TEST_F(Registration, RecordHandedToTheMapperAndItsFailureReturned) {
  FakeMapper2 mapper;
  // The old mapper is registered with a null object, so falling back to it could not succeed
  // unnoticed.
  MapperOverride<FakeMapper2> override(&mapper, nullptr);
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  // Any ordinary error from the mapper must come back unchanged, on registration as well as on
  // unregistration.
  mapper.result = E_ACCESSDENIED;
  EXPECT_EQ(AMovieDllRegisterServer2(TRUE), E_ACCESSDENIED);
  EXPECT_EQ(AMovieDllRegisterServer2(FALSE), E_ACCESSDENIED);
  // This one code is taken as success when unregistering, unlike E_ACCESSDENIED just before.
  mapper.result = static_cast<HRESULT>(0x80070002u);
  EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  // Four calls give four entries: with the new mapper a registration is a single call, without an
  // unregister before it.
  EXPECT_EQ(mapper.log, (std::vector<std::string>{"register Queue Test Filter v1 merit 6291457 pins 2 legacy",
                                                  "register Queue Test Filter v1 merit 6291457 pins 2 legacy",
                                                  "unregister", "unregister"}));
  EXPECT_EQ(mapper.refs, 1);
}

TEST_F(Registration, OldMapperWhenTheNewOneIsMissing) {
  FakeMapper1 mapper;
  // Creating the new mapper now fails, which sends registration down the path of the old
  // interface.
  MapperOverride<FakeMapper2> override(nullptr, &mapper);
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  // The old interface takes the record piece by piece. A previous registration is removed first,
  // then come the filter, each pin and that pin's types, so the output pin is followed by two type
  // lines.
  EXPECT_EQ(mapper.log, (std::vector<std::string>{"unregister", "filter Queue Test Filter 6291457", "pin Input in",
                                                  "type Input test", "pin Output out", "type Output test",
                                                  "type Output test"}));
  // The class keys are written whichever mapper is used.
  EXPECT_EQ(ReadString(ClassKey(CLSID_QueueTestFilter), nullptr), u"Queue Test Filter");
  mapper.log.clear();
  ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  EXPECT_EQ(mapper.log, (std::vector<std::string>{"unregister"}));
  EXPECT_EQ(mapper.refs, 1);
}

}  // namespace
