#!/usr/bin/env bash
# Makes the styled-subtitle media in OUTDIR/subtitles/: ASS scripts with a [V4+ Styles] header,
# overlapping events and attached fonts, muxed by mkvmerge and by ffmpeg, and what the independent
# tools find in them:
#   styled_mm.mkv     mkvmerge: VP8 320x240 25 fps 8 s + ASS (track name "Signs & Songs", jpn);
#                     attachments: DejaVuSans-Bold.ttf (font/ttf), a text file (text/plain),
#                     fake.ttf (font/ttf whose bytes are no font's)
#   styled_ff.mkv     ffmpeg: the same streams, DejaVuSans-Bold.ttf attached (application/x-truetype-font)
#   styled_cut.mkv    styled_mm.mkv with the first AttachedFile's FileData size raised past its
#                     parent (a damaged AttachedFile)
#   plain.mkv         mkvmerge: the video and an SRT track, no attachments
#   NAME.extract/     mkvextract attachments NAME ID:FILE for every attachment (mkvmerge -J ids)
#   NAME.oracle.txt   the subtitle stream's header and packets (ffprobe) and the attachments
#                     (mkvmerge -J), one record a line
#   NAME.frames.rgb   ffmpeg's subtitles filter (libass, with the file's attached fonts) drawing
#                     NAME's subtitles on black 320x240 RGB24 at the frames (25 fps) listed in
#                     subtitles_frames.txt: the frames one after the other
# The script's events: 1.0-6.0 s (top), 2.0-4.0 s (bottom, overlapping the first), 6.5-7.5 s.
#
# Usage: make_media.sh OUTDIR (the corpus folder, NV_CORPUS_DIR). Idempotent: a file that exists
# is kept.
set -euo pipefail

corpus=${1:?usage: make_media.sh CORPUS_DIR}
mkdir -p "$corpus"
corpus=$(cd "$corpus" && pwd)
out="$corpus/subtitles"
work="$out/.work"
mkdir -p "$out" "$work"
exec 9>"$out/.lock"
flock 9
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
mkv=(mkvmerge -q)
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
[ -s "$font" ] || { echo "no $font (fonts-dejavu-core)" >&2; exit 1; }

[ -s "$work/v.webm" ] || "${ff[@]}" -threads 1 -f lavfi -i "testsrc2=size=320x240:rate=25:duration=8" \
  -c:v libvpx -deadline realtime -cpu-used 8 -threads 1 -b:v 200k -g 25 -fflags +bitexact -flags:v +bitexact \
  "$work/v.webm"
cp -f "$font" "$work/DejaVuSans-Bold.ttf"
printf 'Notes about the fonts of this file.\n' >"$work/notes.txt"
printf 'this is not a font at all, only text with a font type\n' >"$work/fake.ttf"

cat >"$work/styled.ass" <<'ASS'
[Script Info]
ScriptType: v4.00+
PlayResX: 320
PlayResY: 240
WrapStyle: 0

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,DejaVu Sans,22,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,-1,0,0,0,100,100,0,0,1,2,1,2,10,10,12,1
Style: Sign,DejaVu Sans,18,&H0000FFFF,&H000000FF,&H00400000,&H00000000,-1,0,0,0,100,100,0,0,1,1,0,8,10,10,10,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 1,0:00:01.00,0:00:06.00,Sign,,0,0,0,,{\pos(160,30)}Long sign on top
Dialogue: 0,0:00:02.00,0:00:04.00,Default,Anna,0,0,0,,Short line {\i1}below{\i0}\Nsecond row
Dialogue: 0,0:00:06.50,0:00:07.50,Default,,20,20,20,,{\c&H00FF00&}Last one, green
ASS

cat >"$work/plain.srt" <<'SRT'
1
00:00:01,000 --> 00:00:02,000
Plain text

SRT

