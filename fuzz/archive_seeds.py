"""Small archives that the archive fuzz targets start from: stored and
deflate members, directories, a symbolic link, data descriptors, Zip64
records, extended-timestamp, Unix, Unicode Path and Zip64 extra fields,
comments, bytes before the archive, an empty archive, LZMA, XZ and
Zstandard members, each method behind the traditional encryption
(password SECRET), archives of 7zz with that encryption, the rich
archives of the Ortview cases, and the shared test fixtures.  Built with
Python's zipfile, zlib and lzma, the zstd and 7zz commands (left out when
missing), tests/tools/zipforge.py and tests/cli/central_zip.py.
"""
import io
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib


def _zipforge(source):
    sys.path.insert(0, os.path.join(source, 'tests', 'tools'))
    import zipforge  # noqa: E402
    return zipforge


def _deflate(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def _zipfile_archives():
    text = b''.join(b'line %d of the member text\n' % i for i in range(60))
    out = []
    for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        b = io.BytesIO()
        with zipfile.ZipFile(b, 'w', method) as z:
            z.writestr('a.txt', text)
            z.writestr('dir/', b'')
            z.writestr('dir/b.bin', bytes(range(256)) * 3)
            z.writestr('empty', b'')
            z.comment = b'archive comment'
        out.append(b.getvalue())
    # A symbolic link and a file written through a path beside it.
    b = io.BytesIO()
    with zipfile.ZipFile(b, 'w') as z:
        link = zipfile.ZipInfo('link')
        link.create_system = 3
        link.external_attr = 0o120777 << 16
        z.writestr(link, '../../outside')
        z.writestr('link/escape.txt', b'x')
        z.writestr('out/through.txt', b'x')
        z.writestr('abs/through.txt', b'x')
        z.writestr('inlink/inside.txt', b'x')
        z.writestr('file', b'replaces the link')
        d = zipfile.ZipInfo('sub/')
        d.create_system = 3
        d.external_attr = (0o40755 << 16) | 0x10
        z.writestr(d, b'')
        f = zipfile.ZipInfo('sub/file.txt')
        f.create_system = 3
        f.external_attr = 0o100600 << 16
        z.writestr(f, b'mode 600\n')
    out.append(b.getvalue())
    # Zip64 records written by zipfile itself.
    b = io.BytesIO()
    with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as z:
        with z.open('z64.txt', 'w', force_zip64=True) as f:
            f.write(text)
    out.append(b.getvalue())
    # An empty archive.
    b = io.BytesIO()
    with zipfile.ZipFile(b, 'w'):
        pass
    out.append(b.getvalue())
    return out


def _forged_archives(zf):
    text = b''.join(b'forged line %d\n' % i for i in range(40))
    ut_central = zf.extra_block(0x5455, struct.pack('<BI', 3, 1700000000))
    ut_local = zf.extra_block(0x5455, struct.pack('<BII', 3, 1700000000, 1700000100))
    ux_old = zf.extra_block(0x5855, struct.pack('<IIHH', 1600000000, 1600000100, 1000, 100))
    ux_new = zf.extra_block(0x7875, struct.pack('<BBIBI', 1, 4, 1000, 4, 100))
    ux_ids = zf.extra_block(0x7855, struct.pack('<HH', 1000, 100))
    name = 'caf\xe9.txt'.encode('latin-1')
    upath = zf.extra_block(0x7075, struct.pack('<BI', 1, zf.crc32(name)) + 'café.txt'.encode('utf-8'))
    members = [
        zf.Member('plain.txt', text, 0, data=text, local_extra=ut_local + ux_new,
                  central_extra=ut_central + ux_ids),
        zf.Member('deflated.txt', _deflate(text), 8, data=text, descriptor='sig',
                  local_extra=ux_old, central_extra=ux_old),
        zf.Member('nosig.txt', _deflate(text, 1), 8, data=text, descriptor='nosig'),
        zf.Member(name, b'unicode\n', 0, data=b'unicode\n', central_extra=upath, local_extra=upath),
        zf.Member('big.bin', _deflate(text * 3), 8, data=text * 3, zip64=True, comment=b'zip64 member'),
        zf.Member('DIR/', b'', 0, data=b'', host='fat', mode=0),
        zf.Member('DIR\\FAT.TXT', b'fat\r\n', 0, data=b'fat\r\n', host='fat'),
    ]
    out = [zf.write_zip(members, comment=b'forged archive')]
    out.append(zf.write_zip(members[:3], prefix=b'#!/bin/sh\nexit 0\n' * 4))
    out.append(zf.write_zip(members[1:2], zip64_end=True))
    secret = zf.Member('secret.txt', text, 0, data=text, password=b'pw')
    out.append(zf.write_zip([secret]))
    return out


def _zstd(data):
    try:
        return subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE,
                              check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None


def _method_archives(zf):
    """LZMA (14), XZ (95) and Zstandard (93) members, plain and encrypted,
    with and without a data descriptor."""
    text = b''.join(b'method line %d\n' % i for i in range(80))
    lz = zipfile.LZMACompressor()
    payloads = [(14, lz.compress(text) + lz.flush(), 0x0002),
                (95, lzma.compress(text, format=lzma.FORMAT_XZ), 0)]
    frame = _zstd(text)
    if frame is not None:
        payloads.append((93, frame, 0))
    out = []
    for method, payload, flags in payloads:
        plain = zf.Member('m%d.txt' % method, payload, method, data=text, flags=flags,
                          version_needed=63)
        described = zf.Member('d%d.txt' % method, payload, method, data=text, flags=flags,
                              version_needed=63, descriptor='sig')
        secret = zf.Member('s%d.txt' % method, payload, method, data=text, flags=flags,
                           version_needed=63, password=b'SECRET')
        out.append(zf.write_zip([plain, described, secret]))
    # Stored and deflate behind the encryption, one with a descriptor (the
    # time is the check byte then).
    out.append(zf.write_zip([
        zf.Member('c.txt', text, 0, data=text, password=b'SECRET'),
        zf.Member('c.def', _deflate(text), 8, data=text, password=b'SECRET', descriptor='sig'),
        zf.Member('c.pw', text, 0, data=text, password=b'pw')]))
    return out


def _7zz_archives():
    """7zz's own traditional encryption over deflate, stored and LZMA."""
    if shutil.which('7zz') is None:
        return []
    out = []
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, 'a.txt'), 'wb') as f:
            f.write(b''.join(b'7zz line %d\n' % i for i in range(150)))
        for method in ('Deflate', 'Copy', 'LZMA'):
            path = os.path.join(work, method + '.zip')
            subprocess.run(['7zz', 'a', '-tzip', '-pSECRET', '-mem=ZipCrypto', '-mm=' + method,
                            path, 'a.txt'], cwd=work, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
            if os.path.exists(path):
                with open(path, 'rb') as f:
                    out.append(f.read())
    return out


def _ortview_archives(source):
    """The archives the Ortview cases write (attributes, marks, methods,
    ratios, dates, the full report), through their own writers."""
    cli = os.path.join(source, 'tests', 'cli')
    sys.path[:0] = [cli, os.path.join(cli, 'cases')]
    try:
        import ortview  # noqa: E402
    except Exception:  # the cases need what the suite needs; seeds do not
        return []
    out = []
    with tempfile.TemporaryDirectory() as work:
        for name in sorted(vars(ortview)):
            write = getattr(ortview, name)
            if not name.endswith('_ZIP') or not callable(write):
                continue
            path = os.path.join(work, name)
            try:
                write(path)
            except Exception:
                continue
            with open(path, 'rb') as f:
                data = f.read()
            if len(data) <= 20000:
                out.append(data)
    return out


def _fixtures(source):
    out = []
    root = os.path.join(source, 'tests', 'fixtures', 'shared')
    for base, _, files in os.walk(root):
        for f in sorted(files):
            if f.lower().endswith('.zip'):
                with open(os.path.join(base, f), 'rb') as h:
                    data = h.read()
                if len(data) <= 20000:
                    out.append(data)
    return out


def archives(source):
    """Every seed archive, smallest first."""
    zf = _zipforge(source)
    found = (_zipfile_archives() + _forged_archives(zf) + _method_archives(zf) + _7zz_archives()
             + _ortview_archives(source) + _fixtures(source))
    return sorted(found, key=len)


def write_seeds(out, seeds):
    os.makedirs(out, exist_ok=True)
    for i, data in enumerate(seeds):
        with open(os.path.join(out, 'seed%03d' % i), 'wb') as f:
            f.write(data)
