# Ortview: the header and totals rules of every format, the one-line
# formats (attribute strings of every host family, marks, percentages,
# method codes, dates), the verbose report line by line and block by block,
# the expected-end bookkeeping, comments, pattern cautions, the entry-count
# check, the end-signature note, and both ways into the personality.
# Archives are written field by field (central_zip), so every value is known.
import struct
import zlib

from cli_support import Case, Contains
from central_zip import build_zip, ut_extra, writer

DATE = "21-Mar-04 12:34"


def block(block_id, data):
    return struct.pack("<HH", block_id, len(data)) + data


def aes_block(version=2, strength=3, method=8, vendor=b"AE"):
    return block(0x9901, struct.pack("<H2sBH", version, vendor, strength, method))


def line(field, host, size, marks, code, name, middle="", date=DATE):
    """One line of -s (middle ""), -m (middle "NN%") or -l (" csize")."""
    return "%s %s %8s %s%s %s %s %s\n" % (field, host, size, marks, middle, code, date, name)


def archive_file(entries, **kw):
    data = build_zip(entries, **kw)
    return data, len(data)


TWO = [{"name": "a.txt", "data": b"hello world\n", "internal": 1},
       {"name": "dir/b.bin", "data": b"\0" * 100}]
TWO_ZIP, TWO_SIZE = archive_file(TWO, comment=b"the comment")
TWO_A = line("-rw-r--r--  3.0", "unx", 12, "t-", "stor", "a.txt")
TWO_B = line("-rw-r--r--  3.0", "unx", 100, "b-", "stor", "dir/b.bin")
TWO_HEAD = "Archive:  x.zip\nZip file size: %d bytes, number of entries: 2\n" % TWO_SIZE
TWO_TOTAL = "2 files, 112 bytes uncompressed, 112 bytes compressed:  0.0%\n"
TWO_A_TOTAL = "1 file, 12 bytes uncompressed, 12 bytes compressed:  0.0%\n"

# Header and totals by format, with and without member names.
RULES = [
    ("default: header and totals", [], TWO_HEAD + TWO_A + TWO_B + TWO_TOTAL),
    ("member names drop header and totals", ["a.txt"], TWO_A),
    ("-h brings the header back with names", ["-h", "a.txt"],
     TWO_HEAD + TWO_A),
    ("-t brings the totals back with names", ["-t", "a.txt"], TWO_A + TWO_A_TOTAL),
    ("-m with names", ["-m", "a.txt"],
     line("-rw-r--r--  3.0", "unx", 12, "t-", "stor", "a.txt", "  0%")),
    ("-1: names only, whatever else", ["-1", "-h", "-t", "-z"], "a.txt\ndir/b.bin\n"),
    ("-2: names only", ["-2"], "a.txt\ndir/b.bin\n"),
    ("-2 -t: names and totals", ["-2", "-t"], "a.txt\ndir/b.bin\n" + TWO_TOTAL),
    ("-2 -h: header and names", ["-2", "-h"], TWO_HEAD + "a.txt\ndir/b.bin\n"),
    ("-2 -z: comment and names", ["-2", "-z"], "the comment\na.txt\ndir/b.bin\n"),
    ("-h alone: header only", ["-h"], TWO_HEAD),
    ("-t alone: totals only", ["-t"], TWO_TOTAL),
    ("-h -t: header and totals", ["-h", "-t"], TWO_HEAD + TWO_TOTAL),
    ("-z: the comment between archive line and header line", ["-z"],
     "Archive:  x.zip\nthe comment\nZip file size: %d bytes, number of entries: 2\n"
     % TWO_SIZE + TWO_A + TWO_B + TWO_TOTAL),
    ("--h drops the header", ["--h"], TWO_A + TWO_B + TWO_TOTAL),
    ("--t drops the totals", ["--t"], TWO_HEAD + TWO_A + TWO_B),
    ("-T: sortable dates", ["-T", "a.txt"],
     line("-rw-r--r--  3.0", "unx", 12, "t-", "stor", "a.txt", date="20210304.123456")),
    ("-C matches ignoring case", ["-C", "A.TXT"], TWO_A),
    ("-W: a star stays within its directory", ["-W", "*.bin"], ""),
    ("without -W a star crosses directories", ["*.bin"], TWO_B),
]
RULE_CASES = [Case("rules: " + what, ["ortview"] + words[:len([w for w in words if w.startswith("-")])]
                   + ["x.zip"] + [w for w in words if not w.startswith("-")],
                   files={"x.zip": TWO_ZIP}, stdout=out,
                   rc=11 if out == "" else 0,
                   stderr="caution: filename not matched:  *.bin\n" if out == "" else "")
              for what, words, out in RULES]

