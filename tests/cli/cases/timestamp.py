# -T: the archive file gets the modification time of its newest selected
# non-directory entry (extended timestamp when present, else the DOS stamp
# read as local time by the zone's rules for its date; the runner sets
# TZ=UTC).
import calendar
import os

from cli_support import Case
from central_zip import ut_extra, writer
from extract_archives import local_instant

OLD_TIME = 1000000000  # what the archive's times are set to before the run


def utc(*when):
    return calendar.timegm(when + (0, 0, 0))


def set_old_time(name):
    def setup(scratch):
        os.utime(os.path.join(scratch, name), (OLD_TIME, OLD_TIME))
    return setup


def archive_time_is(name, expected):
    """Both times were set to expected; an unchanged archive keeps its
    modification time (reading it may move its access time)."""
    def check(scratch, result):
        st = os.stat(os.path.join(scratch, name))
        atime_ok = expected == OLD_TIME or st.st_atime == expected
        if st.st_mtime == expected and atime_ok:
            return []
        return [f"{name}: mtime {st.st_mtime}, atime {st.st_atime}, expected {expected}"]
    return check


MIXED = writer([
    {"name": "old.txt", "when": (2001, 2, 3, 4, 5, 6)},
    {"name": "new.txt", "when": (2019, 7, 8, 9, 10, 12)},
    {"name": "mid.txt", "when": (2010, 1, 1, 0, 0, 0)},
    {"name": "later-dir/", "when": (2022, 1, 1, 0, 0, 0)},
])
EXACT = writer([
    {"name": "a", "when": (2019, 7, 8, 9, 10, 12)},
    # The exact time is odd seconds; its DOS stamp is older than a's.
    {"name": "b", "when": (2001, 1, 1, 0, 0, 0), "extra": ut_extra(utc(2020, 5, 6, 7, 8, 9))},
])
# A negative exact time counts only for an entry stamped 1980-01-01 00:00.
NEGATIVE = writer([{"name": "a", "when": (2005, 5, 5, 5, 5, 6), "extra": ut_extra(-86400)},
                   {"name": "b", "when": (2001, 1, 1, 0, 0, 0)}])
ONLY_DIRS = writer([{"name": "a/"}, {"name": "a/b/"}])
FAT_DIR = writer([{"name": "DIR\\", "host": 0, "version": 20, "when": (2022, 1, 1, 0, 0, 0)},
                  {"name": "FILE.TXT", "host": 0, "version": 20,
                   "when": (2003, 3, 3, 3, 3, 4)}])
# Directories by their MS-DOS attribute alone (no trailing "/", no data)
# from FAT and NTFS hosts; the one with data is a file.
ATTRIBUTE_DIRS = writer([{"name": "NEWDIR", "host": 0, "version": 20, "attrs": 0x10, "when": (2022, 1, 1, 0, 0, 0)},
                         {"name": "ntfsdir", "host": 11, "version": 20, "attrs": 0x10,
                          "when": (2021, 1, 1, 0, 0, 0)},
                         {"name": "FULL", "host": 0, "version": 20, "attrs": 0x10, "data": b"x",
                          "when": (2004, 4, 4, 4, 4, 4)},
                         {"name": "FILE.TXT", "host": 0, "version": 20, "attrs": 0x20,
                          "when": (2003, 3, 3, 3, 3, 4)}])
# Winter and summer stamps in Moscow before 2014 (four hours east all
# year) and in Dublin (whose winter is flagged as daylight saving).
MOSCOW_2012 = writer([{"name": "a", "when": (2012, 1, 15, 12, 0, 0)}])
DUBLIN_2020 = writer([{"name": "a", "when": (2020, 1, 15, 12, 0, 0)}, {"name": "b", "when": (2019, 7, 1, 0, 0, 0)}])


def zone_time_is(name, zone, when):
    def check(scratch, result):
        return archive_time_is(name, local_instant(zone, when))(scratch, result)
    return check


