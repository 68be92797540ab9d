#!/usr/bin/env bash
# Compiles the operating-system layer and the filter kit for Windows (x86_64-w64-mingw32-g++,
# syntax only) against the system headers, so that the Windows side of every #ifdef keeps
# building. Sources: platform/os/*.cpp, the kit's base classes, every file listed in a
# platform/dshow/*_sources.txt, and the layout checks of tests/platform_core/abi_check.cpp.
#
# Exit status 77 (reported as skipped) when the cross compiler is not installed.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cxx=${NV_MINGW_CXX:-x86_64-w64-mingw32-g++}
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "mingw compile check skipped: $cxx is not installed (scripts/test installs mingw-w64)"
  exit 77
fi

sources=("$root"/platform/os/*.cpp)
for name in combase enumerators filter input_pin mtype output_pin pin; do
  sources+=("$root/platform/dshow/$name.cpp")
done
shopt -s nullglob
for list in "$root"/platform/dshow/*_sources.txt; do
  while IFS= read -r line; do
    [ -n "$line" ] && [ "${line:0:1}" != "#" ] && sources+=("$root/$line")
  done <"$list"
done
sources+=("$root/tests/platform_core/abi_check.cpp")

status=0
for source in "${sources[@]}"; do
  if [ ! -f "$source" ]; then
    echo "missing: ${source#$root/}"
    status=1
    continue
  fi
  if ! "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$root" "$source"; then
    echo "FAILED: ${source#$root/}"
    status=1
  fi
done
[ $status -eq 0 ] && echo "mingw compile check: ${#sources[@]} files"
exit $status
