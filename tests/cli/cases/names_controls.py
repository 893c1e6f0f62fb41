"""No archive byte reaches the terminal as a control.

One hostile archive holds names, link targets and comments with C1
controls in UTF-8 (U+009B, the one-character CSI, U+0085), the same as raw
bytes (C1 controls in ISO-8859-1, invalid in UTF-8), ESC sequences, BEL,
BS, CR and DEL.  Every listing and message path shows it, under a UTF-8
locale, an ISO-8859-1 locale and the C locale: the short and verbose
listings with their comments, -z, -t, the extraction and link lines (also
from a pipe), the replace question, every Ortview format with its header, totals and
comments.  Further runs show archive names that hold controls themselves
(matched by a wildcard: the "Archive:" line, the test summary, the
authentication-code error), a directory whose attributes cannot be set,
patterns and archive names typed with controls, and -^, which keeps the
raw names on disk while the messages still show them visibly.

Each run is checked twice: no byte of standard output or error is a
control except LF and tab (in the UTF-8 locale the output must be valid
UTF-8 without U+0080 to U+009F; in the single-byte locales no byte 0x80 to
0x9F), and a few key lines show the exact visible forms: caret form for C0
and DEL (^[, ^G, ^?), <9B> for a C1 control or a byte that is no UTF-8,
raw for what the locale prints.
"""

import os

import aes_forge
import member_zip
import test_locales
from cli_support import BUILD_DIR, Case

UTF8 = "C.UTF-8"
LATIN1 = "en_US.ISO-8859-1"
ASCII = "C"

# The hostile members (Unix host: names and comments are not converted).
EVIL = b"evil.sh\xc2\x9b2K\xc2\x9b1A"          # erases its own listing line
RAW = b"raw\x9b2J\x85.txt"                       # C1 as raw bytes
C0 = b"c0\x1b[31m\x07\x08\r\x7f.txt"             # ESC, BEL, BS, CR, DEL
FLAGGED = b"flag\xc2\x9b[2J.txt"                 # UTF-8 flag (bit 11)
DIR = b"dir\xc2\x9b\x1b/"
IN_DIR = DIR + b"in\x7f.txt"
LINK = b"link\x9b"
TARGET = b"tgt\xc2\x9b\x1b[2J\x07"
LATER = b"later.txt"
ENTRY_COMMENT = b"note \xc2\x9b2J\x1b]0;t\x07 bs\x08 cr\r\ntab\there \x9b raw\x7f\n2nd"
ZIP_COMMENT = b"zip \xc2\x9b2J\x1b[H\x07 \x85 end\r\nline2\tx"

# How each locale shows them.  The C locale does not classify bytes from
# 0x80 on: 0x80 to 0x9F are shown as C1 controls, the rest as they are.
SHOWN = {
    UTF8: {
        EVIL: b"evil.sh<9B>2K<9B>1A",
        FLAGGED: b"flag<9B>[2J.txt",
        TARGET: b"tgt<9B>^[[2J^G",
        ENTRY_COMMENT: b"note <9B>2J^[]0;t^G bs^H cr\ntab\there <9B> raw^?\n2nd\n",
        ZIP_COMMENT: b"zip <9B>2J^[[H^G <85> end\nline2\tx\n",
    },
    LATIN1: {
        EVIL: b"evil.sh\xc2<9B>2K\xc2<9B>1A",
        FLAGGED: b"flag<9B>[2J.txt",
        TARGET: b"tgt\xc2<9B>^[[2J^G",
        ENTRY_COMMENT: b"note \xc2<9B>2J^[]0;t^G bs^H cr\ntab\there <9B> raw^?\n2nd\n",
        ZIP_COMMENT: b"zip \xc2<9B>2J^[[H^G <85> end\nline2\tx\n",
    },
    ASCII: {
        EVIL: b"evil.sh\xc2<9B>2K\xc2<9B>1A",
        FLAGGED: b"flag#U009b[2J.txt",
        TARGET: b"tgt\xc2<9B>^[[2J^G",
        ENTRY_COMMENT: b"note \xc2<9B>2J^[]0;t^G bs^H cr\ntab\there <9B> raw^?\n2nd\n",
        ZIP_COMMENT: b"zip \xc2<9B>2J^[[H^G <85> end\nline2\tx\n",
    },
}
for _forms in SHOWN.values():
    _forms[RAW] = b"raw<9B>2J<85>.txt"
    _forms[C0] = b"c0^[[31m^G^H^M^?.txt"

