// The module's entry points: class objects, the factory with and without aggregation, unloading,
// registration through the filter mapper, and that nothing but the five exports leaves the module.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "host/sink.h"
#include "platform/com/clsids.h"
#include "platform/os/text.h"
#include "tests/module/module_fixture.h"
#include "tests/support/run_command.h"

namespace nv::test {
namespace {

// {0C0FFEE0-1234-4321-8888-0123456789AB}: a class the module does not serve.
constexpr CLSID kOtherClsid = {0x0C0FFEE0, 0x1234, 0x4321, {0x88, 0x88, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}};

// An outer object for aggregation: counts the references its inner object passes to it.
class COuter final : public IUnknown {
 public:
  // Answers IUnknown alone, so an identity query that ends here returns this object and nothing
  // else can. The null check comes before the first write, and *ppv is cleared before the
  // interface is tested, so a refused query leaves the caller a null pointer.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = this;
    // The pointer handed out carries a reference, which the caller gives back with Release;
    // FactoryAggregates does so through viaFilter.
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Reaching zero deletes nothing, so the count stays readable for as long as the variable is in
  // scope.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the stack
  // Starts at 1 for the test's own hold. A reading of 1 therefore means that nothing else refers
  // to the outer object, and 2 means one outstanding interface.
  std::atomic<ULONG> refs{1};
};

// Loads the module by path for each test and keeps two of its entry points. The pointers are good
// while m_handle is open; TearDown of the base closes it, so a test must release the module's
// objects before it ends.
class ModuleEntryTest : public ModuleTest {
 protected:
  void SetUp() override {
    // The base goes first: the private registry store and COM have to be in place before module
    // code is loaded.
    ModuleTest::SetUp();
    getClassObject = Entry<GetClassObjectFn>("DllGetClassObject");
    canUnloadNow = Entry<PlainEntryFn>("DllCanUnloadNow");
    // Entry gives null both when the library does not load and when the symbol is missing; the
    // dlerror text tells the two apart.
    ASSERT_NE(getClassObject, nullptr) << ::dlerror();
    ASSERT_NE(canUnloadNow, nullptr);
  }

  // The returned factory holds one reference that the caller releases. A failure is recorded by
  // EXPECT, which does not stop the test, so callers assert that the pointer is not null before
  // using it.
  IClassFactory* Factory() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(getClassObject(CLSID_NorvaneMkvSplitter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    return factory;
  }

  GetClassObjectFn getClassObject = nullptr;
  PlainEntryFn canUnloadNow = nullptr;
};

// Asks for class and interface pairs and checks both the result code and what is left in the out
// pointer.
TEST_F(ModuleEntryTest, ClassObjectAnswers) {
  struct Row {
    const char* what;
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  };
  const Row rows[] = {
      {"factory of the filter", &CLSID_NorvaneMkvSplitter, &IID_IClassFactory, S_OK},
      {"IUnknown of the factory", &CLSID_NorvaneMkvSplitter, &IID_IUnknown, S_OK},
      {"another interface", &CLSID_NorvaneMkvSplitter, &IID_IBaseFilter, E_NOINTERFACE},
      {"another class", &kOtherClsid, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"the filter mapper's class", &CLSID_FilterMapper2, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Row& row : rows) {
    // Starts at a value that is not null, so that a refused row proves the entry point wrote null
    // and did not just leave the variable alone.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(*row.clsid, *row.iid, &object), row.expected) << row.what;
    if (row.expected == S_OK) {
      ASSERT_NE(object, nullptr) << row.what;
      // Every COM interface begins with IUnknown, so the untyped pointer can be released through
      // it whichever interface the row asked for.
      static_cast<IUnknown*>(object)->Release();
    } else {
      EXPECT_EQ(object, nullptr) << row.what;
    }
  }
  EXPECT_EQ(getClassObject(CLSID_NorvaneMkvSplitter, IID_IClassFactory, nullptr), E_POINTER);
}

// Follows a filter from the factory to its release, then the factory's refusals. Each reference
// taken on the way is given back before the count is read, since one left over would change the
// last two answers.
TEST_F(ModuleEntryTest, FactoryCreatesTheFilter) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);

  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  ASSERT_NE(filter, nullptr);
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_NorvaneMkvSplitter);
  IEnumPins* pins = nullptr;
  ASSERT_EQ(filter->EnumPins(&pins), S_OK);
  IPin* pin = nullptr;
  ULONG fetched = 0;
  ASSERT_EQ(pins->Next(1, &pin, &fetched), S_OK);
  PIN_INFO info{};
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Input");
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  // QueryPinInfo hands out the filter with a reference of its own. Kept, it would make the
  // filter's final Release below return more than 0.
  if (info.pFilter != nullptr) info.pFilter->Release();
  pin->Release();
  // S_FALSE means fewer pins than the one asked for, so the input pin was the whole list.
  EXPECT_EQ(pins->Next(1, &pin, &fetched), S_FALSE) << "no output pins before a file connects";
  pins->Release();
  // The pin, the enumerator and the reference in info are already gone, so 0 shows that the test
  // held the last reference and the filter is destroyed here.
  EXPECT_EQ(filter->Release(), 0u);

