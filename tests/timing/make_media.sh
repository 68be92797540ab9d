#!/usr/bin/env bash
# Makes the timing tests' media in OUTDIR/timing/: files as tools other than the muxers leave
# them, and beside each what ffprobe finds in it:
#   NAME.packets.csv   one line per packet: stream index, pts (ms), duration (ms), flags
#
#   source.mkv    H.264 320x240 25 fps + AAC stereo, 3 s (ffmpeg): 75 video frames
#   edited.mkv    source.mkv after mkvpropedit added chapters, tags and an attachment and gave it
#                 a long title: the first SeekHead names only a second SeekHead at the end (and
#                 the attachment), and the Info now lies behind the Cues
#   moved.mkv     source.mkv after mkvpropedit gave its video track a long name: the Tracks
#                 now lie behind the clusters, named by a second SeekHead at the end
#   offset.mkv    the same content written with -output_ts_offset 36000: the first Cluster's
#                 Timecode is 10 hours, the Duration counts from 0 on that clock
#   ordered.mkv   source.mkv with an ordered edition whose chapters are listed out of time order
#   unsorted.mkv  the same chapters in an edition that is not ordered
#
# Usage: make_media.sh OUTDIR (the corpus folder, NV_CORPUS_DIR). Idempotent: a file that exists
# is kept.
set -euo pipefail

corpus=${1:?usage: make_media.sh CORPUS_DIR}
mkdir -p "$corpus"
corpus=$(cd "$corpus" && pwd)
out="$corpus/timing"
work="$out/.work"
mkdir -p "$out" "$work"
# Two runs (test programs, build trees sharing the corpus) may make this folder at once: one at
# a time, and the second then finds the files made.
exec 9>"$out/.lock"
flock 9
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
ffx=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact)
src=(-f lavfi -i testsrc2=size=320x240:rate=25:duration=3
     -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3
     -c:v libx264 -preset ultrafast -bf 0 -g 25 -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2)

[ -s "$out/source.mkv" ] || "${ff[@]}" "${src[@]}" "${ffx[@]}" "$out/source.mkv"
[ -s "$out/offset.mkv" ] || "${ff[@]}" "${src[@]}" "${ffx[@]}" -output_ts_offset 36000 \
  "$out/offset.mkv"

if [ ! -s "$out/edited.mkv" ]; then
  cat >"$work/chapters.xml" <<'XML'
<?xml version="1.0"?>
<Chapters><EditionEntry>
<ChapterAtom><ChapterTimeStart>00:00:00.000</ChapterTimeStart><ChapterDisplay><ChapterString>Start</ChapterString></ChapterDisplay></ChapterAtom>
<ChapterAtom><ChapterTimeStart>00:00:02.000</ChapterTimeStart><ChapterDisplay><ChapterString>Later</ChapterString></ChapterDisplay></ChapterAtom>
</EditionEntry></Chapters>
XML
  cat >"$work/tags.xml" <<'XML'
<?xml version="1.0"?>
<Tags><Tag><Targets/><Simple><Name>ARTIST</Name><String>Norvane test media, edited in place</String></Simple></Tag></Tags>
XML
  head -c 20000 /dev/zero | tr '\0' 'a' >"$work/attachment.txt"
  cp "$out/source.mkv" "$work/edited.mkv"
  mkvpropedit -q "$work/edited.mkv" --chapters "$work/chapters.xml" \
    --tags global:"$work/tags.xml" --add-attachment "$work/attachment.txt" \
    --edit info --set title="$(printf 'A%.0s' $(seq 1 3000))"
  mv "$work/edited.mkv" "$out/edited.mkv"
fi

if [ ! -s "$out/moved.mkv" ]; then
  cp "$out/source.mkv" "$work/moved.mkv"
  mkvpropedit -q "$work/moved.mkv" --edit track:1 --set name="$(printf 'N%.0s' $(seq 1 5000))"
  mv "$work/moved.mkv" "$out/moved.mkv"
fi

if [ ! -s "$out/ordered.mkv" ]; then
  cat >"$work/ordered.xml" <<'XML'
<?xml version="1.0"?>
<Chapters><EditionEntry><EditionFlagOrdered>1</EditionFlagOrdered>
<ChapterAtom><ChapterTimeStart>00:00:02.000</ChapterTimeStart><ChapterTimeEnd>00:00:03.000</ChapterTimeEnd><ChapterDisplay><ChapterString>Second part first</ChapterString></ChapterDisplay></ChapterAtom>
<ChapterAtom><ChapterTimeStart>00:00:00.000</ChapterTimeStart><ChapterTimeEnd>00:00:01.000</ChapterTimeEnd><ChapterDisplay><ChapterString>First part last</ChapterString></ChapterDisplay></ChapterAtom>
</EditionEntry></Chapters>
XML
  cp "$out/source.mkv" "$work/ordered.mkv"
  mkvpropedit -q "$work/ordered.mkv" --chapters "$work/ordered.xml"
  mv "$work/ordered.mkv" "$out/ordered.mkv"
fi
if [ ! -s "$out/unsorted.mkv" ]; then
  sed 's|<EditionFlagOrdered>1</EditionFlagOrdered>||' "$work/ordered.xml" >"$work/unsorted.xml"
  cp "$out/source.mkv" "$work/unsorted.mkv"
  mkvpropedit -q "$work/unsorted.mkv" --chapters "$work/unsorted.xml"
  mv "$work/unsorted.mkv" "$out/unsorted.mkv"
fi

for f in source.mkv edited.mkv moved.mkv offset.mkv ordered.mkv unsorted.mkv; do
  [ -s "$out/$f.packets.csv" ] && continue
  ffprobe -v error -show_entries packet=stream_index,pts,duration,flags -of csv=p=0 \
    "$out/$f" >"$out/$f.packets.csv.tmp"
  mv "$out/$f.packets.csv.tmp" "$out/$f.packets.csv"
done
