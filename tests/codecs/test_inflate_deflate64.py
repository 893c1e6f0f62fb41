"""Deflate64: members of 7-Zip-made archives (shared fixtures and archives
made at test time) and hand-made streams using length code 285 with its 16
extra bits and distance codes 30 and 31, checked against their expected
bytes.  The same hand-made streams read as plain deflate give 258-byte
matches or are rejected."""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

from deflate_writer import BitWriter, FixedBlock, stored_block
from inflate_support import Tool

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import skip_notice  # noqa: E402


def members(path):
    """(name, method, crc, size, raw data) of every member, read from the
    local headers that the central directory points to."""
    with open(path, 'rb') as f:
        blob = f.read()
    result = []
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            off = info.header_offset
            assert blob[off:off + 4] == b'PK\x03\x04'
            name_len, extra_len = struct.unpack('<HH', blob[off + 26:off + 30])
            start = off + 30 + name_len + extra_len
            result.append((info.filename, info.compress_type, info.CRC, info.file_size,
                           blob[start:start + info.compress_size]))
    return result


def expand(ops):
    """Reference expansion of literal/match operations over a 64 KiB window
    that starts as zeros (the tool's window starts cleared)."""
    out = bytearray()
    for op in ops:
        if isinstance(op, int):
            out.append(op)
        else:
            length, distance = op
            for _ in range(length):
                out.append(out[-distance] if distance <= len(out) else 0)
    return bytes(out)


def fixed_stream(ops, deflate64, prefix=b''):
    w = BitWriter()
    if prefix:
        stored_block(w, prefix, last=False)
    blk = FixedBlock(w, last=True, deflate64=deflate64)
    for op in ops:
        if isinstance(op, int):
            blk.literal(op)
        else:
            blk.match(*op)
    blk.end()
    return w.data()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tool', required=True)
    ap.add_argument('--source', required=True)
    args = ap.parse_args()
    tool = Tool(args.tool)
    failures = []
    checked = [0]

    def check(label, stream, want, deflate64=True, modes=None, want_rc=0):
        for mode in modes or [dict(memory=len(want) + 8, want_output=True), dict(offset=0),
                              dict(offset=8190), dict(offset=4321)]:
            checked[0] += 1
            rc, size, crc, consumed, output, _ = tool.run(stream, deflate64=deflate64, **mode)
            if rc != want_rc or (want_rc == 0 and (size != len(want) or crc != zlib.crc32(want)
                                                   or (output is not None and output != want))):
                failures.append('%s %r: result %d size %d' % (label, mode, rc, size))

    # Shared fixtures made by 7-Zip.
    fixtures = os.path.join(args.source, 'tests', 'fixtures', 'shared')
    for rel in ('deflate64_7zz.zip', os.path.join('third_party', 'lorem-ipsum-deflate64.zip')):
        for name, method, crc, size, data in members(os.path.join(fixtures, rel)):
            if method != 9:
                continue
            for mode in (dict(memory=size), dict(offset=0), dict(offset=7777)):
                checked[0] += 1
                rc, got_size, got_crc, consumed, _, _ = tool.run(data, deflate64=True, **mode)
                if (rc, got_size, got_crc) != (0, size, crc) or consumed != len(data):
                    failures.append('%s/%s %r: result %d size %d crc %08x consumed %d' %
                                    (rel, name, mode, rc, got_size, got_crc, consumed))

    # Archives made now by 7-Zip, with matches reaching back up to 64 KiB.
    rnd = random.Random(64)
    if shutil.which('7zz'):
        with tempfile.TemporaryDirectory() as tmp:
            block = rnd.randbytes(60000)
            files = {
                'far.bin': block + rnd.randbytes(3000) + block + block[::-1] + block,
                'text.txt': b''.join(b'line %d of %s\n' % (i, b'abcdefghij' * (i % 13))
                                     for i in range(30000)),
                'runs.bin': b''.join(bytes([i & 255]) * (i % 700) for i in range(2000)),
                'empty.bin': b'',
            }
            for name, content in files.items():
                with open(os.path.join(tmp, name), 'wb') as f:
                    f.write(content)
            archive = os.path.join(tmp, 'made.zip')
            subprocess.run(['7zz', 'a', '-tzip', '-mm=Deflate64', '-mx=9', archive] +
                           sorted(files), cwd=tmp, check=True, stdout=subprocess.DEVNULL)
            for name, method, crc, size, data in members(archive):
                if method != 9:
                    continue
                check('7zz ' + name, data, files[name])
    else:
        failure = skip_notice.cannot_run('deflate64 archives made by 7zz at test time',
                                         '7zz not found')
        if failure:
            failures.append(failure)

    # Length code 285: 3 + 16 extra bits in deflate64.
    for length in (259, 1000, 65535, 65536, 65538):
        ops = [0x41, 0x42, 0x43, (length, 3), 0x44]
        check('285 length %d' % length, fixed_stream(ops, True), expand(ops))
    # A 65538-byte match starting just before the window end wraps twice.
    ops = [7] + [(258, 1)] * 253 + [0x55] * 50 + [(65538, 7)] + [0x66]
    check('285 across the window end', fixed_stream(ops, True), expand(ops))
    # Distance codes 30 and 31: distances up to 65536 (the byte at the same
    # window position).
    body = bytes(rnd.randrange(256) for _ in range(65536))
    for distance in (32769, 40000, 49153, 65535, 65536):
        ops = list(body) + [(300, distance), (5, 1)]
        check('distance %d' % distance, fixed_stream(ops, True), expand(ops),
              modes=[dict(memory=70000, want_output=True), dict(offset=100)])
    # Matches of up to 258 bytes from the previous round of the window, with
    # the source close ahead of the destination (65536 - distance below the
    # length) or far enough ahead, followed by enough literals that the
    # decoder's fast path takes them.
    ops = list(body)
    for distance in (65526, 65336, 65520, 49153, 65536, 65535, 40000):
        for length in (3, 15, 16, 17, 100, 258):
            ops += [(length, distance), 0x5A]
    ops += list(body[:64])
    check('short matches from the previous round', fixed_stream(ops, True), expand(ops),
          modes=[dict(memory=70000 + 8000, want_output=True), dict(offset=100)])
    # The same bits as plain deflate: 285 is a 258-byte match without extra
    # bits, so this stream (285, 16 bits, distance) no longer means the same.
    ops = [0x41, (258, 1), 0x42]
    check('deflate 285', fixed_stream(ops, False), expand(ops), deflate64=False)
    # Distance code 30 is invalid in deflate.
    ops = list(body[:40000]) + [(10, 40000)]
    check('deflate distance code 30', fixed_stream(ops, True), b'', deflate64=False,
          modes=[dict(memory=70000)], want_rc=1)

    for f in failures:
        print('FAIL', f)
    print('%d checks, %d failed' % (checked[0], len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
