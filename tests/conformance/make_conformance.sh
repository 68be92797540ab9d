#!/usr/bin/env bash
# Makes the conformance media: small Matroska and WebM files written by independent muxers
# (ffmpeg from lavfi test sources, mkvmerge), two files written by our own writer (header
# stripping, unknown sizes), and damaged copies; beside each file what the independent tools report about it:
#   NAME.ffprobe.json   ffprobe -show_streams -show_packets -show_data_hash crc32 (JSON)
#   NAME.mkvinfo.txt    mkvinfo -a -P -z -c in English (every element with position and sizes, frame
#                       checksums; the checker reads its labels)
#   NAME.subtitles.json the subtitle packets with their bytes (ffprobe -show_data)
#   NAME.damage.json    damaged copies only: the source file and the byte ranges changed or cut
# The table of files is in README.md beside this script.
#
# Usage: make_conformance.sh OUTDIR [WRITE_MEDIA]
#   WRITE_MEDIA: our writer of the files the muxers cannot write (write_media.cpp, built with
#   the tests); without it those files are not made.
# Idempotent: a file that exists is kept; everything is rebuilt when this script changes.
set -euo pipefail

out=${1:?usage: make_conformance.sh OUTDIR [WRITE_MEDIA]}
write_media=${2:-}
mkdir -p "$out"
out=$(cd "$out" && pwd)
# Two runs (test programs, build trees sharing the corpus) may make this folder at once: one at
# a time, and the second then finds the files made.
exec 9>"$out/.lock"
flock 9
here=$(cd "$(dirname "$0")" && pwd)
# The files depend on this script, the damage writer and our own media writer.
script_sum=$(cat "$0" "$here/damage.py" "$here/write_media.cpp" "$here/reports.sh" | sha256sum | cut -d' ' -f1)
if [ "$(cat "$out/.script-sum" 2>/dev/null || true)" != "$script_sum" ]; then
  find "$out" -mindepth 1 -maxdepth 1 ! -name '.script-sum' ! -name .lock -exec rm -rf {} +
fi
rm -f "$out/.complete"

work="$out/.work"
mkdir -p "$work"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y -threads 2)
mkv=(mkvmerge -q)
# Fixed identities so that rebuilt files are comparable run to run.
ffx=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact)
secs=3

have() { [ -s "$out/$1" ]; }
# make NAME COMMAND...: runs COMMAND (which writes $out/NAME.tmp.EXT) unless NAME exists.
# Writing to a temporary name keeps a half-written file from counting as made.
tmpname() { local n=$1; echo "$out/${n%.*}.tmp.${n##*.}"; }
done_as() { mv "$(tmpname "$1")" "$out/$1"; }

# --- elementary inputs -----------------------------------------------------------------------
sine() {  # sine OUT RATE [ffmpeg audio args...]
  local o=$1 rate=$2; shift 2
  [ -s "$work/$o" ] || "${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=$secs" \
    "$@" "${ffx[@]}" "$work/$o"
}
sine a.ac3 48000 -ac 2 -c:a ac3 -b:a 192k
sine a.eac3 48000 -ac 2 -c:a eac3 -b:a 192k
sine a.dts 48000 -ac 2 -c:a dca -strict -2
sine a.thd 48000 -ac 2 -c:a truehd -strict -2
sine a.ogg 44100 -ac 2 -c:a libvorbis -q:a 2
sine a.mp3 44100 -ac 2 -c:a libmp3lame -b:a 96k
sine a.mp2 48000 -ac 2 -c:a mp2 -b:a 128k
sine a.flac 48000 -ac 2 -c:a flac
sine a.wav 48000 -ac 2 -c:a pcm_s16le
sine a.m4a 48000 -ac 2 -c:a aac -b:a 64k
sine a6.m4a 48000 -ac 6 -c:a aac -b:a 128k
sine a.wv 48000 -ac 2 -c:a wavpack
sine a.tta 48000 -ac 2 -c:a tta

cat >"$work/subs.srt" <<'SRT'
1
00:00:00,300 --> 00:00:01,100
First line

2
00:00:01,200 --> 00:00:01,900
Zweite <i>Zeile</i>
mit Umlauten: äöü ß

