// The filter mapper (CLSID_FilterMapper2, IFilterMapper2) and the listing of registered filters.
//
// A registration is kept in the registry store, under the filter category:
//   HKCR\CLSID\{category}\Instance\{instance}      FriendlyName (REG_SZ), CLSID (REG_SZ), Merit (REG_DWORD)
//     Pins\0000 ...                                 Name, Flags, Instances, ConnectsToFilter, ConnectsToPin,
//                                                   Category (GUIDs as REG_SZ in registry form)
//       Types\0000 ...                              Major, Minor
// The instance name is the filter's CLSID unless the caller names one. Categories made with
// CreateCategory are kept under the category of categories in the same form.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/clsids.h"
#include "platform/com/strmif.h"
#include "platform/comrt/builtin.h"
#include "platform/comrt/comrt.h"
#include "platform/comrt/registry_store.h"
#include "platform/comrt/text.h"

namespace nv::comrt {

namespace {

// {DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}: the category whose instances are the categories.
constexpr GUID kCategoryOfCategories = {0xDA4E3DA0, 0xD07D, 0x11D0, {0xBD, 0x50, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

// FromWin32(ERROR_FILE_NOT_FOUND) yields this same value, because Win32 error 2 lands in the low
// 16 bits under 0x8007.
constexpr HRESULT kHrFileNotFound = static_cast<HRESULT>(0x80070002u);  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)

// Puts the low 16 bits of the error under 0x80070000, the failure form for Win32 codes, so error 5
// becomes 0x80070005. Zero is handled apart, since 0x80070000 would read as a failure.
HRESULT FromWin32(LONG error) {
  return error == ERROR_SUCCESS ? S_OK : static_cast<HRESULT>((static_cast<ULONG>(error) & 0xFFFF) | 0x80070000u);
}

// The registry form with braces is 38 characters. StringFromGUID2 also writes a terminator, hence
// the buffer of 39, and the terminator is left out of the returned string.
std::u16string GuidText(const GUID& g) {
  OLECHAR text[39];
  StringFromGUID2(g, text, 39);
  return std::u16string(text, 38);
}

// Names numbered subkeys: 0 gives "0000" and 12 gives "0012". Padding keeps text order equal to
// number order up to 9999. The largest ULONG has ten digits, which still fits the buffer with its
// terminator.
std::u16string Counter(ULONG i) {
  char text[12];
  std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(i));
  std::u16string out;
  for (const char* p = text; *p != 0; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

// An open registry key, closed at the end of its scope.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (m_key != nullptr) RegCloseKey(m_key);
  }
  // Call this once per object, because the new handle is stored over m_key without closing an
  // earlier one. On failure the store leaves the handle null, so the destructor has nothing to
  // close.
  LONG Create(HKEY parent, const std::u16string& subkey) {
    return RegCreateKeyExW(parent, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &m_key,
                           nullptr);
  }
  // The byte count includes the terminator, so u"ab" is stored as 6 bytes. StringForm in the store
  // needs that terminator to save the value as readable text.
  LONG SetString(const char16_t* name, const std::u16string& value) {
    return RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  }
  // Stores the four bytes in the machine's own order. DwordValue copies them back the same way and
  // accepts only a value of this exact size.
  LONG SetDword(const char16_t* name, DWORD value) {
    return RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  HKEY get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};

// Common form for version 1 and version 2 pins, so that WritePin needs to know only one layout.
// Version 2 input leaves the name and the ConnectsTo fields at their defaults, and version 1
// leaves instances and category at theirs.
struct PinRecord {
  std::u16string name;
  DWORD flags = 0;
  ULONG instances = 0;
  GUID connectsToFilter = GUID_NULL;
  std::u16string connectsToPin;
  GUID category = GUID_NULL;
  ULONG typeCount = 0;
  // Borrowed from the caller's REGFILTER2, not copied, so a record must not outlive the
  // RegisterFilter call that filled it.
  const REGPINTYPES* types = nullptr;
};

// Each step runs only if the one before it succeeded, so the first error is what the caller gets.
// Values written before that error stay in the store.
LONG WritePin(HKEY pins, ULONG index, const PinRecord& pin) {
  Key key;
  LONG r = key.Create(pins, Counter(index));
  if (r == ERROR_SUCCESS) r = key.SetString(u"Name", pin.name);
  if (r == ERROR_SUCCESS) r = key.SetDword(u"Flags", pin.flags);
  if (r == ERROR_SUCCESS) r = key.SetDword(u"Instances", pin.instances);
  if (r == ERROR_SUCCESS) r = key.SetString(u"ConnectsToFilter", GuidText(pin.connectsToFilter));
  if (r == ERROR_SUCCESS) r = key.SetString(u"ConnectsToPin", pin.connectsToPin);
  if (r == ERROR_SUCCESS) r = key.SetString(u"Category", GuidText(pin.category));
  for (ULONG t = 0; t < pin.typeCount && r == ERROR_SUCCESS; ++t) {
    Key type;
    // Creating "Types\0000" makes the Types key as well, so a pin without media types gets no
    // Types key at all.
    r = type.Create(key.get(), u"Types\\" + Counter(t));
    const REGPINTYPES& rt = pin.types[t];
    // A null type pointer is stored as the all-zero GUID, so the Major and Minor values exist for
    // each entry written.
    if (r == ERROR_SUCCESS) r = type.SetString(u"Major", GuidText(rt.clsMajorType ? *rt.clsMajorType : GUID_NULL));
    if (r == ERROR_SUCCESS) r = type.SetString(u"Minor", GuidText(rt.clsMinorType ? *rt.clsMinorType : GUID_NULL));
  }
  return r;
}

// Relative to HKEY_CLASSES_ROOT. Registering and unregistering both build their path here, so they
// agree on the place as long as category and instance name are the same.
std::u16string InstanceKeyPath(const GUID& category, const std::u16string& instance) {
  return u"CLSID\\" + GuidText(category) + u"\\Instance\\" + instance;
}

// The default value of HKCR\CLSID\{clsid}, the class's own name, or empty.
std::u16string ClassName(REFCLSID clsid) {
  HKEY key = nullptr;
  std::u16string name;
  // An unregistered class is not an error for the caller: RegisterFilter then stores an empty
  // friendly name.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidText(clsid)).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return name;
  }
  DWORD type = 0;
  DWORD size = 0;
  // The first query passes no buffer and only learns type and size. The second fetches the data
  // into a string of that size, counted in characters rather than bytes.
  if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
    name.resize(size / sizeof(char16_t));
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(name.data()), &size) != ERROR_SUCCESS) {
      name.clear();
    }
    // The stored size normally counts the terminator, so the string is cut at the first zero
    // character.
    if (const auto end = name.find(u'\0'); end != std::u16string::npos) name.resize(end);
  }
  RegCloseKey(key);
  return name;
}

