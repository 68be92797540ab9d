// Initialisation, host class objects, in-process servers loaded through their registration, the
// filter mapper, and GUID text.
#include <cstring>
#include <thread>

#include "platform/com/clsids.h"
#include "platform/com/strmif.h"
#include "tests/platform_comrt/comrt_fixture.h"
#include "tests/platform_comrt/test_module.h"

namespace nv::test {
namespace {

using ::testing::Test;

// Exercises the COM runtime from initialisation to unloading: a class is registered by the host or
// through the registry, creation finds it there and loads its module if needed, and
// CoFreeUnusedLibraries lets the module go once its objects and factories are released. The mapper
// tests write filter records through IFilterMapper2 and read them back with
// NvListRegisteredFilters. Initialisation is counted across the process, so ComrtInit runs without
// the ComrtTest fixture and needs to start with no thread initialised. The other suites that
// create objects rely on that fixture for a ready runtime.
NV_DEFINE_GUID(kOtherClsid, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);

// Widens byte by byte, which is right for ASCII: a UTF-8 character of two bytes would become two
// separate units.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string GuidText(const GUID& g) {
  // 38 characters and the terminator: 32 hex digits, 4 hyphens and 2 braces. StringFromGUID2
  // counts the zero in its result, hence the 39 on both sides.
  OLECHAR text[39];
  EXPECT_EQ(StringFromGUID2(g, text, 39), 39);
  return text;
}

// Writes CLSID\{clsid}\InprocServer32 = path, as a module's registration does.
void RegisterServerPath(const GUID& clsid, const std::string& path) {
  const std::u16string value = Wide(path);
  // Stores the path as the default value of InprocServer32 and makes the missing keys above it. A
  // failed ASSERT leaves this helper alone, and the calling test carries on.
  ASSERT_EQ(RegSetValueW(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32").c_str(), REG_SZ,
                         value.c_str(), 0),
            ERROR_SUCCESS);
}

const NvRegisteredFilter* FindFilter(const std::vector<NvRegisteredFilter>& filters, const GUID& clsid) {
  for (const auto& f : filters) {
    // The result points into the caller's vector, so it is good until that vector is refilled or
    // destroyed.
    if (f.clsid == clsid) return &f;
  }
  return nullptr;
}

// Runs a module entry point the way a registration tool does: load by path, call, unload.
HRESULT CallEntryPoint(const char* name) {
  // RTLD_NOW resolves the module's symbols at load, so an unresolved function fails here and not
  // in the middle of a call. RTLD_LOCAL keeps its names from serving other libraries.
  void* handle = ::dlopen(NV_TEST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return E_FAIL;
  auto entry = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, name));
  // A missing entry point becomes E_FAIL instead of an early return, so the handle is closed on
  // this path too. The result is taken before the unload, since the function's code may be gone
  // after it.
  const HRESULT hr = entry != nullptr ? entry() : E_FAIL;
  ::dlclose(handle);
  return hr;
}

TEST(ComrtInit, CountsPerThreadAndRefusesUninitialisedCreation) {
  IUnknown* object = nullptr;
  // Nothing has initialised the process yet, so even a class built into the runtime is refused,
  // and the output is null.
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  CoUninitialize();  // without an initialisation: nothing happens

  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // A second initialisation on the same thread answers S_FALSE but still counts, so two
  // CoUninitialize calls are needed to balance the pair.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  // Another thread of an initialised process may create objects.
  HRESULT other = E_FAIL;
  std::thread([&] {
    IUnknown* o = nullptr;
    other = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&o));
    if (o != nullptr) o->Release();
  }).join();
  EXPECT_EQ(other, S_OK);
  // The count goes from 2 to 1, so the class object below is still available.
  CoUninitialize();
  EXPECT_EQ(CoGetClassObject(CLSID_FilterMapper2, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  // The factory is released while the runtime is still initialised; the next CoUninitialize takes
  // the count from 1 to 0 and the same request is then refused.
  object->Release();
  CoUninitialize();
  EXPECT_EQ(CoGetClassObject(CLSID_FilterMapper2, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&object)),
            CO_E_NOTINITIALIZED);
  // A thread that ends without CoUninitialize no longer counts.
  std::thread([] { CoInitialize(nullptr); }).join();
  // The finished thread initialised once and did not undo it. Had its count stayed behind, the
  // process would still pass as initialised and this call would succeed.
  EXPECT_EQ(CoGetClassObject(CLSID_FilterMapper2, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&object)),
            CO_E_NOTINITIALIZED);
}

