// Result codes: 32-bit COM-style codes. Failure means negative; ERROR_MORE_DATA (234) is the
// non-negative "the bytes in hand end inside the item" answer of every EBML reader and parser.
#pragma once

#include "platform/com/types.h"

#ifdef _WIN32
#include <vfwmsgs.h>
#include <winerror.h>
#else
#define NV_HR(x) static_cast<HRESULT>(static_cast<std::uint32_t>(x))

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = NV_HR(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = NV_HR(0x80004002);
inline constexpr HRESULT E_POINTER = NV_HR(0x80004003);
inline constexpr HRESULT E_ABORT = NV_HR(0x80004004);
inline constexpr HRESULT E_PENDING = NV_HR(0x8000000A);
inline constexpr HRESULT E_FAIL = NV_HR(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = NV_HR(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = NV_HR(0x80070005);
inline constexpr HRESULT E_HANDLE = NV_HR(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = NV_HR(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = NV_HR(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = NV_HR(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = NV_HR(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = NV_HR(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = NV_HR(0x800401F0);
inline constexpr HRESULT SELFREG_E_CLASS = NV_HR(0x80040201);

// Win32 error numbers used as plain (non-negative) result values.
inline constexpr HRESULT ERROR_INVALID_DATA = 13;
inline constexpr HRESULT ERROR_MORE_DATA = 234;

// DirectShow codes.
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = NV_HR(0x00040103);
inline constexpr HRESULT VFW_S_CANT_CUE = NV_HR(0x00040268);
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = NV_HR(0x80040200);
inline constexpr HRESULT VFW_E_NEED_OWNER = NV_HR(0x80040202);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = NV_HR(0x80040203);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = NV_HR(0x80040204);
inline constexpr HRESULT VFW_E_FILTER_ACTIVE = NV_HR(0x80040205);
inline constexpr HRESULT VFW_E_NO_TYPES = NV_HR(0x80040206);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = NV_HR(0x80040207);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = NV_HR(0x80040208);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = NV_HR(0x80040209);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = NV_HR(0x8004020A);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = NV_HR(0x8004020B);
inline constexpr HRESULT VFW_E_BUFFER_NOTSET = NV_HR(0x8004020C);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = NV_HR(0x8004020D);
inline constexpr HRESULT VFW_E_BADALIGN = NV_HR(0x8004020E);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = NV_HR(0x8004020F);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = NV_HR(0x80040210);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = NV_HR(0x80040211);
inline constexpr HRESULT VFW_E_SIZENOTSET = NV_HR(0x80040212);
inline constexpr HRESULT VFW_E_NO_CLOCK = NV_HR(0x80040213);
inline constexpr HRESULT VFW_E_NO_SINK = NV_HR(0x80040214);
inline constexpr HRESULT VFW_E_NO_INTERFACE = NV_HR(0x80040215);
inline constexpr HRESULT VFW_E_NOT_FOUND = NV_HR(0x80040216);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = NV_HR(0x80040217);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = NV_HR(0x80040218);
inline constexpr HRESULT VFW_E_NOT_STOPPED = NV_HR(0x80040224);
inline constexpr HRESULT VFW_E_NOT_PAUSED = NV_HR(0x80040225);
inline constexpr HRESULT VFW_E_NOT_RUNNING = NV_HR(0x80040226);
inline constexpr HRESULT VFW_E_WRONG_STATE = NV_HR(0x80040227);
inline constexpr HRESULT VFW_E_START_TIME_AFTER_END = NV_HR(0x80040228);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = NV_HR(0x8004022A);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED = NV_HR(0x8004022B);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = NV_HR(0x8004022C);
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = NV_HR(0x8004022D);
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = NV_HR(0x0004022D);
inline constexpr HRESULT VFW_E_TIMEOUT = NV_HR(0x8004022E);
inline constexpr HRESULT VFW_E_TIME_ALREADY_PASSED = NV_HR(0x80040233);
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = NV_HR(0x00040237);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = NV_HR(0x80040249);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = NV_HR(0x80040251);
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT_SET = NV_HR(0x80040252);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = NV_HR(0x8004025F);
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT = NV_HR(0x80040261);
inline constexpr HRESULT VFW_S_NO_STOP_TIME = NV_HR(0x00040270);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

#undef NV_HR
#endif

// The code's name ("E_FAIL"), or null for a code without a known name.
const char* HResultName(HRESULT hr);

// "E_FAIL (0x80004005)"; codes without a name print as "0x........". Writes at most size bytes
// including the terminating zero and returns buffer.
char* FormatHResult(HRESULT hr, char* buffer, std::size_t size);
