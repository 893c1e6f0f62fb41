# Admission of entries: the version needed to extract, the VMS-format
# question and the compression methods that cannot be handled.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from cli_support import Case  # noqa: E402
from member_zip import zip_bytes  # noqa: E402


def one(**fields):
    entry = dict(name="v.txt", data=b"vms data\n")
    entry.update(fields)
    return {"v.zip": zip_bytes([entry])}


def extracted(scratch, result):
    path = os.path.join(scratch, "v.txt")
    if not os.path.exists(path):
        return ["v.txt not extracted"]
    return [] if open(path, "rb").read() == b"vms data\n" else ["v.txt differs"]


def not_extracted(scratch, result):
    return ["v.txt extracted"] if os.path.exists(os.path.join(scratch, "v.txt")) else []


QUESTION = "\nv.txt:  stored in VMS format.  Extract anyway? (y/n) "

# Method numbers that are refused, with the name the skip line gives them.
REFUSED = [(2, "`reduce' method not supported"), (5, "`reduce' method not supported"),
           (7, "`tokenize' method not supported"), (10, "`DCL implode' method not supported"),
           (18, "`IBM/Terse' method not supported"),
           (19, "`IBM LZ77' method not supported"), (97, "`WavPack' method not supported"),
           (11, "unsupported compression method 11"),
           (13, "unsupported compression method 13"), (99, "unsupported compression method 99"),
           (65535, "unsupported compression method 65535")]

CASES = [
    Case("VMS version above 4.2 is refused", ["ortex", "v.zip"], files=one(need=43, need_host=2),
         rc=81, stdout="Archive:  v.zip\n",
         stderr="   skipping: v.txt                   need VMS compat. v4.3 (can do v4.2)\n",
         check=not_extracted),
    Case("PK version above 4.6 is refused", ["ortex", "v.zip"], files=one(need=63), rc=81,
         stdout="Archive:  v.zip\n",
         stderr="   skipping: v.txt                   need PK compat. v6.3 (can do v4.6)\n"),
    Case("PK version 4.6 is fine", ["ortex", "-q", "v.zip"], files=one(need=46), stdout="",
         check=extracted),
    Case("-q refuses silently", ["ortex", "-q", "v.zip"], files=one(need=50), rc=81, stdout="",
         stderr=""),
    Case("-t summary after a version refusal", ["ortex", "-t", "v.zip"], files=one(need=50),
         rc=81, stdout="Archive:  v.zip\n"
         "   skipping: v.txt                   need PK compat. v5.0 (can do v4.6)\n"
         "Caution:  zero files tested in v.zip.\n"
         "1 file skipped because of unsupported compression or encoding.\n"),
    Case("VMS format question answered y", ["ortex", "v.zip"], files=one(need=42, need_host=2),
         stdin="y\n", stdout="Archive:  v.zip\n extracting: v.txt                   \n",
         stderr=QUESTION, check=extracted),
    Case("VMS format question answered Y", ["ortex", "-q", "v.zip"],
         files=one(need=20, need_host=2), stdin="Yes please\n", stdout="", stderr=QUESTION,
         check=extracted),
    Case("VMS format question answered n", ["ortex", "v.zip"], files=one(need=42, need_host=2),
         stdin="n\n", rc=81, stdout="Archive:  v.zip\n", stderr=QUESTION, check=not_extracted),
    Case("VMS format question at end of input", ["ortex", "v.zip"],
         files=one(need=42, need_host=2), stdin="", rc=81, stdout="Archive:  v.zip\n",
         stderr=QUESTION, check=not_extracted),
    Case("no VMS question when testing", ["ortex", "-tq", "v.zip"],
         files=one(need=42, need_host=2),
         stdout="No errors detected in compressed data of v.zip.\n"),
    Case("no VMS question with -o", ["ortex", "-oq", "v.zip"], files=one(need=42, need_host=2),
         stdout="", check=extracted),
    Case("VMS question for -p output too", ["ortex", "-p", "v.zip"],
         files=one(need=42, need_host=2), stdin="y\n", stdout="vms data\n", stderr=QUESTION),
] + [
    Case(f"method {number} refused", ["ortex", "v.zip"], files=one(method=number), rc=81,
         stdout="Archive:  v.zip\n", stderr=f"   skipping: v.txt                   {text}\n",
         check=not_extracted)
    for number, text in REFUSED
]
