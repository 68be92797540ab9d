#!/usr/bin/env bash
# Compiles the module's sources for Windows (x86_64-w64-mingw32-g++, syntax only) against the
# system headers, and its version resource with windres, so that the Windows side keeps building.
#
# Exit status 77 (reported as skipped) when the cross compiler is not installed.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cxx=${NV_MINGW_CXX:-x86_64-w64-mingw32-g++}
windres=${NV_MINGW_WINDRES:-x86_64-w64-mingw32-windres}
if ! command -v "$cxx" >/dev/null 2>&1 || ! command -v "$windres" >/dev/null 2>&1; then
  echo "mingw compile check skipped: $cxx or $windres is not installed (scripts/test installs mingw-w64)"
  exit 77
fi
status=0
for source in "$root"/module/*.cpp; do
  "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$root" "$source" || { echo "FAILED: $source"; status=1; }
done
out=$(mktemp)
"$windres" "$root/module/version.rc" -O coff -o "$out" || { echo "FAILED: module/version.rc"; status=1; }
rm -f "$out"
[ $status -eq 0 ] && echo "module mingw compile check passed"
exit $status
