# Members and their declared uncompressed size.  Data that make more than
# the size stop at it in every mode and fail as invalid data (implode
# shows the excess as unused data, a stored entry keeps its size rule);
# data that end early make at most one window more than they hold, for
# the methods whose decoders go on past the end of their input; deflated
# members over 4 GiB whose writer kept only the low 32 bits of the sizes
# are read when their end and their CRC prove them whole.
import bz2
import functools
import os
import random
import re
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import aes_forge  # noqa: E402
from cli_support import Case, Contains, Regex  # noqa: E402
from legacy_streams import expand, implode_stream, zipforge  # noqa: E402
from library_zip import lzma_payload, xz_payload, zstd  # noqa: E402
from member_zip import crc, deflate_raw  # noqa: E402

WINDOW = 65536
TEXT = zipforge.generate("text", 200000, 7)


def deflate64(data):
    """A deflate64 stream of data, as 7zz writes it."""
    def make(scratch):
        source = os.path.join(scratch, "d.bin")
        with open(source, "wb") as f:
            f.write(data)
        target = os.path.join(scratch, "d.zip")
        subprocess.run(["7zz", "a", "-tzip", "-mm=Deflate64", target, source], check=True,
                       stdout=subprocess.DEVNULL)
        with open(target, "rb") as f:
            blob = f.read()
        name_length, extra_length = (int.from_bytes(blob[26:28], "little"),
                                     int.from_bytes(blob[28:30], "little"))
        size = int.from_bytes(blob[18:22], "little")
        start = 30 + name_length + extra_length
        return blob[start:start + size]
    return make


def made(function, *arguments):
    """A maker of a payload that needs no scratch directory."""
    return lambda scratch: function(*arguments)


# (label, method, error name, maker of TEXT's payload from a scratch
# directory, general-purpose flags)
METHODS = [
    ("shrink", 1, "unshrink", made(zipforge.shrink, TEXT), 0),
    ("implode", 6, "explode", made(lambda: zipforge.implode(TEXT, 8, 3)[0]), 6),
    ("deflate", 8, "inflate", made(deflate_raw, TEXT), 0),
    ("deflate64", 9, "inflate", deflate64(TEXT), 0),
    ("bzip2", 12, "bortex", made(bz2.compress, TEXT), 0),
    ("LZMA", 14, "decode LZMA", made(lzma_payload, TEXT), 2),
    ("Zstandard", 93, "decode Zstandard", made(zstd, TEXT), 0),
    ("XZ", 95, "decode XZ", made(xz_payload, TEXT), 0),
]


def member_zip(payload, method, flags, size, data_crc, zip64=False):
    """A files={} value: one member m.bin of the given payload (bytes or
    a maker of it from a scratch directory) declaring size bytes."""
    def write(path):
        body = payload(os.path.dirname(path)) if callable(payload) else payload
        member = zipforge.Member("m.bin", body, method, crc=data_crc, size=size, flags=flags,
                                 zip64=zip64, version_needed=63 if method >= 14 else None)
        with open(path, "wb") as f:
            f.write(zipforge.write_zip([member]))
    return write


def testing(name="m.bin"):
    return f"Archive:  m.zip\n    testing: {name:<22}  "


FAILED = "At least one error was detected in m.zip.\n"


def file_is(data):
    def check(scratch, result):
        with open(os.path.join(scratch, "m.bin"), "rb") as f:
            got = f.read()
        if got == data:
            return []
        return [f"m.bin: {len(got)} bytes, expected the first {len(data)} of the data"]
    return check


def stdout_is(data):
    def check(scratch, result):
        if result.stdout == data:
            return []
        return [f"-p wrote {len(result.stdout)} bytes, expected the first {len(data)}"]
    return check


# ---- Data that make more than the declared size ----

DECLARED = [1000, WINDOW + 4464]   # within the first window, past it


