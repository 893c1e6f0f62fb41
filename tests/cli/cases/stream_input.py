# Archives read forward from a pipe or a FIFO (/dev/stdin, a FIFO): every
# listing, test and extraction gives what the same archive gives from a
# file (the archive comment comes after the members), the extracted tree
# included (contents, modes, symbolic links, times); what cannot be read
# forward is refused with its message.
import io
import os
import random
import stat
import struct
import subprocess
import sys
import threading
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from cli_support import Case, Regex, base_environment, binary_path, run_program  # noqa: E402
from extract_archives import zipforge  # noqa: E402
from spanned_zip import spanned_parts  # noqa: E402

TREE = {
    "a.txt": (b"hello\n", 0o600),
    "d/b.txt": (b"".join(b"%d\n" % i for i in range(20000)), 0o751),
    "d/e/r.bin": (bytes((i * 7919) % 251 for i in range(50000)), 0o644),
}
LINKS = {"link": "d/b.txt", "d/up": "../a.txt"}
STAMP = 1600000000  # 2020-09-13 12:26:40 UTC


def source_tree(root):
    for name, (data, mode) in TREE.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
    for name, target in LINKS.items():
        os.symlink(target, os.path.join(root, name))
    for dirpath, dirs, files in os.walk(root):
        for name in files:
            os.utime(os.path.join(dirpath, name), (STAMP, STAMP), follow_symlinks=False)
        os.utime(dirpath, (STAMP, STAMP))


def tool_archive(*argv):
    """An archive made by a peer tool from the source tree (OUT: its path)."""
    def make(scratch):
        src = os.path.join(scratch, "src")
        source_tree(src)
        out = os.path.join(scratch, "x.zip")
        subprocess.run([out if a == "OUT" else a for a in argv], cwd=src, check=True,
                       stdout=subprocess.DEVNULL)
        return out
    return make


class Unseekable(io.RawIOBase):
    """A sink zipfile cannot seek back in: it writes data descriptors."""
    def __init__(self):
        self.data = bytearray()

    def write(self, b):
        self.data += b
        return len(b)

    def writable(self):
        return True


def zipfile_stream(force_zip64=False, method=zipfile.ZIP_DEFLATED):
    def make(scratch):
        sink = Unseekable()
        with zipfile.ZipFile(sink, "w", method) as z:
            for name, (data, mode) in TREE.items():
                info = zipfile.ZipInfo(name, (2020, 9, 13, 12, 26, 40))
                info.external_attr = (0o100000 | mode) << 16
                info.compress_type = method
                with z.open(info, "w", force_zip64=force_zip64) as f:
                    f.write(data)
        out = os.path.join(scratch, "x.zip")
        with open(out, "wb") as f:
            f.write(sink.data)
        return out
    return make


DOS_DATE = (2020 - 1980) << 9 | 9 << 5 | 13
DOS_TIME = 12 << 11 | 26 << 5 | 40 // 2


def hand_stream(**form):
    """A maker of hand_stream_bytes(**form) as x.zip."""
    def make(scratch):
        out = os.path.join(scratch, "x.zip")
        with open(out, "wb") as f:
            f.write(hand_stream_bytes(**form))
        return out
    return make


def hand_stream_bytes(signed=True, local_sizes=False, zip64=False, stated=None, own_size=False):
    """An archive of TREE's files, deflated, each with a data descriptor:
    with or without its signature, the sizes also in the local header or
    not (stated: the uncompressed size the local header gives instead;
    own_size: each member's own uncompressed size there, the compressed one
    0, as bsdtar writes to a pipe), and with Zip64 blocks in both headers
    and 8-byte descriptor sizes."""
    stream, central = bytearray(), bytearray()
    for name, (data, mode) in TREE.items():
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        packed = c.compress(data) + c.flush()
        value = zlib.crc32(data)
        sizes = (len(packed), len(data))
        known = sizes if local_sizes else (0, len(data) if own_size else stated or 0)
        if zip64:
            local_extra = struct.pack("<HHQQ", 1, 16, known[1], known[0])
            central_extra = struct.pack("<HHQQ", 1, 16, sizes[1], sizes[0])
            known = sizes = (0xFFFFFFFF, 0xFFFFFFFF)
        else:
            local_extra = central_extra = b""
        version = 45 if zip64 else 20
        offset = len(stream)
        stream += struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", version, 8, 8, DOS_TIME, DOS_DATE,
                              value if local_sizes else 0, known[0], known[1], len(name),
                              len(local_extra))
        stream += name.encode() + local_extra + packed
        stream += (b"PK\x07\x08" if signed else b"") + struct.pack(
            "<IQQ" if zip64 else "<III", value, len(packed), len(data))
        central += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", 0x0300 | version, version,
                               8, 8, DOS_TIME, DOS_DATE, value, sizes[0], sizes[1], len(name),
                               len(central_extra), 0, 0, 0, (0o100000 | mode) << 16, offset)
        central += name.encode() + central_extra
    stream += central + struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, len(TREE), len(TREE),
                                    len(central), len(stream), 0)
    return bytes(stream)


