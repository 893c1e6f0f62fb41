# The archive-set driver: missing archives and the .zip/.ZIP retry, files
# that are no archives, directories, wildcards with separators and the
# summary, the hidden-file rule, the worst-result exit status, the end
# record and the checks made before the central directory is read, -z, and
# the signals that end a run.
import itertools
import os
import socket
import signal
import struct
import subprocess
import sys
import threading
import time

from cli_support import Case, Contains, Regex, ZIPFORGE
from central_zip import build_zip, writer

NO_END_RECORD = ("  End-of-central-directory signature not found.  Either this file is not\n"
                 "  a zipfile, or it constitutes one disk of a multi-part archive.  In the\n"
                 "  latter case the central directory and zipfile comment will be found on\n"
                 "  the last disk(s) of this archive.\n")

GOOD = writer([{"name": "a.txt", "data": b"alpha\n"}])
GOOD_QQ = "        6  2021-03-04 12:34   a.txt\n"


def good_listing(name):
    return (f"Archive:  {name}\n"
            "  Length      Date    Time    Name\n"
            "---------  ---------- -----   ----\n"
            "        6  2021-03-04 12:34   a.txt\n"
            "---------                     -------\n"
            "        6                     1 file\n")


# One byte before the archive: a warning.  A NULL central directory offset
# behind 100 prepended bytes: an error, but the listing goes on.
WARNED = writer([{"name": "a.txt", "data": b"alpha\n"}], prefix=b"!")
FAILED = writer([{"name": "a.txt", "data": b"alpha\n"}], prefix=b"#" * 100, cd_offset=0)


def in_any_order(blocks, separator="\n"):
    """stdout is the blocks in some order (directory order), separated."""
    def check(scratch, result):
        out = result.stdout.decode()
        if any(out == separator.join(p) for p in itertools.permutations(blocks)):
            return []
        return [f"stdout is not the {len(blocks)} blocks in some order: {out!r}"]
    return check


def executable_text(path):
    with open(path, "w") as f:
        f.write("#!/bin/sh\necho not an archive\n")
    os.chmod(path, 0o755)


def make_socket(name):
    """setup: a socket file, which stat accepts and open refuses."""
    def setup(scratch):
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(os.path.join(scratch, name))
        sock.close()
    return setup


# ---- end records ---------------------------------------------------------

ONE = [{"name": "a.txt", "data": b"alpha\n"}]
BINARY_HINT = ("  (please check that you have transferred or created the zipfile in the\n"
               "  appropriate BINARY mode and that you have compiled Ortex properly)\n")


def altered(change, entries=ONE, **kwargs):
    """A files={} value: build_zip(entries, **kwargs) passed through
    change(bytearray) before it is written."""
    def write(path):
        data = bytearray(build_zip(entries, **kwargs))
        change(data)
        with open(path, "wb") as f:
            f.write(data)
    return write


def end_fields(offset, fmt, *values):
    """A change that packs values into the end record, offset bytes from its
    signature."""
    def change(data):
        struct.pack_into(fmt, data, data.rfind(b"PK\x05\x06") + offset, *values)
    return change


def spoil_central_signature(data):
    at = data.find(b"PK\x01\x02")
    data[at:at + 4] = b"JUNK"


def directory_before_file_start(data):
    """cd_offset 0 and a size 50 bytes larger than what precedes the end
    record."""
    end = data.rfind(b"PK\x05\x06")
    struct.pack_into("<II", data, end + 12, end + 50, 0)


def zip64_forge(*options):
    """A Zip64 archive of one stored member made by zipforge."""
    def write(path):
        src = path + ".txt"
        with open(src, "wb") as f:
            f.write(b"zip64 member\n")
        subprocess.run([sys.executable, ZIPFORGE, "stored", "--zip64", *options,
                        "--time", "2021-03-04 12:34:56", src, path], check=True)
        os.remove(src)
    return write


def zip64_locator_past_itself(path):
    zip64_forge()(path)
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        locator = data.rfind(b"PK\x06\x07")
        struct.pack_into("<Q", data, locator + 8, len(data))
        f.seek(0)
        f.write(data)


