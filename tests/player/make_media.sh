#!/usr/bin/env bash
# Makes the player-integration media in CORPUS/player/, and beside each file what mkvinfo shows of
# it (NAME.mkvinfo.txt, mkvinfo -a: the Tags after the clusters too):
#
#   player.mkv  mkvmerge: H.264 320x240 25 fps (track 1), AAC stereo 440 Hz "eng" (2), AAC stereo
#               660 Hz "jpn" (3), AAC stereo 550 Hz "fre" (4), SRT "eng" (5), SRT "fre" forced (6); 6 s; title "Player Test";
#               an ordered edition that is not the default and a default edition of three
#               chapters, the second with a nested chapter, display strings in English and
#               Japanese; segment-level tags (ARTIST, COPYRIGHT, DESCRIPTION). The English
#               subtitle's second event runs from 1.5 s to 4.5 s, over the seek points the tests use.
#   nocues.mkv  mkvmerge: the video, the English audio and subtitles, no cue points for the
#               subtitles.
#   tagged.mkv  mkvmerge: the same video and the English audio, no Info Title; segment-level tags
#               TITLE and AUTHOR and a track-level TITLE; two chapters in the simple format.
#
# Usage: make_media.sh CORPUS_DIR (NV_CORPUS_DIR). Idempotent: a file that exists is kept; runs
# at the same time wait for each other.
set -euo pipefail

corpus=${1:?usage: make_media.sh CORPUS_DIR}
mkdir -p "$corpus"
corpus=$(cd "$corpus" && pwd)
out="$corpus/player"
work="$out/.work"
mkdir -p "$out" "$work"
exec 9>"$out/.lock"
flock 9
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
ffx=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact)

[ -s "$work/video.h264" ] || "${ff[@]}" -f lavfi -i testsrc2=size=320x240:rate=25:duration=6 \
  -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p "${ffx[@]}" "$work/video.h264"
[ -s "$work/eng.aac" ] || "${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 \
  -ac 2 -c:a aac -b:a 96k "${ffx[@]}" "$work/eng.aac"
[ -s "$work/jpn.aac" ] || "${ff[@]}" -f lavfi -i sine=frequency=660:sample_rate=48000:duration=6 \
  -ac 2 -c:a aac -b:a 96k "${ffx[@]}" "$work/jpn.aac"

[ -s "$work/fre.aac" ] || "${ff[@]}" -f lavfi -i sine=frequency=550:sample_rate=48000:duration=6 \
  -ac 2 -c:a aac -b:a 96k "${ffx[@]}" "$work/fre.aac"

[ -s "$work/eng.srt" ] || printf '1\n00:00:00,200 --> 00:00:01,000\nEnglish one\n\n2\n00:00:01,500 --> 00:00:04,500\nEnglish long\n\n3\n00:00:05,000 --> 00:00:05,500\nEnglish three\n\n' >"$work/eng.srt"
[ -s "$work/fre.srt" ] || printf '1\n00:00:00,500 --> 00:00:01,200\nFrench one\n\n2\n00:00:03,000 --> 00:00:03,800\nFrench two\n\n' >"$work/fre.srt"

cat >"$work/chapters.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE Chapters SYSTEM "matroskachapters.dtd">
<Chapters>
  <EditionEntry>
    <EditionFlagOrdered>0</EditionFlagOrdered>
    <EditionFlagDefault>0</EditionFlagDefault>
    <EditionUID>1001</EditionUID>
    <ChapterAtom>
      <ChapterUID>11</ChapterUID>
      <ChapterTimeStart>00:00:00.000000000</ChapterTimeStart>
      <ChapterDisplay><ChapterString>Other edition</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay>
    </ChapterAtom>
  </EditionEntry>
  <EditionEntry>
    <EditionFlagDefault>1</EditionFlagDefault>
    <EditionUID>1002</EditionUID>
    <ChapterAtom>
      <ChapterUID>21</ChapterUID>
      <ChapterTimeStart>00:00:00.000000000</ChapterTimeStart>
      <ChapterDisplay><ChapterString>Opening</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay>
      <ChapterDisplay><ChapterString>Hajimari</ChapterString><ChapterLanguage>jpn</ChapterLanguage></ChapterDisplay>
    </ChapterAtom>
    <ChapterAtom>
      <ChapterUID>22</ChapterUID>
      <ChapterTimeStart>00:00:02.000000000</ChapterTimeStart>
      <ChapterDisplay><ChapterString>Middle</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay>
      <ChapterDisplay><ChapterString>Naka</ChapterString><ChapterLanguage>jpn</ChapterLanguage></ChapterDisplay>
      <ChapterAtom>
        <ChapterUID>23</ChapterUID>
        <ChapterTimeStart>00:00:03.000000000</ChapterTimeStart>
        <ChapterDisplay><ChapterString>Middle detail</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay>
      </ChapterAtom>
    </ChapterAtom>
    <ChapterAtom>
      <ChapterUID>24</ChapterUID>
      <ChapterTimeStart>00:00:04.500000000</ChapterTimeStart>
      <ChapterDisplay><ChapterString>Ending</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay>
    </ChapterAtom>
  </EditionEntry>
