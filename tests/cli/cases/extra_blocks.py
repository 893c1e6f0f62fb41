# -t and the local extra field: blocks with compressed payloads (OS/2,
# Macintosh, BeOS, AtheOS, Windows NT security data) are expanded and
# checked, the PKWARE VMS block by its CRC; one case per message.  And the
# compressed VMS attribute block that names the record format for -a.
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from cli_support import Case  # noqa: E402
from member_zip import deflate_raw, zip_bytes  # noqa: E402

def extra_block(block_id, data):
    return struct.pack("<HH", block_id, len(data)) + data


ATTRS = b"extended attribute bytes " * 20


def payload(data=ATTRS, method=8, crc=None, body=None):
    """Method, CRC and the compressed bytes."""
    if body is None:
        body = deflate_raw(data) if method == 8 else data
    return struct.pack("<HI", method, zlib.crc32(data) if crc is None else crc) + body


def os2(size=len(ATTRS), **kw):
    return extra_block(0x0009, struct.pack("<I", size) + payload(**kw))


def with_extra(extra):
    return {"t.zip": zip_bytes([dict(name="e.txt", data=b"entry data\n", local_extra=extra)])}


def testing(tail):
    return "Archive:  t.zip\n    testing: %-22s  " % "e.txt" + tail


def deflate64_zeros(matches):
    """A deflate64 stream of fixed codes: a zero byte, then matches of the
    longest length, 65538 bytes (length code 285 with 16 extra bits), at
    distance 1: 29 bits for each, far beyond what deflate could do."""
    value, count = 0, 0

    def put(bits, n):
        nonlocal value, count
        value |= bits << count
        count += n

    def code(bits, n):  # codes go most significant bit first
        put(int(format(bits, "0%db" % n)[::-1], 2), n)
    put(1, 1)
    put(1, 2)         # the last block, fixed codes
    code(0x30, 8)     # literal 0
    for _ in range(matches):
        code(0xC5, 8)  # length code 285
        put(0xFFFF, 16)
        code(0, 5)     # distance code 0: distance 1
    code(0, 7)         # end of block
    return value.to_bytes((count + 7) // 8, "little")


# Payloads that expand about as far as their methods allow: zeros that
# deflate nearly 1032 times smaller, and deflate64's long matches.
ZEROS = bytes(1 << 20)
ZEROS_DEFLATED = deflate_raw(ZEROS, 9)
assert len(ZEROS) > 1000 * len(ZEROS_DEFLATED)
ZEROS64 = bytes(1 + 20 * 65538)
ZEROS64_BODY = deflate64_zeros(20)

CLEAN = "No errors detected in compressed data of t.zip.\n"
FAILED = "At least one error was detected in t.zip.\n"
NTSD_OK = extra_block(0x4453, struct.pack("<IB", len(ATTRS), 0) + payload())
MAC_STORED_FLAG = extra_block(0x334D, struct.pack("<IB", 9, 0x04) + b"\0" * 9 + b"garbage!!")
# Size, 16-bit flags (data fork, compressed), type and creator, payload.
MAC_COMPRESSED = extra_block(0x334D, struct.pack("<IH", len(ATTRS), 0x01) + b"TEXTttxt"
                             + payload())
MAC_COMPRESSED_BAD = extra_block(0x334D, struct.pack("<IH", len(ATTRS), 0x01) + b"TEXTttxt"
                                 + payload(crc=1))
VMS_BLOCK_BAD = extra_block(0x000C, struct.pack("<I", 1234) + b"\x04\x00\x01\x00\x02")

# (label, extra field, result, text after the progress line's padding)
TABLE = [
    ("a good deflated OS/2 block", os2(), 0, " OK\n"),
    ("a good stored OS/2 block", os2(method=0), 0, " OK\n"),
    ("a good Windows NT security block", NTSD_OK, 0, " OK\n"),
    ("good BeOS and AtheOS blocks",
     extra_block(0x6542, struct.pack("<IB", len(ATTRS), 0) + payload())
     + extra_block(0x7441, struct.pack("<IB", len(ATTRS), 0) + payload()), 0, " OK\n"),
    ("a deflated payload near the largest expansion", os2(size=len(ZEROS), data=ZEROS), 0, " OK\n"),
    ("a deflate64 payload of the longest matches",
     os2(size=len(ZEROS64), data=ZEROS64, method=9, body=ZEROS64_BODY), 0, " OK\n"),
    ("a good compressed Macintosh block", MAC_COMPRESSED, 0, " OK\n"),
    ("a compressed Macintosh block is expanded and checked", MAC_COMPRESSED_BAD, 2,
     " bad CRC for extended attributes\n"),
    ("a Macintosh block flagged uncompressed is not expanded", MAC_STORED_FLAG, 0, " OK\n"),
    ("unknown blocks are skipped", extra_block(0x1234, b"whatever"), 0, " OK\n"),
    ("a stored payload whose sizes disagree", os2(size=len(ATTRS) + 1, method=0), 2,
     " invalid compressed data for EAs\n"),
    ("a damaged deflate payload", os2(body=b"\xff" * 30), 2, " invalid compressed data for EAs\n"),
    ("a payload larger than its stated size", os2(size=10), 2,
     " invalid compressed data for EAs\n"),
    ("a payload smaller than its stated size", os2(size=len(ATTRS) + 1), 2,
     " invalid compressed data for EAs\n"),
    # Stated sizes that the compressed bytes cannot reach are refused
    # before anything is allocated or expanded.
    ("a stated size of 4 GiB", os2(size=0xFFFFFFFF, data=ZEROS), 2,
     " invalid compressed data for EAs\n"),
    ("a deflate64 payload stating more than its longest matches reach",
     os2(size=len(ZEROS64_BODY) * 29128 + 65539, data=ZEROS64, method=9, body=ZEROS64_BODY), 2,
     " invalid compressed data for EAs\n"),
    ("an unknown method stating 4 GiB", os2(size=0xFFFFFFFF, method=5), 2,
     " unknown compression method for EAs (5)\n"),
    ("a CRC that does not match", os2(crc=1), 2, " bad CRC for extended attributes\n"),
    ("an unknown method", os2(method=5), 2, " unknown compression method for EAs (5)\n"),
    ("a block too short for its payload", extra_block(0x0009, struct.pack("<I", 5) + b"\x08\x00"),
     79, " compressed EA data missing (-4 bytes)\n"),
    ("a stated size of 0", extra_block(0x4C41, struct.pack("<I", 0) + payload()), 79,
     " compressed EA data missing (%d bytes)\n" % (4 + len(payload()) - 10)),
    ("Windows NT security data of 4 bytes", extra_block(0x4453, b"\1\2\3\4"), 79,
     " compressed WinNT security data missing (-7 bytes)\n"),
    ("an unknown Windows NT security version",
     extra_block(0x4453, struct.pack("<IB", 10, 3) + b"123456"), 1,
     " unsupported NTSD EAs version 3\n"),
    ("a PKWARE VMS block with a bad CRC: shown, the test goes on", VMS_BLOCK_BAD, 0,
     " bad CRC for extended attributes\n OK\n"),
    ("a PKWARE VMS block shorter than its CRC", extra_block(0x000C, b"\1\2"), 0,
     "bad extra-field entry:\n      EF block length (2 bytes) invalid (< 4)\n OK\n"),
    ("a block longer than the field", struct.pack("<HH", 0x0009, 40) + b"x" * 10,
     2, "bad extra-field entry:\n      EF block length (40 bytes) exceeds remaining EF data (10 bytes)\n"),
    ("the first failing block ends the test", os2(crc=1) + os2(method=5), 2,
     " bad CRC for extended attributes\n"),
]

SUMMARY = {0: CLEAN, 1: "At least one warning-error was detected in t.zip.\n"}

CASES = [
    Case(f"extra field: {label}", ["ortex", "-t", "t.zip"], files=with_extra(extra),
         rc=rc, stdout=testing(text) + SUMMARY.get(rc, FAILED))
    for label, extra, rc, text in TABLE
] + [
    Case("extra field: -q names the entry before the message", ["ortex", "-tq", "t.zip"],
         files=with_extra(os2(crc=1)), rc=2,
         stdout="e.txt                   bad CRC for extended attributes\n" + FAILED),
    Case("extra field: not tested when the data's CRC fails", ["ortex", "-t", "t.zip"],
         files={"t.zip": zip_bytes([dict(name="e.txt", data=b"entry data\n", crc=5,
                                         local_extra=os2(method=5))])}, rc=2,
         stdout=testing(" bad CRC %08x  (should be 00000005)\n" % zlib.crc32(b"entry data\n"))
         + FAILED),
    Case("extra field: blocks are not tested when extracting", ["ortex", "-q", "t.zip"],
         files=with_extra(os2(method=5))),
]

# ---- The compressed VMS attribute block (FAB) for -a ----

RECORDS = b"\x05\x00hello\x00" + b"\x02\x00hi" + b"\x03\x00end\x00"


def fab(record_format):
    record = bytearray(80)
    record[31] = record_format
    return bytes(record)


def vms_block(record, packing=2, crc=None):
    body = payload(record, crc=crc) if packing == 2 else record
    return extra_block(0x4D49, b"VFAB" + struct.pack("<HH", packing, len(record)) + b"\0" * 4
                       + body)


def vms_archive(extra):
    return {"v.zip": zip_bytes([dict(name="r.txt", data=RECORDS, method=8, host=2,
                                     local_extra=extra)])}


def content(expected):
    def check(scratch, result):
        got = open(os.path.join(scratch, "r.txt"), "rb").read()
        return [] if got == expected else [f"r.txt holds {got!r}"]
    return check


CASES += [
    Case("VMS: a compressed FAB naming variable records converts them",
         ["ortex", "-aaoq", "v.zip"], files=vms_archive(vms_block(fab(2))),
         check=content(b"hello\nhi\nend\n")),
    Case("VMS: a compressed FAB naming another format leaves plain text",
         ["ortex", "-aaoq", "v.zip"], files=vms_archive(vms_block(fab(1))),
         check=content(RECORDS)),
    Case("VMS: a compressed FAB with a bad CRC is reported and ignored",
         ["ortex", "-aaoq", "v.zip"], files=vms_archive(vms_block(fab(2), crc=7)),
         stderr="error [v.zip]:  bad extra-field CRC %08x (should be 00000007)\n"
         % zlib.crc32(fab(2)), check=content(RECORDS)),
    Case("VMS: a FAB of an unknown method is reported and ignored",
         ["ortex", "-aaoq", "v.zip"],
         files=vms_archive(extra_block(0x4D49, b"VFAB" + struct.pack("<HH", 2, 80) + b"\0" * 4
                                       + payload(fab(2), method=3, body=fab(2)))),
         stderr="\nerror:  unsupported extra-field compression type (3)--skipping\n",
         check=content(RECORDS)),
]
