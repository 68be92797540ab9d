"""The media types mkvsplit info offers on the codecs media (make_codecs.sh): every video and
audio track has the subtype of its codec and supported encodings, and a Video and an Audio output
pin exist wherever the file has both kinds."""
import argparse
import json
import os
import subprocess
import sys

SUBTYPES = {'V_VP9': 'MEDIASUBTYPE_VP90', 'V_MPEGH/ISO/HEVC': 'MEDIASUBTYPE_HEVC',
            'V_AV1': 'MEDIASUBTYPE_AV01', 'A_OPUS': 'MEDIASUBTYPE_OPUS'}


def check(path, mkvsplit):
    out = subprocess.run([mkvsplit, 'info', path, '--json'], capture_output=True, text=True,
                         timeout=60)
    if out.returncode != 0:
        return ['info exited %d: %s' % (out.returncode, out.stderr.strip())]
    info = json.loads(out.stdout)
    problems = []
    kinds = set()
    for track in info['tracks']:
        if track['type_name'] not in ('video', 'audio'):
            continue
        kinds.add(track['type_name'])
        types = (track.get('media_types') or {}).get('types') or []
        subtype = types[0]['subtype'] if types else None
        want = SUBTYPES.get(track.get('codec_id'))
        if not track['encodings_supported']:
            problems.append('track %d: encodings unsupported' % track['number'])
        if want and subtype != want:
            problems.append('track %d (%s): subtype %s, expected %s' % (
                track['number'], track['codec_id'], subtype, want))
        if not subtype or subtype == 'GUID_NULL':
            problems.append('track %d (%s): no subtype' % (track['number'], track['codec_id']))
    pins = {p['name'] for p in info['output_pins']}
    for kind, pin in (('video', 'Video'), ('audio', 'Audio')):
        if kind in kinds and pin not in pins:
            problems.append('no %s pin' % pin)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--media', required=True)
    parser.add_argument('--mkvsplit', required=True)
    args = parser.parse_args()
    names = sorted(n for n in os.listdir(args.media)
                   if n.endswith(('.mkv', '.webm')) and '.tmp.' not in n)
    failed = 0
    for name in names:
        problems = check(os.path.join(args.media, name), args.mkvsplit)
        print('%s %s' % ('FAIL' if problems else 'ok', name))
        for p in problems:
            print('       ' + p)
        failed += bool(problems)
    print('%d passed, %d failed' % (len(names) - failed, failed))
    return 1 if failed or not names else 0


if __name__ == '__main__':
    sys.exit(main())
