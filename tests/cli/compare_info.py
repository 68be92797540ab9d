#!/usr/bin/env python3
"""Compares what two builds of mkvsplit print for `mkvsplit info` over a media folder.

Every file under the folders (the media, the test expectations beside them, files that are not
Matroska at all), a missing file and a folder, and damaged copies of the small Matroska files
(bytes overwritten in the head, cut at a random point), each with every option set below: the
standard output, the standard error and the exit status must be the same bytes.

Usage: tests/cli/compare_info.py OLD_MKVSPLIT NEW_MKVSPLIT FOLDER... [--damaged N] [--jobs J]
Prints the count of runs compared and every difference; exit status 1 when one differs.
"""
import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

OPTION_SETS = [
    [],
    ["--json"],
    ["--verbose"],
    ["--json", "--verbose"],
    ["--audio-lang", "jpn,eng", "--sub-lang", "eng", "--sub-mode", "forced"],
    ["--json", "--verbose", "--sub-mode", "off"],
]
MATROSKA = (".mkv", ".mka", ".mks", ".webm")


def run(mkvsplit, path, options):
    try:
        done = subprocess.run([mkvsplit, "info", path] + options, capture_output=True, timeout=120)
        return done.returncode, done.stdout, done.stderr
    except subprocess.TimeoutExpired:
        return "timeout", b"", b""


def damaged_copies(files, count, folder, seed):
    rng = random.Random(seed)
    made = []
    small = [f for f in files if f.endswith(MATROSKA) and os.path.getsize(f) <= 2 << 20]
    for source in small:
        data = open(source, "rb").read()
        for i in range(count):
            copy = bytearray(data)
            head = min(len(copy), 65536)
            for _ in range(rng.randint(1, 8)):
                copy[rng.randrange(head)] = rng.randrange(256)
            if rng.random() < 0.3:
                del copy[rng.randrange(len(copy)):]
            name = os.path.join(folder, "%s.%d%s" % (os.path.basename(source), i, os.path.splitext(source)[1]))
            with open(name, "wb") as out:
                out.write(copy)
            made.append(name)
    return made


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("folders", nargs="+")
    parser.add_argument("--damaged", type=int, default=0)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    files = []
    for folder in args.folders:
        for root, _, names in os.walk(folder):
            files.extend(os.path.join(root, n) for n in sorted(names))
    files.sort()
    with tempfile.TemporaryDirectory(prefix="nv_compare_info") as scratch:
        files += damaged_copies(files, args.damaged, scratch, args.seed)
        files += [os.path.join(scratch, "missing.mkv"), scratch]
        jobs = [(f, o) for f in files for o in OPTION_SETS]

        def compare(job):
            path, options = job
            return job, run(args.old, path, options), run(args.new, path, options)

        differ = 0
        failures = 0
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for (path, options), old, new in pool.map(compare, jobs):
                if old[0] != 0:
                    failures += 1
                if old != new:
                    differ += 1
                    print("DIFFERS: info %s %s (status %s / %s)" % (path, " ".join(options), old[0], new[0]))
    print("compared %d runs: %d files x %d option sets (%d runs exit non-zero); %d differ"
          % (len(jobs), len(files), len(OPTION_SETS), failures, differ))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
