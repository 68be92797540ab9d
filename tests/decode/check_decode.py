#!/usr/bin/env python3
"""Proof at the decoder: what each pin delivers decodes to the frames that libavformat gives.

For every row of CASES: `mkvsplit play FILE --dump DIR [ARGS]`, then `decode-check DIR`, and
`decode-check --reference FILE` (the same decoders fed by libavformat's own demuxer). For each
video and audio pin of the dump, the MD5 of every decoded frame must equal the reference's, frame
for frame. After `--start S` the first decoded video frame must be the reference frame of the
keyframe the seek landed on (found by its time), the frames after it the reference frames after
that one, and no decoder may report an error.

Every row must pass: a pin that is missing or has no subtype is a failure.
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import zlib

import typed_dumps

VIDEO = '{73646976-0000-0010-8000-00AA00389B71}'
AUDIO = '{73647561-0000-0010-8000-00AA00389B71}'
GUID_NULL = '{00000000-0000-0000-0000-000000000000}'

# (name, file, play arguments, pins that must decode {track: kind})
# The tracks of mm_audio.mka: 1 AAC, 2 AC-3, 3 E-AC-3, 4 DTS, 5 MP3, 6 MP2, 7 FLAC, 8 Vorbis,
# 9 Opus, 10 PCM, 11 TrueHD, 12 WavPack, 13 TTA (make_media.sh).
CASES = [
    ('ff_h264_aac', 'ff_h264_aac.mkv', [], {1: 'V', 2: 'A'}),
    ('ff_hevc_eac3', 'ff_hevc_eac3.mkv', [], {1: 'V', 2: 'A'}),
    ('ff_vp8_vorbis', 'ff_vp8_vorbis.webm', [], {1: 'V', 2: 'A'}),
    ('ff_vp9_opus', 'ff_vp9_opus.webm', [], {1: 'V', 2: 'A'}),
    ('ff_av1_flac', 'ff_av1_flac.mkv', [], {1: 'V', 2: 'A'}),
    ('ff_mpeg1_mp2', 'ff_mpeg1_mp2.mkv', [], {1: 'V', 2: 'A'}),
    ('ff_mpeg2_ac3', 'ff_mpeg2_ac3.mkv', [], {1: 'V', 2: 'A'}),
    ('ff_mpeg4_mp3', 'ff_mpeg4_mp3.mkv', [], {1: 'V', 2: 'A'}),
    ('ff_msmpeg4v3_dts', 'ff_msmpeg4v3_dts.mkv', [], {1: 'V', 2: 'A'}),
    ('ff_msmpeg4v2_pcm', 'ff_msmpeg4v2_pcm.mkv', [], {1: 'V', 2: 'A'}),
    ('ff_truehd', 'ff_truehd.mka', [], {1: 'A'}),
    ('ff_wavpack', 'ff_wavpack.mka', [], {1: 'A'}),
    ('ff_tta', 'ff_tta.mka', [], {1: 'A'}),
    ('mm_h264_aac', 'mm_h264_aac.mkv', [], {1: 'V', 2: 'A'}),
    ('mm_hevc_eac3', 'mm_hevc_eac3.mkv', [], {1: 'V', 2: 'A'}),
    ('mm_vp8_vorbis', 'mm_vp8_vorbis.webm', [], {1: 'V', 2: 'A'}),
    ('mm_vp9_opus', 'mm_vp9_opus.webm', [], {1: 'V', 2: 'A'}),
    ('mm_av1_flac', 'mm_av1_flac.mkv', [], {1: 'V', 2: 'A'}),
    ('mm_mpeg1_mp2', 'mm_mpeg1_mp2.mkv', [], {1: 'V', 2: 'A'}),
    ('mm_mpeg2_ac3', 'mm_mpeg2_ac3.mkv', [], {1: 'V', 2: 'A'}),
    ('mm_mpeg4_mp3', 'mm_mpeg4_mp3.mkv', [], {1: 'V', 2: 'A'}),
    ('mm_msmpeg4v3_dts', 'mm_msmpeg4v3_dts.mkv', [], {1: 'V', 2: 'A'}),
    ('mm_msmpeg4v2_pcm', 'mm_msmpeg4v2_pcm.mkv', [], {1: 'V', 2: 'A'}),
    ('mm_xvid_vfw', 'mm_xvid_vfw.mkv', [], {1: 'V', 2: 'A'}),
] + [
    ('mm_audio_%d' % track, 'mm_audio.mka', ['--audio', str(track)], {track: 'A'})
    for track in range(1, 14)
] + [
    # The tracks of ff_pcm.mka and mm_pcm.mka: 1 24-bit 5.1, 2 float 7.1, 3 24-bit stereo,
    # 4 big-endian 16-bit stereo, 5 big-endian 24-bit stereo.
    ('%s_pcm_%d' % (muxer, track), '%s_pcm.mka' % muxer, ['--audio', str(track)], {track: 'A'})
    for muxer in ('ff', 'mm') for track in range(1, 6)
] + [
    # Intra-frame, lossless, uncompressed, HDR and interlaced video, from both muxers; H.264 as a
    # recorder writes it, without a configuration record (our writer; see make_media.sh).
    ('%s_%s' % (muxer, codec), '%s_%s.%s' % (muxer, codec, 'webm' if codec == 'vp9_hlg' else 'mkv'), [], {1: 'V'})
    for codec in ('mjpeg', 'prores', 'raw420', 'theora', 'ffv1', 'rgb', 'hevc_hdr', 'vp9_hlg', 'h264_int')
    for muxer in ('ff', 'mm')
] + [
    ('mm_h264_int_es', 'mm_h264_int_es.mkv', [], {1: 'V'}),
    ('mm_hevc_hdr_es', 'mm_hevc_hdr_es.mkv', [], {1: 'V'}),
    ('ff_mpeg2_int', 'ff_mpeg2_int.mkv', [], {1: 'V'}),
    ('mm_mpeg2_int_es', 'mm_mpeg2_int_es.mkv', [], {1: 'V'}),
    ('gen_avc_annexb', 'gen_avc_annexb.mkv', [], {1: 'V'}),
    ('seek_avc_annexb', 'gen_avc_annexb.mkv', ['--start', '1.0'], {1: 'V'}),
    ('ff_alac', 'ff_alac.mka', [], {1: 'A'}),
    ('mm_alac', 'mm_alac.mka', [], {1: 'A'}),
    # Header stripping: the AC-3 sync word (our writer; see make_media.sh).
    ('gen_strip_ac3', 'gen_strip_ac3.mka', [], {1: 'A'}),
    ('mm_zlib_h264_aac', 'mm_zlib_h264_aac.mkv', [], {1: 'V', 2: 'A'}),
    ('mm_zlib_vp9_opus', 'mm_zlib_vp9_opus.mkv', [], {1: 'V', 2: 'A'}),
    # Seeks: keyframes every 0.4 s; 1.0 s lands on the one at 0.8 s, 1.3 s on 1.2 s.
    ('seek_ff_h264', 'ff_h264_aac.mkv', ['--start', '1.0'], {1: 'V', 2: 'A'}),
    ('seek_mm_h264', 'mm_h264_aac.mkv', ['--start', '1.3'], {1: 'V', 2: 'A'}),
    ('seek_h264_nocues', 'mm_h264_aac_nocues.mkv', ['--start', '1.0'], {1: 'V', 2: 'A'}),
    ('seek_mpeg2', 'ff_mpeg2_ac3.mkv', ['--start', '1.0'], {1: 'V', 2: 'A'}),
    ('seek_mpeg4', 'mm_mpeg4_mp3.mkv', ['--start', '1.0'], {1: 'V', 2: 'A'}),
    ('seek_vp8', 'ff_vp8_vorbis.webm', ['--start', '1.0'], {1: 'V', 2: 'A'}),
    ('seek_xvid', 'mm_xvid_vfw.mkv', ['--start', '1.3'], {1: 'V', 2: 'A'}),
    ('seek_hevc', 'ff_hevc_eac3.mkv', ['--start', '1.0'], {1: 'V', 2: 'A'}),
    ('seek_vp9', 'ff_vp9_opus.webm', ['--start', '1.0'], {1: 'V', 2: 'A'}),
    ('seek_av1', 'mm_av1_flac.mkv', ['--start', '1.0'], {1: 'V', 2: 'A'}),
    # A seek while the graph runs: the pins flush, and decoding starts again at a keyframe.
    ('seek_at_h264', 'ff_h264_aac.mkv', ['--seek-at', '0.2:1.0'], {1: 'V'}),
]

# decode-check against the types the pending pins are to offer (typed_dumps.py): (name, kind,
# file, track). Such a dump must decode to the reference frames, as a real pin's will.
TYPED = [
    ('types_hevc', 'hevc', 'ff_hevc_eac3.mkv', 1),
    ('types_hevc_mm', 'hevc', 'mm_hevc_eac3.mkv', 1),
    ('types_vp9', 'vp9', 'ff_vp9_opus.webm', 1),
    ('types_av1', 'av1', 'ff_av1_flac.mkv', 1),
    ('types_av1_mm', 'av1', 'mm_av1_flac.mkv', 1),
    ('types_opus', 'opus', 'ff_vp9_opus.webm', 2),
    ('types_opus_mm', 'opus', 'mm_vp9_opus.webm', 2),
]

# Rows whose file makes libavformat's decode report an error too: there the dump's frames must
# equal the reference's and both decoders must fail alike.
BOTH_FAIL = {
    # The Segment lasts longer than the TTA track, so the length in samples that the TTA1 header
    # (and libavformat) take from the Segment's duration is too long, and the last frame fails.
    'mm_audio_13': 'the TTA length comes from the longer Segment',
}

# Frame times of the two paths agree to this (100 ns units: 1 ms; Matroska stores milliseconds).
TIME_SLACK = 10000


class Skip(Exception):
    pass


def frame_lines(text):
    """({track: [(md5, time)]}, {track: index of the first frame after the last flush})."""
    tracks, after_flush = {}, {}
    for line in text.splitlines():
        kind = line.split(' ', 1)[0]
        fields = dict(word.split('=', 1) for word in line.split()[1:])
        if kind == 'flush':
            after_flush[int(fields['track'])] = int(fields['index'])
        elif kind == 'frame':
            time = None if fields.get('time', '-') == '-' else int(fields['time'])
            tracks.setdefault(int(fields['track']), []).append((fields['md5'], time))
    return tracks, after_flush


def layout_lines(text):
    """{track: speaker mask} from the layout lines of decode-check."""
    layouts = {}
    for line in text.splitlines():
        if line.startswith('layout '):
            fields = dict(word.split('=', 1) for word in line.split()[1:])
            layouts[int(fields['track'])] = fields['mask']
    return layouts


def colour_lines(text):
    """{track: (file codes, decoder codes)} from the colour lines of decode-check --reference."""
    colours = {}
    for line in text.splitlines():
        if line.startswith('colour '):
            fields = dict(word.split('=', 1) for word in line.split()[1:])
            colours[int(fields['track'])] = (fields['file'], fields['decoder'])
    return colours


def read_pins(dump):
    """{track: (kind, subtype)} of the dump's connected pins."""
    pins = {}
    with open(os.path.join(dump, 'pins.txt'), encoding='utf-8') as f:
        for line in f:
            fields = dict(w.split('=', 1) for w in line.split(' name=')[0].split())
            if fields.get('connected') != '1':
                continue
            info = {}
            with open(os.path.join(dump, fields['folder'], 'type.txt'), encoding='utf-8') as t:
                for row in t:
                    key, _, value = row.rstrip('\n').partition(' ')
                    info[key] = value
            kind = {VIDEO: 'V', AUDIO: 'A'}.get(info.get('majortype'), 'S')
            pins[int(fields['track'])] = (kind, info.get('subtype', GUID_NULL))
    return pins


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)


