# Large directories are read in batches of 16,384 entries: every entry is
# still visited once, in directory order, and the directory is found again
# after each batch's members were read.
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from cli_support import Case  # noqa: E402


def many(count, skip_every=0, total=None):
    """count small stored members e00000, e00001, ...; with skip_every,
    every skip_every-th member uses method 97 and is refused.  total, when
    given, is the entry count the end record states."""
    local = bytearray()
    central = bytearray()
    for i in range(count):
        name = b"e%05d" % i
        data = name[-3:]
        method = 97 if skip_every and i % skip_every == 0 else 0
        c = zlib.crc32(data) & 0xFFFFFFFF
        offset = len(local)
        local += struct.pack("<4sHHHIIIIHH", b"PK\x03\x04", 20, 0, method, 0x52640000, c, 3, 3,
                             len(name), 0) + name + data
        central += struct.pack("<4sBBHHHIIIIHHHHHII", b"PK\x01\x02", 30, 3, 20, 0, method,
                               0x52640000, c, 3, 3, len(name), 0, 0, 0, 0, 0o100644 << 16,
                               offset) + name
    count16 = (count if total is None else total) & 0xFFFF
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, count16, count16, len(central),
                      len(local), 0)
    return bytes(local + central + end)


def lines_in_order(count, skip_every=0):
    def check(scratch, result):
        lines = result.stdout.decode().splitlines()
        names = [line.split()[1] for line in lines if line.startswith("    testing: ")]
        want = ["e%05d" % i for i in range(count) if not (skip_every and i % skip_every == 0)]
        if names != want:
            return [f"{len(names)} entries tested, expected {len(want)} in order"]
        return []
    return check


def extracted_all(count):
    def check(scratch, result):
        missing = [i for i in range(count) if not os.path.exists(os.path.join(scratch, "e%05d" % i))]
        return [f"{len(missing)} members missing, first {missing[:3]}"] if missing else []
    return check


MISSING_HEADER = ("error:  expected central file header signature not found (file #%d).\n"
                  "  (please check that you have transferred or created the zipfile in the\n"
                  "  appropriate BINARY mode and that you have compiled Ortex properly)\n")

CASES = [
    Case("40,000 entries in three batches", ["ortex", "-t", "m.zip"], files={"m.zip": many(40000)},
         stdout=None, check=lines_in_order(40000), timeout=120),
    Case("exactly one full batch", ["ortex", "-tq", "m.zip"], files={"m.zip": many(16384)},
         stdout="No errors detected in compressed data of m.zip.\n"),
    Case("one more than a batch", ["ortex", "-q", "m.zip"], files={"m.zip": many(16385)},
         stdout="", check=extracted_all(16385), timeout=120),
    Case("refused entries do not count towards a batch", ["ortex", "-t", "m.zip"],
         files={"m.zip": many(20000, 7)}, rc=81, stdout=None, check=lines_in_order(20000, 7),
         timeout=120),
    # The entry number of a missing central header counts from the start of
    # the current batch, by the entries admitted into it: 17 refused ones
    # fall in the first batch, 99 admitted ones make the second.
    Case("a missing header in the second batch", ["ortex", "-tqq", "m.zip"],
         files={"m.zip": many(16500, 1000, total=16501)}, rc=3,
         stdout=MISSING_HEADER % (16385 + 99), timeout=120),
]