# Attribute strings of the one-line formats, host by host.
UNIX = 3
ATTRIBUTES = [
    # name, host, version, external attributes, field, host abbreviation
    ("exec", UNIX, 30, 0o100755 << 16, "-rwxr-xr-x  3.0", "unx"),
    ("setuid-no-x", UNIX, 30, 0o104644 << 16, "-rwSr--r--  3.0", "unx"),
    ("setuid", UNIX, 30, 0o104755 << 16, "-rwsr-xr-x  3.0", "unx"),
    ("setgid", UNIX, 30, 0o102755 << 16, "-rwxr-sr-x  3.0", "unx"),
    ("setgid-no-x", UNIX, 30, 0o102745 << 16, "-rwxr-Sr-x  3.0", "unx"),
    ("sticky/", UNIX, 30, 0o41777 << 16, "drwxrwxrwt  3.0", "unx"),
    ("sticky-no-x/", UNIX, 30, 0o41776 << 16, "drwxrwxrwT  3.0", "unx"),
    ("link", UNIX, 30, 0o120777 << 16, "lrwxrwxrwx  3.0", "unx"),
    ("fifo", UNIX, 30, 0o10644 << 16, "prw-r--r--  3.0", "unx"),
    ("chardev", UNIX, 30, 0o20600 << 16, "crw-------  3.0", "unx"),
    ("blockdev", UNIX, 30, 0o60660 << 16, "brw-rw----  3.0", "unx"),
    ("socket", UNIX, 30, 0o140755 << 16, "srwxr-xr-x  3.0", "unx"),
    ("no-type", UNIX, 30, 0o644 << 16, "?rw-r--r--  3.0", "unx"),
    ("new-version", UNIX, 100, 0o100644 << 16, "-rw-r--r--  10.0", "unx"),
    ("FAT-RO-ARC", 0, 20, 0x21, "-r--a--     2.0", "fat"),
    ("FATDIR", 0, 20, 0x10, "drwx---     2.0", "fat"),
    ("SETUP.EXE", 0, 20, 0x20, "-rwxa--     2.0", "fat"),
    ("RUN.Bat", 0, 20, 0x00, "-rwx---     2.0", "fat"),
    ("HIDDEN.SYS", 0, 20, 0x06, "-rw--hs     2.0", "fat"),
    ("LABEL", 0, 20, 0x08, "Vrw----     2.0", "fat"),
    ("fat-unix", 0, 20, (0o100644 << 16) | 0x20, "-rw-r--r--  2.0", "fat"),
    ("fat-unix-ro", 0, 20, (0o100444 << 16) | 0x01, "-r--r--r--  2.0", "fat"),
    ("fat-unix-dir/", 0, 20, (0o40755 << 16) | 0x10, "drwxr-xr-x  2.0", "fat"),
    ("fat-not-unix", 0, 20, (0o100644 << 16) | 0x01, "-r-----     2.0", "fat"),
    ("ntfs", 11, 63, 0x20, "-rw-a--     6.3", "ntf"),
    ("hpfs", 6, 20, 0x01, "-r-----     2.0", "hpf"),
    ("acorn", 13, 20, 0x00, "-rw----     2.0", "aco"),
    ("vfat", 14, 20, 0x22, "-rw-ah-     2.0", "vft"),
    ("mvs", 15, 20, 0x00, "-rw----     2.0", "mvs"),
    ("cms", 4, 20, 0x00, "-rw----     2.0", "cms"),
    ("amiga", 1, 20, (0x400 | 0x0F) << 16, "-----rwed   2.0", "ami"),
    ("amiga-dir", 1, 20, (0x800 | 0xFF) << 16, "dhsparwed   2.0", "ami"),
    ("amiga-odd", 1, 20, 0xC05 << 16, "?-----w-d   2.0", "ami"),
    ("vms", 2, 20, 0x1E8 << 16, "RWED,RE,    2.0", "vms"),
    ("vms-all", 2, 20, 0x1FF << 16, "RWED,RWED,RWED ", "vms"),
    ("vms-none", 2, 20, 0, ",,          2.0", "vms"),
    ("vms-world", 2, 20, 0x005 << 16, ",,RE        2.0", "vms"),
    ("theos", 18, 20, (0x8000 | 0x400 | 0x100) << 16, "S.MWREXW.   2.0", "ths"),
    ("theos-keyed", 18, 20, (0xA000 | 0x3FF) << 16, "KHM......   2.0", "ths"),
    ("theos-odd", 18, 20, 0x7000 << 16, "?HMWREXWR   2.0", "ths"),
    ("mac", 7, 20, 0o100644 << 16, "-rw-r--r--  2.0", "mac"),
    ("beos", 16, 20, 0o100644 << 16, "-rw-r--r--  2.0", "be "),
    ("atheos", 30, 20, 0o100644 << 16, "-rw-r--r--  2.0", "ath"),
    ("host-25", 25, 20, 0o100644 << 16, "-rw-r--r--  2.0", "???"),
    ("host-200", 200, 20, 0o100644 << 16, "-rw-r--r--  2.0", "???"),
]
ATTRIBUTE_ZIP = writer([{"name": n, "host": h, "version": v, "attrs": a}
                        for n, h, v, a, _, _ in ATTRIBUTES])
ATTRIBUTE_LINES = "".join(line(f, ab, 0, "b-", "stor", n) for n, _, _, _, f, ab in ATTRIBUTES)

# Marks: text/binary (capital when encrypted), extra field and data
# descriptor.
MARKS = [
    ("plain", {}, "b-"),
    ("text", {"internal": 1}, "t-"),
    ("encrypted", {"flags": 1, "csize": 12, "data": b"\0" * 12}, "B-"),
    ("encrypted-text", {"flags": 1, "internal": 1, "csize": 12, "data": b"\0" * 12}, "T-"),
    ("descriptor", {"flags": 8}, "bl"),
    ("descriptor-extra", {"flags": 8, "extra": block(0xCAFE, b"")}, "bX"),
    ("extra", {"extra": block(0xCAFE, b"")}, "bx"),
    ("local-unix-block", {"attrs": (0o100644 << 16) | 0x8000}, "bx"),
    ("local-unix-block-fat", {"attrs": 0x8000, "host": 0, "version": 20}, "b-"),
]
MARK_ZIP = writer([dict(name=n, **kw) for n, kw, _ in MARKS])


def mark_lines(scratch, result):
    got = [(l.split()[4], l.split()[-1]) for l in result.stdout.decode().splitlines()]
    want = [(m, n) for n, _, m in MARKS]
    return [] if got == want else [f"marks {got!r}"]


