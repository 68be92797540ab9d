#!/usr/bin/env bash
# Makes the benchmark's media in OUTDIR (default build/bench-media), each only when missing:
#   big_h264_aac.mkv   60 s of 1080p30 H.264 at about 20 Mbit/s with AAC (ffmpeg), ~150 MB
#   big_mkvmerge.mkv   the same remuxed by mkvmerge (Cues at the end, laced audio)
#   aac_ffmpeg.mkv     10 min of AAC alone, one frame per block (ffmpeg), ~28,000 packets
#   aac_mkvmerge.mkv   the same remuxed by mkvmerge, which laces the frames
#   subs_12000.mkv     a text subtitle track of 12,000 events (mkvmerge)
#   subs_video.mkv     the same events with an hour of small H.264 video (mkvmerge)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/bench-media}
mkdir -p "$out"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)

if [ ! -s "$out/big_h264_aac.mkv" ]; then
  "${ff[@]}" -f lavfi -i "testsrc2=size=1920x1080:rate=30,noise=alls=20:allf=t" \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 \
    -c:v libx264 -preset ultrafast -b:v 20M -maxrate 20M -bufsize 40M -pix_fmt yuv420p \
    -c:a aac -b:a 128k "$out/big_h264_aac.mkv.tmp.mkv"
  mv "$out/big_h264_aac.mkv.tmp.mkv" "$out/big_h264_aac.mkv"
fi
if [ ! -s "$out/big_mkvmerge.mkv" ]; then
  mkvmerge -q -o "$out/big_mkvmerge.mkv.tmp.mkv" "$out/big_h264_aac.mkv"
  mv "$out/big_mkvmerge.mkv.tmp.mkv" "$out/big_mkvmerge.mkv"
fi
if [ ! -s "$out/aac_ffmpeg.mkv" ]; then
  "${ff[@]}" -f lavfi -i sine=frequency=330:sample_rate=48000:duration=600 -ac 2 \
    -c:a aac -b:a 96k "$out/aac_ffmpeg.mkv.tmp.mkv"
  mv "$out/aac_ffmpeg.mkv.tmp.mkv" "$out/aac_ffmpeg.mkv"
fi
if [ ! -s "$out/aac_mkvmerge.mkv" ]; then
  mkvmerge -q -o "$out/aac_mkvmerge.mkv.tmp.mkv" "$out/aac_ffmpeg.mkv"
  mv "$out/aac_mkvmerge.mkv.tmp.mkv" "$out/aac_mkvmerge.mkv"
fi
if [ ! -s "$out/subs_12000.mkv" ]; then
  awk 'BEGIN {
    for (i = 0; i < 12000; i++) {
      s = i * 300; e = s + 250;
      printf "%d\n%02d:%02d:%02d,%03d --> %02d:%02d:%02d,%03d\nEvent number %d\n\n", i + 1,
        s / 3600000, (s / 60000) % 60, (s / 1000) % 60, s % 1000,
        e / 3600000, (e / 60000) % 60, (e / 1000) % 60, e % 1000, i + 1
    }
  }' >"$out/subs_12000.srt"
  mkvmerge -q -o "$out/subs_12000.mkv.tmp.mkv" "$out/subs_12000.srt"
  mv "$out/subs_12000.mkv.tmp.mkv" "$out/subs_12000.mkv"
fi
if [ ! -s "$out/subs_video.mkv" ]; then
  "${ff[@]}" -f lavfi -i "testsrc2=size=320x180:rate=5" -t 3600 \
    -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p "$out/subs_video.h264.tmp.mkv"
  mkvmerge -q -o "$out/subs_video.mkv.tmp.mkv" "$out/subs_video.h264.tmp.mkv" "$out/subs_12000.srt"
  rm -f "$out/subs_video.h264.tmp.mkv"
  mv "$out/subs_video.mkv.tmp.mkv" "$out/subs_video.mkv"
fi
