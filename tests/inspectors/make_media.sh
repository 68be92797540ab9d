#!/usr/bin/env bash
# Makes the real streams the inspector tests read, with ffmpeg, and beside each what the
# independent tools say about its pictures:
#   NAME.mkv          H.264 in Matroska, written by ffmpeg with libx264 (B-frames)
#   NAME.avcc         the same track's packets back to back, as stored in the blocks
#                     (NAL units prefixed by 4-byte lengths)
#   NAME.h264         the same track in Annex B form with access unit delimiters inserted
#   NAME.avcc.nal     one line per packet of NAME.avcc in stream order: pts size nal_unit_type...
#   NAME.h264.nal     the same for NAME.h264
#   NAME.frames       ffprobe's pictures of NAME.mkv: key_frame,pts,pict_type
#   vp8.ivf           VP8 from libvpx in IVF (32-byte file header, 12-byte frame headers)
#   vp8.ivf.frames    ffprobe's pictures of vp8.ivf in stream order: key_frame,pict_type
# The .nal lines come from ffmpeg's trace_headers bitstream filter.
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
fi
work="$out/.work"
mkdir -p "$work"

ff=(ffmpeg -hide_banner -nostdin -nostats -y)
video=(-f lavfi -i testsrc2=size=160x120:rate=25:duration=2)

# nal_lines < trace: one line per packet, "pts size type type ...", from trace_headers output.
nal_lines() {
  grep -oE 'Packet: [0-9]+ bytes.*pts [-0-9]+|nal_unit_type +[01]+ = [0-9]+' |
    awk '/^Packet/ { if (started) print line; started = 1; size = $2; pts = $NF; line = pts " " size; next }
         started { line = line " " $NF }
         END { if (started) print line }'
}

# avc NAME X264-PARAMS: the H.264 track in its three forms and its reports.
avc() {
  local name=$1 params=$2
  [ -s "$out/$name.mkv" ] || {
    "${ff[@]}" -loglevel error "${video[@]}" -c:v libx264 -bf 2 -pix_fmt yuv420p -x264-params "$params" \
      -fflags +bitexact -flags:v +bitexact "$work/$name.mkv"
    mv "$work/$name.mkv" "$out/$name.mkv"
  }
  [ -s "$out/$name.avcc.nal" ] || {
    "${ff[@]}" -loglevel info -i "$out/$name.mkv" -map 0:v -c copy -bsf:v trace_headers -f null - 2>&1 |
      nal_lines >"$work/$name.avcc.nal"
    "${ff[@]}" -loglevel error -i "$out/$name.mkv" -map 0:v -c copy -f rawvideo "$out/$name.avcc"
    mv "$work/$name.avcc.nal" "$out/$name.avcc.nal"
  }
  [ -s "$out/$name.h264.nal" ] || {
    "${ff[@]}" -loglevel info -i "$out/$name.mkv" -map 0:v -c copy \
      -bsf:v h264_mp4toannexb,h264_metadata=aud=insert,trace_headers -f h264 "$out/$name.h264" 2>&1 |
      nal_lines >"$work/$name.h264.nal"
    mv "$work/$name.h264.nal" "$out/$name.h264.nal"
  }
  [ -s "$out/$name.frames" ] ||
    ffprobe -v error -select_streams v -show_frames -show_entries frame=key_frame,pts,pict_type -of csv=p=0 \
      "$out/$name.mkv" | grep -E '^[01],' | cut -d, -f1-3 >"$out/$name.frames"
}

# Open GOP: the first picture is IDR, the later intra pictures are not (they carry recovery points).
avc avc_open "keyint=12:min-keyint=12:scenecut=0:open-gop=1:b-adapt=0"
# Closed GOP, three slices per picture: an IDR picture every 12.
avc avc_closed "keyint=12:min-keyint=12:scenecut=0:b-adapt=0:slices=3"

[ -s "$out/vp8.ivf" ] || {
  "${ff[@]}" -loglevel error "${video[@]}" -c:v libvpx -b:v 200k -g 12 -auto-alt-ref 0 \
    -force_key_frames 0.2 -fflags +bitexact -flags:v +bitexact -f ivf "$work/vp8.ivf"
  mv "$work/vp8.ivf" "$out/vp8.ivf"
}
[ -s "$out/vp8.ivf.frames" ] ||
  ffprobe -v error -show_frames -show_entries frame=key_frame,pict_type -of csv=p=0 "$out/vp8.ivf" |
    grep -E '^[01],' | cut -d, -f1-2 >"$out/vp8.ivf.frames"

echo "$sum" >"$out/.script-sum"
