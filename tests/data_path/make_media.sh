#!/usr/bin/env bash
# Makes the data path's media in OUTDIR (a folder of the corpus), each only when missing:
#   rate_100m.mkv   4 s of 720p25 H.264 at about 100 Mbit/s (noise, so the encoder cannot save
#                   bits) with AAC (ffmpeg), ~54 MB: a stream the reading must keep up with at
#                   twice its rate
# Usage: make_media.sh OUTDIR. Idempotent.
set -euo pipefail
out=${1:?usage: make_media.sh OUTDIR}
mkdir -p "$out"
# Two runs (test programs, build trees sharing the corpus) may make this folder at once.
exec 9>"$out/.lock"
flock 9
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)

if [ ! -s "$out/rate_100m.mkv" ]; then
  "${ff[@]}" -f lavfi -i "testsrc2=size=1280x720:rate=25,noise=alls=60:allf=t" \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 \
    -c:v libx264 -preset ultrafast -b:v 100M -maxrate 100M -bufsize 100M -pix_fmt yuv420p \
    -c:a aac -b:a 128k "$out/rate_100m.tmp.mkv"
  mv "$out/rate_100m.tmp.mkv" "$out/rate_100m.mkv"
fi