# Method codes (-s) and descriptions (-v).
METHODS = [
    (0, 0, "stor", "none (stored)"), (1, 0, "shrk", "shrunk"),
    (2, 0, "re:1", "reduced (factor 1)"), (3, 0, "re:2", "reduced (factor 2)"),
    (4, 0, "re:3", "reduced (factor 3)"), (5, 0, "re:4", "reduced (factor 4)"),
    (6, 0, "i4:2", "imploded"), (6, 2, "i8:2", "imploded"), (6, 6, "i8:3", "imploded"),
    (6, 4, "i4:3", "imploded"), (7, 0, "tokn", "tokenized"), (8, 0, "defN", "deflated"),
    (8, 2, "defX", "deflated"), (8, 4, "defF", "deflated"), (8, 6, "defS", "deflated"),
    (9, 2, "d64X", "deflated (enhanced-64k)"), (10, 0, "dcli", "imploded (PK DCL)"),
    (12, 0, "bzp2", "bzipped"), (14, 0, "lzma", "LZMA-ed"), (18, 0, "ters", "tersed (IBM)"),
    (19, 0, "lz77", "LZ77-compressed (IBM)"), (93, 0, "zstd", "Zstandard-compressed"),
    (95, 0, "xz  ", "XZ-compressed"), (97, 0, "wavp", "WavPacked"), (98, 0, "ppmd", "PPMd-ed"),
    (99, 0, "aes ", "AES-encrypted"), (11, 0, "u011", "unknown (11)"),
    (999, 0, "u999", "unknown (999)"), (1000, 0, "03E8", "unknown (1000)"),
    (65535, 0, "FFFF", "unknown (65535)"),
]
METHOD_ZIP = writer([{"name": "m%d_%d" % (m, f), "method": m, "flags": f}
                     for m, f, _, _ in METHODS])


def method_codes(scratch, result):
    got = [(l[32:36], l.split()[-1]) for l in result.stdout.decode().splitlines()]
    want = [(code, "m%d_%d" % (m, f)) for m, f, code, _ in METHODS]
    return [] if got == want else [f"codes {got!r}"]


def method_descriptions(scratch, result):
    out = result.stdout.decode()
    got = [l.split(":", 1)[1].strip() for l in out.splitlines()
           if l.startswith("  compression method:")]
    want = [d for _, _, _, d in METHODS]
    problems = [] if got == want else [f"descriptions {got!r}"]
    subs = [l.split(":", 1)[1].strip() for l in out.splitlines()
            if "(deflation)" in l or "(implosion)" in l]
    want_subs = ["4K", "2", "8K", "2", "8K", "3", "4K", "3", "normal", "maximum", "fast",
                 "superfast", "maximum"]
    return problems + ([] if subs == want_subs else [f"sub-types {subs!r}"])


# AES entries show the method under the encryption wherever a method is
# shown; their percentages leave out the salt, verifier and code (28 bytes
# with a 256-bit key: 262 - 28 = 234 of 1000 bytes is 77%).
AES_ENTRIES = [
    {"name": "aes-deflate", "method": 99, "flags": 3, "extra": aes_block(2, 3, 8),
     "usize": 1000, "csize": 262, "data": b"\0" * 262},
    {"name": "aes-stored", "method": 99, "flags": 1, "extra": aes_block(1, 1, 0)},
    {"name": "aes-bzip2", "method": 99, "flags": 1, "extra": aes_block(2, 2, 12)},
    {"name": "aes-no-block", "method": 99, "flags": 1},
    {"name": "aes-short-block", "method": 99, "flags": 1, "extra": block(0x9901, b"\2\0AE")},
]
AES_ZIP = writer(AES_ENTRIES)
AES_LINES = (line("-rw-r--r--  3.0", "unx", 1000, "Bx", "defX", "aes-deflate", " 77%")
             + line("-rw-r--r--  3.0", "unx", 0, "Bx", "stor", "aes-stored", "  0%")
             + line("-rw-r--r--  3.0", "unx", 0, "Bx", "bzp2", "aes-bzip2", "  0%")
             + line("-rw-r--r--  3.0", "unx", 0, "B-", "aes ", "aes-no-block", "  0%")
             + line("-rw-r--r--  3.0", "unx", 0, "Bx", "aes ", "aes-short-block", "  0%"))

# Percentages (-m) and compressed sizes (-l).
RATIO_ENTRIES = [
    {"name": "quarter", "usize": 1000, "csize": 250, "method": 8},
    {"name": "crypt-quarter", "usize": 1000, "csize": 262, "method": 8, "flags": 1},
    {"name": "grown", "usize": 3, "csize": 4, "method": 8},
    {"name": "empty", "usize": 0, "csize": 2, "method": 8},
    {"name": "all", "usize": 1000, "csize": 0, "method": 8},
]
RATIO_ZIP = writer([dict(e, data=b"\0" * e["csize"]) for e in RATIO_ENTRIES])
RATIO_MEDIUM = (line("-rw-r--r--  3.0", "unx", 1000, "b-", "defN", "quarter", " 75%")
                + line("-rw-r--r--  3.0", "unx", 1000, "B-", "defN", "crypt-quarter", " 75%")
                + line("-rw-r--r--  3.0", "unx", 3, "b-", "defN", "grown", "-32%")
                + line("-rw-r--r--  3.0", "unx", 0, "b-", "defN", "empty", "  0%")
                + line("-rw-r--r--  3.0", "unx", 1000, "b-", "defN", "all", "100%"))
RATIO_LONG = (line("-rw-r--r--  3.0", "unx", 1000, "b-", "defN", "quarter", "      250")
              + line("-rw-r--r--  3.0", "unx", 1000, "B-", "defN", "crypt-quarter", "      262")
              + line("-rw-r--r--  3.0", "unx", 3, "b-", "defN", "grown", "        4")
              + line("-rw-r--r--  3.0", "unx", 0, "b-", "defN", "empty", "        2")
              + line("-rw-r--r--  3.0", "unx", 1000, "b-", "defN", "all", "        0"))
# The encryption header is taken off the compressed sum.
RATIO_TOTAL = "5 files, 3003 bytes uncompressed, 506 bytes compressed:  83.2%\n"

