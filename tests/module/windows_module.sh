#!/usr/bin/env bash
# The module as a real Windows .ax: cross-built with mingw-w64 (the same sources, against the
# system headers), registered with regsvr32 under Wine, created through the system's COM by a
# small Windows host (windows/probe.cpp) that connects the system's file source to it and lists
# its pins, and unregistered again.
#
#   windows_module.sh WORK_DIR     (WORK_DIR holds the Wine prefix; the cross build is made beside
#                                   it, WORK_DIR/../windows-build, or NV_WINDOWS_BUILD)
#
# Exit status 77 (reported as skipped) when mingw-w64 or Wine is not installed.
# NV_WINDOWS_JOBS (default 4) compile jobs.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:?usage: windows_module.sh BUILD_DIR}
export NV_WINDOWS_JOBS=${NV_WINDOWS_JOBS:-4}
for tool in x86_64-w64-mingw32-g++ x86_64-w64-mingw32-gcc x86_64-w64-mingw32-windres wine wineserver; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "Windows module check skipped: $tool is not installed (scripts/test installs mingw-w64 and wine)"
    exit 77
  fi
done
mkdir -p "$work"
# The Windows build beside WORK_DIR, shared with the Windows leg (windows/cross_build.sh: the root
# project with the preset mingw).
work=$(cd "$work" && pwd)
build=${NV_WINDOWS_BUILD:-$(dirname "$work")/windows-build}
. "$root/windows/wine64.sh"
# A prefix made afresh each run: one made by another loader (see wine64.sh) would not start.
rm -rf "$work/wineprefix"
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

fail() { echo "FAILED: $*"; wineserver -k >/dev/null 2>&1; exit 1; }

"$root/windows/cross_build.sh" "$build" norvane_mkv || fail build
module="$build/module/norvane_mkv.ax"
x86_64-w64-mingw32-g++ -municode -static -O1 -Wall -Werror -o "$work/probe.exe" "$root/tests/module/windows/probe.cpp" \
  -lstrmiids -lole32 -loleaut32 -luuid || fail "the probe"

# Only the five entry points are exported.
exports=$(x86_64-w64-mingw32-objdump -p "$module" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $NF}')
[ "$exports" = "$(printf 'DllCanUnloadNow\nDllGetClassObject\nDllMain\nDllRegisterServer\nDllUnregisterServer')" ] ||
  fail "exports: $exports"

winpath() { echo "Z:${1//\//\\}"; }
clsid='58DBF268-84B8-476E-B598-6C6DEA43DECC'

wine64 regsvr32 /s "$(winpath "$module")" >"$work/register.log" 2>&1 || { cat "$work/register.log"; fail regsvr32; }
wineserver -w
grep -q "CLSID\\\\\\\\{$clsid}\\\\\\\\InprocServer32\]" "$WINEPREFIX/system.reg" || fail "no class registration"
grep -q "Instance\\\\\\\\{$clsid}\]" "$WINEPREFIX/system.reg" || fail "no filter record"

got=$(wine64 "$work/probe.exe" "$(winpath "$root/samples/sample.mkv")" 2>/dev/null | tr -d '\r')
expected='pin Input in
pin Video out {73646976-0000-0010-8000-00AA00389B71} {31435641-0000-0010-8000-00AA00389B71}
pin Audio out {73647561-0000-0010-8000-00AA00389B71} {000000FF-0000-0010-8000-00AA00389B71}
pin Subtitle out {E487EB08-6B26-4BE9-9DD3-993434D313FD} {87C0B230-03A8-4FDF-8010-B27A5848200D}'
[ "$got" = "$expected" ] || fail "the pins of the sample: $got"

wine64 regsvr32 /s /u "$(winpath "$module")" >"$work/unregister.log" 2>&1 || { cat "$work/unregister.log"; fail "regsvr32 /u"; }
wineserver -w
if grep -q "{$clsid}" "$WINEPREFIX/system.reg"; then fail "still registered after regsvr32 /u"; fi
echo "Windows module check passed"
