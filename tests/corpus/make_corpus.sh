#!/usr/bin/env bash
# Makes the real test media: small Matroska and WebM files written by independent muxers
# (ffmpeg from lavfi test sources, mkvmerge), damaged copies of them, and beside each file what
# the independent tools report about it:
#   NAME.ffprobe.json   ffprobe -show_streams -show_format -show_packets (JSON)
#   NAME.mkvinfo.txt    mkvinfo -a -P -z (every element, with its position and sizes)
# Also OUTDIR/seeds/: a few tiny files for the fuzz targets.
#
# Usage: make_corpus.sh OUTDIR
# Idempotent: a file that exists is kept; everything is rebuilt when this script changes.
set -euo pipefail

out=${1:?usage: make_corpus.sh OUTDIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
# Two runs (test programs, build trees sharing the corpus) may make this folder at once: one at
# a time, and the second then finds the files made.
exec 9>"$out/.lock"
flock 9
script_sum=$(sha256sum "$0" | cut -d' ' -f1)
if [ "$(cat "$out/.script-sum" 2>/dev/null || true)" != "$script_sum" ]; then
  find "$out" -mindepth 1 -maxdepth 1 ! -name '.script-sum' ! -name .lock -exec rm -rf {} +
fi

work="$out/.work"
mkdir -p "$work" "$out/seeds"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
mkv=(mkvmerge -q)
# Fixed identities so that rebuilt files are comparable run to run.
ffx=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact)

# have NAME: true when NAME exists in OUTDIR (then it is not made again).
have() { [ -s "$out/$1" ]; }

# oracle NAME: the reports of ffprobe and mkvinfo beside the file.
oracle() {
  local f="$out/$1"
  [ -s "$f.ffprobe.json" ] || ffprobe -v error -of json -show_streams -show_format -show_packets \
      "$f" >"$f.ffprobe.json.tmp" 2>/dev/null || true
  [ -e "$f.ffprobe.json.tmp" ] && mv "$f.ffprobe.json.tmp" "$f.ffprobe.json"
  [ -s "$f.mkvinfo.txt" ] || { mkvinfo -a -P -z "$f" >"$f.mkvinfo.txt.tmp" 2>&1 || true; \
      mv "$f.mkvinfo.txt.tmp" "$f.mkvinfo.txt"; }
}

# truncate_copy SRC DST BYTES: the first BYTES bytes of SRC.
truncate_copy() { head -c "$3" "$out/$1" >"$out/$2.tmp" && mv "$out/$2.tmp" "$out/$2"; }

# Position (decimal) of the Nth top-level element named LABEL in a mkvinfo report.
element_pos() {  # element_pos NAME LABEL N
  grep -E "^\|\+ $2 at " "$out/$1.mkvinfo.txt" | sed -n "${3}p" | sed -E 's/.* at ([0-9]+) size.*/\1/'
}

# --- elementary inputs -----------------------------------------------------------------------
video() {  # video OUT SECONDS SIZE [extra encoder args...]
  local o=$1 s=$2 size=$3; shift 3
  "${ff[@]}" -f lavfi -i "testsrc2=size=$size:rate=25:duration=$s" "$@" "$o"
}

[ -s "$work/sine_ac3.ac3" ] || "${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 \
  -ac 2 -c:a ac3 -b:a 192k "${ffx[@]}" "$work/sine_ac3.ac3"
[ -s "$work/sine.ogg" ] || "${ff[@]}" -f lavfi -i sine=frequency=550:sample_rate=44100:duration=4 \
  -ac 2 -c:a libvorbis -q:a 3 "${ffx[@]}" "$work/sine.ogg"
[ -s "$work/sine.mp3" ] || "${ff[@]}" -f lavfi -i sine=frequency=660:sample_rate=44100:duration=4 \
  -c:a libmp3lame -b:a 128k "${ffx[@]}" "$work/sine.mp3"
for lang in eng ger fre; do
  [ -s "$work/audio_$lang.m4a" ] || "${ff[@]}" -f lavfi \
    -i "sine=frequency=$((300 + ${#lang} * 100 + $(printf '%d' "'$lang")))":sample_rate=48000:duration=4 \
    -ac 2 -c:a aac -b:a 96k "${ffx[@]}" "$work/audio_$lang.m4a"
done

cat >"$work/subs.srt" <<'SRT'
1
00:00:00,500 --> 00:00:01,500
First line