# Totals ratios, grown and not.
GROWN_ZIP = writer([{"name": "g", "usize": 1000, "csize": 1005, "data": b"\0" * 1005}])
SAVED_ZIP = writer([{"name": "s", "usize": 1000, "csize": 477, "data": b"\0" * 477}])

# Sizes and offsets past 4 GiB from the Zip64 block.
BIG = 5000000000
BIG_ZIP = writer([{"name": "big", "usize": 0xFFFFFFFF, "csize": 0xFFFFFFFF,
                   "extra": block(1, struct.pack("<QQ", BIG, BIG + 7))},
                  {"name": "far", "offset": 0xFFFFFFFF, "extra": block(1, struct.pack("<Q", BIG))}])

# Dates: the extended timestamp wins over the DOS stamp, month numbers out
# of range are shown as numbers.
DATE_ZIP = writer([{"name": "ut", "extra": ut_extra(1262401445)},   # 2010-01-02 03:04:05 UTC
                   {"name": "month0", "dos": (20 << 25) | (0 << 21) | (1 << 16)},
                   {"name": "month13", "dos": (20 << 25) | (13 << 21) | (1 << 16)},
                   {"name": "y2000", "when": (2000, 6, 7, 8, 9, 10)}])

# One entry reported in full: Unix mode, extended timestamp, comment.
FULL_ZIP = writer([{"name": "docs/readme.txt", "data": b"abc" * 10, "internal": 1,
                    "version": 63, "needed": 45, "needed_host": 3, "flags": 8,
                    "attrs": 0o100640 << 16, "extra": ut_extra(1262401445),
                    "comment": b"entry\r\ncomment"}], comment=b"hello")
FULL_CRC = "%08x" % zlib.crc32(b"abc" * 10)
FULL_REPORT = f"""Archive:  x.zip
The zipfile comment is 5 bytes long and contains the following text:
======================== zipfile comment begins ==========================
hello
========================= zipfile comment ends ===========================

End-of-central-directory record:
-------------------------------

  Zip archive file size:                       195 (00000000000000C3h)
  Actual end-cent-dir record offset:           168 (00000000000000A8h)
  Expected end-cent-dir record offset:         168 (00000000000000A8h)
  (based on the length of the central directory and its expected offset)

  This zipfile constitutes the sole disk of a single-part archive; its
  central directory contains 1 entry.
  The central directory is 84 (0000000000000054h) bytes long,
  and its (expected) offset in bytes from the beginning of the zipfile
  is 84 (0000000000000054h).


Central directory entry #1:
---------------------------

  docs/readme.txt

  offset of local header from start of archive:   0
                                                  (0000000000000000h) bytes
  file system or operating system of origin:      Unix
  version of encoding software:                   6.3
  minimum file system compatibility required:     Unix
  minimum software version required to extract:   4.5
  compression method:                             none (stored)
  file security status:                           not encrypted
  extended local header:                          yes
  file last modified on (DOS date/time):          2021 Mar 4 12:34:56
  file last modified on (UT extra field modtime): 2010 Jan 1 22:04:05 local
  file last modified on (UT extra field modtime): 2010 Jan 2 03:04:05 UTC
  32-bit CRC value (hex):                         {FULL_CRC}
  compressed size:                                30 bytes
  uncompressed size:                              30 bytes
  length of filename:                             15 characters
  length of extra field:                          9 bytes
  length of file comment:                         14 characters
  disk number on which file begins:               disk 1
  apparent file type:                             text
  Unix file attributes (100640 octal):            -rw-r-----
  MS-DOS file attributes (00 hex):                none

  The central-directory extra field contains:
  - A subfield with ID 0x5455 (universal time) and 5 data bytes.
    The local extra field has UTC/GMT modification time.

------------------------- file comment begins ----------------------------
entry
comment
-------------------------- file comment ends -----------------------------

"""

# Host lines, versions, attribute lines of the report.
REPORT_HOSTS = writer([
    {"name": "FAT.TXT", "host": 0, "version": 20, "attrs": 0x21},
    {"name": "vms", "host": 2, "version": 20, "attrs": 0x1E8 << 16},
    {"name": "amiga", "host": 1, "version": 20, "attrs": (0x400 | 0x0F) << 16},
    {"name": "theos", "host": 18, "version": 20, "attrs": (0x8000 | 0x400 | 0x100) << 16},
    {"name": "ntfs", "host": 11, "version": 63, "attrs": 0x12345627},
    {"name": "host25", "host": 25, "needed_host": 99, "attrs": (0o100644 << 16) | 0xFF},
    {"name": "sys", "host": 3, "attrs": (0o100644 << 16) | 0x06},
    {"name": "ro", "host": 3, "attrs": (0o100644 << 16) | 0x01, "internal": 2},
])
REPORT_HOST_LINES = [
    "  file system or operating system of origin:      MS-DOS, OS/2 or NT FAT\n",
    "  non-MSDOS external file attributes:             000000 hex\n",
    "  MS-DOS file attributes (21 hex):                rdo arc \n",
    "  file system or operating system of origin:      VMS\n",
    "  VMS file attributes (000750 octal):             (RWED,RE,)\n",
    "  Amiga file attributes (002017 octal):           -----rwed\n",
    "  Theos file attributes (8500 hex):               Sequential  .MWREXW.\n",
    "  file system or operating system of origin:      NTFS\n",
    "  version of encoding software:                   6.3\n",
    "  non-MSDOS external file attributes:             123456 hex\n",
    "  MS-DOS file attributes (27 hex):                rdo hid sys arc \n",
    "  file system or operating system of origin:      unknown (25)\n",
    "  minimum file system compatibility required:     unknown (99)\n",
    "  MS-DOS file attributes (FF hex):                rdo hid sys lab dir arc lnk exe\n",
    "  MS-DOS file attributes (06 hex):                hid sys \n",
    "  MS-DOS file attributes (01 hex):                read-only\n",
    "  apparent file type:                             ebcdic\n",
]


