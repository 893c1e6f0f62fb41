# Symbolic links and directory attributes at the end of an archive: links
# made from their placeholder files after every other entry, with their
# messages; placeholders changed in between; empty link entries; link
# entries whose data fail a check; directory attributes deepest first.
import os
import sys

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, HERE)
from cli_support import Case, Contains, Regex  # noqa: E402
from extract_archives import archive, both, file_is, link_member, member, ut_block, zipforge  # noqa: E402
from member_zip import crc, zip_bytes  # noqa: E402
import aes_forge  # noqa: E402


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



# Link entries whose data fail a check become no link: each stays the
# plain file holding what its data decoded to, with the message and status
# of any failed member, and the end of the archive has no link to make.
# The same entries with sound data (or the right password) do become
# links.  The AES cases use counter mode's malleability: one flipped bit
# of the stored target retargets it without the password, and only the
# authentication code tells.
TARGET = b"f.txt"
LINK_ATTRS = 0o120777 << 16
AES_PW = b"aes-pw"
AES_SALT = bytes(range(16))
# A wrong password that passes the 2-byte verifier for this salt (found
# by a search once).
AES_WRONG = b"wrong-94673"
assert aes_forge.keys(AES_WRONG, AES_SALT, 3)[2] == aes_forge.keys(AES_PW, AES_SALT, 3)[2]
TRAD_PW = b"trad-pw"


def flip(data, offset, mask=0x01):
    b = bytearray(data)
    b[offset] ^= mask
    return bytes(b)


def link_entry(**fields):
    return zip_bytes([dict(name="l", data=TARGET, attrs=LINK_ATTRS, **fields)])


AES_GOOD = zip_bytes([dict(aes_forge.entry("l", TARGET, TARGET, AES_PW, AES_SALT, method=0),
                           attrs=LINK_ATTRS)])
# The encrypted target: behind the local header (30 bytes), the name, the
# 0x9901 block (11 bytes), the salt (16) and the verifier (2).
AES_CIPHER = 30 + 1 + 11 + 16 + 2
assert AES_GOOD[AES_CIPHER - 18:AES_CIPHER - 2] == AES_SALT


def aes_plain_with(password):
    """What the stored target decrypts to with password."""
    key = aes_forge.keys(password, AES_SALT, 3)[0]
    cipher = AES_GOOD[AES_CIPHER:AES_CIPHER + len(TARGET)]
    return bytes(a ^ b for a, b in zip(cipher, aes_forge.keystream(key, len(cipher))))


TRAD_GOOD = zipforge.write_zip([zipforge.Member(b"l", TARGET, 0, data=TARGET, mode=0o120777,
                                                password=TRAD_PW)], seed=5)


def trad_passing_wrong_password():
    """A wrong password whose decryption of the 12-byte header (fixed by
    the seed) ends in the check byte, the CRC's high byte, and what the
    stored target decrypts to with it."""
    stored = TRAD_GOOD[30 + 1:30 + 1 + 12 + len(TARGET)]
    for i in range(100000):
        wrong = b"wrong-%d" % i
        plain = zipforge.TraditionalCipher(wrong).decrypt(stored)
        if plain[11] == crc(TARGET) >> 24:
            return wrong, plain[12:]
    raise AssertionError("no wrong password passes the check byte")


TRAD_WRONG, TRAD_WRONG_TEXT = trad_passing_wrong_password()

# A deflate stream that yields the target in a stored block and then
# meets a block of the reserved type: the decoder keeps nothing, so the
# placeholder is empty, too short to be read back.  An imploded target
# with four unused bytes behind its data: the text is whole and its CRC
# matches, but the sizes disagree (a warning).
BROKEN_DEFLATE = bytes([0, len(TARGET), 0, 0xFF - len(TARGET), 0xFF]) + TARGET + bytes([0x07])
IMPLODED, IMPLODE_FLAGS = zipforge.implode(TARGET)[:2]
BAD_CRC = " bad CRC %08x  (should be %08x)\n"
BAD_CODE = ("\nerror [a.zip]:  bad authentication code for out/l\n"
            "    (may instead be incorrect password)\n")

FAILED_LINKS = [
    # label, archive, password, stderr, status, text left in the file
    ("a bad CRC", link_entry(crc=0x12345678), None, BAD_CRC % (crc(TARGET), 0x12345678), 2, TARGET),
    ("a broken deflate stream", link_entry(method=8, payload=BROKEN_DEFLATE), None,
     "\n  error:  invalid compressed data to inflate\nwarning:  symbolic link (out/l) failed\n"
     + BAD_CRC % (0, crc(TARGET)), 2, b""),
    ("imploded data shorter than their stated size",
     link_entry(method=6, flags=IMPLODE_FLAGS, payload=IMPLODED + bytes(4)), None,
     "\n  warning:  %d bytes required to uncompress to 5 bytes;\n"
     "            supposed to require %d bytes.\n" % (len(IMPLODED), len(IMPLODED) + 4), 1, TARGET),
    ("an AES target with one bit flipped", flip(AES_GOOD, AES_CIPHER), AES_PW, BAD_CODE, 2, b"g.txt"),
    ("an AES code with one bit flipped", flip(AES_GOOD, AES_CIPHER + len(TARGET) + 3), AES_PW,
     BAD_CODE, 2, TARGET),
    ("a wrong AES password that passes the verifier", AES_GOOD, AES_WRONG, BAD_CODE, 2,
     aes_plain_with(AES_WRONG)),
    ("a wrong traditional password that passes the check byte", TRAD_GOOD, TRAD_WRONG,
     BAD_CRC % (crc(TRAD_WRONG_TEXT), crc(TARGET)) + "    (may instead be incorrect password)\n", 2,
     TRAD_WRONG_TEXT),
]
for label, data, password, stderr, rc, text in FAILED_LINKS:
    pw = ["-P", password.decode()] if password else []
    CASES.append(Case(f"a link entry with {label} stays a file", ["ortex"] + pw + ["-d", "out", "a.zip"],
                      files={"a.zip": data}, rc=rc, stderr=stderr,
                      stdout=Regex(r"^Archive:  a\.zip\n +\w+ing: out/l +(-> .* )?\n?$"),
                      check=file_is("out/l", text)))

for label, data, password in [("stored", link_entry(), None), ("deflated", link_entry(method=8), None),
                              ("imploded", link_entry(method=6, flags=IMPLODE_FLAGS, payload=IMPLODED), None),
                              ("AES", AES_GOOD, AES_PW), ("traditional", TRAD_GOOD, TRAD_PW)]:
    pw = ["-P", password.decode()] if password else []
    CASES.append(Case(f"a sound {label} link entry becomes a link",
                      ["ortex", "-q"] + pw + ["-d", "out", "a.zip"], files={"a.zip": data},
                      stdout="", stderr="", rc=0, check=is_link("out/l", "f.txt")))