// Holds no registration data of its own. Each call works straight on the registry, so separate
// mapper objects see the same registrations.
class CFilterMapper final : public IFilterMapper2 {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IFilterMapper2) {
      *ppv = static_cast<IFilterMapper2*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because m_refs is gone once the object has deleted itself.
    const long refs = --m_refs;
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
  }

  // An existing category is updated in place: its three values are overwritten and any other
  // content of the key stays. RegisterFilter differs here, as it deletes the old key first.
  STDMETHODIMP CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) override {
    Key key;
    LONG r = key.Create(HKEY_CLASSES_ROOT, InstanceKeyPath(kCategoryOfCategories, GuidText(clsidCategory)));
    if (r == ERROR_SUCCESS) r = key.SetString(u"FriendlyName", Description != nullptr ? Description : u"");
    if (r == ERROR_SUCCESS) r = key.SetString(u"CLSID", GuidText(clsidCategory));
    if (r == ERROR_SUCCESS) r = key.SetDword(u"Merit", dwCategoryMerit);
    return FromWin32(r);
  }

  STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) override {
    const GUID category = pclsidCategory != nullptr ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
    // A filter registered under a name of its own must be removed with that same name. With a null
    // name the key is looked up by the filter's CLSID, the default RegisterFilter uses too.
    const std::u16string instance = szInstance != nullptr ? std::u16string(szInstance) : GuidText(Filter);
    const LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, InstanceKeyPath(category, instance).c_str());
    return r == ERROR_FILE_NOT_FOUND ? kHrFileNotFound : FromWin32(r);
  }

  // Monikers are not made: *ppMoniker is set to null.
  STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                              LPCOLESTR szInstance, const REGFILTER2* prf2) override {
    if (ppMoniker != nullptr) *ppMoniker = nullptr;
    if (prf2 == nullptr) return E_POINTER;
    // The version decides which pin count and which pin array of the structure are read, so other
    // versions are refused before either is touched.
    if (prf2->dwVersion != 1 && prf2->dwVersion != 2) return E_INVALIDARG;
    const ULONG pinCount = prf2->dwVersion == 1 ? prf2->cPins : prf2->cPins2;
    if (pinCount != 0 && (prf2->dwVersion == 1 ? prf2->rgPins == nullptr : prf2->rgPins2 == nullptr)) return E_POINTER;
    // All pins are checked and gathered before the registry is changed. A bad pin in the middle of
    // the array therefore leaves an earlier registration as it was.
    std::vector<PinRecord> pins(pinCount);
    for (ULONG i = 0; i < pinCount; ++i) {
      PinRecord& pin = pins[i];
      if (prf2->dwVersion == 1) {
        const REGFILTERPINS& p = prf2->rgPins[i];
        pin.name = p.strName != nullptr ? p.strName : u"";
        // Version 1 has four separate booleans where version 2 has one flag word. An output pin
        // that allows many instances becomes REG_PINFLAG_B_MANY | REG_PINFLAG_B_OUTPUT.
        pin.flags = (p.bZero ? REG_PINFLAG_B_ZERO : 0) | (p.bRendered ? REG_PINFLAG_B_RENDERER : 0) |
                    (p.bMany ? REG_PINFLAG_B_MANY : 0) | (p.bOutput ? REG_PINFLAG_B_OUTPUT : 0);
        pin.connectsToFilter = p.clsConnectsToFilter != nullptr ? *p.clsConnectsToFilter : GUID_NULL;
        pin.connectsToPin = p.strConnectsToPin != nullptr ? p.strConnectsToPin : u"";
        pin.typeCount = p.nMediaTypes;
        pin.types = p.lpMediaType;
      } else {
        const REGFILTERPINS2& p = prf2->rgPins2[i];
        pin.flags = p.dwFlags;
        pin.instances = p.cInstances;
        pin.category = p.clsPinCategory != nullptr ? *p.clsPinCategory : GUID_NULL;
        pin.typeCount = p.nMediaTypes;
        pin.types = p.lpMediaType;
      }
      // WritePin indexes this array without a check of its own, so a count without an array has to
      // be refused here.
      if (pin.typeCount != 0 && pin.types == nullptr) return E_POINTER;
    }

    const GUID category = pclsidCategory != nullptr ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
    const std::u16string instance = szInstance != nullptr ? std::u16string(szInstance) : GuidText(clsidFilter);
    const std::u16string path = InstanceKeyPath(category, instance);
    // Without a name from the caller, the class's own registered name is used, so the class should
    // be registered before its filter.
    const std::u16string name = Name != nullptr ? std::u16string(Name) : ClassName(clsidFilter);

    // A new registration replaces the old one entirely, pins included.
    LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    // A first registration has nothing to delete, so a missing key counts as success. Any other
    // error stops before something new is written.
    if (r == ERROR_FILE_NOT_FOUND) r = ERROR_SUCCESS;
    Key key;
    if (r == ERROR_SUCCESS) r = key.Create(HKEY_CLASSES_ROOT, path);
    if (r == ERROR_SUCCESS) r = key.SetString(u"FriendlyName", name);
    if (r == ERROR_SUCCESS) r = key.SetString(u"CLSID", GuidText(clsidFilter));
    if (r == ERROR_SUCCESS) r = key.SetDword(u"Merit", prf2->dwMerit);
    // Pins is created only when there is a pin to put in it. The listing reads a missing Pins key
    // as a filter without pins.
    if (r == ERROR_SUCCESS && pinCount > 0) {
      Key pinsKey;
      r = pinsKey.Create(key.get(), u"Pins");
      for (ULONG i = 0; i < pinCount && r == ERROR_SUCCESS; ++i) r = WritePin(pinsKey.get(), i, pins[i]);
    }
    return FromWin32(r);
  }

  // Matching is not implemented. The output is still set to null, so a caller that ignores the
  // result does not use a stale pointer.
  STDMETHODIMP EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                   const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                   const REGPINMEDIUM*, const CLSID*) override {
    if (ppEnum != nullptr) *ppEnum = nullptr;
    return E_NOTIMPL;
  }

 private:
  // Starts at one, which is the reference held by whoever creates the object.
  std::atomic<long> m_refs{1};
};

