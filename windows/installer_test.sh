#!/usr/bin/env bash
# The Windows installer under Wine, as a user runs it: built from the two Windows builds
# (windows/build_installer.sh), run silently (/S) in a fresh WINEPREFIX; then the modules are in
# the two Program Files folders, the x64 one is registered (class, filter mapper entry, file
# types, checked by graph_test registered), the Add/Remove Programs entry is there, and RenderFile
# plays an MP3 .mka to EC_COMPLETE through it; the uninstaller (/S) then leaves no file, folder,
# registration or entry behind.
#
# Usage: installer_test.sh SOURCE_DIR WORK_DIR
#   The Windows builds are WORK_DIR/../windows-build and WORK_DIR/../windows-build-x86 (shared
#   with windows/check.sh through windows/cross_build.sh).
# Exit status: 0 passed, 1 failed, 77 skipped (wine, mingw-w64, makensis or ffmpeg missing).
set -uo pipefail
src=$(cd "${1:?usage: installer_test.sh SOURCE_DIR WORK_DIR}" && pwd)
work=${2:?work dir}
for tool in wine wineboot wineserver makensis x86_64-w64-mingw32-g++ i686-w64-mingw32-g++ ffmpeg; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "installer test skipped: $tool is not installed (apt-get install wine wine64 mingw-w64 nsis ffmpeg)"
    exit 77
  fi
done
mkdir -p "$work"
work=$(cd "$work" && pwd)
x64=${NV_WINDOWS_BUILD:-$(dirname "$work")/windows-build}
x86=${NV_WINDOWS_BUILD_X86:-$(dirname "$work")/windows-build-x86}
installer="$work/norvane-mkv-splitter-setup.exe"
"$src/windows/build_installer.sh" "$x64" "$x86" "$installer" || exit 1
# graph_test of the x64 build checks the registration and renders.
NV_WINDOWS_PRESET=mingw "$src/windows/cross_build.sh" "$x64" graph_test || exit 1
program="$x64/windows/graph_test.exe"
ffmpeg -v error -nostdin -f lavfi -i sine=frequency=440:duration=1:sample_rate=44100 -ac 2 -c:a libmp3lame \
  -y "$work/audio_mp3.mka" || { echo "installer test: ffmpeg failed" >&2; exit 1; }

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/nv-wine-installer.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64 DISPLAY=
export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winealsa.drv=d;winepulse.drv=d;wineoss.drv=d;winegstreamer=d"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
. "$(dirname "$0")/wine64.sh"
winpath() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
status=0
fail() { echo "FAIL: $*"; status=1; }

wine64 wineboot -i >/dev/null 2>&1 || { echo "installer test: wineboot failed" >&2; exit 1; }
dir64="$WINEPREFIX/drive_c/Program Files/Norvane MKV Splitter"
dir32="$WINEPREFIX/drive_c/Program Files (x86)/Norvane MKV Splitter"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\NorvaneMkvSplitter'
# The 64-bit reg.exe, so that the 64-bit view of the registry is read also where Wine can run
# 32-bit programs: there `wine` is the 32-bit loader, whose `reg` sees WOW6432Node.
reg64() { wine64 reg "$@"; }

wine64 start /wait /unix "$installer" /S || fail "the installer answered $?"
[ -f "$dir64/norvane_mkv.ax" ] && file "$dir64/norvane_mkv.ax" | grep -q 'PE32+' || fail "no x64 module in Program Files"
[ -f "$dir32/norvane_mkv.ax" ] && file "$dir32/norvane_mkv.ax" | grep -q 'PE32 .*80386' || fail "no x86 module in Program Files (x86)"
[ -f "$dir64/uninstall.exe" ] || fail "no uninstaller"
wine64 "$program" registered 'C:\Program Files\Norvane MKV Splitter\norvane_mkv.ax' || fail "the x64 module is not registered"
reg64 query "$key" /v UninstallString 2>/dev/null | grep -q 'uninstall.exe' || fail "no Add/Remove Programs entry"
reg64 query "$key" /v DisplayVersion 2>/dev/null | grep -q "$(sed -nE 's/^project\([^)]*VERSION ([0-9.]+).*/\1/p' "$src/CMakeLists.txt")" ||
  fail "the Add/Remove Programs entry has not the project's version"

# RenderFile through the installed module, with ALSA's null PCM as the default sound device.
mkdir -p "$WINEPREFIX/alsa-home"
printf 'pcm.!default {\n  type null\n}\nctl.!default {\n  type hw\n  card 0\n}\n' >"$WINEPREFIX/alsa-home/.asoundrc"
HOME="$WINEPREFIX/alsa-home" WINEDLLOVERRIDES="mscoree=d;mshtml=d;winepulse.drv=d;wineoss.drv=d;winegstreamer=d" \
  wine64 "$program" renderfile "$(winpath "$work/audio_mp3.mka")" 2>"$work/renderfile.err" || {
  cat "$work/renderfile.err"
  fail "RenderFile through the installed module"
}

wine64 'C:\Program Files\Norvane MKV Splitter\uninstall.exe' /S || fail "the uninstaller answered $?"
wineserver -w
# The uninstaller runs from a copy of itself: wait until its files are gone (at most 20 s).
for _ in $(seq 40); do [ -e "$dir64" ] || [ -e "$dir32" ] || break; sleep 0.5; done
wineserver -w
[ -e "$dir64" ] && fail "the uninstaller left $(ls "$dir64")"
[ -e "$dir32" ] && fail "the uninstaller left $(ls "$dir32")"
wine64 "$program" unregistered || fail "the module is still registered after the uninstall"
reg64 query "$key" >/dev/null 2>&1 && fail "the Add/Remove Programs entry stays"
[ $status -eq 0 ] && echo "installer: installed both modules, registered, played, uninstalled cleanly"
exit $status