LINK_MODE = 0o120777 << 16


def hostile_entries():
    return [
        dict(name=EVIL, data=b"evil\n", comment=ENTRY_COMMENT),
        dict(name=RAW, data=b"raw\n", comment=b"\x85\x9b"),
        dict(name=C0, data=b"c0\n"),
        dict(name=FLAGGED, data=b"flagged\n", flags=0x800),
        dict(name=DIR),
        dict(name=IN_DIR, data=b"in\n"),
        dict(name=LINK, data=TARGET, attrs=LINK_MODE),
        dict(name=LATER, data=b"later\n"),
    ]


HOSTILE = member_zip.zip_bytes(hostile_entries(), comment=ZIP_COMMENT)
# A directory that is moved away (by the test shim) once its member is
# written: its attributes cannot be set at the end.
VANISHING = member_zip.zip_bytes([dict(name=DIR), dict(name=IN_DIR, data=b"in\n"),
                                  dict(name=LATER, data=b"later\n")])
PLAIN = member_zip.zip_bytes([dict(name=b"plain.txt", data=b"plain\n")])

# An AES member whose authentication code does not match (last byte
# flipped), under a name with controls.
SECRET_NAME = b"sec\xc2\x9b\x07.txt"
_aes = aes_forge.entry(SECRET_NAME, b"secret\n", b"secret\n", b"SECRET", bytes(range(16)),
                       method=0)
_aes["payload"] = _aes["payload"][:-1] + bytes([_aes["payload"][-1] ^ 1])
BAD_CODE = member_zip.zip_bytes([_aes])

# Archive files whose own names hold controls, found by a wildcard.
ODD_ARCHIVE = b"ar\xc2\x9b\x1b[2Jc.zip"
ODD_AES = b"aes\x9b\x1b.zip"
SPLIT = b"s\x1b[2J\xc2\x9b.zip."  # parts 001 and 003, 002 missing


def control_problems(label, data, locale_name):
    """What in data would reach the terminal as a control."""
    for i, byte in enumerate(data):
        cr_before_lf = byte == 0x0D and data[i + 1:i + 2] == b"\n"
        if (byte < 0x20 and byte not in (0x09, 0x0A) and not cr_before_lf) or byte == 0x7F:
            return [f"{label}: control byte {byte:#04x} at {i}: {data[max(0, i - 40):i + 8]!r}"]
    if locale_name == UTF8:
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as error:
            return [f"{label}: not UTF-8 at {error.start}: "
                    f"{data[max(0, error.start - 40):error.start + 8]!r}"]
        for i, ch in enumerate(text):
            if 0x80 <= ord(ch) <= 0x9F:
                return [f"{label}: C1 control U+{ord(ch):04X}: {text[max(0, i - 40):i + 8]!r}"]
        return []
    for i, byte in enumerate(data):
        if 0x80 <= byte <= 0x9F:
            return [f"{label}: C1 byte {byte:#04x} at {i}: {data[max(0, i - 40):i + 8]!r}"]
    return []


def shows(locale_name, stdout=(), stderr=(), files=()):
    """Check: no controls on either stream, each of the stdout and stderr
    parts (bytes) on its stream, and each path of files (bytes, relative
    to the scratch directory) present."""
    def check(scratch, result):
        problems = control_problems("stdout", result.stdout, locale_name)
        problems += control_problems("stderr", result.stderr, locale_name)
        for stream, parts, got in (("stdout", stdout, result.stdout),
                                   ("stderr", stderr, result.stderr)):
            for part in parts:
                if part not in got:
                    problems.append(f"{stream} lacks {part!r}\n  got: {got!r}")
        for path in files:
            if not os.path.lexists(os.path.join(os.fsencode(scratch), path)):
                problems.append(f"{path!r} was not made")
        return problems
    return check


def env_for(locale_name, locpath):
    if locale_name == ASCII:
        return {}
    return {"LANG": locale_name, "LOCPATH": locpath}