// Made for a single object with static storage. Its reference counts are fixed numbers, and no
// count ever leads to deletion.
class CFilterMapperFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      // No AddRef call is needed before returning, since this object keeps no count.
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    auto* mapper = new (std::nothrow) CFilterMapper();
    if (mapper == nullptr) return E_OUTOFMEMORY;
    // The new mapper starts with one reference. If the interface is found the count goes 1, 2, 1
    // and the caller holds the last one. If not, it goes 1, 0 and the Release below deletes the
    // mapper.
    const HRESULT hr = mapper->QueryInterface(riid, ppv);
    mapper->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

CFilterMapperFactory g_mapperFactory;

// ---- listing ----------------------------------------------------------------------------------

const RegValue* FindValue(const RegKey& key, std::u16string_view name) {
  // RegKey::FindValue has no const form. The cast is acceptable because that function only
  // searches, and the result is handed on as const.
  return const_cast<RegKey&>(key).FindValue(name);
}

// Goes down one level only. The map is keyed by folded names, so the name must be folded here for
// the search to ignore case.
const RegKey* Child(const RegKey& key, std::u16string_view name) {
  const auto it = key.subkeys.find(FoldCase(name));
  return it == key.subkeys.end() ? nullptr : it->second.get();
}

// Gives an empty string for a missing value or another type, so callers cannot tell these from
// stored empty text. REG_EXPAND_SZ text is returned without expanding its variables.
std::u16string StringValue(const RegKey& key, std::u16string_view name) {
  const RegValue* v = FindValue(key, name);
  if (v == nullptr || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return {};
  // Data is held as bytes, so it is copied into characters. An odd last byte is dropped: 5 bytes
  // give 2 characters.
  std::u16string s(v->data.size() / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), v->data.data(), s.size() * 2);
  if (const auto end = s.find(u'\0'); end != std::u16string::npos) s.resize(end);
  return s;
}

