#!/usr/bin/env bash
# The x86 module under a 32-bit Wine: regsvr32 (the 32-bit one), the registration check, a play
# of the sample through the stock chains (graph_test grab, x86) and regsvr32 /u, in a fresh
# WINEPREFIX. A 64-bit-only Wine cannot start 32-bit programs (Debian's wine32 needs the i386
# architecture: dpkg --add-architecture i386, then apt-get install wine32:i386); then this says so
# and passes without running anything.
#
# Usage: run_wine32.sh WINDOWS_X86_BUILD_DIR
# Exit status: 0 passed or no 32-bit Wine, 1 failed.
set -uo pipefail
build=$(cd "${1:?usage: run_wine32.sh WINDOWS_X86_BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
module="$build/module/norvane_mkv.ax"
program="$build/windows/graph_test.exe"

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/nv-wine32.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64 DISPLAY=
export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winealsa.drv=d;winepulse.drv=d;wineoss.drv=d;winegstreamer=d"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
winpath() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

wineboot -i >/dev/null 2>&1 || { echo "run_wine32: wineboot failed" >&2; exit 1; }
# A Wine that runs 32-bit programs runs the 32-bit command interpreter.
wine 'C:\windows\syswow64\cmd.exe' /c exit 7 >/dev/null 2>&1
if [ $? -ne 7 ] || [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/regsvr32.exe" ]; then
  echo "x86 module under Wine skipped: this Wine cannot run 32-bit programs (wine32 is not installed;" \
    "Debian's wine32 needs the i386 architecture: dpkg --add-architecture i386; apt-get install wine32:i386)"
  exit 0
fi
NV_WINDOWS_PRESET=mingw32 "$src/windows/cross_build.sh" "$build" graph_test || exit 1
status=0
regsvr32_x86="$(winpath "$WINEPREFIX/drive_c/windows/syswow64/regsvr32.exe")"
wine "$regsvr32_x86" /s "$(winpath "$module")" || { echo "run_wine32: regsvr32 failed" >&2; exit 1; }
wine "$program" registered "$(winpath "$module")" || status=1
wine "$program" grab "$(winpath "$src/samples/sample.mkv")" >/dev/null || { echo "run_wine32: grab failed" >&2; status=1; }
wine "$regsvr32_x86" /s /u "$(winpath "$module")" || status=1
wine "$program" unregistered || status=1
[ $status -eq 0 ] && echo "x86 module under a 32-bit Wine: registered, played, unregistered"
exit $status
