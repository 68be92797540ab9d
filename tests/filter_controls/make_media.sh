#!/usr/bin/env bash
# Makes the control tests' media in CORPUS/controls/, and beside each file the packets ffprobe
# finds in it (NAME.packets.json: ffprobe -show_streams -show_packets, JSON):
#
#   switch.mkv   mkvmerge: H.264 320x240 (track 1), AC-3 5.1 "eng" (2), AAC stereo "jpn" (3),
#                SRT "eng" (4), SRT "jpn" (5); 3 s. The first audio track is not the one the
#                default choice takes (AAC wins), and the subtitles follow the chosen audio's
#                language, so each switch is visible.
#
# Usage: make_media.sh CORPUS_DIR (NV_CORPUS_DIR). Idempotent: a file that exists is kept; runs
# at the same time wait for each other.
set -euo pipefail

corpus=${1:?usage: make_media.sh CORPUS_DIR}
mkdir -p "$corpus"
corpus=$(cd "$corpus" && pwd)
out="$corpus/controls"
work="$out/.work"
mkdir -p "$out" "$work"
# Two test programs may make the media at the same time: one at a time, the second then finds it.
exec 9>"$out/.lock"
flock 9
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
ffx=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact)

[ -s "$work/video.h264" ] || "${ff[@]}" -f lavfi -i testsrc2=size=320x240:rate=25:duration=3 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p "${ffx[@]}" "$work/video.h264"
[ -s "$work/surround.ac3" ] || "${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 \
  -ac 6 -c:a ac3 -b:a 384k "${ffx[@]}" "$work/surround.ac3"
[ -s "$work/stereo.aac" ] || "${ff[@]}" -f lavfi -i sine=frequency=660:sample_rate=48000:duration=3 \
  -ac 2 -c:a aac -b:a 96k "${ffx[@]}" "$work/stereo.aac"

subtitles() {  # subtitles FILE WORD
  printf '1\n00:00:00,200 --> 00:00:01,000\n%s one\n\n2\n00:00:01,500 --> 00:00:02,400\n%s two\n\n' "$2" "$2" >"$1"
}
[ -s "$work/eng.srt" ] || subtitles "$work/eng.srt" English
[ -s "$work/jpn.srt" ] || subtitles "$work/jpn.srt" Japanese

if [ ! -s "$out/switch.mkv" ]; then
  mkvmerge -q -o "$out/switch.mkv.tmp" \
    --default-duration 0:25fps "$work/video.h264" \
    --language 0:eng "$work/surround.ac3" \
    --language 0:jpn "$work/stereo.aac" \
    --language 0:eng "$work/eng.srt" \
    --language 0:jpn "$work/jpn.srt"
  mv "$out/switch.mkv.tmp" "$out/switch.mkv"
fi

for f in switch.mkv; do
  [ -s "$out/$f.packets.json" ] && continue
  ffprobe -v error -of json -show_streams -show_packets "$out/$f" >"$out/$f.packets.json.tmp"
  mv "$out/$f.packets.json.tmp" "$out/$f.packets.json"
done
