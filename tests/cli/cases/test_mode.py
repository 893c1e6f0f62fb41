# Testing archives (-t): progress lines, the summary forms, CRC errors, the
# skip lines of entries that cannot be handled and the resulting exit codes.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from cli_support import Case  # noqa: E402
from member_zip import (LOCAL_CRC, LOCAL_USIZE, build, patch, zip_bytes)  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tools"))
import zipforge  # noqa: E402

THREE = [
    dict(name="a.txt", data=b"alpha\n" * 50),
    dict(name="b.txt", data=b"bravo\n" * 300, method=8),
    dict(name="dir/", data=b""),
]
three = zip_bytes(THREE)

# The local CRC of b.txt changed: the data no longer match it.
bad = build(THREE)
bad_crc = patch(bad.data, bad.local_offsets[1] + LOCAL_CRC, "<I", 0x12345678)
# Only the central CRC changed: the local header's value is the one checked.
central_only = patch(bad.data, bad.central_offsets[1] + 16, "<I", 0x12345678)

TESTING_THREE = ("    testing: a.txt                    OK\n"
                 "    testing: b.txt                    OK\n"
                 "    testing: dir/                     OK\n")
B_CRC = "%08x" % (__import__("zlib").crc32(b"bravo\n" * 300) & 0xFFFFFFFF)

wavpack_only = zip_bytes([dict(name="x.bin", data=b"abc", method=97)])
mixed = zip_bytes([dict(name="x.bin", data=b"abc", method=97),
                   dict(name="y.bin", data=b"abc", method=13),
                   dict(name="ok.txt", data=b"fine")])

# The result rules where refused entries meet the level of the others: a
# warning stays below the refusals (81), an error goes above them.
WARNED = dict(name="w.txt", data=b"warned\n", usize=99)  # stored sizes differ
refused_and_warned = zip_bytes([dict(name="y.bin", data=b"y", method=13), WARNED,
                                dict(name="v.txt", data=b"v", need=63)])
refused_and_error = zip_bytes([dict(name="y.bin", data=b"y", method=13),
                               dict(name="e.txt", data=b"bad crc\n", crc=0x12345678)])
SIZE_WARNING = ("w.txt:  ucsize 99 <> csize 7 for STORED entry\n"
                "         continuing with \"compressed\" size value\n")
# The same with passwords: the only member is encrypted, its local header
# earns the size warning, and the password is wrong: 82 above the warning.
SECRET = b"secret data\n" * 4
encrypted_and_warned = patch(zipforge.write_zip([zipforge.Member(
    "s.txt", SECRET, 0, data=SECRET, password=b"right")], seed=4), LOCAL_USIZE, "<I", 99)

