# File metadata: modes (set-id and sticky bits only with -K), times (-D,
# -DD; extended timestamps, NTFS times to the nanosecond, and DOS stamps
# read by the zone's rules for their date), and owners with -X (run as
# root), from "ux", "Ux" and old "UX" blocks and from bsdtar's archives.
import os
import shutil
import subprocess
import zipfile

import cli_support
from cli_support import Case
from extract_archives import (WHEN_UNIX, archive, both, file_is, link_member, local_instant, member,
                              ntfs_block, ntfs_mtime_ns, ut_block, ux_block, zipforge)

T_FILE = 1234567890
T_DIR = 1111111111
IS_ROOT = os.geteuid() == 0


def mode_is(rel, mode):
    def check(scratch, result):
        got = os.lstat(os.path.join(scratch, rel)).st_mode & 0o7777
        return [] if got == mode else [f"{rel}: mode {oct(got)}, expected {oct(mode)}"]
    return check


def mtime_is(rel, when, atime=None):
    def check(scratch, result):
        info = os.lstat(os.path.join(scratch, rel))
        problems = [] if int(info.st_mtime) == when else [f"{rel}: mtime {info.st_mtime}, expected {when}"]
        if atime is not None and int(info.st_atime) != atime:
            problems.append(f"{rel}: atime {info.st_atime}, expected {atime}")
        return problems
    return check


def mtime_not(rel, when):
    def check(scratch, result):
        got = int(os.lstat(os.path.join(scratch, rel)).st_mtime)
        return [f"{rel}: mtime restored although it should not be"] if got == when else []
    return check


def owner_is(rel, uid, gid):
    def check(scratch, result):
        info = os.lstat(os.path.join(scratch, rel))
        got = (info.st_uid, info.st_gid)
        return [] if got == (uid, gid) else [f"{rel}: owner {got}, expected {(uid, gid)}"]
    return check


def ids_block_ux(uid, gid):
    return zipforge.extra_block(0x7855, uid.to_bytes(2, "little") + gid.to_bytes(2, "little"))


def old_unix_block(uid, gid, mtime=T_FILE):
    return zipforge.extra_block(0x5855, mtime.to_bytes(4, "little") + mtime.to_bytes(4, "little")
                                + uid.to_bytes(2, "little") + gid.to_bytes(2, "little"))


def mtime_ns_is(rel, mtime_ns, atime_ns=None):
    def check(scratch, result):
        info = os.lstat(os.path.join(scratch, rel))
        problems = [] if info.st_mtime_ns == mtime_ns else [f"{rel}: mtime {info.st_mtime_ns} ns, expected {mtime_ns}"]
        if atime_ns is not None and info.st_atime_ns != atime_ns:
            problems.append(f"{rel}: atime {info.st_atime_ns} ns, expected {atime_ns}")
        return problems
    return check


# DOS stamps in zones whose offset on the stamp's date differs from today's
# (Moscow before 2014), whose winter is flagged as daylight saving
# (Dublin), with a skipped hour (Berlin's 02:30 on 2021-03-28), in the
# southern hemisphere and with half hours; each file and the directory
# must get the time the C library's mktime gives for the same reading.
ZONE_STAMPS = [
    ("Europe/Dublin", ["2020-01-15 12:00:00", "2020-07-15 12:00:00"]),
    ("Europe/Moscow", ["2012-01-15 12:00:00", "2012-07-15 12:00:00", "2020-01-15 12:00:00"]),
    ("Europe/Berlin", ["2021-03-28 02:30:00", "2021-01-15 12:00:00", "2021-07-15 12:00:00"]),
    ("Australia/Sydney", ["2020-01-15 12:00:00", "2020-07-15 12:00:00"]),
    ("America/New_York", ["2021-01-04 12:00:00", "2021-07-04 12:00:00"]),
    ("Asia/Kolkata", ["2020-01-15 12:00:00"]),
    ("UTC", ["2020-01-15 12:00:00"]),
]


def zone_archive(stamps):
    return archive(member("d/", mtime=stamps[0]),
                   *[member(f"d/f{i}", "x", mtime=when) for i, when in enumerate(stamps)])


def zone_times_are(zone, stamps):
    def check(scratch, result):
        if not os.path.exists(os.path.join("/usr/share/zoneinfo", zone)):
            return [f"no zone file for {zone} (install tzdata)"]
        problems = mtime_is("out/d", local_instant(zone, stamps[0]))(scratch, result)
        for i, when in enumerate(stamps):
            expect = local_instant(zone, when)
            problems += mtime_is(f"out/d/f{i}", expect, expect)(scratch, result)
        return problems
    return check


