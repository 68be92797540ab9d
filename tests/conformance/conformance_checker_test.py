"""The checker's own rules on small made-up inputs: a rule that is wrong here would let a fault
of the splitter pass, or fail a correct one."""

import unittest

import check_conformance as cc
import mkvreport


def packet(size, crc, cluster, pos=None, pts=None, first=True, key=True):
    p = cc.Packet(size, crc, pts, None, pos, key)
    p.cluster = cluster
    p.first = first
    return p


class FakeFrame:
    def __init__(self, size, crc, start=0, key=True):
        self.size, self.crc, self.start, self.key = size, crc, start, key


class TextPayload(unittest.TestCase):
    def test_rows(self):
        rows = [
            # codec, block text, expected UTF-16 text (None: nothing is sent)
            ('S_TEXT/UTF8', b'First line', 'First line'),
            ('S_TEXT/UTF8', 'äöü 😀'.encode(), 'äöü 😀'),
            ('S_TEXT/UTF8', b'cut\0here', 'cut'),
            ('S_TEXT/ASS', b'12,0,Default,,0,0,0,,{\\i1}Hi\\Nthere', 'Hi\r\nthere'),
            ('S_TEXT/ASS', b'1,0,Default,Anna,0,0,0,fx,a, b, c', 'a, b, c'),
            ('S_TEXT/SSA', b'1,0,Default,,0,0,0,,{\\an8}{\\b1}x{\\b0}', 'x'),
            ('S_TEXT/ASS', b'1,0,only two', None),
            ('S_TEXT/ASS', b'1,0,Default,,0,0,0,,', ''),
        ]
        for codec, text, want in rows:
            with self.subTest(codec=codec, text=text):
                got = cc.text_payload(codec, text)
                if want is None:
                    self.assertIsNone(got)
                else:
                    self.assertEqual(got, want.encode('utf-16-le') + b'\0\0')

    def test_spec_example_is_20_bytes(self):
        got = cc.text_payload('S_TEXT/ASS', b'12,0,Default,,0,0,0,,{\\i1}Hi\\Nthere')
        self.assertEqual(len(got), 20)


class XiphPackets(unittest.TestCase):
    def test_rows(self):
        body = bytes(range(30)) + bytes(60) + bytes(3000)
        self.assertEqual([len(p) for p in mkvreport.xiph_packets(b'\x02\x1e\x3c' + body)],
                         [30, 60, 3000])
        # 255 continues a size: 255 + 45 = 300.
        body = bytes(300) + bytes(5) + bytes(7)
        self.assertEqual([len(p) for p in mkvreport.xiph_packets(b'\x02\xff\x2d\x05' + body)],
                         [300, 5, 7])
        self.assertIsNone(mkvreport.xiph_packets(b'\x02\x1e'))         # sizes run out
        self.assertIsNone(mkvreport.xiph_packets(b'\x01\x1e' + bytes(4)))  # packet runs out
        self.assertIsNone(mkvreport.xiph_packets(b''))


class AlignDamaged(unittest.TestCase):
    # Clusters 0, 1 and 2 with two frames each; cluster 1 is damaged.
    expected = [packet(10, 'a', 0), packet(11, 'b', 0), packet(12, 'c', 1), packet(13, 'd', 1),
                packet(14, 'e', 2), packet(15, 'f', 2)]

    def delivered(self, pairs):
        return [FakeFrame(s, c) for s, c in pairs]

    def test_rows(self):
        a, b, c, d, e, f = [(p.size, p.crc) for p in self.expected]
        junk = (99, 'z')
        rows = [
            ('everything', [a, b, c, d, e, f], True),
            ('damaged cluster lost', [a, b, e, f], True),
            ('damaged cluster partly', [a, b, c, e, f], True),
            ('junk where the damage was', [a, b, c, junk, e, f], True),
            ('frame of an intact cluster lost', [a, e, f], False),
            ('intact cluster after the damage lost', [a, b, c], False),
            ('frame changed in an intact cluster', [a, junk, e, f], False),
            ('junk after the last intact cluster', [a, b, e, f, junk], False),
        ]
        for name, pairs, ok in rows:
            with self.subTest(name):
                _, problems = cc.align_damaged(self.expected, self.delivered(pairs), {1})
                self.assertEqual(not problems, ok, problems)

    def test_cut_file_may_end_early(self):
        a, b, c, _, _, _ = [(p.size, p.crc) for p in self.expected]
        _, problems = cc.align_damaged(self.expected, self.delivered([a, b, c]), {1, 2})
        self.assertEqual(problems, [])


