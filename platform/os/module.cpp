// The module that contains an address and its file name (dladdr on Linux, the loader on Windows).
#include "platform/os/module.h"

#ifdef _WIN32

// Maps a code address to its module and, on Linux, a module to its file path. The Windows branch
// asks the loader and supplies only the address lookup. On Linux a handle is the load base that
// dladdr reports; both GetModuleFileName functions pass it to ModulePath for a UTF-8 path, then
// let CopyOut apply the buffer and last-error rules. The wide version converts the path in
// between.
HMODULE NvModuleFromAddress(const void* address) {
  HMODULE module = nullptr;
  // The reference count stays unchanged, so the caller must not free the handle.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

#else

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/os/text.h"

namespace {

// ERROR_SUCCESS and ERROR_INVALID_PARAMETER (declared with the registry functions).
constexpr DWORD kErrorSuccess = 0;
constexpr DWORD kErrorInvalidParameter = 87;

// Load address of the main program: the first object dl_iterate_phdr reports.
int FindMainProgram(dl_phdr_info* info, size_t, void* data) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    // Loadable segments are listed in ascending address order, so the first one gives the lowest
    // mapped address, comparable with dli_fbase.
    if (info->dlpi_phdr[i].p_type == PT_LOAD) {
      *static_cast<const void**>(data) =
          reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
      break;
    }
  }
  return 1;  // only the first entry
}

bool MainProgramPath(std::string* path) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink adds no zero and cuts silently, so a result that fills the buffer may be incomplete
  // and counts as failure.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return false;
  path->assign(buffer, static_cast<size_t>(n));
  return true;
}

// Full path of the module, or false when the handle is no module.
bool ModulePath(HMODULE hModule, std::string* path) {
  if (hModule == nullptr) return MainProgramPath(path);
  Dl_info info{};
  // dladdr accepts an address anywhere inside an object; the comparison with dli_fbase admits only
  // the exact base as a handle.
  if (dladdr(hModule, &info) == 0 || info.dli_fbase != hModule || info.dli_fname == nullptr) return false;
  const void* mainBase = nullptr;
  dl_iterate_phdr(&FindMainProgram, &mainBase);
  // dladdr names the main program as it was started (possibly relative); the kernel knows it.
  if (mainBase == hModule || info.dli_fname[0] == '\0') return MainProgramPath(path);
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) != nullptr) {
    path->assign(resolved);
  } else {
    // When the path no longer resolves, for instance because the file was removed, the loader's
    // own name is still returned.
    path->assign(info.dli_fname);
  }
  return true;
}

template <typename Char>
DWORD CopyOut(const Char* text, DWORD length, Char* buffer, DWORD nSize) {
  // Must come before the code below, where nSize - 1 would wrap for 0.
  if (nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Equality counts as too small because the zero needs a place: length 10 with nSize 10 copies 9
  // units and returns 10. A result equal to nSize therefore always means a cut path.
  if (length >= nSize) {
    std::memcpy(buffer, text, (nSize - 1) * sizeof(Char));
    buffer[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(buffer, text, length * sizeof(Char));
  buffer[length] = 0;
  SetLastError(kErrorSuccess);
  return length;
}

}  // namespace

HMODULE NvModuleFromAddress(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string path;
  if (!ModulePath(hModule, &path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // A null buffer with nSize 0 passes this test and fails in CopyOut with
  // ERROR_INSUFFICIENT_BUFFER instead.
  if (lpFilename == nullptr && nSize > 0) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  return CopyOut(path.c_str(), static_cast<DWORD>(path.size()), lpFilename, nSize);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::string path;
  if (!ModulePath(hModule, &path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (lpFilename == nullptr && nSize > 0) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  // One unit per byte is always enough: a UTF-8 byte yields at most one UTF-16 unit, and a
  // four-byte sequence yields two.
  std::u16string wide(path.size(), u'\0');
  int units = 0;
  // The conversion rejects a byte count of 0, so an empty path skips it and keeps units at 0.
  if (!path.empty()) {
    units = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(),
                                static_cast<int>(wide.size()));
  }
  // Passes units rather than wide.size(), since non-ASCII text leaves unused zeros at the end.
  return CopyOut(wide.data(), static_cast<DWORD>(units), lpFilename, nSize);
}

#endif
