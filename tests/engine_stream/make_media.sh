#!/usr/bin/env bash
# Makes the streaming tests' media in OUTDIR/stream/ from the files of the test corpus
# (tests/corpus/make_corpus.sh must have run on OUTDIR first), and beside each file the packets
# ffprobe finds in it, with the CRC-32 of every packet:
#   NAME.packets.json   ffprobe -show_streams -show_packets -show_data_hash crc32 (JSON)
#
#   offset.mkv           h264_aac.mkv shifted by 5 s: the first Cluster's Timecode is 5000
#   subs_timescale.mkv   subtitles.mkv remuxed with a TimecodeScale of 100000 (BlockGroups with
#                        BlockDuration in units of 0.1 ms)
#
# Usage: make_media.sh OUTDIR (the corpus folder, NV_CORPUS_DIR). Idempotent.
set -euo pipefail

corpus=${1:?usage: make_media.sh CORPUS_DIR}
corpus=$(cd "$corpus" && pwd)
out="$corpus/stream"
mkdir -p "$out"
# Two runs (test programs, build trees sharing the corpus) may make this folder at once: one at
# a time, and the second then finds the files made.
exec 9>"$out/.lock"
flock 9
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)

[ -s "$out/offset.mkv" ] || "${ff[@]}" -i "$corpus/h264_aac.mkv" -c copy -output_ts_offset 5 \
  -fflags +bitexact "$out/offset.mkv"
[ -s "$out/subs_timescale.mkv" ] || mkvmerge -q --timestamp-scale 100000 \
  -o "$out/subs_timescale.mkv" "$corpus/subtitles.mkv"

packets() {  # packets FILE
  local f=$1 name
  name=$(basename "$f")
  [ -s "$out/$name.packets.json" ] && return 0
  ffprobe -v error -of json -show_streams -show_packets -show_data_hash crc32 "$f" \
    >"$out/$name.packets.json.tmp"
  mv "$out/$name.packets.json.tmp" "$out/$name.packets.json"
}
for f in h264_aac.mkv h264_aac_mkvmerge.mkv vp8_vorbis.webm mpeg2_ac3.mkv laced_audio.mkv \
         subtitles.mkv timescale.mkv multi_audio.mkv; do
  packets "$corpus/$f"
done
packets "$out/offset.mkv"
packets "$out/subs_timescale.mkv"
