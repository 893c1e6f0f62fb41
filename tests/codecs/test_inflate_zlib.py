"""Differential test: streams made by Python's zlib (raw deflate) decode to
the same bytes with inflate_tool, in memory mode and through the archive
input with 8 KiB refills at varying positions, and the decoder consumes
exactly the stream's bytes even when other bytes follow it."""
import argparse
import random
import sys
import zlib

from inflate_support import Tool, raw_deflate


def datasets():
    rnd = random.Random(20261224)
    words = [bytes(rnd.choice(b'abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(1, 9)))
             for _ in range(400)]
    text = b' '.join(rnd.choice(words) for _ in range(60000))
    block = rnd.randbytes(30000)
    records = b''.join(b'%08d:%s;' % (i, rnd.choice(words)) + bytes([i & 0xFF, 0, 0, i >> 8 & 0xFF])
                       for i in range(20000))
    return [
        ('empty', b''),
        ('one byte', b'x'),
        ('repetitive', b'abc' * 50000),
        ('zeros', bytes(200000)),
        ('incompressible', rnd.randbytes(100000)),
        ('text', text),
        ('records', records),
        # Matches reaching back nearly 32 KiB, across the 64 KiB window end.
        ('long distances', block + rnd.randbytes(2000) + block + block[:20000] + block),
        ('window 65536', text[:65536]),
        ('window 65535', text[:65535]),
        ('window 65537', text[:65537]),
        ('two windows', text[:131072]),
        ('short periods', b''.join(bytes([i % 7 + 1]) * (i % 30 + 1) + b'xy' * (i % 9)
                                   for i in range(9000))),
    ]


def streams(name, data):
    for level in range(10):
        yield '%s level %d' % (name, level), raw_deflate(data, level)
    for strategy, label in ((zlib.Z_FILTERED, 'filtered'), (zlib.Z_HUFFMAN_ONLY, 'huffman only'),
                            (zlib.Z_RLE, 'rle'), (zlib.Z_FIXED, 'fixed')):
        yield '%s %s' % (name, label), raw_deflate(data, 6, strategy=strategy)
    if len(data) > 1000:
        for wbits in range(-15, -8):
            yield '%s wbits %d' % (name, wbits), raw_deflate(data, 9, wbits=wbits, memlevel=9)
        yield '%s memlevel 1' % name, raw_deflate(data, 6, memlevel=1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tool', required=True)
    ap.add_argument('--source')
    args = ap.parse_args()
    tool = Tool(args.tool)
    rnd = random.Random(7)
    failures = 0
    checked = 0
    for name, data in datasets():
        want_crc = zlib.crc32(data)
        for label, stream in streams(name, data):
            # Junk after the stream must not be consumed.
            tail = bytes(rnd.randrange(256) for _ in range(rnd.randint(0, 12)))
            modes = [dict(memory=len(data), want_output=True),
                     dict(offset=0), dict(offset=rnd.randrange(1, 8192)),
                     dict(offset=8192 - rnd.randint(1, 16))]
            for mode in modes:
                checked += 1
                rc, size, crc, consumed, output, _ = tool.run(stream + tail, **mode)
                problems = []
                if rc != 0:
                    problems.append('result %d' % rc)
                if size != len(data) or crc != want_crc:
                    problems.append('size %d crc %08x, want %d %08x' % (size, crc, len(data), want_crc))
                if output is not None and output != data:
                    problems.append('bytes differ')
                if consumed != len(stream):
                    problems.append('consumed %d of %d' % (consumed, len(stream)))
                if problems:
                    failures += 1
                    print('FAIL %s %r: %s' % (label, mode, '; '.join(problems)))
            # Too little room in memory mode ends with the hand-off result 50.
            if data:
                checked += 1
                rc = tool.run(stream, memory=len(data) - 1)[0]
                if rc != 50:
                    failures += 1
                    print('FAIL %s: room %d gave %d, want 50' % (label, len(data) - 1, rc))
    print('%d checks, %d failed' % (checked, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
