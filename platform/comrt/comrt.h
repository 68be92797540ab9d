// The COM runtime: initialisation, object creation through a class registry, task memory, the
// registry store, and the project's listing of registered filters.
//
// On Windows everything here comes from the system (ole32, advapi32). On Linux it is our own
// shared library nv_comrt, which the host process and every module it loads link against, so that
// they all share one class registry, one registry store and one task allocator.
//
// Contracts (Linux):
// - Every function is thread-safe. The runtime never holds its own lock while it calls into foreign
//   code (a factory, a module's entry points, dlopen/dlclose), so a module may call back into the
//   runtime from DllGetClassObject, from its static constructors at load and from its static
//   destructors at unload.
// - CoInitializeEx counts per thread; CoCreateInstance and CoGetClassObject answer
//   CO_E_NOTINITIALIZED on a thread that has not initialised while no thread of the process is
//   initialised (a thread of an initialised process is treated as a member of its multithreaded
//   apartment). There are no apartments otherwise: interfaces are never marshalled.
// - Class lookup order: class objects registered with CoRegisterClassObject, then the runtime's
//   built-in classes (the filter mapper), then in-process servers named by the registry value
//   HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (default value = module path).
// - A loaded module stays loaded until CoFreeUnusedLibraries finds that its DllCanUnloadNow
//   answers S_OK; it is then unloaded at once.
// - The registry store is a file; its location is the runtime's own setting: the environment
//   variable NV_COM_REGISTRY, else $XDG_CONFIG_HOME/norvane/com-registry, else
//   ~/.config/norvane/com-registry. NvComSetRegistryPath overrides both. Every change is written
//   to the file at once (atomically, under an advisory file lock); a change made by another
//   process is picked up at the next registry call. NvComUseMemoryRegistry puts a store in the
//   process's memory in its place, until the next NvComSetRegistryPath.
#pragma once

#include "platform/com/unknown.h"

#ifdef _WIN32
#include <objbase.h>
#include <windows.h>
#include <winreg.h>
#else

#include <string>
#include <vector>

#define NV_COMRT_API extern "C" __attribute__((visibility("default")))

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;
using LSTATUS = LONG;
using REGSAM = DWORD;

// ---- Initialisation --------------------------------------------------------------------------

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// S_OK for the thread's first call, S_FALSE for a nested one. Balanced by CoUninitialize.
NV_COMRT_API HRESULT STDAPICALLTYPE CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
NV_COMRT_API HRESULT STDAPICALLTYPE CoInitialize(LPVOID pvReserved);
// Ends one CoInitialize(Ex) of the calling thread; without one it does nothing.
NV_COMRT_API void STDAPICALLTYPE CoUninitialize();

// ---- Object creation -------------------------------------------------------------------------

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
inline constexpr DWORD REGCLS_MULTI_SEPARATE = 2;

// The class object of clsid, asked for riid (usually IID_IClassFactory). E_POINTER when ppv is
// null; REGDB_E_CLASSNOTREG when the class is neither registered in-process nor in the registry
// store; CO_E_DLLNOTFOUND when its module cannot be loaded; CO_E_ERRORINDLL when the module has no
// DllGetClassObject; otherwise the answer of the class object or of DllGetClassObject.
NV_COMRT_API HRESULT STDAPICALLTYPE CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved,
                                                     REFIID riid, LPVOID* ppv);
// CoGetClassObject for IID_IClassFactory, then IClassFactory::CreateInstance(pUnkOuter, riid).
NV_COMRT_API HRESULT STDAPICALLTYPE CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                                     REFIID riid, LPVOID* ppv);
// Registers a class object of the host process. The runtime holds a reference until
// CoRevokeClassObject. *lpdwRegister receives a non-zero cookie.
NV_COMRT_API HRESULT STDAPICALLTYPE CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext,
                                                          DWORD flags, LPDWORD lpdwRegister);
// Removes a registration; CO_E_OBJNOTREG for an unknown cookie. Releases the runtime's reference.
NV_COMRT_API HRESULT STDAPICALLTYPE CoRevokeClassObject(DWORD dwRegister);
// Unloads every loaded module whose DllCanUnloadNow answers S_OK and that no call of the runtime is
// using at that moment, except the module that calls (a module's registration calls it, and must
// not lose its own code).
NV_COMRT_API void STDAPICALLTYPE CoFreeUnusedLibraries();
NV_COMRT_API void STDAPICALLTYPE CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);

// ---- Task memory -----------------------------------------------------------------------------

NV_COMRT_API LPVOID STDAPICALLTYPE CoTaskMemAlloc(SIZE_T cb);
NV_COMRT_API LPVOID STDAPICALLTYPE CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
NV_COMRT_API void STDAPICALLTYPE CoTaskMemFree(LPVOID pv);

// ---- Automation strings ----------------------------------------------------------------------

