"""Seeds for fuzz_extra_fields: the extra fields (central and local) and
names of the seed archives' members, behind option bytes, a DOS stamp and
the name length, and a few hand-made fields."""
import os
import struct
import sys
import zipfile
import io

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive_seeds import archives, write_seeds  # noqa: E402


def fields(data):
    """(name, central extra, local extra, dos) of every member."""
    try:
        z = zipfile.ZipFile(io.BytesIO(data))
    except (zipfile.BadZipFile, ValueError, struct.error):
        return
    for info in z.infolist():
        off = info.header_offset
        local = b''
        if data[off:off + 4] == b'PK\3\4':
            n, e = struct.unpack('<HH', data[off + 26:off + 30])
            local = data[off + 30 + n:off + 30 + n + e]
        d = info.date_time
        dos = ((d[0] - 1980) << 25) | (d[1] << 21) | (d[2] << 16) | (d[3] << 11) | (d[4] << 5) | (d[5] // 2)
        yield info.orig_filename.encode('cp437', 'replace')[:255], info.extra, local, dos


def seed(control, more, dos, name, extra):
    return bytes([control, more]) + struct.pack('<I', dos & 0xFFFFFFFF) + bytes([len(name)]) + name + extra


if __name__ == '__main__':
    seeds = []
    for data in archives(sys.argv[1]):
        for name, central, local, dos in fields(data):
            if central:
                seeds.append(seed(0x01, 0x01, dos, name, central))
                seeds.append(seed(0x79, 0x00, dos, name, central))
            if local:
                seeds.append(seed(0x06, 0x21, dos, name, local))
    block = lambda tag, payload: struct.pack('<HH', tag, len(payload)) + payload
    z64 = block(1, struct.pack('<QQQI', 5, 6, 7, 8))
    seeds.append(seed(0x79, 0x01, 0x00210000, b'n', z64))
    seeds.append(seed(0x1B, 0x01, 0x00210000, b'n', z64[:-9]))
    seeds.append(seed(0x04, 0x08, 0, b'', block(0x5455, struct.pack('<Biii', 7, -5, -6, -7))))
    seeds.append(seed(0x84, 0x41, 0, 'é'.encode(), block(0x7075, b'\x01\0\0\0\0')))
    write_seeds(sys.argv[2], seeds)
