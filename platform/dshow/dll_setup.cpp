// Registration of the module's classes: the COM class entries in the registry and the filter
// records in the filter mapper.
#include <cstddef>

#include "platform/com/clsids.h"
#include "platform/comrt/comrt.h"
#include "platform/dshow/dll_entry.h"
#include "platform/os/module.h"

namespace {

// Zero and negative values pass through unchanged, so ERROR_SUCCESS becomes S_OK. A positive code
// keeps its low 16 bits under the Win32 facility: 5 gives 0x80070005.
HRESULT FromWin32(LONG error) {
  if (error <= 0) return static_cast<HRESULT>(error);
  return static_cast<HRESULT>((static_cast<DWORD>(error) & 0x0000FFFFu) | 0x80070000u);
}

const HRESULT kHrFileNotFound = FromWin32(ERROR_FILE_NOT_FOUND);

// "CLSID\{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
constexpr int kClassKeyLength = 6 + 38 + 1;

// Fills key with 6 prefix characters, then 38 for the braced identifier and the terminator.
// StringFromGUID2 counts the terminator, so success is exactly 39, the whole space left after the
// prefix.
bool ClassKey(REFCLSID clsid, WCHAR (&key)[kClassKeyLength]) {
  static const char kPrefix[] = "CLSID\\";
  for (int i = 0; i < 6; ++i) key[i] = static_cast<WCHAR>(kPrefix[i]);
  return StringFromGUID2(clsid, key + 6, kClassKeyLength - 6) == 39;
}

// Size in bytes with the terminator, as REG_SZ data needs it: "Both" gives (4 + 1) * 2 = 10 with a
// two-byte WCHAR. The text must not be null.
DWORD WideBytes(LPCWSTR text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return static_cast<DWORD>((n + 1) * sizeof(WCHAR));
}

// A null name writes the key's default value.
LONG SetString(HKEY hKey, LPCWSTR name, LPCWSTR value) {
  return RegSetValueExW(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), WideBytes(value));
}

// Opens the key if it already exists, so registering again overwrites the values in place. The
// caller closes the returned handle.
LONG CreateKey(HKEY hParent, LPCWSTR name, HKEY* phKey) {
  return RegCreateKeyExW(hParent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, phKey, nullptr);
}

// Registering and unregistering both take the category from here, so a record is removed from the
// same category it was put in.
const CLSID* CategoryOf(const AMOVIESETUP_FILTER* psetupdata) {
  return psetupdata->filterCategory != nullptr ? psetupdata->filterCategory : &CLSID_LegacyAmFilterCategory;
}

}  // namespace

HRESULT AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                  LPCWSTR szThreadingModel, LPCWSTR szServerType) {
  if (szDescription == nullptr || szFileName == nullptr || szThreadingModel == nullptr || szServerType == nullptr) {
    return E_POINTER;
  }
  WCHAR key[kClassKeyLength];
  if (!ClassKey(clsServer, key)) return E_UNEXPECTED;
  HKEY hClass = nullptr;
  LONG r = CreateKey(HKEY_CLASSES_ROOT, key, &hClass);
  if (r != ERROR_SUCCESS) return FromWin32(r);
  r = SetString(hClass, nullptr, szDescription);
  // From here r carries the first failure past the remaining writes, so that both handles are
  // closed before it is converted and returned.
  if (r == ERROR_SUCCESS) {
    HKEY hServer = nullptr;
    r = CreateKey(hClass, szServerType, &hServer);
    if (r == ERROR_SUCCESS) {
      r = SetString(hServer, nullptr, szFileName);
      if (r == ERROR_SUCCESS) r = SetString(hServer, NV_WIDE("ThreadingModel"), szThreadingModel);
      RegCloseKey(hServer);
    }
  }
  RegCloseKey(hClass);
  return FromWin32(r);
}

HRESULT AMovieSetupUnregisterServer(CLSID clsServer) {
  WCHAR key[kClassKeyLength];
  if (!ClassKey(clsServer, key)) return E_UNEXPECTED;
  // Deletes the whole tree, because the class key has a server subkey below it.
  const LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
  return r == ERROR_FILE_NOT_FOUND ? S_OK : FromWin32(r);
}

HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper2* pIFM2, BOOL bRegister) {
  if (psetupdata == nullptr) return S_FALSE;
  if (pIFM2 == nullptr || psetupdata->clsID == nullptr) return E_POINTER;
  if (!bRegister) {
    const HRESULT hr = pIFM2->UnregisterFilter(CategoryOf(psetupdata), nullptr, *psetupdata->clsID);
    return hr == kHrFileNotFound ? S_OK : hr;
  }
  REGFILTER2 rf2{};
  // Version 1 selects the structure layout that describes pins through cPins and rgPins.
  rf2.dwVersion = 1;
  rf2.dwMerit = psetupdata->dwMerit;
  rf2.cPins = psetupdata->nPins;
  rf2.rgPins = psetupdata->lpPin;
  return pIFM2->RegisterFilter(*psetupdata->clsID, psetupdata->strName, nullptr, CategoryOf(psetupdata), nullptr,
                               &rf2);
}