CASES = [
    Case("refused entries beside a warning give 81", ["ortex", "-t", "t.zip"],
         files={"t.zip": refused_and_warned}, rc=81,
         stdout="Archive:  t.zip\n"
         "   skipping: y.bin                   unsupported compression method 13\n"
         "   skipping: v.txt                   need PK compat. v6.3 (can do v4.6)\n"
         + SIZE_WARNING + "    testing: w.txt                    OK\n"
         "At least one warning-error was detected in t.zip.\n"
         "2 files skipped because of unsupported compression or encoding.\n"),
    Case("refused entries beside a warning give 81 when extracting", ["ortex", "-q", "t.zip"],
         files={"t.zip": refused_and_warned}, rc=81, stdout="", stderr=SIZE_WARNING,
         check=lambda d, r: [] if open(os.path.join(d, "w.txt"), "rb").read() == b"warned\n"
         else ["w.txt differs"]),
    Case("a wrong password beside a warning gives 82", ["ortex", "-t", "-P", "wrong", "t.zip"],
         files={"t.zip": encrypted_and_warned}, rc=82,
         stdout="Archive:  t.zip\n"
         "s.txt:  ucsize 99 <> csize %d for STORED entry\n"
         "         continuing with \"compressed\" size value\n"
         "   skipping: s.txt                   incorrect password\n"
         "At least one warning-error was detected in t.zip.\n"
         "1 file skipped because of incorrect password.\n" % len(SECRET)),
    Case("refused entries beside an error give the error", ["ortex", "-t", "t.zip"],
         files={"t.zip": refused_and_error}, rc=2,
         stdout="Archive:  t.zip\n"
         "   skipping: y.bin                   unsupported compression method 13\n"
         "    testing: e.txt                    bad CRC %08x  (should be 12345678)\n"
         "At least one error was detected in t.zip.\n"
         "1 file skipped because of unsupported compression or encoding.\n"
         % (__import__("zlib").crc32(b"bad crc\n") & 0xFFFFFFFF)),
    Case("clean archive, no patterns", ["ortex", "-t", "t.zip"], files={"t.zip": three},
         stdout="Archive:  t.zip\n" + TESTING_THREE +
         "No errors detected in compressed data of t.zip.\n"),
    Case("clean archive, a pattern selecting all", ["ortex", "-t", "t.zip", "*"],
         files={"t.zip": three},
         stdout="Archive:  t.zip\n" + TESTING_THREE +
         "No errors detected in t.zip for the 3 files tested.\n"),
    Case("one file selected", ["ortex", "-t", "t.zip", "a.txt"], files={"t.zip": three},
         stdout="Archive:  t.zip\n    testing: a.txt                    OK\n"
         "No errors detected in t.zip for the 1 file tested.\n"),
    Case("-q keeps only the summary", ["ortex", "-tq", "t.zip"], files={"t.zip": three},
         stdout="No errors detected in compressed data of t.zip.\n"),
    Case("-qq prints nothing", ["ortex", "-tqq", "t.zip"], files={"t.zip": three}, stdout=""),
    Case("bad CRC", ["ortex", "-t", "t.zip"], files={"t.zip": bad_crc}, rc=2,
         stdout="Archive:  t.zip\n"
         "    testing: a.txt                    OK\n"
         "    testing: b.txt                    bad CRC %s  (should be 12345678)\n"
         "    testing: dir/                     OK\n"
         "At least one error was detected in t.zip.\n" % B_CRC),
    Case("bad CRC with -q names the entry", ["ortex", "-tq", "t.zip"], files={"t.zip": bad_crc},
         rc=2, stdout="b.txt                   bad CRC %s  (should be 12345678)\n"
         "At least one error was detected in t.zip.\n" % B_CRC),
    Case("bad CRC, -p writes the data all the same", ["ortex", "-p", "t.zip", "b.txt"],
         files={"t.zip": bad_crc}, rc=2, stdout="bravo\n" * 300,
         stderr="b.txt                   bad CRC %s  (should be 12345678)\n" % B_CRC),
    Case("central CRC alone is not checked", ["ortex", "-tq", "t.zip"],
         files={"t.zip": central_only},
         stdout="No errors detected in compressed data of t.zip.\n"),
    Case("empty archive has no entries to test", ["ortex", "-t", "t.zip"],
         files={"t.zip": zip_bytes([])}, rc=1,
         stdout="Archive:  t.zip\nwarning [t.zip]:  zipfile is empty\n"),
    Case("only a WavPack entry", ["ortex", "-t", "t.zip"], files={"t.zip": wavpack_only}, rc=81,
         stdout="Archive:  t.zip\n"
         "   skipping: x.bin                   `WavPack' method not supported\n"
         "Caution:  zero files tested in t.zip.\n"
         "1 file skipped because of unsupported compression or encoding.\n"),
    Case("unsupported entries beside a good one", ["ortex", "-t", "t.zip"],
         files={"t.zip": mixed}, rc=81,
         stdout="Archive:  t.zip\n"
         "   skipping: x.bin                   `WavPack' method not supported\n"
         "   skipping: y.bin                   unsupported compression method 13\n"
         "    testing: ok.txt                   OK\n"
         "No errors detected in t.zip for the 1 file tested.\n"
         "2 files skipped because of unsupported compression or encoding.\n"),
    Case("-q hides the skip lines", ["ortex", "-tq", "t.zip"], files={"t.zip": mixed}, rc=81,
         stdout="No errors detected in t.zip for the 1 file tested.\n"
         "2 files skipped because of unsupported compression or encoding.\n"),
    Case("pattern matching nothing", ["ortex", "-t", "t.zip", "a.txt", "nothing*"],
         files={"t.zip": three}, rc=11,
         stdout="Archive:  t.zip\n    testing: a.txt                    OK\n"
         "caution: filename not matched:  nothing*\n"
         "At least one error was detected in t.zip.\n"),
    Case("no pattern matches at all", ["ortex", "-t", "t.zip", "nothing"],
         files={"t.zip": three}, rc=11,
         stdout="Archive:  t.zip\ncaution: filename not matched:  nothing\n"
         "At least one error was detected in t.zip.\n"),
    Case("excluded pattern that matches nothing changes no result",
         ["ortex", "-t", "t.zip", "-x", "zz", "a.txt"], files={"t.zip": three},
         stdout="Archive:  t.zip\n    testing: b.txt                    OK\n"
         "    testing: dir/                     OK\n"
         "caution: excluded filename not matched:  zz\n"
         "No errors detected in t.zip for the 2 files tested.\n"),
    Case("exclusion of everything", ["ortex", "-t", "t.zip", "-x", "*"], files={"t.zip": three},
         rc=11, stdout="Archive:  t.zip\nCaution:  zero files tested in t.zip.\n"),
    Case("-C matches regardless of case", ["ortex", "-tC", "t.zip", "A.TXT"],
         files={"t.zip": three},
         stdout="Archive:  t.zip\n    testing: a.txt                    OK\n"
         "No errors detected in t.zip for the 1 file tested.\n"),
]
