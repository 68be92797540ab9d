#!/usr/bin/env bash
# The splitter's property page in Wine's own property frame, on a real display (Xvfb): registers
# the module in a fresh prefix (which registers the page's class too), runs property_page_test on
# the player test file, which opens the page through OleCreatePropertyFrame on a connected
# splitter, reads the page's controls, saves a picture of it, types "jpn" as the audio language
# list and presses OK. Checks that the page lists the file's tracks (by their names, as mkvmerge
# reports them), the default choice and the chapters, that the settings key holds the new list,
# that a new splitter chooses the Japanese audio track by it (its number as mkvmerge reports it),
# and that unregistering the module removes the page's class. The picture is kept as
# WORK_DIR/property_page.png.
#
# Usage: property_page.sh SOURCE_DIR WORK_DIR CORPUS_DIR
# Exit status: 0 passed, 1 failed, 77 skipped (wine, Xvfb or the mingw-w64 compiler missing).
set -uo pipefail
src=$(cd "${1:?usage: property_page.sh SOURCE_DIR WORK_DIR CORPUS_DIR}" && pwd)
work=${2:?work dir}
corpus=${3:?corpus dir}
for tool in wine wineserver Xvfb x86_64-w64-mingw32-g++ mkvmerge python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "property page test skipped: $tool is not installed (apt-get install wine wine64 xvfb mingw-w64 mkvtoolnix)"
    exit 77
  fi
done
mkdir -p "$work"
work=$(cd "$work" && pwd)
build=${NV_WINDOWS_BUILD:-$(dirname "$work")/windows-build}
"$src/windows/cross_build.sh" "$build" norvane_mkv property_page_test || { echo "property page: the Windows build failed" >&2; exit 1; }
bash "$src/tests/player/make_media.sh" "$corpus" >/dev/null || { echo "property page: cannot make the player media" >&2; exit 1; }
file="$corpus/player/player.mkv"

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/nv-wine-page.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winealsa.drv=d;winepulse.drv=d;wineoss.drv=d;winegstreamer=d"
xvfb_pid=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
. "$src/windows/wine64.sh"
winpath() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

# A display of its own: Xvfb picks a free number and writes it to the descriptor.
exec 8< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb_pid <&8
display=""
read -r -t 60 display <&8 || true  # a loaded machine may take a while to start it
[ -n "$display" ] || { echo "property page: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

status=0
fail() { echo "FAIL $*"; status=1; }
module="$build/module/norvane_mkv.ax"
page_key='HKCR\CLSID\{F290F98B-8E8D-4B25-B729-85EC58774C6F}\InprocServer32'
wine64 wineboot -i >/dev/null 2>&1 || { echo "property page: wineboot failed" >&2; exit 1; }
wine64 regsvr32 /s "$(winpath "$module")" || { echo "property page: regsvr32 failed" >&2; exit 1; }
wine64 reg query "$page_key" >/dev/null 2>&1 || fail "regsvr32 did not register the property page's class"

out="$work/property_page.txt"
timeout 120 "${WINE64[@]}" "$build/windows/property_page_test.exe" "$(winpath "$file")" jpn "$(winpath "$work/property_page.bmp")" \
  >"$out" 2>"$work/property_page.err"
code=$?
tr -d '\r' <"$out" >"$out.lf" && mv "$out.lf" "$out"
[ $code -eq 0 ] || fail "property_page_test answered $code: $(grep '^FAIL' "$out" | head -3) $(head -3 "$work/property_page.err")"
python3 "$src/windows/bmp_to_png.py" "$work/property_page.bmp" "$work/property_page.png" || fail "no picture of the page"

# What mkvmerge says of the file: the track names, and the number of the Japanese audio track.
mkvmerge -J "$file" >"$work/player.json" || fail "mkvmerge -J failed"
python3 - "$work/player.json" "$out" <<'PY' || status=1
import json, sys
tracks = json.load(open(sys.argv[1]))["tracks"]
lines = open(sys.argv[2], encoding="utf-8").read().splitlines()
items = lambda lid: [l[len(f"  item list={lid} "):] for l in lines if l.startswith(f"  item list={lid} ")]
ok = True
def fail(what):
    global ok
    print("FAIL", what)
    ok = False
listed = items(100)
for t in tracks:
    name = t["properties"].get("track_name")
    if name and not any(name in item for item in listed):
        fail(f"the track list does not show track {t['properties']['number']} ({name}): {listed}")
if sum(item.startswith("* ") for item in listed) < 2:
    fail(f"the track list marks fewer than two selected tracks: {listed}")
choice = items(101)
if len(choice) != 3 or not choice[0].startswith("video: track "):
    fail(f"the default choice list: {choice}")
chapters = items(102)
if not chapters or chapters == ["none"] or not all(":" in c for c in chapters):
    fail(f"the chapter list: {chapters}")
jpn = [t["properties"]["number"] for t in tracks if t["type"] == "audio" and t["properties"].get("language") == "jpn"]
want = f"new filter: audio track {jpn[0]} (preferred language)" if jpn else "?"
if "registry AudioLanguages=jpn" not in lines:
    fail("the settings key does not hold the audio language typed into the page")
if want not in lines:
    fail(f"a new splitter did not choose by the setting (wanted '{want}')")
if ok:
    print(f"ok   property page: {len(listed)} tracks, {len(choice)} choice lines, {len(chapters)} chapters shown; "
          f"'jpn' applied, a new splitter chose audio track {jpn[0]}")
sys.exit(0 if ok else 1)
PY

wine64 regsvr32 /s /u "$(winpath "$module")" || fail "regsvr32 /u failed"
wine64 reg query "$page_key" >/dev/null 2>&1 && fail "the property page's class is still registered after regsvr32 /u"
[ $status -eq 0 ] || { echo "--- what the test printed:"; cat "$out"; }
exit $status
