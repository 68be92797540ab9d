#!/usr/bin/env bash
# Runs the Windows build under Wine in a fresh prefix and writes one event dump per case.
#
# Usage: run_wine.sh WINDOWS_BUILD_DIR CORPUS_DIR CASES_FILE OUT_DIR [STOCK_CASES AUDIO_DIR]
#
# In a new WINEPREFIX (a temporary folder, removed at the end) with WINEDEBUG=-all: checks the
# module loaded by its path (version resource, exports, class object), registers it with
# regsvr32, checks its class registration and filter mapper entry with
# graph_test, plays every case of CASES_FILE (see windows/cases.txt) into OUT_DIR/NAME.wine.txt,
# then the stock chains of STOCK_CASES (see windows/stock_cases.txt: grab files of CORPUS_DIR,
# renderfile files of AUDIO_DIR) into OUT_DIR/NAME.wine.txt, then unregisters the module and
# checks that its entries are gone. RenderFile plays through the DirectSound renderer: Wine's
# ALSA driver gets a configuration whose default device is ALSA's null PCM, so that a machine
# without a sound card (CI) plays too, and one with a card stays silent.
# Exit status: 0 when every step succeeded, 1 otherwise (each failure is named on stderr).
set -uo pipefail

build=$(cd "${1:?usage: run_wine.sh WINDOWS_BUILD_DIR CORPUS_DIR CASES_FILE OUT_DIR}" && pwd)
corpus=$(cd "${2:?corpus dir}" && pwd)
cases=${3:?cases file}
out=${4:?out dir}
stock=${5:-}
audio=${6:-}
mkdir -p "$out"
out=$(cd "$out" && pwd)

module="$build/module/norvane_mkv.ax"
program="$build/windows/graph_test.exe"
for f in "$module" "$program" "$cases"; do
  [ -f "$f" ] || { echo "run_wine: missing $f" >&2; exit 1; }
done

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/nv-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
# No .NET or HTML engine prompts while the prefix is made; no sound devices needed; and no
# GStreamer-based parser, which the graph would otherwise try for the file before the splitter
# wherever GStreamer plugins are installed.
export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winealsa.drv=d;winepulse.drv=d;wineoss.drv=d;winegstreamer=d"
export DISPLAY=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

. "$(dirname "$0")/wine64.sh"
# A path of this machine as the prefix's Z: drive shows it.
winpath() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

status=0
step() {  # step NAME COMMAND...: runs COMMAND, notes a failure
  local name=$1; shift
  if ! "$@"; then
    echo "run_wine: $name failed" >&2
    status=1
    return 1
  fi
}

wine64 wineboot -i >/dev/null 2>&1 || { echo "run_wine: wineboot failed" >&2; exit 1; }
step "module check" wine64 "$program" module "$(winpath "$module")"
step "regsvr32" wine64 regsvr32 /s "$(winpath "$module")" || exit 1
step "registration check" wine64 "$program" registered "$(winpath "$module")"

while read -r name file options; do
  [ -z "$name" ] || [ "${name:0:1}" = "#" ] && continue
  if [ ! -f "$corpus/$file" ]; then
    echo "run_wine: $name: no file $corpus/$file" >&2
    status=1
    continue
  fi
  # shellcheck disable=SC2086
  step "play $name" wine64 "$program" play "$(winpath "$corpus/$file")" $options \
    >"$out/$name.wine.txt" 2>"$out/$name.wine.err" || cat "$out/$name.wine.err" >&2
done <"$cases"

# The attached font of the styled file is made available to the process while it plays; the
# attachment typed as a font whose bytes are text is named in the trace (tests/subtitles/make_media.sh).
styled="$corpus/subtitles/styled_mm.mkv"
if [ -f "$styled" ]; then
  wine64 "$program" play "$(winpath "$styled")" --trace 4 --calls >/dev/null 2>"$out/styled_fonts.wine.err"
  if ! grep -q 'MKVSplitter font "DejaVuSans-Bold.ttf": 1 faces available' "$out/styled_fonts.wine.err" ||
    ! grep -q 'MKVSplitter attachment "fake.ttf" (font/ttf) is not a font' "$out/styled_fonts.wine.err"; then
    echo "run_wine: the styled file's fonts were not made available (styled_fonts.wine.err)" >&2
    status=1
  fi
fi

if [ -n "$stock" ]; then
  # HOME for the renderfile cases only: its .asoundrc makes ALSA's default device the null PCM.
  alsa_home="$WINEPREFIX/alsa-home"
  mkdir -p "$alsa_home"
  printf 'pcm.!default {\n  type null\n}\nctl.!default {\n  type hw\n  card 0\n}\n' >"$alsa_home/.asoundrc"
  while read -r name command file options; do
    [ -z "$name" ] || [ "${name:0:1}" = "#" ] && continue
    case $command in
      grab) dir=$corpus; env=() ;;
      renderfile) dir=$audio; env=(HOME="$alsa_home" WINEDLLOVERRIDES="mscoree=d;mshtml=d;winepulse.drv=d;wineoss.drv=d;winegstreamer=d") ;;
      *) echo "run_wine: $name: unknown command $command" >&2; status=1; continue ;;
    esac
    if [ ! -f "$dir/$file" ]; then
      echo "run_wine: $name: no file $dir/$file" >&2
      status=1
      continue
    fi
    # shellcheck disable=SC2086
    step "$command $name" env "${env[@]}" "${WINE64[@]}" "$program" "$command" "$(winpath "$dir/$file")" $options \
      >"$out/$name.wine.txt" 2>"$out/$name.wine.err" || cat "$out/$name.wine.err" >&2
  done <"$stock"
fi

step "regsvr32 /u" wine64 regsvr32 /s /u "$(winpath "$module")"
step "unregistration check" wine64 "$program" unregistered
exit $status