  // Again a start value that is not null, to see the failed creation clear it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

// Checks the COM aggregation rules: the inner object has a private IUnknown with its own count,
// while its other interfaces pass counting and identity to the outer object.
TEST_F(ModuleEntryTest, FactoryAggregates) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  COuter outer;

  // An aggregated object hands out only its inner IUnknown.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IBaseFilter, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);

  IUnknown* inner = nullptr;
  // This is the one interface that does not delegate. The test owns the inner object through it
  // and must release it directly.
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  ASSERT_NE(inner, nullptr);
  // A reference to the outer object would form a cycle, as the outer one normally owns the inner.
  EXPECT_EQ(outer.refs.load(), 1u) << "creating the inner object takes no reference of the outer one";

  // Its other interfaces count on the outer object and answer its QueryInterface.
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  EXPECT_EQ(outer.refs.load(), 2u);
  IUnknown* viaFilter = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaFilter)), S_OK);
  // COM identity: IUnknown asked through any interface of the aggregate has to be the outer
  // object's pointer, not the inner one's.
  EXPECT_EQ(viaFilter, static_cast<IUnknown*>(&outer));
  // The outer count runs 1, then 2 with filter, 3 with viaFilter, back to 2 here and to 1 after
  // the next line.
  viaFilter->Release();
  filter->Release();
  EXPECT_EQ(outer.refs.load(), 1u);

  EXPECT_EQ(canUnloadNow(), S_FALSE) << "the inner object lives";
  // The inner object's own count ends at 0 although the outer count still stands at 1, so the two
  // are separate.
  EXPECT_EQ(inner->Release(), 0u);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

// Walks through the things that keep the module loaded, one at a time: a factory, a server lock, a
// filter. They overlap, so the answer becomes S_OK again only when the last is gone.
TEST_F(ModuleEntryTest, CanUnloadCountsObjectsAndLocks) {
  EXPECT_EQ(canUnloadNow(), S_OK);

  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "a class factory lives";
  // The lock has to outlast the factory it was set through, which the next two lines check.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "the module is locked";

  // A factory fetched anew takes the lock back, so the lock belongs to the module and not to the
  // factory that set it.
  factory = Factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "a filter lives";

  // The host's own kit objects are not the module's: they never keep it loaded.
  CSinkFilter* hostObject = nullptr;
  // Created while the module's filter still lives and released after the check, so at the check it
  // is the one filter object left in the process.
  ASSERT_EQ(CSinkFilter::Create(SinkOptions(), &hostObject), S_OK);
  filter->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);
  hostObject->Release();
}

