# -B keeps the file being replaced under a backup name: name~, then name~1,
# name~2, ...; with -o an old backup is replaced instead of numbered.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from cli_support import Case  # noqa: E402
from member_zip import zip_bytes  # noqa: E402

archive = zip_bytes([dict(name="f.txt", data=b"from the archive\n")])


def holds(expected):
    def check(scratch, result):
        problems = []
        for name, content in expected.items():
            path = os.path.join(scratch, name)
            if content is None:
                if os.path.exists(path):
                    problems.append(f"{path} exists")
                continue
            if not os.path.exists(path):
                problems.append(f"{path} missing")
            elif open(path, "rb").read() != content:
                problems.append(f"{path}: {open(path, 'rb').read()!r}")
        return problems
    return check


NEW = b"from the archive\n"
LINE = "Archive:  a.zip\n extracting: f.txt                   \n"

CASES = [
    Case("first backup", ["ortex", "-B", "a.zip"], files={"a.zip": archive, "f.txt": "one"},
         stdout=LINE, check=holds({"f.txt": NEW, "f.txt~": b"one", "f.txt~1": None})),
    Case("second backup is numbered", ["ortex", "-B", "a.zip"],
         files={"a.zip": archive, "f.txt": "two", "f.txt~": "one"}, stdout=LINE,
         check=holds({"f.txt": NEW, "f.txt~": b"one", "f.txt~1": b"two", "f.txt~2": None})),
    Case("third backup", ["ortex", "-B", "a.zip"],
         files={"a.zip": archive, "f.txt": "three", "f.txt~": "one", "f.txt~1": "two"},
         stdout=LINE,
         check=holds({"f.txt": NEW, "f.txt~": b"one", "f.txt~1": b"two", "f.txt~2": b"three"})),
    Case("a gap in the numbers is filled", ["ortex", "-B", "a.zip"],
         files={"a.zip": archive, "f.txt": "x", "f.txt~": "one", "f.txt~2": "two"},
         stdout=LINE, check=holds({"f.txt": NEW, "f.txt~1": b"x", "f.txt~2": b"two"})),
    Case("with -o the backup is replaced", ["ortex", "-Bo", "a.zip"],
         files={"a.zip": archive, "f.txt": "newer", "f.txt~": "older"}, stdout=LINE,
         check=holds({"f.txt": NEW, "f.txt~": b"newer", "f.txt~1": None})),
    Case("no backup without -B", ["ortex", "-o", "a.zip"], files={"a.zip": archive, "f.txt": "x"},
         stdout=LINE, check=holds({"f.txt": NEW, "f.txt~": None})),
    Case("nothing to back up", ["ortex", "-B", "a.zip"], files={"a.zip": archive},
         stdout=LINE, check=holds({"f.txt": NEW, "f.txt~": None})),
]
