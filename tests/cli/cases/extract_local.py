# Local headers checked against the central directory: bad offsets and
# signatures, re-compensation of leading bytes, flag and name mismatches,
# stored sizes, short headers and encryption headers.
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from cli_support import Case, Contains  # noqa: E402
from member_zip import build, zip_bytes  # noqa: E402

NO_BOMB_CHECK = {"ORTEX_DISABLE_ZIPBOMB_DETECTION": "true"}


def content_is(rel, data):
    def check(scratch, result):
        path = os.path.join(scratch, rel)
        if not os.path.isfile(path):
            return [f"{rel} missing"]
        got = open(path, "rb").read()
        return [] if got == data else [f"{rel}: {got!r}"]
    return check


GOOD = dict(name="g.txt", data=b"good data\n")

far_offset = zip_bytes([dict(GOOD, offset=100000)])
near_offset = zip_bytes([dict(GOOD, offset=5000)])
into_data = zip_bytes([dict(GOOD, offset=35)])
utf8_mismatch = zip_bytes([dict(name="u.txt", data=b"u", local=dict(flags=0x0800))])
name_mismatch = zip_bytes([dict(name="c.txt", data=b"central", local=dict(name="l.txt"))])
stored_sizes = zip_bytes([dict(name="s.txt", data=b"twenty bytes of data", usize=999,
                               local=dict(usize=999))])

# 100 bytes in front of an archive whose offsets do not count them.
BIG = dict(name="g.txt", data=b"good data\n" * 30)
prepended = zip_bytes([GOOD, dict(name="h.txt", data=b"more\n")], prefix=b"#" * 100)
# The local offsets count the 100 bytes, the end record's directory offset
# does not: the first entry is looked for 100 bytes too far, found after
# re-compensation, and the rest follow.
first = build([BIG, dict(name="h.txt", data=b"more\n")])
shifted = zip_bytes([dict(BIG, offset=first.local_offsets[0] + 100),
                     dict(name="h.txt", data=b"more\n", offset=first.local_offsets[1] + 100)],
                    prefix=b"#" * 100)

# Neither estimate of the leading bytes finds the first header: both
# messages name the offset first looked at; the next entry is found again
# with the estimate that was given up, which sets the level to 2.
lost_first = zip_bytes([dict(BIG, offset=7), dict(name="h.txt", data=b"more\n")],
                       prefix=b"#" * 100)


def local_header_tail(name_length=5, complete=False, name=b"", extra_length=0):
    """An archive comment ending in a local header that the central entry
    points at: either cut after its signature and a few bytes, or complete
    but with nothing after it (its name, or with name given its extra
    field, lies beyond the end)."""
    head = b"PK\x03\x04" + struct.pack("<BBHHIIIIHH", 20, 0, 0, 0, 0, 0, 0, 0, name_length,
                                        extra_length)
    return head + name if complete else head[:14]


def _with_comment_offset(tail):
    comment = b"comment" + tail
    probe = build([GOOD], comment=comment)
    target = probe.end_offset + 22 + len(b"comment")
    return zip_bytes([dict(GOOD, offset=target)], comment=comment)


short_local = _with_comment_offset(local_header_tail(complete=False))
name_past_end = _with_comment_offset(local_header_tail(complete=True))
extra_past_end = _with_comment_offset(local_header_tail(complete=True, name=b"g.txt",
                                                        extra_length=9))

tiny_encrypted = zip_bytes([dict(name="e.txt", data=b"12345", flags=1),
                            dict(name="after.txt", data=b"never reached")])
encrypted = zip_bytes([dict(name="e.txt", data=b"x" * 40, usize=28, flags=1), GOOD])
# Stored and encrypted: the sizes are compared less the 12 header bytes.
encrypted_sizes = zip_bytes([dict(name="e.txt", data=b"x" * 40, usize=30, flags=1), GOOD])
encrypted_short_header = zip_bytes([dict(name="e.txt", data=b"x" * 20, method=8, flags=1,
                                         payload=b"12345")])

