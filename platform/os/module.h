// The module (executable or shared library) that contains a piece of code, and its file name.
//
// An HMODULE on Linux is the load address of the shared object (as dladdr reports it), the
// counterpart of a Windows module handle; NvModuleFromAddress gives the one containing an
// address, and the static NvThisModule the one the calling code is part of. Whoever loads a
// module on Linux hands this value to the module's entry point as its instance.
#pragma once

#include "platform/com/types.h"

#ifdef _WIN32
#include <windows.h>
#else
// Copies the full path of the module (null: the main program) as UTF-8 and returns its length
// without the zero. When the buffer is too small the path is cut to nSize - 1 bytes and
// terminated, nSize is returned and the last error is ERROR_INSUFFICIENT_BUFFER. A handle that
// is no module gives 0 with ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// The same path as UTF-16, with the same rules counted in UTF-16 units.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
#endif

// The module containing address, or null when no module maps it.
HMODULE NvModuleFromAddress(const void* address);

// The module that the calling code belongs to. It has internal linkage on purpose: every
// translation unit (and so every module) that calls it asks about an address of its own.
static inline HMODULE NvThisModule() {
  static const char anchor = 0;
  return NvModuleFromAddress(&anchor);
}
