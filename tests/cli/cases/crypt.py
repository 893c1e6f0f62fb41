# Encrypted members (traditional encryption): -P passwords right, wrong,
# empty and converted to the OEM code page; members that share a password
# and members that do not; the check byte chosen by the data-descriptor
# flag; member bytes decrypted exactly once whatever the input buffer held
# when the data began; archives from zipforge, 7zz and bsdtar, tested,
# extracted and piped.
import hashlib
import os
import random
import io
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))
from cli_support import Case, Contains, fixture, files_are, stdout_is, test_lines  # noqa: E402
from member_zip import zip_bytes  # noqa: E402
import zipforge  # noqa: E402

NO_BOMB_CHECK = {"ORTEX_DISABLE_ZIPBOMB_DETECTION": "true"}

# Contents: a text of many input blocks, random bytes that do not
# compress, and a small member.
TEXT = b"".join(b"line %05d of the encrypted text, with words to match\n" % i
                for i in range(2500))
RANDOM = random.Random(3).randbytes(40000)
SMALL = b"a small member\n"
CONTENTS = {"text.txt": TEXT, "random.bin": RANDOM, "small.txt": SMALL}
ORDER = sorted(CONTENTS)  # the order 7zz stores them in
PW = b"forge-pw"


def deflate_raw(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def member(name, data, method=8, password=PW, **more):
    payload = deflate_raw(data) if method == 8 else data
    return zipforge.Member(name, payload, method, data=data, password=password, **more)


def forged(members, **more):
    return zipforge.write_zip(members, seed=11, **more)


def forged_set(method, descriptor=None):
    return forged([member(n, CONTENTS[n], method, descriptor=descriptor) for n in ORDER])


def tool_archive(command, names):
    """The bytes of an archive written by an outside tool (OUT in command
    is its path)."""
    inputs = tempfile.mkdtemp(prefix="ortex-crypt-")
    try:
        for n in names:
            with open(os.path.join(inputs, n), "wb") as f:
                f.write(CONTENTS[n])
        path = os.path.join(inputs, "out.zip")
        argv = [path if word == "OUT" else word for word in command] + names
        subprocess.run(argv, cwd=inputs, check=True, stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(inputs)


def refused_everywhere(archive, password):
    """A password near the given one that no member's header accepts (the
    tools choose random headers, and one wrong password in 256 passes)."""
    headers = []
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        for info in z.infolist():
            name_length, extra_length = struct.unpack_from("<HH", archive, info.header_offset + 26)
            start = info.header_offset + 30 + name_length + extra_length
            time_word = struct.unpack_from("<H", archive, info.header_offset + 10)[0]
            check = time_word >> 8 if info.flag_bits & 8 else info.CRC >> 24
            headers.append((archive[start:start + 12], check))
    for i in range(1000):
        wrong = password + b"-wrong%d" % i
        if all(zipforge.TraditionalCipher(wrong).decrypt(h)[11] != c for h, c in headers):
            return wrong
    raise AssertionError("no refused password found")


# The archives met with the right password, in test, extraction and pipe
# mode alike: (label, archive bytes or writer, password).
GOOD_ARCHIVES = [
    ("zipforge stored", forged_set(0), PW),
    ("zipforge deflated", forged_set(8), PW),
    ("zipforge stored, descriptor with signature", forged_set(0, "sig"), PW),
    ("zipforge deflated, descriptor without signature", forged_set(8, "nosig"), PW),
    ("7zz stored", tool_archive(["7zz", "a", "-tzip", "-p7zz-pw", "-mem=ZipCrypto", "-mm=Copy",
                                 "OUT"], ORDER), b"7zz-pw"),
    ("7zz deflated", tool_archive(["7zz", "a", "-tzip", "-p7zz-pw", "-mem=ZipCrypto", "OUT"],
                                  ORDER), b"7zz-pw"),
    # bsdtar writes data descriptors: its check bytes come from the time.
    ("bsdtar", tool_archive(["bsdtar", "--format", "zip", "--options", "zip:encryption=zipcrypt",
                             "--passphrase", "bsdtar-pw", "-cf", "OUT"], ORDER), b"bsdtar-pw"),
]

CASES = []
for label, archive, password in GOOD_ARCHIVES:
    CASES += [
        Case(f"{label}: tested", ["ortex", "-t", "-P", password, "a.zip"],
             files={"a.zip": archive}, stdout=test_lines("a.zip", ORDER)),
        Case(f"{label}: extracted", ["ortex", "-q", "-P", password, "a.zip"],
             files={"a.zip": archive}, stdout="", check=files_are(CONTENTS)),
        Case(f"{label}: piped", ["ortex", "-p", "-P", password, "a.zip"],
             files={"a.zip": archive}, stdout=None,
             check=stdout_is(b"".join(CONTENTS[n] for n in ORDER))),
        Case(f"{label}: wrong password",
             ["ortex", "-t", "-P", refused_everywhere(archive, password), "a.zip"],
             files={"a.zip": archive}, rc=82,
             stdout="Archive:  a.zip\n"
             + "".join(f"   skipping: {n:<22}  incorrect password\n" for n in ORDER)
             + "Caution:  zero files tested in a.zip.\n"
             "3 files skipped because of incorrect password.\n"),
    ]

# Members with two passwords and one without encryption.
mixed = forged([member("a.txt", b"alpha one\n", password=b"alpha"),
                member("b.txt", b"beta one\n", 0, password=b"beta"),
                member("plain.txt", b"not encrypted\n", password=None),
                member("c.txt", b"alpha two\n" * 500, password=b"alpha")])

CASES += [
    Case("members with another password are skipped and counted",
         ["ortex", "-t", "-P", "alpha", "m.zip"], files={"m.zip": mixed}, rc=1,
         stdout="Archive:  m.zip\n"
         "    testing: a.txt                    OK\n"
         "   skipping: b.txt                   incorrect password\n"
         "    testing: plain.txt                OK\n"
         "    testing: c.txt                    OK\n"
         "No errors detected in m.zip for the 3 files tested.\n"
         "1 file skipped because of incorrect password.\n"),
    Case("the other password opens the other member",
         ["ortex", "-t", "-P", "beta", "m.zip"], files={"m.zip": mixed}, rc=1,
         stdout="Archive:  m.zip\n"
         "   skipping: a.txt                   incorrect password\n"
         "    testing: b.txt                    OK\n"
         "    testing: plain.txt                OK\n"
         "   skipping: c.txt                   incorrect password\n"
         "No errors detected in m.zip for the 2 files tested.\n"
         "2 files skipped because of incorrect password.\n"),
    Case("-q hides the incorrect-password lines but not the count",
         ["ortex", "-tq", "-P", "beta", "m.zip"], files={"m.zip": mixed}, rc=1,
         stdout="No errors detected in m.zip for the 2 files tested.\n"
         "2 files skipped because of incorrect password.\n"),
    Case("extraction skips the members the password does not open",
         ["ortex", "-P", "alpha", "m.zip"], files={"m.zip": mixed}, rc=1,
         stdout="Archive:  m.zip\n  inflating: a.txt                   \n"
         "  inflating: plain.txt               \n  inflating: c.txt                   \n",
         stderr="   skipping: b.txt                   incorrect password\n",
         check=files_are({"a.txt": b"alpha one\n", "b.txt": None, "c.txt": b"alpha two\n" * 500,
                          "plain.txt": b"not encrypted\n"})),
    Case("a wrong password with a plain member is a warning, not 82",
         ["ortex", "-tq", "-P", "gamma", "m.zip"], files={"m.zip": mixed}, rc=1,
         stdout="No errors detected in m.zip for the 1 file tested.\n"
         "3 files skipped because of incorrect password.\n"),
    Case("no terminal for the prompt: every encrypted member is skipped, even with -q",
         ["ortex", "-tq", "m.zip"], files={"m.zip": mixed}, rc=5,
         stdout="   skipping: a.txt                   unable to get password\n"
         "   skipping: b.txt                   unable to get password\n"
         "   skipping: c.txt                   unable to get password\n"
         "At least one error was detected in m.zip.\n"),
]

# A password typed in Latin-1 opens a member encrypted with its code page
# 850 form only through the converted try; the UTF-8 form opens nothing.
LATIN1, CP850, UTF8 = "päss".encode("latin-1"), "päss".encode("cp850"), "päss".encode("utf-8")
cp850_forged = forged([member("h.txt", b"code page 850 password\n" * 40, password=CP850)])
for label, archive, name in [("zipforge", cp850_forged, "h.txt"),
                             ("fixture", fixture("shared", "crypt_cp850_password.zip"), "h.txt")]:
    CASES += [
        Case(f"{label}: Latin-1 password opens the code page 850 member",
             ["ortex", "-t", "-P", LATIN1, "p.zip"], files={"p.zip": archive},
             stdout=test_lines("p.zip", [name])),
        Case(f"{label}: the code page 850 bytes themselves open it",
             ["ortex", "-t", "-P", CP850, "p.zip"], files={"p.zip": archive},
             stdout=test_lines("p.zip", [name])),
        Case(f"{label}: the UTF-8 form does not", ["ortex", "-tq", "-P", UTF8, "p.zip"],
             files={"p.zip": archive}, rc=82,
             stdout="Caution:  zero files tested in p.zip.\n"
             "1 file skipped because of incorrect password.\n"),
    ]

# The empty password is a password like any other.
empty_pw = forged([member("e.txt", b"empty password\n", password=b"")])
CASES += [
    Case("an empty -P password opens a member encrypted with it",
         ["ortex", "-p", "-P", "", "e.zip"], files={"e.zip": empty_pw}, stdout="empty password\n"),
    Case("a non-empty one does not", ["ortex", "-tq", "-P", "x", "e.zip"],
         files={"e.zip": empty_pw}, rc=82,
         stdout="Caution:  zero files tested in e.zip.\n"
         "1 file skipped because of incorrect password.\n"),
]

# The check byte: the DOS time's high byte when flag bit 3 is set, else the
# CRC's.  A header made with the other byte must not open.
CHECK_TIME = "2023-07-14 21:47:30"  # time high byte 0xad
check_data = b"check byte data\n" * 20
assert (zipforge.crc32(check_data) >> 24) != 0xAD
for label, descriptor, forced in [("descriptor member checked by the CRC", "sig", "crc"),
                                  ("plain member checked by the time", None, "time")]:
    archive = forged([member("k.txt", check_data, descriptor=descriptor, check_byte=forced,
                             mtime=CHECK_TIME)])
    CASES.append(Case(f"{label} is refused", ["ortex", "-tq", "-P", PW, "k.zip"],
                      files={"k.zip": archive}, rc=82,
                      stdout="Caution:  zero files tested in k.zip.\n"
                      "1 file skipped because of incorrect password.\n"))

# Many small members: each one's data are already in the buffer when its
# password is checked, and those bytes are decrypted then, once.
small_members = [member(f"s{i:02}.txt", b"small %d\n" % i * (i + 1), i % 2 * 8,
                        descriptor=[None, "sig", "nosig"][i % 3])
                 for i in range(30)]
CASES.append(Case("thirty small members in the first input block",
                  ["ortex", "-tq", "-P", PW, "s.zip"], files={"s.zip": forged(small_members)},
                  stdout="No errors detected in compressed data of s.zip.\n"))


# Encryption headers and data starting around an input block boundary
# (8192): the header read may refill the buffer, before the keys are known.
def around_boundary(shift):
    # A plain stored member pads the archive so that the encrypted member's
    # local header (30 + 8 bytes) ends at 8192 + shift.
    pad = 8192 + shift - (30 + 7) - (30 + 8)
    return forged([member("pad.bin", b"p" * pad, 0, password=None),
                   member("edge.txt", TEXT[:20000], 8)])


for shift in (-13, -12, -11, -6, -1, 0, 1, 12):
    CASES.append(Case(f"encrypted data starting {shift:+} bytes from a block boundary",
                      ["ortex", "-p", "-P", PW, "b.zip", "edge.txt"],
                      files={"b.zip": around_boundary(shift)}, stdout=None,
                      check=stdout_is(TEXT[:20000])))

# A long stored member (read in whole blocks straight to the output).
LONG = random.Random(5).randbytes(300000)
long_stored = forged([member("long.bin", LONG, 0, descriptor="sig"), member("after.txt", SMALL)])
CASES += [
    Case("long stored member extracted", ["ortex", "-q", "-P", PW, "l.zip"],
         files={"l.zip": long_stored}, check=files_are({"long.bin": LONG, "after.txt": SMALL})),
    Case("long stored member piped", ["ortex", "-p", "-P", PW, "l.zip"],
         files={"l.zip": long_stored}, stdout=None, check=stdout_is(LONG + SMALL)),
]


# Two central entries naming one encrypted local header: the second visit
# seeks back into a block whose bytes the first one decrypted, and must
# read the file's bytes again rather than decrypt them a second time.
def shared_header():
    data = b"read twice\n" * 30
    rng = random.Random(2)
    header, cipher = zipforge.encryption_header(PW, zipforge.crc32(data) >> 24, rng)
    payload = header + cipher.encrypt(data)
    entry = dict(name="twice.txt", data=data, payload=payload, flags=1, usize=len(data))
    return zip_bytes([entry, dict(entry, offset=0)])


CASES.append(Case("one encrypted member visited twice", ["ortex", "-t", "-P", PW, "t.zip"],
                  files={"t.zip": shared_header()}, env=NO_BOMB_CHECK,
                  stdout=test_lines("t.zip", ["twice.txt", "twice.txt"])))

# A wrong password that passes the one-byte check: the data then fail, and
# the message says why that may be.
def wrongly_accepted(method):
    data = b"stored and wrongly opened\n" * 10
    payload = deflate_raw(data) if method == 8 else data
    check = zipforge.crc32(data) >> 24
    for seed in range(100000):
        header, cipher = zipforge.encryption_header(PW, check, random.Random(seed))
        if zipforge.TraditionalCipher(b"wrong").decrypt(header)[11] == check:
            break
    entry = dict(name="w.txt", data=data, method=method, payload=header + cipher.encrypt(payload),
                 flags=1)
    return zip_bytes([entry])


CASES += [
    Case("a wrong password that passes the header check: bad CRC",
         ["ortex", "-t", "-P", "wrong", "w.zip"], files={"w.zip": wrongly_accepted(0)}, rc=2,
         stdout=Contains("    testing: w.txt                   ",
                         "(should be %08x)\n    (may instead be incorrect password)\n"
                         % zipforge.crc32(b"stored and wrongly opened\n" * 10))),
    Case("a wrong password that passes the header check: bad data",
         ["ortex", "-t", "-P", "wrong", "w.zip"], files={"w.zip": wrongly_accepted(8)}, rc=2,
         stdout=Contains("    testing: w.txt                   ",
                         "  error:  invalid compressed data to inflate\n")),
]

def sha_is(expected):
    """Standard output whose SHA-256 is expected (the fixtures' manifest)."""
    def check(scratch, result):
        got = hashlib.sha256(result.stdout).hexdigest()
        return [] if got == expected else [f"piped data hash {got}, expected {expected}"]
    return check


# The methods that refill the input themselves (bzip2) or read it byte by
# byte (shrink, implode) decrypt like the others: the verified fixtures, and
# members of many input blocks made here, with and without descriptors.
for name, member_name, sha in [
        ("crypt_bzip2.zip", "i.bin",
         "2e90d0dafe65b12d57a894b019b8899e2bf0b5ba243d15409aabb3f19a079180"),
        ("crypt_time_check_implode.zip", "f.txt",
         "b71ae8cad6b54213871b842862c266589cab45498ff2a525d95fdec37b482621"),
        ("crypt_time_check_shrink.zip", "g.bin",
         "3aab37a0883611e02f823f2826f2891643e3ff93af87a42828a9481b5f69c200")]:
    archive = fixture("shared", name)
    CASES += [
        Case(f"{name}: tested", ["ortex", "-t", "-P", "SECRET", "f.zip"], files={"f.zip": archive},
             stdout=test_lines("f.zip", [member_name])),
        Case(f"{name}: piped", ["ortex", "-p", "-P", "SECRET", "f.zip"], files={"f.zip": archive},
             stdout=None, check=sha_is(sha)),
    ]


def legacy_member(name, data, method, descriptor):
    if method == 12:
        import bz2
        payload, flags = bz2.compress(data, 9), 0
    elif method == 1:
        payload, flags = zipforge.shrink(data), 0
    else:
        payload, flags = zipforge.implode(data, 8, 3)
    return zipforge.Member(name, payload, method, data=data, flags=flags, password=PW,
                           descriptor=descriptor)


for method, label in [(12, "bzip2"), (1, "shrink"), (6, "implode")]:
    for descriptor in (None, "sig"):
        archive = forged([legacy_member(n, CONTENTS[n], method, descriptor) for n in ORDER])
        tag = f"{label} {'with' if descriptor else 'without'} descriptors"
        CASES += [
            Case(f"encrypted {tag}: tested", ["ortex", "-t", "-P", PW, "l.zip"],
                 files={"l.zip": archive}, stdout=test_lines("l.zip", ORDER)),
            Case(f"encrypted {tag}: extracted", ["ortex", "-q", "-P", PW, "l.zip"],
                 files={"l.zip": archive}, stdout="", check=files_are(CONTENTS)),
        ]