2
00:00:01,800 --> 00:00:02,600
Second <i>line</i>

3
00:00:03,000 --> 00:00:03,900
Third line
SRT

ass_header() {  # ass_header [EXTRA_STYLES]
  cat <<'ASS'
[Script Info]
ScriptType: v4.00+
PlayResX: 320
PlayResY: 240

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1
ASS
  local i
  for ((i = 0; i < ${1:-0}; i++)); do
    printf 'Style: Extra%04d,DejaVu Sans,%d,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n' \
      "$i" $((10 + i % 40))
  done
  cat <<'ASS'

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.40,0:00:01.40,Default,,0,0,0,,Styled one
Dialogue: 0,0:00:01.60,0:00:02.80,Default,,0,0,0,,Styled {\i1}two{\i0}
Dialogue: 0,0:00:03.00,0:00:03.80,Default,,0,0,0,,Styled three
ASS
}
[ -s "$work/subs.ass" ] || ass_header 0 >"$work/subs.ass"
# About 200 KiB of styles: the ASS header becomes a CodecPrivate that makes Tracks larger than
# the first 64 KiB window.
[ -s "$work/big.ass" ] || ass_header 1900 >"$work/big.ass"

# --- the files -------------------------------------------------------------------------------
# H.264 + AAC written by ffmpeg: SeekHead, Info, Tracks, Tags, Clusters, Cues at the end.
have h264_aac.mkv || "${ff[@]}" -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 \
  -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2 \
  -metadata title="Test pattern" -metadata:s:a:0 language=eng -metadata:s:v:0 language=und \
  "${ffx[@]}" "$out/h264_aac.mkv"

# The same remuxed by mkvmerge (laced AAC, a Void after the SeekHead, Cues then Tags at the end).
have h264_aac_mkvmerge.mkv || "${mkv[@]}" -o "$out/h264_aac_mkvmerge.mkv" "$out/h264_aac.mkv"

# VP8 + Vorbis WebM.
have vp8_vorbis.webm || "${ff[@]}" -f lavfi -i testsrc2=size=320x240:rate=25:duration=3 \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 \
  -c:v libvpx -b:v 300k -deadline realtime -cpu-used 8 -g 25 -c:a libvorbis -ac 2 \
  "${ffx[@]}" "$out/vp8_vorbis.webm"

# MPEG-2 video + AC-3.
have mpeg2_ac3.mkv || "${ff[@]}" -f lavfi -i testsrc2=size=352x288:rate=25:duration=3 \
  -i "$work/sine_ac3.ac3" -map 0:v -map 1:a -c:v mpeg2video -b:v 1M -g 12 -c:a copy -shortest \
  "${ffx[@]}" "$out/mpeg2_ac3.mkv"

# No Cues: the open scan steps over every Cluster.
have no_cues.mkv || "${mkv[@]}" --no-cues -o "$out/no_cues.mkv" "$out/h264_aac.mkv"

# A Tracks element of about 200 KiB (a large ASS header as CodecPrivate).
have big_tracks.mkv || "${mkv[@]}" -o "$out/big_tracks.mkv" "$out/h264_aac.mkv" \
  --language 0:eng "$work/big.ass"

# Laced audio in three codecs (mkvmerge laces audio blocks by default).
have laced_audio.mkv || "${mkv[@]}" -o "$out/laced_audio.mkv" -A "$out/h264_aac.mkv" \
  "$work/sine_ac3.ac3" "$work/sine.ogg" "$work/sine.mp3"

# A TimecodeScale other than 1000000.
have timescale.mkv || "${mkv[@]}" --timestamp-scale 100000 -o "$out/timescale.mkv" "$out/h264_aac.mkv"

# An SRT and an ASS subtitle track next to video and audio.
have subtitles.mkv || "${mkv[@]}" -o "$out/subtitles.mkv" "$out/h264_aac.mkv" \
  --language 0:eng --track-name 0:Plain "$work/subs.srt" \
  --language 0:ger --track-name 0:Styled --forced-display-flag 0:1 --default-track-flag 0:0 \
  "$work/subs.ass"

# Three audio tracks with languages and names; only the second is the default.
have multi_audio.mkv || "${mkv[@]}" -o "$out/multi_audio.mkv" -A "$out/h264_aac.mkv" \
  --language 0:eng --track-name 0:English --default-track-flag 0:0 "$work/audio_eng.m4a" \
  --language 0:ger --track-name 0:Deutsch --default-track-flag 0:1 "$work/audio_ger.m4a" \
  --language 0:fre --track-name 0:Francais --default-track-flag 0:0 "$work/audio_fre.m4a"

