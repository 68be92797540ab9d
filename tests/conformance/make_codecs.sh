#!/usr/bin/env bash
# Makes the media of the newer codecs and of compressed tracks, for the conformance checker:
# VP9, HEVC and AV1 video with Opus audio from ffmpeg's WebM and Matroska muxers, the same
# remuxed by mkvmerge (with and without Cues), tracks mkvmerge compressed with zlib (video,
# audio, text subtitles), and WebVTT subtitles from both muxers. Clips are 2 s of 160x120 so
# that encoding stays quick on two cores. Beside each file the same reports as
# make_conformance.sh writes (NAME.ffprobe.json, NAME.mkvinfo.txt, NAME.subtitles.json).
#
# Usage: make_codecs.sh OUTDIR
# Idempotent: once complete, nothing is remade until this script changes; runs take a lock.
set -euo pipefail

out=${1:?usage: make_codecs.sh OUTDIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
script_sum=$(cat "$0" "$(cd "$(dirname "$0")" && pwd)/reports.sh" | sha256sum | cut -d' ' -f1)
exec 9>"$out/.lock"
flock 9
# Made already by this script: nothing to do (and the files stay as they are for readers).
if [ "$(cat "$out/.script-sum" 2>/dev/null || true)" = "$script_sum" ] && [ -e "$out/.complete" ]; then
  exit 0
fi
find "$out" -mindepth 1 -maxdepth 1 ! -name '.lock' -exec rm -rf {} +
work="$out/.work"
mkdir -p "$work"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y -threads 2)
ffx=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact)
secs=2
video=(-f lavfi -i "testsrc2=size=160x120:rate=25:duration=$secs")
audio=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$secs")

have() { [ -s "$out/$1" ]; }
tmpname() { local n=$1; echo "$out/${n%.*}.tmp.${n##*.}"; }
done_as() { mv "$(tmpname "$1")" "$out/$1"; }

cat >"$work/subs.vtt" <<'VTT'
WEBVTT

00:00:00.200 --> 00:00:00.700 align:start position:10%
First <b>cue</b>

00:00:00.900 --> 00:00:01.300
Second cue, ÄÖÜ

00:00:01.400 --> 00:00:01.900 line:0
Third cue
VTT
cat >"$work/subs.srt" <<'SRT'
1
00:00:00,200 --> 00:00:00,700
First line

2
00:00:01,000 --> 00:00:01,600
Second line
SRT

# --- ffmpeg --------------------------------------------------------------------------------
# Keyframes every 10 frames, so that a seek has several to land on.
have ff_vp9_opus.webm || { "${ff[@]}" "${video[@]}" "${audio[@]}" -c:v libvpx-vp9 -deadline realtime \
  -cpu-used 8 -g 10 -b:v 200k -c:a libopus -b:a 32k "${ffx[@]}" "$(tmpname ff_vp9_opus.webm)" \
  && done_as ff_vp9_opus.webm; }
have ff_hevc_opus.mkv || { "${ff[@]}" "${video[@]}" "${audio[@]}" -c:v libx265 -preset ultrafast \
  -x265-params keyint=10:min-keyint=10:log-level=none -c:a libopus -b:a 32k "${ffx[@]}" \
  "$(tmpname ff_hevc_opus.mkv)" && done_as ff_hevc_opus.mkv; }
have ff_av1_opus.webm || { "${ff[@]}" "${video[@]}" "${audio[@]}" -c:v libaom-av1 -cpu-used 8 \
  -usage realtime -g 10 -b:v 200k -c:a libopus -b:a 32k "${ffx[@]}" "$(tmpname ff_av1_opus.webm)" \
  && done_as ff_av1_opus.webm; }
# WebVTT from the WebM muxer (D_WEBVTT/SUBTITLES) and the Matroska muxer; a captions track.
have ff_vp9_vtt.webm || { "${ff[@]}" -i "$out/ff_vp9_opus.webm" -i "$work/subs.vtt" -map 0 -map 1 \
  -c:v copy -c:a copy -c:s webvtt "${ffx[@]}" "$(tmpname ff_vp9_vtt.webm)" && done_as ff_vp9_vtt.webm; }