def unsupported_method_zip():
    """A member of an unknown method (77) before a good one."""
    sink = io.BytesIO()
    with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.txt", b"aaa\n" * 10)
        z.writestr("b.txt", b"bbb\n" * 10)
    data = bytearray(sink.getvalue())
    for at in (8, data.index(b"PK\x01\x02") + 10):
        data[at:at + 2] = struct.pack("<H", 77)
    return bytes(data)


ARCHIVES = [
    ("7zz deflate", tool_archive("7zz", "a", "-tzip", "-snl", "OUT", ".")),
    ("7zz bzip2", tool_archive("7zz", "a", "-tzip", "-snl", "-mm=BZip2", "OUT", ".")),
    ("7zz traditional encryption", tool_archive("7zz", "a", "-tzip", "-pSecret", "OUT", ".")),
    ("bsdtar with data descriptors", tool_archive("bsdtar", "-cf", "OUT", "--format", "zip", ".")),
    ("zipfile data descriptors", zipfile_stream()),
    ("zipfile Zip64 data descriptors", zipfile_stream(force_zip64=True)),
    ("zipfile LZMA with end marker", zipfile_stream(method=zipfile.ZIP_LZMA)),
    ("zipfile bzip2 data descriptors", zipfile_stream(method=zipfile.ZIP_BZIP2)),
    ("data descriptors without signature", hand_stream(signed=False)),
    ("sizes in the local header and descriptors without signature",
     hand_stream(signed=False, local_sizes=True)),
    ("sizes in local Zip64 blocks and 8-byte descriptor sizes",
     hand_stream(local_sizes=True, zip64=True)),
]