T_NTFS_NS = 1600000001987654300  # odd seconds, to 100 ns
T_NTFS_ATIME_NS = 1500000000000000700
NTFS_TIMES = archive(member("ntfs.txt", "n", local_extra=ntfs_block(T_NTFS_NS, T_NTFS_ATIME_NS)),
                     member("ut-first.txt", "u", local_extra=ut_block(T_FILE) + ntfs_block(T_NTFS_NS)),
                     member("ut-after.txt", "u", local_extra=ntfs_block(T_NTFS_NS) + ut_block(T_FILE)),
                     member("nd/", local_extra=ntfs_block(T_NTFS_NS + 200)))
NTFS_CHECK = both(mtime_ns_is("out/ntfs.txt", T_NTFS_NS, T_NTFS_ATIME_NS),
                  mtime_ns_is("out/ut-first.txt", T_FILE * 10**9, T_FILE * 10**9),
                  mtime_ns_is("out/ut-after.txt", T_FILE * 10**9),
                  mtime_ns_is("out/nd", T_NTFS_NS + 200))


# NTFS blocks in the central directory only, as 7zz writes them; a local
# extended timestamp still comes first.  Read from a file and from a pipe,
# where the directory's times arrive after the files were made.
CENTRAL_NTFS = zipforge.write_zip([
    zipforge.Member(b"c.txt", b"c", 0, data=b"c", central_extra=ntfs_block(T_NTFS_NS, T_NTFS_ATIME_NS)),
    zipforge.Member(b"cd/", b"", 0, data=b"", mode=0o40755, central_extra=ntfs_block(T_NTFS_NS + 300)),
    zipforge.Member(b"ut.txt", b"u", 0, data=b"u", local_extra=ut_block(T_FILE),
                    central_extra=ntfs_block(T_NTFS_NS))])
CENTRAL_NTFS_CHECK = both(mtime_ns_is("out/c.txt", T_NTFS_NS, T_NTFS_ATIME_NS), mtime_ns_is("out/cd", T_NTFS_NS + 300),
                          mtime_ns_is("out/ut.txt", T_FILE * 10**9))


