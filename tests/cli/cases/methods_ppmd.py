# PPMd members (method 98): archives that 7zz writes at several orders,
# memory sizes and levels (both restoration methods, and members that fill
# their model's memory many times over), plain and encrypted, are tested,
# extracted and piped, and the bytes compared with the inputs and with what
# 7zz and bsdtar extract; damaged, cut, lying and too-large members fail
# with their messages while the other entries go on.
import os
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from cli_support import Case, Contains, Regex, files_below  # noqa: E402
from ppmd_zip import (LARGE, SMALL, archive, listed, member, parameters,  # noqa: E402
                      payload_of, set_parameters, sevenzip)

PASSWORD = "ppmd secret"
TEXT = SMALL["text.txt"]

# (label, contents, archive writer, password or None, peers to compare
# with; bsdtar reads the parameters of encrypted PPMd members without
# decrypting them, so only 7zz serves there)
GOOD = [
    ("default level", SMALL, sevenzip(SMALL), None),
    ("order 2, 1 MiB", SMALL, sevenzip(SMALL, "-mo=2", "-mmem=1m"), None),
    ("order 16, 16 MiB, -mx=9 (cut off)", SMALL,
     sevenzip(SMALL, "-mo=16", "-mmem=16m", "-mx=9", restore=1), None),
    ("-mx=1 (restart)", SMALL, sevenzip(SMALL, "-mx=1", restore=0), None),
    ("-mx=7 (cut off)", SMALL, sevenzip(SMALL, "-mx=7", restore=1), None),
    # 3 MiB of varied data through 1 MiB of model memory: the model is
    # restarted, or cut back, many times.
    ("memory full, order 6, restart", LARGE,
     sevenzip(LARGE, "-mo=6", "-mmem=1m", "-mx=5", restore=0), None),
    ("memory full, order 16, cut off", LARGE,
     sevenzip(LARGE, "-mo=16", "-mmem=1m", "-mx=9", restore=1), None),
    ("memory full, order 4, 2 MiB, cut off", LARGE,
     sevenzip(LARGE, "-mo=4", "-mmem=2m", "-mx=9", restore=1), None),
    ("AES-256", SMALL, sevenzip(SMALL, "-mem=AES256", "-p" + PASSWORD), PASSWORD, ("7zz",)),
    ("traditional encryption", SMALL, sevenzip(SMALL, "-mem=ZipCrypto", "-p" + PASSWORD),
     PASSWORD, ("7zz",)),
]


def password_words(password):
    return ["-P", password] if password else []


def tested_all(scratch, result):
    names = [n for n in listed(os.path.join(scratch, "x.zip")) if not n.endswith("/")]
    want = "Archive:  x.zip\n" + "".join("    testing: %-22s   OK\n" % n for n in names)
    want += "No errors detected in compressed data of x.zip.\n"
    got = result.stdout.decode()
    return [] if got == want else ["-t output: %r" % got]


def extracted_like_peers(contents, password, peer_names):
    def check(scratch, result):
        ours = files_below(os.path.join(scratch, "out"))
        problems = [] if ours == contents else ["extracted files differ from the inputs"]
        archive_path = os.path.join(scratch, "x.zip")
        peers = [("7zz", ["7zz", "x", "-y", "-o" + os.path.join(scratch, "7zz")]
                  + (["-p" + password] if password else []) + [archive_path]),
                 ("bsdtar", ["bsdtar", "-xf", archive_path, "-C", os.path.join(scratch, "bsdtar")]
                  + (["--passphrase", password] if password else []))]
        for peer, argv in peers:
            if peer not in peer_names:
                continue
            os.makedirs(os.path.join(scratch, peer), exist_ok=True)
            subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
            theirs = files_below(os.path.join(scratch, peer))
            if theirs != ours:
                problems.append("%s extracts other bytes: %s" % (
                    peer, sorted(n for n in set(ours) | set(theirs) if ours.get(n) != theirs.get(n))))
        return problems
    return check


def piped_in_order(contents):
    def check(scratch, result):
        want = b"".join(contents[n] for n in listed(os.path.join(scratch, "x.zip")) if n in contents)
        return [] if result.stdout == want else ["-p output differs"]
    return check


