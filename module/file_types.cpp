// The file types the splitter is registered for, as the system's file source and a graph's
// RenderFile find a parser: the check bytes that give Matroska and WebM files their stream
// subtype, and the file extensions, both naming the stock asynchronous file source.
#include "module/file_types.h"

#include <cstddef>

#include "platform/comrt/comrt.h"

namespace {

// HKCR\Media Type\{stream major type}\{our subtype}: the EBML header's first four bytes.
const WCHAR kCheckBytesKey[] =
    NV_WIDE("Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\{25AF2251-56F4-492C-9639-F5911A4CE3C3}");
const WCHAR kCheckBytes[] = NV_WIDE("0,4,,1A45DFA3");
const WCHAR kStreamType[] = NV_WIDE("{E436EB83-524F-11CE-9F53-0020AF0BA770}");
const WCHAR kSubtype[] = NV_WIDE("{25AF2251-56F4-492C-9639-F5911A4CE3C3}");
// The stock File Source (Async).
const WCHAR kAsyncReader[] = NV_WIDE("{E436EBB5-524F-11CE-9F53-0020AF0BA770}");

const WCHAR* const kExtensionKeys[] = {
    NV_WIDE("Media Type\\Extensions\\.mkv"),
    NV_WIDE("Media Type\\Extensions\\.mka"),
    NV_WIDE("Media Type\\Extensions\\.mks"),
    NV_WIDE("Media Type\\Extensions\\.webm"),
};

HRESULT FromWin32(LONG error) {
  if (error <= 0) return static_cast<HRESULT>(error);
  return static_cast<HRESULT>((static_cast<DWORD>(error) & 0x0000FFFFu) | 0x80070000u);
}

DWORD WideBytes(const WCHAR* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return static_cast<DWORD>((n + 1) * sizeof(WCHAR));
}

bool SameText(const WCHAR* a, const WCHAR* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

struct Value {
  const WCHAR* name;
  const WCHAR* text;
};

// Creates HKCR\subkey and sets its string values.
LONG WriteKey(const WCHAR* subkey, const Value* values, std::size_t count) {
  HKEY key = nullptr;
  LONG r = RegCreateKeyExW(HKEY_CLASSES_ROOT, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                           nullptr);
  if (r != ERROR_SUCCESS) return r;
  for (std::size_t i = 0; i < count && r == ERROR_SUCCESS; ++i) {
    r = RegSetValueExW(key, values[i].name, 0, REG_SZ, reinterpret_cast<const BYTE*>(values[i].text),
                       WideBytes(values[i].text));
  }
  RegCloseKey(key);
  return r;
}

// Whether HKCR\subkey's Subtype value is ours: the extension entry is the one registration wrote.
bool ExtensionIsOurs(const WCHAR* subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  WCHAR text[64] = {};
  DWORD size = sizeof text - sizeof(WCHAR);
  DWORD type = 0;
  const LONG r = RegQueryValueExW(key, NV_WIDE("Subtype"), nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_SZ && SameText(text, kSubtype);
}

LONG DeleteTree(const WCHAR* subkey) {
  const LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, subkey);
  return r == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : r;
}

}  // namespace

HRESULT RegisterFileTypes() {
  const Value checkBytes[] = {{NV_WIDE("0"), kCheckBytes}, {NV_WIDE("Source Filter"), kAsyncReader}};
  LONG r = WriteKey(kCheckBytesKey, checkBytes, 2);
  const Value extension[] = {
      {NV_WIDE("Source Filter"), kAsyncReader}, {NV_WIDE("Media Type"), kStreamType}, {NV_WIDE("Subtype"), kSubtype}};
  for (const WCHAR* key : kExtensionKeys) {
    if (r == ERROR_SUCCESS) r = WriteKey(key, extension, 3);
  }
  return FromWin32(r);
}

HRESULT UnregisterFileTypes() {
  LONG r = DeleteTree(kCheckBytesKey);
  for (const WCHAR* key : kExtensionKeys) {
    // An extension that another registration has taken over since is left to it.
    if (ExtensionIsOurs(key)) {
      const LONG rKey = DeleteTree(key);
      if (r == ERROR_SUCCESS) r = rKey;
    }
  }
  return FromWin32(r);
}