def subfield(block_id, name, length, details=""):
    return "\n  - A subfield with ID 0x%04x (%s) and %d data bytes%s." % (block_id, name, length,
                                                                      details)


def dump(data):
    if not data:
        return ""
    if len(data) <= 24:
        return ":\n   " + "".join(" %02x" % b for b in data)
    return ".  The first\n    20 are:  " + "".join(" %02x" % b for b in data[:20])


def mac_codes(codes):
    if all(0x20 <= b < 0x7F for b in codes):
        return ".\n    The associated file has type code `%s' and creator code `%s'" % (
            codes[:4].decode(), codes[4:].decode())
    return ".\n    The associated file has type code `0x%x' and creator code `0x%x'" % (
        int.from_bytes(codes[:4], "big"), int.from_bytes(codes[4:], "big"))


MAC = b"TEXTttxt"
UNIX_PATH = bytes([1]) + struct.pack("<I", zlib.crc32(b"b")) + b"caf\xc3\xa9"
LONG_PATH = bytes([1]) + struct.pack("<I", 0x01020304) + bytes(range(0x41, 0x41 + 30))
ZIPIT = b"ZPIT" + bytes([5]) + b"Fname" + MAC
SMARTZIP = b"dZip" + MAC + b"\0" * 20 + bytes([6]) + b"MacNam" + b"\0" * 25
OLDMAC = b"KMWO" + MAC + b"\0" * 19 + b"\x01" + b"\0" * 8
NEWMAC = struct.pack("<IH", 4660, 0x0D) + b"\x01\x02\x03\x04ttxt"
TANDEM = struct.pack(">H", 101) + b"\0" * 16 + bytes([0]) + b"\0"
TANDEM_KEY = struct.pack(">H", 7) + b"\0" * 16 + bytes([3 << 5]) + b"\0"
MD5 = bytes(range(16)) + b"xyz"
VMS = b"VFAB" + struct.pack("<HH", 2, 40) + b"\0" * 4
VMSV = b"VMSV" + struct.pack("<HH", 4, 8) + b"\0" * 4 + b"V7.3"
RANDOM30 = bytes(range(100, 130))

# Every block of the report's table: (id, data, details).
BLOCKS = [
    (0x0001, struct.pack("<Q", 7), "PKWARE 64-bit sizes", dump(struct.pack("<Q", 7))),
    (0x0007, b"av", "PKWARE AV", dump(b"av")),
    (0x0009, struct.pack("<I", 3000) + b"\0", "OS/2",
     ".\n    The local extra field has 3000 bytes of OS/2 extended attributes.\n"
     "    (May not match OS/2 \"dir\" amount due to storage method)"),
    (0x0009, b"\0\0", "OS/2", dump(b"\0\0")),
    (0x000A, b"\0" * 32, "PKWARE Win32", dump(b"\0" * 32)),
    (0x000C, b"\1\2\3", "PKWARE VMS", dump(b"\1\2\3")),
    (0x000D, b"\0" * 12, "PKWARE Unix", dump(b"\0" * 12)),
    (0x07C8, OLDMAC, "old Velmora Macintosh",
     mac_codes(MAC) + ".\n    File is marked as Data-fork"),
    (0x07C8, b"KMWO" + MAC, "old Velmora Macintosh", dump(b"KMWO" + MAC)),
    (0x2605, ZIPIT, "ZipIt Macintosh", ".\n    The Mac long filename is Fname" + mac_codes(MAC)),
    (0x2605, b"ZPIT\x09Fname", "ZipIt Macintosh", ""),
    (0x2605, b"XPIT\x09Fname", "ZipIt Macintosh", dump(b"XPIT\x09Fname")),
    (0x2705, b"ZPIT" + b"\1\2\3\4\5\6\7\x08", "ZipIt Macintosh (short)", mac_codes(bytes(range(1, 9)))),
    (0x2705, b"ZPIT\0", "ZipIt Macintosh (short)", ""),
    (0x334D, NEWMAC, "new Velmora Macintosh",
     ".\n    The local extra field has 4660 bytes of uncompressed Macintosh\n"
     "    finder attributes.\n    File is marked as Data-fork, File Dates are in 64 Bit"
     + mac_codes(b"\1\2\3\4ttxt")),
    (0x334D, struct.pack("<IH", 9, 0) + MAC, "new Velmora Macintosh",
     ".\n    The local extra field has 9 bytes of compressed Macintosh\n"
     "    finder attributes.\n    File is marked as Resource-fork, File Dates are in 32 Bit"
     + mac_codes(MAC)),
    (0x4154, TANDEM, "Tandem NSK",
     ".\n    The file was originally a Tandem Edit file, with file code 101"),
    (0x4154, TANDEM_KEY, "Tandem NSK",
     ".\n    The file was originally a Tandem Key Sequenced file, with file code 7"),
    (0x4341, b"acorn", "Acorn SparkFS", dump(b"acorn")),
    (0x4453, struct.pack("<I", 77), "Security Descriptor",
     ".\n    The local extra field has 77 bytes of NT security descriptor data"),
    (0x4704, b"c", "VM/CMS", dump(b"c")),
    (0x470F, b"m", "MVS", dump(b"m")),
    (0x4B46, MD5, "Dorvan MD5", ".\n    The 128-bit MD5 signature is "
     + "".join("%02x" % b for b in reversed(range(16)))),
    (0x4C41, struct.pack("<I", 55), "OS/2 ACL",
     ".\n    The local extra field has 55 bytes of access control list information"),
    (0x4D49, VMS, "Velmora VMS", ".  The extra\n    field is deflated and has 40 bytes of VMS FAB"
     " information"),
    (0x4D49, VMSV, "Velmora VMS", ".  The extra\n    field is compressed(?) and has 8 bytes of VMS"
     " version information (V7.3)"),
    (0x4D63, SMARTZIP, "SmartZip Macintosh", mac_codes(MAC) + ".\n    The Mac long filename is MacNam"),
    (0x5356, b"\0\0\0\0\x17", "AOS/VS", ".\n    The AOS/VS extra field revision is 2.3"),
    (0x5455, struct.pack("<Bi", 1, 0), "universal time",
     ".\n    The local extra field has UTC/GMT modification time"),
    (0x5455, struct.pack("<Bi", 7, 0), "universal time",
     ".\n    The local extra field has UTC/GMT modification/access/creation times"),
    (0x5455, b"\0", "universal time", ""),
    (0x5855, b"\0" * 8, "old Velmora Unix/OS2/NT", dump(b"\0" * 8)),
    (0x6375, UNIX_PATH, "UTF8 entry comment",
     ".\n    The UTF8 data of the extra field (V1, ASCII name CRC `%08x') are:\n   "
     % zlib.crc32(b"b") + " 63 61 66 c3 a9"),
    (0x6542, struct.pack("<IB", 500, 1), "BeOS",
     ".\n    The local extra field has 500 bytes of uncompressed BeOS file attributes"),
    (0x6854, b"th", "Theos", dump(b"th")),
    (0x7075, LONG_PATH, "UTF8 path name",
     ". The first\n    24 UTF8 bytes in the extra field (V1, ASCII name CRC `01020304') are:\n   "
     + "".join(" %02x" % b for b in range(0x41, 0x41 + 24))),
    (0x7441, struct.pack("<IB", 600, 0), "AtheOS",
     ".\n    The local extra field has 600 bytes of compressed AtheOS file attributes"),
    (0x756E, b"\0" * 10, "ASi Unix", dump(b"\0" * 10)),
    (0x7855, b"", "Unix UID/GID (16-bit)", ""),
    (0x7875, b"\1\4\1\0\0\0\4\2\0\0\0", "Unix UID/GID (any size)", dump(b"\1\4\1\0\0\0\4\2\0\0\0")),
    (0x9901, struct.pack("<H2sBH", 2, b"AE", 3, 8), "AES encryption",
     ".\n    The data are AES-encrypted (AE-2, 256-bit key, vendor ID `AE').\n"
     "    The actual compression method is 8, deflated"),
    (0x9901, struct.pack("<H2sBH", 5, b"\x01E", 9, 93), "AES encryption",
     ".\n    The data are AES-encrypted (vendor version 5, unknown key strength 9, vendor ID `?E')."
     "\n    The actual compression method is 93, Zstandard-compressed"),
    (0xFB4A, b"ab\ncd", "SMS/QDOS", ".\n    The QDOS extra field subtype is `ab?c'"),
    (0x1234, RANDOM30, "unknown", dump(RANDOM30)),
    (0x1235, RANDOM30[:24], "unknown", dump(RANDOM30[:24])),
]
BLOCK_ZIP = writer([{"name": "b%02d" % i, "extra": block(i_d, d)}
                    for i, (i_d, d, _, _) in enumerate(BLOCKS)])


