// GUID, with the Windows layout and formatting in registry form.
#pragma once

#include "platform/com/types.h"

#ifdef _WIN32
#include <guiddef.h>
#else
#include <cstring>

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }
inline bool IsEqualIID(const GUID& a, const GUID& b) { return a == b; }
inline bool IsEqualCLSID(const GUID& a, const GUID& b) { return a == b; }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#endif

// Declares a GUID constant of our own (the same on every platform).
#define NV_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

// Subtype GUID of a FOURCC or wave format tag: {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr GUID GuidFromFourCC(DWORD code) {
  return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters plus the zero);
// buffer must hold at least 39 bytes. Returns buffer.
char* FormatGuid(const GUID& guid, char* buffer, std::size_t size);

// Parses the registry form (braces optional). Returns false on malformed text.
bool ParseGuid(const char* text, GUID* out);