class PlaybackTiming(unittest.TestCase):
    def samples(self, kind, blocks):
        """blocks: [(start, frame count)] -> [(start, stop)] of the expected samples."""
        track = mkvreport.Track()
        track.number, track.type, track.codec_id = 1, kind, 'A_AC3' if kind == 'audio' else 'V_X'
        frames, matches = [], []
        for b, (start, count) in enumerate(blocks):
            for k in range(count):
                frames.append(FakeFrame(100 + len(frames), 'c', start))
                matches.append((len(frames) - 1, packet(0, 'c', 0, pos=b, first=k == 0)))
        media = cc.Media.__new__(cc.Media)
        media.private = {}
        out, why = cc.expected_samples(media, track, frames, matches)
        self.assertIsNone(why)
        return [(s, e) for _, _, s, e, _ in out]

    def test_audio_frames_spread_over_the_block(self):
        self.assertEqual(self.samples('audio', [(1000000, 4), (1400000, 1)])[:4],
                         [(1000000, 1100000), (1100000, 1200000), (1200000, 1300000),
                          (1300000, 1400000)])

    def test_same_start_gives_one_ms(self):
        self.assertEqual(self.samples('audio', [(0, 1), (0, 1), (500, 1)])[0], (0, 10000))

    def test_last_block_keeps_the_last_spacing(self):
        self.assertEqual(self.samples('audio', [(0, 1), (300000, 2)]),
                         [(0, 300000), (300000, 600000), (600000, 900000)])

    def test_video_samples_last_one_ms(self):
        self.assertEqual(self.samples('video', [(0, 1), (400000, 1)]),
                         [(0, 10000), (400000, 410000)])

    def test_negative_spacing_truncates_toward_zero(self):
        self.assertEqual(cc.trunc_div(-7, 2), -3)
        self.assertEqual(cc.trunc_div(7, 2), 3)


class DefaultTracks(unittest.TestCase):
    def track(self, number, kind, codec='', channels=2, size=(0, 0), language=None):
        t = mkvreport.Track()
        t.number, t.type, t.codec_id, t.channels, t.language = number, kind, codec, channels, language
        t.pixel_width, t.pixel_height = size
        return t

    def test_rows(self):
        rows = [
            ('AAC beats more channels',
             [self.track(1, 'audio', 'A_AC3', 6), self.track(2, 'audio', 'A_AAC', 2)], [2]),
            ('more AAC channels',
             [self.track(1, 'audio', 'A_AAC', 2), self.track(2, 'audio', 'A_AAC', 6)], [2]),
            ('equal channels keep the first',
             [self.track(1, 'audio', 'A_DTS', 6), self.track(2, 'audio', 'A_AC3', 6)], [1]),
            ('larger picture',
             [self.track(1, 'video', size=(1280, 720)), self.track(2, 'video', size=(1920, 1080))],
             [2]),
            ('first of equal pictures',
             [self.track(1, 'video', size=(640, 480)), self.track(2, 'video', size=(640, 480))], [1]),
            ('last subtitle in the audio language',
             [self.track(1, 'audio', 'A_AAC', language='ger'),
              self.track(2, 'subtitles', language='ger'), self.track(3, 'subtitles', language='eng'),
              self.track(4, 'subtitles', language='ger')], [1, 4]),
            ('absent language is eng',
             [self.track(1, 'audio', 'A_AAC'), self.track(2, 'subtitles', language='ger'),
              self.track(3, 'subtitles')], [1, 3]),
        ]
        for name, tracks, want in rows:
            with self.subTest(name):
                report = mkvreport.Report()
                report.tracks = tracks
                self.assertEqual([t.number for t in cc.default_tracks(report)], want)


class PinEvents(unittest.TestCase):
    @staticmethod
    def events(*kinds, start=0):
        out = [{'event': 'pin', 'pin': 'Audio', 'track': 2,
                'type': {'major': 'MEDIATYPE_Audio', 'subtype': 'X'}}]
        for k in kinds:
            e = {'event': k, 'pin': 'Audio'}
            if k == 'newsegment':
                e.update(start=start, stop=100, rate=1)
            if k == 'sample':
                e.update(track=2, start=0, stop=1, size=1, flags='S', crc32='00000000')
            out.append(e)
        return out

    def test_rows(self):
        rows = [
            ('in order', self.events('newsegment', 'sample', 'sample', 'eos'), True),
            ('no samples', self.events('newsegment', 'eos'), True),
            ('NewSegment after a sample', self.events('sample', 'newsegment', 'eos'), False),
            ('two NewSegments', self.events('newsegment', 'sample', 'newsegment', 'eos'), False),
            ('no end of stream', self.events('newsegment', 'sample'), False),
            ('sample after end of stream', self.events('newsegment', 'eos', 'sample'), False),
            ('two ends of stream', self.events('newsegment', 'sample', 'eos', 'eos'), False),
            ('wrong segment start', self.events('newsegment', 'eos', start=5), False),
        ]
        for name, events, ok in rows:
            with self.subTest(name):
                play = cc.Playback(events, [])
                self.assertEqual(not play.check_events('Audio', 100), ok)

    def test_pin_without_track_takes_the_expected_track_of_its_kind(self):
        sub = mkvreport.Track()
        sub.number, sub.type = 7, 'subtitles'
        events = [{'event': 'pin', 'pin': 'Subtitle', 'track': 0,
                   'type': {'major': 'MEDIATYPE_Subtitle'}}]
        self.assertEqual(cc.Playback(events, [sub]).track['Subtitle'], 7)