def block_descriptions(scratch, result):
    out = result.stdout.decode()
    problems = []
    for i, (block_id, data, name, details) in enumerate(BLOCKS):
        want = subfield(block_id, name, len(data), details)
        if want not in out:
            start = out.find("  b%02d\n" % i)
            problems.append("block %d 0x%04x: want %r\n  got %r" % (
                i, block_id, want, out[start:start + 1800]))
    return problems


# Expected end of each entry's data: gaps, a local-only old Unix block,
# and blocks whose local form differs.
GAP_ZIP = writer([
    {"name": "a", "data": b"JUNK", "csize": 0, "usize": 0},              # 4 bytes after a
    {"name": "b"},                                                       # extra 4
    {"name": "u", "attrs": (0o100644 << 16) | 0xC000},                   # local 12 more
    {"name": "t", "extra": struct.pack("<HHBi", 0x5455, 5, 3, 0),
     "local_extra": struct.pack("<HHBii", 0x5455, 9, 3, 0, 0)},          # local 4 more
    {"name": "v"},                                                       # follows exactly
    {"name": "w", "host": 0, "version": 20, "attrs": 0x8000},
])


def gap_report(scratch, result):
    out = result.stdout.decode()
    entries = out.split("\nCentral directory entry #")[1:]
    extras = []
    for text in entries:
        body = text.split("\n\n", 1)[1]
        extras.append(body.split("\n")[0] if body.startswith("  There are an extra") else "")
    want = ["", "  There are an extra 4 bytes preceding this file.", "",
            "  There are an extra -12 bytes preceding this file.", "", ""]
    problems = [] if extras == want else [f"extra-bytes lines {extras!r}"]
    for needle in ["\n  There is a local extra field with ID 0x5855 (old Velmora Unix/OS2/NT) and\n"
                   "  12 data bytes (GMT modification/access times and Unix UID/GID).\n",
                   "\n  There may be a local extra field with ID 0x5855 (old Velmora Unix/OS2/NT)"
                   " and\n  8 data bytes (GMT modification/access times only).\n"]:
        if needle not in out:
            problems.append("missing %r" % needle)
    return problems


TRUNCATED_BLOCK_ZIP = writer([{"name": "t", "extra": struct.pack("<HH", 0x1234, 100)
                               + bytes(range(16))}])

COMMENT_ZIP = writer([{"name": "c", "comment": b"first\x1b[1m"}, {"name": "d"}])

NAMES_ZIP = writer([{"name": "one"}, {"name": "two"}, {"name": "three"}])

