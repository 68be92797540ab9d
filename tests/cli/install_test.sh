#!/usr/bin/env bash
# cmake --install of a build into a fresh prefix, then the installed mkvsplit run from there: it
# must find its COM runtime library and the installed module (not those of the build tree) and
# play the sample as the build's mkvsplit does. The prefix is moved after the install, so that
# only paths relative to the installed files can work.
#
# Usage: install_test.sh BUILD_DIR SAMPLE
set -euo pipefail
build=${1:?usage: install_test.sh BUILD_DIR SAMPLE}
sample=${2:?sample}
work=$(mktemp -d "${TMPDIR:-/tmp}/nv-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
mv "$work/prefix" "$work/moved"
prefix="$work/moved"
bin="$prefix/bin/mkvsplit"
[ -x "$bin" ] || fail "no $bin"
module=$(find "$prefix" -name norvane_mkv.so)
[ -n "$module" ] || fail "no module installed"
[ -n "$(find "$prefix" -name 'libnv_comrt.so*')" ] || fail "no COM runtime library installed"

# The libraries resolve inside the prefix.
# (The listing is taken whole first: grep -q stops reading at its match, and under pipefail the
# writer's broken pipe would fail the check.)
libs=$(ldd "$bin")
grep -q "libnv_comrt.so => $prefix/" <<<"$libs" || { echo "$libs"; fail "mkvsplit does not find libnv_comrt in the prefix"; }
libs=$(ldd "$module")
grep -q "libnv_comrt.so => $prefix/" <<<"$libs" || { echo "$libs"; fail "the module does not find libnv_comrt in the prefix"; }

# Every run path entry is absolute or relative to the file itself, in the build and in the prefix:
# an empty entry (a trailing ':') is the current folder to the loader, which would then load a
# libc.so.6 lying in whatever folder mkvsplit is run from.
for file in "$bin" "$module" "$build/cli/mkvsplit" "$build/module/norvane_mkv.so"; do
  runpath=$(readelf -d "$file" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p;s/.*(RPATH).*\[\(.*\)\]$/\1/p')
  IFS=: read -r -a entries <<<"$runpath:"
  [ "${runpath: -1}" != ":" ] && [ "${runpath:0:1}" != ":" ] && [[ "$runpath" != *::* ]] || fail "$file: empty run path entry in '$runpath'"
  for entry in "${entries[@]}"; do
    case "$entry" in /* | '$ORIGIN' | '$ORIGIN/'*) ;; *) fail "$file: run path entry '$entry' is not absolute or relative to the file" ;; esac
  done
done
# The installed files name only their place in the prefix, nothing of the build tree's layout.
for file in "$bin" "$module"; do
  dynamic=$(readelf -d "$file")
  if [[ "$dynamic" == *platform/comrt* ]]; then fail "$file: the installed run path keeps the build tree's entry"; fi
done

# The installed module is the one it loads: registering writes its path.
export NV_COM_REGISTRY="$work/registry"
"$bin" register >/dev/null || fail "mkvsplit register"
grep -aq "$prefix" "$NV_COM_REGISTRY" || grep -aq "$(printf '%s' "$prefix" | sed 's/./&\x00/g')" "$NV_COM_REGISTRY" ||
  fail "the registered module is not the installed one"
"$bin" unregister >/dev/null || fail "mkvsplit unregister"

"$bin" --version | grep -Eq '^mkvsplit [0-9]+\.[0-9]+' || fail "--version"
"$bin" play "$sample" --packets >"$work/installed.txt" 2>"$work/installed.err" || { cat "$work/installed.err"; fail "installed mkvsplit play"; }
"$build/cli/mkvsplit" play "$sample" --packets >"$work/built.txt" 2>/dev/null || fail "mkvsplit play of the build"
cmp -s "$work/installed.txt" "$work/built.txt" || { diff "$work/built.txt" "$work/installed.txt" | head; fail "the installed mkvsplit plays differently"; }
echo "installed into a prefix, moved, played the sample: $(grep -c '^sample ' "$work/installed.txt") samples as the build does"
