# LZMA, XZ and Zstandard members: archives from 7zz and Python's zipfile
# and wrapped zstd frames are tested, extracted and piped, and the bytes
# compared with the inputs and with what 7zz and bsdtar extract; damaged,
# truncated and too-large members fail with their messages while the other
# entries go on.
import os
import subprocess
import sys
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from cli_support import Case, Regex, files_below  # noqa: E402
from library_zip import (CONTENTS, LZMA, XZ, ZSTD, archive, flip, lzma_payload,  # noqa: E402
                         member, python_lzma_zip, raw_members, set_lzma_dictionary,
                         set_xz_dictionary, set_zstd_window_log, skippable_frame, tool_zip,
                         xz_payload, zstd)

TEXT = CONTENTS["text.txt"]
RANDOM = CONTENTS["sub/random.bin"]
RUNS = CONTENTS["runs.bin"]
THIRD = len(RANDOM) // 3

# Zstandard members in every framing: content size stated or not, with and
# without checksum, several frames, skippable frames, an empty frame.
ZSTD_MEMBERS = [
    member("text.txt", zstd(TEXT), ZSTD, TEXT),
    member("sub/random.bin", zstd(RANDOM[:THIRD]) + zstd(RANDOM[THIRD:2 * THIRD],
                                                         "--no-content-size")
           + zstd(RANDOM[2 * THIRD:], "--no-check"), ZSTD, RANDOM),
    member("window.bin", zstd(CONTENTS["window.bin"], "-19", "--no-content-size"), ZSTD,
           CONTENTS["window.bin"]),
    member("runs.bin", skippable_frame(b"ignore me") + zstd(RUNS[:5000]) + skippable_frame(b"")
           + zstd(RUNS[5000:], "--no-content-size"), ZSTD, RUNS),
    member("empty", zstd(b""), ZSTD, b""),
]

GOOD = [
    ("7zz LZMA", tool_zip("7zz", "a", "-tzip", "-mm=LZMA", "OUT")),
    ("7zz LZMA without end marker", tool_zip("7zz", "a", "-tzip", "-mm=LZMA:eos=off", "OUT")),
    ("7zz XZ", tool_zip("7zz", "a", "-tzip", "-mm=XZ", "OUT")),
    ("zipfile LZMA", python_lzma_zip),
    ("zstd frames", archive(*ZSTD_MEMBERS)),
    ("zstd frames with data descriptors",
     archive(*[member(m.name.decode(), m.payload, ZSTD, CONTENTS[m.name.decode()],
                      descriptor="sig") for m in ZSTD_MEMBERS])),
]


def listed_files(scratch):
    with zipfile.ZipFile(os.path.join(scratch, "x.zip")) as z:
        return [i.filename for i in z.infolist()]


def tested_all(scratch, result):
    names = listed_files(scratch)
    want = "Archive:  x.zip\n" + "".join("    testing: %-22s   OK\n" % n for n in names)
    want += "No errors detected in compressed data of x.zip.\n"
    got = result.stdout.decode()
    return [] if got == want else ["-t output: %r" % got]


def extracted_like_peers(scratch, result):
    ours = files_below(os.path.join(scratch, "out"))
    problems = [] if ours == CONTENTS else ["extracted files differ from the inputs"]
    archive_path = os.path.join(scratch, "x.zip")
    for peer, argv in (("7zz", ["7zz", "x", "-y", "-o" + os.path.join(scratch, "7zz"),
                                archive_path]),
                       ("bsdtar", ["bsdtar", "-xf", archive_path, "-C",
                                   os.path.join(scratch, "bsdtar")])):
        os.makedirs(os.path.join(scratch, peer), exist_ok=True)
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        theirs = files_below(os.path.join(scratch, peer))
        if theirs != ours:
            problems.append("%s extracts other bytes: %s" % (
                peer, sorted(n for n in set(ours) | set(theirs) if ours.get(n) != theirs.get(n))))
    return problems


def piped_in_order(scratch, result):
    want = b"".join(CONTENTS[n] for n in listed_files(scratch) if n in CONTENTS)
    return [] if result.stdout == want else ["-p output differs"]


CASES = []
for label, writer in GOOD:
    CASES += [
        Case(label + ": -t", ["ortex", "-t", "x.zip"], files={"x.zip": writer}, stdout=None,
             check=tested_all),
        Case(label + ": extracted like 7zz and bsdtar", ["ortex", "-q", "x.zip", "-d", "out"],
             files={"x.zip": writer}, check=extracted_like_peers),
        Case(label + ": -p", ["ortex", "-p", "x.zip"], files={"x.zip": writer}, stdout=None,
             check=piped_in_order),
    ]