have ff_vtt_captions.webm || { "${ff[@]}" -i "$out/ff_vp9_opus.webm" -i "$work/subs.vtt" -map 0:v \
  -map 1 -c:v copy -c:s webvtt -disposition:s:0 captions "${ffx[@]}" \
  "$(tmpname ff_vtt_captions.webm)" && done_as ff_vtt_captions.webm; }
have ff_hevc_vtt.mkv || { "${ff[@]}" -i "$out/ff_hevc_opus.mkv" -i "$work/subs.vtt" -map 0 -map 1 \
  -c:v copy -c:a copy -c:s webvtt "${ffx[@]}" "$(tmpname ff_hevc_vtt.mkv)" && done_as ff_hevc_vtt.mkv; }

# --- mkvmerge ------------------------------------------------------------------------------
mm() {  # mm NAME ARGS...: mkvmerge -o NAME ARGS (warnings, exit status 1, are accepted)
  local name=$1; shift
  have "$name" && return 0
  local rc=0
  mkvmerge -q -o "$(tmpname "$name")" "$@" || rc=$?
  [ "$rc" -le 1 ] || { echo "mkvmerge failed for $name" >&2; return 1; }
  done_as "$name"
}
mm mm_vp9_opus.mkv "$out/ff_vp9_opus.webm"
mm mm_hevc_opus.mkv "$out/ff_hevc_opus.mkv"
mm mm_av1_opus.mkv "$out/ff_av1_opus.webm"
mm mm_hevc_no_cues.mkv --no-cues "$out/ff_hevc_opus.mkv"
mm mm_vp9_no_cues.mkv --no-cues "$out/ff_vp9_opus.webm"
mm mm_av1_no_cues.mkv --no-cues "$out/ff_av1_opus.webm"
mm mm_webvtt.mkv "$out/ff_vp9_opus.webm" "$work/subs.vtt"
# zlib on every track: video, audio and a text subtitle track.
mm mm_zlib.mkv --compression 0:zlib --compression 1:zlib "$out/ff_hevc_opus.mkv" \
  --compression 0:zlib "$work/subs.srt"
mm mm_zlib_vp9.mkv --compression 0:zlib --compression 1:zlib "$out/ff_vp9_opus.webm" \
  --compression 0:zlib "$work/subs.vtt"
mm mm_zlib_no_cues.mkv --no-cues --compression 0:zlib --compression 1:zlib "$out/ff_hevc_opus.mkv"

# --- elementary streams for the frame classifiers --------------------------------------------
# NAME.raw: the video track's packets back to back, as stored in the blocks (HEVC NAL units with
# 4-byte lengths, VP9 frames and superframes, AV1 temporal units); NAME.raw.packets: ffprobe's
# "size,flags" per packet, K marking a keyframe. hevc_annexb.raw: the HEVC track with start codes.
raw() {  # raw NAME SOURCE [ffmpeg output args...]
  local name=$1 src=$2; shift 2
  [ -s "$out/$name.raw.packets" ] && return 0
  "${ff[@]}" -i "$out/$src" -map 0:v -c copy "$@" -f rawvideo "$out/$name.raw"
  ffprobe -v error -select_streams v -show_entries packet=size,flags -of csv=p=0 \
    "$out/$src" >"$out/$name.raw.packets.tmp"
  mv "$out/$name.raw.packets.tmp" "$out/$name.raw.packets"
}
raw hevc ff_hevc_opus.mkv
raw vp9 ff_vp9_opus.webm
raw av1 ff_av1_opus.webm
if [ ! -s "$out/hevc_annexb.raw.packets" ]; then
  "${ff[@]}" -i "$out/ff_hevc_opus.mkv" -map 0:v -c copy -f hevc "$out/hevc_annexb.raw"
  ffprobe -v error -show_entries packet=size,flags -of csv=p=0 -f hevc "$out/hevc_annexb.raw" \
    >"$out/hevc_annexb.raw.packets.tmp"
  mv "$out/hevc_annexb.raw.packets.tmp" "$out/hevc_annexb.raw.packets"
fi

# --- reports -------------------------------------------------------------------------------
. "$(cd "$(dirname "$0")" && pwd)/reports.sh"
shopt -s nullglob
for f in "$out"/*.mkv "$out"/*.webm; do
  case "$f" in *.tmp.*) continue ;; esac
  report "$(basename "$f")"
done
touch "$out/.complete"
echo "$script_sum" >"$out/.script-sum"
