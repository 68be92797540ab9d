#!/usr/bin/env bash
# Builds the Windows installer (windows/installer.nsi) with makensis from the x64 and x86 Windows
# builds (windows/cross_build.sh with the presets mingw and mingw32), with the version of
# project().
#
# Usage: build_installer.sh X64_BUILD_DIR X86_BUILD_DIR OUT_FILE
# makensis runs with warnings as errors. OUT_FILE should not be named setup.exe or install.exe:
# Windows applies its installer compatibility shims to programs of those names (NSIS warning 9000).
# Exit status: 0 built, 1 failed.
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
x64=${1:?usage: build_installer.sh X64_BUILD_DIR X86_BUILD_DIR OUT_FILE}
x86=${2:?x86 build dir}
out=${3:?out file}
NV_WINDOWS_PRESET=mingw "$src/windows/cross_build.sh" "$x64" norvane_mkv || exit 1
NV_WINDOWS_PRESET=mingw32 "$src/windows/cross_build.sh" "$x86" norvane_mkv || exit 1
version=$(sed -nE 's/^project\([^)]*VERSION ([0-9.]+).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || { echo "build_installer: no version in CMakeLists.txt" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
makensis -V2 -WX -DVERSION="$version" -DMODULE_X64="$(cd "$x64" && pwd)/module/norvane_mkv.ax" \
  -DMODULE_X86="$(cd "$x86" && pwd)/module/norvane_mkv.ax" -DOUTFILE="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")" \
  "$src/windows/installer.nsi" || { echo "build_installer: makensis failed" >&2; exit 1; }