def sevenzip_archive(scratch):
    """Setup: files and a directory with times in nanoseconds, archived by
    7zz, which keeps them in NTFS blocks and rounds the DOS stamps up."""
    tree = os.path.join(scratch, "tree")
    os.makedirs(os.path.join(tree, "sub"))
    for rel, mtime_ns in (("a.txt", 1600000001987654321), ("sub/b.txt", 1600000003000000700)):
        with open(os.path.join(tree, rel), "w") as f:
            f.write(rel)
        os.utime(os.path.join(tree, rel), ns=(1500000000123456789, mtime_ns))
    os.utime(os.path.join(tree, "sub"), ns=(1500000000000000000, 1590000005555555500))
    subprocess.run(["7zz", "a", "-tzip", os.path.join(scratch, "archive.zip"), "a.txt", "sub"], cwd=tree,
                   check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(tree)


def sevenzip_times_restored(scratch, result):
    """Each extracted path has the modification time of its NTFS block
    (7zz stores no access time: the access time is the same)."""
    problems = []
    with zipfile.ZipFile(os.path.join(scratch, "archive.zip")) as z:
        for info in z.infolist():
            expect = ntfs_mtime_ns(info.extra)
            if expect is None:
                problems.append(f"{info.filename}: 7zz wrote no NTFS block")
                continue
            rel = "out/" + info.filename.rstrip("/")
            problems += mtime_ns_is(rel, expect, None if info.is_dir() else expect)(scratch, result)
    return problems


def sevenzip_times_not_restored(scratch, result):
    problems = []
    with zipfile.ZipFile(os.path.join(scratch, "archive.zip")) as z:
        for info in z.infolist():
            rel = "out/" + info.filename.rstrip("/")
            if os.lstat(os.path.join(scratch, rel)).st_mtime_ns == ntfs_mtime_ns(info.extra):
                problems.append(f"{rel}: time restored although it should not be")
    return problems


MODES = archive(member("suid", "s", mode=0o104755), member("sticky", "t", mode=0o101777),
                member("plain", "p", mode=0o100640), member("sgid-dir/", mode=0o42750))
TIMES = archive(member("d/", local_extra=ut_block(T_DIR)),
                member("d/f.txt", "f", local_extra=ut_block(T_FILE, T_FILE - 100)),
                member("dos.txt", "d"))
OWNED_MEMBERS = [member("ux.txt", "u", local_extra=ux_block(1234, 5678)),
                 member("ux2.txt", "u", local_extra=ux_block(77, 88, size=2)),
                 member("Ux.txt", "u", local_extra=ids_block_ux(1001, 1002)),
                 member("UX.txt", "u", local_extra=old_unix_block(2001, 2002)),
                 member("none.txt", "n"),
                 member("dir/", local_extra=ux_block(3001, 3002)),
                 link_member("link", "ux.txt", local_extra=ux_block(4001, 4002))]
OWNED = archive(*OWNED_MEMBERS)
OWNED_CHECK = both(owner_is("out/ux.txt", 1234, 5678), owner_is("out/ux2.txt", 77, 88),
                   owner_is("out/Ux.txt", 1001, 1002), owner_is("out/UX.txt", 2001, 2002),
                   owner_is("out/none.txt", 0, 0), owner_is("out/dir", 3001, 3002),
                   owner_is("out/link", 4001, 4002),
                   lambda s, r: [] if os.readlink(os.path.join(s, "out/link")) == "ux.txt"
                   else ["out/link is not the link to ux.txt"])


def bsdtar_archive(scratch, store=True):
    """Setup: a tree with owners and a link, archived by bsdtar (stored, or
    with bsdtar's default compression)."""
    tree = os.path.join(scratch, "tree")
    os.makedirs(os.path.join(tree, "d"))
    with open(os.path.join(tree, "d", "f"), "w") as f:
        f.write("hi")
    os.symlink("f", os.path.join(tree, "d", "l"))
    os.chown(os.path.join(tree, "d", "f"), 1234, 5678)
    os.lchown(os.path.join(tree, "d", "l"), 4321, 8765)
    os.chown(os.path.join(tree, "d"), 2222, 3333)
    os.utime(os.path.join(tree, "d", "f"), (T_FILE, T_FILE))
    options = ["--options", "zip:compression=store"] if store else []
    subprocess.run(["bsdtar", "--format", "zip", *options, "-cf", os.path.join(scratch, "archive.zip"), "d"],
                   cwd=tree, check=True)
    shutil.rmtree(tree)


BSDTAR_CHECK = both(owner_is("out/d/f", 1234, 5678), owner_is("out/d/l", 4321, 8765), owner_is("out/d", 2222, 3333),
                    mtime_is("out/d/f", T_FILE), file_is("out/d/f", "hi"),
                    lambda s, r: [] if os.readlink(os.path.join(s, "out/d/l")) == "f" else ["bad link"])

def setgid_root(scratch):
    """Setup: the root out/ has its set-group-id bit, which new directories
    inherit."""
    os.mkdir(os.path.join(scratch, "out"))
    os.chmod(os.path.join(scratch, "out"), 0o2775)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


# A Unix directory entry and one from a FAT host, made below a root with
# the set-group-id bit.
SETGID_DIRS = archive(member("unix/", mode=0o40755), member("fat/", host="fat"))
FAT_DIR_MODE = 0o777 & ~current_umask()

CASES = [
    Case("set-id and sticky bits are cleared", ["ortex", "-q", "-d", "out", "archive.zip"],
         files={"archive.zip": MODES}, stdout="", stderr="", rc=0,
         check=both(mode_is("out/suid", 0o755), mode_is("out/sticky", 0o777), mode_is("out/plain", 0o640),
                    mode_is("out/sgid-dir", 0o750))),
    Case("set-id and sticky bits kept with -K", ["ortex", "-q", "-K", "-d", "out", "archive.zip"],
         files={"archive.zip": MODES}, stdout="", stderr="", rc=0,
         check=both(mode_is("out/suid", 0o4755), mode_is("out/sticky", 0o1777), mode_is("out/plain", 0o640),
                    mode_is("out/sgid-dir", 0o2750))),
    Case("times restored", ["ortex", "-q", "-d", "out", "archive.zip"], files={"archive.zip": TIMES},
         stdout="", stderr="", rc=0,
         check=both(mtime_is("out/d/f.txt", T_FILE, T_FILE - 100), mtime_is("out/d", T_DIR),
                    mtime_is("out/dos.txt", WHEN_UNIX, WHEN_UNIX))),
    Case("-D keeps file times but not directory times", ["ortex", "-q", "-D", "-d", "out", "archive.zip"],
         files={"archive.zip": TIMES}, stdout="", stderr="", rc=0,
         check=both(mtime_is("out/d/f.txt", T_FILE), mtime_not("out/d", T_DIR))),
    Case("-DD restores no times", ["ortex", "-q", "-DD", "-d", "out", "archive.zip"],
         files={"archive.zip": TIMES}, stdout="", stderr="", rc=0,
         check=both(mtime_not("out/d/f.txt", T_FILE), mtime_not("out/d", T_DIR),
                    mtime_not("out/dos.txt", WHEN_UNIX))),
    *[Case(f"DOS stamps read by the rules of {zone} for their dates", ["ortex", "-q", "-d", "out", "archive.zip"],
           env={"TZ": zone}, files={"archive.zip": zone_archive(stamps)}, stdout="", stderr="", rc=0,
           check=zone_times_are(zone, stamps)) for zone, stamps in ZONE_STAMPS],
    Case("NTFS times to the nanosecond; an extended timestamp comes first",
         ["ortex", "-q", "-d", "out", "archive.zip"], files={"archive.zip": NTFS_TIMES}, stdout="", stderr="",
         rc=0, check=NTFS_CHECK),
    Case("NTFS times of the central directory", ["ortex", "-q", "-d", "out", "archive.zip"],
         files={"archive.zip": CENTRAL_NTFS}, stdout="", stderr="", rc=0, check=CENTRAL_NTFS_CHECK),
    Case("NTFS times of the central directory, read from a pipe", ["ortex", "-q", "-d", "out", "/dev/stdin"],
         stdin=CENTRAL_NTFS, stdout="", stderr="", rc=0, check=CENTRAL_NTFS_CHECK),
    Case("NTFS times from 7zz", ["ortex", "-q", "-d", "out", "archive.zip"], setup=sevenzip_archive,
         stdout="", stderr="", rc=0, check=sevenzip_times_restored),
    Case("-DD restores no NTFS times", ["ortex", "-q", "-DD", "-d", "out", "archive.zip"],
         setup=sevenzip_archive, stdout="", stderr="", rc=0, check=sevenzip_times_not_restored),
    Case("a directory entry made earlier keeps its mode 0500 with files inside",
         ["ortex", "-q", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("ro/", mode=0o40500), member("ro/f.txt", "f"))},
         stdout="", stderr="", rc=0, check=both(mode_is("out/ro", 0o500), file_is("out/ro/f.txt", "f"))),
    # A new directory keeps the set-group-id bit it inherits from its
    # parent, except a Unix entry's when -X or -K restore the archive's own.
    Case("directories keep the inherited set-group-id bit", ["ortex", "-q", "-d", "out", "archive.zip"],
         files={"archive.zip": SETGID_DIRS}, setup=setgid_root, stdout="", stderr="", rc=0,
         check=both(mode_is("out/unix", 0o2755), mode_is("out/fat", 0o2000 | FAT_DIR_MODE))),
    Case("with -X a Unix directory gets its own bits", ["ortex", "-q", "-X", "-d", "out", "archive.zip"],
         files={"archive.zip": SETGID_DIRS}, setup=setgid_root, stdout="", stderr="", rc=0,
         check=both(mode_is("out/unix", 0o755), mode_is("out/fat", 0o2000 | FAT_DIR_MODE))),
    Case("with -K a Unix directory gets its own bits", ["ortex", "-q", "-K", "-d", "out", "archive.zip"],
         files={"archive.zip": SETGID_DIRS}, setup=setgid_root, stdout="", stderr="", rc=0,
         check=both(mode_is("out/unix", 0o755), mode_is("out/fat", 0o2000 | FAT_DIR_MODE))),
]

