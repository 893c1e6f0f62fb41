"""Names from DOS and Windows archives under real UTF-8 locales.

Without -O, a UTF-8 locale chooses the DOS code page of archive names by
its language and territory: CP437 for C.UTF-8 and US English, CP850 for
German, CP866 for Russian, CP932 for Japanese.  One archive holds a member
named in each of five code pages (host FAT, no UTF-8 flag), one with the
UTF-8 flag, one with a Unicode Path block and one from a Unix host; every
locale lists, selects and extracts it, and -O, ORTEX and -I override.

Expected names come from Python's codecs: the member's bytes decoded in
the code page in force, or the bytes as stored when that code page cannot
decode them (the program then keeps the stored name, and shows each byte
that starts no UTF-8 character as <XX>).
"""

import os
import struct
import zlib

import cli_support
from cli_support import Case, Contains
from extract_archives import WHEN, member, zipforge
import test_locales

LOCALES = ["C.UTF-8", "en_US.UTF-8", "de_DE.UTF-8", "ru_RU.UTF-8", "ja_JP.UTF-8"]

# The code page each locale stands for when -O is not given.
DEFAULT_CODE_PAGE = {
    "C.UTF-8": "cp437",
    "en_US.UTF-8": "cp437",
    "de_DE.UTF-8": "cp850",
    "ru_RU.UTF-8": "cp866",
    "ja_JP.UTF-8": "cp932",
}

# Member names by the code page they are stored in.  Each uses letters that
# read differently in the other code pages; the CP932 name has trail bytes
# 0x5C (ASCII backslash) in "ソ" and "表" and a directory.
DOS_NAMES = {
    "cp437": "filename_with_æoå.txt",
    "cp850": "Ørsted_São_Tomé.txt",
    "cp852": "Łódź_żółw.txt",
    "cp866": "Привет.txt",
    "cp932": "資料/ソフト表.txt",
}
UTF8_FLAGGED = "naïve_ü.txt"          # general-purpose bit 11
UNICODE_PATH = "Ærø_ünïcode.txt"      # stored in CP850, with a 0x7075 block
UNIX_LATIN1 = "café_unix.txt"         # Unix host, ISO-8859-1 bytes

# A CP932 lead byte and an unused byte CP932 has no character for: the
# whole name stays as stored in every code page that cannot map it.
UNMAPPED = b"\x93\xfa\x80.txt"


def content_of(label):
    return f"member {label}\n".encode()


def build_members():
    members = [member(text.encode(code_page), content_of(code_page), host="dos")
               for code_page, text in DOS_NAMES.items()]
    utf8 = UTF8_FLAGGED.encode()
    members.append(zipforge.Member(utf8, content_of("utf8"), 0, data=content_of("utf8"),
                                   flags=0x800, host="dos", mtime=WHEN))
    stored = UNICODE_PATH.encode("cp850")
    block = zipforge.extra_block(0x7075, bytes([1]) + struct.pack("<I", zlib.crc32(stored))
                                 + UNICODE_PATH.encode())
    members.append(member(stored, content_of("unicode"), host="dos", local_extra=block,
                          central_extra=block))
    members.append(member(UNIX_LATIN1.encode("latin-1"), content_of("unix"), host="unix"))
    return members


MEMBERS = build_members()
ARCHIVE = zipforge.write_zip(MEMBERS)
UNMAPPED_ARCHIVE = zipforge.write_zip([member(UNMAPPED, b"odd\n", host="dos")])


def decoded(raw, code_page):
    """raw in the code page, as UTF-8 bytes; raw itself when undecodable."""
    if code_page is None:
        return raw
    try:
        return raw.decode(code_page).encode()
    except UnicodeDecodeError:
        return raw


