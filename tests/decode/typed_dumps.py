"""Dumps made without the splitter, for the codecs whose pins do not exist yet: libavformat's
packets of one track (ffprobe -show_data) in the layout of docs/DUMP.md, with the media type such
a pin is to offer (FOURCC subtype; HEVC: MPEG2VIDEOINFO with the hvcC parameter sets, each after a
2-byte length, and dwFlags = NAL length size; VP9 and AV1: VIDEOINFOHEADER with CodecPrivate after
the bitmap header; Opus: WAVEFORMATEX tag 0x704F with OpusHead as the extra bytes). They prove that
decode-check configures those decoders from such types before the real pins arrive."""
import json
import os
import re
import struct
import subprocess

VIDEO = '{73646976-0000-0010-8000-00AA00389B71}'
AUDIO = '{73647561-0000-0010-8000-00AA00389B71}'
FORMAT_VIDEOINFO = '{05589F80-C356-11CE-BF01-00AA0055595A}'
FORMAT_MPEG2VIDEO = '{E06D80E3-DB46-11CF-B4D1-00805F6CBBEA}'
FORMAT_WAVEFORMATEX = '{05589F81-C356-11CE-BF01-00AA0055595A}'


def fourcc_guid(code):
    return '{%08X-0000-0010-8000-00AA00389B71}' % code


def fourcc(text):
    return struct.unpack('<I', text.encode('ascii'))[0]


def hexdump_bytes(text):
    """The bytes of ffprobe's hex dump ("00000000: 0102 0304 ...  ascii")."""
    out = bytearray()
    for line in text.split('\n'):
        line = line.strip()
        if re.match(r'^[0-9a-f]{8}: ', line):
            out += bytes.fromhex(line[10:50].replace(' ', ''))
    return bytes(out)


def bitmap_header(width, height, compression):
    return struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, compression, 0, 0, 0, 0, 0)


def hevc_format(stream, hvcc):
    sets = b''
    at = 23
    for _ in range(hvcc[22]):
        count = struct.unpack('>H', hvcc[at + 1:at + 3])[0]
        at += 3
        for _ in range(count):
            length = struct.unpack('>H', hvcc[at:at + 2])[0]
            sets += hvcc[at:at + 2 + length]
            at += 2 + length
    header = b'\0' * 72 + bitmap_header(stream['width'], stream['height'], fourcc('HEVC'))
    return header + struct.pack('<IIIII', 0, len(sets), hvcc[1] & 0x1F, hvcc[12], (hvcc[21] & 3) + 1) + sets


def make(kind, path, track, dump):
    """Writes the dump of track (1-based stream order) of path as the pin of that kind would offer it."""
    probed = json.loads(subprocess.run(
        ['ffprobe', '-v', 'error', '-of', 'json', '-show_streams', '-show_packets', '-show_data',
         '-select_streams', str(track - 1), path], stdout=subprocess.PIPE, check=True, text=True).stdout)
    stream, packets = probed['streams'][0], probed['packets']
    extra = hexdump_bytes(stream.get('extradata', ''))
    if kind == 'hevc':
        major, subtype, formattype, block = VIDEO, fourcc_guid(fourcc('HEVC')), FORMAT_MPEG2VIDEO, \
            hevc_format(stream, extra)
    elif kind in ('vp9', 'av1'):
        code = fourcc('VP90' if kind == 'vp9' else 'AV01')
        major, subtype, formattype = VIDEO, fourcc_guid(code), FORMAT_VIDEOINFO
        block = b'\0' * 48 + bitmap_header(stream['width'], stream['height'], code) + extra
    elif kind == 'opus':
        major, subtype, formattype = AUDIO, fourcc_guid(0x704F), FORMAT_WAVEFORMATEX
        block = struct.pack('<HHIIHHH', 0x704F, stream['channels'], 48000, 0, 0, 0, len(extra)) + extra
    else:
        raise ValueError(kind)
    folder = os.path.join(dump, 'Pin')
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(dump, 'pins.txt'), 'w', encoding='utf-8') as f:
        f.write('folder=Pin track=%d connected=1 name=Pin\n' % track)
    with open(os.path.join(folder, 'type.txt'), 'w', encoding='utf-8') as f:
        f.write('pin Pin\ntrack %d\nmajortype %s\nsubtype %s\nformattype %s\nfixedsizesamples 1\n'
                'temporalcompression 0\nsamplesize 1\nformatsize %d\n' % (track, major, subtype, formattype, len(block)))
    with open(os.path.join(folder, 'format.bin'), 'wb') as f:
        f.write(block)
    events, payload = ['newsegment start=0 stop=0 rate=1'], bytearray()
    for i, packet in enumerate(packets):
        data = hexdump_bytes(packet['data'])
        start = round(float(packet['pts_time']) * 1e7)
        events.append('sample index=%d offset=%d size=%d start=%d stop=%d flags=%s'
                      % (i, len(payload), len(data), start, start + 10000, 'S' if 'K' in packet['flags'] else '-'))
        payload += data
    events.append('eos')
    with open(os.path.join(folder, 'events.txt'), 'w', encoding='utf-8') as f:
        f.write('\n'.join(events) + '\n')
    with open(os.path.join(folder, 'samples.bin'), 'wb') as f:
        f.write(payload)
