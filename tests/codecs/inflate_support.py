"""Runs inflate_tool on streams and parses its report."""
import os
import re
import subprocess
import tempfile
import zlib

REPORT = re.compile(rb'result=(\d+) size=(\d+) crc=([0-9a-f]{8}) consumed=(-?\d+)')


class Tool:
    def __init__(self, path):
        self.path = path
        self.dir = tempfile.TemporaryDirectory()
        self.count = 0

    def run(self, stream, deflate64=False, memory=None, offset=0, quiet=True, want_output=False):
        """Returns (result, size, crc, consumed, output or None, other text)."""
        self.count += 1
        src = os.path.join(self.dir.name, 's%d' % self.count)
        out = os.path.join(self.dir.name, 'o%d' % self.count)
        with open(src, 'wb') as f:
            f.write(stream)
        args = [self.path]
        if deflate64:
            args.append('--deflate64')
        if memory is not None:
            args += ['--memory', str(memory)]
        if offset:
            args += ['--offset', str(offset)]
        if quiet:
            args.append('--quiet')
        if want_output:
            args += ['--out', out]
        args.append(src)
        proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        m = REPORT.search(proc.stdout)
        if proc.returncode != 0 or m is None:
            raise AssertionError('tool failed (%d): %r %r' % (proc.returncode, proc.stdout, proc.stderr))
        output = None
        if want_output:
            with open(out, 'rb') as f:
                output = f.read()
            os.unlink(out)
        os.unlink(src)
        return (int(m.group(1)), int(m.group(2)), int(m.group(3), 16), int(m.group(4)), output,
                proc.stdout[:m.start()] + proc.stderr)


def raw_deflate(data, level=6, wbits=-15, strategy=zlib.Z_DEFAULT_STRATEGY, memlevel=8):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, memlevel, strategy)
    return c.compress(data) + c.flush()