if IS_ROOT:
    CASES += [
        Case("owners restored with -X", ["ortex", "-q", "-X", "-d", "out", "archive.zip"],
             files={"archive.zip": OWNED}, stdout="", stderr="", rc=0, check=OWNED_CHECK),
        Case("owners restored with -X, read from a pipe", ["ortex", "-q", "-X", "-d", "out", "/dev/stdin"],
             stdin=zipforge.write_zip(OWNED_MEMBERS), stdout="", stderr="", rc=0, check=OWNED_CHECK),
        Case("owners not restored without -X", ["ortex", "-q", "-d", "out", "archive.zip"],
             files={"archive.zip": OWNED}, stdout="", stderr="", rc=0,
             check=both(owner_is("out/ux.txt", 0, 0), owner_is("out/dir", 0, 0), owner_is("out/link", 0, 0))),
        Case("owners from a bsdtar archive", ["ortex", "-q", "-X", "-d", "out", "archive.zip"],
             setup=bsdtar_archive, stdout="", stderr="", rc=0, check=BSDTAR_CHECK),
        Case("owners from a deflated bsdtar archive", ["ortex", "-q", "-X", "-d", "out", "archive.zip"],
             setup=lambda s: bsdtar_archive(s, store=False), stdout="", stderr="", rc=0, check=BSDTAR_CHECK),
    ]
else:
    CASES += cli_support.unavailable("owners restored with -X", "the suite does not run as root")