def over_size_cases(label, method, error_name, payload, flags, declared):
    archive = member_zip(payload, method, flags, declared, crc(TEXT))
    name = f"{label} data making {len(TEXT)} bytes, {declared} declared"
    if method == 6:
        # The size ends the decoding: the data left over are unused, and
        # the CRC of all the data does not fit the bytes made.
        stream = zipforge.implode(TEXT, 8, 3)[0]
        test_stdout = Regex(r"^%s\n  warning:  \d+ bytes required to uncompress to %d bytes;\n"
                            r"            supposed to require %d bytes\.\n"
                            r" bad CRC [0-9a-f]{8}  \(should be %08x\)\n%s$"
                            % (re.escape(testing()), declared, len(stream), crc(TEXT),
                               re.escape(FAILED)))
        quiet_error = Contains(f"bytes required to uncompress to {declared} bytes;",
                               " bad CRC ")
    else:
        test_stdout = testing() + f"\n  error:  invalid compressed data to {error_name}\n" + FAILED
        quiet_error = f"  error:  invalid compressed data to {error_name} m.bin\n"
    # A file is closed and its CRC compared, as after any failure.
    file_error = quiet_error
    if method != 6:
        file_error += "m.bin                   bad CRC %08x  (should be %08x)\n" % (
            crc(TEXT[:declared]), crc(TEXT))
    return [
        Case(f"{name}: -t fails", ["ortex", "-t", "m.zip"], files={"m.zip": archive},
             rc=2, stdout=test_stdout),
        Case(f"{name}: extraction writes the declared bytes", ["ortex", "-q", "m.zip"],
             files={"m.zip": archive}, rc=2, stdout="", stderr=file_error,
             check=file_is(TEXT[:declared])),
        Case(f"{name}: -p writes the declared bytes", ["ortex", "-p", "m.zip"],
             files={"m.zip": archive}, rc=2, stdout=None, stderr=quiet_error,
             check=stdout_is(TEXT[:declared])),
    ]


OVER_SIZE = [case for label, method, error_name, payload, flags in METHODS
             for declared in DECLARED
             for case in over_size_cases(label, method, error_name, payload, flags, declared)]

# An imploded match that reaches past the declared size is cut there: the
# bits are all used, so only the CRC (of the whole match) tells.
MATCH_TOKENS = [("lit", 97), ("lit", 98), ("match", 300, 2)]
MATCH_DATA = expand(MATCH_TOKENS)
MATCH_STREAM, MATCH_FLAGS = implode_stream(MATCH_TOKENS)
MATCH_ARCHIVE = member_zip(MATCH_STREAM, 6, MATCH_FLAGS, 150, crc(MATCH_DATA))
BAD_MATCH_CRC = " bad CRC %08x  (should be %08x)\n" % (crc(MATCH_DATA[:150]), crc(MATCH_DATA))

# A stored entry's data are its compressed bytes: where the central size
# is smaller, the size rule warns and the bytes are all written.
STORED_WARNING = ("m.bin:  ucsize 1000 <> csize %d for STORED entry\n"
                  "         continuing with \"compressed\" size value\n" % len(TEXT))


def stored_central_only(path):
    """Local sizes that agree; only the central header declares 1000."""
    blob = bytearray(zipforge.write_zip([zipforge.Member("m.bin", TEXT, 0, data=TEXT)]))
    central = blob.rindex(b"PK\x01\x02")
    blob[central + 24:central + 28] = (1000).to_bytes(4, "little")
    with open(path, "wb") as f:
        f.write(bytes(blob))


STORED_BOTH = member_zip(TEXT, 0, 0, 1000, crc(TEXT))

OVER_SIZE += [
    Case("imploded match past the declared size: -t", ["ortex", "-t", "m.zip"],
         files={"m.zip": MATCH_ARCHIVE}, rc=2, stdout=testing() + BAD_MATCH_CRC + FAILED),
    Case("imploded match past the declared size: extraction cuts it",
         ["ortex", "-q", "m.zip"], files={"m.zip": MATCH_ARCHIVE}, rc=2, stdout="",
         stderr=Contains("bad CRC"), check=file_is(MATCH_DATA[:150])),
    Case("imploded match past the declared size: -p cuts it", ["ortex", "-p", "m.zip"],
         files={"m.zip": MATCH_ARCHIVE}, rc=2, stdout=None, stderr=Contains("bad CRC"),
         check=stdout_is(MATCH_DATA[:150])),
] + [
    Case(f"stored data over the declared size ({label}): {mode}", args,
         files={"m.zip": archive}, rc=1, stdout=stdout, stderr=stderr, check=check)
    for label, archive in (("both headers", STORED_BOTH), ("central header only",
                                                           stored_central_only))
    for mode, args, stdout, stderr, check in (
        ("-t", ["ortex", "-t", "m.zip"],
         "Archive:  m.zip\n" + STORED_WARNING + "    testing: m.bin                    OK\n"
         "At least one warning-error was detected in m.zip.\n", "", None),
        ("extraction", ["ortex", "-q", "m.zip"], "", STORED_WARNING, file_is(TEXT)),
        ("-p", ["ortex", "-p", "m.zip"], None, STORED_WARNING, stdout_is(TEXT)))
]

