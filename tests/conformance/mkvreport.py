"""Reads what mkvinfo reports about a file (`mkvinfo -a -P -z -c`), and the few things the
checker takes from a file's bytes itself (CodecPrivate, the lacing kind of every block).

mkvinfo prints one line per element, indented by depth:

    |+ Cluster at 18795 size 446684 data size 446677
    | + Cluster timestamp: 00:00:02.500000000 at 18802 size 3 data size 1
    | + Simple block: key, track number 1, 8 frame(s), timestamp 00:00:00.000000000 at ...
    |  + Frame (adler: 0x92d67548) at 18813 size 768

An element of unknown size ("Cluster at 3634 size is unknown", as live streams are written)
ends where the next element of its level or above begins, or with the file.
"""

import re

_LINE = re.compile(r'^\|?( *)\+ (.*?) at (\d+) size (\d+|is unknown)')
_BLOCK = re.compile(r'track number (\d+),')
_TIME = re.compile(r'(\d+):(\d\d):(\d\d)\.(\d{9})')


def parse_time_ns(text):
    """'00:00:02.500000000' -> 2500000000 (nanoseconds), or None."""
    m = _TIME.search(text)
    if not m:
        return None
    h, mi, s, ns = (int(g) for g in m.groups())
    return ((h * 60 + mi) * 60 + s) * 1000000000 + ns


class Element:
    __slots__ = ('depth', 'label', 'position', 'size')

    def __init__(self, depth, label, position, size):
        self.depth, self.label, self.position, self.size = depth, label, position, size

    @property
    def end(self):
        return self.position + self.size


class Cluster:
    """One Cluster: [start, end) in the file and its Timecode in nanoseconds."""

    def __init__(self, start, end):
        self.start, self.end = start, end
        self.timestamp_ns = None


class Block:
    """A SimpleBlock or Block as mkvinfo lists it, with its frames' (position, size)."""

    def __init__(self, track, time_ns, key, position):
        self.track, self.time_ns, self.key, self.position = track, time_ns, key, position
        self.frames = []


class Track:
    def __init__(self):
        self.number = None
        self.type = None          # 'video', 'audio', 'subtitles', ...
        self.codec_id = ''
        self.language = None      # the Language element, None when absent
        self.pixel_width = 0
        self.pixel_height = 0
        self.channels = 1
        self.encodings = False    # has ContentEncodings
        self.codec_delay_ns = 0


class Report:
    def __init__(self):
        self.elements = []
        self.clusters = []
        self.tracks = []
        self.timestamp_scale = 1000000
        self.duration_ns = None
        self.blocks = []
        self.unknown_size = []    # (label, position) of the elements of unknown size

    def cluster_of(self, position):
        """Index of the Cluster holding the byte at position, or None."""
        for i, c in enumerate(self.clusters):
            if c.start <= position < c.end:
                return i
        return None

    def track(self, number):
        return next((t for t in self.tracks if t.number == number), None)


def parse_report(text):
    report = Report()
    track = None
    unknown = []   # elements of unknown size not yet ended: (depth, element)
    for line in text.splitlines():
        m = _LINE.match(line)
        if not m:
            continue
        depth = len(m.group(1)) + (1 if line.startswith('|') else 0)
        label = m.group(2)
        position = int(m.group(3))
        while unknown and unknown[-1][0] >= depth:
            _close(report, unknown.pop()[1], position)
        size = None if m.group(4) == 'is unknown' else int(m.group(4))
        e = Element(depth, label, position, size if size is not None else 0)
        if size is None:
            unknown.append((depth, e))
            report.unknown_size.append((label, position))
        report.elements.append(e)
        if label == 'Cluster':
            report.clusters.append(Cluster(e.position, e.end))
        elif label.startswith('Cluster timestamp:') and report.clusters:
            report.clusters[-1].timestamp_ns = parse_time_ns(label)
        elif label.startswith('Timestamp scale:'):
            report.timestamp_scale = int(label.split(':', 1)[1])
        elif label.startswith('Duration:') and not report.clusters:
            report.duration_ns = parse_time_ns(label)
        elif label.startswith('Simple block:') or label.startswith('Block: '):
            m = _BLOCK.search(label)
            if m:
                key = label.startswith('Simple block:') and ' key,' in label + ','
                key = key or label.startswith('Block: ')  # until a ReferenceBlock says otherwise
                report.blocks.append(Block(int(m.group(1)), parse_time_ns(label), key,
                                           e.position))
        elif label.startswith('Reference block') and report.blocks:
            report.blocks[-1].key = False
        elif label.startswith('Frame ') and report.blocks:
            report.blocks[-1].frames.append((e.position, e.size))
        elif label == 'Track':
            track = Track()
            report.tracks.append(track)
        elif track is not None and not report.clusters:
            key, _, value = label.partition(': ')
            value = value.strip()
            if key == 'Track number':
                track.number = int(value.split()[0])
            elif key == 'Track type':
                track.type = value
            elif key == 'Codec ID':
                track.codec_id = value
            elif key == 'Language':
                track.language = value
            elif key == 'Pixel width':
                track.pixel_width = int(value)
            elif key == 'Pixel height':
                track.pixel_height = int(value)
            elif key == 'Channels':
                track.channels = int(value)
            elif key == 'Codec-inherent delay':
                track.codec_delay_ns = parse_time_ns(value) or 0
            elif key == 'Content encodings':
                track.encodings = True
    end = max((x.end for x in report.elements), default=0)
    while unknown:
        _close(report, unknown.pop()[1], max(end, _FILE_END))
    return report


