# Hand-made shrink, implode and bzip2 streams for what the encoders never
# write, and damaged ones: each case names the decoder path it reaches.
import bz2
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from cli_support import Case, Regex, stdout_is  # noqa: E402
from legacy_streams import expand, implode_stream, shrink_stream  # noqa: E402
from member_zip import zip_bytes  # noqa: E402

NOISE = random.Random(5).randbytes(9000)


# A deflated member that leaves the whole 64 KiB window full of its own
# bytes for the member after it.
BIG = random.Random(8).randbytes(70000)


def one(method, payload, data, name="x.bin", flags=0, usize=None, behind_big=False, **more):
    entry = dict(name=name, data=data, method=method, payload=payload, flags=flags, **more)
    if usize is not None:
        entry["usize"] = usize
    members = [entry, dict(name="after.txt", data=b"next entry\n")]
    if behind_big:
        members.insert(0, dict(name="big.bin", data=BIG, method=8))
    return {"t.zip": zip_bytes(members)}


def testing(first_tail):
    """The -t lines of x.bin (its line ending in first_tail) and after.txt.
    In test mode the messages about an entry follow its progress line on
    standard output."""
    return ("Archive:  t.zip\n    testing: %-22s  " % "x.bin" + first_tail
            + "    testing: after.txt                OK\n")


CLEAN = "No errors detected in compressed data of t.zip.\n"
FAILED = "At least one error was detected in t.zip.\n"
WARNED = "At least one warning-error was detected in t.zip.\n"


def decodes(method, payload, data, flags=0, behind_big=False):
    """-p gives data, -t passes.  behind_big: the member follows BIG, and
    -p writes every member."""
    files = one(method, payload, data, flags=flags, behind_big=behind_big)
    if behind_big:
        return [dict(args=["ortex", "-p", "t.zip"], files=files, stdout=None,
                     check=stdout_is(BIG + data + b"next entry\n")),
                dict(args=["ortex", "-t", "t.zip"], files=files,
                     stdout=testing(" OK\n").replace(
                         "Archive:  t.zip\n", "Archive:  t.zip\n    testing: big.bin"
                         "                  OK\n") + CLEAN)]
    return [dict(args=["ortex", "-p", "t.zip", "x.bin"], files=files, stdout=data),
            dict(args=["ortex", "-t", "t.zip"], files=files, stdout=testing(" OK\n") + CLEAN)]


# ---- Implode ----

LONG_TOKENS = ([("lit", b) for b in NOISE] +
               [("match", 321, 8192), ("match", 321, 1), ("match", 3, 8192),
                ("match", 66, 8000), ("match", 200, 4096)] +
               [("lit", b) for b in NOISE[:300]] + [("match", 321, 8192)] * 30)
LONG_2 = ([("lit", b) for b in NOISE] + [("match", 320, 8192), ("match", 2, 1),
                                         ("match", 65, 4097)] * 20)
SHORT_4K = [("lit", b) for b in NOISE[:5000]] + [("match", 320, 4096), ("match", 319, 63)] * 10
BEFORE_START = [("lit", 0x61), ("match", 10, 5), ("lit", 0x62), ("match", 300, 8000)]
BEFORE_START_2 = [("lit", 0x61), ("match", 4, 3000)]

# Fifth field: the member follows a large deflated one, so that the window
# bytes a match before the first byte would read hold that member's data.
IMPLODE_OK = [
    ("8 KiB three trees, matches of 321 at distance 8192", LONG_TOKENS, 8, 3, False),
    ("8 KiB two trees, matches of 320 at distance 8192", LONG_2, 8, 2, False),
    ("4 KiB two trees, distance 4096", SHORT_4K, 4, 2, False),
    ("three trees: a match before the first byte reads zeros", BEFORE_START, 8, 3, True),
    ("two trees: a match before the first byte reads zeros", BEFORE_START_2, 4, 2, True),
]

# A skewed complete literal tree with codes of 1 to 16 bits, so that
# lookups reach sub-tables.
SKEWED = list(range(1, 9)) + [15] * 8 + [16] * 240
assert sum(2 ** (16 - n) for n in SKEWED) == 2 ** 16
SKEWED_TOKENS = [("lit", b) for b in NOISE[:3000]] + [("match", 50, 777)]


def skewed_case():
    stream, flags = implode_stream(SKEWED_TOKENS, literal_lengths=SKEWED)
    return stream, flags


