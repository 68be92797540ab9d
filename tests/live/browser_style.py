#!/usr/bin/env python3
"""browser_style.py SRC DST: rewrites a WebM the way a browser's recorder writes one.

A recorder in a browser streams as it records: EBML header, a Segment of unknown size, Info
without Duration, Tracks, then Clusters of unknown size holding a Timecode and SimpleBlocks; no
SeekHead, no Cues, no Void. This keeps the EBML header, Info (less its Duration), Tracks and the
children of every Cluster of SRC (which must hold SimpleBlocks only, as ffmpeg writes a WebM
without subtitles), and writes them in that form.
"""

import sys

UNKNOWN = bytes([0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF])  # 8-byte unknown size
SEGMENT, INFO, TRACKS, CLUSTER = 0x18538067, 0x1549A966, 0x1654AE6B, 0x1F43B675
DURATION = 0x4489


def read_id(data, at):
    first = data[at]
    length = next(n for n in range(1, 5) if first & (0x80 >> (n - 1)))
    return int.from_bytes(data[at:at + length], 'big'), length


def read_size(data, at):
    first = data[at]
    length = next(n for n in range(1, 9) if first & (0x80 >> (n - 1)))
    value = first & (0xFF >> length)
    for b in data[at + 1:at + length]:
        value = (value << 8) | b
    return value, length


def size_bytes(value):
    length = 1
    while value >= (1 << (7 * length)) - 1:
        length += 1
    out = bytearray(value.to_bytes(length, 'big'))
    out[0] |= 0x80 >> (length - 1)
    return bytes(out)


def elements(data, start, end):
    at = start
    while at < end:
        eid, n = read_id(data, at)
        size, m = read_size(data, at + n)
        body = at + n + m
        yield eid, data[at:at + n], body, min(body + size, end)
        at = body + size


def main(src, dst):
    data = open(src, 'rb').read()
    size, m = read_size(data, 4)  # the EBML header's size, after its 4-byte ID
    header_end = 4 + m + size
    out = bytearray(data[0:header_end])  # the EBML header as it is
    seg = next(e for e in elements(data, header_end, len(data)) if e[0] == SEGMENT)
    out += seg[1] + UNKNOWN
    for eid, idbytes, b, e in elements(data, seg[2], seg[3]):
        if eid == INFO:
            kept = b''.join(ci + size_bytes(ce - cb) + data[cb:ce]
                            for cid, ci, cb, ce in elements(data, b, e) if cid != DURATION)
            out += idbytes + size_bytes(len(kept)) + kept
        elif eid == TRACKS:
            out += idbytes + size_bytes(e - b) + data[b:e]
        elif eid == CLUSTER:
            out += idbytes + UNKNOWN + data[b:e]
    with open(dst, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
