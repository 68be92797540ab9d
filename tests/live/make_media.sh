#!/usr/bin/env bash
# Makes the live and browser WebM media in OUTDIR (the corpus folder's live/): files written as a
# stream is written, with unknown sizes, no Cues and no Duration, and files without Cues or with
# them in front; beside each file what the independent tools report about it, in the layout of
# the conformance media (NAME.ffprobe.json, NAME.mkvinfo.txt, NAME.subtitles.json; a damaged
# copy also NAME.damage.json), so that tests/conformance/check_conformance.py checks them.
#
#   gst_vp8_vorbis.webm      GStreamer webmmux streamable=true: Segment and Clusters of unknown
#                            size, audio in BlockGroups with BlockDuration
#   gst_vp8_opus.webm        the same with Opus
#   ff_live_vp8_vorbis.webm  ffmpeg -f webm -live 1: Segment of unknown size, sized Clusters
#   browser_vp8_vorbis.webm  as a browser's recorder writes (browser_style.py): Segment and
#   browser_vp8_opus.webm    Clusters of unknown size, SimpleBlocks only, no SeekHead, Cues,
#                            Void or Duration
#   mm_nocues_vp8_vorbis.webm  mkvmerge --webm --no-cues
#   ff_cues_front.webm       ffmpeg -cues_to_front 1: the Cues before the first Cluster
#   dmg_gst_garbage.webm     gst_vp8_vorbis.webm with 256 bytes of garbage over a block of its
#                            second Cluster (damage.py garbage-cluster-2)
#
# All are 3 s of VP8 160x120 at 25 fps (a keyframe every 25 frames) with stereo audio.
# Usage: make_media.sh OUTDIR. Idempotent: a file that exists is kept; everything is remade when
# this script or browser_style.py changes.
set -euo pipefail

out=${1:?usage: make_media.sh OUTDIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
conformance="$here/../conformance"
script_sum=$(cat "$0" "$here/browser_style.py" "$here/../conformance/reports.sh" | sha256sum | cut -d' ' -f1)
if [ "$(cat "$out/.script-sum" 2>/dev/null || true)" != "$script_sum" ]; then
  find "$out" -mindepth 1 -maxdepth 1 ! -name '.script-sum' -exec rm -rf {} +
fi
rm -f "$out/.complete"
work="$out/.work"
mkdir -p "$work"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y -threads 2)
ffx=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact)

have() { [ -s "$out/$1" ]; }
tmpname() { local n=$1; echo "$out/${n%.*}.tmp.${n##*.}"; }
done_as() { mv "$(tmpname "$1")" "$out/$1"; }

# The source for the files made from a finished recording.
for a in vorbis opus; do
  codec=libvorbis
  [ "$a" = opus ] && codec=libopus
  [ -s "$work/src_$a.webm" ] || "${ff[@]}" -f lavfi -i testsrc2=size=160x120:rate=25:duration=3 \
    -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -c:v libvpx -g 25 \
    -keyint_min 25 -auto-alt-ref 0 -b:v 300k -c:a "$codec" -ac 2 "${ffx[@]}" "$work/src_$a.webm"
done

gst() {  # gst NAME AUDIO_ENCODER RATE (Opus takes 48 kHz)
  local name=$1 encoder=$2 rate=$3
  have "$name" && return 0
  gst-launch-1.0 -q videotestsrc num-buffers=75 pattern=ball \
    ! video/x-raw,width=160,height=120,framerate=25/1 \
    ! vp8enc keyframe-max-dist=25 deadline=1 ! queue ! webmmux streamable=true name=mux \
    ! filesink location="$(tmpname "$name")" \
    audiotestsrc num-buffers=150 "samplesperbuffer=$((rate / 50))" \
    ! "audio/x-raw,rate=$rate,channels=2" \
    ! audioconvert ! "$encoder" ! queue ! mux. >/dev/null
  done_as "$name"
}
gst gst_vp8_vorbis.webm vorbisenc 44100
gst gst_vp8_opus.webm opusenc 48000

have ff_live_vp8_vorbis.webm || { "${ff[@]}" -i "$work/src_vorbis.webm" -c copy -f webm -live 1 \
  "${ffx[@]}" "$(tmpname ff_live_vp8_vorbis.webm)" && done_as ff_live_vp8_vorbis.webm; }
for a in vorbis opus; do
  have "browser_vp8_$a.webm" || { python3 "$here/browser_style.py" "$work/src_$a.webm" \
    "$(tmpname "browser_vp8_$a.webm")" && done_as "browser_vp8_$a.webm"; }
done
have mm_nocues_vp8_vorbis.webm || {
  rc=0
  mkvmerge -q --webm --no-cues -o "$(tmpname mm_nocues_vp8_vorbis.webm)" "$work/src_vorbis.webm" \
    || rc=$?
  [ "$rc" -le 1 ] && done_as mm_nocues_vp8_vorbis.webm
}
have ff_cues_front.webm || { "${ff[@]}" -i "$work/src_vorbis.webm" -c copy -cues_to_front 1 \
  "${ffx[@]}" "$(tmpname ff_cues_front.webm)" && done_as ff_cues_front.webm; }

. "$here/../conformance/reports.sh"
shopt -s nullglob
for f in "$out"/*.webm; do
  case "$f" in *.tmp.*) continue ;; esac
  report "$(basename "$f")"
done

have dmg_gst_garbage.webm && [ -s "$out/dmg_gst_garbage.webm.damage.json" ] || {
  python3 "$conformance/damage.py" "$out/gst_vp8_vorbis.webm" \
    "$out/gst_vp8_vorbis.webm.mkvinfo.txt" garbage-cluster-2 "$(tmpname dmg_gst_garbage.webm)" \
    "$out/dmg_gst_garbage.webm.damage.json"
  done_as dmg_gst_garbage.webm
  report dmg_gst_garbage.webm
}

touch "$out/.complete"
echo "$script_sum" >"$out/.script-sum"
