#!/usr/bin/env bash
# Makes the media of the decoder test (check_decode.py): short clips (2 s, 160x120 pictures,
# a keyframe every 10 frames) of every codec the test decodes, muxed by ffmpeg and remuxed by
# mkvmerge, plus mkvmerge files with header-stripped and zlib-compressed tracks.
#
# Usage: make_media.sh OUTDIR [WRITE_MEDIA]
#   WRITE_MEDIA: our own writer (tests/conformance/write_media.cpp) of a header-stripped AC-3
#   track, which this mkvmerge cannot write; without it that file is not made.
# Idempotent: a file that exists is kept; everything is rebuilt when this script changes. Runs
# under a lock, so that two builds sharing OUTDIR do not make the same file at once.
set -euo pipefail

out=${1:?usage: make_media.sh OUTDIR [WRITE_MEDIA]}
write_media=${2:-}
mkdir -p "$out"
out=$(cd "$out" && pwd)
exec 9>"$out/.lock"
flock 9

script_sum=$(sha256sum "$0" | cut -d' ' -f1)
if [ "$(cat "$out/.script-sum" 2>/dev/null || true)" != "$script_sum" ]; then
  find "$out" -mindepth 1 -maxdepth 1 ! -name '.lock' -exec rm -rf {} +
fi
work="$out/.work"
mkdir -p "$work"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y -threads 2)
ffx=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact)
secs=2

have() { [ -s "$out/$1" ]; }
tmpname() { local n=$1; echo "$out/${n%.*}.tmp.${n##*.}"; }
done_as() { mv "$(tmpname "$1")" "$out/$1"; }