TEST_F(ModuleEntryTest, ExportsOnlyTheEntryPoints) {
  for (const char* name : {"DllCanUnloadNow", "DllGetClassObject", "DllMain", "DllRegisterServer",
                           "DllUnregisterServer"}) {
    EXPECT_NE(::dlsym(m_handle, name), nullptr) << name;
  }
  // The filter kit's globals stay inside: a host with its own copy of the kit must never share
  // them.
  for (const char* name : {"g_hInst", "g_Templates", "g_cTemplates"}) {
    // dlsym on a handle also searches the libraries loaded as its dependencies, so null rules
    // these names out there too.
    EXPECT_EQ(::dlsym(m_handle, name), nullptr) << name;
  }
  // And nothing else is exported: the module's dynamic symbol table defines the five alone.
  const std::string command = std::string("nm -D --defined-only '") + ModulePath() + "' 2>/dev/null";
  const nvtest::CommandResult nm = nvtest::RunCommand(command);
  ASSERT_NE(nm.status, -1);
  std::vector<std::string> names;
  // The name is the text after the last blank: "0000000000001234 T DllMain" gives "DllMain". A
  // line without a blank is kept whole, because npos + 1 wraps to 0.
  for (const std::string& text : nvtest::Lines(nm.out)) names.push_back(text.substr(text.rfind(' ') + 1));
  // Sorting makes the comparison independent of the order in which nm lists the symbols; the
  // expected names are in the same alphabetical order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllMain", "DllRegisterServer",
                                             "DllUnregisterServer"}));
}

// ---- registration ---------------------------------------------------------------------------

std::string RegisteredServer(const char16_t* valueName) {
  // A GUID in braces takes 38 characters, and the terminator makes 39. The subkey below takes the
  // 38 without it.
  OLECHAR text[39];
  StringFromGUID2(CLSID_NorvaneMkvSplitter, text, 39);
  const std::u16string subkey = u"CLSID\\" + std::u16string(text, 38) + u"\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<none>";
  char16_t value[1024] = {};
  // The size offered is one character short of the zeroed buffer, 2046 of 2048 bytes, so the text
  // is terminated even if the stored value has no terminator.
  DWORD size = sizeof value - sizeof(char16_t);
  DWORD type = 0;
  // A null valueName reads the key's default value, which is where InprocServer32 keeps the
  // library path.
  const LONG r = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_SZ) return "<unset>";
  char utf8[2048] = {};
  WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8, sizeof utf8, nullptr, nullptr);
  return utf8;
}

// Returns a pointer into the caller's vector, or null if the class is not listed. It is good only
// until that vector is changed or emptied.
const NvRegisteredFilter* FindSplitter(const std::vector<NvRegisteredFilter>& filters) {
  for (const NvRegisteredFilter& filter : filters) {
    if (filter.clsid == CLSID_NorvaneMkvSplitter) return &filter;
  }
  return nullptr;
}