CASES = []
for label, contents, writer, password, *peer_names in GOOD:
    peer_names = peer_names[0] if peer_names else ("7zz", "bsdtar")
    words = password_words(password)
    CASES += [
        Case("PPMd " + label + ": -t", ["ortex", "-t"] + words + ["x.zip"],
             files={"x.zip": writer}, stdout=None, check=tested_all),
        Case("PPMd " + label + ": extracted like 7zz and bsdtar",
             ["ortex", "-q"] + words + ["x.zip", "-d", "out"], files={"x.zip": writer},
             check=extracted_like_peers(contents, password, peer_names)),
        Case("PPMd " + label + ": -p", ["ortex", "-p"] + words + ["x.zip"],
             files={"x.zip": writer}, stdout=None, check=piped_in_order(contents)),
    ]

# The listings name the method.
CASES += [
    Case("PPMd in the verbose listing", ["ortex", "-v", "x.zip"],
         files={"x.zip": GOOD[0][2]}, stdout=Regex(r"\n +200000  PPMd +\d+ +\d+% .* text\.txt\n")),
    Case("PPMd in Ortview's short and verbose forms", ["ortview", "x.zip", "text.txt"],
         files={"x.zip": GOOD[0][2]}, stdout=Regex(r" 200000 \S\S ppmd .* text\.txt\n")),
    Case("PPMd-ed in Ortview's verbose report", ["ortview", "-v", "x.zip", "text.txt"],
         files={"x.zip": GOOD[0][2]},
         stdout=Contains("  compression method:                             PPMd-ed\n")),
    Case("PPMd progress word when extracting", ["ortex", "x.zip", "text.txt"],
         files={"x.zip": GOOD[0][2]},
         stdout="Archive:  x.zip\n   decoding: text.txt                \n"),
]


# ---- Bad members: each archive holds the bad member and then a good one ----

AFTER_DATA = b"still here\n" * 40
AFTER = member("after.txt", payload_of(AFTER_DATA), AFTER_DATA)
AFTER_OK = "    testing: after.txt                OK\n"
PAYLOAD = payload_of(TEXT, "-mo=6", "-mmem=16m")
ORDER, MEMORY, RESTORE = parameters(PAYLOAD)


def bad(payload, data=TEXT, **more):
    return archive(member("bad.bin", payload, data, **more), AFTER)


def flip(payload, where):
    position = where % len(payload)
    return payload[:position] + bytes([payload[position] ^ 0xFF]) + payload[position + 1:]


INVALID = ("Archive:  t.zip\n    testing: bad.bin                 \n"
           "  error:  invalid compressed data to decode PPMd\n" + AFTER_OK +
           "At least one error was detected in t.zip.\n")
# Damage the decoder cannot see (it has no check of its own) shows in the CRC.
INVALID_OR_CRC = Regex(r"testing: bad.bin +(\n  error:  invalid compressed data to decode PPMd"
                       r"| bad CRC [0-9a-f]{8}  \(should be [0-9a-f]{8}\))\n" + AFTER_OK)

