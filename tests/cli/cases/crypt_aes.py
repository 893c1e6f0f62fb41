# AES-encrypted members (method 99 with the 0x9901 block): archives from
# 7zz (AE-2, 128/192/256-bit keys, stored and deflated) and bsdtar (AE-1
# with data descriptors, AE-2 for tiny members) tested, extracted and piped
# and compared byte for byte with the original data; wrong and converted
# passwords; damaged authentication codes and data; an AE-1 member with a
# bad CRC and an AE-2 member whose unused CRC field holds garbage; blocks
# that cannot be used; members placed around input block boundaries; long
# stored members; members sharing a password with others that do not.
import hashlib
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, HERE)
from cli_support import Case, Contains, files_are, stdout_is, test_lines  # noqa: E402
from member_zip import deflate_raw, zip_bytes  # noqa: E402
import aes_forge  # noqa: E402

TEXT = b"".join(b"line %05d of the AES text, with words to match\n" % i for i in range(2500))
RANDOM = random.Random(13).randbytes(40000)
SMALL = b"tiny\n"  # bsdtar writes members under 20 bytes as AE-2
CONTENTS = {"random.bin": RANDOM, "small.txt": SMALL, "text.txt": TEXT}
ORDER = sorted(CONTENTS)
PW = "aes-pw"

AES_ID = 0x9901


def tool_archive(command, contents, names=None):
    """The bytes of an archive written by an outside tool from contents
    (OUT in command is its path; the names follow the command)."""
    names = names or sorted(contents)
    inputs = tempfile.mkdtemp(prefix="ortex-aes-")
    try:
        for n in names:
            with open(os.path.join(inputs, n), "wb") as f:
                f.write(contents[n])
        path = os.path.join(inputs, "out.zip")
        argv = [path if word == "OUT" else word for word in command] + names
        subprocess.run(argv, cwd=inputs, check=True, stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(inputs)


def sevenzip(strength, stored=False, contents=CONTENTS, password=PW):
    command = ["7zz", "a", "-tzip", "-p" + password, "-mem=AES%d" % strength]
    return tool_archive(command + (["-mx0"] if stored else []) + ["OUT"], contents)


def bsdtar(bits, contents=CONTENTS, password=PW):
    return tool_archive(["bsdtar", "--format", "zip", "--options", "zip:encryption=aes%d" % bits,
                         "--passphrase", password, "-cf", "OUT"], contents)


def find_block(extra):
    """(offset of the 0x9901 block's data in extra, its 7 data bytes)."""
    pos = 0
    while pos + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, pos)
        if tag == AES_ID:
            return pos + 4, struct.unpack_from("<HHBH", extra, pos + 4)
        pos += 4 + size
    raise AssertionError("no AES block")


class Member:
    """Where an AES member's parts lie in its archive."""

    def __init__(self, archive, info):
        self.name = info.filename
        self.info = info
        name_length, extra_length = struct.unpack_from("<HH", archive, info.header_offset + 26)
        local_extra_at = info.header_offset + 30 + name_length
        self.data_start = local_extra_at + extra_length
        self.csize = info.compress_size
        block_at, (self.version, _, self.strength, self.method) = find_block(
            archive[local_extra_at:self.data_start])
        self.salt_length = 4 + 4 * self.strength
        self.salt = archive[self.data_start:self.data_start + self.salt_length]
        self.verifier = archive[self.data_start + self.salt_length:
                                self.data_start + self.salt_length + 2]
        self.cipher_start = self.data_start + self.salt_length + 2
        self.code_start = self.data_start + self.csize - 10
        # The central header and its block.
        self.central = central_headers(archive)[info.header_offset]
        central_name, central_extra = struct.unpack_from("<HH", archive, self.central + 28)
        central_extra_at = self.central + 46 + central_name
        self.central_block = central_extra_at + find_block(
            archive[central_extra_at:central_extra_at + central_extra])[0]

    def opens(self, password):
        key_bytes = 8 + 8 * self.strength
        derived = hashlib.pbkdf2_hmac("sha1", password, self.salt, 1000, 2 * key_bytes + 2)
        return derived[-2:] == self.verifier


def central_headers(archive):
    """{local header offset: central header offset} of an archive without
    Zip64 records or a comment."""
    end = len(archive) - 22
    count, size, offset = struct.unpack_from("<HII", archive, end + 10)
    found = {}
    pos = offset
    for _ in range(count):
        name, extra, comment = struct.unpack_from("<HHH", archive, pos + 28)
        found[struct.unpack_from("<I", archive, pos + 42)[0]] = pos
        pos += 46 + name + extra + comment
    return found


