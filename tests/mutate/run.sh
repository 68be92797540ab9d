#!/usr/bin/env bash
# A long campaign of damaged test media: builds mkvsplit and the module in the ASan+UBSan build
# (the asan preset, into build/asan), makes the test media when they are missing, and runs
# mutate.py on COUNT copies of every file of at most 2 MiB in the media folder, JOBS at a time.
# Failing copies are kept, with what each command printed, in build/mutate/<seed>/failures/.
#
# Usage: tests/mutate/run.sh [COUNT [JOBS [SEED]]]     (defaults: 5000 copies, 4 jobs, seed 1)
# NV_CORPUS_DIR names the media folder (default build/corpus), NV_MKVSPLIT an mkvsplit to use
# instead of building one. Exit status 0 when no copy failed.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
count=${1:-5000}
jobs=${2:-4}
seed=${3:-1}
corpus=${NV_CORPUS_DIR:-$root/build/corpus}

if [ -z "${NV_MKVSPLIT:-}" ]; then
  cmake --preset asan -DNV_CORPUS_DIR="$corpus" >/dev/null
  cmake --build --preset asan -j "$jobs" --target mkvsplit norvane_mkv
  NV_MKVSPLIT=$root/build/asan/cli/mkvsplit
fi
[ -n "$(ls -A "$corpus" 2>/dev/null)" ] || tests/corpus/make_corpus.sh "$corpus"

out=$root/build/mutate/$seed
mkdir -p "$out"
exec python3 tests/mutate/mutate.py --mkvsplit "$NV_MKVSPLIT" --count "$count" --jobs "$jobs" \
  --seed "$seed" --timeout 60 --out "$out" "$corpus" "$root/samples"