// Runs register, register again, unregister and unregister again against the test's private store,
// reading the result both from the raw registry key and from the filter mapper's list.
TEST_F(ModuleEntryTest, RegistersAndUnregisters) {
  auto registerServer = Entry<PlainEntryFn>("DllRegisterServer");
  auto unregisterServer = Entry<PlainEntryFn>("DllUnregisterServer");
  ASSERT_NE(registerServer, nullptr);
  ASSERT_NE(unregisterServer, nullptr);

  ASSERT_EQ(registerServer(), S_OK);
  EXPECT_EQ(RegisteredServer(nullptr), ModulePath()) << "InprocServer32 names the module's own file";
  EXPECT_EQ(RegisteredServer(u"ThreadingModel"), "Both");

  std::vector<NvRegisteredFilter> filters;
  ASSERT_EQ(NvListRegisteredFilters(&filters), S_OK);
  const NvRegisteredFilter* splitter = FindSplitter(filters);
  ASSERT_NE(splitter, nullptr);
  EXPECT_EQ(splitter->name, "Norvane MKV Splitter");
  EXPECT_EQ(splitter->merit, 0x00600001u);
  EXPECT_EQ(splitter->category, CLSID_LegacyAmFilterCategory);
  EXPECT_EQ(splitter->module, ModulePath());

  constexpr GUID kStream = {0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
  constexpr GUID kAudio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  constexpr GUID kVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  constexpr GUID kMpeg1AudioPayload = {0x00000050, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  constexpr GUID kMpeg1Packet = {0xE436EB80, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
  constexpr GUID kMpeg1Payload = {0xE436EB81, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
  struct PinRow {
    const char* name;
    DWORD flags;
    std::vector<NvRegisteredMediaType> types;
  };
  const PinRow pins[] = {
      {"Input", 0, {{kStream, GUID_NULL}}},
      {"Audio", REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_ZERO, {{kAudio, kMpeg1AudioPayload}, {kAudio, kMpeg1Packet}}},
      {"Video", REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_ZERO, {{kVideo, kMpeg1Payload}}},
  };
  // The loop below indexes both lists up to 2, so the count has to stop the test if it differs.
  // Pins are compared by position, which makes their registered order part of the check.
  ASSERT_EQ(splitter->pins.size(), 3u);
  for (std::size_t p = 0; p < 3; ++p) {
    const NvRegisteredPin& pin = splitter->pins[p];
    EXPECT_EQ(pin.name, pins[p].name);
    EXPECT_EQ(pin.flags, pins[p].flags) << pins[p].name;
    EXPECT_EQ(pin.connectsToFilter, GUID_NULL) << pins[p].name;
    EXPECT_EQ(pin.connectsToPin, "") << pins[p].name;
    // Asserted for the same reason: the type loop indexes both lists with one counter.
    ASSERT_EQ(pin.types.size(), pins[p].types.size()) << pins[p].name;
    for (std::size_t t = 0; t < pin.types.size(); ++t) {
      EXPECT_EQ(pin.types[t].major, pins[p].types[t].major) << pins[p].name << " type " << t;
      EXPECT_EQ(pin.types[t].minor, pins[p].types[t].minor) << pins[p].name << " type " << t;
    }
  }

  // Registering again replaces the record instead of adding a second one.
  ASSERT_EQ(registerServer(), S_OK);
  // Emptied before the list is read again, so that old entries cannot be counted. The splitter
  // pointer from above is invalid from here on.
  filters.clear();
  ASSERT_EQ(NvListRegisteredFilters(&filters), S_OK);
  int count = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const NvRegisteredFilter& filter : filters) count += filter.clsid == CLSID_NorvaneMkvSplitter;
  EXPECT_EQ(count, 1);

  ASSERT_EQ(unregisterServer(), S_OK);
  filters.clear();
  ASSERT_EQ(NvListRegisteredFilters(&filters), S_OK);
  EXPECT_EQ(FindSplitter(filters), nullptr);
  // Unregistering has to remove the whole key; an emptied key would read "<unset>".
  EXPECT_EQ(RegisteredServer(nullptr), "<none>");
  // Unregistering what is not registered is no failure.
  EXPECT_EQ(unregisterServer(), S_OK);
}

TEST_F(ModuleEntryTest, LoadsAndUnloadsThroughTheRuntime) {
  ::dlclose(m_handle);
  // SetUp loaded the module to find its entry points. The handle is cleared so that TearDown does
  // not close it twice, and getClassObject and canUnloadNow must not be called after this.
  m_handle = nullptr;
  // Without this check, a module still mapped would make the load by CoCreateInstance below prove
  // nothing.
  ASSERT_FALSE(ModuleMapped());
  RegisterByPath();

  IBaseFilter* filter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_NorvaneMkvSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  EXPECT_TRUE(ModuleMapped());
  // The runtime asks the module's DllCanUnloadNow and keeps it while the answer is S_FALSE, as it
  // is with the filter alive.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ModuleMapped()) << "a live filter keeps the module loaded";
  filter->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleMapped()) << "unloaded once nothing of it lives";
}

}  // namespace
}  // namespace nv::test
