"""Archives for the extraction tests, built field by field.

build(entries, ...) returns an Archive: .data (the bytes), .local_offsets,
.data_offsets (where each member's stored bytes begin), .cd_offset,
.cd_size.  Each entry is a dict; missing keys take the defaults below.
The local header repeats the central values unless "local" overrides
them, so an archive is well-formed unless a test asks for a lie.

    name        str or bytes
    data        the uncompressed contents (b"")
    method      0 stored, 8 deflated (raw deflate of data), or any number
    payload     the bytes stored after the local header (default: data,
                or its deflate stream for method 8)
    flags       general-purpose bits (0; bit 3 is added by "descriptor")
    crc, csize, usize   central values (default: from data and payload)
    host        version-made-by host byte (3)
    made        version-made-by version byte (30)
    need        version needed to extract (20), need_host its host byte (0)
    attrs       external attributes (Unix 0644 file / 0755 directory)
    internal    internal attributes (0; 1 marks text)
    extra       central extra field; local_extra the local one (b"")
    comment     entry comment
    offset      the local header offset the central header states
    local       dict of local-header overrides: name, flags, method, crc,
                csize, usize, need, need_host, extra
    descriptor  None, "sig" or "nosig": a data descriptor after the data
                (local CRC and sizes then 0); "desc" dict overrides its
                crc, csize, usize; "desc_wide" writes 8-byte sizes
    gap         bytes written in front of this entry's local header
"""

import struct
import zlib

DOS_2021 = (((2021 - 1980) << 9) | (3 << 5) | 4) << 16 | (12 << 11) | (34 << 5) | 28


def deflate_raw(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def crc(data):
    return zlib.crc32(data) & 0xFFFFFFFF


class Archive:
    def __init__(self):
        self.data = b""
        self.local_offsets = []
        self.data_offsets = []
        self.central_offsets = []
        self.cd_offset = 0
        self.cd_size = 0
        self.end_offset = 0


def build(entries, prefix=b"", comment=b"", total=None, after_cd=b"", end_signature=True,
          cd_offset=None, trailer=None):
    """total overrides the entry counts of the end record; after_cd is put
    between the directory and the end record (not counted in its size);
    trailer replaces the end record altogether; cd_offset overrides the
    stated directory offset (relative to the archive start, not prefix)."""
    out = bytearray()
    central = bytearray()
    arch = Archive()
    for e in entries:
        name = e["name"].encode() if isinstance(e["name"], str) else e["name"]
        data = e.get("data", b"")
        method = e.get("method", 0)
        payload = e.get("payload")
        if payload is None:
            payload = deflate_raw(data) if method == 8 else data
        flags = e.get("flags", 0)
        descriptor = e.get("descriptor")
        if descriptor:
            flags |= 0x0008
        c_crc = e.get("crc", crc(data))
        c_csize = e.get("csize", len(payload))
        c_usize = e.get("usize", len(data))
        is_dir = name.endswith(b"/")
        attrs = e.get("attrs", (0o40755 if is_dir else 0o100644) << 16)
        extra = e.get("extra", b"")
        local = dict(name=name, flags=flags, method=method, crc=c_crc, csize=c_csize,
                     usize=c_usize, need=e.get("need", 20), need_host=e.get("need_host", 0),
                     extra=e.get("local_extra", b""))
        if descriptor:
            local.update(crc=0, csize=0, usize=0)
        local.update(e.get("local", {}))
        lname = local["name"].encode() if isinstance(local["name"], str) else local["name"]
        out += e.get("gap", b"")
        offset = len(out)
        arch.local_offsets.append(len(prefix) + offset)
        out += struct.pack("<4sBBHHIIIIHH", b"PK\x03\x04", local["need"], local["need_host"],
                           local["flags"], local["method"], e.get("dos", DOS_2021),
                           local["crc"], local["csize"], local["usize"], len(lname),
                           len(local["extra"]))
        out += lname + local["extra"]
        arch.data_offsets.append(len(prefix) + len(out))
        out += payload
        if descriptor:
            d = dict(crc=c_crc, csize=c_csize, usize=c_usize)
            d.update(e.get("desc", {}))
            if descriptor == "sig":
                out += struct.pack("<I", 0x08074B50)
            fmt = "<IQQ" if e.get("desc_wide") else "<III"
            out += struct.pack(fmt, d["crc"], d["csize"], d["usize"])
        entry_comment = e.get("comment", b"")
        arch.central_offsets.append(len(central))
        central += struct.pack("<4sBBBBHHIIIIHHHHHII", b"PK\x01\x02", e.get("made", 30),
                               e.get("host", 3), e.get("need", 20), e.get("need_host", 0),
                               flags, method, e.get("dos", DOS_2021), c_crc, c_csize, c_usize,
                               len(name), len(extra), len(entry_comment), 0,
                               e.get("internal", 0), attrs, e.get("offset", offset))
        central += name + extra + entry_comment
    arch.cd_offset = len(prefix) + len(out)
    arch.cd_size = len(central)
    count = len(entries) if total is None else total
    stated = len(out) if cd_offset is None else cd_offset
    out += central + after_cd
    arch.end_offset = len(prefix) + len(out)
    if trailer is not None:
        out += trailer
    else:
        out += struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, count, count, len(central),
                           stated, len(comment)) + comment
    arch.central_offsets = [arch.cd_offset + o for o in arch.central_offsets]
    arch.data = bytes(prefix) + bytes(out)
    return arch


def patch(data, offset, fmt, value):
    """data with struct fmt value written at offset."""
    b = bytearray(data)
    struct.pack_into(fmt, b, offset, value)
    return bytes(b)


# Field offsets inside a local header and a central header.
LOCAL_FLAGS, LOCAL_METHOD, LOCAL_CRC, LOCAL_CSIZE, LOCAL_USIZE = 6, 8, 14, 18, 22
CENTRAL_CRC, CENTRAL_CSIZE, CENTRAL_USIZE, CENTRAL_OFFSET = 16, 20, 24, 42


def zip_bytes(entries, **kwargs):
    return build(entries, **kwargs).data
