# Stored members of many sizes and positions: long data are read in whole
# blocks past the input buffer, and whatever follows them (the next member,
# a data descriptor, the directory) must be found exactly where it is.
import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from cli_support import Case  # noqa: E402
from member_zip import zip_bytes  # noqa: E402


def pattern(size, seed):
    block = bytes((i * 131 + seed * 7 + (i >> 8)) & 0xFF for i in range(65536 + 251))
    out = bytearray()
    while len(out) < size:
        out += block
    return bytes(out[:size])


SIZES = [0, 1, 8191, 8192, 8193, 65535, 65536, 65537, 3 * 65536 + 5, 300001]
PREFIXES = [0, 1, 5000, 8190]


def members(size, descriptor=None):
    return [dict(name="big.bin", data=pattern(size, 1), descriptor=descriptor),
            dict(name="small.txt", data=b"after the big one\n"),
            dict(name="big2.bin", data=pattern(size // 3 + 9000, 2)),
            dict(name="tail.txt", data=b"last\n")]


def same_files(size):
    expected = {m["name"]: m["data"] for m in members(size)}

    def check(scratch, result):
        problems = []
        for name, data in expected.items():
            with open(os.path.join(scratch, name), "rb") as f:
                if f.read() != data:
                    problems.append(f"{name} differs")
        return problems
    return check


OK = "No errors detected in compressed data of s.zip.\n"

CASES = [
    # The leading bytes give a warning (1); any member error would give 2.
    Case(f"stored {size} bytes after {prefix} leading bytes", ["ortex", "-tqq", "s.zip"],
         files={"s.zip": zip_bytes(members(size), prefix=b"\0" * prefix)}, rc=1 if prefix else 0,
         stdout=None)
    for size in SIZES for prefix in PREFIXES
] + [
    Case(f"stored {size} bytes with a descriptor", ["ortex", "-tq", "s.zip"],
         files={"s.zip": zip_bytes(members(size, "sig"))}, stdout=OK)
    for size in SIZES
] + [
    Case(f"stored {size} bytes extracted", ["ortex", "-q", "s.zip"],
         files={"s.zip": zip_bytes(members(size))}, stdout="", check=same_files(size))
    for size in (8193, 65537, 300001)
] + [
    Case("stored data claimed past the end of the file", ["ortex", "-tq", "s.zip"],
         files={"s.zip": zip_bytes([dict(name="x.bin", data=pattern(100000, 3),
                                         csize=10 ** 9, usize=10 ** 9)])},
         env={"ORTEX_DISABLE_ZIPBOMB_DETECTION": "true"}, rc=2, stdout=None),
]


def embedded_member(name, data):
    header = zip_bytes([dict(name=name, data=data)])
    return header[:30 + len(name) + len(data)]


def hidden_near_end(data_length, hidden_at):
    """A long stored member b.bin whose data hold, hidden_at bytes in, a
    complete member a.txt that a second central entry names."""
    inner = embedded_member("a.txt", b"hidden member data\n")
    data = bytearray(pattern(data_length, 4))
    data[hidden_at:hidden_at + len(inner)] = inner
    data = bytes(data)
    return zip_bytes([dict(name="b.bin", data=data),
                      dict(name="a.txt", data=b"hidden member data\n", offset=35 + hidden_at)])


# b.bin's data end exactly at the end of an input block (35 + 4 * 8192 - 35).
BLOCK_END = 4 * 8192 - 35

CASES += [
    # The extent recorded for b.bin must reach the end of its data, however
    # it was read.
    Case("member hidden near the end of a long stored member", ["ortex", "-t", "s.zip"],
         files={"s.zip": hidden_near_end(300001, 300001 - 500)}, rc=12, stdout=None,
         check=lambda d, r: [] if b"testing: b.bin                    OK" in r.stdout and
         b"possible zip bomb" in r.stdout else ["b.bin not tested or no overlap found"]),
    # Without overlap checks the hidden member is read from the input block
    # that b.bin's data ended in: that block must hold what the file holds.
    Case("member in the last block of a long stored member", ["ortex", "-t", "s.zip"],
         files={"s.zip": hidden_near_end(BLOCK_END, BLOCK_END - 100)},
         env={"ORTEX_DISABLE_ZIPBOMB_DETECTION": "true"},
         stdout="Archive:  s.zip\n    testing: b.bin                    OK\n"
         "    testing: a.txt                    OK\n"
         "No errors detected in compressed data of s.zip.\n"),
]


# Long stored members pass through a buffer of many windows, placed in
# memory after where their data start in the archive; the result must be
# the window's: the same bytes, the same CRC check, the input left exactly
# behind the data, whatever the data's position.
LONG = 3 * 1024 * 1024 + 4321


def long_members(descriptor=None):
    return [dict(name="big.bin", data=pattern(LONG, 5), descriptor=descriptor),
            dict(name="small.txt", data=b"after the big one\n", method=8),
            dict(name="big2.bin", data=pattern(LONG // 2 + 77, 6)),
            dict(name="tail.txt", data=b"last\n")]


def same_long_files(scratch, result):
    problems = []
    for m in long_members():
        with open(os.path.join(scratch, m["name"]), "rb") as f:
            if f.read() != m["data"]:
                problems.append(f"{m['name']} differs")
    return problems


def written_bytes(name, expected):
    def check(scratch, result):
        with open(os.path.join(scratch, name), "rb") as f:
            return [] if f.read() == expected else [f"{name} differs"]
    return check


# A long b.bin whose data end exactly at the end of an input block.
LONG_BLOCK_END = 385 * 8192 - 35
bad_crc = zip_bytes([dict(name="big.bin", data=pattern(LONG, 5), crc=0x12345678)])
past_end = zip_bytes([dict(name="x.bin", data=pattern(LONG, 3), csize=10 ** 9, usize=10 ** 9)])

CASES += [
    Case(f"long stored members extracted after {prefix} leading bytes", ["ortex", "-qq", "s.zip"],
         files={"s.zip": zip_bytes(long_members(), prefix=b"\0" * prefix)},
         rc=1 if prefix else 0, stdout="", stderr=None, check=same_long_files)
    # 4043: the data start 15 bytes before a page boundary.
    for prefix in PREFIXES + [4043]
] + [
    Case("long stored member with a descriptor extracted", ["ortex", "-q", "s.zip"],
         files={"s.zip": zip_bytes(long_members("sig"))}, stdout="", check=same_long_files),
    Case("long stored member with a bad CRC", ["ortex", "-q", "s.zip"], files={"s.zip": bad_crc},
         rc=2, stdout="",
         stderr="big.bin                 bad CRC %08x  (should be 12345678)\n"
         % zlib.crc32(pattern(LONG, 5)),
         check=written_bytes("big.bin", pattern(LONG, 5))),
    # Everything after the data start up to the end of the file is written,
    # as the copy loop would.
    Case("long stored data claimed past the end of the file", ["ortex", "-q", "s.zip"],
         files={"s.zip": past_end}, env={"ORTEX_DISABLE_ZIPBOMB_DETECTION": "true"}, rc=2,
         stdout="", stderr=None, check=written_bytes("x.bin", past_end[35:])),
    Case("member hidden near the end of a long stored member, extracted", ["ortex", "s.zip"],
         files={"s.zip": hidden_near_end(LONG, LONG - 500)}, rc=12, stdout=None, stderr=None,
         check=lambda d, r: [] if b"extracting: b.bin" in r.stdout and
         b"possible zip bomb" in r.stderr else ["b.bin not extracted or no overlap found"]),
    Case("member in the last block of a long stored member, extracted", ["ortex", "-q", "s.zip"],
         files={"s.zip": hidden_near_end(LONG_BLOCK_END, LONG_BLOCK_END - 100)},
         env={"ORTEX_DISABLE_ZIPBOMB_DETECTION": "true"}, stdout="",
         check=written_bytes("a.txt", b"hidden member data\n")),
]
