"""Builds the inflate benchmark corpus: about 300 MB of this machine's own
files (headers and Python sources for text, programs and shared libraries
for executables, /usr/share/doc for documents), taken in a fixed sorted
order with a per-file cap, plus generated text, zipped with Python's
zipfile at deflate level 6.  The same machine gives the same archive.

usage: make_corpus.py OUTPUT.zip [TOTAL_MB]"""
import os
import random
import sys
import zipfile

SOURCES = [  # (directory, share of the total, suffixes or None for all)
    ('/usr/include', 0.20, ('.h', '.hpp', '')),
    ('/usr/lib/python3', 0.10, ('.py',)),
    ('/usr/lib/python3.11', 0.05, ('.py',)),
    ('/usr/bin', 0.20, None),
    ('/usr/lib/x86_64-linux-gnu', 0.25, ('.so', '.a')),
    ('/usr/share/doc', 0.10, None),
]
FILE_CAP = 12 << 20


def pick(directory, budget, suffixes):
    chosen, total = [], 0
    for root, dirs, files in os.walk(directory):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            if suffixes is not None and not (
                    any(name.endswith(x) for x in suffixes if x)
                    or ('.so' in suffixes and '.so.' in name)
                    or ('' in suffixes and '.' not in name)):
                continue
            size = os.path.getsize(path)
            if size == 0 or size > FILE_CAP or total + size > budget:
                continue
            chosen.append(path)
            total += size
            if total >= budget * 0.98:
                return chosen, total
    return chosen, total


def generated_text(size):
    rnd = random.Random(300)
    words = [''.join(rnd.choice('etaoinshrdlucmfwypvbgkjqxz') for _ in range(rnd.randint(1, 10)))
             for _ in range(5000)]
    out, n = [], 0
    while n < size:
        line = ' '.join(rnd.choice(words) for _ in range(rnd.randint(3, 16))) + '.\n'
        out.append(line)
        n += len(line)
    return ''.join(out).encode()[:size]


def main():
    out = sys.argv[1]
    total = int(sys.argv[2]) << 20 if len(sys.argv) > 2 else 300 << 20
    tmp = out + '.part'
    count = size = 0
    with zipfile.ZipFile(tmp, 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for directory, share, suffixes in SOURCES:
            files, got = pick(directory, int(total * share), suffixes)
            for path in files:
                z.write(path, path.lstrip('/'))
            count += len(files)
            size += got
        text = generated_text(total - size if total > size else 0)
        z.writestr('generated/text.txt', text)
        size += len(text)
        count += 1
    os.replace(tmp, out)
    print('%s: %d members, %.1f MB' % (out, count, size / 1e6))


if __name__ == '__main__':
    main()
