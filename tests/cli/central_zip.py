"""A small ZIP writer for listing tests: every central header field chosen.

build_zip(entries, ...) returns the bytes of an archive.  Each entry is a
dict; missing keys take the defaults below.  The local header repeats the
central values and the data bytes are written as given, so the archive is
well-formed unless the caller asks for lies (sizes, counts, junk).

    name      str or bytes
    data      bytes stored after the local header (default b"")
    method    compression method number (0)
    flags     general-purpose bits (0)
    crc       CRC-32 (default: of data)
    csize     compressed size (default: len(data))
    usize     uncompressed size (default: len(data))
    when      (year, month, day, hour, minute, second) (2021-03-04 12:34:56)
    dos       raw 32-bit DOS date/time word (overrides when)
    host      host system byte (3, Unix)
    version   version-made-by byte (30)
    attrs     external attributes (Unix 0644 file / 0755 directory)
    extra     central and local extra field bytes (b"")
    local_extra  local extra field bytes when they differ from extra
    comment   entry comment bytes (b"")
    needed    version-needed byte (20); needed_host its host byte (0)
    internal  internal attributes (0)
    disk      disk number on which the entry starts (0)
    offset    local header offset as stated (default: where it is)
"""

import struct
import zlib


def dos_word(when):
    year, month, day, hour, minute, second = when
    date = ((year - 1980) << 9) | (month << 5) | day
    time = (hour << 11) | (minute << 5) | (second // 2)
    return (date << 16) | time


def ut_extra(mtime):
    """Central extended-timestamp block holding a modification time."""
    return struct.pack("<HHBi", 0x5455, 5, 1, mtime)


def build_zip(entries, comment=b"", prefix=b"", total_entries=None, cd_size_delta=0,
              after_cd=b"", cd_offset=None):
    """total_entries overrides both end-record counts; after_cd is written
    between the central directory and the end record and counted in the
    central directory's size; cd_size_delta is added to the stated size;
    cd_offset overrides the stated offset."""
    local = bytearray()
    central = bytearray()
    for e in entries:
        name = e["name"].encode() if isinstance(e["name"], str) else e["name"]
        data = e.get("data", b"")
        crc = e.get("crc", zlib.crc32(data) & 0xFFFFFFFF)
        csize = e.get("csize", len(data))
        usize = e.get("usize", len(data))
        dos = e.get("dos", dos_word(e.get("when", (2021, 3, 4, 12, 34, 56))))
        method = e.get("method", 0)
        flags = e.get("flags", 0)
        extra = e.get("extra", b"")
        entry_comment = e.get("comment", b"")
        is_dir = name.endswith(b"/")
        attrs = e.get("attrs", ((0o40755 if is_dir else 0o100644) << 16))
        offset = e.get("offset", len(local))
        local_extra = e.get("local_extra", extra)
        local += struct.pack("<4sHHHIIIIHH", b"PK\x03\x04", 20, flags, method, dos, crc,
                             csize, usize, len(name), len(local_extra))
        local += name + local_extra + data
        central += struct.pack("<4sBBBBHHIIIIHHHHHII", b"PK\x01\x02", e.get("version", 30),
                               e.get("host", 3), e.get("needed", 20), e.get("needed_host", 0),
                               flags, method, dos, crc, csize, usize,
                               len(name), len(extra), len(entry_comment), e.get("disk", 0),
                               e.get("internal", 0), attrs, offset)
        central += name + extra + entry_comment
    central += after_cd
    count = len(entries) if total_entries is None else total_entries
    stated_offset = len(local) if cd_offset is None else cd_offset
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, count, count,
                      len(central) + cd_size_delta, stated_offset, len(comment))
    return prefix + bytes(local) + bytes(central) + end + comment


def writer(entries, **kwargs):
    """A files={} value that writes the archive at test time."""
    def write(path):
        with open(path, "wb") as f:
            f.write(build_zip(entries, **kwargs))
    return write
