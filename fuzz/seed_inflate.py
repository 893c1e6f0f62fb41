"""Seeds for fuzz_inflate: the deflate and deflate64 member data of the
shared fixtures and a few streams made with zlib, each behind the control
byte that selects variant and input path."""
import os
import struct
import sys
import zipfile
import zlib


def member_data(path):
    with open(path, 'rb') as f:
        blob = f.read()
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            if info.compress_type not in (8, 9) or info.flag_bits & 1:
                continue
            off = info.header_offset
            n, e = struct.unpack('<HH', blob[off + 26:off + 30])
            start = off + 30 + n + e
            yield info.compress_type, blob[start:start + info.compress_size]


def main():
    source, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    fixtures = os.path.join(source, 'tests', 'fixtures', 'shared')
    seeds = []
    for root, _, files in os.walk(fixtures):
        for name in sorted(files):
            if name.lower().endswith('.zip'):
                try:
                    seeds += list(member_data(os.path.join(root, name)))
                except (zipfile.BadZipFile, NotImplementedError, struct.error):
                    pass
    text = b' '.join(b'seed%d' % (i % 97) for i in range(3000))
    for level in (0, 1, 6, 9):
        c = zlib.compressobj(level, zlib.DEFLATED, -15)
        seeds.append((8, c.compress(text) + c.flush()))
    c = zlib.compressobj(6, zlib.DEFLATED, -15, 8, zlib.Z_FIXED)
    seeds.append((8, c.compress(text) + c.flush()))
    for i, (method, data) in enumerate(seeds):
        for control in (0x0C, 0x0E | 0x50):
            control |= 1 if method == 9 else 0
            with open(os.path.join(out, 'seed%03d_%02x' % (i, control)), 'wb') as f:
                f.write(bytes([control]) + data[:200000])


if __name__ == '__main__':
    main()
