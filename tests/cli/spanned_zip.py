"""Writes spanned ZIP sets (name.z01 ... name.zNN, then name.zip).

The archive is laid out as one byte stream that begins with the spanning
signature, then cut into disks of a fixed size; the disk that holds the
start of the end record is the last one and keeps everything after it.
Every offset written into the headers is relative to the disk holding the
record it points at, with that disk's number beside it, as a spanning
writer records them: local header offsets and disk numbers in the
central headers, the directory's start disk and offset and the entry
counts in the end record.  Members are stored or deflated.  Options: an
archive comment; the last disk holding the end records alone (the disks
before it cut at the disk size, the one before it shorter); Zip64 end
records, the classic record's fields all escaped, so that only the Zip64
locator tells the number of disks; a central header naming another disk
than its member's.
"""

import struct
import zlib

SPANNING_SIGNATURE = b"PK\x07\x08"
DOS_TIME = (2021 - 1980) << 25 | 5 << 21 | 17 << 16 | 12 << 11 | 34 << 5 | 28 // 2


def _deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def spanned_parts(members, disk_size, base="set", comment=b"", end_alone=False, zip64=False,
                  disk_of=None):
    """{file name: bytes} of the set holding members, a list of
    (name, data[, method]) with method 0 (stored) or 8 (deflated, the
    default).  disk_of: {member name: disk number written into its central
    header instead of its own}."""
    stream = bytearray(SPANNING_SIGNATURE)
    placed = []
    for member in members:
        name, data = member[0], member[1]
        method = member[2] if len(member) > 2 else 8
        packed = data if method == 0 else _deflate(data)
        crc = zlib.crc32(data)
        position = len(stream)
        stream += struct.pack("<4sHHHIIIIHH", b"PK\x03\x04", 20, 0, method, DOS_TIME, crc,
                              len(packed), len(data), len(name), 0)
        stream += name.encode() + packed
        placed.append((name, method, crc, len(packed), len(data), position))

    cd_position = len(stream)
    for name, method, crc, packed_size, size, position in placed:
        stream += struct.pack("<4sHHHHIIIIHHHHHII", b"PK\x01\x02", 0x031E, 20, 0, method,
                              DOS_TIME, crc, packed_size, size, len(name), 0, 0,
                              (disk_of or {}).get(name, position // disk_size), 0,
                              0o100644 << 16, position % disk_size)
        stream += name.encode()
    cd_size = len(stream) - cd_position

    end_position = len(stream)
    last_disk = end_position // disk_size
    if end_alone:
        last_disk = (end_position + disk_size - 1) // disk_size
    last_start = end_position if end_alone else last_disk * disk_size
    cd_disk = cd_position // disk_size
    # Central headers that start on the last disk.
    on_last_disk = 0
    offset = cd_position
    for name, *_ in placed:
        if offset >= last_start:
            on_last_disk += 1
        offset += 46 + len(name)
    if zip64:
        stream += struct.pack("<4sQHHIIQQQQ", b"PK\x06\x06", 44, 0x031E, 45, last_disk, cd_disk,
                              on_last_disk, len(placed), cd_size, cd_position % disk_size)
        stream += struct.pack("<4sIQI", b"PK\x06\x07", last_disk, end_position - last_start,
                              last_disk + 1)
        stream += struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                              0xFFFFFFFF, 0xFFFFFFFF, len(comment))
    else:
        stream += struct.pack("<4sHHHHIIH", b"PK\x05\x06", last_disk, cd_disk, on_last_disk,
                              len(placed), cd_size, cd_position % disk_size, len(comment))
    stream += comment

    parts = {}
    for disk in range(last_disk + 1):
        start = disk * disk_size
        end = len(stream) if disk == last_disk else min(start + disk_size, last_start)
        if disk == last_disk:
            start = last_start
        suffix = "zip" if disk == last_disk else f"z{disk + 1:02d}"
        parts[f"{base}.{suffix}"] = bytes(stream[start:end])
    return parts
