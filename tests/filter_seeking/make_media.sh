#!/usr/bin/env bash
# Makes the seeking tests' media in OUTDIR/filter_seeking/, and beside each file the packets
# ffprobe finds in it (NAME.packets.json: ffprobe -show_streams -show_packets, JSON):
#
#   h264_cues.mkv / h264_nocues.mkv  H.264 320x240 25 fps, a keyframe every 25 frames (1 s, no
#                                    scene cuts) + AAC stereo, 10 s; mkvmerge with and without
#                                    Cues (a Cluster starts at every video keyframe)
#   vp8_vorbis.webm                  VP8 + Vorbis, 6 s, keyframe every 30 frames, with Cues
#   odd_scale.mkv                    H.264 with a keyframe every 13 frames (520 ms) + AAC, 6 s,
#                                    TimecodeScale 1000003 ns: Cluster times in 100 ns do not
#                                    convert back to their Timecodes by plain division
#
# Usage: make_media.sh OUTDIR (the corpus folder, NV_CORPUS_DIR). Idempotent: a file that exists
# is kept.
set -euo pipefail

corpus=${1:?usage: make_media.sh CORPUS_DIR}
mkdir -p "$corpus"
corpus=$(cd "$corpus" && pwd)
out="$corpus/filter_seeking"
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
  -f lavfi -i testsrc2=size=320x240:rate=25:duration=10 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
  -c:v libx264 -preset ultrafast -x264-params keyint=25:min-keyint=25:scenecut=0 \
  -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2 "${ffx[@]}" "$work/h264_src.mkv"
[ -s "$out/h264_cues.mkv" ] || "${mkv[@]}" -o "$out/h264_cues.mkv" "$work/h264_src.mkv"
[ -s "$out/h264_nocues.mkv" ] || "${mkv[@]}" --no-cues -o "$out/h264_nocues.mkv" "$work/h264_src.mkv"
[ -s "$work/odd_src.mkv" ] || "${ff[@]}" \
  -f lavfi -i testsrc2=size=320x240:rate=25:duration=6 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 \
  -c:v libx264 -preset ultrafast -x264-params keyint=13:min-keyint=13:scenecut=0 \
  -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2 "${ffx[@]}" "$work/odd_src.mkv"
[ -s "$out/odd_scale.mkv" ] || "${mkv[@]}" --timestamp-scale 1000003 -o "$out/odd_scale.mkv" \
  "$work/odd_src.mkv"

[ -s "$work/vp8_src.webm" ] || "${ff[@]}" \
  -f lavfi -i testsrc2=size=320x240:rate=25:duration=6 \
  -f lavfi -i sine=frequency=550:sample_rate=44100:duration=6 \
  -c:v libvpx -g 30 -keyint_min 30 -auto-alt-ref 0 -b:v 300k -c:a libvorbis -q:a 3 -ac 2 \
  "${ffx[@]}" "$work/vp8_src.webm"
[ -s "$out/vp8_vorbis.webm" ] || "${mkv[@]}" --webm -o "$out/vp8_vorbis.webm" "$work/vp8_src.webm"

for f in h264_cues.mkv h264_nocues.mkv odd_scale.mkv vp8_vorbis.webm; do
  [ -s "$out/$f.packets.json" ] && continue
  ffprobe -v error -of json -show_streams -show_packets "$out/$f" >"$out/$f.packets.json.tmp"
  mv "$out/$f.packets.json.tmp" "$out/$f.packets.json"
done