def shown_names(oem, iso=None):
    """Names of MEMBERS, in order, as the program shows them (UTF-8 bytes)
    with oem as the DOS code page and iso for Unix names."""
    names = [decoded(text.encode(code_page), oem) for code_page, text in DOS_NAMES.items()]
    names.append(UTF8_FLAGGED.encode())
    names.append(UNICODE_PATH.encode())
    names.append(decoded(UNIX_LATIN1.encode("latin-1"), iso))
    return names


def on_screen(name):
    """name (bytes) as a UTF-8 locale shows it: a byte that starts no valid
    UTF-8 character becomes <XX>."""
    text = name.decode("utf-8", "surrogateescape")
    return "".join(f"<{ord(ch) - 0xDC00:02X}>" if 0xDC80 <= ord(ch) <= 0xDCFF else ch
                   for ch in text).encode()


def listing(names, members=None):
    """The -lqq lines of members (default MEMBERS) shown under names."""
    sizes = [len(m.payload) for m in (members or MEMBERS)]
    return b"".join(b"%9d  2020-01-02 03:04   " % size + on_screen(name) + b"\n"
                    for size, name in zip(sizes, names))


def walk_bytes(top):
    """Every path below top (bytes, relative), with its content for files."""
    found = {}
    top_b = os.fsencode(top)
    for dirpath, dirnames, filenames in os.walk(top_b):
        for n in dirnames:
            found[os.path.relpath(os.path.join(dirpath, n), top_b)] = None
        for n in filenames:
            path = os.path.join(dirpath, n)
            with open(path, "rb") as f:
                found[os.path.relpath(path, top_b)] = f.read()
    return found


def extracted_as(names, contents):
    """Check: out/ holds exactly the files names (bytes) with contents, and
    the directories on their way."""
    want = {}
    for name, data in zip(names, contents):
        parts = name.split(b"/")
        for k in range(1, len(parts)):
            want[b"/".join(parts[:k])] = None
        want[name] = data

    def check(scratch, result):
        got = walk_bytes(os.path.join(scratch, "out"))
        if got == want:
            return []
        return [f"out/: expected {sorted(want.items())!r}\n  got: {sorted(got.items())!r}"]
    return check


CONTENTS = [m.payload for m in MEMBERS]


def env_for(locale_name, locpath, **more):
    env = {"LANG": locale_name, "LOCPATH": locpath}
    env.update(more)
    return env


# A UTF-8 pattern for the member each locale names correctly.
OWN_PATTERN = {
    "C.UTF-8": "filename_with_æoå.txt",
    "en_US.UTF-8": "filename_with_æ*",
    "de_DE.UTF-8": "Ørsted_São_*",
    "ru_RU.UTF-8": "Привет.txt",
    "ja_JP.UTF-8": "資料/ソフト表.txt",
}

# -O beside each locale: a code page other than the locale's own.
OVERRIDES = {
    "C.UTF-8": "CP932",
    "en_US.UTF-8": "CP852",
    "de_DE.UTF-8": "CP866",
    "ru_RU.UTF-8": "CP437",
    "ja_JP.UTF-8": "CP850",
}


