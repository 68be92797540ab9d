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
# The resource is a template the build fills with the project's version; any number checks it.
rc=$(mktemp --suffix=.rc)
sed -E 's/@PROJECT_VERSION_[A-Z]+@/0/g; s/@PROJECT_VERSION@/0.0.0.0/g' "$root/module/version.rc.in" >"$rc"
"$windres" -I"$root/module" "$rc" -O coff -o "$out" || { echo "FAILED: module/version.rc.in"; status=1; }
rm -f "$out" "$rc"
[ $status -eq 0 ] && echo "module mingw compile check passed"
exit $status
