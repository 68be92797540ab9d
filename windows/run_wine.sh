#!/usr/bin/env bash
# Runs the Windows build under Wine in a fresh prefix and writes one event dump per case.
#
# Usage: run_wine.sh WINDOWS_BUILD_DIR CORPUS_DIR CASES_FILE OUT_DIR
#
# In a new WINEPREFIX (a temporary folder, removed at the end) with WINEDEBUG=-all: checks the
# module loaded by its path (version resource, exports, class object), registers it with
# regsvr32, checks its class registration and filter mapper entry with
# graph_test, plays every case of CASES_FILE (see windows/cases.txt) into OUT_DIR/NAME.wine.txt,
# then unregisters the module and checks that both entries are gone.
# Exit status: 0 when every step succeeded, 1 otherwise (each failure is named on stderr).
set -uo pipefail

build=$(cd "${1:?usage: run_wine.sh WINDOWS_BUILD_DIR CORPUS_DIR CASES_FILE OUT_DIR}" && pwd)
corpus=$(cd "${2:?corpus dir}" && pwd)
cases=${3:?cases file}
out=${4:?out dir}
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

wineboot -i >/dev/null 2>&1 || { echo "run_wine: wineboot failed" >&2; exit 1; }
step "module check" wine "$program" module "$(winpath "$module")"
step "regsvr32" wine regsvr32 /s "$(winpath "$module")" || exit 1
step "registration check" wine "$program" registered "$(winpath "$module")"

while read -r name file options; do
  [ -z "$name" ] || [ "${name:0:1}" = "#" ] && continue
  if [ ! -f "$corpus/$file" ]; then
    echo "run_wine: $name: no file $corpus/$file" >&2
    status=1
    continue
  fi
  # shellcheck disable=SC2086
  step "play $name" wine "$program" play "$(winpath "$corpus/$file")" $options \
    >"$out/$name.wine.txt" 2>"$out/$name.wine.err" || cat "$out/$name.wine.err" >&2
done <"$cases"

step "regsvr32 /u" wine regsvr32 /s /u "$(winpath "$module")"
step "unregistration check" wine "$program" unregistered
exit $status
