#!/usr/bin/env bash
# Compiles the operating-system layer and the filter kit for Windows (x86_64-w64-mingw32-g++,
# syntax only) against the system headers, so that the Windows side of every #ifdef keeps
# building. Sources: platform/os/*.cpp, platform/dshow/*.cpp (the filter kit) and the layout
# checks of tests/platform_core/abi_check.cpp.
#
# Exit status 77 (reported as skipped) when the cross compiler is not installed.
# NV_MINGW_JOBS (default 4) files are compiled at a time.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cxx=${NV_MINGW_CXX:-x86_64-w64-mingw32-g++}
jobs=${NV_MINGW_JOBS:-4}
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "mingw compile check skipped: $cxx is not installed (scripts/test installs mingw-w64)"
  exit 77
fi

sources=("$root"/platform/os/*.cpp "$root"/platform/dshow/*.cpp)
sources+=("$root/tests/platform_core/abi_check.cpp")

status=0
for source in "${sources[@]}"; do
  if [ ! -f "$source" ]; then
    echo "missing: ${source#"$root"/}"
    status=1
  fi
done
[ $status -eq 0 ] || exit 1

# Each failing file prints its diagnostics and a FAILED line; xargs exits non-zero if any failed.
export cxx root
printf '%s\0' "${sources[@]}" |
  xargs -0 -n 1 -P "$jobs" sh -c \
    '"$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$root" "$1" || { echo "FAILED: $1"; exit 1; }' sh ||
  status=1
[ $status -eq 0 ] && echo "mingw compile check: ${#sources[@]} files"
exit $status
