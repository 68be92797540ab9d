#!/usr/bin/env bash
# The Windows leg: builds the module and graph_test with mingw-w64 (windows/cross_build.sh: the
# root project with the preset mingw, when needed), checks that the
# module exports exactly its five entry points, runs both under Wine (windows/run_wine.sh) and
# compares each case's event dump with mkvsplit play --packets of the Linux build on the same
# file: the same samples, times, flags, NewSegments and ends of stream, pin by pin.
#
# Usage: check.sh SOURCE_DIR WORK_DIR MKVSPLIT CORPUS_DIR
#   WORK_DIR receives the dumps (WORK_DIR/dumps); the Windows build is made beside it
#   (WORK_DIR/../windows-build, or NV_WINDOWS_BUILD).
# Environment: NV_WINDOWS_JOBS build jobs (default: all cores).
# Exit status: 0 passed, 1 failed, 77 skipped (wine or the mingw-w64 compiler is not installed).
set -uo pipefail

src=$(cd "${1:?usage: check.sh SOURCE_DIR WORK_DIR MKVSPLIT CORPUS_DIR}" && pwd)
work=${2:?work dir}
mkvsplit=${3:?mkvsplit}
corpus=${4:?corpus dir}
cases="$src/windows/cases.txt"
stock_cases="$src/windows/stock_cases.txt"

for tool in wine wineboot wineserver x86_64-w64-mingw32-g++ x86_64-w64-mingw32-windres i686-w64-mingw32-g++ ffmpeg file; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "Windows leg skipped: $tool is not installed (apt-get install wine wine64 mingw-w64)"
    exit 77
  fi
done
if [ ! -d "$corpus" ]; then
  echo "check: no generated media in $corpus (tests/corpus/make_corpus.sh makes it)" >&2
  exit 1
fi

# Media of the cases that a test's own script makes (idempotent; skipped cases report no file).
bash "$src/tests/module/make_large_frames.sh" "$corpus" >/dev/null 2>&1 || true
bash "$src/windows/make_media.sh" "$corpus" >/dev/null 2>&1 || echo "check: windows/make_media.sh failed" >&2
bash "$src/tests/player/make_media.sh" "$corpus" >/dev/null 2>&1 || echo "check: tests/player/make_media.sh failed" >&2
bash "$src/tests/subtitles/make_media.sh" "$corpus" >/dev/null 2>&1 || echo "check: tests/subtitles/make_media.sh failed" >&2

mkdir -p "$work"
work=$(cd "$work" && pwd)
# The Windows build beside WORK_DIR, shared with the other Windows test (windows/cross_build.sh).
build=${NV_WINDOWS_BUILD:-$(dirname "$work")/windows-build}
"$src/windows/cross_build.sh" "$build" || { echo "check: the Windows build failed" >&2; exit 1; }

rm -rf "$work/dumps"
status=0