CASES = [
    Case("-T sets the newest entry time, directories left out", ["ortex", "-T", "t.zip"],
         files={"t.zip": MIXED}, setup=set_old_time("t.zip"),
         stdout="Updated time stamp for t.zip.\n",
         check=archive_time_is("t.zip", utc(2019, 7, 8, 9, 10, 12))),
    Case("-T uses the exact extended timestamp", ["ortex", "-T", "t.zip"],
         files={"t.zip": EXACT}, setup=set_old_time("t.zip"),
         stdout="Updated time stamp for t.zip.\n",
         check=archive_time_is("t.zip", utc(2020, 5, 6, 7, 8, 9))),
    Case("-Tq prints nothing", ["ortex", "-Tq", "t.zip"],
         files={"t.zip": MIXED}, setup=set_old_time("t.zip"),
         stdout="", check=archive_time_is("t.zip", utc(2019, 7, 8, 9, 10, 12))),
    Case("-T counts only the named entries", ["ortex", "-T", "t.zip", "m*", "o*"],
         files={"t.zip": MIXED}, setup=set_old_time("t.zip"),
         stdout="Updated time stamp for t.zip.\n",
         check=archive_time_is("t.zip", utc(2010, 1, 1, 0, 0, 0))),
    Case("-T with exclusions", ["ortex", "-T", "t.zip", "-x", "new.txt"],
         files={"t.zip": MIXED}, setup=set_old_time("t.zip"),
         stdout="Updated time stamp for t.zip.\n",
         check=archive_time_is("t.zip", utc(2010, 1, 1, 0, 0, 0))),
    Case("-T shows no archive comment", ["ortex", "-T", "c.zip"],
         files={"c.zip": writer([{"name": "a"}], comment=b"archive comment")},
         setup=set_old_time("c.zip"), stdout="Updated time stamp for c.zip.\n",
         check=archive_time_is("c.zip", utc(2021, 3, 4, 12, 34, 56))),
    Case("-T: an unusable negative time falls back to the DOS stamp", ["ortex", "-T", "n.zip"],
         files={"n.zip": NEGATIVE}, setup=set_old_time("n.zip"),
         stdout="Updated time stamp for n.zip.\n",
         check=archive_time_is("n.zip", utc(2005, 5, 5, 5, 5, 6))),
    Case("-T on an archive of directories only", ["ortex", "-T", "d.zip"],
         files={"d.zip": ONLY_DIRS}, setup=set_old_time("d.zip"),
         stdout="", rc=11, check=archive_time_is("d.zip", OLD_TIME)),
    Case("-T with names matching nothing", ["ortex", "-T", "t.zip", "zzz"],
         files={"t.zip": MIXED}, setup=set_old_time("t.zip"),
         stdout="", rc=11, check=archive_time_is("t.zip", OLD_TIME)),
    Case("-T: a FAT name ending in a backslash is a directory", ["ortex", "-T", "f.zip"],
         files={"f.zip": FAT_DIR}, setup=set_old_time("f.zip"),
         stdout="Updated time stamp for f.zip.\n",
         check=archive_time_is("f.zip", utc(2003, 3, 3, 3, 3, 4))),
    Case("-T: MS-DOS directory attributes mark directories", ["ortex", "-T", "f.zip"],
         files={"f.zip": ATTRIBUTE_DIRS}, setup=set_old_time("f.zip"),
         stdout="Updated time stamp for f.zip.\n",
         check=archive_time_is("f.zip", utc(2004, 4, 4, 4, 4, 4))),
    Case("-T reads a 2012 stamp by Moscow's rules of 2012", ["ortex", "-T", "m.zip"], env={"TZ": "Europe/Moscow"},
         files={"m.zip": MOSCOW_2012}, setup=set_old_time("m.zip"), stdout="Updated time stamp for m.zip.\n",
         check=zone_time_is("m.zip", "Europe/Moscow", "2012-01-15 12:00:00")),
    Case("-T reads a winter stamp by Dublin's rules", ["ortex", "-T", "d.zip"], env={"TZ": "Europe/Dublin"},
         files={"d.zip": DUBLIN_2020}, setup=set_old_time("d.zip"), stdout="Updated time stamp for d.zip.\n",
         check=zone_time_is("d.zip", "Europe/Dublin", "2020-01-15 12:00:00")),
    Case("-T over a wildcard: no separators, a summary", ["ortex", "-T", "*.zip"],
         files={"a.zip": MIXED, "b.zip": EXACT}, stdout=None,
         stderr="\n2 archives were successfully processed.\n",
         check=lambda d, r: archive_time_is("a.zip", utc(2019, 7, 8, 9, 10, 12))(d, r)
         + archive_time_is("b.zip", utc(2020, 5, 6, 7, 8, 9))(d, r)
         + ([] if sorted(r.stdout.decode().splitlines()) ==
            ["Updated time stamp for a.zip.", "Updated time stamp for b.zip."]
            else [f"stdout {r.stdout!r}"])),
    Case("-Tqq over a wildcard: no summary", ["ortex", "-Tqq", "*.zip"],
         files={"a.zip": MIXED, "b.zip": EXACT}, stdout="", stderr=""),
    Case("-Tq over a wildcard: summary without the blank line", ["ortex", "-Tq", "*.zip"],
         files={"a.zip": MIXED, "b.zip": EXACT}, stdout="",
         stderr="2 archives were successfully processed.\n"),
    # The update follows whatever the scan found, also after an error.
    Case("-T over an archive count mismatch", ["ortex", "-T", "k.zip"],
         files={"k.zip": writer([{"name": "a"}], total_entries=2)},
         setup=set_old_time("k.zip"),
         stdout="Updated time stamp for k.zip.\n",
         stderr="error:  expected central file header signature not found (file #2).\n"
                "  (please check that you have transferred or created the zipfile in the\n"
                "  appropriate BINARY mode and that you have compiled Ortex properly)\n",
         rc=3, check=archive_time_is("k.zip", utc(2021, 3, 4, 12, 34, 56))),
]