3
00:00:02,000 --> 00:00:02,800
日本語 and 😀
SRT

cat >"$work/subs_fr.srt" <<'SRT'
1
00:00:00,400 --> 00:00:01,000
Première ligne

2
00:00:02,100 --> 00:00:02,900
Deuxième « ligne »
SRT

cat >"$work/subs.ass" <<'ASS'
[Script Info]
ScriptType: v4.00+
PlayResX: 320
PlayResY: 240

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.20,0:00:01.00,Default,,0,0,0,,Plain one
Dialogue: 0,0:00:01.10,0:00:01.90,Default,Anna,0,0,0,,{\i1}Grüße{\i0}\Nzwei Zeilen, mit Komma
Dialogue: 1,0:00:02.00,0:00:02.70,Default,,10,10,10,fade,{\an8}oben {\b1}日本{\b0} 😀
ASS

# SSA (v4, not v4+): mkvmerge stores it as S_TEXT/SSA.
cat >"$work/subs.ssa" <<'SSA'
[Script Info]
ScriptType: v4.00

[V4 Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, BackColour, Bold, Italic, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, AlphaLevel, Encoding
Style: Default,Arial,20,16777215,65535,65535,0,0,0,1,1,0,2,10,10,10,0,0

[Events]
Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: Marked=0,0:00:00.20,0:00:01.00,Default,,0000,0000,0000,,SSA {\i1}eins{\i0}
Dialogue: Marked=0,0:00:01.20,0:00:01.90,Default,Bob,0000,0000,0000,,zwei\Nzeilen, mit Komma
SSA

video() {  # video OUT CODEC-ARGS... (a test pattern of $secs seconds at 25 fps)
  local o=$1; shift
  [ -s "$work/$o" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25:duration=$secs" \
    "$@" "${ffx[@]}" "$work/$o"
}
video v_h264.mkv -c:v libx264 -preset veryfast -bf 2 -g 25 -pix_fmt yuv420p
video v_h264_small.mkv -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -s 160x120
video v_mpeg4.mkv -c:v mpeg4 -bf 2 -g 12 -q:v 5
video v_msmpeg4.avi -c:v msmpeg4v2 -g 12 -q:v 5
video v_mpeg1.mkv -c:v mpeg1video -g 12 -q:v 5
video v_mpeg2.mkv -c:v mpeg2video -bf 2 -g 12 -q:v 5
video v_vp8.webm -c:v libvpx -b:v 200k -deadline realtime -cpu-used 8 -g 25
video v_theora.mkv -c:v libtheora -q:v 5 -g 25
[ -s "$work/v_dirac.mkv" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25:duration=1" \
  -c:v vc2 -b:v 2M "${ffx[@]}" "$work/v_dirac.mkv"

# 30 s, so that a playback keeps more samples in flight than a pin has buffers.
[ -s "$work/v_long.mkv" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25:duration=30" \
  -f lavfi -i "sine=frequency=330:sample_rate=48000:duration=30" -c:v libx264 -preset ultrafast \
  -g 100 -pix_fmt yuv420p -c:a ac3 -b:a 96k "${ffx[@]}" "$work/v_long.mkv"

# --- files written by ffmpeg -----------------------------------------------------------------
# ffav NAME VIDEO AUDIO [muxer args...]: ffmpeg muxes one video and one audio input (copied).
ffav() {
  local name=$1 v=$2 a=$3; shift 3
  have "$name" || { "${ff[@]}" -i "$work/$v" -i "$work/$a" -map 0:v -map 1:a -c copy "$@" \
    "${ffx[@]}" "$(tmpname "$name")" && done_as "$name"; }
}
# ffa NAME AUDIO: ffmpeg muxes one audio input alone (copied).
ffa() {
  local name=$1 a=$2
  have "$name" || { "${ff[@]}" -i "$work/$a" -map 0:a -c copy "${ffx[@]}" "$(tmpname "$name")" \
    && done_as "$name"; }
}
ffav ff_h264_aac.mkv v_h264.mkv a.m4a
ffav ff_mpeg4_mp3.mkv v_mpeg4.mkv a.mp3
ffav ff_mpeg1_mp2.mkv v_mpeg1.mkv a.mp2
ffav ff_mpeg2_ac3.mkv v_mpeg2.mkv a.ac3
ffav ff_vp8_vorbis.webm v_vp8.webm a.ogg
ffav ff_theora_flac.mkv v_theora.mkv a.flac
ffav ff_dirac_pcm.mkv v_dirac.mkv a.wav -shortest
# The first Cluster's Timecode is 2500: times are taken relative to it.
ffav ff_offset.mkv v_h264.mkv a.ac3 -output_ts_offset 2.5
ffa ff_pcm.mka a.wav
ffa ff_eac3.mka a.eac3
ffa ff_dts.mka a.dts
ffa ff_truehd.mka a.thd
ffa ff_wavpack.mka a.wv
ffa ff_tta.mka a.tta
# Opus is refused by the splitter: only the video gets a pin.
have ff_h264_opus.mkv || { "${ff[@]}" -i "$work/v_h264_small.mkv" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$secs" -map 0:v -map 1:a -c:v copy \
  -c:a libopus -b:a 48k "${ffx[@]}" "$(tmpname ff_h264_opus.mkv)" && done_as ff_h264_opus.mkv; }
# Text subtitles from ffmpeg (BlockGroups with BlockDuration): the ASS track comes first.
have ff_subs.mkv || { "${ff[@]}" -i "$work/v_h264_small.mkv" -i "$work/a.ac3" -i "$work/subs.ass" \
  -i "$work/subs.srt" -map 0:v -map 1:a -map 2:s -map 3:s -c:v copy -c:a copy -c:s copy \
  -metadata:s:a:0 language=ger -metadata:s:s:0 language=ger -metadata:s:s:1 language=eng \
  "${ffx[@]}" "$(tmpname ff_subs.mkv)" && done_as ff_subs.mkv; }

# Frames of about 230 KiB: every block spans several 64 KiB reads.
have ff_big_frames.mkv || { "${ff[@]}" -f lavfi \
  -i "testsrc2=size=480x270:rate=25:duration=1,noise=alls=40:allf=t" -c:v libx264 -preset ultrafast \
  -qp 4 -g 5 "${ffx[@]}" "$(tmpname ff_big_frames.mkv)" && done_as ff_big_frames.mkv; }
# A live WebM stream: the Segment's size is unknown.
have ff_live.webm || { "${ff[@]}" -i "$work/v_vp8.webm" -i "$work/a.ogg" -map 0:v -map 1:a -c copy \
  -f webm -live 1 "${ffx[@]}" "$(tmpname ff_live.webm)" && done_as ff_live.webm; }

# --- files written by mkvmerge ---------------------------------------------------------------
mm() {  # mm NAME ARGS...: mkvmerge -o NAME ARGS (exit 1 is a warning, not a failure)
  local name=$1; shift
  have "$name" && return 0
  local rc=0
  "${mkv[@]}" -o "$(tmpname "$name")" "$@" || rc=$?
  [ "$rc" -le 1 ] || { echo "mkvmerge failed for $name" >&2; return 1; }
  done_as "$name"
}
mm mm_h264_aac.mkv "$out/ff_h264_aac.mkv"
# Every audio codec in one file; mkvmerge laces most of them (fixed, EBML and Xiph lacing;
# README.md says which codec gets which).
mm mm_audio_all.mka "$work/a.ac3" "$work/a.ogg" "$work/a.mp3" "$work/a.flac" "$work/a.wav" \
  "$work/a.dts" "$work/a.eac3" "$work/a.thd" "$work/a.mp2" "$work/a.m4a" "$work/a.wv" "$work/a.tta"
# One laced codec per file, so that playback (one audio pin) sees each lacing kind.
mm mm_ac3.mka "$work/a.ac3"
mm mm_vorbis.mka "$work/a.ogg"
mm mm_mp3.mka "$work/a.mp3"
mm mm_flac.mka "$work/a.flac"
mm mm_dts.mka "$work/a.dts"
# A VFW video track (V_MS/VFW/FOURCC) from an AVI, with MP3 audio.
[ -s "$work/vfw.avi" ] || "${ff[@]}" -i "$work/v_msmpeg4.avi" -i "$work/a.mp3" -map 0:v -map 1:a \
  -c copy "$work/vfw.avi"
mm mm_vfw.mkv "$work/vfw.avi"
# Several audio and subtitle tracks with languages: AAC eng (2 channels), AC-3 ger, AAC fre
# (6 channels, the default audio pick), SRT eng, ASS fre, SRT fre (the default subtitle pick: the
# last one in the language of the audio pick; its text differs from the others).
mm mm_multi.mkv "$work/v_h264.mkv" \
  --language 0:eng --track-name 0:English "$work/a.m4a" \
  --language 0:ger --track-name 0:Deutsch "$work/a.ac3" \
  --language 0:fre --track-name 0:Francais "$work/a6.m4a" \
  --language 0:eng --track-name 0:Plain "$work/subs.srt" \
  --language 0:fre --track-name 0:Styled "$work/subs.ass" \
  --language 0:fre --track-name 0:Texte "$work/subs_fr.srt"
# An ASS track picked by default (the audio's language), written by mkvmerge.
mm mm_ass.mkv "$work/v_h264_small.mkv" --language 0:ger "$work/a.ac3" \
  --language 0:eng "$work/subs.srt" --language 0:ger "$work/subs.ass"
mm mm_ssa.mkv "$work/v_h264_small.mkv" "$work/a.ac3" "$work/subs.ssa"
# Two video tracks, the smaller picture first: the larger one is the default pick.
mm mm_two_video.mkv "$work/v_h264_small.mkv" "$work/v_h264.mkv" "$work/a.m4a"
mm mm_no_cues.mkv --no-cues "$out/mm_multi.mkv"
mm mm_long.mkv "$work/v_long.mkv"
mm mm_vp8_vorbis.webm --webm "$out/ff_vp8_vorbis.webm"
mm mm_timescale.mkv --timestamp-scale 100000 "$out/mm_ass.mkv"
mm mm_mpeg2_ac3.mkv "$out/ff_mpeg2_ac3.mkv"
# Every block in a BlockGroup: keyframes are the Blocks without a ReferenceBlock.
mm mm_blockgroups.mkv --engage no_simpleblocks "$out/mm_multi.mkv"

# --- files our own writer makes (the muxers here cannot) -------------------------------------
if [ -n "$write_media" ]; then
  have gen_stripped.mka || "$write_media" stripped "$work/a.ac3" "$out/gen_stripped.mka"
  have gen_unknown_sizes.mka || "$write_media" unknown-sizes "$work/a.ac3" \
    "$out/gen_unknown_sizes.mka"
fi

# --- reports ---------------------------------------------------------------------------------
. "$here/reports.sh"
shopt -s nullglob
for f in "$out"/*.mkv "$out"/*.mka "$out"/*.webm; do
  case "$f" in *.tmp.*) continue ;; esac
  report "$(basename "$f")"
done

# --- damaged copies --------------------------------------------------------------------------
# A copy of a file changed in one place, and NAME.damage.json saying where (damage.py).
damage() {  # damage SRC DST KIND (kinds: see damage.py)
  local src=$1 dst=$2 kind=$3
  have "$dst" && [ -s "$out/$dst.damage.json" ] && return 0
  python3 "$here/damage.py" "$out/$src" "$out/$src.mkvinfo.txt" "$kind" "$(tmpname "$dst")" \
    "$out/$dst.damage.json"
  done_as "$dst"
  report "$dst"
}
# Most damage is done to a file whose clusters hold nothing but blocks, so that what is checked
# is the damage alone.
damage mm_multi.mkv dmg_cut_mm.mkv cut-cluster-2
damage ff_h264_aac.mkv dmg_cut_ff.mkv cut-cluster-2
damage ff_h264_aac.mkv dmg_cut_tracks.mkv cut-tracks
damage mm_multi.mkv dmg_garbage.mkv garbage-cluster-2
damage mm_audio_all.mka dmg_garbage_audio.mka garbage-cluster-1
damage mm_multi.mkv dmg_cluster_size.mkv cluster-size-2
damage mm_multi.mkv dmg_block_size.mkv block-size-2
damage mm_multi.mkv dmg_cluster_id.mkv cluster-id-2

touch "$out/.complete"
echo "$script_sum" >"$out/.script-sum"
