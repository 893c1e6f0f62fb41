# Data descriptors behind member data: with overlap detection on, each one
# is stepped over so that the next member starts where this one ended.  A
# descriptor whose form (with or without signature) is misread makes the
# next local header look as if it lay inside this member.
import os
import struct
import sys

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))
from cli_support import Case, fixture  # noqa: E402
from member_zip import crc, zip_bytes  # noqa: E402
import zipforge  # noqa: E402

SIG = 0x08074B50
# Contents whose CRC-32 is the descriptor signature itself.
SIG_DATA = zipforge.force_crc(b"signature-valued CRC\n" * 5, SIG)
assert crc(SIG_DATA) == SIG

NEXT = dict(name="next.txt", data=b"next member\n")


def described(form, data=b"plain data\n", method=0, **more):
    entry = dict(name="d.txt", data=data, method=method, descriptor=form)
    entry.update(more)
    return entry


def zip64_extra(usize, csize):
    return struct.pack("<HHQQ", 1, 16, usize, csize)


def wide(form, data=b"wide sizes\n"):
    # The central entry carries a Zip64 block, so the descriptor has 8-byte
    # sizes.
    return dict(name="w.txt", data=data, descriptor=form, desc_wide=True, csize=0xFFFFFFFF,
                usize=0xFFFFFFFF, extra=zip64_extra(len(data), len(data)))


OK3 = "No errors detected in compressed data of a.zip.\n"

TABLE = [
    ("with signature", [described("sig"), NEXT]),
    ("without signature", [described("nosig"), NEXT]),
    ("deflated, with signature", [described("sig", b"deflated\n" * 100, 8), NEXT]),
    ("CRC equal to the signature, with signature", [described("sig", SIG_DATA), NEXT]),
    ("CRC equal to the signature, without signature", [described("nosig", SIG_DATA), NEXT]),
    ("CRC equal to the signature, deflated, without signature",
     [described("nosig", SIG_DATA, 8), NEXT]),
    ("8-byte sizes, with signature", [wide("sig"), NEXT]),
    ("8-byte sizes, without signature", [wide("nosig"), NEXT]),
    ("8-byte sizes, CRC equal to the signature", [wide("nosig", SIG_DATA), NEXT]),
    ("descriptor of the last member", [NEXT, described("sig")]),
]

CASES = [
    Case(f"descriptor {what}", ["ortex", "-tq", "a.zip"], files={"a.zip": zip_bytes(entries)},
         stdout=OK3)
    for what, entries in TABLE
] + [
    Case("shared fixture with signature-valued CRCs", ["ortex", "-t", "d.zip"],
         files={"d.zip": fixture("shared", "descriptor_crc_is_signature.zip")},
         stdout="Archive:  d.zip\n    testing: j1.txt                   OK\n"
         "    testing: j2.txt                   OK\n    testing: j3.txt                   OK\n"
         "No errors detected in compressed data of d.zip.\n"),
    Case("descriptor values are not compared", ["ortex", "-tq", "a.zip"],
         files={"a.zip": zip_bytes([described("sig", desc=dict(crc=1, csize=2, usize=3)), NEXT])},
         stdout=OK3),
    Case("extraction with descriptors", ["ortex", "-q", "a.zip"],
         files={"a.zip": zip_bytes([described("nosig", SIG_DATA), NEXT])}, stdout="",
         check=lambda d, r: [] if open(os.path.join(d, "d.txt"), "rb").read() == SIG_DATA
         else ["d.txt differs"]),
]
