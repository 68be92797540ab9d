#!/usr/bin/env bash
# Makes media whose frames are larger than the output pins' buffer sizes, in OUTDIR/large_frames/:
#   h264_crf1.mkv           ffmpeg: H.264 1920x1080 (a pin buffer of 1 MiB), 10 frames of a
#                           noisy picture at -crf 1: 2.9 to 4 MB each; about 30 MB
#   h264_crf1_mkvmerge.mkv  the same remuxed by mkvmerge
#   pcm_large.mkv           ffmpeg: PCM 32-bit, 6 channels, 48 kHz, 24000 samples a frame: frames
#                           of 576000 bytes (an audio pin buffer holds 204800), 2 s
#   pcm_large_mkvmerge.mkv  the same remuxed by mkvmerge (it keeps the packets)
#
# Usage: make_large_frames.sh OUTDIR (the corpus folder). Idempotent and safe to run from several
# tests at once: a file that exists is kept; each is written under a temporary name first.
set -euo pipefail

corpus=${1:?usage: make_large_frames.sh CORPUS_DIR}
out="$corpus/large_frames"
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
ffx=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact)

# make NAME COMMAND... : runs COMMAND with the output path appended unless NAME exists.
make() {
  local name=$1; shift
  [ -s "$out/$name" ] && return 0
  "$@" "$out/.tmp.$name"
  mv "$out/.tmp.$name" "$out/$name"
}

make h264_crf1.mkv "${ff[@]}" -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=0.4 \
  -vf noise=alls=40:allf=t -c:v libx264 -preset ultrafast -crf 1 -pix_fmt yuv420p "${ffx[@]}" -f matroska
make h264_crf1_mkvmerge.mkv mkvmerge -q "$out/h264_crf1.mkv" -o
make pcm_large.mkv "${ff[@]}" -f lavfi \
  -i sine=frequency=440:sample_rate=48000:duration=2:samples_per_frame=24000 \
  -ac 6 -c:a pcm_s32le "${ffx[@]}" -f matroska
make pcm_large_mkvmerge.mkv mkvmerge -q "$out/pcm_large.mkv" -o
