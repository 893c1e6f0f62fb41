# Output paths: ".." and absolute names, FAT backslashes, control
# characters, version suffixes, -j, the -d root (made, missing with -f),
# directory entries, and links met on the way (made by the same archive or
# left by an earlier extraction).  Every case checks containment: nothing
# appears in the scratch directory outside the root.
import os
import zipfile

from cli_support import Case, Contains, run_program
from extract_archives import (archive, both, contained, file_is, link_member, member,
                              missing, tree_is, zipforge)


def make_outside(scratch):
    os.mkdir(os.path.join(scratch, "outside"), 0o755)


def link_in_root(name, target):
    """Setup: out/NAME is a link to TARGET (an earlier extraction's)."""
    def setup(scratch):
        make_outside(scratch)
        os.makedirs(os.path.join(scratch, "out"), exist_ok=True)
        os.symlink(target, os.path.join(scratch, "out", name))
    return setup


def is_link(rel, target):
    def check(scratch, result):
        path = os.path.join(scratch, rel)
        if not os.path.islink(path):
            return [f"{rel} is not a link"]
        got = os.readlink(path)
        return [] if got == target else [f"{rel} -> {got}, expected {target}"]
    return check


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def mode_is(rel, mode):
    def check(scratch, result):
        got = os.stat(os.path.join(scratch, rel)).st_mode & 0o7777
        return [] if got == mode else [f"{rel}: mode {oct(got)}, expected {oct(mode)}"]
    return check


def acorn_block(load_address):
    """RISC OS extra block: "ARC0", load and exec address, attributes."""
    return zipforge.extra_block(0x4341, b"ARC0" + load_address.to_bytes(4, "little") + bytes(12))


def fat_volume_label(path):
    """An archive from a FAT host holding a volume label and a file."""
    with zipfile.ZipFile(path, "w") as z:
        for name, attributes, data in (("MYDISK", 0x08, b""), ("f.txt", 0x20, b"f")):
            info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
            info.create_system = 0
            info.external_attr = attributes
            z.writestr(info, data)


def attribute_directories(path):
    """Entries without a trailing "/" whose MS-DOS attributes say
    directory, from each host that keeps them (one with a file inside, as
    some writers make them), and entries that stay files: from a Unix host,
    or holding data."""
    with zipfile.ZipFile(path, "w") as z:
        for name, host, attributes, data in (("def", 0, 0x10, b""), ("def/foo", 0, 0x20, b"x"),
                                             ("hpfs", 6, 0x10, b""), ("ntfs", 11, 0x10, b""),
                                             ("vfat", 14, 0x10, b""), ("typed", 0, (0o100644 << 16) | 0x10, b""),
                                             ("unix", 3, 0x10, b""), ("full", 0, 0x10, b"data")):
            info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
            info.create_system = host
            info.external_attr = attributes
            z.writestr(info, data)


def extracting_line(path):
    return f" extracting: {path:<22}  \n"


def is_directory(*rels):
    def check(scratch, result):
        return [f"{rel} is not a directory" for rel in rels
                if os.path.islink(os.path.join(scratch, rel)) or not os.path.isdir(os.path.join(scratch, rel))]
    return check


def earlier_run(*args):
    """Setup: an earlier extraction of first.zip with the given options."""
    def setup(scratch):
        make_outside(scratch)
        run_program(["ortex", *args, "-d", "out", "first.zip"], scratch)
    return setup


TRAVERSAL = archive(member("../../evil.txt", "x"), member("a/../../b.txt", "y"),
                    member("../", ""), member("./c/./d.txt", "z"))