# ---- Bad members: each archive holds the bad member and then a good one ----

AFTER = member("after.txt", zstd(b"still here\n"), ZSTD, b"still here\n")
AFTER_OK = "    testing: after.txt                OK\n"
LZMA_TEXT = lzma_payload(TEXT)
XZ_TEXT = xz_payload(TEXT)
ZSTD_TEXT = zstd(TEXT)
ZSTD_STREAMED = zstd(TEXT, "--no-content-size")


def bad(payload, method, **more):
    return archive(member("bad.bin", payload, method, TEXT, **more), AFTER)


def invalid(method_name):
    return ("Archive:  t.zip\n    testing: bad.bin                 \n"
            "  error:  invalid compressed data to decode %s\n" % method_name + AFTER_OK +
            "At least one error was detected in t.zip.\n")


def too_large(need, what, method_name):
    return ("Archive:  t.zip\n    testing: bad.bin                 \n"
            "  error:  bad.bin needs a %d MiB %s to decode %s (the limit is 128 MiB)\n"
            % (need, what, method_name) + AFTER_OK +
            "At least one error was detected in t.zip.\n")


# Streams that are invalid for the decoder itself.
INVALID = [
    ("LZMA cut short", bad(LZMA_TEXT[:len(LZMA_TEXT) // 2], LZMA), "LZMA"),
    ("LZMA without end marker cut short",
     bad(LZMA_TEXT[:len(LZMA_TEXT) // 2], LZMA, flags=0), "LZMA"),
    ("LZMA header only", bad(LZMA_TEXT[:9], LZMA), "LZMA"),
    ("LZMA header cut inside the properties", bad(LZMA_TEXT[:6], LZMA), "LZMA"),
    ("LZMA properties size other than 5", bad(LZMA_TEXT[:2] + b"\x06" + LZMA_TEXT[3:], LZMA),
     "LZMA"),
    ("LZMA lc/lp/pb byte out of range", bad(LZMA_TEXT[:4] + b"\xe1" + LZMA_TEXT[5:], LZMA),
     "LZMA"),
    ("LZMA with no data at all", bad(b"", LZMA), "LZMA"),
    ("XZ cut short", bad(XZ_TEXT[:len(XZ_TEXT) // 2], XZ), "XZ"),
    ("XZ damaged inside (its own check fails)", bad(flip(XZ_TEXT, len(XZ_TEXT) // 2), XZ), "XZ"),
    ("XZ damaged stream footer", bad(flip(XZ_TEXT, -3), XZ), "XZ"),
    ("XZ with no data at all", bad(b"", XZ), "XZ"),
    ("XZ with garbage behind the stream", bad(XZ_TEXT + b"junk", XZ), "XZ"),
    ("Zstandard cut short", bad(ZSTD_TEXT[:len(ZSTD_TEXT) // 2], ZSTD), "Zstandard"),
    ("Zstandard cut inside the frame header", bad(ZSTD_TEXT[:3], ZSTD), "Zstandard"),
    ("Zstandard damaged checksum", bad(flip(ZSTD_TEXT, -1), ZSTD), "Zstandard"),
    ("Zstandard damaged inside", bad(flip(ZSTD_TEXT, len(ZSTD_TEXT) // 2), ZSTD), "Zstandard"),
    ("Zstandard with no data at all", bad(b"", ZSTD), "Zstandard"),
    ("Zstandard with garbage behind the frames", bad(ZSTD_TEXT + b"junk", ZSTD), "Zstandard"),
    ("Zstandard reserved header bit", bad(ZSTD_TEXT[:4] + bytes([ZSTD_TEXT[4] | 0x08])
                                          + ZSTD_TEXT[5:], ZSTD), "Zstandard"),
]
for label, writer, method_name in INVALID:
    CASES.append(Case(label, ["ortex", "-t", "t.zip"], files={"t.zip": writer}, rc=2,
                      stdout=invalid(method_name)))

CASES += [
    # LZMA has no check of its own: a damaged stream may decode to other
    # bytes, which the CRC then catches.
    Case("LZMA damaged inside", ["ortex", "-t", "t.zip"],
         files={"t.zip": bad(flip(LZMA_TEXT, len(LZMA_TEXT) // 2), LZMA)}, rc=2,
         stdout=Regex(r"testing: bad.bin +(\n  error:  invalid compressed data to decode LZMA"
                      r"| bad CRC [0-9a-f]{8}  \(should be [0-9a-f]{8}\))\n" + AFTER_OK)),
    Case("LZMA with the end-marker bit but a stream without marker",
         ["ortex", "-t", "t.zip"],
         files={"t.zip": lambda p: bad(raw_lzma_without_marker(p), LZMA)(p)}, rc=2,
         stdout=invalid("LZMA")),
    # Bit 1 clear: the stream stops at the uncompressed size, and the end
    # marker that zipfile's stream has right there is accepted.
    Case("LZMA without the end-marker bit, zipfile's stream with its marker",
         ["ortex", "-t", "t.zip"], files={"t.zip": bad(LZMA_TEXT, LZMA, flags=0)},
         stdout="Archive:  t.zip\n    testing: bad.bin                  OK\n" + AFTER_OK
         + "No errors detected in compressed data of t.zip.\n"),
    Case("-q names the entry of invalid data", ["ortex", "-tq", "t.zip"],
         files={"t.zip": bad(XZ_TEXT[:100], XZ)}, rc=2,
         stdout="  error:  invalid compressed data to decode XZ bad.bin\n"
         "At least one error was detected in t.zip.\n"),
    Case("extracting invalid data reports and goes on", ["ortex", "t.zip"],
         files={"t.zip": bad(ZSTD_TEXT[:1000], ZSTD)}, rc=2,
         stdout="Archive:  t.zip\n   decoding: bad.bin                 "
         "   decoding: after.txt               \n",
         stderr="\n  error:  invalid compressed data to decode Zstandard\n"
         " bad CRC 00000000  (should be %08x)\n" % (zlib.crc32(TEXT) & 0xFFFFFFFF)),
]


def raw_lzma_without_marker(path):
    """Member data of a 7zz LZMA archive written without end marker."""
    tool_zip("7zz", "a", "-tzip", "-mm=LZMA:eos=off", "OUT")(path)
    for info, data in raw_members(path):
        if info.filename == "text.txt":
            return data
    raise AssertionError("no text.txt")


# ---- Dictionaries and windows over the limit ----

LIMIT = 128 << 20
CASES += [
    Case("LZMA dictionary at the limit is decoded", ["ortex", "-tq", "t.zip"],
         files={"t.zip": bad(set_lzma_dictionary(LZMA_TEXT, LIMIT), LZMA)},
         stdout="No errors detected in compressed data of t.zip.\n"),
    Case("LZMA dictionary one byte over the limit", ["ortex", "-t", "t.zip"],
         files={"t.zip": bad(set_lzma_dictionary(LZMA_TEXT, LIMIT + 1), LZMA)}, rc=2,
         stdout=too_large(129, "dictionary", "LZMA")),
    Case("LZMA dictionary of 4 GiB", ["ortex", "-t", "t.zip"],
         files={"t.zip": bad(set_lzma_dictionary(LZMA_TEXT, 0xFFFFFFFF), LZMA)}, rc=2,
         stdout=too_large(4096, "dictionary", "LZMA")),
    Case("XZ dictionary of 128 MiB is decoded", ["ortex", "-tq", "t.zip"],
         files={"t.zip": bad(set_xz_dictionary(XZ_TEXT, 30), XZ)},
         stdout="No errors detected in compressed data of t.zip.\n"),
    Case("XZ dictionary of 192 MiB", ["ortex", "-t", "t.zip"],
         files={"t.zip": bad(set_xz_dictionary(XZ_TEXT, 31), XZ)}, rc=2,
         stdout=too_large(192, "dictionary", "XZ")),
    Case("Zstandard window of 128 MiB is decoded", ["ortex", "-tq", "t.zip"],
         files={"t.zip": bad(set_zstd_window_log(ZSTD_STREAMED, 27), ZSTD)},
         stdout="No errors detected in compressed data of t.zip.\n"),
    # The descriptor's mantissa adds eighths: 64 MiB + 5/8 of it, under the
    # limit; 128 MiB + 1/8 of it, over.
    Case("Zstandard window of 104 MiB (exponent and mantissa) is decoded",
         ["ortex", "-tq", "t.zip"],
         files={"t.zip": bad(set_zstd_window_log(ZSTD_STREAMED, 26, mantissa=5), ZSTD)},
         stdout="No errors detected in compressed data of t.zip.\n"),
    Case("Zstandard window of 144 MiB (exponent and mantissa)", ["ortex", "-t", "t.zip"],
         files={"t.zip": bad(set_zstd_window_log(ZSTD_STREAMED, 27, mantissa=1), ZSTD)}, rc=2,
         stdout=too_large(144, "window", "Zstandard")),
    Case("Zstandard window of 256 MiB", ["ortex", "-t", "t.zip"],
         files={"t.zip": bad(set_zstd_window_log(ZSTD_STREAMED, 28), ZSTD)}, rc=2,
         stdout=too_large(256, "window", "Zstandard")),
    Case("Zstandard window too large in a later frame", ["ortex", "-t", "t.zip"],
         files={"t.zip": archive(member("bad.bin", zstd(TEXT[:1000]) + set_zstd_window_log(
             zstd(TEXT[1000:], "--no-content-size"), 31), ZSTD, TEXT), AFTER)}, rc=2,
         stdout=too_large(2048, "window", "Zstandard")),
    Case("too large, -q names the entry", ["ortex", "-tq", "t.zip"],
         files={"t.zip": bad(set_zstd_window_log(ZSTD_STREAMED, 28), ZSTD)}, rc=2,
         stdout="  error:  bad.bin needs a 256 MiB window to decode Zstandard"
         " (the limit is 128 MiB)\nAt least one error was detected in t.zip.\n"),
    Case("too large when extracting leaves no file", ["ortex", "t.zip"],
         files={"t.zip": bad(set_lzma_dictionary(LZMA_TEXT, 1 << 30), LZMA)}, rc=2,
         stdout="Archive:  t.zip\n   decoding: bad.bin                 "
         "   decoding: after.txt               \n",
         stderr="\n  error:  bad.bin needs a 1024 MiB dictionary to decode LZMA"
         " (the limit is 128 MiB)\n",
         check=lambda d, r: [] if sorted(os.listdir(d)) == ["after.txt", "t.zip"]
         else ["files: %s" % sorted(os.listdir(d))]),
]

# ---- Admission ----

CASES += [
    Case("version 6.3 admitted for the newer methods only", ["ortex", "-t", "t.zip"],
         files={"t.zip": archive(member("new.bin", ZSTD_TEXT, ZSTD, TEXT, need=63),
                                 member("old.bin", TEXT, 0, TEXT, need=63))}, rc=81,
         stdout="Archive:  t.zip\n"
         "   skipping: old.bin                 need PK compat. v6.3 (can do v4.6)\n"
         "    testing: new.bin                  OK\n"
         "No errors detected in t.zip for the 1 file tested.\n"
         "1 file skipped because of unsupported compression or encoding.\n"),
    Case("version above 6.3 refused", ["ortex", "-t", "t.zip"],
         files={"t.zip": archive(member("new.bin", XZ_TEXT, XZ, TEXT, need=64), AFTER)},
         rc=81,
         stdout="Archive:  t.zip\n"
         "   skipping: new.bin                 need PK compat. v6.4 (can do v6.3)\n"
         + AFTER_OK + "No errors detected in t.zip for the 1 file tested.\n"
         "1 file skipped because of unsupported compression or encoding.\n"),
    Case("progress lines with -a", ["ortex", "-a", "t.zip"],
         files={"t.zip": archive(member("t.txt", lzma_payload(b"a\r\nb\r\n"), LZMA,
                                        b"a\r\nb\r\n", mode=0o100644))},
         stdout="Archive:  t.zip\n   decoding: t.txt                   [binary]\n"),
]

# ---- Frame headers across input blocks ----


def straddling(cut):
    """A member "s.bin" (data from offset 35) whose second frame starts cut
    bytes before the first 8 KiB block boundary, after a skippable frame."""
    frame = zstd(TEXT[:20000], "--no-content-size")
    filler = skippable_frame(b"\0" * (8192 - cut - 35 - 8))
    return archive(member("s.bin", filler + frame, ZSTD, TEXT[:20000]))


for cut in (1, 3, 5, 6):
    CASES.append(Case("frame header %d bytes before a block boundary" % cut,
                      ["ortex", "-t", "t.zip"], files={"t.zip": straddling(cut)},
                      stdout="Archive:  t.zip\n    testing: s.bin                    OK\n"
                      "No errors detected in compressed data of t.zip.\n"))
