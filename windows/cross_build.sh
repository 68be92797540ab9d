#!/usr/bin/env bash
# The one route to the Windows build: the root project configured with the preset "mingw"
# (cmake/mingw-w64-x86_64.cmake), which builds module/norvane_mkv.ax and windows/graph_test.exe.
# The tests that need the Windows binaries (windows/check.sh, tests/module/windows_module.sh)
# share one such build; a lock beside it keeps two of them from building it at once.
#
# Usage: cross_build.sh BUILD_DIR [TARGET...]     (all targets when none is named)
# Environment: NV_WINDOWS_JOBS build jobs (default: all cores); NV_WINDOWS_PRESET (default mingw).
# Exit status: 0 built, 1 failed. The logs are BUILD_DIR.configure.log and BUILD_DIR.build.log.
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: cross_build.sh BUILD_DIR [TARGET...]}
shift
preset=${NV_WINDOWS_PRESET:-mingw}
jobs=${NV_WINDOWS_JOBS:-$(nproc)}
mkdir -p "$(dirname "$build")"
build=$(cd "$(dirname "$build")" && pwd)/$(basename "$build")
targets=()
for target in "$@"; do targets+=(--target "$target"); done

exec 9>"$build.lock"
flock 9
if [ ! -f "$build/build.ninja" ]; then
  (cd "$src" && cmake --preset "$preset" -B "$build") >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; echo "cross_build: the Windows build does not configure" >&2; exit 1; }
fi
cmake --build "$build" -j "$jobs" "${targets[@]}" >"$build.build.log" 2>&1 ||
  { tail -50 "$build.build.log"; echo "cross_build: the Windows build failed" >&2; exit 1; }