std::string Utf8Value(const RegKey& key, std::u16string_view name) {
  std::string out;
  Utf16ToUtf8(StringValue(key, name), &out);
  return out;
}

// A missing value, a wrong type and a wrong size all read as 0, the same as a stored 0.
DWORD DwordValue(const RegKey& key, std::u16string_view name) {
  const RegValue* v = FindValue(key, name);
  DWORD d = 0;
  if (v != nullptr && v->type == REG_DWORD && v->data.size() == sizeof d) std::memcpy(&d, v->data.data(), sizeof d);
  return d;
}

// Returns false for a missing or unreadable GUID. Callers that can do without the value ignore the
// result, and a missing one then leaves GUID_NULL.
bool GuidValue(const RegKey& key, std::u16string_view name, GUID* out) {
  *out = GUID_NULL;
  const std::u16string text = StringValue(key, name);
  return !text.empty() && CLSIDFromString(text.c_str(), out) == S_OK;
}

}  // namespace

// The pointer is lent without adding a reference. Null means that the class is not built in.
IUnknown* BuiltinClassObject(REFCLSID clsid) {
  if (clsid == CLSID_FilterMapper2) return &g_mapperFactory;
  return nullptr;
}

}  // namespace nv::comrt

HRESULT NvListRegisteredFilters(std::vector<NvRegisteredFilter>* filters) {
  using namespace nv::comrt;
  if (filters == nullptr) return E_POINTER;
  filters->clear();
  // Walks the store's key tree directly instead of opening a handle for each key. If there is no
  // CLSID key the list stays empty and the call still succeeds.
  RegistryStore::Instance().Read([&](const RegKey& root) {
    const RegKey* clsidKey = Child(root, u"CLSID");
    if (clsidKey == nullptr) return;
    for (const auto& [folded, categoryKey] : clsidKey->subkeys) {
      GUID category;
      // CLSID also holds keys that are not filter categories. The category of categories is
      // skipped because its instances describe categories, not filters.
      if (CLSIDFromString(categoryKey->name.c_str(), &category) != S_OK || category == kCategoryOfCategories) continue;
      const RegKey* instances = Child(*categoryKey, u"Instance");
      // An ordinary class has no Instance key, and this is what sets it apart from a category.
      if (instances == nullptr) continue;
      for (const auto& [instanceName, instance] : instances->subkeys) {
        NvRegisteredFilter f{};
        // The CLSID value identifies the filter, so an instance without a readable one is left
        // out. Other missing values only leave their fields at defaults.
        if (!GuidValue(*instance, u"CLSID", &f.clsid)) continue;
        f.category = category;
        f.name = Utf8Value(*instance, u"FriendlyName");
        f.merit = DwordValue(*instance, u"Merit");
        // The module belongs to the class, not to the registration, so it is looked up under the
        // filter's own CLSID key. It stays empty if the class has no InprocServer32 key.
        if (const RegKey* cls = Child(*clsidKey, GuidText(f.clsid))) {
          if (const RegKey* server = Child(*cls, u"InprocServer32")) f.module = Utf8Value(*server, u"");
        }
        if (const RegKey* pins = Child(*instance, u"Pins")) {
          for (const auto& [pinName, pinKey] : pins->subkeys) {
            NvRegisteredPin pin{};
            pin.name = Utf8Value(*pinKey, u"Name");
            pin.flags = DwordValue(*pinKey, u"Flags");
            pin.instances = DwordValue(*pinKey, u"Instances");
            GuidValue(*pinKey, u"ConnectsToFilter", &pin.connectsToFilter);
            pin.connectsToPin = Utf8Value(*pinKey, u"ConnectsToPin");
            GuidValue(*pinKey, u"Category", &pin.category);
            if (const RegKey* types = Child(*pinKey, u"Types")) {
              // Both results are ignored, so a type entry is listed even when its major or minor
              // type is missing.
              for (const auto& [typeName, typeKey] : types->subkeys) {
                NvRegisteredMediaType t{};
                GuidValue(*typeKey, u"Major", &t.major);
                GuidValue(*typeKey, u"Minor", &t.minor);
                pin.types.push_back(t);
              }
            }
            f.pins.push_back(std::move(pin));
          }
        }
        filters->push_back(std::move(f));
      }
    }
  });
  return S_OK;
}