HRESULT AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper* pIFM, BOOL bRegister) {
  if (psetupdata == nullptr) return S_FALSE;
  if (pIFM == nullptr || psetupdata->clsID == nullptr) return E_POINTER;
  const CLSID clsid = *psetupdata->clsID;
  // Registering starts from a clean entry, so that pins of an older registration do not stay.
  HRESULT hr = pIFM->UnregisterFilter(clsid);
  if (hr == kHrFileNotFound) hr = S_OK;
  // Unregistering is finished here. When registering, a removal that failed for any reason but a
  // missing entry also stops the call before anything new is written.
  if (!bRegister || FAILED(hr)) return hr;
  hr = pIFM->RegisterFilter(clsid, psetupdata->strName, psetupdata->dwMerit);
  // Pins follow the filter, and each pin's types follow that pin, since they are attached by class
  // identifier and pin name. The first failure ends both loops.
  for (UINT p = 0; SUCCEEDED(hr) && p < psetupdata->nPins; ++p) {
    const AMOVIESETUP_PIN& pin = psetupdata->lpPin[p];
    // The mapper takes identifiers by value, so an absent pointer is passed as GUID_NULL.
    const CLSID connectsTo = pin.clsConnectsToFilter != nullptr ? *pin.clsConnectsToFilter : GUID_NULL;
    hr = pIFM->RegisterPin(clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany, connectsTo,
                           pin.strConnectsToPin);
    for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
      const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
      hr = pIFM->RegisterPinType(clsid, pin.strName, type.clsMajorType != nullptr ? *type.clsMajorType : GUID_NULL,
                                 type.clsMinorType != nullptr ? *type.clsMinorType : GUID_NULL);
    }
  }
  return hr;
}

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
  // 1. The module's own file. Without a recorded instance (no DllMain on Linux) the module is
  //    the one that contains this code.
  HMODULE hModule = static_cast<HMODULE>(g_hInst);
  // The address of a function in this module identifies the module; a null handle would name the
  // process's executable instead.
  if (hModule == nullptr) hModule = NvModuleFromAddress(reinterpret_cast<const void*>(&AMovieDllRegisterServer2));
  constexpr DWORD kPathSize = 4096;
  WCHAR path[kPathSize];
  const DWORD length = GetModuleFileNameW(hModule, path, kPathSize);
  // A length equal to the buffer size means the path was cut off, and a truncated path must not
  // reach the registry.
  if (length == 0 || length >= kPathSize) return E_FAIL;

  // 2. COM for the duration of the call.
  const HRESULT hrInit = CoInitialize(nullptr);

  // 3. The class registrations.
  HRESULT hr = S_OK;
  for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
    const CFactoryTemplate& entry = g_Templates[i];
    // An entry without a class identifier has nothing to register under and is skipped, not
    // treated as a failure.
    if (entry.m_ClsID == nullptr) continue;
    // When registering, an entry with a null name ends the sequence with E_POINTER.
    hr = bRegister ? AMovieSetupRegisterServer(*entry.m_ClsID, entry.m_Name, path)
                   : AMovieSetupUnregisterServer(*entry.m_ClsID);
  }

  // 4. The filter records, through the filter mapper.
  if (SUCCEEDED(hr)) {
    IFilterMapper2* pFm2 = nullptr;
    hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(&pFm2));
    // The old mapper is tried only when this one cannot be created. A failure while registering
    // through this one is returned without a second attempt.
    if (SUCCEEDED(hr)) {
      for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
        if (g_Templates[i].m_pAMovieSetup_Filter == nullptr) continue;
        hr = AMovieSetupRegisterFilter2(g_Templates[i].m_pAMovieSetup_Filter, pFm2, bRegister);
      }
      // 5. The mapper released.
      pFm2->Release();
    } else {
      IFilterMapper* pFm = nullptr;
      hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                            reinterpret_cast<void**>(&pFm));
      if (SUCCEEDED(hr)) {
        for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
          if (g_Templates[i].m_pAMovieSetup_Filter == nullptr) continue;
          hr = AMovieSetupRegisterFilter(g_Templates[i].m_pAMovieSetup_Filter, pFm, bRegister);
        }
        pFm->Release();
      }
    }
  }

  CoFreeUnusedLibraries();
  // Only a successful CoInitialize is balanced, and S_FALSE for an already initialised thread
  // counts as one. If it failed, for instance because the thread uses another concurrency model,
  // there is nothing to undo.
  if (SUCCEEDED(hrInit)) CoUninitialize();
  // Other success codes, such as S_FALSE, are folded into S_OK.
  return FAILED(hr) ? hr : S_OK;
}
