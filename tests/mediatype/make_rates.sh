#!/usr/bin/env bash
# Makes the compressed-audio files whose byte rate and block align the rate tests check: each
# encoding written by ffmpeg and remuxed by mkvmerge (which laces the frames and may strip their
# common header bytes), with ffprobe's report beside each:
#   NAME.mka, NAME.mkvmerge.mka   NAME.ffprobe.json beside each
# A folder of its own, so that the main media folder is not remade when this script changes.
#
# Usage: make_rates.sh OUTDIR
set -euo pipefail

out=${1:?usage: make_rates.sh OUTDIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
exec 9>"$out/.lock"
flock 9
sum=$(sha256sum "$0" | cut -d' ' -f1)
if [ "$(cat "$out/.script-sum" 2>/dev/null || true)" != "$sum" ]; then
  find "$out" -mindepth 1 -maxdepth 1 ! -name .lock -exec rm -rf {} +
  echo "$sum" >"$out/.script-sum"
fi
work="$out/.work"
mkdir -p "$work"

ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
probe() { [ -s "$1.ffprobe.json" ] || ffprobe -v error -of json -show_streams "$1" >"$1.ffprobe.json"; }

# rate NAME RATE ENCODER-ARGS...: a half-second stereo tone, by ffmpeg, then remuxed by mkvmerge.
rate() {
  local name=$1 samples=$2; shift 2
  if [ ! -s "$out/$name.mka" ]; then
    "${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=$samples:duration=0.5" -ac 2 "$@" \
      -fflags +bitexact -flags:a +bitexact "$work/tmp.mka"
    mv "$work/tmp.mka" "$out/$name.mka"
  fi
  if [ ! -s "$out/$name.mkvmerge.mka" ]; then
    mkvmerge -q "$out/$name.mka" -o "$work/tmp.mka"
    mv "$work/tmp.mka" "$out/$name.mkvmerge.mka"
  fi
  probe "$out/$name.mka"
  probe "$out/$name.mkvmerge.mka"
}
rate ac3_448 48000 -c:a ac3 -b:a 448k
rate ac3_192_44k 44100 -c:a ac3 -b:a 192k
rate eac3_224 48000 -c:a eac3 -b:a 224k
rate dts 48000 -c:a dca -strict -2
rate mp2_256 48000 -c:a mp2 -b:a 256k
rate mp2_128_44k 44100 -c:a mp2 -b:a 128k
rate mp3_192 48000 -c:a libmp3lame -b:a 192k
rate mp3_320_44k 44100 -c:a libmp3lame -b:a 320k