def colour_of_type(fields):
    """'P/T/M/R/I/F' of a VIDEOINFOHEADER2's fields as mkvsplit info --json lists them."""
    control = int(fields.get('control_flags', '0'), 16)
    codes = [0, 0, 0, 0]
    if control & 0x80:
        codes = [(control >> 22) & 0x1F, (control >> 27) & 0x1F, (control >> 15) & 0x7, (control >> 12) & 0x7]
    interlace = fields.get('interlace_flags', 0)
    fields_code = ['1', '1' if interlace & 4 else '0'] if interlace & 1 else ['0', '-']
    return '/'.join(str(c) for c in codes + fields_code)


class Checker:
    def __init__(self, args):
        self.args = args
        self.references = {}
        self.starts = {}
        self.infos = {}

    def info(self, name):
        """mkvsplit info --json of a file (read once)."""
        if name not in self.infos:
            result = run([self.args.mkvsplit, 'info', os.path.join(self.args.media, name), '--json'])
            if result.returncode != 0:
                raise AssertionError('mkvsplit info %s failed:\n%s' % (name, result.stderr))
            self.infos[name] = json.loads(result.stdout)
        return self.infos[name]

    def check_video_types(self, name, track):
        """Every VIDEOINFOHEADER2 the track's pin offers has an aspect; the first one's colour
        description is what libavformat reads in the file and agrees with what the decoder
        reports where both say something; its interlacing is the decoded frames'."""
        entry = [t for t in self.info(name)['tracks'] if t['number'] == track]
        types = entry[0]['media_types']['types'] if entry and entry[0].get('media_types') else []
        video2 = [t['fields'] for t in types if 'aspect_x' in t.get('fields', {})]
        for fields in video2:
            if not fields['aspect_x'] or not fields['aspect_y']:
                raise AssertionError('track %d: a type with the aspect %d:%d' % (track, fields['aspect_x'], fields['aspect_y']))
        mine = colour_of_type(video2[0] if video2 else {}).split('/')
        self.reference(name, track)
        line = self.references[(name, track)][4]
        if line is None:
            raise AssertionError('track %d: no colour line from the reference decode' % track)
        file, decoder = line[0].split('/'), line[1].split('/')
        for i, what in enumerate(('primaries', 'transfer', 'matrix', 'range')):
            # libavformat fills what the Colour element leaves out from the decoder's reading of
            # the stream, and the type may carry the stream's own description where the file has
            # no Colour element: a value the file gives that the type lacks must be the decoder's,
            # one the type gives must be the file's or the stream's.
            if mine[i] == '0' and file[i] != '0' and file[i] != decoder[i]:
                raise AssertionError('track %d: the type lacks the %s %s of the file' % (track, what, file[i]))
            if mine[i] != '0' and file[i] != '0' and mine[i] != file[i]:
                raise AssertionError('track %d: the type says %s %s, the file %s' % (track, what, mine[i], file[i]))
            if mine[i] != '0' and decoder[i] != '0' and mine[i] != decoder[i]:
                raise AssertionError('track %d: the type says %s %s, the decoder %s' % (track, what, mine[i], decoder[i]))
        if decoder[4] != '-' and (mine[4] != decoder[4] or (mine[4] == '1' and mine[5] != decoder[5])):
            raise AssertionError('track %d: the type says interlaced/top first %s, the decoder %s'
                                 % (track, mine[4:], decoder[4:]))

    def reference(self, name, track):
        """The reference frames of one track of a file (decoded once)."""
        key = (name, track)
        if key not in self.references:
            result = run([self.args.decode_check, '--times', '--track', str(track), '--reference',
                          os.path.join(self.args.media, name)])
            self.references[key] = (frame_lines(result.stdout)[0].get(track, []), result.returncode != 0,
                                    result.stderr[-2000:], layout_lines(result.stdout).get(track),
                                    colour_lines(result.stdout).get(track))
        frames, failed, errors, _, _ = self.references[key]
        if failed:
            raise AssertionError('the reference decode of %s track %d failed:\n%s' % (name, track, errors))
        return frames

    def reference_layout(self, name, track):
        """The speaker mask the reference decoder reports for an audio track."""
        self.reference(name, track)
        return self.references[(name, track)][3]

    def check_typed(self, row):
        name, kind, file, track = row
        dump = os.path.join(self.args.work, name)
        shutil.rmtree(dump, ignore_errors=True)
        typed_dumps.make(kind, os.path.join(self.args.media, file), track, dump)
        decoded = run([self.args.decode_check, dump])
        if decoded.returncode != 0:
            raise AssertionError('decode-check failed (%d):\n%s' % (decoded.returncode, decoded.stderr[-4000:]))
        mine = [m for m, _ in frame_lines(decoded.stdout)[0].get(track, [])]
        compare(track, mine, [m for m, _ in self.reference(file, track)], 0)
        return '%d frames' % len(mine)

    def reference_fails(self, name, track):
        """Whether the reference decode of the track reports an error (decoding it when needed)."""
        if (name, track) not in self.references:
            try:
                self.reference(name, track)
            except AssertionError:
                pass
        return self.references[(name, track)][1]

    def time_offset(self, name, track):
        """Reference time minus dump time of the same frame: the pins' time line starts at the
        first Cluster's Timecode. Learnt from a play of the whole file."""
        key = (name, track)
        if key not in self.starts:
            dump = os.path.join(self.args.work, 'whole-%s-%d' % (name, track))
            shutil.rmtree(dump, ignore_errors=True)
            played = run([self.args.mkvsplit, 'play', os.path.join(self.args.media, name), '--dump', dump])
            decoded = run([self.args.decode_check, '--times', '--track', str(track), dump])
            frames = frame_lines(decoded.stdout)[0].get(track, [])
            ref = self.reference(name, track)
            if played.returncode or decoded.returncode or not frames or not ref or frames[0][1] is None \
                    or ref[0][1] is None:
                raise AssertionError('no time line for %s track %d from a play of the whole file' % (name, track))
            self.starts[key] = ref[0][1] - frames[0][1]
        return self.starts[key]

    def check(self, case):
        name, file, play_args, expected = case
        dump = os.path.join(self.args.work, name)
        shutil.rmtree(dump, ignore_errors=True)
        path = os.path.join(self.args.media, file)
        if not os.path.exists(path):
            raise Skip('%s was not made (make_media.sh without our writer)' % file)
        played = run([self.args.mkvsplit, 'play', path, '--packets', '--dump', dump] + play_args)
        if played.returncode != 0:
            raise AssertionError('mkvsplit play failed (%d):\n%s' % (played.returncode, played.stderr))
        check_dump_is_the_delivery(dump, played.stdout)
        pins = read_pins(dump)
        for track, kind in expected.items():
            pin = pins.get(track)
            if pin is None or pin[0] != kind or pin[1] == GUID_NULL:
                raise AssertionError('track %d: expected a %s pin with a subtype, the dump has %r'
                                     % (track, kind, pin))
        decoded = run([self.args.decode_check, '--times', dump])
        if decoded.returncode != 0 and name in BOTH_FAIL:
            if all(self.reference_fails(file, track) for track in expected):
                got = frame_lines(decoded.stdout)[0]
                for track in expected:
                    compare(track, [m for m, _ in got.get(track, [])],
                            [m for m, _ in self.references[(file, track)][0]], 0)
                return '%d frames; both decoders report errors (%s)' % (
                    sum(len(got.get(t, [])) for t in expected), BOTH_FAIL[name])
        if decoded.returncode != 0:
            raise AssertionError('decode-check failed (%d):\n%s' % (decoded.returncode, decoded.stderr[-4000:]))
        got, after_flush = frame_lines(decoded.stdout)
        layouts = layout_lines(decoded.stdout)
        seeking = any(a in ('--start', '--seek-at') for a in play_args)
        for track, kind in expected.items():
            mine, theirs = got.get(track, []), self.reference(file, track)
            if kind == 'V':
                self.check_video_types(file, track)
            if kind == 'A' and layouts.get(track) != self.reference_layout(file, track):
                raise AssertionError('track %d: the decoder of the pin reports the speakers %s, the reference %s'
                                     % (track, layouts.get(track), self.reference_layout(file, track)))
            if not mine:
                raise AssertionError('track %d: no frame decoded from the dump' % track)
            if not seeking:
                compare(track, [m for m, _ in mine], [m for m, _ in theirs], 0)
            elif kind == 'V':
                # The frames after the last flush (all of them after --start): from the keyframe the seek
                # landed on.
                tail = mine[after_flush.get(track, 0):]
                if not tail:
                    raise AssertionError('track %d: no frame decoded after the seek' % track)
                first_time = tail[0][1]
                offset = self.time_offset(file, track)
                at = [i for i, (_, t) in enumerate(theirs) if t is not None and first_time is not None
                      and abs(t - (first_time + offset)) <= TIME_SLACK]
                if not at:
                    raise AssertionError('track %d: the first frame after the seek (time %s) is no frame of '
                                         'the reference' % (track, first_time))
                compare(track, [m for m, _ in tail], [m for m, _ in theirs[at[0]:]], at[0])
        return '%d frames' % sum(len(got.get(t, [])) for t in expected)


