# Hostile archives: sizes and counts that lie, data cut short, offsets no
# file can have, damaged bytes anywhere in the members.  Each ends with a
# message and a result code; none crashes or hangs.
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from cli_support import Case  # noqa: E402
from member_zip import build, crc, deflate_raw, patch, zip_bytes  # noqa: E402

_rng = random.Random(3)
TEXT = bytes(_rng.choice(b"abcdefgh ") for _ in range(6000))
PLEASE = ("  (please check that you have transferred or created the zipfile in the\n"
          "  appropriate BINARY mode and that you have compiled Ortex properly)\n")

# Stored sizes that claim far more than the archive holds: the copy stops
# at the end of the file and the member then overlaps the directory.
huge_stored = zip_bytes([dict(name="h.bin", data=b"abc", csize=0xFFFFFFF0, usize=0xFFFFFFF0)])
# A deflate stream cut in half.
cut_payload = deflate_raw(TEXT)[:100]
cut_deflate = zip_bytes([dict(name="c.txt", data=TEXT, method=8, payload=cut_payload)])
# The directory has two entries, the end record claims three.
count_lie = zip_bytes([dict(name="a.txt", data=b"a"), dict(name="b.txt", data=b"b")], total=3)
# Junk after the last entry, counted in the directory size, where the end
# record's signature should follow.
junk = build([dict(name="a.txt", data=b"a")], after_cd=b"JUNKJUNK")
junk_data = patch(junk.data, junk.end_offset + 12, "<I", junk.cd_size + 8)


def zip64_central(usize, csize, offset):
    return struct.pack("<HHQQQ", 1, 24, usize, csize, offset)


# Zip64 values no archive can have: an offset past 2^63 and a size of
# 2^64 - 1.
absurd_offset = zip_bytes([dict(name="z.txt", data=b"z", csize=0xFFFFFFFF, usize=0xFFFFFFFF,
                                offset=0xFFFFFFFF,
                                extra=zip64_central(1, 1, (1 << 63) + 5))])
absurd_size = zip_bytes([dict(name="z.txt", data=b"z", local=dict(csize=0xFFFFFFFF, usize=0xFFFFFFFF,
                              extra=struct.pack("<HHQQ", 1, 16, (1 << 64) - 1, (1 << 64) - 1)))])

# The Zip64 block of a local header is judged by that entry's own header:
# here the local sizes are not escaped, so its placeholder block (zeros)
# must be ignored, even though the last central entry read before it
# (b.bin, escaped sizes without any Zip64 block) holds escape values.
A_DATA = b"first member\n" * 10
stale_central = zip_bytes([
    dict(name="a.txt", data=A_DATA, local_extra=struct.pack("<HHQQ", 1, 16, 0, 0)),
    dict(name="b.bin", data=b"second", csize=0xFFFFFFFF, usize=0xFFFFFFFF,
         local=dict(csize=6, usize=6)),
])


# A deflate stream of stored blocks none of which is marked final, holding
# exactly one window of data: all of it comes out (the CRC matches), then
# the stream ends where the next block should begin.
UNFINISHED_DATA = bytes((i * 7 + (i >> 9)) & 0xFF for i in range(65536))


def stored_blocks(data):
    out = b""
    for part in (data[:65535], data[65535:]):
        out += b"\x00" + struct.pack("<HH", len(part), len(part) ^ 0xFFFF) + part
    return out


unfinished = zip_bytes([dict(name="u.bin", data=UNFINISHED_DATA, method=8,
                             payload=stored_blocks(UNFINISHED_DATA))])


# A stored member that claims more bytes than the file holds, and a central
# comment that claims bytes past the end of the file (still inside its only
# block): the member's data are the bytes really there (up to the end of
# the file, over the directory, hence the overlap), never what the input
# buffer held beyond them.
PAST_END = b"past the end of the file\n" * 4
past_end = build([dict(name="s.txt", data=PAST_END, csize=3000, usize=3000)])
past_end_data = patch(past_end.data, past_end.cd_offset + 32, "<H", 3000)
past_end_crc = crc(past_end_data[past_end.data_offsets[0]:])


def mutations(count, seed):
    """Copies of a small archive with a few bytes changed in its members."""
    base = build([dict(name="s.txt", data=b"stored member\n" * 20),
                  dict(name="d.txt", data=TEXT, method=8),
                  dict(name="x.txt", data=b"described\n" * 30, descriptor="sig"),
                  dict(name="sub/e.txt", data=b"")])
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        data = bytearray(base.data)
        for _ in range(rng.randint(1, 4)):
            data[rng.randrange(0, base.cd_offset)] = rng.randrange(256)
        out.append(bytes(data))
    return out