// A BSTR (OLECHAR*): the characters after a 32-bit byte count, a zero after them, in task memory.
// SysAllocStringLen copies len characters (null psz: len uninitialised characters); null when
// memory runs out. SysFreeString ignores null; SysStringLen counts characters (0 for null).
NV_COMRT_API OLECHAR* STDAPICALLTYPE SysAllocStringLen(const OLECHAR* psz, UINT len);
NV_COMRT_API OLECHAR* STDAPICALLTYPE SysAllocString(const OLECHAR* psz);
NV_COMRT_API void STDAPICALLTYPE SysFreeString(OLECHAR* bstr);
NV_COMRT_API UINT STDAPICALLTYPE SysStringLen(OLECHAR* bstr);

// ---- GUID text -------------------------------------------------------------------------------

// Registry form with braces into lpsz (cchMax characters); returns the characters written
// including the terminating zero, or 0 when the buffer is too small.
NV_COMRT_API int STDAPICALLTYPE StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Parses the registry form with braces; CO_E_CLASSSTRING on malformed text.
NV_COMRT_API HRESULT STDAPICALLTYPE CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);

// ---- Registry --------------------------------------------------------------------------------

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;

// The predefined root keys. Each is a separate tree in the store.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Win32 error numbers the registry functions return (ERROR_MORE_DATA comes from hresult.h).
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
inline constexpr LONG ERROR_CANTWRITE = 1013;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Win32 semantics for this subset. Key and value names compare case-insensitively (ASCII);
// a null or empty value name is the key's default value; subkey paths use backslashes. Access
// masks are accepted and not enforced. A handle stays valid until RegCloseKey; a handle whose key
// was deleted answers ERROR_KEY_DELETED.
NV_COMRT_API LONG STDAPICALLTYPE RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                                 DWORD dwOptions, REGSAM samDesired,
                                                 const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                                                 PHKEY phkResult, LPDWORD lpdwDisposition);
NV_COMRT_API LONG STDAPICALLTYPE RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);
NV_COMRT_API LONG STDAPICALLTYPE RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                               PHKEY phkResult);
NV_COMRT_API LONG STDAPICALLTYPE RegCloseKey(HKEY hKey);
NV_COMRT_API LONG STDAPICALLTYPE RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                                const BYTE* lpData, DWORD cbData);
// Sets the default value (REG_SZ) of the subkey lpSubKey (created when missing) to lpData.
NV_COMRT_API LONG STDAPICALLTYPE RegSetValueW(HKEY hKey, LPCWSTR lpSubKey, DWORD dwType, LPCWSTR lpData,
                                              DWORD cbData);
// lpData null: only the type and size are reported. Buffer too small: ERROR_MORE_DATA with the
// size needed in *lpcbData.
NV_COMRT_API LONG STDAPICALLTYPE RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                                                  LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
NV_COMRT_API LONG STDAPICALLTYPE RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise, as Win32 does).
NV_COMRT_API LONG STDAPICALLTYPE RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Deletes the subkey and everything below it; lpSubKey null: everything below hKey.
NV_COMRT_API LONG STDAPICALLTYPE RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
// The dwIndex-th subkey name (in name order); lpcchName in: buffer characters, out: characters
// written without the zero. ERROR_NO_MORE_ITEMS past the end; ERROR_MORE_DATA when too small.
NV_COMRT_API LONG STDAPICALLTYPE RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                                               LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                                               void* lpftLastWriteTime);

// ---- Project functions (Linux only) ----------------------------------------------------------

// Points the runtime at another store file (null: back to the environment/default rule), also
// after NvComUseMemoryRegistry, whose keys are then gone. Open handles keep working on the new
// store by their paths.
NV_COMRT_API void NvComSetRegistryPath(const char* path);
// Points the runtime at a new, empty store that lives in the process's memory only: the Reg*
// functions and the filter mapper behave as over a file, but no file is read or written and no
// file lock is taken, and no other process sees it. For a host that registers what it loads for
// its own run. Calling it again starts empty again.
NV_COMRT_API void NvComUseMemoryRegistry();
// The store file in use (empty while the store is in memory); copies at most size bytes
// including the zero into buffer and returns the full length.
NV_COMRT_API std::size_t NvComGetRegistryPath(char* buffer, std::size_t size);
// Number of modules the runtime holds loaded.
NV_COMRT_API std::size_t NvComLoadedLibraryCount();

// A filter as the filter mapper recorded it.
struct NvRegisteredMediaType {
  GUID major;
  GUID minor;
};
struct NvRegisteredPin {
  std::string name;  // UTF-8; empty for pins registered without a name
  DWORD flags;       // REG_PINFLAG_B_ZERO 0x1, _B_RENDERER 0x2, _B_MANY 0x4, _B_OUTPUT 0x8
  ULONG instances;
  GUID connectsToFilter;
  std::string connectsToPin;
  GUID category;
  std::vector<NvRegisteredMediaType> types;
};
struct NvRegisteredFilter {
  CLSID clsid;
  GUID category;
  std::string name;    // UTF-8 friendly name
  DWORD merit;
  std::string module;  // InprocServer32 of the class, empty when none is registered
  std::vector<NvRegisteredPin> pins;
};

// Every filter registered through the filter mapper, in category and then instance order.
HRESULT NvListRegisteredFilters(std::vector<NvRegisteredFilter>* filters) __attribute__((visibility("default")));

#endif