have() { [ -s "$out/$1" ]; }
have styled_mm.mkv || "${mkv[@]}" -o "$out/styled_mm.mkv" "$work/v.webm" \
  --language 0:jpn --track-name "0:Signs & Songs" "$work/styled.ass" \
  --attachment-mime-type font/ttf --attach-file "$work/DejaVuSans-Bold.ttf" \
  --attachment-mime-type text/plain --attachment-description "About the fonts" --attach-file "$work/notes.txt" \
  --attachment-mime-type font/ttf --attach-file "$work/fake.ttf"
have styled_ff.mkv || "${ff[@]}" -i "$work/v.webm" -i "$work/styled.ass" -map 0 -map 1 -c copy \
  -attach "$work/DejaVuSans-Bold.ttf" -metadata:s:t mimetype=application/x-truetype-font \
  "$out/styled_ff.mkv"
have plain.mkv || "${mkv[@]}" -o "$out/plain.mkv" "$work/v.webm" "$work/plain.srt"
if ! have styled_cut.mkv; then
  # The first FileData (ID 46 5C) claims the largest size its size field can hold, past the end
  # of its AttachedFile.
  python3 - "$out/styled_mm.mkv" "$out/styled_cut.mkv.tmp" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.find(b'\x46\x5c')
assert at > 0 and data[at + 2] != 0
width = 9 - data[at + 2].bit_length()
data[at + 2:at + 2 + width] = ((1 << (7 * width)) - 2 | 1 << (7 * width)).to_bytes(width, 'big')
open(sys.argv[2], 'wb').write(data)
PY
  mv "$out/styled_cut.mkv.tmp" "$out/styled_cut.mkv"
fi

for f in styled_mm.mkv styled_ff.mkv; do
  if [ ! -d "$out/$f.extract" ]; then
    rm -rf "$out/$f.extract.tmp"
    mkdir -p "$out/$f.extract.tmp"
    ids=$(mkvmerge -J "$out/$f" | python3 -c '
import json, sys
for a in json.load(sys.stdin).get("attachments", []):
    print("%d:%s" % (a["id"], a["file_name"]))')
    # shellcheck disable=SC2086
    (cd "$out/$f.extract.tmp" && mkvextract attachments "$out/$f" $ids >/dev/null)
    mv "$out/$f.extract.tmp" "$out/$f.extract"
  fi
  if [ ! -s "$out/$f.frames.rgb" ]; then
    select=$(sed 's/.*/eq(n\\,&)/' "$(dirname "$0")/subtitles_frames.txt" | paste -sd+)
    (cd "$out" && "${ff[@]}" -f lavfi -i "color=c=black:s=320x240:r=25:d=8,format=rgb24" \
      -vf "subtitles=f=$f,select='$select'" -fps_mode passthrough -f rawvideo -pix_fmt rgb24 \
      "$f.frames.rgb.tmp")
    mv "$out/$f.frames.rgb.tmp" "$out/$f.frames.rgb"
  fi
  [ -s "$out/$f.oracle.txt" ] && continue
  # What ffprobe and mkvmerge find, one record a line: "header HEX" (the subtitle stream's
  # extradata), "packet PTS_MS DURATION_MS HEX" per subtitle packet, "attachment UID TYPE NAME".
  { ffprobe -v error -of json -select_streams s -show_streams -show_packets -show_data "$out/$f"
    echo; mkvmerge -J "$out/$f"; } | python3 -c '
import json, re, sys
text = sys.stdin.read()
probe, at = json.JSONDecoder().raw_decode(text)
ident = json.loads(text[at:])
def hexof(dump):
    return "".join(re.findall(r"^[0-9a-f]{8}: ((?:[0-9a-f]{2,4} ?)+)", dump or "", re.M)).replace(" ", "")
print("header", hexof(probe["streams"][0].get("extradata")))
for p in probe["packets"]:
    print("packet", p["pts"], p["duration"], hexof(p["data"]))
for a in ident.get("attachments", []):
    print("attachment", a["properties"]["uid"], a["content_type"], a["file_name"])' >"$out/$f.oracle.txt.tmp"
  mv "$out/$f.oracle.txt.tmp" "$out/$f.oracle.txt"
done
