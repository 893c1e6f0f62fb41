# File metadata: modes (set-id and sticky bits only with -K), times (-D,
# -DD; extended timestamps and DOS stamps), and owners with -X (run as
# root), from "ux", "Ux" and old "UX" blocks and from bsdtar's archives.
import os
import shutil
import subprocess

import cli_support
from cli_support import Case
from extract_archives import (WHEN_UNIX, archive, both, file_is, link_member, member, ut_block, ux_block,
                              zipforge)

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


MODES = archive(member("suid", "s", mode=0o104755), member("sticky", "t", mode=0o101777),
                member("plain", "p", mode=0o100640), member("sgid-dir/", mode=0o42750))
TIMES = archive(member("d/", local_extra=ut_block(T_DIR)),
                member("d/f.txt", "f", local_extra=ut_block(T_FILE, T_FILE - 100)),
                member("dos.txt", "d"))
OWNED = archive(member("ux.txt", "u", local_extra=ux_block(1234, 5678)),
                member("ux2.txt", "u", local_extra=ux_block(77, 88, size=2)),
                member("Ux.txt", "u", local_extra=ids_block_ux(1001, 1002)),
                member("UX.txt", "u", local_extra=old_unix_block(2001, 2002)),
                member("none.txt", "n"),
                member("dir/", local_extra=ux_block(3001, 3002)),
                link_member("link", "ux.txt", local_extra=ux_block(4001, 4002)))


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
             files={"archive.zip": OWNED}, stdout="", stderr="", rc=0,
             check=both(owner_is("out/ux.txt", 1234, 5678), owner_is("out/ux2.txt", 77, 88),
                        owner_is("out/Ux.txt", 1001, 1002), owner_is("out/UX.txt", 2001, 2002),
                        owner_is("out/none.txt", 0, 0), owner_is("out/dir", 3001, 3002),
                        owner_is("out/link", 4001, 4002))),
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
