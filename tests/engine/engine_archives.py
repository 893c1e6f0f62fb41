"""Archives for the engine tests, made at test time.

Every member is described by a Plan (its name, contents, stored mode and
time), so that a test can check each extracted file against what the
archive holds.  The big archive of every method is made by the writers
the other tests use: 7zz (deflate, deflate64, bzip2, LZMA, PPMd,
traditional encryption, AES-128 and AES-256), Python's zipfile (deflate,
bzip2, LZMA), bsdtar (deflate behind data descriptors) and zipforge
(stored, XZ and Zstandard frames, shrink, implode, traditional
encryption with and without a descriptor).  The tools' member data are
taken out of their archives and written again, interleaved, into one
archive by zipforge's writer with the mode and time of the member's Plan
(the tools' own time blocks are dropped, an AES block kept).

The smaller archives (many plain members around one that matters) are
made by zipforge and, where headers must lie, by member_zip.
"""

import hashlib
import io
import lzma
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TESTS, "cli"))
sys.path.insert(0, os.path.join(TESTS, "tools"))
import zipforge  # noqa: E402
import library_zip  # noqa: E402
import member_zip  # noqa: E402,F401 (the overlap and damaged archives)

PASSWORD = "engine-secret"
OTHER_PASSWORD = "not-the-one"

# Stored modes: none is what a new file gets (0666 less the umask), so a
# file that keeps its creation mode is told from one that got its own.
MODES = (0o600, 0o640, 0o751, 0o604, 0o700, 0o660, 0o750, 0o444)
# Member times, in whole even seconds (DOS times), from 2001 on.
FIRST_TIME = 978307200


def member_time(i):
    return FIRST_TIME + i * 86400 * 3 + (i % 11) * 3600 + (i % 7) * 62


def time_text(unix):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(unix))


class Plan:
    """One member: kind "file", "dir" or "link" (data is the link's
    target), with the mode and time it is stored with."""

    def __init__(self, name, data=b"", mode=0o644, mtime=FIRST_TIME, kind="file"):
        self.name = name
        self.data = data
        self.mode = mode
        self.mtime = mtime
        self.kind = kind


# ---------------------------------------------------------------------------
# Contents

VOCABULARY = None


def _vocabulary():
    global VOCABULARY
    if VOCABULARY is None:
        rnd = random.Random(7)
        VOCABULARY = ["".join(rnd.choice("etaoinshrdlucmfwypvbgk")
                              for _ in range(rnd.randint(1, 9))) for _ in range(2000)]
    return VOCABULARY