def survived(scratch, result):
    text = result.stdout + result.stderr
    if result.returncode < 0:
        return [f"killed by signal {-result.returncode}"]
    if b"probably corrupt" in text:
        return ["crash signal caught"]
    if b"Sanitizer" in text:
        return ["sanitizer report"]
    return []


CASES = [
    Case("stored sizes far beyond the file", ["ortex", "-t", "a.zip"], files={"a.zip": huge_stored},
         rc=12, stdout=None, check=survived),
    Case("deflate data cut short, testing", ["ortex", "-t", "a.zip"], files={"a.zip": cut_deflate},
         rc=2, stdout="Archive:  a.zip\n    testing: c.txt                   \n"
         "  error:  invalid compressed data to inflate\n"
         "At least one error was detected in a.zip.\n"),
    Case("deflate data cut short, extracting", ["ortex", "a.zip"], files={"a.zip": cut_deflate},
         rc=2, stdout="Archive:  a.zip\n  inflating: c.txt                   ", stderr=None,
         check=survived),
    Case("unfinished deflate stream, testing", ["ortex", "-t", "a.zip"],
         files={"a.zip": unfinished}, rc=2,
         stdout="Archive:  a.zip\n    testing: u.bin                   \n"
         "  error:  invalid compressed data to inflate\n"
         "At least one error was detected in a.zip.\n"),
    # The file gets all its data and the right CRC, but the error printed
    # for the stream stays the entry's result.
    Case("unfinished deflate stream, extracting", ["ortex", "a.zip"],
         files={"a.zip": unfinished}, rc=2,
         stdout="Archive:  a.zip\n  inflating: u.bin                   \n",
         stderr="\n  error:  invalid compressed data to inflate\n",
         check=lambda d, r: [] if open(os.path.join(d, "u.bin"), "rb").read() == UNFINISHED_DATA
         else ["u.bin differs"]),
    Case("entry count lies", ["ortex", "-t", "a.zip"], files={"a.zip": count_lie}, rc=3,
         stdout="Archive:  a.zip\n"
         "error:  expected central file header signature not found (file #3).\n" + PLEASE +
         "    testing: a.txt                    OK\n    testing: b.txt                    OK\n"
         "At least one error was detected in a.zip.\n"),
    Case("junk where the end record should follow", ["ortex", "-t", "a.zip"],
         files={"a.zip": junk_data}, rc=1,
         stdout="Archive:  a.zip\n    testing: a.txt                    OK\n"
         "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n" + PLEASE +
         "At least one warning-error was detected in a.zip.\n"),
    Case("offset beyond 2^63", ["ortex", "-t", "a.zip"], files={"a.zip": absurd_offset}, rc=3,
         stdout=None, check=survived),
    Case("local Zip64 size of 2^64 - 1", ["ortex", "-t", "a.zip"], files={"a.zip": absurd_size},
         rc=None, stdout=None, check=survived),
    Case("comment past the end, then stored data cut by it: CRC of the bytes there",
         ["ortex", "-t", "a.zip"], files={"a.zip": past_end_data}, rc=51,
         stdout="Archive:  a.zip\n    testing: s.txt                   "
         " bad CRC %08x  (should be %08x)\n"
         "error: invalid zip file with overlapped components (possible zip bomb)\n"
         " To ortex the file anyway, rerun the command with ORTEX_DISABLE_ZIPBOMB_DETECTION=TRUE"
         " environmnent variable\n" % (past_end_crc, crc(PAST_END))),
    Case("local Zip64 block judged by its own header", ["ortex", "-t", "a.zip"],
         files={"a.zip": stale_central},
         stdout="Archive:  a.zip\n    testing: a.txt                    OK\n"
         "    testing: b.bin                    OK\n"
         "No errors detected in compressed data of a.zip.\n"),
] + [
    Case(f"damaged member bytes {i}", ["ortex", "-t", "a.zip"], files={"a.zip": data},
         rc=None, stdout=None, stderr=None, check=survived, timeout=20)
    for i, data in enumerate(mutations(40, 7))
] + [
    Case(f"damaged member bytes, extracting {i}", ["ortex", "-o", "a.zip", "-d", "out"],
         files={"a.zip": data}, rc=None, stdout=None, stderr=None, check=survived, timeout=20)
    for i, data in enumerate(mutations(15, 8))
]