def members(archive):
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        return [Member(archive, info) for info in z.infolist()]


def refused_everywhere(archive, password):
    """A password near the given one whose verifier no member accepts (one
    wrong password in 65,536 passes the 2-byte verifier)."""
    all_members = members(archive)
    for i in range(1000):
        wrong = password + b"-wrong%d" % i
        if not any(m.opens(wrong) for m in all_members):
            return wrong
    raise AssertionError("no refused password found")


def flipped(data, offset, mask=0x01):
    b = bytearray(data)
    b[offset] ^= mask
    return bytes(b)


def shape_is(archive, version, strength):
    """What the tools wrote is what the label says (the cases rely on it)."""
    for m in members(archive):
        if m.strength != strength or (version is not None and m.version != version):
            raise AssertionError(f"{m.name}: AE-{m.version}, strength {m.strength}")
    return archive


PWB = PW.encode()
GOOD_ARCHIVES = [
    ("7zz AES-128 stored", shape_is(sevenzip(128, stored=True), 2, 1)),
    ("7zz AES-128 deflated", shape_is(sevenzip(128), 2, 1)),
    ("7zz AES-192 stored", shape_is(sevenzip(192, stored=True), 2, 2)),
    ("7zz AES-192 deflated", shape_is(sevenzip(192), 2, 2)),
    ("7zz AES-256 stored", shape_is(sevenzip(256, stored=True), 2, 3)),
    ("7zz AES-256 deflated", shape_is(sevenzip(256), 2, 3)),
    # AE-1 for the two larger members, AE-2 for the tiny one.
    ("bsdtar AES-128", shape_is(bsdtar(128), None, 1)),
    ("bsdtar AES-256", shape_is(bsdtar(256), None, 3)),
]
assert [m.version for m in members(GOOD_ARCHIVES[-1][1])] == [1, 2, 1]

CASES = []
for label, archive in GOOD_ARCHIVES:
    CASES += [
        Case(f"{label}: tested", ["ortex", "-t", "-P", PW, "a.zip"],
             files={"a.zip": archive}, stdout=test_lines("a.zip", ORDER)),
        Case(f"{label}: extracted", ["ortex", "-q", "-P", PW, "a.zip"],
             files={"a.zip": archive}, stdout="", check=files_are(CONTENTS)),
        Case(f"{label}: piped", ["ortex", "-p", "-P", PW, "a.zip"],
             files={"a.zip": archive}, stdout=None,
             check=stdout_is(b"".join(CONTENTS[n] for n in ORDER))),
        Case(f"{label}: wrong password",
             ["ortex", "-t", "-P", refused_everywhere(archive, PWB), "a.zip"],
             files={"a.zip": archive}, rc=82,
             stdout="Archive:  a.zip\n"
             + "".join(f"   skipping: {n:<22}  incorrect password\n" for n in ORDER)
             + "Caution:  zero files tested in a.zip.\n"
             "3 files skipped because of incorrect password.\n"),
    ]

# The -v listing names the method of the data and leaves out what the
# encryption adds (salt, verifier and code: 28 bytes with 256-bit keys).
listed = sevenzip(256, contents={"text.txt": TEXT, "small.txt": SMALL})
listed_members = {m.name: m for m in members(listed)}
text_size = listed_members["text.txt"].csize - 28
CASES.append(Case(
    "-v lists AES members with the method and size of their data",
    ["ortex", "-v", "a.zip"], files={"a.zip": listed},
    stdout=Contains("       5  Stored        5   0% ",
                    "%8d  Defl:N %8d " % (len(TEXT), text_size))))

# Damage.  A changed byte of the code, of the data of a stored member (the
# counter mode changes just that byte of the plaintext) or of the salt
# (another key, refused by the verifier or, if not, by the code).
stored_256 = GOOD_ARCHIVES[4][1]
text_member = next(m for m in members(stored_256) if m.name == "text.txt")
deflated_256 = GOOD_ARCHIVES[5][1]
deflated_text = next(m for m in members(deflated_256) if m.name == "text.txt")
BAD_CODE = ("error [a.zip]:  bad authentication code for text.txt\n"
            "    (may instead be incorrect password)\n")


