# report NAME: beside "$out/NAME", what the independent tools say about it, for the checker:
# ffprobe's streams and packets with their CRC-32, mkvinfo's element listing, and the data of
# every subtitle packet. A report that exists is kept. Sourced by the media scripts.
report() {
  local f="$out/$1"
  [ -s "$f.ffprobe.json" ] || { ffprobe -v error -of json -show_streams -show_packets \
      -show_data_hash crc32 "$f" >"$f.ffprobe.json.tmp" 2>/dev/null || true; \
      mv "$f.ffprobe.json.tmp" "$f.ffprobe.json"; }
  [ -s "$f.mkvinfo.txt" ] || { mkvinfo --ui-language en_US -a -P -z -c "$f" \
      >"$f.mkvinfo.txt.tmp" 2>&1 || true; mv "$f.mkvinfo.txt.tmp" "$f.mkvinfo.txt"; }
  [ -s "$f.subtitles.json" ] || { ffprobe -v error -of json -select_streams s -show_packets \
      -show_data "$f" >"$f.subtitles.json.tmp" 2>/dev/null || true; \
      mv "$f.subtitles.json.tmp" "$f.subtitles.json"; }
}
