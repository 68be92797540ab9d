#!/usr/bin/env python3
"""Checks mkvsplit against independent tools on the conformance media (make_conformance.sh).

  check_conformance.py --mode frames|play --media DIR --mkvsplit PATH [--jobs N] [--quick]
                       [--only NAME,...] [--any-lacing]

frames: `mkvsplit frames FILE --json` (the engine alone) against ffprobe's packet list: per
  track the order, size and CRC-32 of every packet, the start time of every block whose first
  packet ffprobe times, and the keyframe flags. Damaged copies are held against the packets of
  the file they were made from: every frame of a Cluster the damage did not touch must come out,
  in order and unchanged; a file that cannot be opened must fail with the open error line.
play: `mkvsplit play FILE --json` (the module in a graph) against the frames of the same engine
  and against ffprobe: which tracks get a pin, per pin the payload of every sample (text
  subtitles as stored in the renderers' text types (ffprobe's packets), or converted to UTF-16
  after the SSA/ASS fields and override blocks are taken out in the splitter's own text types;
  Vorbis header packets first), start and stop times, sync points, discontinuity and preroll
  flags, one NewSegment before the first sample and one end of stream after the last; a few
  files also with a stop position, from a start position, without subtitles and with their other
  tracks switched in, and as --packets lines (STOP_CASES, START_CASES, NO_SUBTITLE_CASES,
  SWITCH_CASES, PACKETS_CASES); seeks while playing agree with single seeks (SEEK_AT_CASES); a
  file without a Duration reports the length of its last Cluster in `info`.
--any-lacing: the media need not hold every lacing kind (the live media).

Prints one line per file and closes with "N passed, N failed"; exits 1 when a check failed.
"""

import argparse
import concurrent.futures
import fcntl
import json
import os
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mkvreport  # noqa: E402

# Cases that fail because of a known fault that is not mended yet: (mode, file) -> the fault.
# Such a failure is reported but does not fail the run. Keep this list empty unless a fault is
# reported and still open.
KNOWN_FAULTS = {}

# A smaller set (--quick) for a fast look: one file per kind of check.
QUICK = {
    'ff_h264_aac.mkv', 'mm_h264_aac.mkv', 'mm_audio_all.mka', 'mm_multi.mkv', 'mm_vorbis.mka',
    'ff_subs.mkv', 'mm_ass.mkv', 'gen_stripped.mka', 'ff_offset.mkv', 'mm_timescale.mkv',
    'dmg_cut_mm.mkv', 'dmg_garbage.mkv', 'dmg_cluster_size.mkv', 'dmg_cut_tracks.mkv',
}

# Files also played with a stop position (seconds): audio and video with and without B-frames,
# subtitles, Vorbis headers.
STOP_CASES = {'mm_multi.mkv': 1.0, 'ff_h264_aac.mkv': 1.2, 'mm_vorbis.mka': 0.8,
              'ff_subs.mkv': 1.5, 'ff_mpeg4_mp3.mkv': 0.6}

# Files also played from a start position (seconds): Cues on every video keyframe, Cues per
# cluster, no Cues (a scan), audio alone (Vorbis headers again), subtitles.
START_CASES = {'mm_multi.mkv': 1.3, 'ff_h264_aac.mkv': 1.5, 'mm_no_cues.mkv': 1.7,
               'mm_vorbis.mka': 0.9, 'ff_subs.mkv': 2.05,
               # The codecs media (make_codecs.sh): VP9, HEVC, AV1 with and without Cues, zlib;
               # Opus resumes with its seek preroll.
               'ff_vp9_opus.webm': 1.25, 'ff_hevc_opus.mkv': 1.25, 'ff_av1_opus.webm': 1.25,
               'mm_vp9_no_cues.mkv': 1.25, 'mm_hevc_no_cues.mkv': 1.25, 'mm_av1_no_cues.mkv': 1.25,
               'mm_vp9_opus.mkv': 0.9, 'mm_zlib.mkv': 1.25, 'mm_zlib_no_cues.mkv': 1.1,
               # The live media (tests/live): unknown sizes, no Cues, Cues in front.
               'gst_vp8_vorbis.webm': 1.7, 'gst_vp8_opus.webm': 1.7,
               'ff_live_vp8_vorbis.webm': 1.7, 'browser_vp8_vorbis.webm': 1.7,
               'browser_vp8_opus.webm': 2.3, 'mm_nocues_vp8_vorbis.webm': 1.7,
               'ff_cues_front.webm': 2.3}

# Files also played with seeks while they run (--seek-at T:S,...): every segment after a seek
# delivers what a playback from S delivers (play --start S), as far as it gets.
SEEK_AT_CASES = {'gst_vp8_vorbis.webm': ((0.5, 2.3), (0.9, 0.6), (1.6, 1.7)),
                 'browser_vp8_vorbis.webm': ((0.4, 1.7), (1.0, 0.2)),
                 'mm_nocues_vp8_vorbis.webm': ((0.5, 2.1), (0.8, 1.1)),
                 'mm_no_cues.mkv': ((0.5, 2.2), (0.9, 0.7))}


# Audio codecs whose decoder needs audio before a seek target: the first sample after a seek
# starts at least this long (100 ns) before it, marked preroll.
SEEK_PREROLL = {'A_OPUS': 800000}

# Files whose other tracks of these kinds are also played, one at a time (--audio N,
# --subtitle N, --video N): every audio codec and lacing kind, several subtitle tracks.
SWITCH_CASES = {'mm_audio_all.mka': ('audio',), 'mm_multi.mkv': ('audio', 'subtitle'),
                'ff_subs.mkv': ('subtitle',), 'mm_two_video.mkv': ('video',)}

# Files whose --packets listing is compared with the JSON events.
PACKETS_CASES = {'mm_multi.mkv', 'mm_vorbis.mka'}

# Files also played with subtitles turned off.
NO_SUBTITLE_CASES = {'mm_multi.mkv', 'ff_subs.mkv', 'mm_ass.mkv'}

# Valid files the splitter refuses to open, and why: they must fail with the open error line.
NOT_OPENING = {}

# Codecs the splitter refuses: such a track is never given a pin. (A video codec it does not
# know, such as Theora, still gets a pin whose type names only the major type.)
UNDESCRIBED_CODECS = ()
# The codecs whose samples take the block's keyframe flag as sync point; every other sample is
# a sync point.
KEYFRAME_SYNC_FOURCCS = (b'WVC1', b'WMV3')
TEXT_SUBTITLE_CODECS = ('S_TEXT/UTF8', 'S_TEXT/SSA', 'S_TEXT/ASS', 'S_SSA', 'S_ASS',
                        'S_TEXT/WEBVTT', 'D_WEBVTT/SUBTITLES', 'D_WEBVTT/CAPTIONS')