# The module exports exactly the five entry points, by name.
objdump=x86_64-w64-mingw32-objdump
if command -v "$objdump" >/dev/null 2>&1; then
  exports=$("$objdump" -p "$build/module/norvane_mkv.ax" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^[[:space:]]*\[ *[0-9]+\] [A-Za-z_]' | awk '{ print $NF }' | sort | tr '\n' ' ')
  if [ "$exports" = "DllCanUnloadNow DllGetClassObject DllMain DllRegisterServer DllUnregisterServer " ]; then
    echo "exports: $exports"
  else
    echo "FAIL exports of norvane_mkv.ax: '$exports'"
    status=1
  fi
fi
# imports MODULE OBJDUMP: the module needs the system's DLLs only: the C and C++ run times and
# zlib are linked into it (no zlib1.dll, libstdc++, libgcc or libwinpthread beside it).
imports() {
  local dll bad=""
  for dll in $("$2" -p "$1" | awk '/DLL Name:/ { print $3 }'); do
    case ${dll,,} in
      advapi32.dll | kernel32.dll | msvcrt.dll | ole32.dll | oleaut32.dll | winmm.dll | gdi32.dll | \
        user32.dll | comctl32.dll) ;;
      *) bad="$bad $dll" ;;
    esac
  done
  if [ -n "$bad" ]; then
    echo "FAIL $(basename "$1") imports DLLs that are not the system's:$bad"
    return 1
  fi
  echo "imports of $1: system DLLs only"
}
imports "$build/module/norvane_mkv.ax" x86_64-w64-mingw32-objdump || status=1
# The x86 module: a PE32 DLL with the same five exports (windows/cross_build.sh, preset mingw32).
build_x86=${NV_WINDOWS_BUILD_X86:-$(dirname "$work")/windows-build-x86}
if NV_WINDOWS_PRESET=mingw32 "$src/windows/cross_build.sh" "$build_x86" norvane_mkv; then
  module_x86="$build_x86/module/norvane_mkv.ax"
  exports=$(i686-w64-mingw32-objdump -p "$module_x86" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^[[:space:]]*\[ *[0-9]+\] [A-Za-z_]' | awk '{ print $NF }' | sort | tr '\n' ' ')
  if ! file "$module_x86" | grep -q 'PE32 executable (DLL).*Intel 80386'; then
    echo "FAIL the x86 module is not a PE32 DLL: $(file -b "$module_x86")"
    status=1
  elif [ "$exports" = "DllCanUnloadNow DllGetClassObject DllMain DllRegisterServer DllUnregisterServer " ]; then
    echo "x86 module: PE32 DLL, exports: $exports"
    imports "$module_x86" i686-w64-mingw32-objdump || status=1
  else
    echo "FAIL exports of the x86 norvane_mkv.ax: '$exports'"
    status=1
  fi
else
  echo "check: the x86 Windows build failed" >&2
  status=1
fi

# The audio files RenderFile plays: MP3 (MP3 Decoder DMO), MP2 (ACM Wrapper), PCM (no decoder).
mkdir -p "$work/audio"
for codec in "libmp3lame mp3" "mp2 mp2" "pcm_s16le pcm"; do
  set -- $codec
  ffmpeg -v error -nostdin -f lavfi -i sine=frequency=440:duration=1:sample_rate=44100 -ac 2 -c:a "$1" \
    -y "$work/audio/audio_$2.mka" || { echo "check: ffmpeg cannot make audio_$2.mka" >&2; status=1; }
done
# The same MP3 file under a name whose extension nobody registered: only the check bytes lead
# the file source to the Matroska type.
cp "$work/audio/audio_mp3.mka" "$work/audio/audio_mp3.bin" 2>/dev/null || status=1

"$src/windows/run_wine.sh" "$build" "$corpus" "$cases" "$work/dumps" "$stock_cases" "$work/audio" || status=1
if [ -n "${module_x86:-}" ]; then "$src/windows/run_wine32.sh" "$build_x86" || status=1; fi

# mkvsplit play loads its own module build; its registrations go to a store of this run.
export NV_COM_REGISTRY="$work/registry"
events='^(sample|newsegment|eos|beginflush|endflush) '

# after_seek DUMP: per pin, the events from its last flush on. Before a seek made while playing,
# how far each pin got depends on thread timing (the sinks take samples as fast as they come);
# from the flush on the stream is determined by the seek.
after_seek() {
  awk '{ pin = $2; n[pin]++; line[pin, n[pin]] = $0; if ($1 == "endflush") last[pin] = n[pin];
         if (!(pin in seen)) { seen[pin] = 1; order[++pins] = pin } }
       END { for (p = 1; p <= pins; p++) { pin = order[p]; if (!(pin in last)) { print "no flush " pin; continue }
             for (i = last[pin]; i <= n[pin]; i++) print line[pin, i] } }' "$1"
}
compared=0
while read -r name file options; do
  [ -z "$name" ] || [ "${name:0:1}" = "#" ] && continue
  dump="$work/dumps/$name.wine.txt"
  [ -f "$dump" ] || continue  # run_wine reported it
  args=()
  runs=1
  between=""
  switch=""
  read -r -a words <<<"$options"
  for ((i = 0; i < ${#words[@]}; ++i)); do
    case ${words[$i]} in
      --seek-via) i=$((i + 1)) ;;
      --runs) i=$((i + 1)); runs=${words[$i]} ;;
      --seek-between) i=$((i + 1)); between=${words[$i]} ;;
      --switch-at) i=$((i + 1)); switch=${words[$i]#*:}; args+=(--stream-select "$switch") ;;
      --sta | --paced | --render | --expect-refused) ;;
      *) args+=("${words[$i]}") ;;
    esac
  done
  linux="$work/dumps/$name.linux.txt"
  if [[ " $options " == *" --expect-refused "* ]]; then
    # A file the splitter cannot open: mkvsplit reports the open's code; in the graph the source's
    # pin tries its types and reports VFW_E_NO_ACCEPTABLE_TYPES for a refusal by E_FAIL,
    # E_INVALIDARG or VFW_E_TYPE_NOT_ACCEPTED, any other code as it is (so do our base classes).
    "$mkvsplit" play "$corpus/$file" "${args[@]}" --packets >/dev/null 2>"$work/dumps/$name.linux.err"
    want=$(grep -oE 'cannot open .*\(0x[0-9A-Fa-f]{8}\)' "$work/dumps/$name.linux.err" | grep -oE '0x[0-9A-Fa-f]{8}' | tr 'A-F' 'a-f')
    case $want in
      0x80004005 | 0x80070057 | 0x8004022a) want=0x80040207 ;;
    esac
    got=$(grep -oE '^refused 0x[0-9a-f]{8}' "$dump" | cut -d' ' -f2)
    if [ -n "$want" ] && [ "$want" = "$got" ]; then
      echo "ok   $name: mkvsplit cannot open it, the graph's connection is refused with $got ($file)"
      compared=$((compared + 1))
    else
      echo "FAIL $name: mkvsplit reported '${want:-no code}', the graph's connection '${got:-no refusal}'"
      status=1
    fi
    continue
  fi
  if ! "$mkvsplit" play "$corpus/$file" "${args[@]}" --packets >"$work/dumps/$name.linux.out" 2>"$work/dumps/$name.linux.err"; then
    echo "FAIL $name: mkvsplit play failed: $(head -3 "$work/dumps/$name.linux.err")"
    status=1
    continue
  fi
  grep -E "$events" "$work/dumps/$name.linux.out" >"$linux"
  if [ -n "$switch" ]; then
    # A stream switched while running: every pin was flushed and reading went on from where it
    # was, in the same segment; what each pin received after its flush must be the end of what it
    # receives with the entry chosen before the run (mkvsplit play --stream-select I): the same
    # times, sizes and CRCs (the first sample after the flush carries the discontinuity).
    if python3 - "$linux" "$dump" <<'PY'; then
