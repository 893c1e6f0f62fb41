# Symbolic links and directory attributes at the end of an archive: links
# made from their placeholder files after every other entry, with their
# messages; placeholders changed in between; empty link entries; directory
# attributes deepest first.
import os

from cli_support import Case, Contains, Regex
from extract_archives import archive, both, file_is, link_member, member, ut_block


def is_link(rel, target):
    def check(scratch, result):
        path = os.path.join(scratch, rel)
        if not os.path.islink(path):
            return [f"{rel} is not a link"]
        got = os.readlink(path)
        return [] if got == target else [f"{rel} -> {got}, expected {target}"]
    return check


def mtime_is(rel, when):
    def check(scratch, result):
        got = int(os.stat(os.path.join(scratch, rel)).st_mtime)
        return [] if got == when else [f"{rel}: mtime {got}, expected {when}"]
    return check


LINKS = archive(link_member("l1", "f.txt"), member("f.txt", "data"), link_member("sub/l2", "../f.txt"))

CASES = [
    Case("links are made at the end", ["ortex", "-d", "out", "archive.zip"], files={"archive.zip": LINKS},
         stdout=Regex(r"linking: out/l1 +-> f\.txt \n.*finishing deferred symbolic links:\n"
                      r"  out/l1                 -> f\.txt\n  out/sub/l2             -> \.\./f\.txt\n$"),
         stderr="", rc=0,
         check=both(is_link("out/l1", "f.txt"), is_link("out/sub/l2", "../f.txt"), file_is("out/f.txt", "data"))),
    Case("links made quietly with -q", ["ortex", "-q", "-d", "out", "archive.zip"], files={"archive.zip": LINKS},
         stdout="", stderr="", rc=0, check=both(is_link("out/l1", "f.txt"), is_link("out/sub/l2", "../f.txt"))),
    Case("a placeholder replaced by a later entry stays a file",
         ["ortex", "-o", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(link_member("l", "target"), member("l", "other content"))},
         stdout=Contains("finishing deferred symbolic links:\n"),
         stderr="warning:  deferred symlink (out/l) failed:\n          invalid placeholder file\n",
         rc=0, check=file_is("out/l", "other content")),
    Case("the same link twice", ["ortex", "-o", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(link_member("l", "/etc/passwd"), link_member("l", "/etc/passwd"))},
         stdout=None, stderr="warning:  deferred symlink (out/l) failed:\n          invalid placeholder file\n",
         rc=0, check=is_link("out/l", "/etc/passwd")),
    Case("an empty link entry is an empty file", ["ortex", "-q", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(link_member("empty", ""))}, stdout="", stderr="", rc=0,
         check=file_is("out/empty", "")),
    Case("directory attributes deepest first",
         ["ortex", "-q", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("a/", local_extra=ut_block(1000000000)),
                                       member("a/b/", local_extra=ut_block(1100000000)),
                                       member("a/b/f.txt", "f"), member("a/g.txt", "g"))},
         stdout="", stderr="", rc=0, check=both(mtime_is("out/a", 1000000000), mtime_is("out/a/b", 1100000000))),
    Case("an existing directory's attributes are left alone",
         ["ortex", "-q", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(member("a/", mode=0o40700, local_extra=ut_block(1000000000))),
                "out/a/keep": "k"},
         setup=lambda s: os.chmod(os.path.join(s, "out/a"), 0o755), stdout="", stderr="", rc=0,
         check=lambda s, r: [] if os.stat(os.path.join(s, "out/a")).st_mode & 0o777 == 0o755 else ["mode set"]),
    # A target longer than a path may be cannot become a link: the entry
    # stays a regular file holding the target, with a warning.
    Case("a link target over 4,095 bytes stays a file",
         ["ortex", "-d", "out", "archive.zip"],
         files={"archive.zip": archive(link_member("long", "x" * 5000), link_member("max", "y" * 4095))},
         stdout=Contains("finishing deferred symbolic links:\n"),
         stderr="warning:  symbolic link (out/long) failed\n", rc=1,
         check=both(file_is("out/long", "x" * 5000), is_link("out/max", "y" * 4095))),
]