TEST(ComrtTaskMemory, AllocatesReallocatesAndFrees) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(4));
  ASSERT_NE(p, nullptr);
  // Four bytes, so the zero is copied along and the string can be compared after the block has
  // grown and possibly moved.
  std::memcpy(p, "abc", 4);
  p = static_cast<char*>(CoTaskMemRealloc(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abc");
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
  void* zero = CoTaskMemAlloc(0);  // a valid, freeable pointer
  EXPECT_NE(zero, nullptr);
  CoTaskMemFree(zero);
}

TEST(ComrtGuidText, RoundTripAndMalformedText) {
  // The first three fields are numbers and print with their high digits first. The last eight are
  // single bytes printed in order, two before the final hyphen and six after it.
  const GUID g = {0x58DBF268, 0x84B8, 0x476E, {0xB5, 0x98, 0x6C, 0x6D, 0xEA, 0x43, 0xDE, 0xCC}};
  OLECHAR text[39];
  ASSERT_EQ(StringFromGUID2(g, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{58DBF268-84B8-476E-B598-6C6DEA43DECC}");
  // One character short of the room needed: there is space for the text but not for its zero, and
  // the answer is 0 rather than a cut-off string.
  EXPECT_EQ(StringFromGUID2(g, text, 38), 0);
  GUID back{};
  // Lower-case digits are read as well, although the output above is in upper case.
  ASSERT_EQ(CLSIDFromString(u"{58dbf268-84b8-476e-b598-6c6dea43decc}", &back), S_OK);
  EXPECT_EQ(back, g);
  // One fault at a time: no text, no braces, no closing brace, a wrong separator, a digit beyond F
  // and text after the closing brace. The last one shows that the whole string has to match, not
  // just its beginning.
  for (const char16_t* bad : {u"", u"58DBF268-84B8-476E-B598-6C6DEA43DECC", u"{58DBF268-84B8-476E-B598-6C6DEA43DECC",
                              u"{58DBF268x84B8-476E-B598-6C6DEA43DECC}", u"{58DBF268-84B8-476E-B598-6C6DEA43DECG}",
                              u"{58DBF268-84B8-476E-B598-6C6DEA43DECC}x"}) {
    // Narrowing the text is for the failure message alone.
    EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
  }
  EXPECT_EQ(CLSIDFromString(nullptr, &back), E_POINTER);
}

using ComrtClassObjects = ComrtTest;

TEST_F(ComrtClassObjects, HostRegisteredFactory) {
  // Lives on the stack, so the runtime's reference has to be given back before the test ends.
  // CoRevokeClassObject does that below, and refs returning to 0 confirms it.
  CountingFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kOtherClsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(factory.refs, 1);  // the runtime's reference

  IUnknown* object = nullptr;
  ASSERT_EQ(CoCreateInstance(kOtherClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
            S_OK);
  // One object exists, made through the registered factory without any registry entry or module.
  // Releasing it brings the count back to 0.
  EXPECT_EQ(factory.live, 1);
  object->Release();
  EXPECT_EQ(factory.live, 0);

  // The marker value shows that a failed request for an interface sets the output to null instead
  // of leaving it as it was.
  IPersist* persist = reinterpret_cast<IPersist*>(1);
  EXPECT_EQ(CoCreateInstance(kOtherClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, reinterpret_cast<void**>(&persist)),
            E_NOINTERFACE);
  EXPECT_EQ(persist, nullptr);
  // The factory serves here merely as a non-null outer object, which asks for aggregation.
  EXPECT_EQ(CoCreateInstance(kOtherClsid, &factory, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(kOtherClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);  // registered for another context
  EXPECT_EQ(CoCreateInstance(kOtherClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);

  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(factory.refs, 0);
  // The cookie was used up by the first revocation, so a second one finds nothing to revoke.
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  EXPECT_EQ(CoCreateInstance(kOtherClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoRegisterClassObject(kOtherClsid, nullptr, CLSCTX_INPROC_SERVER, 0, &cookie), E_POINTER);
}

TEST_F(ComrtClassObjects, ModuleRegisteredLoadedListedAndUnloaded) {
  // The module connects to this host class while it loads, as its diagnostic connection does.
  CountingFactory service;
  DWORD cookie = 0;
  // Registered before the module is first loaded, so the module finds it. The counts in service
  // then show from outside when the module connects and when it lets go.
  ASSERT_EQ(CoRegisterClassObject(kHostServiceClsid, &service, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);

  IPersist* probe = nullptr;
  EXPECT_EQ(CoCreateInstance(kProbeClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, reinterpret_cast<void**>(&probe)),
            REGDB_E_CLASSNOTREG);

  // Loads the module by hand, lets it write its registration and closes it. The runtime's own
  // loading is not involved, which the next check needs: after dlclose no mapping may remain.
  ASSERT_EQ(CallEntryPoint("DllRegisterServer"), S_OK);
  ASSERT_FALSE(ModuleMapped(NV_TEST_MODULE_PATH)) << "the module must be unloadable";
  // One connection was made during that short load and is released again by the time the module is
  // gone.
  EXPECT_EQ(service.created, 1);
  EXPECT_EQ(service.live, 0);  // its static destructor released the service

  std::vector<NvRegisteredFilter> filters;
  ASSERT_EQ(NvListRegisteredFilters(&filters), S_OK);
  // Points into filters, which stays unchanged until the checks on this record are done.
  const NvRegisteredFilter* f = FindFilter(filters, kProbeClsid);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->name, "Probe Filter");
  EXPECT_EQ(f->merit, kProbeMerit);
  EXPECT_EQ(f->category, CLSID_LegacyAmFilterCategory);
  EXPECT_EQ(f->module, NV_TEST_MODULE_PATH);
  // The pins come back in the order the module gave them, with their types and flags. This covers
  // the whole way from the module's registration data through the registry to the listing.
  ASSERT_EQ(f->pins.size(), 2u);
  EXPECT_EQ(f->pins[0].name, "In");
  EXPECT_EQ(f->pins[0].flags, 0u);
  ASSERT_EQ(f->pins[0].types.size(), 1u);
  EXPECT_EQ(f->pins[0].types[0].major, kProbeMajor);
  EXPECT_EQ(f->pins[0].types[0].minor, kProbeMinorA);
  EXPECT_EQ(f->pins[1].name, "Out");
  EXPECT_EQ(f->pins[1].flags, DWORD{REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_ZERO});
  ASSERT_EQ(f->pins[1].types.size(), 2u);
  EXPECT_EQ(f->pins[1].types[1].minor, kProbeMinorB);

  // Creation loads the module through its registration.
  ASSERT_EQ(CoCreateInstance(kProbeClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, reinterpret_cast<void**>(&probe)),
            S_OK);
  CLSID clsid{};
  EXPECT_EQ(probe->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, kProbeClsid);
  EXPECT_EQ(NvComLoadedLibraryCount(), 1u);
  EXPECT_TRUE(ModuleMapped(NV_TEST_MODULE_PATH));
  // The runtime loaded the module afresh, so it connected to the host service again. The
  // connection lasts as long as the module stays loaded.
  EXPECT_EQ(service.live, 1);

  // A second object comes from the module already loaded.
  IUnknown* second = nullptr;
  ASSERT_EQ(CoCreateInstance(kProbeClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&second)),
            S_OK);
  EXPECT_EQ(NvComLoadedLibraryCount(), 1u);

  // Live objects keep it loaded; the last release lets CoFreeUnusedLibraries unload it.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ModuleMapped(NV_TEST_MODULE_PATH));
  // The first of two objects goes. The second still holds the module, so the call after this must
  // leave it mapped.
  probe->Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ModuleMapped(NV_TEST_MODULE_PATH));
  second->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(NvComLoadedLibraryCount(), 0u);
  EXPECT_FALSE(ModuleMapped(NV_TEST_MODULE_PATH));
  // The unload ran the module's static destructor, which gave the service back.
  EXPECT_EQ(service.live, 0);

  // A held class factory also keeps it loaded.
  IClassFactory* factory = nullptr;
  // No object is created this time; the reference to the factory is the one thing that holds the
  // module.
  ASSERT_EQ(CoGetClassObject(kProbeClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ModuleMapped(NV_TEST_MODULE_PATH));
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleMapped(NV_TEST_MODULE_PATH));

  ASSERT_EQ(CallEntryPoint("DllUnregisterServer"), S_OK);
  ASSERT_EQ(NvListRegisteredFilters(&filters), S_OK);
  EXPECT_EQ(FindFilter(filters, kProbeClsid), nullptr);
  EXPECT_EQ(CoCreateInstance(kProbeClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, reinterpret_cast<void**>(&probe)),
            REGDB_E_CLASSNOTREG);
  // Done while service still exists, as the runtime would otherwise keep a reference to a factory
  // that has gone out of scope.
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(ComrtClassObjects, AModuleIsNotUnloadedWhileItCallsTheUnloading) {
  ASSERT_EQ(CallEntryPoint("DllRegisterServer"), S_OK);
  IUnknown* probe = nullptr;
  ASSERT_EQ(CoCreateInstance(kProbeClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&probe)),
            S_OK);
  probe->Release();  // nothing keeps it loaded but the runtime now
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so this confirms
  // that the runtime still holds it and does not load it anew. The handle adds a reference, which
  // is closed once the function has been looked up.
  void* handle = ::dlopen(NV_TEST_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto inside = reinterpret_cast<int (*)()>(::dlsym(handle, "ProbeFreeLibrariesFromInside"));
  ::dlclose(handle);  // only the runtime's reference is left
  ASSERT_NE(inside, nullptr);
  // The function asks for the unloading from the module's own code. If the module were unmapped
  // during that call, there would be no code left to return to, so coming back with the expected
  // value is the proof.
  EXPECT_EQ(inside(), 7);
  EXPECT_TRUE(ModuleMapped(NV_TEST_MODULE_PATH));
  CoFreeUnusedLibraries();  // from outside the module it goes
  EXPECT_FALSE(ModuleMapped(NV_TEST_MODULE_PATH));
  ASSERT_EQ(CallEntryPoint("DllUnregisterServer"), S_OK);
}

TEST_F(ComrtClassObjects, ModuleLoadFailures) {
  struct Case {
    const char* label;
    std::string path;
    HRESULT expected;
  };
  // The cases fail at different stages: the file cannot be loaded, the library loads but lacks the
  // entry point, or the entry point refuses the class. The error code tells which stage was
  // reached.
  const Case cases[] = {
      {"missing file", m_dir + "/no-such-module.so", CO_E_DLLNOTFOUND},
      {"not a module", m_dir + "/registry", CO_E_DLLNOTFOUND},
      {"no DllGetClassObject", NV_COMRT_PATH, CO_E_ERRORINDLL},
      {"module without the class", NV_TEST_MODULE_PATH, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const auto& c : cases) {
    // Every case uses the same class, so the path written here replaces the one before it.
    RegisterServerPath(kOtherClsid, c.path);
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(CoCreateInstance(kOtherClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              c.expected)
        << c.label;
    EXPECT_EQ(object, nullptr) << c.label;
  }
  // Only the module loaded; and it unloads, holding no object.
  EXPECT_EQ(NvComLoadedLibraryCount(), 1u);
  CoFreeUnusedLibraries();
  EXPECT_EQ(NvComLoadedLibraryCount(), 0u);
  // Only in-process servers are found through the registry.
  IUnknown* object = nullptr;
  // The class is still registered with the path of the last case, so the refusal comes from the
  // requested context and not from a missing entry.
  EXPECT_EQ(CoCreateInstance(kOtherClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
}


class MapperTest : public ComrtTest {
 protected:
  void SetUp() override {
    // The base runs first, since creating the mapper needs an initialised runtime. TearDown goes
    // the other way and releases the mapper before the base cleans up.
    ComrtTest::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void**>(&m_mapper)),
              S_OK);
  }
  void TearDown() override {
    // Null when SetUp failed before the mapper was made; TearDown runs in that case as well.
    if (m_mapper != nullptr) m_mapper->Release();
    ComrtTest::TearDown();
  }
  std::vector<NvRegisteredFilter> List() {
    std::vector<NvRegisteredFilter> filters;
    EXPECT_EQ(NvListRegisteredFilters(&filters), S_OK);
    return filters;
  }
  IFilterMapper2* m_mapper = nullptr;
};

TEST_F(MapperTest, VersionTwoPinsAndReRegistration) {
  // A type with a major GUID and no minor one. The listing shows the missing minor as GUID_NULL.
  const REGPINTYPES types[] = {{&kProbeMajor, nullptr}};
  const REGFILTERPINS2 pins[] = {
      {REG_PINFLAG_B_RENDERER, 0, 1, types, 0, nullptr, nullptr},
      {REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_MANY, 3, 0, nullptr, 0, nullptr, &kProbeMinorA},
  };
  REGFILTER2 rf2{};
  // The version chooses which half of the structure's union is read: 2 means cPins2 and rgPins2,
  // while 1 means cPins and rgPins as in the tests below.
  rf2.dwVersion = 2;
  rf2.dwMerit = 0x200000;
  rf2.cPins2 = 2;
  rf2.rgPins2 = pins;
  // No moniker is handed out. The marker shows that the output is cleared all the same, and the
  // second registration passes null to show that it may be left out.
  IMoniker* moniker = reinterpret_cast<IMoniker*>(1);
  ASSERT_EQ(m_mapper->RegisterFilter(kOtherClsid, u"Other", &moniker, nullptr, nullptr, &rf2), S_OK);
  EXPECT_EQ(moniker, nullptr);

  auto filters = List();
  const NvRegisteredFilter* f = FindFilter(filters, kOtherClsid);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->name, "Other");
  EXPECT_EQ(f->merit, 0x200000u);
  // This class has no InprocServer32 entry, so there is a record but no module to name.
  EXPECT_TRUE(f->module.empty());
  ASSERT_EQ(f->pins.size(), 2u);
  EXPECT_EQ(f->pins[0].flags, DWORD{REG_PINFLAG_B_RENDERER});
  ASSERT_EQ(f->pins[0].types.size(), 1u);
  EXPECT_EQ(f->pins[0].types[0].minor, GUID_NULL);  // null pointer: any subtype
  EXPECT_EQ(f->pins[1].instances, 3u);
  EXPECT_EQ(f->pins[1].category, kProbeMinorA);

  // Registering again replaces the record, pins included.
  rf2.dwMerit = 0x800000;
  // The same array is passed with a count of 1. The old second pin must disappear, so merging with
  // the earlier record would leave two pins and fail.
  rf2.cPins2 = 1;
  ASSERT_EQ(m_mapper->RegisterFilter(kOtherClsid, u"Other again", nullptr, nullptr, nullptr, &rf2), S_OK);
  filters = List();
  // Refilling the vector made the earlier pointer invalid, so the record is looked up again.
  f = FindFilter(filters, kOtherClsid);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->name, "Other again");
  EXPECT_EQ(f->merit, 0x800000u);
  EXPECT_EQ(f->pins.size(), 1u);

  ASSERT_EQ(m_mapper->UnregisterFilter(nullptr, nullptr, kOtherClsid), S_OK);
  EXPECT_EQ(FindFilter(List(), kOtherClsid), nullptr);
  // The Win32 code 2, file not found, in HRESULT form. The record went with the first call, so
  // removing it twice is reported as an error.
  EXPECT_EQ(m_mapper->UnregisterFilter(nullptr, nullptr, kOtherClsid), static_cast<HRESULT>(0x80070002u));
}

TEST_F(MapperTest, CategoriesInstancesAndNames) {
  // Without a name the filter takes its class's own name.
  ASSERT_EQ(RegSetValueW(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidText(kOtherClsid)).c_str(), REG_SZ, u"Class Name", 0),
            ERROR_SUCCESS);
  REGFILTER2 rf2{};
  rf2.dwVersion = 1;
  rf2.dwMerit = 1;
  // The instance name tells records of one class in one category apart. "first" and "second"
  // therefore stand side by side, where the default instance in the test above was replaced.
  ASSERT_EQ(m_mapper->RegisterFilter(kOtherClsid, nullptr, nullptr, &kProbeMajor, u"first", &rf2), S_OK);
  ASSERT_EQ(m_mapper->RegisterFilter(kOtherClsid, u"Second", nullptr, &kProbeMajor, u"second", &rf2), S_OK);
  ASSERT_EQ(m_mapper->CreateCategory(kProbeMajor, 0x600000, u"Probe category"), S_OK);

  const auto filters = List();
  ASSERT_EQ(filters.size(), 2u);  // the category record is not a filter
  EXPECT_EQ(filters[0].name, "Class Name");
  EXPECT_EQ(filters[0].category, kProbeMajor);
  EXPECT_EQ(filters[1].name, "Second");

  // Removes the record named by category and instance together. The other record of the same class
  // stays, which leaves a count of 1.
  EXPECT_EQ(m_mapper->UnregisterFilter(&kProbeMajor, u"first", kOtherClsid), S_OK);
  EXPECT_EQ(List().size(), 1u);
}

TEST_F(MapperTest, RefusesBadRecords) {
  REGFILTER2 rf2{};
  // Neither of the two known layouts, so the structure is refused before its pins could be read in
  // the wrong form.
  rf2.dwVersion = 3;
  EXPECT_EQ(m_mapper->RegisterFilter(kOtherClsid, u"x", nullptr, nullptr, nullptr, &rf2), E_INVALIDARG);
  EXPECT_EQ(m_mapper->RegisterFilter(kOtherClsid, u"x", nullptr, nullptr, nullptr, nullptr), E_POINTER);
  rf2.dwVersion = 1;
  // One pin is announced with no array behind it. The pin further down does the same one level
  // deeper, with two types and a null list.
  rf2.cPins = 1;
  rf2.rgPins = nullptr;
  EXPECT_EQ(m_mapper->RegisterFilter(kOtherClsid, u"x", nullptr, nullptr, nullptr, &rf2), E_POINTER);
  const REGFILTERPINS pin = {nullptr, FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 2, nullptr};
  rf2.rgPins = &pin;
  EXPECT_EQ(m_mapper->RegisterFilter(kOtherClsid, u"x", nullptr, nullptr, nullptr, &rf2), E_POINTER);
  // A refused registration leaves nothing behind, not even the name or the part of the record that
  // was valid.
  EXPECT_TRUE(List().empty());

  // The enumeration is not implemented, but it still clears its output, so a caller that ignores
  // the result holds null and not a stray pointer.
  IEnumMoniker* e = reinterpret_cast<IEnumMoniker*>(1);
  EXPECT_EQ(m_mapper->EnumMatchingFilters(&e, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0,
                                          nullptr, nullptr, nullptr),
            E_NOTIMPL);
  EXPECT_EQ(e, nullptr);
  IUnknown* unknown = nullptr;
  EXPECT_EQ(m_mapper->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
}

}  // namespace
}  // namespace nv::test
