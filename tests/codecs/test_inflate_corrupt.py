"""Random corruption of many deflate and deflate64 streams: every damaged
copy must end in result 0 (wrong output is possible), 1 or 2, or 50 when it
expands beyond the room given, never in a crash, a hang or a read past the
input (the tool puts an inaccessible page right after it)."""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import zlib

from deflate_writer import BitWriter, FixedBlock
from inflate_support import raw_deflate
from test_inflate_deflate64 import members


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tool', required=True)
    ap.add_argument('--source', required=True)
    ap.add_argument('--cases', type=int, default=6000)
    args = ap.parse_args()
    rnd = random.Random(99)
    text = b' '.join(b'word%d' % rnd.randrange(3000) for _ in range(8000))
    deflate = [raw_deflate(text, 6), raw_deflate(text, 1), raw_deflate(text, 9, wbits=-9),
               raw_deflate(text, 6, strategy=zlib.Z_FIXED), raw_deflate(text, 6, strategy=zlib.Z_RLE),
               raw_deflate(rnd.randbytes(3000), 0), raw_deflate(b'ab' * 3000, 9),
               raw_deflate(rnd.randbytes(20000) * 2, 6)]
    d64 = []
    fixtures = os.path.join(args.source, 'tests', 'fixtures', 'shared')
    for rel in ('deflate64_7zz.zip', os.path.join('third_party', 'lorem-ipsum-deflate64.zip')):
        d64 += [m[4] for m in members(os.path.join(fixtures, rel)) if m[1] == 9]
    w = BitWriter()
    blk = FixedBlock(w, deflate64=True)
    for b in b'deflate64 ':
        blk.literal(b)
    blk.match(65538, 10).match(300, 40000).match(20, 65536).end()
    d64.append(w.data())
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for label, group, flag in (('deflate', deflate, []), ('deflate64', d64 + deflate, ['--deflate64'])):
            paths = []
            for i, stream in enumerate(group):
                path = os.path.join(tmp, '%s%d' % (label, i))
                with open(path, 'wb') as f:
                    f.write(stream)
                paths.append(path)
            for seed in (1, 2, 3):
                proc = subprocess.run([args.tool] + flag + ['--corrupt', str(args.cases // 3),
                                       '--seed', str(seed)] + paths,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
                print(label, 'seed', seed, proc.stdout.decode(errors='replace').strip())
                if proc.returncode != 0:
                    failures += 1
                    print('FAIL %s seed %d: exit %d' % (label, seed, proc.returncode))
    print('%d failed' % failures)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
