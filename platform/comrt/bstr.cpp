// Automation strings: a 32-bit byte count, the characters, a zero, in task memory; the pointer
// handed out is that of the first character.
#include <cstdint>
#include <cstring>

#include "platform/comrt/comrt.h"

extern "C" OLECHAR* STDAPICALLTYPE SysAllocStringLen(const OLECHAR* psz, UINT len) {
  // The byte count must fit its 32 bits.
  if (len > (UINT32_MAX - sizeof(std::uint32_t) - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
  const std::uint32_t bytes = static_cast<std::uint32_t>(len * sizeof(OLECHAR));
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &bytes, sizeof bytes);
  auto* text = reinterpret_cast<OLECHAR*>(block + sizeof(std::uint32_t));
  if (psz != nullptr) std::memcpy(text, psz, bytes);
  text[len] = 0;
  return text;
}

extern "C" OLECHAR* STDAPICALLTYPE SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  UINT len = 0;
  while (psz[len] != 0) ++len;
  return SysAllocStringLen(psz, len);
}

extern "C" void STDAPICALLTYPE SysFreeString(OLECHAR* bstr) {
  if (bstr == nullptr) return;
  CoTaskMemFree(reinterpret_cast<BYTE*>(bstr) - sizeof(std::uint32_t));
}

extern "C" UINT STDAPICALLTYPE SysStringLen(OLECHAR* bstr) {
  if (bstr == nullptr) return 0;
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<BYTE*>(bstr) - sizeof(std::uint32_t), sizeof bytes);
  return bytes / sizeof(OLECHAR);
}