def check_dump_is_the_delivery(dump, packets):
    """The dump holds exactly what --packets printed in the same run: every record of every pin,
    each sample with its times, flags, size and the CRC-32 of its bytes."""
    printed = {}
    for line in packets.splitlines():
        kind = line.split(' ', 1)[0]
        if kind not in ('sample', 'newsegment', 'eos', 'beginflush', 'endflush'):
            continue
        fields = dict(w.split('=', 1) for w in line.split()[1:])
        record = (kind,) + tuple(fields.get(k) for k in ('start', 'stop', 'size', 'flags', 'crc32', 'rate'))
        printed.setdefault(fields['pin'], []).append(record)
    with open(os.path.join(dump, 'pins.txt'), encoding='utf-8') as f:
        listed = [(dict(w.split('=', 1) for w in line.split(' name=')[0].split()), line.rstrip('\n').split(' name=', 1)[1])
                  for line in f]
    for fields, name in listed:
        if fields['connected'] != '1':
            continue
        folder = os.path.join(dump, fields['folder'])
        with open(os.path.join(folder, 'samples.bin'), 'rb') as f:
            payload = f.read()
        dumped = []
        with open(os.path.join(folder, 'events.txt'), encoding='utf-8') as f:
            for line in f:
                kind = line.split()[0]
                r = dict(w.split('=', 1) for w in line.split()[1:])
                crc = None
                if kind == 'sample':
                    at, size = int(r['offset']), int(r['size'])
                    crc = '%08x' % (zlib.crc32(payload[at:at + size]) & 0xffffffff)
                dumped.append((kind,) + tuple(r.get(k) for k in ('start', 'stop', 'size', 'flags')) +
                              (crc, r.get('rate')))
        # A sample in flight while the seeking thread flushes may be recorded on either side of the
        # flush: samples and the other records are compared each in their own order.
        def split(records):
            return ([r for r in records if r[0] == 'sample'], [r for r in records if r[0] != 'sample'])
        if split(dumped) != split(printed.get(name, [])):
            raise AssertionError('pin %s: the dump differs from what --packets printed' % name)