class Reports(unittest.TestCase):
    MKVINFO = '''+ Segment: size 1000 at 40 size 1012 data size 1000
|+ Segment information at 100 size 30 data size 28
| + Timestamp scale: 100000 at 102 size 7 data size 3
| + Duration: 00:00:03.029000000 at 109 size 7 data size 4
|+ Tracks at 130 size 60 data size 58
| + Track at 132 size 58 data size 56
|  + Track number: 2 (track ID for mkvmerge & mkvextract: 0) at 134 size 3 data size 1
|  + Track type: audio at 137 size 3 data size 1
|  + Codec ID: A_OPUS at 140 size 8 data size 6
|  + Codec-inherent delay: 00:00:00.006500000 at 148 size 6 data size 3
|  + Audio track at 154 size 10 data size 8
|   + Channels: 6 at 156 size 3 data size 1
|+ Cluster at 200 size 300 data size 293
| + Cluster timestamp: 00:00:02.500000000 at 207 size 4 data size 2
| + Simple block: key, track number 2, 2 frame(s), timestamp 00:00:02.500000000 at 211 size 30 data size 28
|  + Frame (adler: 0x01) at 220 size 10
|  + Frame (adler: 0x02) at 230 size 11
| + Block group at 241 size 40 data size 38
|  + Block: track number 2, 1 frame(s), timestamp 00:00:02.520000000 at 243 size 20 data size 18
|   + Frame (adler: 0x03) at 250 size 12
|  + Reference block: -200000000ns at 262 size 4 data size 2
|+ Cluster at 500 size 100 data size 93
'''

    def test_mkvinfo_report(self):
        r = mkvreport.parse_report(self.MKVINFO)
        self.assertEqual(r.timestamp_scale, 100000)
        self.assertEqual(r.duration_ns, 3029000000)
        self.assertEqual([(c.start, c.end) for c in r.clusters], [(200, 500), (500, 600)])
        self.assertEqual(r.clusters[0].timestamp_ns, 2500000000)
        self.assertEqual(r.cluster_of(499), 0)
        self.assertEqual(r.cluster_of(500), 1)
        t = r.track(2)
        self.assertEqual((t.type, t.codec_id, t.channels, t.codec_delay_ns), ('audio', 'A_OPUS', 6,
                                                                              6500000))
        self.assertEqual([(b.key, b.frames) for b in r.blocks],
                         [(True, [(220, 10), (230, 11)]), (False, [(250, 12)])])

    def test_hexdump(self):
        dump = ('00000000: 4669 7273 7420 6c69 6e65 2061 6e64 2073  First line and s\n'
                '00000010: 6f                                       o\n')
        self.assertEqual(cc.hexdump_bytes(dump), b'First line and so')

    def test_lacing_kinds_of_built_blocks(self):
        # EBML header, Segment of unknown size, Cluster with Timecode and two SimpleBlocks of
        # track 1: one unlaced, one with EBML lacing (flags 0x06).
        cluster_body = bytes([0xE7, 0x81, 0x00,
                              0xA3, 0x85, 0x81, 0x00, 0x00, 0x80, 0xAA,
                              0xA3, 0x88, 0x81, 0x00, 0x00, 0x86, 0x01, 0x81, 0xAA, 0xBB])
        cluster = bytes([0x1F, 0x43, 0xB6, 0x75, 0x80 | len(cluster_body)]) + cluster_body
        data = bytes([0x1A, 0x45, 0xDF, 0xA3, 0x80,
                      0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF]) + cluster
        self.assertEqual(mkvreport.lacing_counts(data), {1: {'none': 1, 'ebml': 1}})


if __name__ == '__main__':
    unittest.main()