def text(rnd, size):
    words = rnd.choices(_vocabulary(), k=size // 5 + 16)
    lines = [" ".join(words[i:i + 12]) for i in range(0, len(words), 12)]
    return ("\n".join(lines) + "\n").encode()[:size]


def contents(rnd, size):
    """Data of size bytes: text, random bytes, runs or a mix of them."""
    kind = rnd.randrange(8)
    if kind < 4:
        return text(rnd, size)
    if kind == 4:
        return rnd.randbytes(size)
    if kind == 5:
        out = bytearray()
        while len(out) < size:
            out += bytes([rnd.randrange(256)]) * rnd.randint(1, 400)
        return bytes(out[:size])
    out = bytearray()
    while len(out) < size:
        out += text(rnd, rnd.randint(100, 20000)) if rnd.random() < 0.7 else \
            rnd.randbytes(rnd.randint(10, 3000))
    return bytes(out[:size])


def size_of(rnd, largest):
    """Mostly small members, some of hundreds of KB, a few of MBs."""
    r = rnd.random()
    if r < 0.08:
        return rnd.choice((0, 1, 2))
    if r < 0.50:
        size = rnd.randint(3, 4096)
    elif r < 0.80:
        size = rnd.randint(4096, 65536)
    elif r < 0.95:
        size = rnd.randint(65536, 512 * 1024)
    else:
        size = rnd.randint(512 * 1024, 3 * 1024 * 1024)
    return min(size, largest)


# ---------------------------------------------------------------------------
# Member data by method

def deflate_raw(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def zstd_frames(data):
    return subprocess.run(["zstd", "-q", "-c", "-3"], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def raw_members(path):
    """{name: (ZipInfo, member data as stored)} of an archive a tool made."""
    return {info.filename: (info, data) for info, data in library_zip.raw_members(path)}


def aes_block(extra):
    """The 0x9901 block of an extra field, b"" without one."""
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        if tag == 0x9901:
            return extra[at:at + 4 + size]
        at += 4 + size
    return b""


def rewrapped(plan, info, payload):
    """A zipforge Member of a tool's member data with the stored mode and
    time planned for it; a member the tool wrote behind a data descriptor
    keeps one."""
    block = aes_block(info.extra)
    return zipforge.Member(plan.name, payload, info.compress_type, crc=info.CRC,
                           size=info.file_size, flags=info.flag_bits & ~0x0008,
                           descriptor="sig" if info.flag_bits & 0x0008 else None,
                           version_needed=max(info.extract_version, 20),
                           mtime=time_text(plan.mtime),
                           mode=0o100000 | plan.mode, local_extra=block, central_extra=block)


def through_tool(plans, command, work):
    """Members of plans as the command (7zz or bsdtar, with OUT for the
    archive) writes them."""
    inputs = os.path.join(work, "in")
    shutil.rmtree(inputs, ignore_errors=True)
    os.makedirs(inputs)
    # The tool sees flat names; the members get theirs back below.
    flat = {}
    for n, plan in enumerate(plans):
        name = "f%04d" % n
        flat[name] = plan
        with open(os.path.join(inputs, name), "wb") as f:
            f.write(plan.data)
    out = os.path.join(work, "tool.zip")
    if os.path.exists(out):
        os.remove(out)
    argv = [out if word == "OUT" else word for word in command] + sorted(flat)
    subprocess.run(argv, cwd=inputs, check=True, stdout=subprocess.DEVNULL)
    members = raw_members(out)
    return [rewrapped(plan, *members[name]) for name, plan in flat.items()]


def through_zipfile(plans, method, work):
    out = os.path.join(work, "py.zip")
    with zipfile.ZipFile(out, "w") as z:
        for n, plan in enumerate(plans):
            z.writestr(zipfile.ZipInfo("f%04d" % n, (2001, 1, 1, 0, 0, 0)), plan.data,
                       compress_type=method)
    members = raw_members(out)
    return [rewrapped(plan, *members["f%04d" % n]) for n, plan in enumerate(plans)]


def forged(plan, method, password=None, descriptor=None, implode=None, zip64=False, host="unix"):
    data = plan.data
    more = dict(mtime=time_text(plan.mtime), mode=0o100000 | plan.mode, password=password,
                descriptor=descriptor, zip64=zip64, host=host)
    if method == 0:
        return zipforge.Member(plan.name, data, 0, data=data, **more)
    if method == 8:
        return zipforge.Member(plan.name, deflate_raw(data), 8, data=data, **more)
    if method == 95:
        return zipforge.Member(plan.name, lzma.compress(data, format=lzma.FORMAT_XZ), 95, data=data,
                               version_needed=63, **more)
    if method == 93:
        return zipforge.Member(plan.name, zstd_frames(data), 93, data=data, version_needed=63,
                               **more)
    if method == 1:
        return zipforge.Member(plan.name, zipforge.shrink(data), 1, data=data, **more)
    if method == 6:
        packed, flags = zipforge.implode(data, *implode)
        return zipforge.Member(plan.name, packed, 6, data=data, flags=flags, **more)
    raise ValueError(method)


# The groups of the archive of every method: (label, how many members,
# largest member, how they are made).  Slow encoders get smaller members.
SEVEN = ["7zz", "a", "-tzip", "-mmt=1"]
GROUPS = [
    ("stored", 24, 3 << 20, lambda s, w: [forged(x, 0) for x in s]),
    ("zip64", 16, 1 << 20,
     lambda s, w: [forged(x, 8 if i % 2 else 0, zip64=True,
                          descriptor="sig" if i % 4 == 1 else None) for i, x in enumerate(s)]),
    ("deflate-7zz", 40, 3 << 20, lambda s, w: through_tool(s, SEVEN + ["-mm=Deflate", "OUT"], w)),
    ("deflate-py", 24, 3 << 20, lambda s, w: through_zipfile(s, zipfile.ZIP_DEFLATED, w)),
    ("deflate-bsdtar", 24, 3 << 20,
     lambda s, w: through_tool(s, ["bsdtar", "--format", "zip", "-cf", "OUT"], w)),
    ("deflate64", 20, 2 << 20, lambda s, w: through_tool(s, SEVEN + ["-mm=Deflate64", "OUT"], w)),
    ("bzip2-7zz", 16, 1 << 20, lambda s, w: through_tool(s, SEVEN + ["-mm=BZip2", "OUT"], w)),
    ("bzip2-py", 8, 1 << 20, lambda s, w: through_zipfile(s, zipfile.ZIP_BZIP2, w)),
    ("lzma-7zz", 16, 2 << 20, lambda s, w: through_tool(s, SEVEN + ["-mm=LZMA", "OUT"], w)),
    ("lzma-py", 8, 1 << 20, lambda s, w: through_zipfile(s, zipfile.ZIP_LZMA, w)),
    ("xz", 16, 2 << 20, lambda s, w: [forged(x, 95) for x in s]),
    ("zstd", 16, 3 << 20, lambda s, w: [forged(x, 93) for x in s]),
    ("ppmd", 16, 1 << 20, lambda s, w: through_tool(s, SEVEN + ["-mm=PPMd", "OUT"], w)),
    ("shrink", 12, 48 << 10, lambda s, w: [forged(x, 1) for x in s]),
    ("implode", 12, 48 << 10,
     lambda s, w: [forged(x, 6, implode=((8, 3), (4, 2), (8, 2), (4, 3))[i % 4])
                   for i, x in enumerate(s)]),
    ("zipcrypto-7zz", 12, 1 << 20,
     lambda s, w: through_tool(s, SEVEN + ["-mem=ZipCrypto", "-p" + PASSWORD, "OUT"], w)),
    ("zipcrypto-forged", 10, 256 << 10,
     # Descriptors on deflated members only, whose end a reader from a
     # pipe can find.
     lambda s, w: [forged(x, 8 if i % 2 else 0, password=PASSWORD.encode(),
                          descriptor="sig" if i % 4 == 1 else None) for i, x in enumerate(s)]),
    ("aes128", 12, 1 << 20,
     lambda s, w: through_tool(s, SEVEN + ["-mem=AES128", "-p" + PASSWORD, "OUT"], w)),
    ("aes256", 12, 1 << 20,
     lambda s, w: through_tool(s, SEVEN + ["-mem=AES256", "-mm=BZip2", "-p" + PASSWORD, "OUT"],
                               w)),
]


_cache = {}


def every_method():
    """(archive bytes, [Plan]) of a few hundred members of every method,
    interleaved, in a few directories (some with a member of their own
    that sets the directory's mode and time), with two links."""
    if "every" in _cache:
        return _cache["every"]
    rnd = random.Random(2027)
    work = tempfile.mkdtemp(prefix="ortex-engine-make-")
    try:
        members = []
        plans = []
        n = 0
        for label, count, largest, make in GROUPS:
            group = []
            for _ in range(count):
                directory = "d%d/" % rnd.randrange(6) if rnd.random() < 0.8 else ""
                if rnd.random() < 0.1:
                    directory += "deep/er/"
                name = "%s%s-%03d" % (directory, label, n)
                group.append(Plan(name, contents(rnd, size_of(rnd, largest)), MODES[n % len(MODES)],
                                  member_time(n)))
                n += 1
            members += make(group, work)
            plans += group
    finally:
        shutil.rmtree(work, ignore_errors=True)
    order = list(range(len(members)))
    rnd.shuffle(order)
    members = [members[i] for i in order]
    plans = [plans[i] for i in order]
    # Directory members, before any member inside them (a directory that
    # is there already keeps its attributes); they are set at the end.
    for i, d in enumerate(("d1/", "d3/", "d4/deep/")):
        plan = Plan(d, mode=(0o750, 0o700, 0o755)[i], mtime=member_time(500 + i), kind="dir")
        at = i
        members.insert(at, zipforge.Member(d, b"", 0, data=b"", mtime=time_text(plan.mtime),
                                           mode=0o040000 | plan.mode))
        plans.insert(at, plan)
    target = next(s for s in plans if s.kind == "file" and s.name.startswith("d2/"))
    for i, (name, link_to) in enumerate((("d5/to-d2", b"../" + target.name.encode()),
                                         ("dangling", b"nowhere/at/all"))):
        plan = Plan(name, link_to, 0o777, member_time(600 + i), kind="link")
        at = 100 + 80 * i
        members.insert(at, zipforge.Member(name, link_to, 0, data=link_to,
                                           mtime=time_text(plan.mtime), mode=0o120777))
        plans.insert(at, plan)
    _cache["every"] = (zipforge.write_zip(members, seed=5), plans)
    return _cache["every"]


# ---------------------------------------------------------------------------
# Plain members around the one that matters

def plain_plans(prefix, count, first, seed, largest=300 << 10):
    """count members named prefix%04d, stored and deflated in turn, of
    mixed sizes up to largest."""
    rnd = random.Random(seed)
    out = []
    for i in range(count):
        n = first + i
        size = rnd.randint(1, 4096) if rnd.random() < 0.5 else rnd.randint(4096, largest)
        out.append(Plan("%s%04d" % (prefix, n), contents(rnd, size), MODES[n % len(MODES)],
                        member_time(n)))
    return out


def small_files():
    """(archive, [Plan]) of 2,000 members of at most 600 bytes, spread
    over many directories three and four deep that none names before
    its first member."""
    if "small" in _cache:
        return _cache["small"]
    rnd = random.Random(77)
    plans = []
    for n in range(2000):
        path = "s%d/t%d/u%d/" % (n % 7, n % 13, n % 5) + ("v%d/" % (n % 3) if n % 2 else "")
        plans.append(Plan("%sf%04d" % (path, n), contents(rnd, rnd.randint(0, 600)),
                          MODES[n % len(MODES)], member_time(n)))
    _cache["small"] = (zipforge.write_zip(forge_plain(plans), seed=13), plans)
    return _cache["small"]


def forge_plain(plans, method_of=lambda i: 8 if i % 3 else 0):
    return [forged(s, method_of(i)) for i, s in enumerate(plans)]


def entry(plan, method=8):
    """A member_zip entry of a plan: Unix mode and DOS time of its own."""
    t = time.gmtime(plan.mtime)
    dos = (((t.tm_year - 1980) << 9 | t.tm_mon << 5 | t.tm_mday) << 16 |
           t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2)
    kind = {"file": 0o100000, "dir": 0o040000, "link": 0o120000}[plan.kind]
    return dict(name=plan.name, data=plan.data, method=method if plan.data else 0,
                attrs=(kind | plan.mode) << 16, dos=dos)


# ---- A password that opens nothing ----
#
# A wrong password passes the traditional encryption's one-byte check for
# about one member in 256, and the AES verifier for one in 65,536; such a
# member then fails later, with another message and status.  7zz makes
# random encryption headers, so the wrong password of a case is chosen per
# archive: the first candidate that no member's check lets through.

def _crc32_byte(crc, byte):
    return zlib.crc32(bytes([byte]), crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


def _traditional_check_passes(password, header, check_byte):
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(byte):
        keys[0] = _crc32_byte(keys[0], byte)
        keys[1] = (keys[1] + (keys[0] & 0xFF)) & 0xFFFFFFFF
        keys[1] = (keys[1] * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = _crc32_byte(keys[2], keys[1] >> 24)

    for byte in password:
        update(byte)
    plain = 0
    for byte in header:
        temp = (keys[2] | 2) & 0xFFFF
        plain = byte ^ (((temp * (temp ^ 1)) >> 8) & 0xFF)
        update(plain)
    return plain == check_byte


def _encrypted_checks(blob):
    """(kind, data) for every encrypted member: ("zipcrypto", (header,
    check byte)) or ("aes", (strength, salt, verifier))."""
    checks = []
    with zipfile.ZipFile(io.BytesIO(blob)) as z:
        for info in z.infolist():
            if not info.flag_bits & 1:
                continue
            at = info.header_offset
            name_length, extra_length = struct.unpack("<HH", blob[at + 26:at + 30])
            data = at + 30 + name_length + extra_length
            if info.compress_type == 99:
                block = aes_block(info.extra)
                strength = block[8] if len(block) >= 4 + 7 else None
                if strength in (1, 2, 3):
                    salt_length = 4 + 4 * strength
                    checks.append(("aes", (strength, blob[data:data + salt_length],
                                           blob[data + salt_length:data + salt_length + 2])))
                continue
            if info.flag_bits & 8:
                dos_time = (info.date_time[3] << 11) | (info.date_time[4] << 5) | (info.date_time[5] // 2)
                check_byte = dos_time >> 8
            else:
                check_byte = info.CRC >> 24
            checks.append(("zipcrypto", (blob[data:data + 12], check_byte)))
    return checks


def wrong_password(blob):
    """A password that no encrypted member of the archive lets through."""
    checks = _encrypted_checks(blob)
    for number in range(1000):
        candidate = OTHER_PASSWORD if number == 0 else "%s-%d" % (OTHER_PASSWORD, number)
        word = candidate.encode()
        passes = False
        for kind, data in checks:
            if kind == "zipcrypto":
                passes = _traditional_check_passes(word, *data)
            else:
                strength, salt, verifier = data
                key_length = 8 + 8 * strength
                derived = hashlib.pbkdf2_hmac("sha1", word, salt, 1000, 2 * key_length + 2)
                passes = derived[2 * key_length:] == verifier
            if passes:
                break
        if not passes:
            return candidate
    raise RuntimeError("no wrong password found")
