#!/usr/bin/env python3
"""Writes a small VobSub pair (NAME.idx + NAME.sub) for mkvmerge to mux: a few subpictures, each a
bordered rectangle in the run-length code of DVD subpictures, one MPEG program stream pack per
subpicture, the index naming their times and positions.

Usage: make_vobsub.py NAME [COUNT]
No tool writes VobSub from text, so the test media build it here; mkvmerge then makes the
Matroska track (S_VOBSUB, zlib-compressed by default) as it does from a DVD rip.
"""
import struct
import sys

PACK = 2048
WIDTH, HEIGHT = 720, 480


def rle_line(runs):
    """One line of the 2-bit run-length code: runs is a list of (length, colour); a length of 0
    fills to the end of the line. Lines end on a byte boundary."""
    nibbles = []
    for length, colour in runs:
        if length == 0:
            code, bits = colour, 16           # 14 zero bits then the colour: to the end of the line
        elif length < 4:
            code, bits = (length << 2) | colour, 4
        elif length < 16:
            code, bits = (length << 2) | colour, 8
        elif length < 64:
            code, bits = (length << 2) | colour, 12
        else:
            code, bits = (length << 2) | colour, 16
        for shift in range(bits - 4, -1, -4):
            nibbles.append((code >> shift) & 0xF)
    if len(nibbles) % 2:
        nibbles.append(0)
    return bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, len(nibbles), 2))


def subpicture(index, w, h):
    lines = []
    for y in range(h):
        if y < 2 or y >= h - 2:
            lines.append(rle_line([(0, 2)]))
        else:
            inner = 8 + (index * 7) % 40
            lines.append(rle_line([(2, 2), (inner, 1), (w - 4 - inner, 3), (2, 2)]))
    top = b"".join(lines[0::2])
    bottom = b"".join(lines[1::2])
    x1, y1 = 100 + 10 * index, 380
    x2, y2 = x1 + w - 1, y1 + h - 1
    pixels = top + bottom
    dcsq1 = 4 + len(pixels)
    cmds = bytes([0x03, 0x32, 0x10, 0x04, 0xFF, 0xF0, 0x05,
                  x1 >> 4, ((x1 & 0xF) << 4) | (x2 >> 8), x2 & 0xFF,
                  y1 >> 4, ((y1 & 0xF) << 4) | (y2 >> 8), y2 & 0xFF,
                  0x06]) + struct.pack(">HH", 4, 4 + len(top)) + bytes([0x01, 0xFF])
    dcsq2 = dcsq1 + 4 + len(cmds)
    first = struct.pack(">HH", 0, dcsq2) + cmds
    second = struct.pack(">HH", 100, dcsq2) + bytes([0x02, 0xFF])  # hidden after ~1.1 s
    body = pixels + first + second
    return struct.pack(">HH", 4 + len(body), dcsq1) + body


def pts_bytes(pts):
    return bytes([0x21 | ((pts >> 29) & 0x0E), (pts >> 22) & 0xFF, 0x01 | ((pts >> 14) & 0xFE),
                  (pts >> 7) & 0xFF, 0x01 | ((pts << 1) & 0xFE)])


def pack(spu, pts):
    header = bytes.fromhex("000001BA4400040004010189C3F8")
    payload = bytes([0x81, 0x80, 0x05]) + pts_bytes(pts) + bytes([0x20]) + spu
    pes = b"\x00\x00\x01\xBD" + struct.pack(">H", len(payload)) + payload
    data = header + pes
    assert len(data) + 6 <= PACK, "subpicture too large for one pack"
    pad = PACK - len(data) - 6
    return data + b"\x00\x00\x01\xBE" + struct.pack(">H", pad) + b"\xFF" * pad


def main():
    name = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    entries = []
    with open(name + ".sub", "wb") as sub:
        for i in range(count):
            ms = 500 + i * 900
            entries.append((ms, sub.tell()))
            sub.write(pack(subpicture(i, 200 + 8 * i, 24 + 2 * i), ms * 90))
    with open(name + ".idx", "w") as idx:
        idx.write("# VobSub index file, v7 (do not modify this line!)\n")
        idx.write(f"size: {WIDTH}x{HEIGHT}\norg: 0, 0\nscale: 100%, 100%\nalpha: 100%\n")
        idx.write("palette: 000000, f0f0f0, 101010, c0c000, 808080, ff0000, 00ff00, 0000ff, "
                  "ffff00, ff00ff, 00ffff, 202020, 404040, 606060, 909090, b0b0b0\n")
        idx.write("langidx: 0\nid: en, index: 0\n")
        for ms, pos in entries:
            h, rest = divmod(ms, 3600000)
            m, rest = divmod(rest, 60000)
            s, ms_ = divmod(rest, 1000)
            idx.write(f"timestamp: {h:02}:{m:02}:{s:02}:{ms_:03}, filepos: {pos:09X}\n")


if __name__ == "__main__":
    main()
