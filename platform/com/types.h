// Basic Windows-style scalar types shared by the whole project.
//
// On Windows they come from the system headers. Elsewhere they are declared here with the same
// widths as on Windows (LONG, ULONG, DWORD, BOOL and HRESULT are 32-bit; WCHAR is 16-bit), so that
// every structure and interface of platform/com has the Windows layout.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using HRESULT = std::int32_t;
using DWORD_PTR = std::uintptr_t;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using SIZE_T = std::size_t;
using HANDLE = void*;
using HINSTANCE = void*;
using HMODULE = void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Calling conventions only matter on 32-bit Windows; the Linux build has one convention.
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define WINAPI
#endif

// A wide string literal of the platform's WCHAR: NV_WIDE("Input").
#ifdef _WIN32
#define NV_WIDE(text) L"" text
#else
#define NV_WIDE(text) u"" text
#endif

// REFERENCE_TIME: signed 64-bit count of 100 ns.
#ifndef _WIN32
using REFERENCE_TIME = LONGLONG;
#endif