for label, payload in [
        ("cut in half", PAYLOAD[:len(PAYLOAD) // 2]),
        ("cut 16 bytes short", PAYLOAD[:-16]),
        ("parameters only", PAYLOAD[:2]),
        ("parameters and half the range coder's start", PAYLOAD[:4]),
        ("one byte", PAYLOAD[:1]),
        ("no data at all", b""),
        ("order 1", set_parameters(PAYLOAD, 1, MEMORY, RESTORE)),
        ("restoration method 2", set_parameters(PAYLOAD, ORDER, MEMORY, 2)),
        ("restoration method 15", set_parameters(PAYLOAD, ORDER, MEMORY, 15)),
        ("range coder starting with four 0xFF bytes", PAYLOAD[:2] + b"\xff" * 4 + PAYLOAD[6:]),
]:
    CASES.append(Case("PPMd " + label, ["ortex", "-t", "t.zip"], files={"t.zip": bad(payload)},
                      rc=2, stdout=INVALID))

# (The last bytes of the range coder's flush may decode to the same
# symbols when damaged; they are left out.)
for where in (2, 3, 6, 100, len(PAYLOAD) // 2, -40):
    CASES.append(Case("PPMd damaged at byte %d" % where, ["ortex", "-t", "t.zip"],
                      files={"t.zip": bad(flip(PAYLOAD, where))}, rc=2, stdout=INVALID_OR_CRC))

CASES += [
    # A declared size beyond the coded symbols runs the decoder past the
    # data's end (or into the end mark): invalid data, not a hang.
    Case("PPMd declared size larger than the data", ["ortex", "-t", "t.zip"],
         files={"t.zip": bad(PAYLOAD, TEXT + b"and then some more text " * 2000)}, rc=2,
         stdout=INVALID_OR_CRC),
    # Data that make more than the declared size: the bytes up to it go
    # out, and the member is invalid, as in every method.
    Case("PPMd declared size smaller than the data", ["ortex", "-p", "t.zip", "bad.bin"],
         files={"t.zip": bad(PAYLOAD, TEXT[:1000])}, stdout=TEXT[:1000].decode(), rc=2,
         stderr="  error:  invalid compressed data to decode PPMd bad.bin\n"),
    Case("PPMd declared size 0 with data", ["ortex", "-t", "t.zip"],
         files={"t.zip": bad(PAYLOAD, b"")}, rc=2,
         stdout="Archive:  t.zip\n    testing: bad.bin                 \n"
         "  error:  invalid compressed data to decode PPMd\n" + AFTER_OK
         + "At least one error was detected in t.zip.\n"),
    Case("-q names the entry of invalid PPMd data", ["ortex", "-tq", "t.zip"],
         files={"t.zip": bad(PAYLOAD[:100])}, rc=2,
         stdout="  error:  invalid compressed data to decode PPMd bad.bin\n"
         "At least one error was detected in t.zip.\n"),
    Case("extracting invalid PPMd data reports and goes on", ["ortex", "t.zip"],
         files={"t.zip": bad(PAYLOAD[:1000])}, rc=2,
         stdout="Archive:  t.zip\n   decoding: bad.bin                 "
         "   decoding: after.txt               \n",
         stderr=Regex(r"\A\n  error:  invalid compressed data to decode PPMd\n"
                      r" bad CRC [0-9a-f]{8}  \(should be %08x\)\n\Z"
                      % (zlib.crc32(TEXT) & 0xFFFFFFFF))),
]


# ---- Model memory over the limit ----

def too_large(need):
    return ("Archive:  t.zip\n    testing: bad.bin                 \n"
            "  error:  bad.bin needs a %d MiB model to decode PPMd (the limit is 128 MiB)\n"
            % need + AFTER_OK + "At least one error was detected in t.zip.\n")


CASES += [
    # More memory than the encoder had decodes the same while the model
    # never fills it.
    Case("PPMd model of 128 MiB is decoded", ["ortex", "-tq", "t.zip"],
         files={"t.zip": bad(set_parameters(PAYLOAD, ORDER, 128, RESTORE))},
         stdout="No errors detected in compressed data of t.zip.\n"),
    Case("PPMd model of 129 MiB", ["ortex", "-t", "t.zip"],
         files={"t.zip": bad(set_parameters(PAYLOAD, ORDER, 129, RESTORE))}, rc=2,
         stdout=too_large(129)),
    Case("PPMd model of 256 MiB", ["ortex", "-t", "t.zip"],
         files={"t.zip": bad(set_parameters(PAYLOAD, ORDER, 256, RESTORE))}, rc=2,
         stdout=too_large(256)),
    Case("PPMd too large when extracting leaves no file", ["ortex", "t.zip"],
         files={"t.zip": bad(set_parameters(PAYLOAD, ORDER, 256, RESTORE))}, rc=2,
         stdout="Archive:  t.zip\n   decoding: bad.bin                 "
         "   decoding: after.txt               \n",
         stderr="\n  error:  bad.bin needs a 256 MiB model to decode PPMd (the limit is 128 MiB)\n",
         check=lambda d, r: [] if sorted(os.listdir(d)) == ["after.txt", "t.zip"]
         else ["files: %s" % sorted(os.listdir(d))]),
    # A smaller member after a larger one reuses the model's memory; a
    # larger one after a smaller gets more.
    Case("PPMd members of different memory sizes in turn", ["ortex", "-tq", "t.zip"],
         files={"t.zip": archive(
             member("a", payload_of(TEXT, "-mo=6", "-mmem=16m"), TEXT),
             member("b", payload_of(TEXT, "-mo=3", "-mmem=1m"), TEXT),
             member("c", payload_of(TEXT, "-mo=8", "-mmem=32m"), TEXT))},
         stdout="No errors detected in compressed data of t.zip.\n"),
    Case("PPMd version 6.3 admitted, above refused", ["ortex", "-t", "t.zip"],
         files={"t.zip": archive(member("new.bin", PAYLOAD, TEXT, need=64), AFTER)}, rc=81,
         stdout="Archive:  t.zip\n"
         "   skipping: new.bin                 need PK compat. v6.4 (can do v6.3)\n"
         + AFTER_OK + "No errors detected in t.zip for the 1 file tested.\n"
         "1 file skipped because of unsupported compression or encoding.\n"),
]