def compare(track, mine, theirs, offset):
    if mine == theirs[:len(mine)] and (offset > 0 or len(mine) == len(theirs)):
        return
    for i, (a, b) in enumerate(zip(mine, theirs)):
        if a != b:
            raise AssertionError('track %d: frame %d decodes to %s, the reference frame %d to %s'
                                 % (track, i, a, offset + i, b))
    raise AssertionError('track %d: %d frames decoded from the dump, %d from the reference (from frame %d)'
                         % (track, len(mine), len(theirs), offset))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--media', required=True)
    parser.add_argument('--mkvsplit', required=True)
    parser.add_argument('--decode-check', required=True)
    parser.add_argument('--work', required=True)
    parser.add_argument('--jobs', type=int, default=2)
    parser.add_argument('--only', help='run the rows whose name contains this')
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    checker = Checker(args)
    cases = [c for c in CASES if not args.only or args.only in c[0]]
    typed = [t for t in TYPED if not args.only or args.only in t[0]]
    failures = skipped = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = [(case, pool.submit(checker.check, case)) for case in cases]
        futures += [(row, pool.submit(checker.check_typed, row)) for row in typed]
        for case, future in futures:
            try:
                print('ok      %-22s %s' % (case[0], future.result()))
            except Skip as e:
                skipped += 1
                print('skipped %-22s %s' % (case[0], e))
            except Exception as e:  # every failure is reported, the other rows still run
                failures += 1
                print('FAILED  %-22s %s' % (case[0], e))
    print('%d rows, %d failed, %d skipped' % (len(futures), failures, skipped))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