CASES = [
    Case("offset past the end of the archive", ["ortex", "a.zip"], files={"a.zip": far_offset},
         rc=3, stdout="Archive:  a.zip\n",
         stderr="file #1:  bad zipfile offset (lseek):  98304\n"),
    Case("offset past the end, in the last block", ["ortex", "-t", "a.zip"],
         files={"a.zip": near_offset}, rc=3,
         stdout="Archive:  a.zip\nfile #1:  bad zipfile offset (EOF):  5000\n"
         "At least one error was detected in a.zip.\n"),
    Case("offset not at a local header", ["ortex", "a.zip"], files={"a.zip": into_data}, rc=2,
         stdout="Archive:  a.zip\n",
         stderr="file #1:  bad zipfile offset (local header sig):  35\n"),
    Case("local and central UTF-8 flags differ", ["ortex", "a.zip"],
         files={"a.zip": utf8_mismatch}, rc=1,
         stdout="Archive:  a.zip\n extracting: u.txt                   \n",
         stderr="file #1 (u.txt):\n"
         "         mismatch between local and central GPF bit 11 (\"UTF-8\"),\n"
         "         continuing with central flag (IsUTF8 = 0)\n",
         check=content_is("u.txt", b"u")),
    Case("UTF-8 flag mismatch with -q", ["ortex", "-q", "a.zip"], files={"a.zip": utf8_mismatch},
         rc=1, stdout="", stderr=""),
    Case("local name differs from the central one", ["ortex", "a.zip"],
         files={"a.zip": name_mismatch}, rc=1,
         stdout="Archive:  a.zip\n extracting: c.txt                   \n",
         stderr="c.txt:  mismatching \"local\" filename (l.txt),\n"
         "         continuing with \"central\" filename version\n",
         check=lambda d, r: content_is("c.txt", b"central")(d, r) +
         (["l.txt written"] if os.path.exists(os.path.join(d, "l.txt")) else [])),
    Case("stored entry whose sizes differ", ["ortex", "a.zip"], files={"a.zip": stored_sizes},
         rc=1, stdout="Archive:  a.zip\n extracting: s.txt                   \n",
         stderr="s.txt:  ucsize 999 <> csize 20 for STORED entry\n"
         "         continuing with \"compressed\" size value\n",
         check=content_is("s.txt", b"twenty bytes of data")),
    Case("stored sizes differ, testing", ["ortex", "-tq", "a.zip"], files={"a.zip": stored_sizes},
         rc=1, stdout="s.txt:  ucsize 999 <> csize 20 for STORED entry\n"
         "         continuing with \"compressed\" size value\n"
         "At least one warning-error was detected in a.zip.\n"),
    Case("prepended bytes", ["ortex", "a.zip"], files={"a.zip": prepended}, rc=1,
         stdout="Archive:  a.zip\n extracting: g.txt                   \n"
         " extracting: h.txt                   \n",
         stderr="warning [a.zip]:  100 extra bytes at beginning or within zipfile\n"
         "  (attempting to process anyway)\n",
         check=lambda d, r: content_is("g.txt", b"good data\n")(d, r) +
         content_is("h.txt", b"more\n")(d, r)),
    Case("re-compensation for offsets that count the leading bytes", ["ortex", "a.zip"],
         files={"a.zip": shifted}, rc=2,
         stdout="Archive:  a.zip\n extracting: g.txt                   \n"
         " extracting: h.txt                   \n",
         stderr="warning [a.zip]:  100 extra bytes at beginning or within zipfile\n"
         "  (attempting to process anyway)\n"
         "file #1:  bad zipfile offset (local header sig):  200\n"
         "  (attempting to re-compensate)\n",
         check=lambda d, r: content_is("g.txt", b"good data\n" * 30)(d, r) +
         content_is("h.txt", b"more\n")(d, r)),
    Case("re-compensation that finds nothing either", ["ortex", "-t", "a.zip"],
         files={"a.zip": lost_first}, rc=2,
         stdout="Archive:  a.zip\n"
         "warning [a.zip]:  100 extra bytes at beginning or within zipfile\n"
         "  (attempting to process anyway)\n"
         "file #1:  bad zipfile offset (local header sig):  107\n"
         "  (attempting to re-compensate)\n"
         "file #1:  bad zipfile offset (local header sig):  107\n"
         "file #2:  bad zipfile offset (local header sig):  335\n"
         "  (attempting to re-compensate)\n"
         "    testing: h.txt                    OK\n"
         "At least one error was detected in a.zip.\n"),
    Case("local header cut short", ["ortex", "-q", "a.zip"], files={"a.zip": short_local},
         env=NO_BOMB_CHECK, rc=51, stdout="",
         stderr="file #1:  bad local header\n"),
    Case("local name beyond the end", ["ortex", "-q", "a.zip"], files={"a.zip": name_past_end},
         env=NO_BOMB_CHECK, rc=51, stdout="",
         stderr="g.txt:  bad filename length (local)\n"),
    Case("local extra field beyond the end", ["ortex", "-q", "a.zip"],
         files={"a.zip": extra_past_end}, env=NO_BOMB_CHECK, rc=51, stdout="",
         stderr="g.txt:  bad extra field length (local)\n"),
    # What follows the warning depends on the password, which no one gives.
    Case("stored encrypted entry whose sizes differ", ["ortex", "-t", "a.zip"],
         files={"a.zip": encrypted_sizes}, rc=None,
         stdout=Contains("Archive:  a.zip\ne.txt:  ucsize 30 <> csize 28 for STORED entry\n"
                         "         continuing with \"compressed\" size value\n",
                         "    testing: g.txt                    OK\n")),
    Case("stored encrypted entry shorter than its header", ["ortex", "-t", "a.zip"],
         files={"a.zip": tiny_encrypted}, rc=2,
         stdout="Archive:  a.zip\n\n  error:  invalid compressed data to inflate\n"
         "At least one error was detected in a.zip.\n"),
    Case("encrypted entry without a way to get a password", ["ortex", "-t", "a.zip"],
         files={"a.zip": encrypted}, rc=5,
         stdout="Archive:  a.zip\n   skipping: e.txt                   unable to get password\n"
         "    testing: g.txt                    OK\n"
         "At least one error was detected in a.zip.\n"),
    Case("encryption header cut short", ["ortex", "-t", "a.zip"],
         files={"a.zip": encrypted_short_header}, rc=2,
         stdout="Archive:  a.zip\n   skipping: e.txt                   unable to get password\n"
         "At least one error was detected in a.zip.\n"),
]
