#!/usr/bin/env bash
# Makes the seek tests' media in OUTDIR/seek/: pairs of files with the same content, one with
# Cues and one without (mkvmerge, with and without --no-cues), and beside each file what ffprobe
# finds in it:
#   NAME.packets.json   ffprobe -show_streams -show_packets (JSON): times, flags, positions
#
#   h264_cues.mkv / h264_nocues.mkv   H.264 640x480 25 fps (a keyframe every 40 frames, 1.6 s,
#                                     no scene cuts) + AAC stereo, 20 s, about 10 MB; mkvmerge
#                                     starts a Cluster at every video keyframe
#   vp8_cues.webm / vp8_nocues.webm   VP8 320x240 25 fps (a keyframe every 30 frames) + Vorbis,
#                                     8 s
#
# Usage: make_media.sh OUTDIR (the corpus folder, NV_CORPUS_DIR). Idempotent: a file that exists
# is kept.
set -euo pipefail

corpus=${1:?usage: make_media.sh CORPUS_DIR}
mkdir -p "$corpus"
corpus=$(cd "$corpus" && pwd)
out="$corpus/seek"
work="$out/.work"
mkdir -p "$out" "$work"
# Two runs (test programs, build trees sharing the corpus) may make this folder at once: one at
# a time, and the second then finds the files made.
exec 9>"$out/.lock"
flock 9
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
mkv=(mkvmerge -q)
ffx=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact)

[ -s "$work/h264_src.mkv" ] || "${ff[@]}" \
  -f lavfi -i testsrc2=size=640x480:rate=25:duration=20 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 \
  -c:v libx264 -preset ultrafast -x264-params keyint=40:min-keyint=40:scenecut=0 \
  -b:v 4M -maxrate 4M -bufsize 1M -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2 "${ffx[@]}" \
  "$work/h264_src.mkv"
[ -s "$out/h264_cues.mkv" ] || "${mkv[@]}" -o "$out/h264_cues.mkv" "$work/h264_src.mkv"
[ -s "$out/h264_nocues.mkv" ] || "${mkv[@]}" --no-cues -o "$out/h264_nocues.mkv" \
  "$work/h264_src.mkv"

[ -s "$work/vp8_src.webm" ] || "${ff[@]}" \
  -f lavfi -i testsrc2=size=320x240:rate=25:duration=8 \
  -f lavfi -i sine=frequency=550:sample_rate=44100:duration=8 \
  -c:v libvpx -g 30 -keyint_min 30 -auto-alt-ref 0 -b:v 500k -c:a libvorbis -q:a 3 -ac 2 \
  "${ffx[@]}" "$work/vp8_src.webm"
[ -s "$out/vp8_cues.webm" ] || "${mkv[@]}" --webm -o "$out/vp8_cues.webm" "$work/vp8_src.webm"
[ -s "$out/vp8_nocues.webm" ] || "${mkv[@]}" --webm --no-cues -o "$out/vp8_nocues.webm" \
  "$work/vp8_src.webm"

for f in h264_cues.mkv h264_nocues.mkv vp8_cues.webm vp8_nocues.webm; do
  [ -s "$out/$f.packets.json" ] && continue
  ffprobe -v error -of json -show_streams -show_packets "$out/$f" >"$out/$f.packets.json.tmp"
  mv "$out/$f.packets.json.tmp" "$out/$f.packets.json"
done