# The Vorbis subtype whose connection asks for the three header packets as samples.
VORBIS_HEADERS_SUBTYPES = ('MEDIASUBTYPE_Vorbis2', '{8D2FD10B-5841-4A6B-8905-588FEC1ADED9}')
SSA_CODECS = ('S_TEXT/SSA', 'S_TEXT/ASS', 'S_SSA', 'S_ASS')
# The text types of the common subtitle renderers: a sample is the block's text as stored (the
# packet ffprobe gives), by name or by GUID.
RENDERER_TEXT_SUBTYPES = ('MEDIASUBTYPE_UTF8', 'MEDIASUBTYPE_SSA', 'MEDIASUBTYPE_ASS',
                          '{87C0B230-03A8-4FDF-8010-B27A5848200D}',
                          '{3020560F-255A-4DDC-806E-6C5CC6DCD70A}',
                          '{326444F7-686F-47FF-A4B2-C8C96307B4C2}')

# Audio codecs whose every packet ffprobe flags as a keyframe, whatever the block says (GStreamer
# writes Opus SimpleBlocks without the keyframe flag): the frames' key flags are not compared.
INTRA_ONLY_AUDIO = ('A_OPUS',)

# Codecs whose packets ffmpeg rewrites on reading (WavPack gets its block headers back): their
# frames are taken from mkvinfo's list and the file's own bytes instead.
RAW_FRAME_CODECS = ('A_WAVPACK4',)

SAMPLE_FLAG_DEFAULT_STOP = 210000   # a subtitle without duration lasts 21 ms
VIDEO_SAMPLE_LENGTH = 10000          # video samples last 1 ms
MIN_AUDIO_DELTA = 10000              # spacing used when two blocks share a start time


def trunc_div(a, b):
    """Signed division truncating toward zero, as 64-bit integer division does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


# --- what the independent tools report --------------------------------------------------------

class Packet:
    """One packet of ffprobe's list: a frame of a block."""
    __slots__ = ('size', 'crc', 'pts', 'duration', 'pos', 'key', 'cluster', 'data', 'first')

    def __init__(self, size, crc, pts, duration, pos, key):
        self.size, self.crc, self.pts, self.duration, self.pos, self.key = (
            size, crc, pts, duration, pos, key)
        self.cluster = None
        self.data = None
        self.first = False    # first frame of its block