def tree_of(root):
    """Every path below root: type, mode, size, contents or target, and for
    files the modification time."""
    found = {}
    for dirpath, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                found[rel] = ("link", os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                found[rel] = ("dir", stat.S_IMODE(info.st_mode))
            else:
                with open(path, "rb") as f:
                    found[rel] = ("file", stat.S_IMODE(info.st_mode), f.read(), info.st_mtime_ns)
    return found


def through_fifo(scratch, data):
    """A FIFO in scratch that a thread fills with data once it is opened."""
    path = os.path.join(scratch, "fifo")
    os.mkfifo(path)

    def feed():
        with open(path, "wb") as f:
            f.write(data)
    threading.Thread(target=feed, daemon=True).start()


def without_link_lines(text):
    """The output less the progress lines of symbolic-link members: read
    forward, a link is only known to be one when the central directory
    comes, so its line says "extracting" where a file's says "linking"."""
    links = tuple(b"/" + name.encode() for name in LINKS)
    kept = [line for line in text.split(b"\n")
            if not ((b"linking: " in line or b"extracting: " in line)
                    and line.split()[1].endswith(links))]
    return b"\n".join(kept)


def like_file(mode_args, extract=False):
    """The stream run's output (and tree) equal the run on x.zip."""
    def check(scratch, result):
        args = ["ortex"] + mode_args + ["x.zip"]
        if extract:
            args += ["-d", "ref"]
        theirs = run_program(args, scratch)
        ours = result.stdout.replace(b"Archive:  /dev/stdin\n", b"Archive:  x.zip\n")
        ours = ours.replace(b"data of /dev/stdin.", b"data of x.zip.").replace(b"out/", b"ref/")
        ours, mine = without_link_lines(ours), without_link_lines(theirs.stdout)
        problems = []
        if ours != mine or result.returncode != theirs.returncode:
            problems.append("output differs from the file's:\n%r\n%r" % (ours, mine))
        if extract:
            a, b = tree_of(os.path.join(scratch, "out")), tree_of(os.path.join(scratch, "ref"))
            if a != b:
                problems.append("trees differ:\n%r\n%r" % (sorted(a), sorted(b)))
            elif not a:
                problems.append("nothing extracted")
        return problems
    return check


def stream_cases():
    cases = []
    for label, make in ARCHIVES:
        password = ["-P", "Secret"] if "encryption" in label else []
        for mode, extract in ((["-t"], False), (["-l"], False), (["-v"], False),
                              (["-o"], True)):
            cases.append(StreamCase(
                f"{label}: {' '.join(mode)} from a pipe", password + mode, make, extract))
        cases.append(StreamCase(f"{label}: Ortview -v from a pipe", ["-Z", "-v"], make, False))
        cases.append(StreamCase(f"{label}: extraction from a FIFO", password + ["-o"], make,
                                True, fifo=True))
    return cases


class StreamCase(Case):
    """A case whose standard input (or FIFO) carries x.zip, made at setup."""
    def __init__(self, name, mode_args, make, extract, fifo=False):
        target = "fifo" if fifo else "/dev/stdin"
        args = ["ortex"] + mode_args + (["-d", "out"] if extract else []) + [target]
        super().__init__(name, args, setup=self.prepare, stdout=None, rc=None,
                         check=like_file(mode_args, extract))
        self.make = make
        self.fifo = fifo
        if fifo:
            self.check = like_fifo(mode_args, extract)

    def prepare(self, scratch):
        """Makes x.zip and feeds it to the run (the harness reads stdin
        after the setup)."""
        out = self.make(scratch)
        with open(out, "rb") as f:
            data = f.read()
        if self.fifo:
            through_fifo(scratch, data)
        else:
            self.stdin = data


def like_fifo(mode_args, extract):
    base = like_file(mode_args, extract)

    def check(scratch, result):
        result.stdout = result.stdout.replace(b"Archive:  fifo\n", b"Archive:  /dev/stdin\n")
        result.stdout = result.stdout.replace(b"data of fifo.", b"data of /dev/stdin.")
        return base(scratch, result)
    return check


# ---- What a stream cannot give, and its own forms ----

def zip_bytes(build):
    sink = Unseekable()
    with zipfile.ZipFile(sink, "w") as z:
        build(z)
    return bytes(sink.data)


def stored_with_descriptor(z):
    z.writestr("first.txt", b"one\n" * 10, compress_type=zipfile.ZIP_DEFLATED)
    with z.open(zipfile.ZipInfo("stored.bin"), "w") as f:
        f.write(b"x" * 100)
    z.writestr("after.txt", b"after\n", compress_type=zipfile.ZIP_DEFLATED)


def stored_member_named(name):
    """A stored member with data, a descriptor and no size, named name."""
    def build(z):
        with z.open(zipfile.ZipInfo(name), "w") as f:
            f.write(b"data")
    return build


def empty_stored_members(z):
    """What a writer to a stream stores with descriptors and no sizes: a
    directory and an empty file, then a deflated member."""
    z.writestr("d/", b"")
    with z.open(zipfile.ZipInfo("empty.bin"), "w"):
        pass
    z.writestr("d/a.txt", b"hello\n" * 100, compress_type=zipfile.ZIP_DEFLATED)


def two_members(z):
    z.writestr("one.txt", b"one\n", compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("two.txt", b"two\n" * 50, compress_type=zipfile.ZIP_DEFLATED)


def renamed_in_directory(data, old, new):
    """The central header of old names new (same length); the local one
    keeps old."""
    at = data.index(b"PK\x01\x02" + data[data.index(b"PK\x01\x02") + 4:][:0])
    at = data.index(old, data.index(b"PK\x01\x02"))
    return data[:at] + new + data[at + len(new):]


TWO = zip_bytes(two_members)
TWO_TEST = ("Archive:  /dev/stdin\n    testing: one.txt                  OK\n"
            "    testing: two.txt                  OK\n"
            "No errors detected in compressed data of /dev/stdin.\n")


def central_changed(data, name, at, value):
    """data with the 4-byte field at offset at of name's central header set
    to value; the local header keeps its own."""
    header = data.rindex(b"PK\x01\x02", 0, data.index(name, data.index(b"PK\x01\x02")))
    return data[:header + at] + struct.pack("<I", value) + data[header + at + 4:]


# Central header fields: method (with the time beside it), CRC, sizes.
DISAGREEING = [("method", 10, 0), ("CRC", 16, 0x12345678), ("sizes", 24, 201)]


def big_members(z):
    """Members larger than the history a stream keeps, one without sizes."""
    rng = random.Random(3)
    info = zipfile.ZipInfo("big.bin")
    info.compress_type = zipfile.ZIP_DEFLATED
    with z.open(info, "w") as f:
        f.write(BIG)
    z.writestr("small.txt", b"small\n", compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("noise.bin", bytes(rng.getrandbits(8) for _ in range(300000)),
               compress_type=zipfile.ZIP_DEFLATED)


BIG = random.Random(2).randbytes(2600000)


def descriptor_across_history_end():
    """A member whose data descriptor (signature first) begins 8 bytes
    before the end of the first MiB, where the history ring wraps: its
    name's length puts it there."""
    data = random.Random(4).randbytes((1 << 20) - 2000)
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    packed_length = len(c.compress(data) + c.flush())
    name = "n" * ((1 << 20) - 8 - 30 - packed_length)

    def build(z):
        info = zipfile.ZipInfo(name)
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w") as f:
            f.write(data)
        z.writestr("after.txt", b"after\n", compress_type=zipfile.ZIP_DEFLATED)
    archive = zip_bytes(build)
    assert archive[(1 << 20) - 8:(1 << 20) - 4] == b"PK\x07\x08"
    return archive


def failed_link_zip():
    """A symbolic-link member whose CRC (in both headers) is wrong, its
    sizes in the local header."""
    sink = io.BytesIO()
    with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo("link", (2020, 9, 13, 12, 26, 40))
        info.external_attr = 0o120777 << 16
        info.create_system = 3
        z.writestr(info, b"target.txt")
    data = bytearray(sink.getvalue())
    value = struct.pack("<I", zlib.crc32(b"target.txt") ^ 1)
    data[14:18] = value
    central = data.rindex(b"PK\x01\x02")
    data[central + 16:central + 20] = value
    return bytes(data)


def plain_file(name, data):
    def check(scratch, result):
        path = os.path.join(scratch, "out", name)
        if os.path.islink(path) or not os.path.isfile(path):
            return [f"{name} is not a plain file"]
        with open(path, "rb") as f:
            got = f.read()
        return [] if got == data else [f"{name} holds {got!r}"]
    return check


def many_members(z):
    """More central headers than the history holds."""
    for i in range(9000):
        z.writestr("%05d-" % i + "n" * 114, b"", compress_type=zipfile.ZIP_DEFLATED)


def modes_zip():
    """A set-user-ID file and a directory of mode 0700, read forward."""
    def build(z):
        info = zipfile.ZipInfo("d/", (2020, 9, 13, 12, 26, 40))
        info.external_attr = (0o40700 << 16) | 0x10
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, b"")
        info = zipfile.ZipInfo("d/s.bin", (2020, 9, 13, 12, 26, 40))
        info.external_attr = 0o104755 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, b"#!/bin/sh\n")
    return zip_bytes(build)


def modes_are(expected):
    def check(scratch, result):
        got = {n: stat.S_IMODE(os.lstat(os.path.join(scratch, "out", n)).st_mode) for n in expected}
        return [] if got == expected else ["modes %r, expected %r" % (got, expected)]
    return check


def answers_in_the_stream():
    """A member whose output exists already, then a stored member (sizes
    known) whose data, past the first pieces a reader takes, read as the
    answers of a rename question."""
    sink = io.BytesIO()
    with zipfile.ZipFile(sink, "w") as z:
        z.writestr("one.txt", b"new\n", compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("answers.txt", ANSWERS, compress_type=zipfile.ZIP_STORED)
    return sink.getvalue()


ANSWERS = b"r\n../escaped.txt\n" * 20000


def answered_by_nobody_from_the_file(scratch, result):
    """The same archive as a file that is standard input (/dev/stdin <
    answers.zip): its bytes answer nothing either."""
    with open(os.path.join(scratch, "answers.zip"), "rb") as archive:
        run = subprocess.run(["ortex", "-d", "out", "/dev/stdin"], executable=binary_path(), cwd=scratch,
                             stdin=archive, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=base_environment(), timeout=60, start_new_session=True)
    problems = answered_by_nobody(scratch, run)
    if run.returncode != 1 or b"(EOF or read error, treating as \"[N]one\" ...)" not in run.stderr:
        problems.append("status %d, stderr %r" % (run.returncode, run.stderr[:300]))
    return problems


def answered_by_nobody(scratch, result):
    problems = []
    with open(os.path.join(scratch, "out", "one.txt"), "rb") as f:
        if f.read() != b"old\n":
            problems.append("out/one.txt was replaced")
    with open(os.path.join(scratch, "out", "answers.txt"), "rb") as f:
        if f.read() != ANSWERS:
            problems.append("out/answers.txt differs")
    for dirpath, dirs, files in os.walk(scratch):
        if "escaped.txt" in files:
            problems.append("the stream's data named a file: %s" % os.path.join(dirpath, "escaped.txt"))
    return problems


EMPTY_STORED = zip_bytes(empty_stored_members)

EDGE_CASES = [
    Case("empty stored members with descriptors and no sizes are read as empty",
         ["ortex", "-o", "-d", "out", "/dev/stdin"], stdin=EMPTY_STORED,
         files={"x.zip": EMPTY_STORED}, stdout=None, check=like_file(["-o"], True)),

    Case("a stored member with a data descriptor and no size is refused; the archive ends there",
         ["ortex", "-t", "/dev/stdin"], stdin=zip_bytes(stored_with_descriptor),
         stdout="Archive:  /dev/stdin\n    testing: first.txt                OK\n"
                "error [/dev/stdin]:  stored.bin cannot be read from a stream: it is stored with a data "
                "descriptor and no size\n", rc=2),
    Case("the same member unselected cannot be stepped over either",
         ["ortex", "-t", "/dev/stdin", "after.txt"], stdin=zip_bytes(stored_with_descriptor),
         stdout="Archive:  /dev/stdin\n"
                "error [/dev/stdin]:  stored.bin cannot be read from a stream: it is stored with a data "
                "descriptor and no size\n", rc=2),
    Case("the replace question is not answered from the archive's own stream",
         ["ortex", "-d", "out", "/dev/stdin"], files={"out/one.txt": b"old\n"},
         stdin=answers_in_the_stream(), stdout=None,
         stderr="replace out/one.txt? [y]es, [n]o, [A]ll, [N]one, [r]ename:  NULL\n"
                "(EOF or read error, treating as \"[N]one\" ...)\n",
         rc=1, check=answered_by_nobody),
    Case("nor from the archive's file when that is standard input",
         ["ortex", "-tq", "answers.zip"], files={"out/one.txt": b"old\n", "answers.zip": answers_in_the_stream()},
         stdout="No errors detected in compressed data of answers.zip.\n",
         check=answered_by_nobody_from_the_file),
    Case("members selected by pattern from a pipe", ["ortex", "-p", "/dev/stdin", "two.txt"], stdin=TWO,
         stdout=b"two\n" * 50),
    # (A larger member stepped over after a smaller one was written.)
    Case("members stating only their uncompressed size, one stepped over unselected",
         ["ortex", "-p", "/dev/stdin", "a.txt", "d/e/r.bin"], stdin=hand_stream_bytes(own_size=True),
         stdout=TREE["a.txt"][0] + TREE["d/e/r.bin"][0]),
    Case("members stating only their uncompressed size, one left out by -x",
         ["ortex", "-q", "-d", "out", "/dev/stdin", "-x", "d/b.txt"],
         stdin=hand_stream_bytes(own_size=True), stdout="", stderr="",
         check=lambda scratch, result: [] if sorted(tree_of(os.path.join(scratch, "out"))) ==
         ["a.txt", "d", "d/e", "d/e/r.bin"] else ["tree %r" % sorted(tree_of(os.path.join(scratch, "out")))]),
    Case("a FIFO by its name, quietly", ["ortex", "-tq", "fifo"],
         setup=lambda scratch: through_fifo(scratch, TWO),
         stdout="No errors detected in compressed data of fifo.\n"),
    Case("a stream that is no archive", ["ortex", "-t", "/dev/stdin"], stdin=b"hello, not a zip\n" * 4,
         stdout="Archive:  /dev/stdin\nerror [/dev/stdin]:  the stream does not begin with a member of a ZIP "
                "archive\n  (an archive read from a pipe must begin with its first member; one "
                "with\n  bytes in front of it can only be read from a file)\n", rc=9),
    Case("an archive with bytes in front of it", ["ortex", "-l", "/dev/stdin"], stdin=b"#!stub\n" + TWO,
         stdout="Archive:  /dev/stdin\n", stderr=None, rc=9),
    Case("a stream cut inside a member", ["ortex", "-t", "/dev/stdin"], stdin=TWO[:60],
         stdout="Archive:  /dev/stdin\n    testing: one.txt                  OK\n"
                "error [/dev/stdin]:  the stream ended before the central directory\n", rc=51),
    Case("a local header whose name and extra field run past the end of the stream",
         ["ortex", "-t", "/dev/stdin"],
         stdin=TWO[:TWO.index(b"PK\x01\x02")] + struct.pack(
             "<4s5H3I2H", b"PK\x03\x04", 20, 0, 0, 0, 0, 0, 5, 5, 200, 65535) + b"name" * 60,
         stdout=TWO_TEST.split("No errors")[0]
         + "error [/dev/stdin]:  the stream ended inside a local header\n", rc=51),
    Case("an empty stream", ["ortex", "-t", "/dev/stdin"], stdin=b"",
         stdout="Archive:  /dev/stdin\nerror [/dev/stdin]:  the stream ended before the central directory\n",
         rc=51),
    Case("an empty archive", ["ortex", "-t", "/dev/stdin"], stdin=zip_bytes(lambda z: None),
         stdout="Archive:  /dev/stdin\nwarning [/dev/stdin]:  zipfile is empty\n", rc=1),
    Case("a member whose central name differs from its local one: warned, read by the local one",
         ["ortex", "-d", "out", "/dev/stdin"], stdin=renamed_in_directory(TWO, b"two.txt", b"TWO.txt"),
         stdout="Archive:  /dev/stdin\n  inflating: out/one.txt             \n"
                "  inflating: out/two.txt             \n",
         stderr="two.txt:  the central directory and the local header disagree (name);\n"
                "         the member was read by its local header\n", rc=1),
    Case("the archive comment comes after the members",
         ["ortex", "-t", "/dev/stdin"], stdin=TWO[:-2] + struct.pack("<H", 9) + b"a comment",
         stdout=TWO_TEST.replace("No errors", "a comment\nNo errors")),
] + [
    Case(f"the central header's {what} against the local header's: warned, read by the local "
         "header",
         ["ortex", "-d", "out", "/dev/stdin"], stdin=central_changed(TWO, b"two.txt", at, value),
         stdout="Archive:  /dev/stdin\n  inflating: out/one.txt             \n"
                "  inflating: out/two.txt             \n",
         stderr="two.txt:  the central directory and the local header disagree (%s);\n"
                "         the member was read by its local header\n" % what, rc=1)
    for what, at, value in DISAGREEING
] + [
    Case("members larger than the history, piped",
         ["ortex", "-p", "/dev/stdin", "big.bin", "small.txt"],
         stdin=zip_bytes(big_members), stdout=BIG + b"small\n"),
    Case("members larger than the history, tested", ["ortex", "-tq", "/dev/stdin"],
         stdin=zip_bytes(big_members),
         stdout="No errors detected in compressed data of /dev/stdin.\n"),
    Case("a data descriptor across the end of the history ring", ["ortex", "-tq", "/dev/stdin"],
         stdin=descriptor_across_history_end(),
         stdout="No errors detected in compressed data of /dev/stdin.\n"),
    Case("a central directory larger than the history", ["ortex", "-tq", "/dev/stdin"],
         stdin=zip_bytes(many_members),
         stdout="No errors detected in compressed data of /dev/stdin.\n"),
    Case("modes from the central directory: no set-user-ID bit, a directory's own mode",
         ["ortex", "-qo", "-d", "out", "/dev/stdin"], stdin=modes_zip(),
         check=modes_are({"d": 0o700, "d/s.bin": 0o755})),
    Case("an unknown method before a good member is skipped and counted",
         ["ortex", "-t", "/dev/stdin"], stdin=unsupported_method_zip(), rc=81,
         stdout="Archive:  /dev/stdin\n"
                "   skipping: a.txt                   unsupported compression method 77\n"
                "    testing: b.txt                    OK\n"
                "No errors detected in /dev/stdin for the 1 file tested.\n"
                "1 file skipped because of unsupported compression or encoding.\n"),
    Case("a link member that fails its CRC stays the plain file of its data",
         ["ortex", "-q", "-d", "out", "/dev/stdin"], stdin=failed_link_zip(), rc=2,
         stderr=Regex(r"\Aout/link +bad CRC [0-9a-f]{8}  \(should be [0-9a-f]{8}\)\n\Z"),
         check=plain_file("link", b"target.txt")),
    Case("the refusal of a member names it with its controls made visible",
         ["ortex", "-t", "/dev/stdin"],
         stdin=zip_bytes(stored_member_named("s\x1b[2J.bin")),
         stdout="Archive:  /dev/stdin\n"
                "error [/dev/stdin]:  s^[[2J.bin cannot be read from a stream: it is stored with a "
                "data descriptor and no size\n", rc=2),
    Case("the disagreement warning names the member with its controls made visible",
         ["ortex", "-tq", "/dev/stdin"],
         stdin=central_changed(zip_bytes(lambda z: z.writestr("c\x07.txt", b"c\n",
                                                             zipfile.ZIP_DEFLATED)),
                               b"c\x07.txt", 16, 0x12345678),
         stdout="c^G.txt:  the central directory and the local header disagree (CRC);\n"
                "         the member was read by its local header\n"
                "At least one warning-error was detected in /dev/stdin.\n", rc=1),
    Case("a set written for spanning and kept on one disk begins with its marker",
         ["ortex", "-t", "/dev/stdin"],
         stdin=spanned_parts([("one.txt", b"one\n"), ("two.txt", b"two\n" * 50)],
                             1 << 30)["set.zip"],
         stdout=TWO_TEST),
    Case("a local header stating less than the data make stops the member there",
         ["ortex", "-t", "/dev/stdin"], stdin=hand_stream_bytes(stated=100),
         stdout="Archive:  /dev/stdin\n    testing: a.txt                    OK\n"
                "    testing: d/b.txt                 \n"
                "  error:  invalid compressed data to inflate\n"
                "error [/dev/stdin]:  d/b.txt cannot be read from a stream: its data are damaged\n",
         rc=2),
]


# ---- Hostile streams: what the forward pass must not be talked into ----

def stored_member(name, data, **more):
    return zipforge.Member(name, data, 0, data=data, **more)


def local_part(archive):
    """The local headers and data of an archive (what comes before its
    directory)."""
    return archive[:archive.index(b"PK\x01\x02")]


def smuggling_member():
    """A deflate member (one stored block, a data descriptor, no sizes)
    whose data hold a record of the descriptor's form, with the right CRC
    and the right distance from the data's start, followed by a local
    header: taken for the descriptor, the record would make the hidden
    member behind it part of the archive."""
    head = b"0123456789"
    distance = 5 + len(head)  # the stored block's header, then head
    crc = 0x1234ABCD
    hidden = local_part(zipforge.write_zip([stored_member("hidden.txt", b"smuggled\n")]))
    data = head + struct.pack("<IIII", zipforge.SIG_DESCRIPTOR, crc, distance, 10) + hidden
    data = zipforge.force_crc(data + b"the rest of the member\n", crc)
    block = b"\x01" + struct.pack("<HH", len(data), len(data) ^ 0xFFFF) + data
    return zipforge.Member("real.bin", block, 8, data=data, descriptor="sig"), data


SMUGGLER, SMUGGLED_DATA = smuggling_member()
SMUGGLING = zipforge.write_zip([SMUGGLER, stored_member("last.txt", b"last\n")])


def asi_block(mode):
    """An ASi Unix extra block giving mode (checksum, mode, size/device,
    owner and group; no link name)."""
    return zipforge.extra_block(0x756E, struct.pack("<IHIHH", 0, mode, 0, 0, 0))


def twice_in_directory(first_mode, second_mode, data=b"target"):
    """One member f, named by two central entries that differ only in
    mode."""
    one = zipforge.write_zip([stored_member("f", data, mode=first_mode)])
    two = zipforge.write_zip([stored_member("f", data, mode=second_mode)])
    cd = one.index(b"PK\x01\x02")
    end = one.index(b"PK\x05\x06")
    entry = one[cd:end]
    entry2 = two[cd:two.index(b"PK\x05\x06")]
    return (one[:cd] + entry + entry2 +
            struct.pack("<IHHHHIIH", zipforge.SIG_END, 0, 0, 2, 2, 2 * len(entry), cd, 0))


def directory_entries(archive):
    """The local part of an archive and its central entries, one by one."""
    at = archive.index(b"PK\x01\x02")
    end = archive.rindex(b"PK\x05\x06")
    local, entries = archive[:at], []
    while at < end:
        name, extra, comment = struct.unpack_from("<HHH", archive, at + 28)
        size = 46 + name + extra + comment
        entries.append(archive[at:at + size])
        at += size
    return local, entries


def end_record(count, directory, at):
    return struct.pack("<IHHHHIIH", zipforge.SIG_END, 0, 0, count, count, len(directory), at, 0)


def unlisted_member():
    """Three members; the directory lists the first and the last."""
    local, entries = directory_entries(zipforge.write_zip(
        [stored_member("a.txt", b"alpha\n"), stored_member("hidden.txt", b"smuggled\n"),
         stored_member("b.txt", b"beta\n")]))
    directory = entries[0] + entries[2]
    return local + directory + end_record(2, directory, len(local))


def appended_member():
    """An archive updated by appending: one member, its directory and end
    record, then a second member and the new directory of both."""
    old = zipforge.write_zip([stored_member("a.txt", b"alpha\n")])
    local, entries = directory_entries(zipforge.write_zip([stored_member("c.txt", b"gamma\n")]))
    moved = bytearray(entries[0])
    struct.pack_into("<I", moved, 42, len(old))
    directory = directory_entries(old)[1][0] + bytes(moved)
    return old + local + directory + end_record(2, directory, len(old) + len(local))


LINK = 0o120777
# A member whose CRC field does not match its data.
DAMAGED_X = zipforge.Member("x", b"damaged\n", 0, crc=0xDEADBEEF, size=8)


def declaring_less(data, size):
    """data with the last member's descriptor and central header declaring
    size bytes, fewer than its data make."""
    descriptor = data.rindex(b"PK\x07\x08", 0, data.index(b"PK\x01\x02"))
    central = data.rindex(b"PK\x01\x02")
    for at in (descriptor + 12, central + 24):
        data = data[:at] + struct.pack("<I", size) + data[at + 4:]
    return data


TWO_DECLARING_10 = declaring_less(TWO, 10)


def tree_is(expected, like_file=True):
    """The tree under out/ is expected (paths to ("file", mode, contents)
    or ("link", target)); with like_file also the tree the same archive
    gives from a file (written as x.zip by the case's setup)."""
    def check(scratch, result):
        got = {}
        for rel, found in tree_of(os.path.join(scratch, "out")).items():
            got[rel] = found[:3] if found[0] == "file" else found
        problems = []
        if got != expected:
            problems.append("tree %r, expected %r" % (got, expected))
        if like_file:
            run_program(["ortex", "-o", "-d", "ref", "x.zip"], scratch)
            ref = {rel: found[:3] if found[0] == "file" else found
                   for rel, found in tree_of(os.path.join(scratch, "ref")).items()}
            if ref != got:
                problems.append("tree %r, from the file %r" % (got, ref))
        return problems
    return check


def hostile_case(name, members_or_archive, expected, rc=0, like_file=True, options=("-o",)):
    archive = (members_or_archive if isinstance(members_or_archive, bytes)
               else zipforge.write_zip(list(members_or_archive)))

    def setup(scratch):
        with open(os.path.join(scratch, "x.zip"), "wb") as f:
            f.write(archive)
    return Case(name, ["ortex", *options, "-d", "out", "/dev/stdin"], stdin=archive, setup=setup,
                stdout=None, stderr=None, rc=rc, check=tree_is(expected, like_file))


HOSTILE_CASES = [
    # Where a member ends.
    hostile_case("a member that makes more than its descriptor declares fails, cut at the size",
                 TWO_DECLARING_10, {"one.txt": ("file", 0o600, b"one\n"),
                                    "two.txt": ("file", 0o644, (b"two\n" * 50)[:10])},
                 rc=2, like_file=False),
    Case("a member that makes more than its descriptor declares, tested", ["ortex", "-t", "/dev/stdin"], stdin=TWO_DECLARING_10,
         stdout="Archive:  /dev/stdin\n    testing: one.txt                  OK\n"
                "    testing: two.txt                 \n  error:  invalid compressed data to inflate\n"
                "At least one error was detected in /dev/stdin.\n", rc=2),
    hostile_case("a record of the descriptor's form inside a member's data is not its descriptor",
                 SMUGGLING, {"real.bin": ("file", 0o644, SMUGGLED_DATA),
                             "last.txt": ("file", 0o644, b"last\n")}),
    Case("the same member tested",
         ["ortex", "-t", "/dev/stdin"], stdin=SMUGGLING,
         stdout="Archive:  /dev/stdin\n    testing: real.bin                 OK\n"
                "    testing: last.txt                 OK\n"
                "No errors detected in compressed data of /dev/stdin.\n"),
    Case("the same member stepped over unselected",
         ["ortex", "-t", "/dev/stdin", "*.txt"], stdin=SMUGGLING,
         stdout="Archive:  /dev/stdin\n    testing: last.txt                 OK\n"
                "No errors detected in /dev/stdin for the 1 file tested.\n"),
    # The stream and the directory must tell of the same members.
    Case("a member the directory does not list is tested, and warned of",
         ["ortex", "-t", "/dev/stdin"], stdin=unlisted_member(),
         stdout="Archive:  /dev/stdin\n    testing: a.txt                    OK\n"
                "    testing: hidden.txt               OK\n    testing: b.txt                    OK\n"
                "hidden.txt:  not in the central directory;\n"
                "         the member was read by its local header\n"
                "At least one warning-error was detected in /dev/stdin.\n", rc=1),
    Case("a listed member the stream did not hold where listed is an error, not success",
         ["ortex", "-t", "/dev/stdin"], stdin=appended_member(),
         stdout="Archive:  /dev/stdin\n    testing: a.txt                    OK\n"
                "file #2:  bad zipfile offset (local header sig):  114\n"
                "At least one error was detected in /dev/stdin.\n", rc=2),
    # Links come from the directory, for the file the member made.
    hostile_case("a link mode in the local extra field alone makes no link",
                 [stored_member("f", b"../outside", local_extra=asi_block(LINK))],
                 {"f": ("file", 0o644, b"../outside")}),
    hostile_case("a link entry overwritten by a later member of its name stays that member's file",
                 [stored_member("x", b"one", mode=LINK), stored_member("x", b"../outside")],
                 {"x": ("file", 0o644, b"../outside")}),
    hostile_case("a link entry overwritten by a later member that fails makes no link",
                 [stored_member("x", b"one", mode=LINK), DAMAGED_X],
                 {"x": ("file", 0o644, b"damaged\n")}, rc=2, like_file=False),
    hostile_case("a link entry whose data fail makes no link",
                 [zipforge.Member("l", b"../outside", 0, crc=0xDEADBEEF, size=10, mode=LINK)],
                 {"l": ("file", 0o644, b"../outside")}, rc=2),
    hostile_case("a member named twice by the directory takes the first entry only",
                 twice_in_directory(0o100600, LINK), {"f": ("file", 0o600, b"target")},
                 like_file=False),
    hostile_case("a member named twice, the link first, becomes that link once",
                 twice_in_directory(LINK, 0o100600), {"f": ("link", "target")},
                 like_file=False),
]

CASES = stream_cases() + EDGE_CASES + HOSTILE_CASES
