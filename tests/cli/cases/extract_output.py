# Extraction to files, to standard output (-c, -p) and with text
# conversion (-a, -aa): progress lines, bytes written, file modes.
import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from cli_support import Case  # noqa: E402
from member_zip import zip_bytes  # noqa: E402

TEXT = b"first line\r\nsecond line\r\nlone CR\rend\x1a"
TEXT_LF = b"first line\nsecond line\nlone CR\nend"
BINARY = bytes(range(256)) + b"\r\n\r\x1a"
BINARY_LF = bytes(range(26)) + bytes(range(27, 256)) + b"\n\n"
BINARY_LF = BINARY_LF.replace(b"\r\n", b"\n")

MEMBERS = [
    dict(name="text.txt", data=TEXT, internal=1),
    dict(name="data.bin", data=BINARY, method=8),
    dict(name="empty.txt", data=b""),
    dict(name="sub/dir/deep.txt", data=b"deep\n" * 1000, method=8),
]
archive = zip_bytes(MEMBERS)


def convert(data):
    out = bytearray()
    i = 0
    while i < len(data):
        c = data[i]
        if c == 0x0D:
            out.append(0x0A)
            if i + 1 < len(data) and data[i + 1] == 0x0A:
                i += 1
        elif c != 0x1A:
            out.append(c)
        i += 1
    return bytes(out)


def files_are(expected, root="."):
    def check(scratch, result):
        problems = []
        for rel, content in expected.items():
            path = os.path.join(scratch, root, rel)
            if not os.path.isfile(path):
                problems.append(f"{rel}: missing")
                continue
            with open(path, "rb") as f:
                got = f.read()
            if got != content:
                problems.append(f"{rel}: {got[:60]!r}... differs")
        return problems
    return check


PLAIN = {"text.txt": TEXT, "data.bin": BINARY, "empty.txt": b"",
         "sub/dir/deep.txt": b"deep\n" * 1000}

PROGRESS = ("Archive:  a.zip\n"
            " extracting: text.txt                %s\n"
            "  inflating: data.bin                %s\n"
            " extracting: empty.txt               %s\n"
            "  inflating: sub/dir/deep.txt        %s\n")


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def mode_is(rel, expected_bits):
    def check(scratch, result):
        mode = stat.S_IMODE(os.stat(os.path.join(scratch, rel)).st_mode)
        want = expected_bits() if callable(expected_bits) else expected_bits
        return [] if mode == want else [f"{rel}: mode {mode:o}, expected {want:o}"]
    return check


modes = zip_bytes([
    dict(name="exec.sh", data=b"#!/bin/sh\n", attrs=0o100755 << 16),
    dict(name="private.txt", data=b"p", attrs=0o100600 << 16),
    # A Unix host that recorded no mode at all: read and write for all
    # (less the umask), not an unreadable mode 0.
    dict(name="nomode.txt", data=b"n", attrs=0),
    dict(name="nomode-ro.txt", data=b"r", attrs=0x01),
    dict(name="fat.txt", data=b"f", host=0, attrs=0x20),
])

# CR LF pairs where one window of output ends and the next begins.
SPLIT_TEXT = b"x" * 65535 + b"\r\n" + b"y" * 65534 + b"\r\r\n" + b"z\r\n"
split_pairs = zip_bytes([dict(name="s.txt", data=SPLIT_TEXT, internal=1),
                         dict(name="d.txt", data=SPLIT_TEXT, method=8, internal=1)])

link_of_size_0 = zip_bytes([dict(name="link", data=b"", attrs=0o120777 << 16)])
unknown_local_method = zip_bytes([dict(name="x.txt", data=b"abc", local=dict(method=97))])

