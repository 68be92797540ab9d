// Conversion between UTF-8 and UTF-16 with the Win32 calling conventions of
// MultiByteToWideChar and WideCharToMultiByte, and the thread's last-error value.
//
// Only code page CP_UTF8 (65001) is converted on Linux; any other code page fails with
// ERROR_INVALID_PARAMETER.
#pragma once

#include "platform/com/types.h"

#ifdef _WIN32
#include <windows.h>
#else
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// Win32 error numbers reported through GetLastError. ERROR_SUCCESS (0) and
// ERROR_INVALID_PARAMETER (87) are declared with the registry functions (platform/comrt/comrt.h).
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

// The calling thread's last error value.
DWORD GetLastError();
void SetLastError(DWORD dwError);

// Converts cbMultiByte bytes of UTF-8 (-1: up to and including the terminating zero) to UTF-16.
// With cchWideChar 0 it only counts: it returns the number of UTF-16 units needed. Otherwise it
// writes at most cchWideChar units and returns the number written. The zero is converted (and
// counted) only when it lies inside the input, so with an explicit length the output has none.
// Ill-formed input becomes U+FFFD, one for each maximal ill-formed subsequence, unless dwFlags
// holds MB_ERR_INVALID_CHARS, which makes the call fail with ERROR_NO_UNICODE_TRANSLATION.
// Failure returns 0: ERROR_INVALID_PARAMETER (a null buffer, cbMultiByte 0 or
// below -1, cchWideChar below 0, another code page), ERROR_INVALID_FLAGS, or
// ERROR_INSUFFICIENT_BUFFER when the output does not fit (what fitted has been written).
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);

// The opposite conversion, UTF-16 to UTF-8, with the same conventions: cchWideChar -1 means up
// to and including the zero, cbMultiByte 0 only counts; an unpaired surrogate becomes U+FFFD
// (EF BF BD) unless dwFlags holds WC_ERR_INVALID_CHARS. lpDefaultChar and lpUsedDefaultChar
// must be null for CP_UTF8.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar);
#endif