CASES = [
    Case("dot-dot components are dropped",
         ["ortex", "-d", "out", "archive.zip"], files={"archive.zip": TRAVERSAL},
         stdout=Contains('warning:  skipped "../" path component(s) in ../../evil.txt\n',
                         'warning:  skipped "../" path component(s) in a/../../b.txt\n'),
         stderr="", rc=1,
         check=both(contained("out"), file_is("out/evil.txt", "x"), file_is("out/a/b.txt", "y"),
                    tree_is("out", ["a", "a/b.txt", "c", "c/d.txt", "evil.txt"]))),
    Case("dot-dot quiet",
         ["ortex", "-q", "-d", "out", "archive.zip"], files={"archive.zip": TRAVERSAL},
         stdout="", stderr="", rc=0, check=contained("out")),
    Case("dot-dot kept with -:",
         ["ortex", "-:", "-d", "out/in", "archive.zip"],
         files={"archive.zip": archive(member("../up.txt", "u"))},
         setup=lambda s: os.mkdir(os.path.join(s, "out")),
         stdout=None, stderr="", rc=0, check=file_is("out/up.txt", "u")),
    Case("without -d the current directory is the root",
         ["ortex", "archive.zip"],
         files={"archive.zip": archive(member("../../ortex-paths-escape.txt", "x"),
                                       member("/ortex-paths-abs.txt", "y"))},
         stdout=None, stderr=Contains("warning:  stripped absolute path spec from /ortex-paths-abs.txt\n"),
         rc=1, check=both(file_is("ortex-paths-escape.txt", "x"), file_is("ortex-paths-abs.txt", "y"),
                          missing("../ortex-paths-escape.txt"), missing("/ortex-paths-abs.txt"))),
    Case("absolute names are made relative",
         ["ortex", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("/abs/evil.txt", "x"), member("//twice.txt", "t"))},
         stdout=None,
         stderr=("warning:  stripped absolute path spec from /abs/evil.txt\n"
                 "warning:  stripped absolute path spec from //twice.txt\n"),
         rc=1, check=both(contained("out"), file_is("out/abs/evil.txt", "x"), file_is("out/twice.txt", "t"))),
    Case("FAT backslashes are separators, one warning per archive",
         ["ortex", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("dir\\sub\\f.txt", "f", host="fat"),
                                       member("..\\..\\g.txt", "g", host="fat"),
                                       member("\\\\h.txt", "h", host="fat"))},
         stdout=Contains('warning:  skipped "../" path component(s) in ../../g.txt\n'),
         stderr=("warning:  archive.zip appears to use backslashes as path separators\n"
                 "warning:  stripped absolute path spec from //h.txt\n"),
         rc=1, check=both(contained("out"), file_is("out/dir/sub/f.txt", "f"), file_is("out/g.txt", "g"),
                          file_is("out/h.txt", "h"))),
    Case("Unix backslashes are part of the name",
         ["ortex", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("..\\x\\y.txt", "b"))},
         stdout=None, stderr="", rc=0, check=both(contained("out"), file_is("out/..\\x\\y.txt", "b"))),
    Case("control characters are removed",
         ["ortex", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("bell\x07.txt", "b"), member(".\x01./esc.txt", "e"),
                                       member("caf\xe9.txt", "c"))},
         stdout=Contains('warning:  skipped "../" path component(s) in .^A./esc.txt\n'), stderr="", rc=1,
         check=both(contained("out"), tree_is("out", ["bell.txt", "esc.txt", "caf\udce9.txt"]))),
    Case("control characters kept with -^",
         ["ortex", "-^", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("bell\x07.txt", "b"))},
         stdout=None, stderr="", rc=0, check=file_is("out/bell\x07.txt", "b")),
    Case("version suffixes go unless -V",
         ["ortex", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("v.txt;3", "v"), member("w;abc", "w"))},
         stdout=None, stderr="", rc=0, check=tree_is("out", ["v.txt", "w;abc"])),
    Case("version suffixes kept with -V",
         ["ortex", "-V", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("v.txt;3", "v"))},
         stdout=None, stderr="", rc=0, check=tree_is("out", ["v.txt;3"])),
    Case("junk paths",
         ["ortex", "-j", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("a/", ""), member("a/b/c.txt", "c"), member("../d.txt", "d"))},
         stdout=None, stderr="", rc=0, check=tree_is("out", ["c.txt", "d.txt"])),
    Case("a missing -d directory is made, with its directory entries",
         ["ortex", "-d", "new", "archive.zip"],
         files={"archive.zip": archive(member("d/", ""), member("d/e/", ""), member("d/e/f.txt", "f"))},
         stdout=Contains("   creating: new/d/\n", "   creating: new/d/e/\n"), stderr="", rc=0,
         check=both(contained("new"), file_is("new/d/e/f.txt", "f"))),
    Case("-d with a trailing slash",
         ["ortex", "-d", "new/", "archive.zip"],
         files={"archive.zip": archive(member("f.txt", "f"))},
         stdout=Contains("new/f.txt"), stderr="", rc=0, check=file_is("new/f.txt", "f")),
    Case("-d whose parent is missing",
         ["ortex", "-d", "no/such", "archive.zip"],
         files={"archive.zip": archive(member("f.txt", "f"))},
         stdout=None,
         stderr="checkdir:  cannot create extraction directory: no/such\n           No such file or directory\n",
         rc=2, check=missing("no")),
    Case("freshen with a missing -d directory touches nothing",
         ["ortex", "-f", "-o", "-d", "missing", "archive.zip"],
         files={"archive.zip": archive(member("f.txt", "theirs", mtime="2030-01-01 00:00:00"),
                                       member("sub/g.txt", "theirs", mtime="2030-01-01 00:00:00")),
                "f.txt": "mine", "sub/g.txt": "mine"},
         stdout=None, stderr="", rc=0,
         check=both(missing("missing"), file_is("f.txt", "mine"), file_is("sub/g.txt", "mine"))),
    Case("freshen skips entries whose directory is missing",
         ["ortex", "-f", "-o", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("sub/g.txt", "theirs", mtime="2030-01-01 00:00:00"),
                                       member("f.txt", "theirs", mtime="2030-01-01 00:00:00")),
                "out/f.txt": "mine"},
         stdout=None, stderr="", rc=0,
         check=both(missing("out/sub"), file_is("out/f.txt", "theirs"))),
    Case("a file where a directory is needed",
         ["ortex", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("plain/inner.txt", "x")), "out/plain": "file"},
         stdout=None,
         stderr=("checkdir error:  out/plain exists but is not directory\n"
                 "                 unable to process plain/inner.txt.\n"),
         rc=2, check=both(contained("out"), file_is("out/plain", "file"))),
    # Links made by the archive itself are made only at its end: an entry
    # whose path goes through such a link meets the placeholder file.
    Case("an entry through a link of the same archive",
         ["ortex", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(link_member("lnk", "../outside"), member("lnk/evil.txt", "x"))},
         setup=make_outside, stdout=None,
         stderr=Contains("checkdir error:  out/lnk exists but is not directory\n"
                         "                 unable to process lnk/evil.txt.\n"),
         rc=2, check=both(contained("out"), is_link("out/lnk", "../outside"))),
    Case("an absolute link and an entry through it",
         ["ortex", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(link_member("abs", "/tmp"), member("abs/ortex-paths-abs-link.txt", "x"))},
         stdout=None, stderr=Contains("checkdir error:  out/abs exists but is not directory\n"),
         rc=2, check=both(contained("out"), missing("/tmp/ortex-paths-abs-link.txt"), is_link("out/abs", "/tmp"))),
    Case("a link left in the root leading outside is not followed",
         ["ortex", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("evil/x.txt", "x"), member("evil/deeper/y.txt", "y"),
                                       member("ok.txt", "ok"))},
         setup=link_in_root("evil", "../outside"), stdout=None,
         stderr=("checkdir error:  out/evil is a symbolic link leading outside the extraction directory\n"
                 "                 unable to process evil/x.txt.\n"
                 "checkdir error:  out/evil is a symbolic link leading outside the extraction directory\n"
                 "                 unable to process evil/deeper/y.txt.\n"),
         rc=2, check=both(contained("out"), file_is("out/ok.txt", "ok"))),
    Case("a link left in the current directory leading outside, without -d",
         ["ortex", "archive.zip"], cwd="work",
         files={"work/archive.zip": archive(member("evil/ortex-paths-no-root.txt", "x"))},
         setup=lambda s: os.symlink("..", os.path.join(s, "work", "evil")),
         stdout=None,
         stderr=("checkdir error:  evil is a symbolic link leading outside the extraction directory\n"
                 "                 unable to process evil/ortex-paths-no-root.txt.\n"),
         rc=2, check=missing("ortex-paths-no-root.txt")),
    Case("a link left in the root is followed with -:",
         ["ortex", "-:", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("evil/x.txt", "x"))},
         setup=link_in_root("evil", "../outside"), stdout=None, stderr="", rc=0,
         check=file_is("outside/x.txt", "x")),
    Case("a link left in the root leading inside is followed",
         ["ortex", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("alias/x.txt", "x")), "out/real/keep": "k"},
         setup=link_in_root("alias", "real"), stdout=None, stderr="", rc=0,
         check=both(contained("out"), file_is("out/real/x.txt", "x"))),
    Case("an absolute link left in the root leading back inside is followed",
         ["ortex", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("back/x.txt", "x"), member("back/sub/y.txt", "y")),
                "out/real/keep": "k"},
         setup=lambda s: os.symlink(os.path.join(s, "out", "real"), os.path.join(s, "out", "back")),
         stdout=None, stderr="", rc=0,
         check=both(contained("out"), file_is("out/real/x.txt", "x"), file_is("out/real/sub/y.txt", "y"))),
    Case("an absolute link left in the root leading outside is not followed",
         ["ortex", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("away/x.txt", "x"))},
         setup=lambda s: (make_outside(s), os.makedirs(os.path.join(s, "out")),
                          os.symlink(os.path.join(s, "outside"), os.path.join(s, "out", "away"))),
         stdout=None,
         stderr=("checkdir error:  out/away is a symbolic link leading outside the extraction directory\n"
                 "                 unable to process away/x.txt.\n"),
         rc=2, check=contained("out", allowed=("archive.zip", "outside"))),
    Case("a link at the output path is replaced, not written through",
         ["ortex", "-o", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("f.txt", "new")), "outside/victim.txt": "precious"},
         setup=lambda s: (os.makedirs(os.path.join(s, "out")),
                          os.symlink("../outside/victim.txt", os.path.join(s, "out", "f.txt"))),
         stdout=None, stderr="", rc=0,
         check=both(file_is("out/f.txt", "new"), file_is("outside/victim.txt", "precious"))),
    Case("a dangling link at the output path is replaced",
         ["ortex", "-o", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("f.txt", "new"))},
         setup=lambda s: (make_outside(s), os.makedirs(os.path.join(s, "out")),
                          os.symlink("../outside/created.txt", os.path.join(s, "out", "f.txt"))),
         stdout=None, stderr="", rc=0, check=both(contained("out"), file_is("out/f.txt", "new"))),
    # With -B an archive can rename its own directory and put a link in its
    # place; the directory's attributes must not then go to the link's target.
    Case("a directory replaced by a link keeps its attributes inside",
         ["ortex", "-B", "-o", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("x/", "", mode=0o40700), link_member("x", "../outside"))},
         setup=make_outside, stdout=None,
         stderr=Contains("it leads outside the extraction directory"), rc=1,
         check=both(contained("out", allowed=("archive.zip", "outside")), is_link("out/x", "../outside"),
                    lambda s, r: [] if os.stat(os.path.join(s, "outside")).st_mode & 0o777 == 0o755
                    else ["outside/ got the directory's mode"])),
    Case("the backslash warning comes once in each archive",
         ["ortex", "-d", "out", "*.zip"],
         files={"a.zip": archive(member("a\\one.txt", "1", host="fat"), member("a\\two.txt", "2", host="fat")),
                "b.zip": archive(member("b\\one.txt", "1", host="fat"), member("b\\two.txt", "2", host="fat"))},
         stdout=None,
         stderr=Contains("warning:  a.zip appears to use backslashes as path separators\n",
                         "warning:  b.zip appears to use backslashes as path separators\n"),
         rc=1, check=both(contained("out", allowed=("a.zip", "b.zip")), file_is("out/a/two.txt", "2"),
                          file_is("out/b/two.txt", "2"),
                          lambda s, r: [] if r.stderr.count(b"appears to use backslashes") == 2
                          else ["backslash warning not once per archive"])),
    Case("a missing -d directory gets the default mode",
         ["ortex", "-q", "-d", "made", "archive.zip"], files={"archive.zip": archive(member("f.txt", "f"))},
         stdout="", stderr="", rc=0, check=mode_is("made", 0o777 & ~current_umask())),
    Case("a volume label is skipped",
         ["ortex", "-d", "out", "archive.zip"], files={"archive.zip": fat_volume_label},
         stdout="Archive:  archive.zip\n extracting: out/f.txt               \n",
         stderr="   skipping: MYDISK                  volume label\n", rc=0,
         check=tree_is("out", ["f.txt"])),
    Case("entries marked as directories by their MS-DOS attribute alone",
         ["ortex", "-d", "out", "archive.zip"], files={"archive.zip": attribute_directories},
         stdout="Archive:  archive.zip\n   creating: out/def/\n" + extracting_line("out/def/foo")
                + "   creating: out/hpfs/\n   creating: out/ntfs/\n   creating: out/vfat/\n"
                + "   creating: out/typed/\n" + extracting_line("out/unix") + extracting_line("out/full"),
         stderr="", rc=0,
         check=both(tree_is("out", ["def", "def/foo", "hpfs", "ntfs", "vfat", "typed", "unix", "full"]),
                    is_directory("out/def", "out/hpfs", "out/ntfs", "out/vfat", "out/typed"),
                    file_is("out/def/foo", "x"), file_is("out/unix", ""), file_is("out/full", "data"),
                    mode_is("out/def", 0o777 & ~current_umask()))),
    Case("RISC OS file types with -F",
         ["ortex", "-q", "-F", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("prog,ffb", "p", local_extra=acorn_block(0xFFFAF000)),
                                       member("untyped", "u", local_extra=acorn_block(0x00008000)),
                                       member("plain,abc", "x"))},
         stdout="", stderr="", rc=0, check=tree_is("out", ["prog,af0", "untyped,ffd", "plain,abc"])),
    Case("RISC OS file types only with -F",
         ["ortex", "-q", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("prog,ffb", "p", local_extra=acorn_block(0xFFFAF000)))},
         stdout="", stderr="", rc=0, check=tree_is("out", ["prog,ffb"])),
    # An earlier run with -B moved its own directory aside and left a link
    # leading outside in its place: a later archive must not go through it,
    # while the moved directory stays usable.
    Case("a link left by an earlier -B run is not followed",
         ["ortex", "-o", "-d", "out", "second.zip"],
         files={"first.zip": archive(member("d/f", "f"), link_member("d", "../outside")),
                "second.zip": archive(member("d/g", "g"), link_member("d/l", "x"), member("d~/h", "h"))},
         setup=earlier_run("-B", "-o", "-q"), stdout=None,
         stderr=("checkdir error:  out/d is a symbolic link leading outside the extraction directory\n"
                 "                 unable to process d/g.\n"
                 "checkdir error:  out/d is a symbolic link leading outside the extraction directory\n"
                 "                 unable to process d/l.\n"),
         rc=2, check=both(contained("out", allowed=("first.zip", "second.zip", "outside")),
                          is_link("out/d", "../outside"), file_is("out/d~/f", "f"), file_is("out/d~/h", "h"))),
    # With -B an earlier link moves to name~; the moved link is still a link.
    Case("a link renamed by -B is still checked",
         ["ortex", "-B", "-d", "out", "second.zip"],
         files={"second.zip": archive(member("evil", "e"), member("evil~/x.txt", "x"))},
         setup=link_in_root("evil", "../outside"), stdout=None,
         stderr=("checkdir error:  out/evil~ is a symbolic link leading outside the extraction directory\n"
                 "                 unable to process evil~/x.txt.\n"),
         rc=2, check=both(contained("out", allowed=("second.zip", "outside")), file_is("out/evil", "e"),
                          is_link("out/evil~", "../outside"))),
]