CASES = [
    Case("extract files", ["ortex", "a.zip"], files={"a.zip": archive},
         stdout=PROGRESS % ("", "", "", ""), check=files_are(PLAIN)),
    Case("extract into -d", ["ortex", "a.zip", "-d", "out/x"], files={"a.zip": archive},
         setup=lambda d: os.mkdir(os.path.join(d, "out")),
         stdout="Archive:  a.zip\n extracting: out/x/text.txt          \n"
         "  inflating: out/x/data.bin          \n extracting: out/x/empty.txt         \n"
         "  inflating: out/x/sub/dir/deep.txt  \n",
         check=files_are(PLAIN, "out/x")),
    Case("extract quietly", ["ortex", "-q", "a.zip"], files={"a.zip": archive}, stdout="",
         check=files_are(PLAIN)),
    Case("-p writes the bytes only", ["ortex", "-p", "a.zip"], files={"a.zip": archive},
         stdout=TEXT + BINARY + b"deep\n" * 1000),
    Case("-p of one member", ["ortex", "-p", "a.zip", "data.bin"], files={"a.zip": archive},
         stdout=BINARY),
    Case("-c shows names and the data on lines of their own",
         ["ortex", "-c", "a.zip", "text.txt", "empty.txt"], files={"a.zip": archive},
         stdout=b"Archive:  a.zip\n extracting: text.txt                \n" + TEXT +
         b"\n extracting: empty.txt               \n\n"),
    Case("-a converts text entries and labels every line", ["ortex", "-a", "a.zip"],
         files={"a.zip": archive},
         stdout=PROGRESS % ("[text]  ", "[binary]", "[empty] ", "[binary]"),
         check=files_are(dict(PLAIN, **{"text.txt": TEXT_LF}))),
    Case("-aa converts everything without labels", ["ortex", "-aa", "a.zip"],
         files={"a.zip": archive}, stdout=PROGRESS % ("", "", "", ""),
         check=files_are(dict(PLAIN, **{"text.txt": TEXT_LF, "data.bin": convert(BINARY)}))),
    Case("-a with -p converts on the way out", ["ortex", "-ap", "a.zip", "text.txt"],
         files={"a.zip": archive}, stdout=TEXT_LF),
    Case("CR LF split across windows", ["ortex", "-aq", "s.zip"], files={"s.zip": split_pairs},
         stdout="", check=files_are({"s.txt": convert(SPLIT_TEXT), "d.txt": convert(SPLIT_TEXT)})),
    Case("file modes from the attributes", ["ortex", "-q", "m.zip"], files={"m.zip": modes},
         check=lambda d, r: (mode_is("exec.sh", 0o755)(d, r) + mode_is("private.txt", 0o600)(d, r) +
                             mode_is("nomode.txt", lambda: 0o666 & ~current_umask())(d, r) +
                             mode_is("nomode-ro.txt", lambda: 0o444 & ~current_umask())(d, r) +
                             mode_is("fat.txt", lambda: 0o666 & ~current_umask())(d, r))),
    Case("a link entry of size 0 becomes an empty file", ["ortex", "l.zip"],
         files={"l.zip": link_of_size_0},
         stdout="Archive:  l.zip\n extracting: link                    \n",
         check=lambda d, r: [] if (os.path.isfile(os.path.join(d, "link")) and
                                   not os.path.islink(os.path.join(d, "link")) and
                                   os.path.getsize(os.path.join(d, "link")) == 0)
         else ["link is not an empty regular file"]),
    Case("unknown method in the local header", ["ortex", "u.zip"],
         files={"u.zip": unknown_local_method}, rc=1,
         stdout="Archive:  u.zip\n", stderr="x.txt:  unknown compression method\n",
         check=lambda d, r: ["x.txt was left behind"] if os.path.exists(os.path.join(d, "x.txt"))
         else []),
    Case("unknown method in the local header, testing", ["ortex", "-t", "u.zip"],
         files={"u.zip": unknown_local_method}, rc=1,
         stdout="Archive:  u.zip\n    testing: x.txt                   x.txt:  unknown compression method\n"
         "At least one warning-error was detected in u.zip.\n"),
]
