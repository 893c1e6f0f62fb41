# Archives read forward from a pipe or a FIFO (/dev/stdin, a FIFO): every
# listing, test and extraction gives what the same archive gives from a
# file (the archive comment comes after the members), the extracted tree
# included (contents, modes, symbolic links, times); what cannot be read
# forward is refused with its message.
import io
import os
import stat
import struct
import subprocess
import sys
import threading
import zipfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from cli_support import Case, run_program  # noqa: E402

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


ARCHIVES = [
    ("7zz deflate", tool_archive("7zz", "a", "-tzip", "-snl", "OUT", ".")),
    ("7zz bzip2", tool_archive("7zz", "a", "-tzip", "-snl", "-mm=BZip2", "OUT", ".")),
    ("7zz traditional encryption", tool_archive("7zz", "a", "-tzip", "-pSecret", "OUT", ".")),
    ("bsdtar with data descriptors", tool_archive("bsdtar", "-cf", "OUT", "--format", "zip", ".")),
    ("zipfile data descriptors", zipfile_stream()),
    ("zipfile Zip64 data descriptors", zipfile_stream(force_zip64=True)),
    ("zipfile LZMA with end marker", zipfile_stream(method=zipfile.ZIP_LZMA)),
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

EDGE_CASES = [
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
    Case("members selected by pattern from a pipe", ["ortex", "-p", "/dev/stdin", "two.txt"], stdin=TWO,
         stdout=b"two\n" * 50),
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
]

CASES = stream_cases() + EDGE_CASES