class Media:
    """One file of the conformance media and what ffprobe and mkvinfo say about it."""

    def __init__(self, directory, name):
        self.name = name
        self.path = os.path.join(directory, name)
        base = self.path
        self.damage = None
        if os.path.exists(base + '.damage.json'):
            with open(base + '.damage.json') as f:
                self.damage = json.load(f)
        self.report = mkvreport.load_report(base + '.mkvinfo.txt')
        self.packets = {}       # track number -> [Packet]
        try:
            with open(base + '.ffprobe.json') as f:
                probe = json.load(f)
        except (OSError, ValueError):
            probe = {}
        self._read_probe(probe)
        self._read_subtitle_data(base + '.subtitles.json')
        self.private = {}
        if not self.damage:
            with open(self.path, 'rb') as f:
                data = f.read()
            self.private = mkvreport.codec_privates(data)
            for track in self.report.tracks:
                if track.codec_id in RAW_FRAME_CODECS:
                    self.packets[track.number] = self._raw_packets(track, data)

    def _raw_packets(self, track, data):
        """The track's frames as mkvinfo finds them, checksummed from the file's bytes."""
        packets = []
        for block in self.report.blocks:
            if block.track != track.number:
                continue
            for i, (position, size) in enumerate(block.frames):
                crc = '%08x' % zlib.crc32(data[position:position + size])
                p = Packet(size, crc, block.time_ns // self.scale(), None, block.position,
                           block.key)
                p.cluster = self.report.cluster_of(block.position)
                p.first = i == 0
                packets.append(p)
        return packets

    def _track_of_stream(self, index):
        # ffmpeg makes one stream per TrackEntry, in the order of the entries.
        tracks = self.report.tracks
        return tracks[index].number if index < len(tracks) else None

    def _read_probe(self, probe):
        for p in probe.get('packets', []):
            number = self._track_of_stream(p['stream_index'])
            if number is None:
                continue
            crc = p.get('data_hash', '').split(':')[-1].lower()
            packet = Packet(int(p['size']), crc, p.get('pts'), p.get('duration'),
                            int(p['pos']) if p.get('pos') not in (None, 'N/A') else None,
                            p.get('flags', '').startswith('K'))
            packet.cluster = self.report.cluster_of(packet.pos) if packet.pos is not None else None
            self.packets.setdefault(number, []).append(packet)
        for packets in self.packets.values():
            last = None
            for packet in packets:
                packet.first = packet.pos is None or packet.pos != last
                last = packet.pos

    def _read_subtitle_data(self, path):
        try:
            with open(path) as f:
                probe = json.load(f)
        except (OSError, ValueError):
            return
        by_stream = {}
        for p in probe.get('packets', []):
            by_stream.setdefault(p['stream_index'], []).append(p)
        for index, packets in by_stream.items():
            mine = self.packets.get(self._track_of_stream(index), [])
            for packet, p in zip(mine, packets):
                packet.data = hexdump_bytes(p.get('data', ''))

    def scale(self):
        return self.report.timestamp_scale

    def first_cluster_ticks(self):
        for c in self.report.clusters:
            if c.timestamp_ns is not None:
                return c.timestamp_ns // self.scale()
        return 0

    def stream_length_100ns(self):
        """The Duration on the samples' timeline (100 ns, from the first Cluster): where the
        first Cluster's time is a second or more and the Duration reaches past it, the Duration
        may count from 0 on the file's own clock (ffmpeg's output offset); the reading that lies
        closer to the end of the last packet is taken."""
        duration = self.report.duration_ns
        if duration is None:
            return None
        first = self.first_cluster_ticks() * self.scale()
        if first < 1000000000 or duration <= first:
            return duration // 100
        ends = [(p.pts + (p.duration or 0)) * self.scale() - first
                for packets in self.packets.values() for p in packets if p.pts is not None]
        from_zero = True
        if ends:
            last = max(ends)
            from_zero = abs(duration - first - last) < abs(duration - last)
        return (duration - first) // 100 if from_zero else duration // 100

    def block_start(self, packet, track):
        """The start time (100 ns, relative to the first Cluster) of the packet's block."""
        if packet.pts is None:
            return None
        # ffmpeg moves a track with a codec delay earlier by that delay (rounded to ticks).
        delay = (track.codec_delay_ns + self.scale() // 2) // self.scale() \
            if track.codec_id not in RAW_FRAME_CODECS else 0
        ticks = packet.pts + delay - self.first_cluster_ticks()
        return trunc_div(ticks * self.scale(), 100)

    def duration_100ns(self, packet):
        if not packet.duration:
            return 0
        return packet.duration * self.scale() // 100

    def selectable(self, track):
        return track.type in ('video', 'audio', 'subtitles')


def hexdump_bytes(text):
    """The bytes of ffprobe's -show_data hexdump ("00000000: 4669 7273 ...  First...")."""
    out = bytearray()
    for line in text.splitlines():
        if ':' not in line:
            continue
        hexpart = line.split(':', 1)[1][:41]
        out += bytes.fromhex(hexpart.replace(' ', ''))
    return bytes(out)


# --- what mkvsplit says -----------------------------------------------------------------------

def run(mkvsplit, args, timeout=300):
    proc = subprocess.run([mkvsplit] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)
    events = []
    bad = []
    for line in proc.stdout.decode('utf-8', 'replace').splitlines():
        if not line.strip():
            continue
        try:
            events.append(json.loads(line))
        except ValueError:
            bad.append(line)
    return proc.returncode, proc.stderr.decode('utf-8', 'replace'), events, bad


class Frame:
    __slots__ = ('start', 'size', 'key', 'crc', 'track', 'index')

    def __init__(self, event, index=0):
        self.track = event['track']
        self.index = index           # place in the engine's output, over all tracks
        self.start = event['start']
        self.size = event['size']
        self.key = bool(event['key'])
        self.crc = event['crc32'].lower()


def frames_by_track(events):
    tracks = {}
    for i, e in enumerate(events):
        if e.get('event') == 'frame':
            tracks.setdefault(e['track'], []).append(Frame(e, i))
    return tracks


# --- comparison -------------------------------------------------------------------------------

def damaged_clusters(source, damage):
    """Indices of the source's Clusters that the damage touched (or cut away)."""
    hit = set()
    for position, length in damage['ranges']:
        for i, c in enumerate(source.report.clusters):
            if c.start < position + length and position < c.end:
                hit.add(i)
    return hit


def align_damaged(expected, delivered, hit):
    """Matches the frames delivered from a damaged file to the source's packets.

    Every packet of a Cluster outside hit must be delivered, in order; frames of damaged
    Clusters may be missing, and frames that match nothing may appear only where a damaged
    Cluster was. Returns (list of (delivered index, packet) matches, problems)."""
    problems = []
    matches = []
    runs = []   # (cluster, [packets]) in order
    for p in expected:
        if runs and runs[-1][0] == p.cluster:
            runs[-1][1].append(p)
        else:
            runs.append((p.cluster, [p]))
    j = 0
    after_damage = False
    for cluster, packets in runs:
        if cluster in hit or cluster is None:
            # Take what matches of the damaged Cluster's frames, in order; the rest is lost.
            for p in packets:
                if j < len(delivered) and (delivered[j].size, delivered[j].crc) == (p.size, p.crc):
                    matches.append((j, p))
                    j += 1
            after_damage = True
            continue
        want = [(p.size, p.crc) for p in packets]
        got = [(f.size, f.crc) for f in delivered]
        at = j
        if after_damage:
            while at < len(got) and got[at:at + len(want)] != want:
                at += 1
        if got[at:at + len(want)] != want:
            k = 0
            while j + k < len(got) and k < len(want) and got[j + k] == want[k]:
                k += 1
            problems.append('frames of undamaged Cluster %d lost or changed: frame %d of the '
                            'cluster (size %d crc32 %s) %s' % (
                                cluster + 1, k, want[k][0], want[k][1],
                                'not delivered' if j + k >= len(got) else
                                'delivered as size %d crc32 %s' % got[j + k]))
            return matches, problems
        matches.extend((at + i, p) for i, p in enumerate(packets))
        j = at + len(want)
        after_damage = False
    if j < len(delivered) and not after_damage:
        problems.append('%d frames delivered after the last frame of the file' % (len(delivered) - j))
    return matches, problems


def match_in_order(expected, delivered):
    """(delivered index, packet) for every delivered frame found among the packets, in order.
    Playback is held against the engine's own frames; this only finds each frame's block and
    text, also where the frames check has found frames lost."""
    index = {}
    for k, p in enumerate(expected):
        index.setdefault((p.size, p.crc), []).append(k)
    matches = []
    at = 0
    for i, f in enumerate(delivered):
        for k in index.get((f.size, f.crc), ()):
            if k >= at:
                matches.append((i, expected[k]))
                at = k + 1
                break
    return matches


def compare_track_frames(media, number, expected, delivered, hit=None):
    """Problems of one track; the matches of delivered frames to packets."""
    problems = []
    if hit is None:
        n = min(len(expected), len(delivered))
        same = 0
        while same < n and (expected[same].size, expected[same].crc) == (
                delivered[same].size, delivered[same].crc):
            same += 1
        if same < n:
            e, d = expected[same], delivered[same]
            problems.append('track %d: frame %d (ffprobe: size %d crc32 %s, block at file '
                            'position %s) delivered as size %d crc32 %s' % (
                                number, same, e.size, e.crc, e.pos, d.size, d.crc))
        elif len(expected) != len(delivered):
            problems.append('track %d: %d frames delivered, ffprobe lists %d' % (
                number, len(delivered), len(expected)))
        # Times and flags are compared up to the first frame that differs.
        matches = list(enumerate(expected[:same]))
    else:
        matches, more = align_damaged(expected, delivered, hit)
        problems += ['track %d: %s' % (number, p) for p in more]
    # Block times and keyframe flags of the matched frames.
    time_done = key_done = False
    block_start = None
    for i, p in matches:
        d = delivered[i]
        if p.first:
            block_start = media.block_start(p, media.report.track(number))
        if block_start is not None and d.start != block_start and not time_done:
            problems.append('track %d: frame %d (block at file position %s) starts at %d, '
                            'ffprobe times its block at %d' % (number, i, p.pos, d.start,
                                                              block_start))
            time_done = True
        if d.key != p.key and not key_done and \
                not media.report.track(number).codec_id.startswith(INTRA_ONLY_AUDIO):
            problems.append('track %d: frame %d has key=%d, ffprobe says %d' % (
                number, i, d.key, p.key))
            key_done = True
    return problems, matches


def check_open_failure(media, status, stderr):
    expected = 'mkvsplit: cannot open %s: ' % media.path
    if status != 1 or not stderr.startswith(expected):
        return ['a file that cannot be opened: exit %d, stderr %r (expected exit 1 and %r...)' % (
            status, stderr.strip(), expected)]
    return []


def source_of(media, cache):
    if not media.damage:
        return media
    name = media.damage['source']
    if name not in cache:
        cache[name] = Media(os.path.dirname(media.path), name)
    return cache[name]


def opens(media):
    if media.name in NOT_OPENING:
        return False
    return not (media.damage and media.damage['kind'] == 'cut-tracks')


def check_frames(media, mkvsplit, cache, notes):
    status, stderr, events, bad = run(mkvsplit, ['frames', media.path, '--json'])
    if not opens(media):
        return check_open_failure(media, status, stderr)
    problems = []
    if status != 0:
        problems.append('mkvsplit frames exited %d: %s' % (status, stderr.strip()))
    if bad:
        problems.append('lines that are not JSON: %r' % bad[0])
    source = source_of(media, cache)
    if not source.packets:
        return problems + ['ffprobe lists no packets: nothing to compare with']
    hit = damaged_clusters(source, media.damage) if media.damage else None
    delivered = frames_by_track(events)
    for track in source.report.tracks:
        if not source.selectable(track) or track.number not in source.packets:
            continue
        more, _ = compare_track_frames(source, track.number, source.packets[track.number],
                                       delivered.get(track.number, []), hit)
        problems += more
    notes.append('%d tracks, %d frames' % (len(delivered), sum(len(f) for f in delivered.values())))
    extra = set(delivered) - set(source.packets)
    if extra:
        problems.append('frames of tracks ffprobe does not list: %s' % sorted(extra))
    return problems


def lacing_kinds(media):
    with open(media.path, 'rb') as f:
        counts = mkvreport.lacing_counts(f.read())
    return {kind for per in counts.values() for kind in per}


# --- playback ---------------------------------------------------------------------------------

def default_tracks(report, subtitles=True):
    """The track numbers the splitter picks: the largest picture, one audio track (AAC first,
    then more channels), and a subtitle track (the first, or the last one in the language of
    the chosen audio track)."""
    video = audio = subtitle = None
    for t in report.tracks:
        if t.type == 'video':
            if video is None or t.pixel_width * t.pixel_height > video.pixel_width * video.pixel_height:
                video = t
        elif t.type == 'audio':
            if audio is None:
                audio = t
            else:
                new_aac, old_aac = 'A_AAC' in t.codec_id, 'A_AAC' in audio.codec_id
                if (new_aac and not old_aac) or (new_aac == old_aac and t.channels > audio.channels):
                    audio = t
    if subtitles:
        for t in report.tracks:
            if t.type != 'subtitles':
                continue
            if subtitle is None:
                subtitle = t
            elif audio is not None and (t.language or 'eng') == (audio.language or 'eng'):
                subtitle = t
    return [t for t in (video, audio, subtitle) if t is not None]


def text_payload(codec_id, text):
    """The UTF-16 sample a text subtitle block becomes, or None when nothing is sent."""
    if codec_id in SSA_CODECS:
        parts = text.split(b',', 8)
        if len(parts) < 9:
            return None
        text = parts[8]
        out = bytearray()
        at = 0
        while at < len(text):
            if text[at:at + 1] == b'{':
                close = text.find(b'}', at)
                if close < 0:
                    out += text[at:]
                    break
                at = close + 1
                continue
            out.append(text[at])
            at += 1
        text = bytes(out).replace(b'\\N', b'\r\n')
    text = text.split(b'\0', 1)[0]
    return text.decode('utf-8', 'replace').encode('utf-16-le') + b'\0\0'


class Sample:
    __slots__ = ('start', 'stop', 'size', 'crc', 'flags')

    def __init__(self, e):
        # A sample without a time has no start (or stop) member.
        self.start, self.stop, self.size = e.get('start'), e.get('stop'), e['size']
        self.crc = e['crc32'].lower()
        flags = e.get('flags', '-')
        self.flags = set() if flags in ('-', '') else set(flags.split(','))


def expected_samples(media, track, frames, matches, subtype=VORBIS_HEADERS_SUBTYPES[0]):
    """(size, crc, start, stop, sync) of every sample the track's pin sends, from the frames the
    engine delivered; start/stop/sync are None where they cannot be known. subtype: the one the
    pin is connected with (the Vorbis type that asks for the header packets as samples; a
    renderers' text type that takes the text as stored)."""
    headers_subtype = subtype in VORBIS_HEADERS_SUBTYPES
    out = []
    codec = track.codec_id
    if 'A_VORBIS' in codec and headers_subtype:
        packets = mkvreport.xiph_packets(media.private.get(track.number))
        if packets and len(packets) == 3:
            for p in packets:
                out.append((len(p), '%08x' % zlib.crc32(p), None, None, True))
    if track.type == 'subtitles':
        by_index = dict(matches)
        for i, f in enumerate(frames):
            p = by_index.get(i)
            if codec in TEXT_SUBTITLE_CODECS:
                if p is None or p.data is None:
                    return out, 'no text for subtitle frame %d' % i
                payload = p.data if subtype in RENDERER_TEXT_SUBTYPES else text_payload(codec, p.data)
                if not payload:
                    continue
                if payload is None:
                    continue
                size, crc = len(payload), '%08x' % zlib.crc32(payload)
            else:
                size, crc = f.size, f.crc
            duration = media.duration_100ns(p) if p is not None else None
            stop = None if duration is None else f.start + (duration or SAMPLE_FLAG_DEFAULT_STOP)
            out.append((size, crc, f.start, stop, True))
        return out, None
    # Video and audio: a block's frames go out when the next block arrives, spread over the
    # interval between the two start times (video frames last 1 ms each).
    blocks = []   # [start, [frames]]
    by_index = dict(matches)
    last_pos = object()
    for i, f in enumerate(frames):
        p = by_index.get(i)
        pos = p.pos if p is not None else ('start', f.start)
        if not blocks or pos != last_pos or (p is not None and p.first):
            blocks.append([f.start, []])
        blocks[-1][1].append(f)
        last_pos = pos
    keyframe_sync = codec == 'V_MS/VFW/FOURCC' and media.private.get(track.number, b'')[16:20] \
        in KEYFRAME_SYNC_FOURCCS
    delta = MIN_AUDIO_DELTA
    for b, (start, block) in enumerate(blocks):
        if track.type != 'video' and b + 1 < len(blocks):
            delta = trunc_div(blocks[b + 1][0] - start, len(block))
            if delta <= 0:
                delta = MIN_AUDIO_DELTA
        step = VIDEO_SAMPLE_LENGTH if track.type == 'video' else delta
        for k, f in enumerate(block):
            s = start + k * step
            out.append((f.size, f.crc, s, s + step, f.key if keyframe_sync else True))
    return out, None


class Playback:
    """The events of one `mkvsplit play --json` run, per pin."""

    def __init__(self, events, want):
        self.pins = {}         # pin name -> [event]
        self.track = {}        # pin name -> track number (None: not known)
        self.kind = {}         # pin name -> 'video', 'audio' or 'subtitles'
        self.subtype = {}      # pin name -> the connected subtype
        self.order = []
        self.errors = []
        for e in events:
            kind = e.get('event')
            pin = e.get('pin')
            if kind == 'pin':
                self.track[pin] = e.get('track', 0)
                media_type = e.get('type') or {}
                self.subtype[pin] = media_type.get('subtype', '')
                self.kind[pin] = {'MEDIATYPE_Video': 'video', 'MEDIATYPE_Audio': 'audio'}.get(
                    media_type.get('major', ''), 'subtitles')
                if 'error' in e:
                    self.errors.append('pin %s (track %s) not connected: %s' % (
                        pin, e.get('track'), e['error']))
            if kind not in ('sample', 'newsegment', 'eos'):
                continue
            if pin not in self.pins:
                self.pins[pin] = []
                self.order.append(pin)
            self.pins[pin].append(e)
        self.any_sample = any(e.get('event') == 'sample' for e in events)
        # A pin whose track mkvsplit could not tell carries the expected track of its kind.
        for pin, number in self.track.items():
            if not number:
                same = [t.number for t in want if t.type == self.kind.get(pin)]
                self.track[pin] = same[0] if len(same) == 1 else None

    def samples(self, pin):
        return [Sample(e) for e in self.pins.get(pin, []) if e['event'] == 'sample']

    def check_events(self, pin, segment_stop, segment_start=0):
        """NewSegment (segment_start to segment_stop, rate 1) before the first sample, one end
        of stream after the last."""
        problems = []
        evs = self.pins.get(pin, [])
        label = 'pin %s' % pin
        segments = [i for i, e in enumerate(evs) if e['event'] == 'newsegment']
        eoss = [i for i, e in enumerate(evs) if e['event'] == 'eos']
        samples = [i for i, e in enumerate(evs) if e['event'] == 'sample']
        if len(segments) != 1 or (samples and segments[0] > samples[0]):
            problems.append('%s: %d NewSegment, expected one before the first sample' % (
                label, len(segments)))
        else:
            seg = evs[segments[0]]
            if seg.get('start') != segment_start or float(seg.get('rate', 0)) != 1.0:
                problems.append('%s: NewSegment start=%s rate=%s, expected %d and 1' % (
                    label, seg.get('start'), seg.get('rate'), segment_start))
            # One unit of rounding is allowed: mkvinfo prints the duration to the nanosecond.
            if segment_stop is not None and abs(seg.get('stop', 0) - segment_stop) > 1:
                problems.append('%s: NewSegment stop=%s, expected %d' % (
                    label, seg.get('stop'), segment_stop))
        if len(eoss) != 1 or eoss[0] != len(evs) - 1:
            problems.append('%s: %d end of stream, expected one after the last sample' % (
                label, len(eoss)))
        return problems


def pinned_tracks(report):
    return [t for t in default_tracks(report)
            if not any(t.codec_id.startswith(c) for c in UNDESCRIBED_CODECS)]


def check_play(media, mkvsplit, cache, notes):
    status, stderr, events, bad = run(mkvsplit, ['play', media.path, '--json'])
    if not opens(media):
        return check_open_failure(media, status, stderr)
    problems = []
    if status != 0:
        problems.append('mkvsplit play exited %d: %s' % (status, stderr.strip()))
    if bad:
        problems.append('lines that are not JSON: %r' % bad[0])
    source = source_of(media, cache)

    # The engine's own frames of the same file: playback must hand on exactly these.
    f_status, f_err, f_events, _ = run(mkvsplit, ['frames', media.path, '--json'])
    if f_status != 0:
        problems.append('mkvsplit frames exited %d: %s' % (f_status, f_err.strip()))
    frames = frames_by_track(f_events)

    want = pinned_tracks(source.report)
    play = Playback(events, want)
    problems += play.errors
    if not play.any_sample:
        problems.append('no sample was delivered')
    got_tracks = sorted(n for n in play.track.values() if n is not None)
    if got_tracks != sorted(t.number for t in want):
        problems.append('pins for tracks %s, expected tracks %s' % (
            got_tracks, sorted(t.number for t in want)))

    for pin in play.order:
        problems += compare_pin(source, play, pin, frames, notes)

    # The further runs build on the first one; each is checked on its own.
    if problems:
        return problems
    if media.name in STOP_CASES:
        problems += check_stop(source, mkvsplit, STOP_CASES[media.name], frames, notes)
    if media.name in START_CASES:
        problems += check_start(source, mkvsplit, START_CASES[media.name], frames, notes)
    if media.name in SEEK_AT_CASES:
        problems += check_seek_at(source, mkvsplit, SEEK_AT_CASES[media.name], notes)
    if media.report.duration_ns is None and not media.damage:
        problems += check_found_duration(source, mkvsplit, notes)
    problems += check_unknown_sizes(media, mkvsplit)
    if media.name in NO_SUBTITLE_CASES:
        problems += check_no_subtitles(source, mkvsplit, play)
    if media.name in SWITCH_CASES:
        problems += check_switched(source, mkvsplit, SWITCH_CASES[media.name], want, frames, notes)
    if media.name in PACKETS_CASES:
        problems += check_packet_lines(source, mkvsplit, events)
    return problems


def event_line(e):
    """The --packets line of a JSON event (sample, newsegment, eos)."""
    def text(v):
        return '-' if v is None else str(v)
    kind = e['event']
    if kind == 'sample':
        fields = ('pin', 'track', 'start', 'stop', 'size', 'flags', 'crc32')
    elif kind == 'newsegment':
        fields = ('pin', 'start', 'stop', 'rate')
    else:
        fields = ('pin',)
    return ' '.join([kind] + ['%s=%s' % (f, text(e.get(f))) for f in fields])


def check_packet_lines(source, mkvsplit, events):
    """`mkvsplit play --packets` lists the same events as --json, in the same order."""
    status, stderr, _, lines = run(mkvsplit, ['play', source.path, '--packets'])
    if status != 0:
        return ['play --packets exited %d: %s' % (status, stderr.strip())]
    kinds = ('sample ', 'newsegment ', 'eos ')
    got = [line for line in lines if line.startswith(kinds)]
    want = [event_line(e) for e in events if e.get('event') in ('sample', 'newsegment', 'eos')]
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            return ['play --packets line %d is %r, the JSON event says %r' % (i, g, w)]
    if len(got) != len(want):
        return ['play --packets lists %d events, --json %d' % (len(got), len(want))]
    return []


def compare_pin(source, play, pin, frames, notes, label=None):
    """One pin of a playback from the start of the file against the engine's frames."""
    label = label or 'pin %s' % pin
    problems = ['%s: %s' % (label, p.split(': ', 1)[1]) for p in play.check_events(
        pin, source.stream_length_100ns())]
    number = play.track.get(pin)
    track = source.report.track(number) if number is not None else None
    if track is None:
        return problems
    got = play.samples(pin)
    notes.append('%s=%d (%d samples)' % (pin, number, len(got)))
    delivered = frames.get(number, [])
    want_samples, why = expected_samples(
        source, track, delivered, match_in_order(source.packets.get(number, []), delivered),
        play.subtype.get(pin, ''))
    if why:
        return problems + ['%s: %s' % (label, why)]
    return problems + compare_samples(label, track, got, want_samples)


def check_switched(source, mkvsplit, kinds, default, frames, notes):
    """`mkvsplit play --audio N` / `--subtitle N` / `--video N` for every other track of those
    kinds: the pin of the kind carries track N and delivers its frames as the default playback
    would."""
    problems = []
    chosen = {t.number for t in default}
    for kind in kinds:
        wanted = {'audio': 'audio', 'subtitle': 'subtitles', 'video': 'video'}[kind]
        for track in source.report.tracks:
            if track.type != wanted or track.number in chosen or \
                    any(track.codec_id.startswith(c) for c in UNDESCRIBED_CODECS):
                continue
            status, stderr, events, _ = run(mkvsplit, ['play', source.path, '--' + kind,
                                                       str(track.number), '--json'])
            label = '--%s %d' % (kind, track.number)
            if status != 0:
                problems.append('play %s exited %d: %s' % (label, status, stderr.strip()))
                continue
            want = [t for t in default if t.type != wanted] + [track]
            play = Playback(events, want)
            pins = [p for p in play.order if play.kind.get(p) == wanted]
            if [play.track.get(p) for p in pins] != [track.number]:
                problems.append('play %s: %s pins for tracks %s' % (
                    label, wanted, [play.track.get(p) for p in pins]))
                continue
            more = []
            problems += compare_pin(source, play, pins[0], frames, more,
                                    'pin %s with %s' % (pins[0], label))
        notes.append('every %s track played' % kind)
    return problems


def check_stop(source, mkvsplit, seconds, frames, notes):
    """`mkvsplit play --stop S`: every track ends half a second after S. Blocks that start
    later are not delivered; the stream ends once every video and audio pin has met one, and
    each pin delivers at least every block of its track that came before that point in the
    file. Everything delivered is what the whole playback delivers for those blocks."""
    problems = []
    status, stderr, events, _ = run(mkvsplit, ['play', source.path, '--stop', str(seconds),
                                               '--json'])
    if status != 0:
        return ['play --stop %s exited %d: %s' % (seconds, status, stderr.strip())]
    stop = int(round(seconds * 10000000))
    limit = stop + 5000000
    play = Playback(events, pinned_tracks(source.report))
    av = {n for p, n in play.track.items() if n is not None and play.kind.get(p) != 'subtitles'}
    # The point in the file where the last video or audio track passes the limit.
    passed, end = set(), None
    for f in sorted((f for fs in frames.values() for f in fs), key=lambda f: f.index):
        if f.track in av and f.start > limit:
            passed.add(f.track)
            if passed >= av:
                end = f.index
                break
    for pin in play.order:
        label = 'pin %s with --stop %s' % (pin, seconds)
        problems += ['%s: %s' % (label, p.split(': ', 1)[1])
                     for p in play.check_events(pin, stop)]
        number = play.track.get(pin)
        track = source.report.track(number) if number is not None else None
        if track is None:
            continue
        got = play.samples(pin)
        allowed = [f for f in frames.get(number, []) if f.start <= limit]
        required = [f for f in allowed if end is None or f.index < end]
        headers = play.subtype.get(pin, '') in VORBIS_HEADERS_SUBTYPES
        packets = source.packets.get(number, [])
        if track.type == 'subtitles':
            taken = allowed
        else:
            # Blocks go out whole; the last one delivered is timed at end of stream.
            count = len(got) - (3 if headers and 'A_VORBIS' in track.codec_id else 0)
            taken = allowed[:max(0, count)]
        want, why = expected_samples(source, track, taken, match_in_order(packets, taken),
                                     play.subtype.get(pin, ''))
        least, _ = expected_samples(source, track, required, match_in_order(packets, required),
                                    play.subtype.get(pin, ''))
        if why:
            problems.append('%s: %s' % (label, why))
            continue
        if len(got) < len(least):
            problems.append('%s (track %d): %d samples, expected at least %d (the blocks before '
                            'the end of the range)' % (label, number, len(got), len(least)))
        problems += compare_samples(label, track, got, want[:len(got)] if len(got) <= len(want)
                                    else want)
        notes.append('%s stops after %d samples' % (pin, len(got)))
    return problems


def check_no_subtitles(source, mkvsplit, full):
    """`mkvsplit play --no-subtitles`: no subtitle pin; the other pins deliver what they deliver
    with subtitles."""
    status, stderr, events, _ = run(mkvsplit, ['play', source.path, '--no-subtitles', '--json'])
    if status != 0:
        return ['play --no-subtitles exited %d: %s' % (status, stderr.strip())]
    play = Playback(events, [t for t in pinned_tracks(source.report) if t.type != 'subtitles'])
    problems = []
    for pin in play.order:
        if play.kind.get(pin) == 'subtitles':
            problems.append('play --no-subtitles: a subtitle pin %s' % pin)
            continue
        want = [(s.size, s.crc, s.start, s.stop, s.flags) for s in full.samples(pin)]
        got = [(s.size, s.crc, s.start, s.stop, s.flags) for s in play.samples(pin)]
        if got != want:
            problems.append('play --no-subtitles: pin %s delivers %d samples that differ from the '
                            '%d of the playback with subtitles' % (pin, len(got), len(want)))
    return problems


def shifted(samples, offset):
    return [(size, crc, None if s is None else s - offset, None if e is None else e - offset, sync)
            for size, crc, s, e, sync in samples]


def check_start(source, mkvsplit, seconds, frames, notes):
    """`mkvsplit play --start S`: the video pin starts at a keyframe next to S and then delivers
    every later frame of the file that is not earlier than that keyframe; the other pins deliver
    every frame from some block on to the end of the file, the first of them lying in the
    cluster of the keyframe before S or later, and no later than the first frame after the
    chosen keyframe (an audio-only file: no later than the first block after S). Times are
    shifted by S; NewSegment runs from S."""
    problems = []
    status, stderr, events, _ = run(mkvsplit, ['play', source.path, '--start', str(seconds),
                                               '--json'])
    if status != 0:
        return ['play --start %s exited %d: %s' % (seconds, status, stderr.strip())]
    start = int(round(seconds * 10000000))
    play = Playback(events, pinned_tracks(source.report))
    cluster = {}  # global frame index -> cluster of its block
    for number, fs in frames.items():
        for i, p in match_in_order(source.packets.get(number, []), fs):
            cluster[fs[i].index] = p.cluster
    video = [p for p in play.order if play.kind.get(p) == 'video' and play.track.get(p)]
    # The seek point is the last keyframe at or before S (with Cues and without), or the first
    # keyframe when S lies before it.
    before = after = key = None
    if video:
        keys = [f for f in frames.get(play.track[video[0]], []) if f.key]
        before = max((f for f in keys if f.start <= start), key=lambda f: (f.start, f.index),
                     default=None)
        after = min((f for f in keys if f.start >= start), key=lambda f: (f.start, f.index),
                    default=None)
        first = next(iter(play.samples(video[0])), None)
        want_key = before if before is not None else after
        if want_key is not None and first is not None and \
                (first.size, first.crc) == (want_key.size, want_key.crc):
            key = want_key
        if key is None and first is not None:
            problems.append('pin %s with --start %s: the first sample (size %d crc32 %s) is '
                            'not the keyframe at or before S (size %s crc32 %s at %s)' % (
                                video[0], seconds, first.size, first.crc,
                                *((want_key.size, want_key.crc, want_key.start) if want_key
                                  else ('-', '-', '-'))))
    for pin in play.order:
        label = 'pin %s with --start %s' % (pin, seconds)
        problems += ['%s: %s' % (label, p.split(': ', 1)[1]) for p in play.check_events(
            pin, source.stream_length_100ns(), start)]
        number = play.track.get(pin)
        track = source.report.track(number) if number is not None else None
        if track is None:
            continue
        got = play.samples(pin)
        fs = frames.get(number, [])
        headers = play.subtype.get(pin, '') in VORBIS_HEADERS_SUBTYPES
        packets = source.packets.get(number, [])
        if track.type == 'video':
            if key is None:
                continue
            taken = [f for f in fs if f.index >= key.index and f.start >= key.start]
            want, _ = expected_samples(source, track, taken, match_in_order(packets, taken),
                                       play.subtype.get(pin, ''))
        else:
            preroll = SEEK_PREROLL.get(track.codec_id, 0)
            if preroll and got and got[0].start > -min(preroll, start):
                problems.append('%s (track %d): the first sample starts at %d, less than the '
                                'seek preroll of %d before the target' % (
                                    label, number, got[0].start, preroll))
            if any(SEEK_PREROLL.get(t.codec_id) for t in pinned_tracks(source.report)):
                # The preroll track's decoding starts before the video's keyframe, perhaps a
                # cluster earlier, and every track is read from there.
                high = next((j for j, f in enumerate(fs) if f.start > start), len(fs))
                window = list(range(high + 1))
            elif key is not None:
                low = min(i for i, c in cluster.items() if c == cluster.get((before or key).index))
                high = next((j for j, f in enumerate(fs) if f.index > key.index), len(fs))
                window = [j for j in range(high + 1) if j < len(fs) and fs[j].index >= low]
            else:
                high = next((j for j, f in enumerate(fs) if f.start > start), len(fs))
                window = list(range(high + 1))
            want = None
            for j in window:
                taken = fs[j:]
                candidate, _ = expected_samples(source, track, taken,
                                                match_in_order(packets, taken),
                                                play.subtype.get(pin, ''))
                if [w[:2] for w in candidate] == [(g.size, g.crc) for g in got]:
                    want = candidate
                    break
            if want is None:
                first = next(((g.size, g.crc) for g in got[3 if headers else 0:]), None)
                problems.append('%s (track %d): the samples are not the frames from one block to '
                                'the end of the file, starting between frame %s and %s (first '
                                'data sample: %s)' % (label, number, window[:1], window[-1:],
                                                      first))
                continue
        problems += compare_samples(label, track, got, shifted(want, start))
        notes.append('%s from %d samples' % (pin, len(got)))
    return problems


def pin_segments(events):
    """Per pin, the samples after each NewSegment, by the segment's start: {pin: {start: [Sample]}}.
    Samples before the pin's first NewSegment belong to none."""
    segments = {}
    current = {}
    for e in events:
        pin = e.get('pin')
        if e.get('event') == 'newsegment':
            current[pin] = segments.setdefault(pin, {}).setdefault(e.get('start'), [])
        elif e.get('event') == 'sample' and pin in current:
            current[pin].append(Sample(e))
    return segments


def check_seek_at(source, mkvsplit, points, notes):
    """`mkvsplit play --seek-at T:S,...`: after each seek every pin delivers what `play --start S`
    delivers from its start, as far as the segment runs (its last sample, held when the next
    seek came, is left out). A seek the run did not make (the command skips a seek whose play
    time is not reached, and a loaded machine can run past it) is not checked; one at least is."""
    seek_points = ','.join('%s:%s' % point for point in points)
    status, stderr, events, _ = run(mkvsplit, ['play', source.path, '--seek-at', seek_points, '--json'])
    if status != 0:
        return ['play --seek-at %s exited %d: %s' % (seek_points, status, stderr.strip())]
    repeated = pin_segments(events)
    problems = []
    checked = 0
    for _, target in points:
        start = int(round(target * 10000000))
        if not any(start in segments for segments in repeated.values()):
            continue
        status, stderr, single_events, _ = run(mkvsplit, ['play', source.path, '--start',
                                                          str(target), '--json'])
        if status != 0:
            problems.append('play --start %s exited %d: %s' % (target, status, stderr.strip()))
            continue
        single = pin_segments(single_events)
        checked += 1
        for pin, segments in repeated.items():
            if start not in segments:
                continue
            got = [(g.size, g.crc, g.start, g.stop, g.flags) for g in segments[start][:-1]]
            alone = single.get(pin, {}).get(start, [])
            want = [(g.size, g.crc, g.start, g.stop, g.flags) for g in alone][:len(got)]
            if got != want:
                i = next(i for i, (a, b) in enumerate(zip(got + [None], want + [None])) if a != b)
                problems.append('play --seek-at %s: pin %s after the seek to %s: sample %d is %s, '
                                'play --start %s delivers %s' % (
                                    seek_points, pin, target, i, got[i] if i < len(got) else None,
                                    target, want[i] if i < len(want) else None))
    if not checked:
        problems.append('play --seek-at %s made none of its seeks' % seek_points)
    notes.append('%d of %d seeks agree' % (checked, len(points)))
    return problems


def check_unknown_sizes(media, mkvsplit):
    """`mkvsplit info --json` says whether the Segment has the unknown size, as mkvinfo does; it
    counts the Clusters of unknown size the open met: none in a file that has none, at least one
    when the first Cluster has the unknown size."""
    status, stderr, events, _ = run(mkvsplit, ['info', media.path, '--json'])
    if status != 0 or not events:
        return ['info exited %d: %s' % (status, stderr.strip())]
    said = events[0].get('unknown_sizes', {})
    unknown = media.report.unknown_size
    segment = any(label.startswith('Segment') for label, _ in unknown)
    clusters = {position for label, position in unknown if label == 'Cluster'}
    first_unknown = bool(media.report.clusters) and media.report.clusters[0].start in clusters
    counted = said.get('clusters', 0)
    problems = []
    if said.get('segment') is not segment:
        problems.append('info: unknown-size segment %r, mkvinfo says %r' % (said.get('segment'),
                                                                            segment))
    if counted > len(clusters) or (first_unknown and counted == 0):
        problems.append('info: %d clusters of unknown size met, mkvinfo lists %d%s' % (
            counted, len(clusters), ', the first among them' if first_unknown else ''))
    return problems


def check_found_duration(source, mkvsplit, notes):
    """A file without a Duration: `mkvsplit info` reports the stream length found from its last
    Cluster, within one video frame (40 ms without a video track) of the end of ffprobe's last
    packet (relative to the first Cluster)."""
    status, stderr, events, _ = run(mkvsplit, ['info', source.path, '--json'])
    if status != 0 or not events:
        return ['info exited %d: %s' % (status, stderr.strip())]
    info = events[0]
    if info.get('duration_origin') != 'last_cluster':
        return ['info: duration origin %r, expected the last cluster' % info.get('duration_origin')]
    end = None
    frame = 400000
    for number, packets in source.packets.items():
        track = source.report.track(number)
        for p in packets:
            start = source.block_start(p, track)
            if start is None:
                continue
            stop = start + source.duration_100ns(p)
            end = stop if end is None else max(end, stop)
    for track in source.report.tracks:
        if track.type == 'video':
            fps = [p for p in source.packets.get(track.number, []) if p.duration]
            if fps:
                frame = source.duration_100ns(fps[0])
    length = info.get('stream_length')
    if end is None or length is None or abs(length - end) > frame:
        return ['info: stream length %s, ffprobe\'s last packet ends at %s (one frame: %d)' % (
            length, end, frame)]
    notes.append('length %d from the last cluster' % length)
    return []


def compare_samples(label, track, got, want):
    problems = []
    for i in range(min(len(got), len(want))):
        g = got[i]
        size, crc, start, stop, sync = want[i]
        if (g.size, g.crc) != (size, crc):
            problems.append('%s (track %d): sample %d is size %d crc32 %s, expected size %d '
                            'crc32 %s' % (label, track.number, i, g.size, g.crc, size, crc))
            return problems
        if start is not None and (g.start, g.stop) != (start, stop):
            problems.append('%s (track %d): sample %d runs %d-%d, expected %d-%d' % (
                label, track.number, i, g.start, g.stop, start, stop))
            return problems
        want_flags = set()
        if sync:
            want_flags.add('S')
        if i == 0:
            want_flags.add('D')
        # Preroll is what ends at or before the target (a sample spanning it is played);
        # subtitle samples are never preroll.
        if g.stop <= 0 and track.type != 'subtitles':
            want_flags.add('P')
        if g.flags != want_flags:
            problems.append('%s (track %d): sample %d has flags %s, expected %s' % (
                label, track.number, i, ','.join(sorted(g.flags)) or '-',
                ','.join(sorted(want_flags)) or '-'))
            return problems
    if len(got) != len(want):
        problems.append('%s (track %d): %d samples, expected %d' % (
            label, track.number, len(got), len(want)))
    return problems


# --- driver -----------------------------------------------------------------------------------

MEDIA_SUFFIXES = ('.mkv', '.mka', '.webm')


def media_names(directory):
    return sorted(n for n in os.listdir(directory)
                  if n.endswith(MEDIA_SUFFIXES) and '.tmp.' not in n
                  and os.path.exists(os.path.join(directory, n + '.mkvinfo.txt')))


def check_one(mode, directory, name, mkvsplit):
    """(problems, notes for the report line, lacing kinds of the file's blocks)."""
    cache = {}
    notes = []
    try:
        media = Media(directory, name)
        kinds = lacing_kinds(media) if not media.damage else set()
        check = check_frames if mode == 'frames' else check_play
        return check(media, mkvsplit, cache, notes), notes, kinds
    except subprocess.TimeoutExpired:
        return ['mkvsplit did not finish in time'], notes, set()
    except Exception as exc:  # a fault of the checker itself must show, not pass
        return ['checker error: %s: %s' % (type(exc).__name__, exc)], notes, set()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--mode', choices=('frames', 'play'), required=True)
    parser.add_argument('--media', required=True)
    parser.add_argument('--mkvsplit', required=True)
    parser.add_argument('--jobs', type=int, default=4)
    parser.add_argument('--quick', action='store_true')
    parser.add_argument('--only', default='')
    parser.add_argument('--any-lacing', action='store_true',
                        help='a media set that need not hold every lacing kind')
    args = parser.parse_args(argv)

    # make_conformance.sh holds the folder's lock while it makes (or wipes and remakes) the
    # media; the check holds it shared for as long as it reads them, so that another build tree
    # sharing the folder cannot remake it underneath.
    lock = None
    if os.path.isdir(args.media):
        lock = open(os.path.join(args.media, '.lock'), 'a')
        fcntl.flock(lock, fcntl.LOCK_SH)
    if not os.path.exists(os.path.join(args.media, '.complete')):
        print('conformance media missing or incomplete in %s (make_conformance.sh)' % args.media)
        return 1
    names = media_names(args.media)
    if args.quick:
        names = [n for n in names if n in QUICK]
    if args.only:
        wanted = set(args.only.split(','))
        names = [n for n in names if n in wanted]
    if not names:
        print('no conformance media in %s' % args.media)
        return 1

    passed = failed = expected = 0
    kinds = set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = {n: pool.submit(check_one, args.mode, args.media, n, args.mkvsplit)
                   for n in names}
        for name in names:
            problems, notes, file_kinds = futures[name].result()
            kinds |= file_kinds
            fault = KNOWN_FAULTS.get((args.mode, name))
            if not problems:
                passed += 1
                print('ok   %s %s%s' % (args.mode, name, ': ' + ', '.join(notes) if notes else ''))
                if fault:
                    print('     (listed as a known fault, now passing: %s)' % fault)
            elif fault:
                expected += 1
                print('xfail %s %s: known fault: %s' % (args.mode, name, fault))
                for p in problems:
                    print('       %s' % p)
            else:
                failed += 1
                print('FAIL %s %s' % (args.mode, name))
                for p in problems:
                    print('       %s' % p)
    missing = set(mkvreport.LACING_NAMES) - kinds
    if args.mode == 'frames' and not args.quick and not args.only and not args.any_lacing and missing:
        failed += 1
        print('FAIL the media hold no block with %s lacing' % ', '.join(sorted(missing)))
    if expected:
        print('%d known faults' % expected)
    print('%d passed, %d failed' % (passed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