# About 43 MB: six copies of a 4 s high-rate clip; SeekHead at the start, Cues after the
# clusters (the reading-pattern file).
if ! have long.mkv; then
  "${ff[@]}" -f lavfi -i "testsrc2=size=640x360:rate=25:duration=4,noise=alls=60:allf=t" \
    -f lavfi -i sine=frequency=300:sample_rate=48000:duration=4 \
    -c:v libx264 -preset ultrafast -g 50 -b:v 8M -pix_fmt yuv420p -c:a aac -b:a 96k \
    "${ffx[@]}" -f matroska "$work/long_part.mkv"
  "${ff[@]}" -stream_loop 5 -i "$work/long_part.mkv" -c copy "${ffx[@]}" "$out/long.mkv"
fi

# Header-stripping material: a raw AC-3 stream at a constant 192 kbit/s (768-byte frames that
# all start with the sync word 0B 77), for tests that build a stripped track themselves.
have ac3_192k.ac3 || cp "$work/sine_ac3.ac3" "$out/ac3_192k.ac3"

for f in h264_aac.mkv h264_aac_mkvmerge.mkv vp8_vorbis.webm mpeg2_ac3.mkv no_cues.mkv \
         big_tracks.mkv laced_audio.mkv timescale.mkv subtitles.mkv multi_audio.mkv long.mkv; do
  oracle "$f"
done

# --- damaged copies --------------------------------------------------------------------------
# Cut inside the clusters, well after the second Cluster: opens (the end of the file ends the scan).
if ! have trunc_clusters.mkv; then
  size=$(stat -c %s "$out/h264_aac_mkvmerge.mkv")
  truncate_copy h264_aac_mkvmerge.mkv trunc_clusters.mkv $((size * 3 / 5))
fi
# Cut in the middle of the second Cluster (its data cannot be read whole).
if ! have trunc_second_cluster.mkv; then
  c2=$(element_pos h264_aac.mkv Cluster 2)
  c3=$(element_pos h264_aac.mkv Cluster 3)
  truncate_copy h264_aac.mkv trunc_second_cluster.mkv $(((c2 + c3) / 2))
fi
# Cut inside the Tracks element: the head cannot be read.
if ! have trunc_head.mkv; then
  t=$(element_pos h264_aac.mkv Tracks 1)
  truncate_copy h264_aac.mkv trunc_head.mkv $((t + 40))
fi
# Cut inside the first Cluster: no Cluster was ever parsed.
if ! have trunc_first_cluster.mkv; then
  c1=$(element_pos h264_aac.mkv Cluster 1)
  truncate_copy h264_aac.mkv trunc_first_cluster.mkv $((c1 + 3000))
fi
for f in trunc_clusters.mkv trunc_second_cluster.mkv trunc_head.mkv trunc_first_cluster.mkv; do
  oracle "$f"
done

# --- fuzz seeds ------------------------------------------------------------------------------
have seeds/tiny.mkv || "${ff[@]}" -f lavfi -i testsrc2=size=64x48:rate=10:duration=0.5 \
  -f lavfi -i sine=sample_rate=8000:duration=0.5 -c:v libx264 -preset ultrafast -g 3 \
  -pix_fmt yuv420p -c:a aac -b:a 16k -ac 1 "${ffx[@]}" "$out/seeds/tiny.mkv"
have seeds/tiny_mkvmerge.mkv || "${mkv[@]}" -o "$out/seeds/tiny_mkvmerge.mkv" "$out/seeds/tiny.mkv" \
  --language 0:eng "$work/subs.srt"
have seeds/tiny.webm || "${ff[@]}" -f lavfi -i testsrc2=size=64x48:rate=10:duration=0.5 \
  -f lavfi -i sine=sample_rate=8000:duration=0.5 -c:v libvpx -b:v 50k -deadline realtime \
  -cpu-used 8 -c:a libvorbis -ac 1 "${ffx[@]}" "$out/seeds/tiny.webm"
have seeds/head_subtitles.mkv || head -c 12000 "$out/subtitles.mkv" >"$out/seeds/head_subtitles.mkv"

echo "$script_sum" >"$out/.script-sum"