def existing_output(scratch):
    """The first member already extracted, for the replace question."""
    top = os.fsencode(scratch)
    os.makedirs(os.path.join(top, b"out"), exist_ok=True)
    with open(os.path.join(top, b"out", EVIL), "wb") as f:
        f.write(b"old\n")


def hostile_cases(locale_name, locpath):
    f = SHOWN[locale_name]
    env = env_for(locale_name, locpath)
    files = {"h.zip": HOSTILE}

    def case(what, args, stdin=b"", setup=None, rc=0, **parts):
        return Case(f"{locale_name}: {what}", ["ortex"] + args, env=env, files=files,
                    stdin=stdin, setup=setup, stdout=None, stderr=None, rc=rc,
                    check=shows(locale_name, **parts))

    def ortview(what, args, **parts):
        return Case(f"{locale_name}: ortview {what}", ["ortview"] + args, env=env, files=files,
                    stdout=None, stderr=None, rc=0, check=shows(locale_name, **parts))

    line = b"   "  # between the time and the name
    return [
        case("-l lists names and comments", ["-l", "h.zip"],
             stdout=[f[ZIP_COMMENT], line + f[EVIL] + b"\n" + f[ENTRY_COMMENT],
                     line + f[RAW] + b"\n<85><9B>\n", line + f[C0] + b"\n",
                     line + f[FLAGGED] + b"\n"]),
        case("-v lists names and comments", ["-v", "h.zip"],
             stdout=[b"  " + f[EVIL] + b"\n" + f[ENTRY_COMMENT], b"  " + f[C0] + b"\n"]),
        case("-z shows the archive comment", ["-z", "h.zip"], stdout=[f[ZIP_COMMENT]]),
        case("-t names every member", ["-t", "h.zip"],
             stdout=[b"    testing: " + f[EVIL].ljust(22) + b"   OK\n",
                     b"    testing: " + f[C0].ljust(22) + b"   OK\n",
                     b"    testing: " + f[FLAGGED].ljust(22) + b"   OK\n"]),
        case("extraction lines", ["h.zip", "-d", "out"],
             stdout=[b" extracting: out/" + f[EVIL] + b"  \n",
                     b" extracting: " + (b"out/" + f[RAW]).ljust(22) + b"  \n",
                     # without -^ the C0 controls leave the name on disk
                     b" extracting: out/c0[31m.txt          \n",
                     b"    linking: out/link<9B>            -> " + f[TARGET] + b" \n",
                     b"finishing deferred symbolic links:\n"
                     b"  out/link<9B>           -> " + f[TARGET] + b"\n"]),
        case("extraction from a pipe", ["/dev/stdin", "-d", "out"], stdin=HOSTILE,
             stdout=[b"Archive:  /dev/stdin\n", b" extracting: out/" + f[EVIL] + b"  \n",
                     b"  out/link<9B>           -> " + f[TARGET] + b"\n"]),
        case("the replace question", ["h.zip", "-d", "out"], stdin=b"N\n",
             setup=existing_output,
             stderr=[b"replace out/" + f[EVIL] + b"? [y]es, [n]o, [A]ll, [N]one, [r]ename: "]),
        ortview("-1", ["-1", "h.zip"], stdout=[f[EVIL] + b"\n" + f[RAW] + b"\n" + f[C0] + b"\n"]),
        ortview("-2", ["-2", "h.zip"], stdout=[f[EVIL] + b"\n" + f[RAW] + b"\n"]),
        ortview("-s", ["-s", "h.zip"], stdout=[b" " + f[EVIL] + b"\n", b" " + f[C0] + b"\n"]),
        ortview("-m", ["-m", "h.zip"], stdout=[b" " + f[EVIL] + b"\n"]),
        ortview("-l", ["-l", "h.zip"], stdout=[b" " + f[EVIL] + b"\n"]),
        ortview("-v", ["-v", "h.zip"],
                stdout=[f[ZIP_COMMENT], b"\n  " + f[EVIL] + b"\n\n  offset",
                        b"comment begins ----------------------------\n" + f[ENTRY_COMMENT]]),
        ortview("-s -h -t", ["-s", "-h", "-t", "h.zip"],
                stdout=[b"Archive:  h.zip\n", b" " + f[C0] + b"\n", b"8 files, "]),
        ortview("-z", ["-z", "h.zip"], stdout=[f[ZIP_COMMENT]]),
    ]


