// The Win32 registry functions of the runtime, over the registry store.
#include "platform/comrt/comrt.h"
#include "platform/comrt/registry_store.h"
#include "platform/comrt/text.h"

using nv::comrt::RegistryStore;

// Only the parent, the subkey and the two outputs take part. Access rights, options, class and
// security attributes are accepted and ignored, so a handle opened for reading can also write.
NV_COMRT_API LONG STDAPICALLTYPE RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*Reserved*/,
                                                 LPWSTR /*lpClass*/, DWORD /*dwOptions*/, REGSAM /*samDesired*/,
                                                 const SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/,
                                                 PHKEY phkResult, LPDWORD lpdwDisposition) {
  return RegistryStore::Instance().CreateKey(hKey, lpSubKey, true, phkResult, lpdwDisposition);
}

NV_COMRT_API LONG STDAPICALLTYPE RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  return RegistryStore::Instance().CreateKey(hKey, lpSubKey, true, phkResult, nullptr);
}

// Shares the path of RegCreateKeyExW with creation turned off, so a missing key gives
// ERROR_FILE_NOT_FOUND and the store stays unchanged.
NV_COMRT_API LONG STDAPICALLTYPE RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/,
                                               REGSAM /*samDesired*/, PHKEY phkResult) {
  return RegistryStore::Instance().CreateKey(hKey, lpSubKey, false, phkResult, nullptr);
}

NV_COMRT_API LONG STDAPICALLTYPE RegCloseKey(HKEY hKey) { return RegistryStore::Instance().CloseKey(hKey); }

// cbData is in bytes and is taken as given. For strings the caller must count the terminator, as
// none is added.
NV_COMRT_API LONG STDAPICALLTYPE RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                                                const BYTE* lpData, DWORD cbData) {
  return RegistryStore::Instance().SetValue(hKey, lpValueName, dwType, lpData, cbData);
}

NV_COMRT_API LONG STDAPICALLTYPE RegSetValueW(HKEY hKey, LPCWSTR lpSubKey, DWORD dwType, LPCWSTR lpData,
                                              DWORD /*cbData*/) {
  // As in Win32: the string's own length counts, cbData is ignored.
  if (dwType != REG_SZ || lpData == nullptr) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  // Creates the subkey if needed. With a null subkey this opens a second handle to hKey's own key,
  // so the value is set there.
  LONG result = RegistryStore::Instance().CreateKey(hKey, lpSubKey, true, &key, nullptr);
  if (result != ERROR_SUCCESS) return result;
  // "abc" gives (3 + 1) * 2 = 8 bytes, terminator included.
  const auto bytes = static_cast<DWORD>((nv::comrt::WideLength(lpData) + 1) * sizeof(WCHAR));
  result = RegistryStore::Instance().SetValue(key, nullptr, REG_SZ, reinterpret_cast<const BYTE*>(lpData), bytes);
  // The temporary handle is closed whether or not the value could be set, and the result of
  // SetValue is what the caller gets.
  RegistryStore::Instance().CloseKey(key);
  return result;
}

// Without a data buffer the call reports the size needed, in bytes. ClassName in the filter mapper
// relies on this to size its string.
NV_COMRT_API LONG STDAPICALLTYPE RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                                                  LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
  return RegistryStore::Instance().QueryValue(hKey, lpValueName, lpType, lpData, lpcbData);
}

NV_COMRT_API LONG STDAPICALLTYPE RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return RegistryStore::Instance().DeleteValue(hKey, lpValueName);
}

NV_COMRT_API LONG STDAPICALLTYPE RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  // The store reads a null subkey as the key behind the handle itself, so null is refused here to
  // keep that key from being deleted.
  if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  return RegistryStore::Instance().DeleteKey(hKey, lpSubKey, false);
}

// A null or empty subkey is allowed here: it empties the key behind hKey and keeps the key.
NV_COMRT_API LONG STDAPICALLTYPE RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  return RegistryStore::Instance().DeleteKey(hKey, lpSubKey, true);
}

// Indexes follow the present set of subkeys. After deleting the subkey at index 0, the next one is
// found at index 0 again, so a loop that deletes must not count upwards.
NV_COMRT_API LONG STDAPICALLTYPE RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                                               LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                                               void* /*lpftLastWriteTime*/) {
  if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
  const LONG result = RegistryStore::Instance().EnumKey(hKey, dwIndex, lpName, lpcchName);
  if (result == ERROR_SUCCESS && lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
    lpClass[0] = 0;  // keys carry no class string
    *lpcchClass = 0;
  }
  return result;
}

// Open handles stay usable, because they hold key paths that are looked up again in the new file.
NV_COMRT_API void NvComSetRegistryPath(const char* path) { RegistryStore::Instance().SetPath(path); }

NV_COMRT_API void NvComUseMemoryRegistry() { RegistryStore::Instance().UseMemory(); }

// Returns the full length even when the copy is cut: a 20-character path with a buffer of 8 copies
// 7 characters and a terminator, and returns 20. A null buffer just asks for the length, which is
// 0 for a memory registry.
NV_COMRT_API std::size_t NvComGetRegistryPath(char* buffer, std::size_t size) {
  const std::string path = RegistryStore::Instance().Path();
  if (buffer != nullptr && size > 0) {
    const std::size_t n = path.size() < size - 1 ? path.size() : size - 1;
    path.copy(buffer, n);
    buffer[n] = 0;
  }
  return path.size();
}
