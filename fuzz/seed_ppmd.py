"""Seeds for fuzz_ppmd: PPMd member data that 7zz makes of the shared
samples (library_seeds.py) at several orders, memory sizes and both
restoration methods (1 MiB and order 16 fill the memory of the larger
samples), each behind the control byte and the two size bytes of
library_member.h, in both input paths.  Without 7zz, parameter bytes
alone with a few coded bytes serve."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from library_seeds import samples  # noqa: E402

SWITCHES = [["-mo=2", "-mmem=1m"], ["-mo=6", "-mmem=4m"], ["-mo=16", "-mmem=1m", "-mx=9"],
            ["-mx=1"], ["-mx=7"]]


def payloads(data):
    if not data or shutil.which("7zz") is None:
        return [struct.pack("<H", 5 | 0 << 4 | 1 << 12) + bytes(8)]
    out = []
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "m"), "wb") as f:
            f.write(data)
        for switches in SWITCHES:
            path = os.path.join(scratch, "m.zip")
            if os.path.exists(path):
                os.unlink(path)
            subprocess.run(["7zz", "a", "-tzip", "-mm=PPMd"] + switches + [path, "m"],
                           cwd=scratch, check=True, stdout=subprocess.DEVNULL)
            with open(path, "rb") as f:
                blob = f.read()
            info = zipfile.ZipFile(path).infolist()[0]
            if info.compress_type != 98:
                continue
            start = info.header_offset
            name_length, extra_length = struct.unpack("<HH", blob[start + 26:start + 30])
            at = start + 30 + name_length + extra_length
            out.append(blob[at:at + info.compress_size])
    return out


def main(out):
    os.makedirs(out, exist_ok=True)
    count = 0
    for data in samples():
        size = struct.pack("<H", len(data) & 0xFFFF)
        for payload in payloads(data):
            for control in (0x01, 0x00, 0x04, 0x39):
                with open(os.path.join(out, "seed%03d" % count), "wb") as f:
                    f.write(bytes([control]) + size + payload)
                count += 1


main(sys.argv[2])