def write_named(name, data):
    def setup(scratch):
        with open(os.path.join(os.fsencode(scratch), name), "wb") as f:
            f.write(data)
    return setup


def both(*setups):
    def setup(scratch):
        for s in setups:
            s(scratch)
    return setup


def shim_env(locpath, **values):
    env = {"LD_PRELOAD": os.path.join(BUILD_DIR, "tests", "io_faults_shim.so"),
           "ASAN_OPTIONS": "verify_asan_link_order=0"}
    env.update(env_for(UTF8, locpath))
    env.update(values)
    return env


def single_cases(locpath):
    env = env_for(UTF8, locpath)
    odd = b"ar<9B>^[[2Jc.zip"
    vanish = shim_env(locpath, ORTEX_TEST_VANISH_DIR=os.fsdecode(b"out/" + DIR[:-1]),
                      ORTEX_TEST_VANISH_AFTER="1")

    def case(what, args, rc, check, files=None, setup=None, case_env=env):
        return Case(what, args, env=case_env, files=files, setup=setup, stdout=None,
                    stderr=None, rc=rc, check=check)

    return [
        case("an archive name with controls, matched by a wildcard", ["ortex", "-t", "ar*.zip"],
             0, shows(UTF8, stdout=[b"Archive:  " + odd + b"\n",
                                    b"No errors detected in compressed data of " + odd + b".\n",
                                    b"2 archives were successfully processed.\n"]),
             setup=both(write_named(ODD_ARCHIVE, PLAIN), write_named(b"ar2.zip", PLAIN))),
        case("ortview -h: the archive line of a wildcard name", ["ortview", "-h", "ar*.zip"],
             0, shows(UTF8, stdout=[b"Archive:  " + odd + b"\n"]),
             setup=write_named(ODD_ARCHIVE, PLAIN)),
        case("the authentication-code error names both",
             ["ortex", "-t", "-P", "SECRET", "aes*.zip"],
             2, shows(UTF8, stdout=[b"error [aes<9B>^[.zip]:  bad authentication code for "
                                    b"sec<9B>^G.txt\n"]),
             setup=write_named(ODD_AES, BAD_CODE)),
        case("a directory whose attributes cannot be set", ["ortex", "-^", "d.zip", "-d", "out"],
             1, shows(UTF8, stderr=[b"warning:  set times/attribs failed for out/dir<9B>^[/\n"]),
             files={"d.zip": VANISHING}, case_env=vanish),
        case("-^ keeps raw names on disk, the lines stay visible",
             ["ortex", "-^", "h.zip", "-d", "out"],
             0, shows(UTF8, stdout=[b" extracting: out/" + SHOWN[UTF8][C0] + b"  \n"],
                      files=[b"out/" + C0, b"out/" + IN_DIR, b"out/" + LINK]),
             files={"h.zip": HOSTILE}),
        case("a pattern with controls that matches nothing",
             ["ortex", "-t", "h.zip", b"no\x1b[2J\xc2\x9b"],
             11, shows(UTF8, stdout=[b"caution: filename not matched:  no^[[2J<9B>\n"]),
             files={"h.zip": HOSTILE}),
        case("a missing part of a split set whose name holds controls",
             ["ortex", "-l", SPLIT + b"001"],
             9, shows(UTF8, stderr=[b"error [s^[[2J<9B>.zip.001]:  part s^[[2J<9B>.zip.002 of "
                                    b"this multi-part archive is missing\n"]),
             setup=both(write_named(SPLIT + b"001", PLAIN[:40]),
                        write_named(SPLIT + b"003", PLAIN[40:]))),
        case("an archive name with controls that is not found", ["ortex", "-l", b"x\x1b[2J\x07"],
             9, shows(UTF8, stderr=[b"cannot find or open x^[[2J^G, x^[[2J^G.zip or "
                                    b"x^[[2J^G.ZIP.\n"])),
    ]


CASES = []
SKIP = None
_locpath, _problem = test_locales.prepare_locales([UTF8, LATIN1])
if _problem:
    SKIP = test_locales.skip_or_fail(_problem)
else:
    for _locale in (UTF8, LATIN1, ASCII):
        CASES += hostile_cases(_locale, _locpath)
    CASES += single_cases(_locpath)