def imploded_central_smaller(path):
    """TEXT imploded whole by its local size; the central header declares
    1000 bytes."""
    stream, flags = zipforge.implode(TEXT, 8, 3)
    blob = bytearray(zipforge.write_zip([zipforge.Member("m.bin", stream, 6, crc=crc(TEXT),
                                                         size=len(TEXT), flags=flags)]))
    central = blob.rindex(b"PK\x01\x02")
    blob[central + 24:central + 28] = (1000).to_bytes(4, "little")
    with open(path, "wb") as f:
        f.write(bytes(blob))


# Just under 4 GiB / 1032 compressed bytes: too few to make 4 GiB more than
# the declared size, so passing it is not taken for a wrapped size.
FEW = random.Random(5).randbytes(4000000)

OVER_SIZE += [
    Case("imploded data whole by the local size, the central size smaller: -t fails",
         ["ortex", "-t", "m.zip"], files={"m.zip": imploded_central_smaller}, rc=2,
         stdout=testing() + "\n  error:  invalid compressed data to explode\n" + FAILED),
    Case("deflated data too few to have wrapped 4 GiB: -p writes the declared bytes",
         ["ortex", "-p", "m.zip"],
         files={"m.zip": member_zip(deflate_raw(FEW), 8, 0, 1000, crc(FEW))},
         rc=2, stdout=None, stderr="  error:  invalid compressed data to inflate m.bin\n",
         check=stdout_is(FEW[:1000])),
]

# ---- Data that end early ----

SHORT_TEXT = zipforge.generate("text", 100000, 8)

# (label, method, flags, whole payload, the -t message for an early end)
IMPLODED_8K, FLAGS_8K = zipforge.implode(SHORT_TEXT, 8, 3)
IMPLODED_4K, FLAGS_4K = zipforge.implode(SHORT_TEXT, 4, 2)
SHORT_METHODS = [
    ("implode 8 KiB three trees", 6, FLAGS_8K, IMPLODED_8K, "explode"),
    ("implode 4 KiB two trees", 6, FLAGS_4K, IMPLODED_4K, "explode"),
    ("deflate", 8, 0, deflate_raw(SHORT_TEXT), "inflate"),
    ("deflate64", 9, 0, deflate64(SHORT_TEXT), "inflate"),
    ("LZMA without end marker", 14, 0, lzma_payload(SHORT_TEXT), "decode LZMA"),
]

SHORT_DECLARED = [("the data's size", len(SHORT_TEXT), False),
                  ("three windows and a bit", 3 * WINDOW + 17, False),
                  ("0xFFFFFFFE", 0xFFFFFFFE, False),
                  ("2^40 (Zip64)", 1 << 40, True)]


