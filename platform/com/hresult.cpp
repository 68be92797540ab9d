// The names of result codes and their text form.
#include "platform/com/hresult.h"

#include <cstdio>

namespace {

// Turns result codes into text through a table generated from NV_RESULT_CODES, so a code added to
// that list is also named here.
struct NamedCode {
  HRESULT code;
  const char* name;
};

// #name keeps the identifier's spelling even where the name is itself a macro.
#define NV_CODE(name, value) {static_cast<HRESULT>(name), #name},
constexpr NamedCode kNames[] = {NV_RESULT_CODES(NV_CODE)};
#undef NV_CODE

}  // namespace

const char* HResultName(HRESULT hr) {
  for (const NamedCode& entry : kNames) {
    if (entry.code == hr) return entry.name;
  }
  return nullptr;
}

char* FormatHResult(HRESULT hr, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  // Unsigned, as %X requires; negative codes keep their bit pattern.
  const unsigned value = static_cast<unsigned>(hr);
  if (const char* name = HResultName(hr)) {
    std::snprintf(buffer, size, "%s (0x%08X)", name, value);
  } else {
    std::snprintf(buffer, size, "0x%08X", value);
  }
  return buffer;
}