import sys
def samples(path, after_flush):
    pins = {}
    for line in open(path):
        words = line.split()
        pin = words[1]
        if after_flush and words[0] == "endflush":
            pins[pin] = []
        elif words[0] == "sample":
            fields = dict(w.split("=", 1) for w in words[1:])
            pins.setdefault(pin, []).append((fields["start"], fields["stop"], fields["size"], fields["crc32"]))
    return pins
want, got = samples(sys.argv[1], False), samples(sys.argv[2], True)
ok = bool(got) and set(got) == set(want)
for pin, run in got.items():
    tail = want.get(pin, [])[len(want.get(pin, [])) - len(run):]
    if not run or run != tail:
        print(f"  pin {pin}: {len(run)} samples after the switch, not the last {len(run)} of {len(want.get(pin, []))}")
        ok = False
print("  " + ", ".join(f"{pin} {len(run)}" for pin, run in got.items()) + " samples after the switch")
sys.exit(0 if ok else 1)
PY
      echo "ok   $name: after the switch every pin carries what --stream-select $switch gives ($file ${options})"
      compared=$((compared + 1))
    else
      echo "FAIL $name: after the switch the pins differ from mkvsplit play --stream-select $switch"
      status=1
    fi
    continue
  fi
  if [ "$runs" -gt 1 ]; then
    # Every run of the graph plays the same, or, with --seek-between S, every run after the first
    # plays as mkvsplit play --start S does: each pin's events run after run.
    later="$linux"
    if [ -n "$between" ]; then
      later="$work/dumps/$name.linux.later.txt"
      "$mkvsplit" play "$corpus/$file" "${args[@]}" --start "$between" --packets 2>/dev/null | grep -E "$events" >"$later"
    fi
    awk -v runs="$runs" 'FNR == 1 { f++ }
         { pin = $2; n[f, pin]++; line[f, pin, n[f, pin]] = $0; if (!(pin in seen)) { seen[pin] = 1; order[++pins] = pin } }
         END { for (p = 1; p <= pins; p++) for (r = 0; r < runs; r++) { g = r == 0 ? 1 : 2; pin = order[p]
               for (i = 1; i <= n[g, pin]; i++) print line[g, pin, i] } }' \
      "$linux" "$later" >"$linux.runs"
    linux="$linux.runs"
  fi
  if [[ " $options " == *" --seek-at "* ]]; then
    after_seek "$linux" >"$linux.after"
    after_seek "$dump" >"$dump.after"
    linux="$linux.after"
    dump="$dump.after"
  fi
  if [ ! -s "$linux" ]; then
    echo "FAIL $name: mkvsplit printed no events"
    status=1
  elif cmp -s "$linux" "$dump"; then
    echo "ok   $name: $(grep -c '^sample ' "$dump") samples identical ($file ${options})"
    compared=$((compared + 1))
  else
    echo "FAIL $name: the dumps differ (< mkvsplit on Linux, > graph_test under Wine); first differences:"
    diff "$linux" "$dump" | head -20
    status=1
  fi