def end_record_deep_inside(path):
    """A 200,000-byte file whose only end record starts 70,000 bytes before
    its end."""
    archive = build_zip(ONE)
    end_at = 130000
    data = b"\0" * (end_at - (len(archive) - 22)) + archive
    with open(path, "wb") as f:
        f.write(data + b"\0" * (200000 - len(data)))


# ---- signals -------------------------------------------------------------

def find_ortex(scratch):
    """The pid of the ortex process running in scratch, or None."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{pid}/cwd") != scratch:
                continue
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) != "ortex":
                continue
            return int(pid)
        except OSError:
            continue
    return None


def blocked_in_fifo_open(pid):
    try:
        with open(f"/proc/{pid}/wchan") as f:
            where = f.read()
        if "partner" in where or "fifo" in where:
            return True
        with open(f"/proc/{pid}/syscall") as f:
            number = f.read().split(" ")[0]
        return number in ("257", "56", "2")  # openat (x86-64, arm64), open
    except OSError:
        return False


def signal_when_blocked(signal_number):
    """setup: a FIFO as the archive keeps ortex waiting in open(); once it
    waits there, its signal handlers are installed and the signal is sent."""
    def setup(scratch):
        os.mkfifo(os.path.join(scratch, "pipe.zip"))

        def sender():
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                pid = find_ortex(scratch)
                if pid is not None and blocked_in_fifo_open(pid):
                    os.kill(pid, signal_number)
                    return
                time.sleep(0.02)
        threading.Thread(target=sender, daemon=True).start()
    return setup


CASES = [
    # ---- names that lead nowhere -----------------------------------------
    Case("missing archive", ["ortex", "-l", "missing"],
         stderr="ortex:  cannot find or open missing, missing.zip or missing.ZIP.\n", rc=9),
    Case("missing archive, quiet", ["ortex", "-lqqq", "missing"], stderr="", rc=9),
    Case("text file given as archive", ["ortex", "-l", "data"],
         files={"data": "just some text\n"},
         stdout="Archive:  data\n",
         stderr=NO_END_RECORD +
                "ortex:  cannot find zipfile directory in one of data or\n"
                "        data.zip, and cannot find data.ZIP, period.\n", rc=9),
    Case("executable text file gets a note", ["ortex", "-l", "run.sh"],
         files={"run.sh": executable_text},
         stdout="Archive:  run.sh\n",
         stderr=NO_END_RECORD +
                "note:  run.sh may be a plain executable, not an archive\n"
                "ortex:  cannot find zipfile directory in one of run.sh or\n"
                "        run.sh.zip, and cannot find run.sh.ZIP, period.\n", rc=9),
    Case("no end record in name.ZIP keeps its own error", ["ortex", "-l", "data"],
         files={"data.ZIP": "not an archive either\n"},
         stdout="Archive:  data.ZIP\n", stderr=NO_END_RECORD, rc=2),
    Case("directory given as archive", ["ortex", "-l", "dir"],
         files={"dir/inner": "x"},
         stderr="ortex:  cannot find or open dir, dir.zip or dir.ZIP.\n", rc=9),
    Case("directory with an archive beside it named .zip", ["ortex", "-l", "dir"],
         files={"dir/inner": "x", "dir.zip": GOOD}, stdout=good_listing("dir.zip")),
    Case(".zip retry", ["ortex", "-l", "good"], files={"good.zip": GOOD},
         stdout=good_listing("good.zip")),
    Case(".ZIP retry", ["ortex", "-l", "good"], files={"GOOD.zip": GOOD, "good.ZIP": GOOD},
         stdout=good_listing("good.ZIP")),
    Case("name.zip a directory, name.ZIP an archive", ["ortex", "-l", "good"],
         files={"good.zip/x": "x", "good.ZIP": GOOD}, stdout=good_listing("good.ZIP")),
    Case("both suffixes directories", ["ortex", "-l", "good"],
         files={"good.zip/x": "x", "good.ZIP/x": "x"},
         stderr="ortex:  cannot find or open good, good.zip or good.ZIP.\n", rc=9),
    Case("archive that cannot be opened", ["ortex", "-l", "s.zip"],
         setup=make_socket("s.zip"),
         stderr="error:  cannot open zipfile [ s.zip ]\n        No such device or address\n"
                "ortex:  cannot find or open s.zip, s.zip.zip or s.zip.ZIP.\n", rc=9),

    # ---- wildcards ---------------------------------------------------------
    Case("wildcard over three archives", ["ortex", "-l", "*.zip"],
         files={"a.zip": GOOD, "b.zip": GOOD, "c.zip": GOOD},
         stdout=None, check=in_any_order([good_listing(n) for n in ("a.zip", "b.zip", "c.zip")]),
         stderr="\n3 archives were successfully processed.\n"),
    Case("wildcard in a directory part", ["ortex", "-lqq", "sub/?.zip"],
         files={"sub/a.zip": GOOD, "sub/bb.zip": GOOD, "a.zip": GOOD},
         stdout=GOOD_QQ, stderr=""),
    Case("wildcard matching one archive prints no summary", ["ortex", "-l", "[ab].zip"],
         files={"a.zip": GOOD, "c.zip": GOOD}, stdout=good_listing("a.zip"), stderr=""),
    Case("an escaped star is no wildcard", ["ortex", "-lqq", "\\*.zip"],
         files={"\\*.zip": GOOD, "a.zip": GOOD, "b.zip": GOOD}, stdout=GOOD_QQ, stderr=""),
    Case("wildcard matching nothing", ["ortex", "-l", "*.zip"],
         files={"readme.txt": "x"},
         stderr="ortex:  cannot find or open *.zip, *.zip.zip or *.zip.ZIP.\n"
                "\nNo zipfiles found.\n", rc=9),
    Case("-qqq suppresses the summary", ["ortex", "-lqqq", "*.zip"],
         files={"a.zip": GOOD, "b.zip": GOOD}, stdout=GOOD_QQ + GOOD_QQ, stderr=""),
    Case("-q drops the separators", ["ortex", "-lq", "*.zip"],
         files={"a.zip": GOOD, "b.zip": GOOD},
         stdout=Regex(r"\A  Length.*1 file\n  Length.*1 file\n\Z"),
         stderr="\n2 archives were successfully processed.\n"),
    Case("warning then error: exit 2", ["ortex", "-lqq", "*.zip"],
         files={"a.zip": WARNED, "b.zip": FAILED}, stdout=None,
         stderr=Contains("warning [a.zip]:  1 extra byte at beginning or within zipfile\n",
                         "error [b.zip]:  NULL central directory offset\n",
                         "\n1 archive had warnings but no fatal errors.\n"
                         "1 archive had fatal errors.\n"), rc=2),
    # -t sends error-stream texts to standard output; with -qq the summary
    # has no blank line before it.
    Case("-tqq over a wildcard: summary without the blank line", ["ortex", "-tqq", "*.zip"],
         files={"a.zip": GOOD, "b.zip": WARNED},
         stdout="warning [b.zip]:  1 extra byte at beginning or within zipfile\n"
                "  (attempting to process anyway)\n"
                "1 archive was successfully processed.\n"
                "1 archive had warnings but no fatal errors.\n", rc=1),
    Case("good archive and a text file", ["ortex", "-lqq", "*.zip"],
         files={"a.zip": GOOD, "b.zip": "text\n"}, stdout=Contains(GOOD_QQ),
         stderr=Contains("[b.zip]\n" + NO_END_RECORD,
                         "\n1 archive was successfully processed.\n"
                         "1 file had no zipfile directory.\n"), rc=9),
    Case("a directory among the matches is left out of the status",
         ["ortex", "-lqq", "*.zip"], files={"a.zip": GOOD, "d.zip/x": "x"},
         stdout=GOOD_QQ,
         stderr="1 archive was successfully processed.\n1 \"zipfile\" was a directory.\n"),
    Case("two directories among the matches", ["ortex", "-lqq", "*.zip"],
         files={"a.zip": GOOD, "d.zip/x": "x", "e.zip/x": "x"}, stdout=GOOD_QQ,
         stderr="1 archive was successfully processed.\n2 \"zipfiles\" were directories.\n"),
    Case("hidden archives are not matched by *", ["ortex", "-lqq", "*.zip"],
         files={".x.zip": writer([{"name": "hidden"}]), "y.zip": GOOD},
         stdout=GOOD_QQ, stderr=""),
    Case("hidden archives are matched by .*", ["ortex", "-lqq", ".*.zip"],
         files={".x.zip": writer([{"name": "hidden"}]), "y.zip": GOOD},
         stdout="        0  2021-03-04 12:34   hidden\n", stderr=""),

    # ---- end records and the checks before the central directory ----------
    Case("-t puts the not-found message on standard output", ["ortex", "-t", "missing"],
         stdout="ortex:  cannot find or open missing, missing.zip or missing.ZIP.\n",
         stderr="", rc=9),
    Case("central directory stated 10 bytes too long", ["ortex", "-l", "l.zip"],
         files={"l.zip": writer(ONE, cd_size_delta=10)}, stdout=good_listing("l.zip"),
         stderr="error [l.zip]:  missing 10 bytes in zipfile\n"
                "  (attempting to process anyway)\n"
                "error [l.zip]:  reported length of central directory is\n"
                "  10 bytes too long (Atari STZip zipfile?  Tarvik ZIPSPLIT 1.1\n"
                "  zipfile?).  Compensating...\n", rc=2),
    Case("central directory stated 10 bytes too short", ["ortex", "-l", "s.zip"],
         files={"s.zip": writer(ONE, cd_size_delta=-10)}, stdout=good_listing("s.zip"),
         stderr="warning [s.zip]:  10 extra bytes at beginning or within zipfile\n"
                "  (attempting to process anyway)\n"
                "error [s.zip]:  reported length of central directory is\n"
                "  -10 bytes too long (Atari STZip zipfile?  Tarvik ZIPSPLIT 1.1\n"
                "  zipfile?).  Compensating...\n", rc=2),
    Case("central directory found nowhere", ["ortex", "-l", "n.zip"],
         files={"n.zip": altered(spoil_central_signature)}, stdout="Archive:  n.zip\n",
         stderr="error [n.zip]:  start of central directory not found;\n"
                "  zipfile corrupt.\n" + BINARY_HINT, rc=3),
    Case("central directory claimed before the start of the file", ["ortex", "-l", "b.zip"],
         files={"b.zip": altered(directory_before_file_start)}, stdout="Archive:  b.zip\n",
         stderr="error [b.zip]:  missing 50 bytes in zipfile\n"
                "  (attempting to process anyway)\n"
                "error [b.zip]:  attempt to seek before beginning of zipfile\n" + BINARY_HINT,
         rc=3),
    Case("end record of a later disk", ["ortex", "-l", "m.zip"],
         files={"m.zip": altered(end_fields(4, "<HH", 1, 1))}, stdout=good_listing("m.zip"),
         stderr="warning [m.zip]:  zipfile claims to be last disk of a multi-part archive;\n"
                "  attempting to process anyway, assuming all parts have been concatenated\n"
                "  together in order.  Expect \"errors\" and warnings...true multi-part support\n"
                "  doesn't exist yet (coming soon).\n", rc=1),
    Case("empty archive behind prepended bytes", ["ortex", "-l", "e.zip"],
         files={"e.zip": writer([], prefix=b"xx")}, stdout="Archive:  e.zip\n",
         stderr="warning [e.zip]:  2 extra bytes at beginning or within zipfile\n"
                "  (attempting to process anyway)\n"
                "warning [e.zip]:  zipfile is empty\n", rc=1),
    Case("Zip64 end record found before its locator", ["ortex", "-lq", "p.zip"],
         files={"p.zip": zip64_forge("--prefix-bytes", "100")},
         stdout="  Length      Date    Time    Name\n"
                "---------  ---------- -----   ----\n"
                "       13  2021-03-04 12:34   p.zip.txt\n"
                "---------                     -------\n"
                "       13                     1 file\n",
         stderr="[p.zip]\n"
                "error: End-of-centdir-64 signature not where expected (prepended bytes?)\n"
                "  (attempting to process anyway)\n"
                "warning [p.zip]:  100 extra bytes at beginning or within zipfile\n"
                "  (attempting to process anyway)\n", rc=1),
    Case("Zip64 locator pointing past itself", ["ortex", "-l", "z.zip"],
         files={"z.zip": zip64_locator_past_itself}, stdout="Archive:  z.zip\n",
         stderr="fatal error: read failure while seeking for End-of-centdir-64 signature.\n"
                "  This zipfile is corrupt.\n"
                "ortex:  cannot find zipfile directory in one of z.zip or\n"
                "        z.zip.zip, and cannot find z.zip.ZIP, period.\n", rc=9),
    Case("end record beyond the extractor's search", ["ortex", "-l", "d.zip"],
         files={"d.zip": end_record_deep_inside}, stdout="Archive:  d.zip\n",
         stderr=NO_END_RECORD + "ortex:  cannot find zipfile directory in one of d.zip or\n"
                "        d.zip.zip, and cannot find d.zip.ZIP, period.\n", rc=9),

    # ---- -z ------------------------------------------------------------------
    Case("-z shows the comment and nothing else", ["ortex", "-z", "c.zip"],
         files={"c.zip": writer([{"name": "a"}], comment=b"hello")},
         stdout="Archive:  c.zip\nhello\n"),
    Case("-qz shows only the comment", ["ortex", "-qz", "c.zip"],
         files={"c.zip": writer([{"name": "a"}], comment=b"hello\r\nworld\n")},
         stdout="hello\nworld\n"),
    Case("-z: a comment of 65,535 bytes in a 100,000-byte archive", ["ortex", "-qz", "c.zip"],
         files={"c.zip": writer([{"name": "a", "data": b"y" * 34352}], comment=b"k" * 65535)},
         stdout="k" * 65535 + "\n"),
    Case("-z: the pause mark takes its line break along, escape shown",
         ["ortex", "-qz", "c.zip"],
         files={"c.zip": writer([{"name": "a"}], comment=b"abc\x13\r\ndef\x1bg")},
         stdout="abc\ndef^[g\n"),
    # Only extraction stops at the pause mark: the comment would scroll away.
    Case("the pause mark stops the comment when extracting", ["ortex", "p.zip"],
         files={"p.zip": writer([], comment=b"abc\x13\r\ndef")},
         stdout="Archive:  p.zip\nabc\ndef\n",
         stderr=Contains("--- Press `Q' to quit, or any other key to continue ---",
                         "warning [p.zip]:  zipfile is empty\n"), rc=1),
    Case("-z: a comment cut by the end of the file", ["ortex", "-z", "t.zip"],
         files={"t.zip": altered(end_fields(20, "<H", 100), comment=b"hello")},
         stdout="Archive:  t.zip\nhello", stderr="\ncaution:  zipfile comment truncated\n",
         rc=1),
    Case("-z without a comment", ["ortex", "-z", "c.zip"],
         files={"c.zip": GOOD}, stdout="Archive:  c.zip\n"),
    Case("-z wins over -l", ["ortex", "-lqz", "c.zip"],
         files={"c.zip": writer([{"name": "a"}], comment=b"hello")}, stdout="hello\n"),
    Case("-l shows the archive comment first", ["ortex", "-l", "c.zip"],
         files={"c.zip": writer([{"name": "a.txt", "data": b"alpha\n"}], comment=b"hello")},
         stdout=good_listing("c.zip").replace("\n", "\nhello\n", 1)),

    # ---- signals -----------------------------------------------------------
    Case("termination signal ends with 80", ["ortex", "-l", "pipe.zip"],
         setup=signal_when_blocked(signal.SIGTERM), stdout=None, stderr="", rc=80),
    Case("interrupt ends with 80", ["ortex", "-l", "pipe.zip"],
         setup=signal_when_blocked(signal.SIGINT), stdout=None, stderr="", rc=80),
    Case("segmentation violation reports a corrupt archive", ["ortex", "-l", "pipe.zip"],
         setup=signal_when_blocked(signal.SIGSEGV), stdout=None,
         stderr="error:  zipfile probably corrupt (segmentation violation)\n", rc=3),
    Case("bus error reports a corrupt archive", ["ortex", "-l", "pipe.zip"],
         setup=signal_when_blocked(signal.SIGBUS), stdout=None,
         stderr="error:  zipfile probably corrupt (bus error)\n", rc=3),
]
