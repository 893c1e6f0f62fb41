"""Seeds for fuzz_aes_archive: AES archives with the password "fuzz-pw":
from 7zz (AE-2, each key strength, stored and deflated, several members)
and bsdtar (AE-1 with data descriptors), when they are installed, and
members made with tests/cli/aes_forge.py (bytes behind a deflate stream,
an empty member), each behind the control bytes of -t, -p and -t without
overlap detection."""
import os
import shutil
import subprocess
import sys
import tempfile
import zlib

PASSWORD = "fuzz-pw"
TEXT = b"".join(b"line %d of the AES member\n" % i for i in range(400))
FILES = {"a.txt": TEXT, "b.bin": bytes(range(256)) * 4, "c.txt": b"tiny\n"}


def tool(command):
    work = tempfile.mkdtemp(prefix="ortex-aes-seed-")
    try:
        for name, data in FILES.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        out = os.path.join(work, "out.zip")
        subprocess.run([out if w == "OUT" else w for w in command] + sorted(FILES), cwd=work,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()
    except (OSError, subprocess.CalledProcessError):
        return None
    finally:
        shutil.rmtree(work)


def archives(source):
    sys.path.insert(0, os.path.join(source, "tests", "cli"))
    import aes_forge  # noqa: E402
    from member_zip import zip_bytes  # noqa: E402
    out = []
    for strength in (128, 192, 256):
        for extra in ([], ["-mx0"]):
            out.append(tool(["7zz", "a", "-tzip", "-p" + PASSWORD, "-mem=AES%d" % strength]
                            + extra + ["OUT"]))
    for bits in (128, 256):
        out.append(tool(["bsdtar", "--format", "zip", "--options", "zip:encryption=aes%d" % bits,
                         "--passphrase", PASSWORD, "-cf", "OUT"]))
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    deflated = c.compress(TEXT) + c.flush()
    pw = PASSWORD.encode()
    out.append(zip_bytes([
        aes_forge.entry("f.txt", TEXT, deflated + b"behind the stream", pw, bytes(range(16))),
        aes_forge.entry("g.txt", TEXT[:100], TEXT[:100], pw, bytes(range(8)), method=0,
                        version=1, strength=1),
        aes_forge.entry("e.txt", b"", b"", pw, bytes(range(12)), method=0, strength=2),
    ]))
    return [a for a in out if a is not None]


if __name__ == "__main__":
    os.makedirs(sys.argv[2], exist_ok=True)
    n = 0
    for data in archives(sys.argv[1]):
        for control in (b"\x00", b"\x02", b"\x04"):
            with open(os.path.join(sys.argv[2], "seed%03d" % n), "wb") as f:
                f.write(control + data)
            n += 1