def damaged_test_output(result_line):
    return ("Archive:  a.zip\n"
            "    testing: random.bin               OK\n"
            "    testing: small.txt                OK\n"
            f"    testing: {'text.txt':<22}  " + result_line +
            "At least one error was detected in a.zip.\n")


for what, archive in [
        ("the code's last byte", flipped(stored_256, text_member.code_start + 9)),
        ("the code's first byte", flipped(stored_256, text_member.code_start, 0x80)),
        ("a data byte of the stored member", flipped(stored_256, text_member.cipher_start + 5000)),
        ("the last data byte", flipped(stored_256, text_member.code_start - 1)),
        ("a byte of the deflated member's data, inside a stored block",
         flipped(deflated_256, deflated_text.cipher_start + deflated_text.csize // 2, 0x20))]:
    CASES.append(Case(f"damaged: {what}", ["ortex", "-t", "-P", PW, "a.zip"],
                      files={"a.zip": archive}, rc=2,
                      stdout=Contains("    testing: text.txt               ", "\n" + BAD_CODE,
                                      "At least one error was detected in a.zip.\n")))

CASES += [
    Case("a bad code in test mode: the line is ended, then archive and member named",
         ["ortex", "-t", "-P", PW, "a.zip"],
         files={"a.zip": flipped(stored_256, text_member.code_start + 3)}, rc=2,
         stdout=damaged_test_output("\n" + BAD_CODE)),
    Case("a bad code with -tq", ["ortex", "-tq", "-P", PW, "a.zip"],
         files={"a.zip": flipped(stored_256, text_member.code_start + 3)}, rc=2,
         stdout=BAD_CODE + "At least one error was detected in a.zip.\n"),
    Case("a bad code when extracting: the file is kept as written, the status is 2",
         ["ortex", "-P", PW, "a.zip", "text.txt"],
         files={"a.zip": flipped(stored_256, text_member.code_start + 3)}, rc=2,
         stdout=f"Archive:  a.zip\n extracting: {'text.txt':<22}  ", stderr="\n" + BAD_CODE,
         check=files_are({"text.txt": TEXT})),
    Case("a bad code with -p", ["ortex", "-p", "-P", PW, "a.zip", "text.txt"],
         files={"a.zip": flipped(stored_256, text_member.code_start + 3)}, rc=2,
         stderr=BAD_CODE, stdout=None, check=stdout_is(TEXT)),
    Case("a deflate stream damaged into invalid data", ["ortex", "-t", "-P", PW, "a.zip"],
         files={"a.zip": flipped(deflated_256, deflated_text.cipher_start, 0x06)}, rc=2,
         stdout=Contains("    testing: text.txt               ",
                         "  error:  invalid compressed data to inflate\n")),
]

# The code covers every encrypted byte: the bytes behind the end of a
# deflate stream count too (a writer that leaves something there has
# taken the code over it).  Forged members with and without such bytes,
# AE-1 and AE-2, and one whose code was taken without them.
FORGED_TEXT = TEXT[:30000]
forged_deflate = deflate_raw(FORGED_TEXT)
SALT16 = bytes(range(16))
forged_cases = [
    ("AE-2, nothing behind the stream", forged_deflate, 2, True),
    ("AE-2, bytes behind the stream", forged_deflate + b"after the stream" * 700, 2, True),
    ("AE-1, bytes behind the stream", forged_deflate + b"after" * 3, 1, True),
]
for label, payload, version, good in forged_cases:
    archive = zip_bytes([aes_forge.entry("f.txt", FORGED_TEXT, payload, PWB, SALT16,
                                         version=version)])
    CASES.append(Case(f"forged {label}", ["ortex", "-t", "-P", PW, "f.zip"],
                      files={"f.zip": archive}, stdout=test_lines("f.zip", ["f.txt"])))
# The code of the stream alone, with bytes put behind the stream after it
# was taken: they are not covered, so the code fails.
short_coded = aes_forge.entry("f.txt", FORGED_TEXT, forged_deflate, PWB, SALT16)
short_coded["payload"] = (short_coded["payload"][:-10] + b"junk" * 10
                          + short_coded["payload"][-10:])
CASES.append(Case("bytes behind the stream that the code does not cover",
                  ["ortex", "-tq", "-P", PW, "f.zip"], files={"f.zip": zip_bytes([short_coded])},
                  rc=2, stdout="error [f.zip]:  bad authentication code for f.txt\n"
                  "    (may instead be incorrect password)\n"
                  "At least one error was detected in f.zip.\n"))

# A wrong password that passes the 2-byte verifier (found beforehand for
# this salt): the data decrypt to garbage, and the code or the deflate
# stream says so.
assert aes_forge.keys(b"wrong-94673", SALT16, 3)[2] == aes_forge.keys(PWB, SALT16, 3)[2]
for label, method, payload, expect in [
        ("stored", 0, FORGED_TEXT, "\n" + "error [w.zip]:  bad authentication code for w.txt\n"
         "    (may instead be incorrect password)\n"),
        ("deflated", 8, forged_deflate, "  error:  invalid compressed data to inflate\n")]:
    archive = zip_bytes([aes_forge.entry("w.txt", FORGED_TEXT, payload, PWB, SALT16,
                                         method=method)])
    CASES.append(Case(f"a wrong password that passes the verifier, {label}",
                      ["ortex", "-t", "-P", "wrong-94673", "w.zip"], files={"w.zip": archive},
                      rc=2, stdout=Contains(f"    testing: {'w.txt':<22}  ", expect,
                                            "At least one error was detected in w.zip.\n")))

# Wrong passwords that give one of the verifier's two bytes (found
# beforehand for this salt): both bytes are compared, so the member is
# skipped as it is for any other wrong password, before its data are read.
good_verifier = aes_forge.keys(PWB, SALT16, 3)[2]
half_match = zip_bytes([aes_forge.entry("h.txt", FORGED_TEXT, FORGED_TEXT, PWB, SALT16,
                                        method=0)])
for label, wrong, same in [("its first byte", b"wrong-242", 0),
                           ("its second byte", b"wrong-253", 1)]:
    verifier = aes_forge.keys(wrong, SALT16, 3)[2]
    assert verifier[same] == good_verifier[same] and verifier[1 - same] != good_verifier[1 - same]
    CASES.append(Case(f"a wrong password that matches only {label} of the verifier",
                      ["ortex", "-t", "-P", wrong.decode(), "h.zip"], files={"h.zip": half_match},
                      rc=82, stdout="Archive:  h.zip\n"
                      "   skipping: h.txt                   incorrect password\n"
                      "Caution:  zero files tested in h.zip.\n"
                      "1 file skipped because of incorrect password.\n"))

# AE-1 carries a CRC as well, and both are checked; AE-2's CRC field is
# not used.
ae1 = bsdtar(256, contents={"text.txt": TEXT})
ae1_member = members(ae1)[0]
assert ae1_member.version == 1 and ae1_member.info.flag_bits & 8
bad_crc = bytearray(ae1)
true_crc = ae1_member.info.CRC
struct.pack_into("<I", bad_crc, ae1_member.central + 16, true_crc ^ 0x10000)
ae2 = sevenzip(256, contents={"text.txt": TEXT})
ae2_member = members(ae2)[0]
assert ae2_member.version == 2 and ae2_member.info.CRC == 0
garbage_crc = bytearray(ae2)
struct.pack_into("<I", garbage_crc, ae2_member.info.header_offset + 14, 0x12345678)
struct.pack_into("<I", garbage_crc, ae2_member.central + 16, 0x12345678)
CASES += [
    Case("AE-1 with a bad CRC: the CRC message with the password note",
         ["ortex", "-t", "-P", PW, "a.zip"], files={"a.zip": bytes(bad_crc)}, rc=2,
         stdout="Archive:  a.zip\n    testing: text.txt                 bad CRC %08x  "
         "(should be %08x)\n    (may instead be incorrect password)\n"
         "At least one error was detected in a.zip.\n" % (true_crc, true_crc ^ 0x10000)),
    Case("AE-2 with garbage in its CRC field: the code alone decides",
         ["ortex", "-t", "-P", PW, "a.zip"], files={"a.zip": bytes(garbage_crc)},
         stdout=test_lines("a.zip", ["text.txt"])),
    Case("AE-2 with garbage in its CRC field, damaged: the code still fails",
         ["ortex", "-tq", "-P", PW, "a.zip"],
         files={"a.zip": flipped(bytes(garbage_crc), ae2_member.code_start + 1)}, rc=2,
         stdout=BAD_CODE + "At least one error was detected in a.zip.\n"),
]


# Blocks that cannot be used: method 99 is then refused as an unsupported
# method like any other; a block naming a method without a decoder refuses
# the member under that method's name.
def central_block_changed(archive, member, offset, fmt, value):
    b = bytearray(archive)
    struct.pack_into(fmt, b, member.central_block + offset, value)
    return bytes(b)


small_only = sevenzip(256, contents={"small.txt": SMALL})
small_member = members(small_only)[0]
REFUSED_TAIL = ("Caution:  zero files tested in a.zip.\n"
                "1 file skipped because of unsupported compression or encoding.\n")
for what, offset, fmt, value, reason in [
        ("strength 4", 4, "<B", 4, "unsupported compression method 99"),
        ("strength 0", 4, "<B", 0, "unsupported compression method 99"),
        ("vendor version 3", 0, "<H", 3, "unsupported compression method 99"),
        ("vendor ID not AE", 2, "<H", 0x4541 ^ 0x0100, "unsupported compression method 99"),
        ("actual method WavPack", 5, "<H", 97, "`WavPack' method not supported"),
        ("actual method 99", 5, "<H", 99, "unsupported compression method 99"),
        ("actual method 200", 5, "<H", 200, "unsupported compression method 200")]:
    CASES.append(Case(f"AES block with {what} refused",
                      ["ortex", "-t", "-P", PW, "a.zip"],
                      files={"a.zip": central_block_changed(small_only, small_member, offset, fmt,
                                                            value)},
                      rc=81, stdout=f"Archive:  a.zip\n   skipping: small.txt               {reason}\n"
                      + REFUSED_TAIL))
no_block = bytearray(small_only)
struct.pack_into("<H", no_block, small_member.central_block - 4, 0x9902)
CASES.append(Case("method 99 without an AES block refused", ["ortex", "-t", "-P", PW, "a.zip"],
                  files={"a.zip": bytes(no_block)}, rc=81,
                  stdout="Archive:  a.zip\n   skipping: small.txt               "
                  "unsupported compression method 99\n" + REFUSED_TAIL))


# Members too short for what the encryption adds.
def with_sizes(archive, member, csize, usize=None):
    b = bytearray(archive)
    for at in (member.info.header_offset + 18, member.central + 20):
        struct.pack_into("<I", b, at, csize)
    if usize is not None:
        for at in (member.info.header_offset + 22, member.central + 24):
            struct.pack_into("<I", b, at, usize)
    return bytes(b)


deflated_small = sevenzip(256, contents={"text.txt": TEXT})
deflated_small_member = members(deflated_small)[0]
CASES += [
    Case("a deflated member with room for salt and verifier but not the code",
         ["ortex", "-t", "-P", PW, "a.zip"],
         files={"a.zip": with_sizes(deflated_small, deflated_small_member, 16 + 2 + 9)}, rc=2,
         stdout="Archive:  a.zip\n   skipping: text.txt                unable to get password\n"
         "At least one error was detected in a.zip.\n"),
    Case("a stored member shorter than salt, verifier and code",
         ["ortex", "-t", "-P", PW, "a.zip"],
         files={"a.zip": with_sizes(small_only, small_member, 27, 0)}, rc=2,
         stdout="Archive:  a.zip\n\n  error:  invalid compressed data to inflate\n"
         "At least one error was detected in a.zip.\n"),
    Case("a stored member of salt, verifier and code only: empty, and its code checked",
         ["ortex", "-t", "-P", PW, "a.zip"],
         files={"a.zip": sevenzip(256, stored=True, contents={"empty.txt": b""})},
         stdout=test_lines("a.zip", ["empty.txt"])),
]


# A password given in Latin-1 opens a member whose key was made from the
# code page 850 bytes, through the converted try.
LATIN1, CP850, UTF8 = "päss".encode("latin-1"), "päss".encode("cp850"), "päss".encode("utf-8")
cp850_archive = tool_archive(["bsdtar", "--format", "zip", "--options", "zip:encryption=aes256",
                              b"--passphrase", CP850, "-cf", "OUT"], {"h.txt": TEXT[:3000]})
assert members(cp850_archive)[0].opens(CP850)
CASES += [
    Case("AES: a Latin-1 password opens the code page 850 member",
         ["ortex", "-t", "-P", LATIN1, "p.zip"], files={"p.zip": cp850_archive},
         stdout=test_lines("p.zip", ["h.txt"])),
    Case("AES: the code page 850 bytes themselves open it", ["ortex", "-p", "-P", CP850, "p.zip"],
         files={"p.zip": cp850_archive}, stdout=None, check=stdout_is(TEXT[:3000])),
]
if not members(cp850_archive)[0].opens(UTF8):
    CASES.append(Case("AES: the UTF-8 form does not", ["ortex", "-tq", "-P", UTF8, "p.zip"],
                      files={"p.zip": cp850_archive}, rc=82,
                      stdout="Caution:  zero files tested in p.zip.\n"
                      "1 file skipped because of incorrect password.\n"))

# Members that share a password, others with another password, traditional
# encryption and none, in one archive: the raw members of several tool
# archives put together.


def raw_entry(archive, member, name=None):
    """An entry for zip_bytes that repeats an encrypted member of archive
    byte for byte (local extra field and data)."""
    info = member.info
    name_length, extra_length = struct.unpack_from("<HH", archive, info.header_offset + 26)
    local_extra = archive[info.header_offset + 30 + name_length:member.data_start]
    central_name, central_extra = struct.unpack_from("<HH", archive, member.central + 28)
    extra = archive[member.central + 46 + central_name:
                    member.central + 46 + central_name + central_extra]
    flags = struct.unpack_from("<H", archive, info.header_offset + 6)[0] & ~8
    return dict(name=name or info.filename, method=99, flags=flags | 1, crc=info.CRC,
                payload=archive[member.data_start:member.data_start + member.csize],
                usize=info.file_size, local_extra=local_extra, extra=extra, need=51)


alpha = sevenzip(128, contents={"a1.txt": b"alpha one\n", "a2.txt": TEXT}, password="alpha")
beta = sevenzip(256, contents={"b1.txt": b"beta one\n"}, password="beta")
alpha_members = {m.name: m for m in members(alpha)}
traditional = tool_archive(["7zz", "a", "-tzip", "-palpha", "-mem=ZipCrypto", "OUT"],
                           {"z.txt": b"zipcrypto with alpha\n"})
mixed = zip_bytes([
    raw_entry(alpha, alpha_members["a1.txt"]),
    raw_entry(beta, members(beta)[0]),
    dict(name="plain.txt", data=b"not encrypted\n", method=8),
    raw_entry(alpha, alpha_members["a2.txt"]),
])
CASES += [
    Case("AES members with another password are skipped and counted",
         ["ortex", "-t", "-P", "alpha", "m.zip"], files={"m.zip": mixed}, rc=1,
         stdout="Archive:  m.zip\n"
         "    testing: a1.txt                   OK\n"
         "   skipping: b1.txt                  incorrect password\n"
         "    testing: plain.txt                OK\n"
         "    testing: a2.txt                   OK\n"
         "No errors detected in m.zip for the 3 files tested.\n"
         "1 file skipped because of incorrect password.\n"),
    Case("the other password opens the other AES member",
         ["ortex", "-P", "beta", "m.zip"], files={"m.zip": mixed}, rc=1,
         stdout="Archive:  m.zip\n extracting: b1.txt                  \n"
         "  inflating: plain.txt               \n",
         stderr="   skipping: a1.txt                  incorrect password\n"
         "   skipping: a2.txt                  incorrect password\n",
         check=files_are({"a1.txt": None, "b1.txt": b"beta one\n", "a2.txt": None,
                          "plain.txt": b"not encrypted\n"})),
    Case("no terminal for the prompt: every AES member is skipped",
         ["ortex", "-tq", "m.zip"], files={"m.zip": mixed}, rc=5,
         stdout="   skipping: a1.txt                  unable to get password\n"
         "   skipping: b1.txt                  unable to get password\n"
         "   skipping: a2.txt                  unable to get password\n"
         "At least one error was detected in m.zip.\n"),
]


# An AES member and a traditional one opened by the same password.
def traditional_entry():
    info = zipfile.ZipFile(io.BytesIO(traditional)).infolist()[0]
    name_length, extra_length = struct.unpack_from("<HH", traditional, info.header_offset + 26)
    start = info.header_offset + 30 + name_length + extra_length
    return dict(name="z.txt", method=info.compress_type, flags=info.flag_bits & ~8,
                crc=info.CRC, usize=info.file_size, dos=struct.unpack_from(
                    "<I", traditional, info.header_offset + 10)[0],
                payload=traditional[start:start + info.compress_size])


both = zip_bytes([raw_entry(alpha, alpha_members["a2.txt"]), traditional_entry(),
                  raw_entry(alpha, alpha_members["a1.txt"])])
CASES.append(Case("one password for AES and traditional members", ["ortex", "-p", "-P", "alpha",
                                                                   "t.zip"],
                  files={"t.zip": both}, stdout=None,
                  check=stdout_is(TEXT + b"zipcrypto with alpha\n" + b"alpha one\n")))

# Where the input buffer's blocks (8192 bytes) end: in the salt, in the
# verifier, at the first data byte, in the code.  A plain stored member in
# front moves the AES member so that its part lies around the boundary.
edge_source = sevenzip(256, contents={"edge.txt": TEXT[:20000]})
edge = members(edge_source)[0]
edge_entry = raw_entry(edge_source, edge)
edge_header = 30 + len("edge.txt") + len(edge_entry["local_extra"])
for what, part_at, shifts in [("the salt", 0, (1, 8, 15)),
                              ("the verifier", edge.salt_length, (1,)),
                              ("the data", edge.salt_length + 2, (-1, 0, 1)),
                              ("the code", edge.csize - 10, (-1, 0, 1, 5, 9, 10))]:
    for shift in shifts:
        # The pad member's header is 30 + 7 bytes.
        pad = 8192 - shift - part_at - edge_header - (30 + 7)
        archive = zip_bytes([dict(name="pad.bin", data=b"p" * pad), edge_entry])
        CASES.append(Case(f"a block boundary {shift} bytes into {what}" if shift > 0 else
                          f"a block boundary {-shift} bytes before {what}" if shift < 0 else
                          f"a block boundary at {what}",
                          ["ortex", "-p", "-P", PW, "b.zip", "edge.txt"],
                          files={"b.zip": archive}, stdout=None,
                          check=stdout_is(TEXT[:20000])))

# Thirty small members in the first input block: each one's data are in
# the buffer when its password is checked, decrypted then, once.
small_set = {f"s{i:02}.txt": b"small %d\n" % i * (i + 1) for i in range(30)}
CASES += [
    Case("thirty small AES members in the first input block, stored",
         ["ortex", "-tq", "-P", PW, "s.zip"],
         files={"s.zip": sevenzip(128, stored=True, contents=small_set)},
         stdout="No errors detected in compressed data of s.zip.\n"),
    Case("thirty small AES members from bsdtar, piped", ["ortex", "-p", "-P", PW, "s.zip"],
         files={"s.zip": bsdtar(256, contents=small_set)}, stdout=None,
         check=stdout_is(b"".join(small_set[n] for n in sorted(small_set)))),
]

# A long stored member (more than the 1 MiB stored buffer, read in whole
# blocks straight into it) and a member behind it.
LONG = random.Random(5).randbytes(1500000)
long_stored = sevenzip(256, stored=True, contents={"long.bin": LONG, "z.txt": SMALL})
CASES += [
    Case("long stored AES member extracted", ["ortex", "-q", "-P", PW, "l.zip"],
         files={"l.zip": long_stored}, check=files_are({"long.bin": LONG, "z.txt": SMALL})),
    Case("long stored AES member piped", ["ortex", "-p", "-P", PW, "l.zip"],
         files={"l.zip": long_stored}, stdout=None, check=stdout_is(LONG + SMALL)),
    Case("long stored AES member tested", ["ortex", "-t", "-P", PW, "l.zip"],
         files={"l.zip": long_stored}, stdout=test_lines("l.zip", ["long.bin", "z.txt"])),
    Case("long stored AES member with a damaged byte near its end",
         ["ortex", "-q", "-P", PW, "l.zip"],
         files={"l.zip": flipped(long_stored, members(long_stored)[0].code_start - 100)}, rc=2,
         stderr="error [l.zip]:  bad authentication code for long.bin\n"
         "    (may instead be incorrect password)\n"),
]

# Two central entries naming one AES member: the second visit seeks back
# into blocks whose bytes the first one decrypted, and must read the
# file's bytes again (overlap detection would refuse the second entry).
twice_source = sevenzip(256, stored=True, contents={"twice.txt": TEXT[:12000]})
twice_entry = raw_entry(twice_source, members(twice_source)[0])
CASES.append(Case("one AES member visited twice", ["ortex", "-t", "-P", PW, "t.zip"],
                  files={"t.zip": zip_bytes([twice_entry, dict(twice_entry, offset=0)])},
                  env={"ORTEX_DISABLE_ZIPBOMB_DETECTION": "true"},
                  stdout=test_lines("t.zip", ["twice.txt", "twice.txt"])))