IMPLODE_CASES = []
for label, tokens, dict_kb, trees, behind_big in IMPLODE_OK:
    stream, flags = implode_stream(tokens, dict_kb, trees)
    for n, c in enumerate(decodes(6, stream, expand(tokens), flags, behind_big)):
        IMPLODE_CASES.append(Case(f"implode {label} ({'pt'[n]})", **c))

# Bytes left over after the last symbol: a warning, and the data are kept.
_stream, _flags = implode_stream(SHORT_4K, 4, 2)
LEFTOVER = one(6, _stream + b"\0\0\0", expand(SHORT_4K), flags=_flags)
# Literals only, two trees: every symbol (also past the end, where the
# bits read as ones) takes 9 bits, so the bytes required are those of the
# whole stream whatever is cut away.
LIT_TOKENS = [("lit", b) for b in NOISE[:1000]]
_full, _ = implode_stream(LIT_TOKENS, 4, 2)
CUT = one(6, _full[:200], expand(LIT_TOKENS))

LEFT_SIZE = len(expand(SHORT_4K))
IMPLODE_CASES += [
    Case("implode: bytes left over give the warning", ["ortex", "-t", "t.zip"], files=LEFTOVER,
         rc=1, stdout=testing("\n  warning:  %d bytes required to uncompress to %d bytes;\n"
                              "            supposed to require %d bytes.\n OK\n"
                              % (len(_stream), LEFT_SIZE, len(_stream) + 3)) + WARNED),
    Case("implode: -q puts the name at the end of the warning", ["ortex", "-tq", "t.zip"],
         files=LEFTOVER, rc=1,
         stdout="  warning:  %d bytes required to uncompress to %d bytes;\n"
                "            supposed to require %d bytes [x.bin]\n"
                % (len(_stream), LEFT_SIZE, len(_stream) + 3) + WARNED),
    Case("implode: data cut short give the error", ["ortex", "-t", "t.zip"], files=CUT, rc=2,
         stdout=testing("\n  error:  %d bytes required to uncompress to 1000 bytes;\n"
                        "          supposed to require 200 bytes.\n" % len(_full)) + FAILED),
    Case("implode: huge declared size past the data ends at once", ["ortex", "-t", "t.zip"],
         files=one(6, _full[:50], b"", usize=0xFFFFFFFF), rc=2,
         stdout=Regex(r"\n  error:  \d+ bytes required to uncompress to 4294967295 bytes;\n"
                      r"          supposed to require 50 bytes.\n    testing: after.txt")),
]
_skewed, _skewed_flags = skewed_case()
for n, c in enumerate(decodes(6, _skewed, expand(SKEWED_TOKENS), _skewed_flags)):
    IMPLODE_CASES.append(Case(f"implode: literal codes of up to 16 bits ({'pt'[n]})", **c))

INVALID = "\n  error:  invalid compressed data to %s\n"
BAD_TREES = [
    ("a description of more symbols than the tree has", bytes([4] + [0xF5] * 5)),
    ("a description of fewer symbols", bytes([1, 0xF5, 0xF5])),
    ("over-subscribed lengths", bytes([3] + [0xF0] * 4)),
    ("an incomplete tree", bytes([3] + [0xFF] * 4)),
]
for label, description in BAD_TREES:
    # Two trees: the length tree comes first, the distance tree is good.
    good = bytes([3] + [0xF5] * 4)
    payload = description + good + b"\xff" * 20
    IMPLODE_CASES.append(Case(f"implode: {label} is invalid data", ["ortex", "-t", "t.zip"],
                              files=one(6, payload, b"abc"), rc=2,
                              stdout=testing(INVALID % "explode") + FAILED))

# ---- Shrink ----

# At every width: bytes a, b; code 257 (ab); c; then a clear frees the
# leaves 258 (ba) and 259 (abc) but keeps 257, the prefix of 259; the next
# code, 258, is the one about to be defined (c followed by c), and 259
# is then defined anew (cc followed by a).
def clear_at_width(width):
    ops = [97, 98, 257, 99] + ["widen"] * (width - 9) + ["clear", 258, 257, 259]
    return shrink_stream(ops)


CLEAR_RESULT = b"ababc" + b"cc" + b"ab" + b"cca"

