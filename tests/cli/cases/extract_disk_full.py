# A full disk, for real: a preloaded library (tests/shims/write_limit.cpp)
# makes write() fail with ENOSPC after a number of bytes, or fclose()
# report ENOSPC; the question is answered on standard input.
import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import cli_support  # noqa: E402
from cli_support import Case  # noqa: E402
from member_zip import zip_bytes  # noqa: E402

SHIM = os.path.join(cli_support.BUILD_DIR or "", "tests", "write_limit_shim.so")


def full_after(n):
    # The sanitizer runtime must not insist on being preloaded first.
    return {"LD_PRELOAD": SHIM, "ORTEX_TEST_WRITE_LIMIT": str(n),
            "ASAN_OPTIONS": "verify_asan_link_order=0"}


CLOSE_FAILS = {"LD_PRELOAD": SHIM, "ORTEX_TEST_CLOSE_ENOSPC": "1",
               "ASAN_OPTIONS": "verify_asan_link_order=0"}

SMALL = [dict(name="a.txt", data=b"A" * 1000), dict(name="b.txt", data=b"B" * 1000, method=8)]
small = zip_bytes(SMALL)
BIG_DATA = bytes(range(256)) * 800  # 204,800 bytes: four windows
big = zip_bytes([dict(name="big.bin", data=BIG_DATA), dict(name="c.txt", data=b"C" * 10)])
# Long enough to be read in pieces of many windows; it is written a window
# at a time all the same.
LONG_DATA = bytes(range(251)) * 12600  # 3,162,600 bytes
long = zip_bytes([dict(name="big.bin", data=LONG_DATA), dict(name="c.txt", data=b"C" * 10)])

QUESTION = "%s:  write error (disk full?).  Continue? (y/n/^C) "
CLOSE_QUESTION = "%s: write error (disk full?).   Continue? (y/n/^C) "


def sizes(**expected):
    def check(scratch, result):
        problems = []
        for name, size in expected.items():
            path = os.path.join(scratch, name.replace("_", "."))
            if size is None:
                if os.path.exists(path):
                    problems.append(f"{name} exists")
            elif not os.path.exists(path):
                problems.append(f"{name} missing")
            elif os.path.getsize(path) != size:
                problems.append(f"{name}: {os.path.getsize(path)} bytes, expected {size}")
        return problems
    return check


CASES = [
    Case("write fails, answer y, then the next entry fails too", ["ortex", "a.zip"],
         files={"a.zip": small}, env=full_after(100), stdin="y\ny\n", rc=1,
         stdout="Archive:  a.zip\n extracting: a.txt                     inflating: b.txt"
         "                   ",
         stderr="\n" + QUESTION % "a.txt" + "\n" + QUESTION % "b.txt",
         check=sizes(a_txt=100, b_txt=0)),
    Case("write fails, answer n: stop", ["ortex", "a.zip"], files={"a.zip": small},
         env=full_after(100), stdin="n\n", rc=50,
         stdout="Archive:  a.zip\n extracting: a.txt                   ",
         stderr="\n" + QUESTION % "a.txt" + "\nwarning:  a.txt is probably truncated\n",
         check=sizes(a_txt=100, b_txt=None)),
    Case("write fails, no answer at all: stop", ["ortex", "a.zip"], files={"a.zip": small},
         env=full_after(0), stdin="", rc=50,
         stdout="Archive:  a.zip\n extracting: a.txt                   ",
         stderr="\n" + QUESTION % "a.txt" + "\nwarning:  a.txt is probably truncated\n",
         check=sizes(a_txt=0, b_txt=None)),
    # Stopping ends the archive: no caution for the pattern that matched
    # nothing.
    Case("answer n: no cautions afterwards", ["ortex", "a.zip", "a.txt", "nothing"],
         files={"a.zip": small}, env=full_after(100), stdin="n\n", rc=50,
         stdout="Archive:  a.zip\n extracting: a.txt                   ",
         stderr="\n" + QUESTION % "a.txt" + "\nwarning:  a.txt is probably truncated\n"),
    Case("answer y: the caution follows", ["ortex", "a.zip", "a.txt", "nothing"],
         files={"a.zip": small}, env=full_after(100), stdin="y\n", rc=11,
         stdout="Archive:  a.zip\n extracting: a.txt                   ",
         stderr="\n" + QUESTION % "a.txt" + "caution: filename not matched:  nothing\n"),
    Case("only lower-case y goes on", ["ortex", "a.zip"], files={"a.zip": small},
         env=full_after(100), stdin="Y\n", rc=50, stdout=None,
         stderr="\n" + QUESTION % "a.txt" + "\nwarning:  a.txt is probably truncated\n"),
    Case("a cut window leaves a bad CRC after y", ["ortex", "b.zip"], files={"b.zip": big},
         env=full_after(100000), stdin="y\n", rc=50,
         stdout="Archive:  b.zip\n extracting: big.bin                  extracting: c.txt"
         "                   ",
         stderr="\n" + QUESTION % "big.bin" + " bad CRC %08x  (should be %08x)\n"
         % (zlib.crc32(BIG_DATA[:2 * 65536]), zlib.crc32(BIG_DATA)) +
         "\n" + QUESTION % "c.txt" + "\nwarning:  c.txt is probably truncated\n",
         check=sizes(big_bin=100000, c_txt=0)),
    # The CRC covers the windows up to the one the disk did not take.
    Case("a long stored member meets a full disk, answer y", ["ortex", "b.zip"],
         files={"b.zip": long}, env=full_after(2000000), stdin="y\n", rc=50,
         stdout="Archive:  b.zip\n extracting: big.bin                  extracting: c.txt"
         "                   ",
         stderr="\n" + QUESTION % "big.bin" + " bad CRC %08x  (should be %08x)\n"
         % (zlib.crc32(LONG_DATA[:31 * 65536]), zlib.crc32(LONG_DATA)) +
         "\n" + QUESTION % "c.txt" + "\nwarning:  c.txt is probably truncated\n",
         check=sizes(big_bin=2000000, c_txt=0)),
    Case("a long stored member meets a full disk, answer n", ["ortex", "b.zip"],
         files={"b.zip": long}, env=full_after(2000000), stdin="n\n", rc=50,
         stdout="Archive:  b.zip\n extracting: big.bin                 ",
         stderr="\n" + QUESTION % "big.bin" + "\nwarning:  big.bin is probably truncated\n",
         check=sizes(big_bin=2000000, c_txt=None)),
    Case("close fails for lack of space, answer y", ["ortex", "a.zip"], files={"a.zip": small},
         env=CLOSE_FAILS, stdin="y\ny\n", rc=1,
         stdout="Archive:  a.zip\n extracting: a.txt                     inflating: b.txt"
         "                   ",
         stderr="\n" + CLOSE_QUESTION % "a.txt" + "\n" + CLOSE_QUESTION % "b.txt",
         check=sizes(a_txt=1000, b_txt=1000)),
    Case("close fails for lack of space, answer n", ["ortex", "a.zip"], files={"a.zip": small},
         env=CLOSE_FAILS, stdin="n\n", rc=50,
         stdout="Archive:  a.zip\n extracting: a.txt                   ",
         stderr="\n" + CLOSE_QUESTION % "a.txt" + "\nwarning:  a.txt is probably truncated\n",
         check=sizes(a_txt=1000, b_txt=None)),
    Case("testing writes nothing and asks nothing", ["ortex", "-tq", "a.zip"],
         files={"a.zip": small}, env=full_after(0),
         stdout="No errors detected in compressed data of a.zip.\n"),
]