CASES = RULE_CASES + [
    Case("attribute strings of every host", ["ortview", "x.zip", "*"],
         files={"x.zip": ATTRIBUTE_ZIP}, stdout=ATTRIBUTE_LINES),
    Case("marks", ["ortview", "x.zip", "*"], files={"x.zip": MARK_ZIP}, stdout=None,
         check=mark_lines),
    Case("method codes", ["ortview", "x.zip", "*"], files={"x.zip": METHOD_ZIP}, stdout=None,
         check=method_codes),
    Case("method descriptions and sub-types", ["ortview", "-v", "x.zip"],
         files={"x.zip": METHOD_ZIP}, stdout=None, check=method_descriptions),
    Case("AES entries show their actual method", ["ortview", "-m", "x.zip", "*"],
         files={"x.zip": AES_ZIP}, stdout=AES_LINES),
    Case("AES entry in the verbose report", ["ortview", "-v", "x.zip", "aes-deflate"],
         files={"x.zip": AES_ZIP},
         stdout=Contains("  compression method:                             deflated\n"
                         "  compression sub-type (deflation):               maximum\n"
                         "  file security status:                           encrypted\n",
                         subfield(0x9901, "AES encryption", 7,
                                  ".\n    The data are AES-encrypted (AE-2, 256-bit key, vendor"
                                  " ID `AE').\n    The actual compression method is 8,"
                                  " deflated"))),
    Case("AES entry without its block", ["ortview", "-v", "x.zip", "aes-no-block"],
         files={"x.zip": AES_ZIP},
         stdout=Contains("  compression method:                             AES-encrypted\n")),
    Case("percentages of -m", ["ortview", "-m", "x.zip", "*"], files={"x.zip": RATIO_ZIP},
         stdout=RATIO_MEDIUM),
    Case("compressed sizes of -l", ["ortview", "-l", "x.zip", "*"], files={"x.zip": RATIO_ZIP},
         stdout=RATIO_LONG),
    Case("totals take the encryption header off", ["ortview", "-t", "x.zip"],
         files={"x.zip": RATIO_ZIP}, stdout=RATIO_TOTAL),
    Case("totals of a grown archive", ["ortview", "-t", "x.zip"], files={"x.zip": GROWN_ZIP},
         stdout="1 file, 1000 bytes uncompressed, 1005 bytes compressed:  -0.5%\n"),
    Case("totals ratio with one decimal", ["ortview", "-t", "x.zip"], files={"x.zip": SAVED_ZIP},
         stdout="1 file, 1000 bytes uncompressed, 477 bytes compressed:  52.3%\n"),
    Case("sizes past 4 GiB in the one-line format", ["ortview", "-l", "x.zip", "big"],
         files={"x.zip": BIG_ZIP},
         stdout=line("-rw-r--r--  3.0", "unx", BIG, "bx", "stor", "big", " %d" % (BIG + 7))),
    Case("sizes and offsets past 4 GiB in the report", ["ortview", "-v", "x.zip"],
         files={"x.zip": BIG_ZIP},
         stdout=Contains("  compressed size:                                5000000007 bytes\n"
                         "  uncompressed size:                              5000000000 bytes\n",
                         "  offset of local header from start of archive:   5000000000\n"
                         "                                                  (000000012A05F200h)"
                         " bytes\n")),
    Case("totals past 4 GiB", ["ortview", "-t", "x.zip"], files={"x.zip": BIG_ZIP},
         stdout="2 files, 5000000000 bytes uncompressed, 5000000007 bytes compressed:  0.0%\n"),
    Case("dates: extended timestamp, odd months, the year 2000", ["ortview", "x.zip", "*"],
         files={"x.zip": DATE_ZIP},
         stdout=line("-rw-r--r--  3.0", "unx", 0, "bx", "stor", "ut", date="10-Jan-02 03:04")
         + line("-rw-r--r--  3.0", "unx", 0, "b-", "stor", "month0", date="00-000-01 00:00")
         + line("-rw-r--r--  3.0", "unx", 0, "b-", "stor", "month13", date="00-013-01 00:00")
         + line("-rw-r--r--  3.0", "unx", 0, "b-", "stor", "y2000", date="00-Jun-07 08:09")),
    Case("dates in local time", ["ortview", "x.zip", "ut"], env={"TZ": "EST5"},
         files={"x.zip": DATE_ZIP},
         stdout=line("-rw-r--r--  3.0", "unx", 0, "bx", "stor", "ut", date="10-Jan-01 22:04")),
    Case("sortable dates from the extended timestamp", ["ortview", "-T", "x.zip", "ut"],
         files={"x.zip": DATE_ZIP},
         stdout=line("-rw-r--r--  3.0", "unx", 0, "bx", "stor", "ut", date="20100102.030405")),
    Case("verbose report of one entry", ["ortview", "-v", "x.zip"], env={"TZ": "EST5"},
         files={"x.zip": FULL_ZIP}, stdout=FULL_REPORT),
    Case("verbose report with totals", ["ortview", "-vt", "x.zip"], files={"x.zip": TWO_ZIP},
         stdout=Contains("\n  There is no file comment.\n" + TWO_TOTAL + "\n")),
    Case("host and attribute lines of the report", ["ortview", "-v", "x.zip"],
         files={"x.zip": REPORT_HOSTS}, stdout=Contains(*REPORT_HOST_LINES)),
    # The Unicode Path block of the table does not belong to its entry's name.
    Case("every extra-field block described", ["ortview", "-v", "x.zip"],
         files={"x.zip": BLOCK_ZIP}, stdout=None, check=block_descriptions,
         stderr="\nwarning:  Unicode Path checksum invalid\n"),
    Case("extra bytes between entries and local-only blocks", ["ortview", "-v", "x.zip"],
         files={"x.zip": GAP_ZIP}, stdout=None, check=gap_report),
    Case("a skipped entry turns the extra-bytes check off", ["ortview", "-v", "x.zip", "b"],
         files={"x.zip": GAP_ZIP},
         stdout=Contains("Central directory entry #2:\n---------------------------\n\n  b\n")),
    Case("a block longer than the field", ["ortview", "-v", "x.zip"],
         files={"x.zip": TRUNCATED_BLOCK_ZIP},
         stdout=Contains("\n  The central-directory extra field contains:"
                         + subfield(0x1234, "unknown", 16, dump(bytes(range(16)))) + "\n"),
         stderr="\n\n  error: EF data block (type 0x1234) size 100 exceeds remaining extra field\n"
                "         space 16; block length has been truncated.\n"),
    Case("entry comments between banners", ["ortview", "-v", "x.zip"],
         files={"x.zip": COMMENT_ZIP},
         stdout=Contains("\n------------------------- file comment begins ----------------------------\n"
                         "first^[[1m\n"
                         "-------------------------- file comment ends -----------------------------\n"
                         "\nCentral directory entry #2:",
                         "\n  There is no file comment.\n\n")),
    Case("entry comments are skipped by the one-line formats", ["ortview", "x.zip", "*"],
         files={"x.zip": COMMENT_ZIP},
         stdout=line("-rw-r--r--  3.0", "unx", 0, "b-", "stor", "c")
         + line("-rw-r--r--  3.0", "unx", 0, "b-", "stor", "d")),
    # Excludes are tried only on entries an include pattern let through.
    Case("unmatched patterns: cautions", ["ortview", "x.zip", "one", "t*", "nine", "-x", "two",
                                          "ten"],
         files={"x.zip": NAMES_ZIP},
         stdout=line("-rw-r--r--  3.0", "unx", 0, "b-", "stor", "one")
         + line("-rw-r--r--  3.0", "unx", 0, "b-", "stor", "three"),
         stderr="caution: filename not matched:  nine\n"
                "caution: excluded filename not matched:  ten\n"),
    # With the totals line on, the error stream goes to standard output, as
    # for every run with the test flag.
    Case("cautions follow the totals", ["ortview", "-t", "x.zip", "one", "nine"],
         files={"x.zip": NAMES_ZIP},
         stdout=line("-rw-r--r--  3.0", "unx", 0, "b-", "stor", "one")
         + "1 file, 0 bytes uncompressed, 0 bytes compressed:  0.0%\n"
         + "caution: filename not matched:  nine\n"),
    Case("only the first matching pattern is marked", ["ortview", "-1", "x.zip", "t*", "two"],
         files={"x.zip": NAMES_ZIP}, stdout="two\nthree\n",
         stderr="caution: filename not matched:  two\n"),
    Case("nothing listed: RC_FIND", ["ortview", "-1", "x.zip", "zz*"],
         files={"x.zip": NAMES_ZIP}, stderr="caution: filename not matched:  zz*\n", rc=11),
    Case("the end record counts more entries", ["ortview", "x.zip", "*"],
         files={"x.zip": writer([{"name": "a"}, {"name": "b"}], total_entries=3)},
         stdout=Contains(line("-rw-r--r--  3.0", "unx", 0, "b-", "stor", "b")),
         stderr="error:  expected central file header signature not found (file #3).\n"
                "  (please check that you have transferred or created the zipfile in the\n"
                "  appropriate BINARY mode and that you have compiled Ortex properly)\n",
         rc=3),
    Case("the directory does not end at the end record", ["ortview", "-1", "x.zip"],
         files={"x.zip": writer([{"name": "a"}], after_cd=b"JUNK")}, stdout="a\n",
         stderr="\nnote:  didn't find end-of-central-dir signature at end of central dir.\n",
         rc=1),
    Case("verbose: the end note and a final empty line", ["ortview", "-v", "x.zip"],
         files={"x.zip": writer([{"name": "a"}], after_cd=b"JUNK")},
         stdout=Contains("\n  There is no file comment.\n\n"),
         stderr="\nnote:  didn't find end-of-central-dir signature at end of central dir.\n",
         rc=1),
    Case("empty archive", ["ortview", "x.zip"], files={"x.zip": writer([])},
         stdout="Archive:  x.zip\nZip file size: 22 bytes, number of entries: 0\nEmpty zipfile.\n",
         rc=1),
    Case("control characters in names", ["ortview", "-1", "x.zip"],
         files={"x.zip": writer([{"name": b"a\tb\x1b"}])}, stdout="a^Ib^[\n"),
    Case("the name after its Unicode Path block", ["ortview", "-1", "x.zip", "b"],
         files={"x.zip": writer([{"name": "b", "extra": block(0x7075, UNIX_PATH)}])},
         stdout="caf#U00e9\n"),
    Case("ii is Ortview", ["ii", "-1", "x.zip"], files={"x.zip": NAMES_ZIP},
         stdout="one\ntwo\nthree\n"),
    Case("IIx is Ortview", ["IIx", "-1", "x.zip"], files={"x.zip": NAMES_ZIP},
         stdout="one\ntwo\nthree\n"),
    Case("a path to ORTVIEW2 is Ortview", ["/somewhere/ORTVIEW2", "-1", "x.zip"],
         files={"x.zip": NAMES_ZIP}, stdout="one\ntwo\nthree\n"),
    Case("ortex -Z is Ortview", ["ortex", "-Z", "x.zip", "one"], files={"x.zip": NAMES_ZIP},
         stdout=line("-rw-r--r--  3.0", "unx", 0, "b-", "stor", "one")),
    Case("ortex -Z1 is Ortview", ["ortex", "-Z1", "x.zip"], files={"x.zip": NAMES_ZIP},
         stdout="one\ntwo\nthree\n"),
    Case("options from ORTVIEW", ["ortview", "x.zip"], env={"ORTVIEW": "-1"},
         files={"x.zip": NAMES_ZIP}, stdout="one\ntwo\nthree\n"),
]
