"""Seeds shared by the fuzz targets of the library-driven decompressors:
member data of each method made with Python's lzma and zipfile modules and
the zstd command, each behind the control byte and the two size bytes of
library_member.h, in both input paths."""
import lzma
import os
import random
import struct
import subprocess
import zipfile


def samples():
    rnd = random.Random(93)
    text = b" ".join(b"seed%d" % (i % 97) for i in range(3000))
    return [b"", b"a", text[:5000], rnd.randbytes(3000), bytes(9000)]


def lzma_member(data):
    compressor = zipfile.LZMACompressor()
    return compressor.compress(data) + compressor.flush()


def member_data(method, data):
    if method == "lzma":
        return [lzma_member(data)]
    if method == "xz":
        return [lzma.compress(data, format=lzma.FORMAT_XZ),
                lzma.compress(data, format=lzma.FORMAT_XZ, check=lzma.CHECK_NONE)]
    frames = []
    for options in ([], ["--no-content-size"], ["--no-check", "-19"]):
        try:
            frames.append(subprocess.run(["zstd", "-q", "-c"] + options, input=data,
                                         stdout=subprocess.PIPE, check=True).stdout)
        except (OSError, subprocess.CalledProcessError):
            pass
    return frames


def write_seeds(method, out):
    os.makedirs(out, exist_ok=True)
    count = 0
    for data in samples():
        for payload in member_data(method, data):
            size = struct.pack("<H", len(data) & 0xFFFF)
            for control in (0x01, 0x00, 0x04, 0x39):
                # LZMA from zipfile carries its end marker (bit 7).
                control |= 0x80 if method == "lzma" else 0
                with open(os.path.join(out, "seed%03d" % count), "wb") as f:
                    f.write(bytes([control]) + size + payload)
                count += 1