</Chapters>
XML
cat >"$work/tags.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE Tags SYSTEM "matroskatags.dtd">
<Tags>
  <Tag>
    <Targets><TargetTypeValue>50</TargetTypeValue></Targets>
    <Simple><Name>ARTIST</Name><String>Norvane Test Ensemble</String></Simple>
    <Simple><Name>COPYRIGHT</Name><String>2026 Norvane</String></Simple>
    <Simple><Name>DESCRIPTION</Name><String>Two audio languages and forced subtitles</String></Simple>
  </Tag>
</Tags>
XML

if [ ! -s "$out/player.mkv" ]; then
  mkvmerge -q -o "$out/player.mkv.tmp" --title "Player Test" \
    --chapters "$work/chapters.xml" --global-tags "$work/tags.xml" \
    --default-duration 0:25fps "$work/video.h264" \
    --language 0:eng "$work/eng.aac" \
    --language 0:jpn "$work/jpn.aac" \
    --language 0:fre "$work/fre.aac" \
    --language 0:eng "$work/eng.srt" \
    --language 0:fre --forced-display-flag 0:1 "$work/fre.srt"
  mv "$out/player.mkv.tmp" "$out/player.mkv"
fi

if [ ! -s "$out/tagged.mkv" ]; then
  cat >"$work/title_tags.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Tags>
  <Tag>
    <Targets></Targets>
    <Simple><Name>TITLE</Name><String>Tagged Title</String></Simple>
    <Simple><Name>AUTHOR</Name><String>Someone</String></Simple>
  </Tag>
  <Tag>
    <Targets><TargetTypeValue>30</TargetTypeValue><TrackUID>1</TrackUID></Targets>
    <Simple><Name>TITLE</Name><String>Track level, not the file's</String></Simple>
  </Tag>
</Tags>
XML
  printf 'CHAPTER01=00:00:00.000\nCHAPTER01NAME=First\nCHAPTER02=00:00:03.000\nCHAPTER02NAME=Second\n' >"$work/simple_chapters.txt"
  mkvmerge -q -o "$out/tagged.mkv.tmp" --chapters "$work/simple_chapters.txt" --global-tags "$work/title_tags.xml" \
    --default-duration 0:25fps "$work/video.h264" --language 0:eng "$work/eng.aac"
  mv "$out/tagged.mkv.tmp" "$out/tagged.mkv"
fi

# The same English subtitles without cue points: the seek finds the event on screen by looking back.
if [ ! -s "$out/nocues.mkv" ]; then
  mkvmerge -q -o "$out/nocues.mkv.tmp" --default-duration 0:25fps "$work/video.h264" \
    --language 0:eng "$work/eng.aac" --language 0:eng --cues 0:none "$work/eng.srt"
  mv "$out/nocues.mkv.tmp" "$out/nocues.mkv"
fi

for f in player.mkv tagged.mkv nocues.mkv; do
  [ -s "$out/$f.mkvinfo.txt" ] && continue
  mkvinfo -a "$out/$f" >"$out/$f.mkvinfo.txt.tmp"
  mv "$out/$f.mkvinfo.txt.tmp" "$out/$f.mkvinfo.txt"
done

for f in player.mkv; do
  [ -s "$out/$f.packets.json" ] && continue
  ffprobe -v error -of json -show_streams -show_packets "$out/$f" >"$out/$f.packets.json.tmp"
  mv "$out/$f.packets.json.tmp" "$out/$f.packets.json"
done
