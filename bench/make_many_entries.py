#!/usr/bin/env python3
"""Writes a ZIP archive with very many small stored entries, fast.

The archive is deterministic: entry i is named "dNNN/fNNNNNNN.txt" (a
thousand entries per directory), holds i % 4 bytes of "abc", has a fixed
DOS time and Unix attributes.  The bytes are written directly (zipfile is
far too slow for a million entries).  With more than 65,535 entries the
end record gets Zip64 escapes and a Zip64 end record and locator follow
the central directory; --no-zip64 writes the 16-bit count as it wraps
instead (what some old writers did).

Usage: make_many_entries.py OUT.zip [--entries N] [--no-zip64]
"""

import argparse
import struct
import zlib

DOS_TIME = (12 << 11) | (34 << 5) | (56 // 2)          # 12:34:56
DOS_DATE = ((2021 - 1980) << 9) | (3 << 5) | 4          # 2021-03-04
UNIX_FILE_ATTRIBUTES = (0o100644 << 16)


def entry_name(i):
    return b"d%03d/f%07d.txt" % (i // 1000, i)


def write_archive(path, count, zip64=True):
    contents = [b"abc"[:k] for k in range(4)]
    crcs = [zlib.crc32(c) & 0xFFFFFFFF for c in contents]
    local_part = struct.Struct("<4sHHHHHIIIHH")
    central_part = struct.Struct("<4sBBHHHHHIIIHHHHHII")
    central = []
    offset = 0
    with open(path, "wb") as out:
        chunk = []
        for i in range(count):
            name = entry_name(i)
            k = i % 4
            chunk.append(local_part.pack(b"PK\x03\x04", 10, 0, 0, DOS_TIME, DOS_DATE,
                                         crcs[k], k, k, len(name), 0))
            chunk.append(name)
            chunk.append(contents[k])
            central.append(central_part.pack(b"PK\x01\x02", 30, 3, 10, 0, 0,
                                             DOS_TIME, DOS_DATE, crcs[k], k, k,
                                             len(name), 0, 0, 0, 0,
                                             UNIX_FILE_ATTRIBUTES, offset))
            central.append(name)
            offset += 30 + len(name) + k
            if len(chunk) >= 30000:
                out.write(b"".join(chunk))
                chunk = []
        out.write(b"".join(chunk))
        cd_offset = offset
        cd_bytes = b"".join(central)
        out.write(cd_bytes)
        cd_size = len(cd_bytes)
        end_offset = cd_offset + cd_size
        entries16 = count
        if count > 0xFFFF:
            if zip64:
                out.write(struct.pack("<4sQHHIIQQQQ", b"PK\x06\x06", 44, 45, 45, 0, 0,
                                      count, count, cd_size, cd_offset))
                out.write(struct.pack("<4sIQI", b"PK\x06\x07", 0, end_offset, 1))
                entries16 = 0xFFFF
            else:
                entries16 = count & 0xFFFF
        out.write(struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, entries16, entries16,
                              cd_size, cd_offset, 0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--entries", type=int, default=1000000)
    parser.add_argument("--no-zip64", action="store_true")
    args = parser.parse_args()
    write_archive(args.out, args.entries, zip64=not args.no_zip64)


if __name__ == "__main__":
    main()