# --- elementary inputs -----------------------------------------------------------------------
video() {  # video OUT CODEC-ARGS...: a test pattern of $secs seconds at 25 fps, 160x120
  local o=$1; shift
  [ -s "$work/$o" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=160x120:rate=25:duration=$secs" \
    -pix_fmt yuv420p "$@" "${ffx[@]}" "$work/$o"
}
video v_h264.mkv -c:v libx264 -preset veryfast -bf 2 -g 10 -keyint_min 10 -sc_threshold 0
video v_hevc.mkv -c:v libx265 -preset ultrafast \
  -x265-params log-level=error:keyint=10:min-keyint=10:bframes=2:scenecut=0:open-gop=0
video v_vp8.webm -c:v libvpx -b:v 200k -deadline realtime -cpu-used 8 -g 10
video v_vp9.webm -c:v libvpx-vp9 -b:v 200k -deadline realtime -cpu-used 8 -g 10
video v_av1.mkv -c:v libaom-av1 -b:v 200k -cpu-used 8 -usage realtime -g 10 -keyint_min 10
video v_mpeg1.mkv -c:v mpeg1video -g 10 -q:v 5
video v_mpeg2.mkv -c:v mpeg2video -bf 2 -g 10 -q:v 5
video v_mpeg4.mkv -c:v mpeg4 -bf 2 -g 10 -q:v 5
video v_msmpeg4v2.avi -c:v msmpeg4v2 -g 10 -q:v 5
video v_msmpeg4v3.avi -c:v msmpeg4 -g 10 -q:v 5
video v_xvid.avi -c:v mpeg4 -vtag XVID -g 10 -q:v 5
# Intra-frame, lossless and uncompressed codecs as libraries keep them.
video v_mjpeg.mkv -pix_fmt yuvj420p -c:v mjpeg -q:v 5
video v_prores.mkv -c:v prores_ks -profile:v 2
video v_raw420.mkv -c:v rawvideo
video v_theora.mkv -c:v libtheora -q:v 6 -g 10
video v_ffv1.mkv -c:v ffv1
[ -s "$work/v_rgb.mkv" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=160x120:rate=25:duration=$secs" \
  -pix_fmt bgr24 -c:v rawvideo -allow_raw_vfw 1 "${ffx[@]}" "$work/v_rgb.mkv"
# HDR10 and HLG: 10-bit HEVC and VP9 profile 2 with their colour description.
[ -s "$work/v_hevc_hdr.mkv" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=160x120:rate=25:duration=$secs" \
  -pix_fmt yuv420p10le -c:v libx265 -preset ultrafast -color_primaries bt2020 -color_trc smpte2084 \
  -colorspace bt2020nc -color_range tv -chroma_sample_location left \
  -x265-params log-level=error:keyint=10:min-keyint=10:bframes=0:scenecut=0 "${ffx[@]}" "$work/v_hevc_hdr.mkv"
[ -s "$work/v_vp9_hlg.webm" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=160x120:rate=25:duration=$secs" \
  -pix_fmt yuv420p10le -c:v libvpx-vp9 -b:v 200k -deadline realtime -cpu-used 8 -g 10 \
  -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc -color_range tv "${ffx[@]}" "$work/v_vp9_hlg.webm"
# Interlaced H.264, top field first, and its elementary stream (mkvmerge writes no field order
# for it: the sequence parameter set tells).
[ -s "$work/v_h264_int.mkv" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=160x120:rate=25:duration=$secs" \
  -vf setfield=tff -pix_fmt yuv420p -c:v libx264 -preset veryfast -g 10 -x264-params tff=1 \
  "${ffx[@]}" -flags:v +bitexact+ildct+ilme "$work/v_h264_int.mkv"
[ -s "$work/v_h264_int.h264" ] || "${ff[@]}" -i "$work/v_h264_int.mkv" -c copy -bsf:v h264_mp4toannexb -f h264 \
  "$work/v_h264_int.h264"
# Interlaced MPEG-2, top field first, and its elementary stream.
[ -s "$work/v_mpeg2_int.mkv" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=160x120:rate=25:duration=$secs" \
  -vf setfield=tff -pix_fmt yuv420p -c:v mpeg2video -top 1 -g 10 -q:v 5 "${ffx[@]}" -flags:v +bitexact+ildct+ilme \
  "$work/v_mpeg2_int.mkv"
[ -s "$work/v_mpeg2_int.m2v" ] || "${ff[@]}" -i "$work/v_mpeg2_int.mkv" -c copy -f mpeg2video "$work/v_mpeg2_int.m2v"
# H.264 as a recorder writes it without a configuration record (streamed, no Cues): baseline, parameter sets and an
# access unit delimiter before every picture (our writer stores the access units as they are).
[ -s "$work/v_h264_rec.h264" ] || "${ff[@]}" -f lavfi -i "testsrc2=size=160x120:rate=25:duration=$secs" \
  -pix_fmt yuv420p -c:v libx264 -profile:v baseline -preset veryfast -g 10 \
  -x264-params aud=1:repeat-headers=1 -f h264 "$work/v_h264_rec.h264"

audio() {  # audio OUT RATE ARGS...: a sine of $secs seconds, stereo
  local o=$1 rate=$2; shift 2
  [ -s "$work/$o" ] || "${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=$secs" \
    -ac 2 "$@" "${ffx[@]}" "$work/$o"
}
audio a.m4a 48000 -c:a aac -b:a 64k
audio a.ac3 48000 -c:a ac3 -b:a 128k
audio a.eac3 48000 -c:a eac3 -b:a 128k
audio a.dts 48000 -c:a dca -strict -2
audio a.mp3 44100 -c:a libmp3lame -b:a 96k
audio a.mp2 48000 -c:a mp2 -b:a 128k
audio a.flac 48000 -c:a flac
audio a.ogg 44100 -c:a libvorbis -q:a 2
audio a.opus 48000 -c:a libopus -b:a 48k
audio a.wav 48000 -c:a pcm_s16le
audio a.thd 48000 -c:a truehd -strict -2
audio a.wv 48000 -c:a wavpack
audio a.tta 48000 -c:a tta

# --- files written by ffmpeg: one video and one audio track (copied) ---------------------------
ffav() {  # ffav NAME VIDEO AUDIO
  local name=$1 v=$2 a=$3
  have "$name" || { "${ff[@]}" -i "$work/$v" -i "$work/$a" -map 0:v -map 1:a -c copy \
    "${ffx[@]}" "$(tmpname "$name")" && done_as "$name"; }
}
ffa() {  # ffa NAME AUDIO
  local name=$1 a=$2
  have "$name" || { "${ff[@]}" -i "$work/$a" -map 0:a -c copy "${ffx[@]}" "$(tmpname "$name")" \
    && done_as "$name"; }
}
ffav ff_h264_aac.mkv v_h264.mkv a.m4a
ffav ff_hevc_eac3.mkv v_hevc.mkv a.eac3
ffav ff_vp8_vorbis.webm v_vp8.webm a.ogg
ffav ff_vp9_opus.webm v_vp9.webm a.opus
ffav ff_av1_flac.mkv v_av1.mkv a.flac
ffav ff_mpeg1_mp2.mkv v_mpeg1.mkv a.mp2
ffav ff_mpeg2_ac3.mkv v_mpeg2.mkv a.ac3
ffav ff_mpeg4_mp3.mkv v_mpeg4.mkv a.mp3
# MS-MPEG-4 has no native CodecID: ffmpeg writes V_MS/VFW/FOURCC.
ffav ff_msmpeg4v3_dts.mkv v_msmpeg4v3.avi a.dts
ffav ff_msmpeg4v2_pcm.mkv v_msmpeg4v2.avi a.wav
ffa ff_truehd.mka a.thd
ffa ff_wavpack.mka a.wv
ffa ff_tta.mka a.tta

# PCM as libraries keep it: 24-bit 5.1, float 7.1, 24-bit stereo, and big-endian 16 and 24-bit
# stereo, tracks 1 to 5 in this order; ALAC stereo.
pcm_in=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$secs")
have ff_pcm.mka || { "${ff[@]}" "${pcm_in[@]}" -filter_complex \
  "[0:a]asplit=5[a][b][c][d][e];[a]pan=5.1|c0=c0|c1=0.8*c0|c2=0.6*c0|c3=0.4*c0|c4=0.3*c0|c5=0.2*c0[s51];\
[b]pan=7.1|c0=c0|c1=0.9*c0|c2=0.8*c0|c3=0.7*c0|c4=0.6*c0|c5=0.5*c0|c6=0.4*c0|c7=0.3*c0[s71];\
[c]pan=stereo|c0=c0|c1=0.5*c0[st];[d]pan=stereo|c0=c0|c1=0.5*c0[be16];[e]pan=stereo|c0=c0|c1=0.5*c0[be24]" \
  -map '[s51]' -map '[s71]' -map '[st]' -map '[be16]' -map '[be24]' \
  -c:a:0 pcm_s24le -c:a:1 pcm_f32le -c:a:2 pcm_s24le -c:a:3 pcm_s16be -c:a:4 pcm_s24be \
  "${ffx[@]}" "$(tmpname ff_pcm.mka)" && done_as ff_pcm.mka; }
audio a_alac.mka 44100 -c:a alac
ffv() {  # ffv NAME VIDEO
  local name=$1 v=$2
  have "$name" || { "${ff[@]}" -i "$work/$v" -map 0:v -c copy -allow_raw_vfw 1 "${ffx[@]}" "$(tmpname "$name")" \
    && done_as "$name"; }
}
for c in mjpeg prores raw420 theora ffv1 rgb hevc_hdr h264_int mpeg2_int; do ffv "ff_$c.mkv" "v_$c.mkv"; done
ffv ff_vp9_hlg.webm v_vp9_hlg.webm
have ff_alac.mka || { "${ff[@]}" -i "$work/a_alac.mka" -map 0:a -c copy "${ffx[@]}" "$(tmpname ff_alac.mka)" \
  && done_as ff_alac.mka; }

# --- files written by mkvmerge ---------------------------------------------------------------
mm() {  # mm NAME ARGS...: mkvmerge -o NAME ARGS (exit 1 is a warning, not a failure)
  local name=$1; shift
  have "$name" && return 0
  local rc=0
  mkvmerge -q -o "$(tmpname "$name")" "$@" || rc=$?
  [ "$rc" -le 1 ] || { echo "mkvmerge failed for $name" >&2; return 1; }
  done_as "$name"
}
for f in ff_h264_aac.mkv ff_hevc_eac3.mkv ff_vp9_opus.webm ff_av1_flac.mkv ff_mpeg1_mp2.mkv \
         ff_mpeg2_ac3.mkv ff_mpeg4_mp3.mkv ff_msmpeg4v3_dts.mkv ff_msmpeg4v2_pcm.mkv; do
  mm "mm_${f#ff_}" "$out/$f"
done
mm mm_vp8_vorbis.webm --webm "$out/ff_vp8_vorbis.webm"
mm mm_pcm.mka "$out/ff_pcm.mka"
mm mm_alac.mka "$out/ff_alac.mka"
for c in mjpeg prores raw420 theora ffv1 rgb h264_int; do mm "mm_$c.mkv" "$out/ff_$c.mkv"; done
mm mm_vp9_hlg.webm --webm "$out/ff_vp9_hlg.webm"
mm mm_h264_int_es.mkv "$work/v_h264_int.h264"
mm mm_mpeg2_int_es.mkv "$work/v_mpeg2_int.m2v"
# HDR10 HEVC from its elementary stream: no Colour element, the colour in the stream's SPS.
[ -s "$work/v_hevc_hdr.hevc" ] || "${ff[@]}" -i "$work/v_hevc_hdr.mkv" -c copy -f hevc "$work/v_hevc_hdr.hevc"
mm mm_hevc_hdr_es.mkv "$work/v_hevc_hdr.hevc"
# HDR10 with its mastering display and light levels, as mkvmerge writes them.
mm mm_hevc_hdr.mkv --colour-matrix 0:9 --colour-range 0:1 --colour-transfer-characteristics 0:16 \
  --colour-primaries 0:9 --max-content-light 0:1000 --max-frame-light 0:400 \
  --chromaticity-coordinates 0:0.708,0.292,0.170,0.797,0.131,0.046 --white-colour-coordinates 0:0.3127,0.3290 \
  --max-luminance 0:1000 --min-luminance 0:0.005 --chroma-siting 0:1,2 "$out/ff_hevc_hdr.mkv"
# Xvid from an AVI: mkvmerge keeps it as V_MS/VFW/FOURCC.
[ -s "$work/xvid.avi" ] || "${ff[@]}" -i "$work/v_xvid.avi" -i "$work/a.mp3" -map 0:v -map 1:a \
  -c copy "$work/xvid.avi"
mm mm_xvid_vfw.mkv "$work/xvid.avi"
# Every audio codec from its elementary file, laced the way mkvmerge laces each; tracks 1 to 13
# in this order.
mm mm_audio.mka "$work/a.m4a" "$work/a.ac3" "$work/a.eac3" "$work/a.dts" "$work/a.mp3" \
  "$work/a.mp2" "$work/a.flac" "$work/a.ogg" "$work/a.opus" "$work/a.wav" "$work/a.thd" \
  "$work/a.wv" "$work/a.tta"
# Header stripping (ContentCompAlgo 3). This mkvmerge offers it only for MPEG-4 part 2
# (--compression N:mpeg4_p2), and the frames it writes so are not the stream's frames (libavformat
# cannot decode them either), so the stripped track comes from our own writer:
# AC-3 frames without their sync word 0B 77, from our own writer.
if [ -n "$write_media" ]; then
  have gen_avc_annexb.mkv || { "$write_media" annexb-avc "$work/v_h264_rec.h264" "$(tmpname gen_avc_annexb.mkv)" \
    && done_as gen_avc_annexb.mkv; }
  have gen_strip_ac3.mka || { "$write_media" stripped "$work/a.ac3" "$(tmpname gen_strip_ac3.mka)" \
    && done_as gen_strip_ac3.mka; }
fi
# zlib (ContentCompAlgo 0) on video and audio.
mm mm_zlib_h264_aac.mkv --compression 0:zlib --compression 1:zlib "$out/ff_h264_aac.mkv"
mm mm_zlib_vp9_opus.mkv --compression 0:zlib --compression 1:zlib "$out/ff_vp9_opus.webm"
# Without Cues: a seek finds its keyframe by scanning.
mm mm_h264_aac_nocues.mkv --no-cues "$out/ff_h264_aac.mkv"

echo "$script_sum" >"$out/.script-sum"