# a to e define 257 to 260, all leaves, which the clear frees.  259 is then
# read while free: "ee", defining 257; a defines 258 on the free slot 259,
# the one just above the code defined last.  The second clear frees 257
# and 258 but not 259, now a prefix, so x, y, z define 257, 258 and 260,
# and 260 reads "yz".
CLEAR_ABOVE_LAST = shrink_stream([97, 98, 99, 100, 101, "clear", 259, 97,
                                  "clear", 120, 121, 122, 260])

SHRINK_OK = [(f"partial clear at width {w}", clear_at_width(w), CLEAR_RESULT)
             for w in range(9, 14)] + [
    ("a code equal to the next free code", shrink_stream([97, 257, 258]), b"a" + b"aa" + b"aaa"),
    ("four widenings reach 13 bits", shrink_stream([120] + ["widen"] * 4 + [121, 257]),
     b"xyxy"),
    ("the dictionary filled to its last code", shrink_stream([65] * 7936), b"A" * 7936),
    ("a clear before any code was defined", shrink_stream([65, "clear", 66]), b"AB"),
    ("a clear keeps a freed prefix just above the last defined code", CLEAR_ABOVE_LAST,
     b"abcde" + b"ee" + b"a" + b"xyz" + b"yz"),
    ("a lone byte is a code with zero bits above", b"A", b"A"),
    ("escape with an unknown control code is skipped", shrink_stream([65, 256, 7, 66]), b"AB"),
]
SHRINK_CASES = []
for label, stream, data in SHRINK_OK:
    for n, c in enumerate(decodes(1, stream, data)):
        SHRINK_CASES.append(Case(f"shrink {label} ({'pt'[n]})", **c))
SHRINK_CASES += [
    Case(f"shrink: {label} is invalid data", ["ortex", "-t", "t.zip"],
         files=one(1, stream, b"x"), rc=2, stdout=testing(INVALID % "unshrink") + FAILED)
    for label, stream in [
        ("a fifth widening (14 bits)", shrink_stream([120] + ["widen"] * 5 + [121])),
        ("a code when the dictionary is full", shrink_stream([65] * 7937)),
        ("a string longer than the stack", shrink_stream([65, 300, 300] * 1)),
    ]
] + [
    Case("shrink: an empty entry", ["ortex", "-t", "t.zip"], files=one(1, b"", b""),
         stdout=testing(" OK\n") + CLEAN),
]

# ---- Bzip2 ----

BZ_DATA = b"bzip2 data for the damaged streams\n" * 3000
BZ = bz2.compress(BZ_DATA)
LONG_NOISE = random.Random(6).randbytes(120000)
BZIP2_CASES = [
    Case(f"bzip2: {label} is invalid data, the next entry goes on", ["ortex", "-t", "t.zip"],
         files=one(12, payload, data), rc=2, stdout=testing(INVALID % "bortex") + FAILED)
    for label, payload, data in [
        ("a bad stream header", b"BZx" + BZ[3:], BZ_DATA),
        ("a damaged block", BZ[:40] + bytes(b ^ 0x55 for b in BZ[40:80]) + BZ[80:], BZ_DATA),
        ("a stream cut short", BZ[: len(BZ) // 2], BZ_DATA),
        ("a stream cut short across input blocks", bz2.compress(LONG_NOISE)[:60000], LONG_NOISE),
        ("no compressed bytes at all", b"", BZ_DATA),
        ("the stream's header only", BZ[:4], BZ_DATA),
    ]
] + [
    Case("bzip2: bytes after the end of the stream are left unread", ["ortex", "-t", "t.zip"],
         files=one(12, BZ + b"trailing bytes", BZ_DATA), stdout=testing(" OK\n") + CLEAN),
    Case("bzip2: a data descriptor after the data, then the next entry",
         ["ortex", "-t", "t.zip"],
         files={"t.zip": zip_bytes([dict(name="x.bin", data=BZ_DATA, method=12, payload=BZ,
                                         descriptor="sig"),
                                    dict(name="after.txt", data=b"next entry\n")])},
         stdout=testing(" OK\n") + CLEAN),
    Case("bzip2: output of exactly one window", ["ortex", "-p", "t.zip", "x.bin"],
         files=one(12, bz2.compress(NOISE[:4096] * 16), NOISE[:4096] * 16),
         stdout=NOISE[:4096] * 16),
]

CASES = IMPLODE_CASES + SHRINK_CASES + BZIP2_CASES
