"""Archives and checks shared by the extraction end-to-end cases.

Members are stored (method 0) and built with zipforge, so that names can
be any bytes, hosts FAT or Unix, and extra fields anything at all.
"""

import importlib.util
import os
import struct
import subprocess
import sys

from cli_support import ZIPFORGE

_spec = importlib.util.spec_from_file_location("zipforge", ZIPFORGE)
zipforge = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(zipforge)

WHEN = "2020-01-02 03:04:06"
WHEN_UNIX = 1577934246  # WHEN as UTC seconds (the runner sets TZ=UTC)


def member(name, data=b"", host="unix", mode=None, mtime=WHEN, local_extra=b"",
           central_extra=b""):
    if isinstance(data, str):
        data = data.encode()
    raw_name = name.encode("latin-1") if isinstance(name, str) else name
    if mode is None:
        mode = 0o40755 if raw_name.endswith(b"/") else 0o100644
    return zipforge.Member(raw_name, data, 0, data=data, host=host, mode=mode,
                           mtime=mtime, local_extra=local_extra,
                           central_extra=central_extra)


def link_member(name, target, **more):
    return member(name, target, mode=0o120777, **more)


def archive(*members):
    """A files-dict value writing the archive of the members."""
    blob = zipforge.write_zip(list(members))

    def write(path):
        with open(path, "wb") as f:
            f.write(blob)
    return write


def ut_block(mtime, atime=None):
    """Extended-timestamp extra block (local form)."""
    if atime is None:
        return zipforge.extra_block(0x5455, struct.pack("<Bi", 1, mtime))
    return zipforge.extra_block(0x5455, struct.pack("<Bii", 3, mtime, atime))


# FILETIME (100 ns steps since 1601) of 1970-01-01 00:00:00 UTC.
FILETIME_OF_UNIX_EPOCH = 116444736000000000


def ntfs_block(mtime_ns, atime_ns=None):
    """NTFS extra block (0x000A) whose times attribute holds the
    modification and access times (Unix nanoseconds, kept to 100 ns; no
    access time: 0) and no creation time."""
    def filetime(ns):
        return 0 if ns is None else FILETIME_OF_UNIX_EPOCH + ns // 100
    times = struct.pack("<HHQQQ", 1, 24, filetime(mtime_ns), filetime(atime_ns), 0)
    return zipforge.extra_block(0x000A, bytes(4) + times)


def ntfs_mtime_ns(extra):
    """The modification time (Unix nanoseconds) of the first NTFS block of
    an extra field, None without one."""
    pos = 0
    while pos + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, pos)
        data = extra[pos + 4:pos + 4 + size]
        pos += 4 + size
        if tag != 0x000A:
            continue
        at = 4
        while at + 4 <= len(data):
            attribute, length = struct.unpack_from("<HH", data, at)
            if attribute == 1 and length >= 24:
                filetime = struct.unpack_from("<Q", data, at + 4)[0]
                return (filetime - FILETIME_OF_UNIX_EPOCH) * 100
            at += 4 + length
    return None


def local_instant(zone, when):
    """The Unix time at which the clocks of zone read when ("YYYY-MM-DD
    HH:MM:SS"), by the C library's mktime as Python's time.mktime calls it
    (daylight saving unknown), in a process of its own."""
    code = ("import sys, time\n"
            "print(int(time.mktime(time.strptime(sys.argv[1], '%Y-%m-%d %H:%M:%S'))))")
    out = subprocess.run([sys.executable, "-c", code, when], env=dict(os.environ, TZ=zone),
                         capture_output=True, text=True, check=True).stdout
    return int(out)


def ux_block(uid, gid, size=4):
    """Unix UID/GID (any size) block (0x7875) with ids of size bytes."""
    return zipforge.extra_block(0x7875, bytes([1, size]) + uid.to_bytes(size, "little")
                                + bytes([size]) + gid.to_bytes(size, "little"))


def all_paths(top):
    """Every path below top, relative, links not followed."""
    found = []
    for dirpath, dirnames, filenames in os.walk(top):
        for n in dirnames + filenames:
            found.append(os.path.relpath(os.path.join(dirpath, n), top))
    return sorted(found)


def contained(root, allowed=("archive.zip", "outside")):
    """Check: nothing appeared outside root (relative to the scratch dir)
    except the allowed paths, and the directory "outside" stayed empty
    when it exists.  A root of "." checks only the latter."""
    def check(scratch, result):
        problems = []
        for rel in all_paths(scratch):
            if root == "." or rel == root or rel.startswith(root + "/") or rel in allowed:
                continue
            problems.append(f"written outside the root: {rel}")
        outside = os.path.join(scratch, "outside")
        if os.path.isdir(outside) and not os.path.islink(outside) and os.listdir(outside):
            problems.append(f"outside/ holds {os.listdir(outside)}")
        return problems
    return check


def both(*checks):
    def check(scratch, result):
        problems = []
        for c in checks:
            problems += c(scratch, result) or []
        return problems
    return check


def file_is(rel, content):
    def check(scratch, result):
        path = os.path.join(scratch, rel)
        if os.path.islink(path) or not os.path.isfile(path):
            return [f"{rel} is not a regular file"]
        with open(path, "rb") as f:
            got = f.read()
        want = content.encode() if isinstance(content, str) else content
        return [] if got == want else [f"{rel}: expected {want!r}, got {got!r}"]
    return check


def tree_is(root, expected):
    """Check: the paths below root are exactly expected (relative)."""
    def check(scratch, result):
        got = all_paths(os.path.join(scratch, root))
        want = sorted(expected)
        return [] if got == want else [f"tree of {root}: expected {want}, got {got}"]
    return check


def missing(rel):
    def check(scratch, result):
        return [f"{rel} exists"] if os.path.lexists(os.path.join(scratch, rel)) else []
    return check
