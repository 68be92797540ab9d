#!/usr/bin/env bash
# Makes the real files the media-type tests read: one short file per codec family, written by
# ffmpeg or remuxed by mkvmerge, and beside them what the independent tools say about them:
#   NAME.ffprobe.json     ffprobe -show_streams (JSON)
#   avc_aac.h264          the first access unit of the H.264 track in Annex B form, with the
#                         parameter sets the muxer put in front of it
#   vp8_vorbis.ogg        the Vorbis track extracted into Ogg by mkvextract (its first three
#                         packets are the header packets)
#
# Usage: make_media.sh OUTDIR
# Idempotent: files that exist are kept; everything is rebuilt when this script changes.
set -euo pipefail

out=${1:?usage: make_media.sh OUTDIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
# Two runs (test programs, build trees sharing the corpus) may make this folder at once: one at
# a time, and the second then finds the files made.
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
bitexact=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact)
video=(-f lavfi -i testsrc2=size=160x120:rate=25:duration=1)
tone() { echo "-f lavfi -i sine=frequency=${1:-440}:sample_rate=${2:-48000}:duration=1"; }

# make NAME COMMAND...: runs COMMAND (which writes $out/NAME through a temporary name) unless
# NAME exists; then writes the ffprobe report.
make() {
  local name=$1; shift
  if [ ! -s "$out/$name" ]; then
    local tmp="$work/tmp.${name##*.}"
    rm -f "$tmp"
    "$@" "$tmp"
    mv "$tmp" "$out/$name"
  fi
  [ -s "$out/$name.ffprobe.json" ] ||
    ffprobe -v error -of json -show_streams "$out/$name" >"$out/$name.ffprobe.json"
}

# --- video -----------------------------------------------------------------------------------
make avc_aac.mkv "${ff[@]}" "${video[@]}" $(tone) -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p \
  -c:a aac -b:a 64k -ac 2 "${bitexact[@]}"
[ -s "$out/avc_aac.h264" ] || "${ff[@]}" -i "$out/avc_aac.mkv" -map 0:v -c:v copy -bsf:v h264_mp4toannexb \
  -frames:v 1 -f h264 "$out/avc_aac.h264"
make mpeg4.mkv "${ff[@]}" "${video[@]}" -c:v mpeg4 -q:v 5 "${bitexact[@]}"
make mpeg1.mkv "${ff[@]}" "${video[@]}" -c:v mpeg1video -q:v 5 "${bitexact[@]}"
make mpeg2.mkv "${ff[@]}" "${video[@]}" -c:v mpeg2video -q:v 5 "${bitexact[@]}"
make theora.mkv "${ff[@]}" "${video[@]}" -c:v libtheora -q:v 5 "${bitexact[@]}"
make vp8_vorbis.webm "${ff[@]}" "${video[@]}" $(tone 550 44100) -c:v libvpx -b:v 200k -c:a libvorbis -q:a 3 \
  -ac 2 "${bitexact[@]}"
[ -s "$out/vp8_vorbis.ogg" ] || mkvextract -q "$out/vp8_vorbis.webm" tracks "1:$out/vp8_vorbis.ogg"
# VFW tracks: AVI files remuxed by mkvmerge keep their BITMAPINFOHEADER as CodecPrivate.
[ -s "$work/xvid.avi" ] || "${ff[@]}" "${video[@]}" -c:v mpeg4 -vtag XVID "${bitexact[@]}" "$work/xvid.avi"
make vfw_xvid.mkv mkvmerge -q "$work/xvid.avi" -o
[ -s "$work/rgb.avi" ] || "${ff[@]}" -f lavfi -i testsrc2=size=64x48:rate=5:duration=1 -c:v rawvideo \
  -pix_fmt bgr24 "$work/rgb.avi"
make vfw_rgb24.mkv mkvmerge -q "$work/rgb.avi" -o

# --- audio -----------------------------------------------------------------------------------
audio() {  # audio NAME RATE CHANNELS ENCODER-ARGS...
  local name=$1 rate=$2 channels=$3; shift 3
  make "$name" "${ff[@]}" $(tone 440 "$rate") -ac "$channels" "$@" "${bitexact[@]}"
}
audio ac3.mka 48000 2 -c:a ac3 -b:a 128k
audio eac3.mka 48000 2 -c:a eac3 -b:a 128k
audio dts.mka 48000 2 -c:a dca -strict -2
audio truehd.mka 48000 2 -c:a truehd -strict -2
audio mp3.mka 44100 2 -c:a libmp3lame -b:a 128k
audio mp2.mka 44100 2 -c:a mp2 -b:a 128k
audio pcm16.mka 48000 6 -c:a pcm_s16le
audio pcm24.mka 44100 2 -c:a pcm_s24le
audio float.mka 48000 2 -c:a pcm_f32le
audio flac.mka 44100 2 -c:a flac
audio wavpack.mka 44100 2 -c:a wavpack
audio tta.mka 44100 2 -c:a tta
audio opus.mka 48000 2 -c:a libopus -b:a 64k
audio acm.mka 22050 1 -c:a adpcm_ms

# --- subtitles -------------------------------------------------------------------------------
cat >"$work/subs.srt" <<'SRT'
1
00:00:00,100 --> 00:00:00,600
One

2
00:00:00,700 --> 00:00:00,900
Two
SRT
make text.mkv "${ff[@]}" "${video[@]}" -i "$work/subs.srt" -map 0 -map 1 -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p -c:s srt "${bitexact[@]}"
make ass.mkv "${ff[@]}" -i "$work/subs.srt" -c:s ass "${bitexact[@]}"
