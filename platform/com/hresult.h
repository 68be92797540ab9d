// Result codes: 32-bit COM-style codes. Failure means negative; ERROR_MORE_DATA (234) is the
// non-negative "the bytes in hand end inside the item" answer of every EBML reader and parser.
//
// NV_RESULT_CODES is the one list of the codes the project uses, with their Windows values. On
// Linux it declares them; on Windows the system headers declare them and the list is checked
// against them at compile time, so a value that differs from the SDK's cannot build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/types.h"

#define NV_HR(x) static_cast<HRESULT>(static_cast<std::uint32_t>(x))

// X(name, value) for every code; ERROR_INVALID_DATA (13) and ERROR_MORE_DATA (234) are Win32
// error numbers used as plain (non-negative) result values.
#define NV_RESULT_CODES(X) \
  X(S_OK, 0x00000000) \
  X(S_FALSE, 0x00000001) \
  X(E_NOTIMPL, 0x80004001) \
  X(E_NOINTERFACE, 0x80004002) \
  X(E_POINTER, 0x80004003) \
  X(E_ABORT, 0x80004004) \
  X(E_PENDING, 0x8000000A) \
  X(E_FAIL, 0x80004005) \
  X(E_UNEXPECTED, 0x8000FFFF) \
  X(E_ACCESSDENIED, 0x80070005) \
  X(E_HANDLE, 0x80070006) \
  X(E_OUTOFMEMORY, 0x8007000E) \
  X(E_INVALIDARG, 0x80070057) \
  X(CLASS_E_NOAGGREGATION, 0x80040110) \
  X(CLASS_E_CLASSNOTAVAILABLE, 0x80040111) \
  X(REGDB_E_CLASSNOTREG, 0x80040154) \
  X(CO_E_NOTINITIALIZED, 0x800401F0) \
  X(CO_E_CLASSSTRING, 0x800401F3) \
  X(CO_E_DLLNOTFOUND, 0x800401F8) \
  X(CO_E_ERRORINDLL, 0x800401F9) \
  X(CO_E_OBJNOTREG, 0x800401FB) \
  X(SELFREG_E_CLASS, 0x80040201) \
  X(ERROR_INVALID_DATA, 0x0000000D) \
  X(ERROR_MORE_DATA, 0x000000EA) \
  X(VFW_S_NO_MORE_ITEMS, 0x00040103) \
  X(VFW_S_CANT_CUE, 0x00040268) \
  X(VFW_E_INVALIDMEDIATYPE, 0x80040200) \
  X(VFW_E_NEED_OWNER, 0x80040202) \
  X(VFW_E_ENUM_OUT_OF_SYNC, 0x80040203) \
  X(VFW_E_ALREADY_CONNECTED, 0x80040204) \
  X(VFW_E_FILTER_ACTIVE, 0x80040205) \
  X(VFW_E_NO_TYPES, 0x80040206) \
  X(VFW_E_NO_ACCEPTABLE_TYPES, 0x80040207) \
  X(VFW_E_INVALID_DIRECTION, 0x80040208) \
  X(VFW_E_NOT_CONNECTED, 0x80040209) \
  X(VFW_E_NO_ALLOCATOR, 0x8004020A) \
  X(VFW_E_RUNTIME_ERROR, 0x8004020B) \
  X(VFW_E_BUFFER_NOTSET, 0x8004020C) \
  X(VFW_E_BUFFER_OVERFLOW, 0x8004020D) \
  X(VFW_E_BADALIGN, 0x8004020E) \
  X(VFW_E_ALREADY_COMMITTED, 0x8004020F) \
  X(VFW_E_BUFFERS_OUTSTANDING, 0x80040210) \
  X(VFW_E_NOT_COMMITTED, 0x80040211) \
  X(VFW_E_SIZENOTSET, 0x80040212) \
  X(VFW_E_NO_CLOCK, 0x80040213) \
  X(VFW_E_NO_SINK, 0x80040214) \
  X(VFW_E_NO_INTERFACE, 0x80040215) \
  X(VFW_E_NOT_FOUND, 0x80040216) \
  X(VFW_E_CANNOT_CONNECT, 0x80040217) \
  X(VFW_E_CANNOT_RENDER, 0x80040218) \
  X(VFW_E_NOT_STOPPED, 0x80040224) \
  X(VFW_E_NOT_PAUSED, 0x80040225) \
  X(VFW_E_NOT_RUNNING, 0x80040226) \
  X(VFW_E_WRONG_STATE, 0x80040227) \
  X(VFW_E_START_TIME_AFTER_END, 0x80040228) \
  X(VFW_E_TYPE_NOT_ACCEPTED, 0x8004022A) \
  X(VFW_E_SAMPLE_REJECTED, 0x8004022B) \
  X(VFW_E_SAMPLE_REJECTED_EOS, 0x8004022C) \
  X(VFW_E_DUPLICATE_NAME, 0x8004022D) \
  X(VFW_S_DUPLICATE_NAME, 0x0004022D) \
  X(VFW_E_TIMEOUT, 0x8004022E) \
  X(VFW_E_TIME_ALREADY_PASSED, 0x80040233) \
  X(VFW_S_STATE_INTERMEDIATE, 0x00040237) \
  X(VFW_E_SAMPLE_TIME_NOT_SET, 0x80040249) \
  X(VFW_E_MEDIA_TIME_NOT_SET, 0x80040251) \
  X(VFW_E_NO_TIME_FORMAT_SET, 0x80040252) \
  X(VFW_E_NOT_IN_GRAPH, 0x8004025F) \
  X(VFW_E_NO_TIME_FORMAT, 0x80040261) \
  X(VFW_S_NO_STOP_TIME, 0x00040270)

#ifdef _WIN32
#include <olectl.h>
#include <vfwmsgs.h>
#include <winerror.h>
#define NV_CHECK_RESULT_CODE(name, value) \
  static_assert(static_cast<HRESULT>(name) == NV_HR(value), #name " differs from the Windows SDK");
NV_RESULT_CODES(NV_CHECK_RESULT_CODE)
#undef NV_CHECK_RESULT_CODE
#else
#define NV_DECLARE_RESULT_CODE(name, value) inline constexpr HRESULT name = NV_HR(value);
NV_RESULT_CODES(NV_DECLARE_RESULT_CODE)
#undef NV_DECLARE_RESULT_CODE

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }
#endif

// The code's name ("E_FAIL"), or null for a code without a known name.
const char* HResultName(HRESULT hr);

// "E_FAIL (0x80004005)"; codes without a name print as "0x........". Writes at most size bytes
// including the terminating zero and returns buffer.
char* FormatHResult(HRESULT hr, char* buffer, std::size_t size);
