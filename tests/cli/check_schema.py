#!/usr/bin/env python3
"""Every JSON output of mkvsplit against the schema that docs/CLI.md documents.

Runs `info --json --verbose` over the test media, `frames --json` and `play --json` over an
even spread of them, and all of these and `info --json` over the sample and over files made here with names and titles that are not valid UTF-8 and hold control
characters, and validates each document (info) or line (frames, play) against the schema's
`info`, `frames_line` and `play_line`. The same odd files through `info` in text: valid UTF-8,
no control character but the newlines.

Usage: check_schema.py MKVSPLIT CLI_MD SAMPLE [MEDIA_DIR...]
Prints one line per problem; exit status 1 when there is one.
"""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import jsonschema

MATROSKA = ('.mkv', '.mka', '.mks', '.webm')
# Files of the media folders that play --json and frames --json go through besides info (the
# rest of the media only through info, so that the check stays cheap).
PLAYED_LIMIT = 16


def load_schema(path):
    with open(path, encoding='utf-8') as f:
        text = f.read()
    match = re.search(r'```json schema\n(.*?)\n```', text, re.S)
    if not match:
        raise SystemExit('%s: no ```json schema block' % path)
    return json.loads(match.group(1))


def validator(schema, name):
    sub = dict(schema)
    sub['$ref'] = '#/$defs/' + name
    cls = jsonschema.validators.validator_for(schema)
    return cls(sub)


def odd_files(sample, folder):
    """Copies of the sample whose title, track name and file name are not valid UTF-8 and hold
    control characters (the same length as what they replace)."""
    with open(sample, 'rb') as f:
        data = f.read()
    title = b'Norvane sample'
    odd_title = b'Nor\xff\xfe\n\x1b[31mlex'
    name = b'English'
    odd_name = b'E\n\x1b[1m\xc3'
    assert len(odd_title) == len(title) and len(odd_name) == len(name)
    assert data.count(name) == 1 and data.count(title) >= 1
    patched = data.replace(title, odd_title).replace(name, odd_name)
    paths = []
    for file_name in (b'titles.mkv', b'bad\xff\x1b[7mname\x07.mkv', b'-dash\xe9.mkv'):
        path = os.path.join(os.fsencode(folder), file_name)
        with open(path, 'wb') as f:
            f.write(patched)
        paths.append(path)
    return paths


def media_files(folders):
    found = []
    for folder in folders:
        for root, _, files in os.walk(folder):
            for name in sorted(files):
                if name.endswith(MATROSKA):
                    found.append(os.path.join(root, name))
    return sorted(found)


def run(mkvsplit, args):
    try:
        done = subprocess.run([mkvsplit] + args, capture_output=True, timeout=300)
    except subprocess.TimeoutExpired:
        return None, b'', b'timeout'
    return done.returncode, done.stdout, done.stderr


def check_json(mkvsplit, path, args, check, lines):
    shown = os.fsdecode(path)
    status, out, err = run(mkvsplit, args + ['--', path])
    if status == 1 and not out:
        return []  # a file that does not open prints nothing on stdout (the test media hold some)
    if status != 0:
        return ['%s %s: exit %s: %s' % (' '.join(args), shown, status, err.decode(errors='replace').strip()[:200])]
    problems = []
    try:
        text = out.decode('utf-8')
    except UnicodeDecodeError as e:
        return ['%s %s: not UTF-8: %s' % (' '.join(args), shown, e)]
    documents = text.splitlines() if lines else [text]
    for number, document in enumerate(documents, 1):
        try:
            value = json.loads(document)
        except ValueError as e:
            problems.append('%s %s: line %d is not JSON: %s' % (' '.join(args), shown, number, e))
            continue
        for error in check.iter_errors(value):
            where = '/'.join(str(p) for p in error.absolute_path)
            problems.append('%s %s: line %d at /%s: %s' % (' '.join(args), shown, number, where,
                                                           error.message[:200]))
            break
    return problems


def check_text(mkvsplit, path):
    status, out, err = run(mkvsplit, ['info', '--', path])
    shown = os.fsdecode(path)
    if status != 0:
        return ['info %s: exit %s: %s' % (shown, status, err.decode(errors='replace').strip())]
    problems = []
    try:
        text = out.decode('utf-8')
    except UnicodeDecodeError as e:
        return ['info %s: text output not UTF-8: %s' % (shown, e)]
    bad = sorted({hex(ord(c)) for c in text if (ord(c) < 0x20 and c != '\n') or ord(c) == 0x7f})
    if bad:
        problems.append('info %s: raw control characters in the text: %s' % (shown, ' '.join(bad)))
    for want in ('  title: Nor\ufffd\ufffd\\n\\x1b[31mlex\n', '  name: E\\n\\x1b[1m\ufffd\n'):
        if want not in text:
            problems.append('info %s: no line %r' % (shown, want))
    return problems


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    mkvsplit, cli_md, sample = sys.argv[1:4]
    schema = load_schema(cli_md)
    jsonschema.validators.validator_for(schema).check_schema(schema)
    info, play, frames = (validator(schema, n) for n in ('info', 'play_line', 'frames_line'))
    folder = tempfile.mkdtemp(prefix='nv-schema.')
    try:
        odd = odd_files(sample, folder)
        media = media_files(sys.argv[4:])
        # An even spread of the media folders (the media are listed folder by folder).
        played = [sample] + odd + media[::max(1, len(media) // PLAYED_LIMIT)]
        jobs = []
        for path in [sample] + odd:
            jobs.append((path, ['info', '--json'], info, False))
        for path in [sample] + odd + media:
            jobs.append((path, ['info', '--json', '--verbose'], info, False))
        for path in played:
            jobs.append((path, ['frames', '--json'], frames, True))
            jobs.append((path, ['play', '--json'], play, True))
        problems = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            futures = [pool.submit(check_json, mkvsplit, *job) for job in jobs]
            futures += [pool.submit(check_text, mkvsplit, path) for path in odd]
            for future in futures:
                problems += future.result()
        for problem in problems:
            print(problem)
        print('%d runs over %d files, %d problems' % (len(futures), len(media) + 1 + len(odd), len(problems)))
        return 1 if problems else 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
