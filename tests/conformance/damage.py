#!/usr/bin/env python3
"""damage.py SRC SRC_MKVINFO KIND DST META: writes a copy of SRC changed in one place, and META,
a JSON record of what was changed: {"source", "kind", "ranges": [[position, length], ...],
"size"}. Positions come from SRC's mkvinfo report. Kinds (N counts Clusters from 1):

  cut-cluster-N      cut in the middle of the Nth Cluster
  cut-tracks         cut inside Tracks: the file does not open
  garbage-cluster-N  256 pseudo-random bytes from the start of the block in the middle of the
                     Nth Cluster (its header is lost)
  cluster-size-N     the Nth Cluster's size field claims far more than the file holds
  block-size-N       the size of the block in the middle of the Nth Cluster claims twice the
                     Cluster's size
  cluster-id-N       the Nth Cluster's ID bytes zeroed: the parser must find the next Cluster
"""

import json
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mkvreport  # noqa: E402


def write_vint(data, at, value):
    """Writes value over the variable-length number at data[at], keeping its length."""
    _, length, _ = mkvreport.read_vint(data, at)
    value = min(value, (1 << (7 * length)) - 2)  # all ones would mean "unknown size"
    for i in range(length - 1, -1, -1):
        data[at + i] = value & 0xFF
        value >>= 8
    data[at] |= 0x80 >> (length - 1)
    return length


def damage(data, report, kind):
    what, _, n = kind.rpartition('-')
    if kind == 'cut-tracks':
        tracks = next(e for e in report.elements if e.label == 'Tracks')
        cut = tracks.position + 40
        ranges = [[cut, len(data) - cut]]
        del data[cut:]
        return ranges
    cluster = report.clusters[int(n) - 1]
    middle = (cluster.start + cluster.end) // 2
    if what == 'cut-cluster':
        ranges = [[middle, len(data) - middle]]
        del data[middle:]
        return ranges
    blocks = [e for e in report.elements
              if (e.label.startswith('Simple block') or e.label == 'Block group')
              and cluster.start < e.position < cluster.end]
    block = blocks[len(blocks) // 2] if blocks else None
    if what == 'garbage-cluster':
        rng = random.Random(1234)
        for i in range(256):
            data[block.position + i] = rng.randrange(256)
        return [[block.position, 256]]
    if what == 'cluster-size':
        length = write_vint(data, cluster.start + 4, 1 << 62)
        return [[cluster.start, 4 + length]]
    if what == 'block-size':
        # SimpleBlock (A3) and BlockGroup (A0) have one-byte IDs; the size follows.
        write_vint(data, block.position + 1, 2 * (cluster.end - cluster.start))
        return [[block.position, block.size]]
    if what == 'cluster-id':
        data[cluster.start:cluster.start + 4] = b'\0\0\0\0'
        return [[cluster.start, 4]]
    raise SystemExit('damage.py: unknown kind ' + kind)


def main():
    if len(sys.argv) != 6:
        raise SystemExit('usage: damage.py SRC SRC_MKVINFO KIND DST META')
    src, info, kind, dst, meta = sys.argv[1:]
    with open(src, 'rb') as f:
        data = bytearray(f.read())
    ranges = damage(data, mkvreport.load_report(info), kind)
    with open(dst, 'wb') as f:
        f.write(data)
    with open(meta, 'w') as f:
        json.dump({'source': os.path.basename(src), 'kind': kind, 'ranges': ranges,
                   'size': len(data)}, f)


if __name__ == '__main__':
    main()