# Where an element of unknown size that nothing follows ends: past every position of a file.
_FILE_END = 1 << 62


def _close(report, element, end):
    """Gives an element of unknown size its end, and its Cluster record the same."""
    element.size = end - element.position
    for c in report.clusters:
        if c.start == element.position:
            c.end = end


def load_report(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return parse_report(f.read())


# --- the file's own bytes ----------------------------------------------------------------------

def read_vint(data, at):
    """(value, length, all value bits set) of the EBML variable-length number at data[at]."""
    first = data[at]
    length = 1
    while length <= 8 and not first & (0x80 >> (length - 1)):
        length += 1
    if length > 8:
        raise ValueError('bad length marker at %d' % at)
    value = first & (0xFF >> length)
    ones = value == (0xFF >> length)
    for i in range(1, length):
        value = (value << 8) | data[at + i]
        ones = ones and data[at + i] == 0xFF
    return value, length, ones


def read_id(data, at):
    first = data[at]
    length = 1
    while length <= 4 and not first & (0x80 >> (length - 1)):
        length += 1
    if length > 4:
        raise ValueError('bad ID at %d' % at)
    return int.from_bytes(data[at:at + length], 'big'), length


def children(data, start, end):
    """(id, data start, data end) of the elements in data[start:end]; stops at damage."""
    at = start
    while at < end:
        try:
            eid, n = read_id(data, at)
            size, m, unknown = read_vint(data, at + n)
        except (ValueError, IndexError):
            return
        body = at + n + m
        stop = end if unknown else min(end, body + size)
        yield eid, body, stop
        if unknown:
            return
        at = body + size


ID_SEGMENT, ID_TRACKS, ID_TRACK_ENTRY = 0x18538067, 0x1654AE6B, 0xAE
ID_TRACK_NUMBER, ID_CODEC_PRIVATE, ID_CLUSTER = 0xD7, 0x63A2, 0x1F43B675
ID_BLOCK_GROUP, ID_BLOCK, ID_SIMPLE_BLOCK = 0xA0, 0xA1, 0xA3
LACING_NAMES = ('none', 'xiph', 'fixed', 'ebml')


def _segment(data):
    for eid, body, end in children(data, 0, len(data)):
        if eid == ID_SEGMENT:
            return body, end
    return None, None


def codec_privates(data):
    """{track number: CodecPrivate bytes} from the Tracks of the Segment."""
    result = {}
    start, end = _segment(data)
    if start is None:
        return result
    for eid, body, stop in children(data, start, end):
        if eid == ID_CLUSTER:
            break
        if eid != ID_TRACKS:
            continue
        for entry_id, entry, entry_end in children(data, body, stop):
            if entry_id != ID_TRACK_ENTRY:
                continue
            number, private = None, None
            for cid, cbody, cend in children(data, entry, entry_end):
                if cid == ID_TRACK_NUMBER:
                    number = int.from_bytes(data[cbody:cend], 'big')
                elif cid == ID_CODEC_PRIVATE:
                    private = bytes(data[cbody:cend])
            if number is not None and private is not None:
                result[number] = private
    return result


def lacing_counts(data):
    """{track number: {lacing kind: number of blocks}} over every Cluster."""
    counts = {}

    def block(body):
        track, n, _ = read_vint(data, body)
        kind = LACING_NAMES[(data[body + n + 2] >> 1) & 3]
        per = counts.setdefault(track, {})
        per[kind] = per.get(kind, 0) + 1

    start, end = _segment(data)
    if start is None:
        return counts
    for eid, body, stop in children(data, start, end):
        if eid != ID_CLUSTER:
            continue
        for cid, cbody, cend in children(data, body, stop):
            if cid == ID_SIMPLE_BLOCK:
                block(cbody)
            elif cid == ID_BLOCK_GROUP:
                for gid, gbody, _ in children(data, cbody, cend):
                    if gid == ID_BLOCK:
                        block(gbody)
    return counts


def xiph_packets(private):
    """The packets of a Xiph-laced CodecPrivate (the Vorbis header packets), or None."""
    if not private:
        return None
    count = private[0] + 1
    at = 1
    sizes = []
    for _ in range(count - 1):
        size = 0
        while True:
            if at >= len(private):
                return None
            byte = private[at]
            at += 1
            size += byte
            if byte != 255:
                break
        sizes.append(size)
    packets = []
    for size in sizes:
        packets.append(private[at:at + size])
        at += size
    if at > len(private):
        return None
    packets.append(private[at:])
    return packets
