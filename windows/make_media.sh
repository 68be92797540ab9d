#!/usr/bin/env bash
# Makes the zlib-compressed subtitle files the Windows leg plays, in OUTDIR/zlib_subs/:
#   vobsub_zlib.mkv  mkvmerge: the corpus' H.264 + AAC file with a VobSub track made from a
#                    hand-built .idx/.sub pair (tests/support/make_vobsub.py); mkvmerge compresses
#                    VobSub with zlib by default, as it does for every DVD rip
#   text_zlib.mkv    mkvmerge: the same video with an SRT track compressed with zlib
#
# Usage: make_media.sh OUTDIR (the corpus folder, holding h264_aac.mkv). Idempotent, and safe to
# run from several tests at once: a file that exists is kept; each is written under a temporary
# name first.
set -euo pipefail

corpus=${1:?usage: make_media.sh CORPUS_DIR}
src=$(cd "$(dirname "$0")/.." && pwd)
out="$corpus/zlib_subs"
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make() {  # make NAME COMMAND... : runs COMMAND with -o and a temporary name unless NAME exists
  local name=$1; shift
  [ -s "$out/$name" ] && return 0
  "$@" -o "$out/.tmp.$name"
  mv "$out/.tmp.$name" "$out/$name"
}

python3 "$src/tests/support/make_vobsub.py" "$work/subs" 6
printf '1\n00:00:00,400 --> 00:00:01,500\nFirst line\n\n2\n00:00:01,800 --> 00:00:03,000\nSecond line, longer than the first\n\n3\n00:00:03,200 --> 00:00:04,900\nThird\n' >"$work/subs.srt"
make vobsub_zlib.mkv mkvmerge -q "$corpus/h264_aac.mkv" "$work/subs.idx"
make text_zlib.mkv mkvmerge -q "$corpus/h264_aac.mkv" --compression 0:zlib "$work/subs.srt"
