"""Small archives that the archive fuzz targets start from: stored and
deflate members, directories, a symbolic link, data descriptors, Zip64
records, extended-timestamp, Unix, Unicode Path and Zip64 extra fields,
comments, bytes before the archive, an empty archive, and the shared test
fixtures.  Built with Python's zipfile and zlib and tests/tools/zipforge.py.
"""
import io
import os
import struct
import sys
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
    found = _zipfile_archives() + _forged_archives(zf) + _fixtures(source)
    return sorted(found, key=len)


def write_seeds(out, seeds):
    os.makedirs(out, exist_ok=True)
    for i, data in enumerate(seeds):
        with open(os.path.join(out, 'seed%03d' % i), 'wb') as f:
            f.write(data)