done <"$cases"

# The stock chains: every sample a Sample Grabber saw, or after a seek each pin's samples from
# its last discontinuity on; RenderFile's cases need only have played (run_wine.sh reported them).
from_last_discontinuity() {
  awk '{ split($2, kv, "="); pin = kv[2]; n[pin]++; line[pin, n[pin]] = $0
         if ($0 ~ / flags=[^ ]*D/) last[pin] = n[pin]
         if (!(pin in seen)) { seen[pin] = 1; order[++pins] = pin } }
       END { for (p = 1; p <= pins; p++) { pin = order[p]; if (!(pin in last)) { print "no discontinuity " pin; continue }
             for (i = last[pin]; i <= n[pin]; i++) print line[pin, i] } }' "$1"
}
while read -r name command file options; do
  [ -z "$name" ] || [ "${name:0:1}" = "#" ] && continue
  dump="$work/dumps/$name.wine.txt"
  [ -f "$dump" ] || continue
  if [ "$command" = renderfile ]; then
    if grep -q '^rendered: .*Norvane MKV Splitter.*played to EC_COMPLETE' "$dump"; then
      echo "ok   $name: $(cat "$dump")"
      compared=$((compared + 1))
    else
      echo "FAIL $name: RenderFile of $file did not play: $(cat "$dump") $(cat "$work/dumps/$name.wine.err" 2>/dev/null)"
      status=1
    fi
    continue
  fi
  args=()
  seek=""
  if [[ " $options " == *" --seek "* ]]; then
    seek=$(sed -E 's/.*--seek ([^ ]+).*/\1/' <<<"$options")
    args=(--start "$seek")
  fi
  linux="$work/dumps/$name.linux.txt"
  "$mkvsplit" play "$corpus/$file" "${args[@]}" --packets 2>/dev/null | grep '^sample ' >"$linux"
  if [ -n "$seek" ]; then
    from_last_discontinuity "$dump" >"$dump.after"
    dump="$dump.after"
  fi
  if [ ! -s "$linux" ]; then
    echo "FAIL $name: mkvsplit printed no samples"
    status=1
  elif cmp -s "$linux" "$dump"; then
    echo "ok   $name: $(grep -c '^sample ' "$dump") samples through the Sample Grabbers identical ($file ${options})"
    compared=$((compared + 1))
  else
    echo "FAIL $name: the samples differ (< mkvsplit on Linux, > Sample Grabbers under Wine); first differences:"
    diff "$linux" "$dump" | head -20
    status=1
  fi
done <"$stock_cases"
echo "Windows leg: $compared cases identical"
exit $status