def cut_payload(payload):
    def make(scratch):
        whole = payload(scratch) if callable(payload) else payload
        return whole[:len(whole) * 2 // 5]
    return make


def written_at_most(declared):
    """Extraction stops within one window of what the whole data make."""
    bound = min(declared, len(SHORT_TEXT) + WINDOW)

    def check(scratch, result):
        size = os.path.getsize(os.path.join(scratch, "m.bin"))
        return [] if size <= bound else [f"m.bin has {size} bytes, at most {bound} expected"]
    return check


def piped_at_most(declared):
    bound = min(declared, len(SHORT_TEXT) + WINDOW)

    def check(scratch, result):
        size = len(result.stdout)
        return [] if size <= bound else [f"-p wrote {size} bytes, at most {bound} expected"]
    return check


def early_end_message(method, error_name, declared):
    if method == 6:
        return r"  error:  \d+ bytes required to uncompress to %d bytes;\n" % declared
    return re.escape(f"  error:  invalid compressed data to {error_name}")


SHORT = [
    case
    for label, method, flags, payload, error_name in SHORT_METHODS
    for size_label, declared, zip64 in SHORT_DECLARED
    for case in (
        Case(f"{label} data cut short, {size_label} declared: -t", ["ortex", "-t", "m.zip"],
             files={"m.zip": member_zip(cut_payload(payload), method,
                                        flags, declared, crc(SHORT_TEXT), zip64)},
             rc=2, stdout=Regex("^" + re.escape(testing() + "\n")
                                + early_end_message(method, error_name, declared)),
             timeout=30),
        Case(f"{label} data cut short, {size_label} declared: bytes written",
             ["ortex", "-q", "m.zip"],
             files={"m.zip": member_zip(cut_payload(payload), method,
                                        flags, declared, crc(SHORT_TEXT), zip64)},
             rc=2, stdout="", stderr=Regex(early_end_message(method, error_name, declared)),
             check=written_at_most(declared), timeout=30),
        Case(f"{label} data cut short, {size_label} declared: bytes piped",
             ["ortex", "-p", "m.zip"],
             files={"m.zip": member_zip(cut_payload(payload), method,
                                        flags, declared, crc(SHORT_TEXT), zip64)},
             rc=2, stdout=None, stderr=Regex(early_end_message(method, error_name, declared)),
             check=piped_at_most(declared), timeout=30),
    )
]

# ---- Sizes cut to 32 bits by writers without Zip64 ----

TAIL = b"the end of a member over 4 GiB\n" * 3
BLOCK = 1 << 24


@functools.lru_cache(maxsize=None)
def over_4gib():
    """(deflate stream, CRC) of 4 GiB of zeros and TAIL, made from three
    16 MiB pieces: after a full flush each piece of zeros codes alike."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    zeros = bytes(BLOCK)
    first = c.compress(zeros) + c.flush(zlib.Z_FULL_FLUSH)
    second = c.compress(zeros) + c.flush(zlib.Z_FULL_FLUSH)
    third = c.compress(zeros) + c.flush(zlib.Z_FULL_FLUSH)
    assert second == third
    pieces = (1 << 32) // BLOCK
    stream = first + second * (pieces - 1) + c.compress(TAIL) + c.flush()
    value = 0
    for _ in range(pieces):
        value = zlib.crc32(zeros, value)
    return stream, zlib.crc32(TAIL, value) & 0xFFFFFFFF


def wrapped(declared, crc_change=0, zip64=False):
    def write(path):
        stream, value = over_4gib()
        member_zip(stream, 8, 0, declared, value ^ crc_change, zip64)(path)
    return write



def wrapped_aes(declared):
    """The member of wrapped(declared) as an AE-2 member (no CRC, the
    authentication code its check)."""
    def write(path):
        stream, _ = over_4gib()
        extra = aes_forge.block(2, 3, 8)
        member = zipforge.Member("m.bin", aes_forge.encrypt(stream, b"pw", bytes(range(16)), 3), 99,
                                 crc=0, size=declared, flags=1, version_needed=51,
                                 local_extra=extra, central_extra=extra)
        with open(path, "wb") as f:
            f.write(zipforge.write_zip([member]))
    return write


INVALID_INFLATE = testing() + "\n  error:  invalid compressed data to inflate\n" + FAILED

WRAPPED = [
    Case("over 4 GiB, low 32 bits of the size and the CRC right: read whole",
         ["ortex", "-t", "m.zip"], files={"m.zip": wrapped(len(TAIL))},
         stdout=testing() + " OK\nNo errors detected in compressed data of m.zip.\n",
         timeout=120, one_member_load=True),
    Case("over 4 GiB, low 32 bits right, CRC wrong", ["ortex", "-t", "m.zip"],
         files={"m.zip": wrapped(len(TAIL), crc_change=1)}, rc=2,
         stdout=Regex("^" + re.escape(testing()) + r" bad CRC [0-9a-f]{8}  \(should be"),
         timeout=120, one_member_load=True),
    Case("over 4 GiB, low 32 bits one short", ["ortex", "-t", "m.zip"],
         files={"m.zip": wrapped(len(TAIL) - 1)}, rc=2, stdout=INVALID_INFLATE, timeout=120, one_member_load=True),
    Case("over 4 GiB, a Zip64 size is never taken as wrapped", ["ortex", "-t", "m.zip"],
         files={"m.zip": wrapped(len(TAIL), zip64=True)}, rc=2, stdout=INVALID_INFLATE,
         timeout=120, one_member_load=True),
    Case("over 4 GiB, an AES member without a CRC is never taken as wrapped",
         ["ortex", "-t", "-P", "pw", "m.zip"], files={"m.zip": wrapped_aes(len(TAIL))}, rc=2,
         stdout=INVALID_INFLATE, timeout=120, one_member_load=True),
]

CASES = OVER_SIZE + SHORT + WRAPPED
