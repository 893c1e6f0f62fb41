# Overlap ("zip bomb") detection: entries sharing bytes with each other or
# with the central directory, the fixed parts of the archive, and the
# environment variable that switches the detection off.
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from cli_support import Case  # noqa: E402
from member_zip import DOS_2021, build, crc, zip_bytes  # noqa: E402

OVERLAP = ("error: invalid zip file with overlapped components (possible zip bomb)\n"
           " To ortex the file anyway, rerun the command with "
           "ORTEX_DISABLE_ZIPBOMB_DETECTION=TRUE environmnent variable\n")
assert len(OVERLAP) == 180

A = dict(name="a.txt", data=b"alpha\n" * 20)
B = dict(name="b.txt", data=b"bravo\n" * 20)

# Two central entries naming the same local header.
same_header = zip_bytes([A, dict(A, name="a.txt", offset=0)])
# The second entry's local header lies inside the first entry's data: the
# first member's data hold a whole member (the classic overlapping bomb).
inner_payload = b"inner data\n" * 10
inner = struct.pack("<4sBBHHIIIIHH", b"PK\x03\x04", 20, 0, 0, 0, DOS_2021, crc(inner_payload),
                    len(inner_payload), len(inner_payload), 7, 0) + b"inn.txt" + inner_payload
outer_data = b"head" + inner
nested = zip_bytes([dict(name="outer.bin", data=outer_data),
                    dict(name="inn.txt", data=inner_payload, offset=30 + 9 + 4)])

# A stored member that claims 40 bytes more than it has: its data run into
# the central directory.
into_directory_archive = build([dict(B, csize=len(B["data"]) + 40, usize=len(B["data"]) + 40)])
into_directory = into_directory_archive.data
B_WITH_CD = into_directory[30 + 5:30 + 5 + len(B["data"]) + 40]

# The central directory claims 10 bytes more than it has and so covers the
# start of the end record.
dir_over_end = build([A])
dir_over_end_data = bytearray(dir_over_end.data)
struct.pack_into("<I", dir_over_end_data, dir_over_end.end_offset + 12, dir_over_end.cd_size + 10)
dir_over_end_data = bytes(dir_over_end_data)

# The first 20 bytes of the archive are missing: the end record's offsets
# are 20 too large.  That is a damaged archive, not a bomb: the entries
# that are still there are extracted.
whole = build([dict(name="lost.txt", data=b"x" * 10), B])
cut = whole.data[20:]


SEEK_BEFORE = ("error [b.zip]:  attempt to seek before beginning of zipfile\n"
               "  (please check that you have transferred or created the zipfile in the\n"
               "  appropriate BINARY mode and that you have compiled Ortex properly)\n")


# Offsets that count 100 leading bytes which the end record does not: the
# first member is found by re-compensation, and its extent must start where
# it really is, so that a third entry pointing into its header is caught.
G = dict(name="g.txt", data=b"good data\n" * 30)
H = dict(name="h.txt", data=b"more\n")
plain = build([G, H])
recompensated = zip_bytes([dict(G, offset=plain.local_offsets[0] + 100),
                           dict(H, offset=plain.local_offsets[1] + 100),
                           dict(name="g.txt", data=G["data"], offset=100 + 10)],
                          prefix=b"#" * 100)


def has_files(*names):
    def check(scratch, result):
        return [f"{n} missing" for n in names if not os.path.isfile(os.path.join(scratch, n))]
    return check


CASES = [
    Case("two entries, one local header", ["ortex", "a.zip"], files={"a.zip": same_header},
         rc=12, stdout="Archive:  a.zip\n extracting: a.txt                   \n", stderr=OVERLAP,
         check=has_files("a.txt")),
    Case("two entries, one local header, testing", ["ortex", "-t", "a.zip"],
         files={"a.zip": same_header}, rc=12,
         stdout="Archive:  a.zip\n    testing: a.txt                    OK\n" + OVERLAP),
    Case("a member inside another member", ["ortex", "-t", "a.zip"], files={"a.zip": nested},
         rc=12, stdout="Archive:  a.zip\n    testing: outer.bin                OK\n" + OVERLAP),
    Case("member data running into the directory", ["ortex", "-t", "a.zip"],
         files={"a.zip": into_directory}, rc=12,
         stdout="Archive:  a.zip\n    testing: b.txt                    bad CRC %08x  "
         "(should be %08x)\n" % (crc(B_WITH_CD), crc(B["data"])) + OVERLAP),
    Case("directory covering the end record", ["ortex", "-t", "a.zip"],
         files={"a.zip": dir_over_end_data}, rc=12,
         stdout="Archive:  a.zip\nerror [a.zip]:  missing 10 bytes in zipfile\n"
         "  (attempting to process anyway)\n"
         "error [a.zip]:  reported length of central directory is\n"
         "  10 bytes too long (Atari STZip zipfile?  Tarvik ZIPSPLIT 1.1\n"
         "  zipfile?).  Compensating...\n" + OVERLAP),
    Case("detection off with TRUE", ["ortex", "-tq", "a.zip"], files={"a.zip": same_header},
         env={"ORTEX_DISABLE_ZIPBOMB_DETECTION": "TRUE"},
         stdout="No errors detected in compressed data of a.zip.\n"),
    Case("detection off with True", ["ortex", "-q", "a.zip"], files={"a.zip": nested},
         env={"ORTEX_DISABLE_ZIPBOMB_DETECTION": "True"}, stdout="",
         check=has_files("outer.bin", "inn.txt")),
    Case("detection off with true", ["ortex", "-tq", "a.zip"], files={"a.zip": into_directory},
         env={"ORTEX_DISABLE_ZIPBOMB_DETECTION": "true"}, rc=2,
         stdout="b.txt                   bad CRC %08x  (should be %08x)\n"
         "At least one error was detected in a.zip.\n" % (crc(B_WITH_CD), crc(B["data"]))),
    Case("yes does not switch detection off", ["ortex", "-tq", "a.zip"],
         files={"a.zip": same_header}, env={"ORTEX_DISABLE_ZIPBOMB_DETECTION": "yes"}, rc=12,
         stdout=OVERLAP),
    Case("adjacent members are no overlap", ["ortex", "-tq", "a.zip"],
         files={"a.zip": zip_bytes([A, B, dict(name="c.txt", data=b"")])},
         stdout="No errors detected in compressed data of a.zip.\n"),
    Case("overlap found after re-compensation", ["ortex", "-t", "r.zip"],
         files={"r.zip": recompensated}, rc=12,
         stdout="Archive:  r.zip\n"
         "warning [r.zip]:  100 extra bytes at beginning or within zipfile\n"
         "  (attempting to process anyway)\n"
         "file #1:  bad zipfile offset (local header sig):  200\n"
         "  (attempting to re-compensate)\n"
         "    testing: g.txt                    OK\n"
         "    testing: h.txt                    OK\n" + OVERLAP),
    Case("missing leading bytes are no bomb", ["ortex", "b.zip"], files={"b.zip": cut}, rc=3,
         stdout="Archive:  b.zip\n extracting: b.txt                   \n",
         stderr="error [b.zip]:  missing 20 bytes in zipfile\n  (attempting to process anyway)\n"
         + SEEK_BEFORE + "  (attempting to re-compensate)\n"
         "file #1:  bad zipfile offset (local header sig):  0\n"
         "  (attempting to re-compensate)\n" + SEEK_BEFORE,
         check=has_files("b.txt")),
]