def locale_cases(locpath):
    files = {"names.zip": ARCHIVE}
    cases = []
    for loc in LOCALES:
        own = DEFAULT_CODE_PAGE[loc]
        names = shown_names(own)
        cases += [
            Case(f"{loc}: names listed in {own}", ["ortex", "-lqq", "names.zip"],
                 env=env_for(loc, locpath), files=files, stdout=listing(names)),
            Case(f"{loc}: extracted to the names of {own}",
                 ["ortex", "-qq", "names.zip", "-d", "out"],
                 env=env_for(loc, locpath), files=files,
                 check=extracted_as(names, CONTENTS)),
            Case(f"{loc}: a UTF-8 pattern selects the {own} member",
                 ["ortex", "-p", "names.zip", OWN_PATTERN[loc]],
                 env=env_for(loc, locpath), files=files, stdout=content_of(own)),
        ]
        override = OVERRIDES[loc]
        names = shown_names(override.lower())
        cases += [
            Case(f"{loc}: -O {override} replaces {own} in the listing",
                 ["ortex", "-lqq", "-O", override, "names.zip"],
                 env=env_for(loc, locpath), files=files, stdout=listing(names)),
            Case(f"{loc}: -O {override} in ORTEX names the extracted files",
                 ["ortex", "-qq", "names.zip", "-d", "out"],
                 env=env_for(loc, locpath, ORTEX=f"-O {override}"), files=files,
                 check=extracted_as(names, CONTENTS)),
        ]

    # The code page matters to which names a pattern can select.
    kept = [(n, m) for n, m in zip(shown_names("cp850"), MEMBERS)
            if n != "Ørsted_São_Tomé.txt".encode()]
    cases += [
        Case("the Cyrillic name is not found in CP437",
             ["ortex", "-p", "names.zip", "Привет.txt"], env=env_for("C.UTF-8", locpath),
             files=files, stderr="caution: filename not matched:  Привет.txt\n", rc=11),
        Case("-O CP866 finds the Cyrillic name in C.UTF-8",
             ["ortex", "-p", "-O", "CP866", "names.zip", "Привет.txt"],
             env=env_for("C.UTF-8", locpath), files=files, stdout=content_of("cp866")),
        Case("the Japanese name is selected by a wildcard under ja_JP",
             ["ortex", "-p", "names.zip", "資料/*表.txt"], env=env_for("ja_JP.UTF-8", locpath),
             files=files, stdout=content_of("cp932")),
        Case("-x with a UTF-8 pattern leaves out the CP850 member",
             ["ortex", "-lqq", "names.zip", "-x", "Ørsted_São_Tomé.txt"],
             env=env_for("de_DE.UTF-8", locpath), files=files,
             stdout=listing([n for n, _ in kept], [m for _, m in kept])),
    ]

    # Progress lines show the converted names too.
    cases.append(Case(
        "ru_RU: the extraction line shows the Cyrillic name",
        ["ortex", "names.zip", "Привет.txt", "-d", "out"], env=env_for("ru_RU.UTF-8", locpath),
        files=files, stdout=Contains(" extracting: out/Привет.txt")))

    # -I is for Unix names and leaves the DOS code page alone.
    cases.append(Case(
        "ja_JP: -I ISO-8859-1 converts only the Unix name",
        ["ortex", "-lqq", "-I", "ISO-8859-1", "names.zip"], env=env_for("ja_JP.UTF-8", locpath),
        files=files, stdout=listing(shown_names("cp932", iso="latin-1"))))

    # A byte the code page has no character for: the name stays as stored,
    # without a message, on disk, and is listed with the bytes that are no
    # UTF-8 made visible.
    odd = {"odd.zip": UNMAPPED_ARCHIVE}
    cases += [
        Case("ja_JP: a name CP932 cannot map is listed with its stored bytes",
             ["ortex", "-lqq", "odd.zip"], env=env_for("ja_JP.UTF-8", locpath), files=odd,
             stdout=b"        4  2020-01-02 03:04   <93><FA><80>.txt\n"),
        Case("ja_JP: a name CP932 cannot map is extracted as stored",
             ["ortex", "-qq", "odd.zip", "-d", "out"], env=env_for("ja_JP.UTF-8", locpath),
             files=odd, check=extracted_as([UNMAPPED], [b"odd\n"])),
        Case("C.UTF-8: the same bytes are all CP437 letters",
             ["ortex", "-lqq", "odd.zip"], env=env_for("C.UTF-8", locpath), files=odd,
             stdout=b"        4  2020-01-02 03:04   " + UNMAPPED.decode("cp437").encode() + b"\n"),
    ]
    return cases


CASES = []
SKIP = None
_locpath, _problem = test_locales.prepare_locales(LOCALES)
if _problem:
    SKIP = test_locales.skip_or_fail(_problem)
else:
    CASES = locale_cases(_locpath)
