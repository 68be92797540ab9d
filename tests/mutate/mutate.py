#!/usr/bin/env python3
"""Damaged copies of the test media through mkvsplit info and play.

Makes COUNT mutated copies of the media files given (byte flips, truncations, inserted and
removed runs, damaged element sizes and IDs, damaged block headers, elements removed or
repeated), each from its own seed, and runs
`mkvsplit info` and `mkvsplit play` on every copy with a time-out. A copy fails when a run
  - prints a sanitizer report (AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer),
  - ends by a signal,
  - does not end within the time-out (a hang), or
  - exits with a status other than 0 (played or shown) or 1 (refused with a cause).
Failing copies are kept in OUT/failures/ with the command and its output; the others are
deleted. The same seed makes the same copies, so a failure is reproduced with --seed and
--first/--count, or from the kept file.

Usage: mutate.py --mkvsplit PATH [--count N] [--seed S] [--first I] [--jobs J]
                 [--timeout SECONDS] [--max-size BYTES] [--out DIR] [--flat] MEDIA...
MEDIA: files, or folders searched for .mkv .mka .mks .webm files (larger than --max-size are
left out; --flat: only the folders' own files). mkvsplit gets a registry store of its own
(NV_COM_REGISTRY, unless set). A progress line every 1000 copies. Exit status 0 when no copy
failed, 1 when one did, 2 on a usage error.
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

EXTENSIONS = (".mkv", ".mka", ".mks", ".webm")

# Element IDs whose size fields are worth damaging: the file head, the index, the tracks and
# the data path.
IDS = [
    bytes.fromhex(h)
    for h in (
        "1a45dfa3",  # EBML
        "18538067",  # Segment
        "114d9b74",  # SeekHead
        "4dbb",  # Seek
        "53ac",  # SeekPosition
        "1549a966",  # Info
        "2ad7b1",  # TimecodeScale
        "4489",  # Duration
        "1654ae6b",  # Tracks
        "ae",  # TrackEntry
        "d7",  # TrackNumber
        "86",  # CodecID
        "63a2",  # CodecPrivate
        "e0",  # Video
        "e1",  # Audio
        "6d80",  # ContentEncodings
        "1f43b675",  # Cluster
        "e7",  # Timecode
        "a3",  # SimpleBlock
        "a0",  # BlockGroup
        "a1",  # Block
        "9b",  # BlockDuration
        "1c53bb6b",  # Cues
        "bb",  # CuePoint
        "b3",  # CueTime
        "f1",  # CueClusterPosition
        "1043a770",  # Chapters
        "1254c367",  # Tags
    )
]
LONG_IDS = [i for i in IDS if len(i) >= 2]


def find_ids(data, rng, wanted, limit=4000):
    """Positions just after an occurrence of an ID (short IDs only from a sample of places)."""
    spots = []
    for ident in LONG_IDS:
        start = 0
        while len(spots) < limit:
            at = data.find(ident, start)
            if at < 0:
                break
            spots.append(at + len(ident))
            start = at + 1
    # One-byte IDs match everywhere: a few random places where one occurs.
    for _ in range(64):
        at = rng.randrange(len(data)) if data else 0
        for ident in IDS:
            if len(ident) == 1 and at < len(data) and data[at] == ident[0]:
                spots.append(at + 1)
                break
    rng.shuffle(spots)
    return spots[:wanted]


def vint_length(first):
    for n in range(8):
        if first & (0x80 >> n):
            return n + 1
    return 0


def damage_size(data, at, rng):
    """Replaces the size field at `at` (a vint) by an absurd, unknown, zero, shifted or
    wrong-length one."""
    if at >= len(data):
        return data
    length = vint_length(data[at]) or 1
    old = data[at:at + length]
    value = int.from_bytes(old, "big") & ((1 << (7 * length)) - 1) if len(old) == length else 0
    choice = rng.randrange(7)
    if choice == 0:  # unknown size (all ones) of the same length
        new = ((0xFF >> length) | (0x80 >> (length - 1))).to_bytes(1, "big") + b"\xff" * (length - 1)
    elif choice == 1:  # the largest 8-byte size
        new = b"\x01" + b"\xff" * 6 + b"\xfe"
    elif choice == 2:  # zero
        new = (0x80 >> (length - 1)).to_bytes(1, "big") + b"\x00" * (length - 1)
    elif choice == 3:  # a little more or less than it was
        delta = rng.choice([-3, -2, -1, 1, 2, 3, 7, 100, 4096])
        value = max(0, min((1 << (7 * length)) - 2, value + delta))
        new = (value | (1 << (7 * length))).to_bytes(length, "big")
    elif choice == 4:  # a length marker of 0 (no valid vint)
        new = b"\x00" + old[1:]
    elif choice == 5:  # a longer vint of the same value (still valid, shifts what follows)
        longer = min(8, length + rng.randint(1, 3))
        new = (value | (1 << (7 * longer))).to_bytes(longer, "big")
    else:  # a random size of 4 bytes
        new = (rng.randrange(1 << 28) | (1 << 28)).to_bytes(4, "big")
    return data[:at] + new + data[at + len(old):]


# Master elements whose children the walk below enters.
MASTERS = {0x18538067, 0x114D9B74, 0x4DBB, 0x1549A966, 0x1654AE6B, 0xAE, 0xE0, 0xE1, 0x6D80,
           0x6240, 0x5034, 0x1F43B675, 0xA0, 0x75A1, 0x1C53BB6B, 0xBB, 0xB7, 0x1043A770,
           0x45B9, 0xB6, 0x1254C367, 0x7373, 0x67C8}
BLOCKS = {0xA3, 0xA1}


def read_vint(data, at, keep_marker):
    if at >= len(data):
        return None
    length = vint_length(data[at])
    if length == 0 or at + length > len(data):
        return None
    value = int.from_bytes(data[at:at + length], "big")
    if not keep_marker:
        value &= (1 << (7 * length)) - 1
    return value, length


def walk(data, limit=20000):
    """The elements of a Matroska file as far as their headers read: (id, header offset, size
    offset, data offset, data size), entering the master elements."""
    found = []
    stack = [(0, len(data))]
    while stack and len(found) < limit:
        at, end = stack.pop()
        while at < end and len(found) < limit:
            ident = read_vint(data, at, True)
            if ident is None:
                break
            size = read_vint(data, at + ident[1], False)
            if size is None:
                break
            body = at + ident[1] + size[1]
            length = size[0]
            if length == (1 << (7 * size[1])) - 1:  # unknown size: to the end of the parent
                length = end - body
            found.append((ident[0], at, at + ident[1], body, length))
            if ident[0] in MASTERS or ident[0] == 0x1A45DFA3:
                stack.append((body + length, end))
                end = min(end, body + length)
                at = body
                continue
            at = body + length
    return found


def damage_structure(data, rng):
    """Damage aimed at real elements: a size, a block header (track, timecode, flags, lace
    count), or a whole element removed or repeated."""
    elements = walk(data)
    if not elements:
        return data
    blocks = [e for e in elements if e[0] in BLOCKS]
    choice = rng.randrange(5)
    if choice <= 1 or not blocks:
        e = rng.choice(elements)
        return damage_size(data, e[2], rng)
    data = bytearray(data)
    if choice == 2:  # a block header: track number, timecode, flags (lacing, keyframe)
        e = rng.choice(blocks)
        body = e[3]
        track = read_vint(data, body, False)
        offset = body + (track[1] if track else 1)
        target = rng.choice([body, offset, offset + 1, offset + 2, offset + 3, offset + 4])
        if target < len(data):
            if target == offset + 2:  # the flags byte: another lacing kind, or keyframe off
                data[target] ^= rng.choice([0x02, 0x04, 0x06, 0x80, 0x08])
            else:
                data[target] = rng.randrange(256)
        return bytes(data)
    e = rng.choice(elements)
    whole = bytes(data[e[1]:e[3] + e[4]])
    if choice == 3:  # removed
        del data[e[1]:e[3] + e[4]]
    else:  # repeated right after itself
        data[e[3] + e[4]:e[3] + e[4]] = whole
    return bytes(data)


def mutate(data, rng):
    """One to four damages, chosen by rng, applied in turn."""
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        if not data:
            break
        kind = rng.randrange(100)
        n = len(data)
        if kind < 25:  # flip bits at a few places, mostly in the head where the structure is
            for _ in range(rng.randint(1, 16)):
                at = rng.randrange(min(n, 65536)) if rng.random() < 0.6 else rng.randrange(n)
                data[at] ^= 1 << rng.randrange(8)
        elif kind < 35:  # random bytes over a short run
            at = rng.randrange(n)
            for i in range(at, min(n, at + rng.randint(1, 32))):
                data[i] = rng.randrange(256)
        elif kind < 45:  # truncate
            data = data[:rng.randrange(n)]
        elif kind < 55:  # insert a run (random, zeros, ones, or a copy of other bytes)
            at = rng.randrange(n + 1)
            length = rng.choice([1, 2, 3, 8, 64, 512, 5000])
            style = rng.randrange(4)
            if style == 0:
                run = bytes(rng.randrange(256) for _ in range(length))
            elif style == 1:
                run = b"\x00" * length
            elif style == 2:
                run = b"\xff" * length
            else:
                src = rng.randrange(n)
                run = bytes(data[src:src + length])
            data[at:at] = run
        elif kind < 65:  # remove a run
            at = rng.randrange(n)
            del data[at:at + rng.choice([1, 2, 4, 16, 100, 1000, 20000])]
        elif kind < 72:  # damage element sizes where their IDs occur
            for at in find_ids(bytes(data), rng, rng.randint(1, 3)):
                data = bytearray(damage_size(bytes(data), at, rng))
        elif kind < 90:  # damage real elements: sizes, block headers, whole elements
            data = bytearray(damage_structure(bytes(data), rng))
        else:  # damage an element ID itself (its length marker or one byte)
            spots = find_ids(bytes(data), rng, 1)
            if spots:
                at = spots[0] - 1
                data[at] = rng.randrange(256)
    return bytes(data)


def media_files(paths, max_size, flat):
    found = []
    for p in paths:
        if os.path.isdir(p):
            for root, dirs, names in os.walk(p):
                if flat:
                    dirs[:] = []
                for name in sorted(names):
                    full = os.path.join(root, name)
                    if name.endswith(EXTENSIONS) and not name.startswith(".") and os.path.getsize(full) <= max_size:
                        found.append(full)
        elif os.path.isfile(p):
            found.append(p)
    return sorted(set(found))


SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "ERROR: UndefinedBehaviorSanitizer", "AddressSanitizer:DEADLYSIGNAL")


def run_one(command, timeout):
    """(verdict, status, output): verdict None when the run is as designed."""
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0:exitcode=86")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1:exitcode=87")
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=env, start_new_session=True)
    try:
        _, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        _, err = proc.communicate()
        return "hang", None, err.decode("utf-8", "replace")
    text = err.decode("utf-8", "replace")
    status = proc.returncode
    if any(mark in text for mark in SANITIZER_MARKS):
        return "sanitizer", status, text
    if status < 0:
        return "signal %d" % -status, status, text
    # A --start past the end of a copy that damage made shorter is refused as a bad argument.
    if status == 2 and "--start" in command and "lies past the end" in text:
        return None, status, text
    if status not in (0, 1):
        return "status %d" % status, status, text
    return None, status, text


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mkvsplit", required=True)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--first", type=int, default=0, help="index of the first copy")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--max-size", type=int, default=2 << 20)
    parser.add_argument("--out", default=None, help="where failing copies are kept")
    parser.add_argument("--flat", action="store_true", help="folders are not searched below their top level")
    parser.add_argument("media", nargs="+")
    args = parser.parse_args()

    files = media_files(args.media, args.max_size, args.flat)
    if not files:
        print("mutate: no media files in " + " ".join(args.media), file=sys.stderr)
        return 2
    originals = {}
    for f in files:
        with open(f, "rb") as fh:
            originals[f] = fh.read()
    out = args.out or tempfile.mkdtemp(prefix="nv-mutate-")
    failures_dir = os.path.join(out, "failures")
    os.makedirs(failures_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="nv-mutate-work-")
    os.environ.setdefault("NV_COM_REGISTRY", os.path.join(work, "registry"))

    lock = threading.Lock()
    counts = {"copies": 0, "runs": 0, "status 0": 0, "status 1": 0}
    failures = []

    def one(index):
        rng = random.Random(args.seed * 1000003 + index)
        source = files[index % len(files)]
        data = mutate(originals[source], rng)
        base = "%06d_%s" % (index, os.path.basename(source))
        path = os.path.join(work, base)
        with open(path, "wb") as fh:
            fh.write(data)
        # Every third copy also seeks while playing, every fifth starts past the beginning.
        play = [args.mkvsplit, "play", path, "--packets"]
        if index % 3 == 1:
            play += ["--seek-at", "0.2:%d" % rng.randint(0, 5)]
        if index % 5 == 2:
            play += ["--start", str(rng.randint(1, 4))]
        results = []
        for command in ([args.mkvsplit, "info", path, "--verbose"], play):
            verdict, status, text = run_one(command, args.timeout)
            results.append((command, verdict, status, text))
        bad = [r for r in results if r[1] is not None]
        with lock:
            counts["copies"] += 1
            for _, verdict, status, _ in results:
                counts["runs"] += 1
                key = verdict or "status %d" % status
                counts[key] = counts.get(key, 0) + 1
            if counts["copies"] % 1000 == 0:
                print("mutate: %d copies, %d failing" % (counts["copies"], len(failures)), flush=True)
            if bad:
                kept = os.path.join(failures_dir, base)
                shutil.copyfile(path, kept)
                with open(kept + ".log", "w") as log:
                    log.write("source %s seed %d index %d\n" % (source, args.seed, index))
                    for command, verdict, status, text in bad:
                        log.write("\n$ %s\n%s (status %s)\n%s\n" % (" ".join(command), verdict, status, text[-20000:]))
                failures.append((index, base, [r[1] for r in bad]))
                print("FAIL %s: %s" % (base, ", ".join(r[1] for r in bad)), flush=True)
        os.remove(path)

    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        list(pool.map(one, range(args.first, args.first + args.count)))
    shutil.rmtree(work, ignore_errors=True)
    elapsed = time.monotonic() - started
    summary = ", ".join("%s: %d" % (k, v) for k, v in sorted(counts.items()))
    print("mutate: %d files of %d sources, seed %d, %.0f s: %s" % (counts["copies"], len(files), args.seed,
                                                                elapsed, summary))
    if failures:
        print("mutate: %d failing copies kept in %s" % (len(failures), failures_dir))
        return 1
    if not args.out:
        shutil.rmtree(out, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
