"""Seeds for fuzz_explode, fuzz_unshrink and fuzz_bzip2: the member data of
the shared fixtures in the target's method (cut to the fuzzer's input
limit), each behind the control byte the target reads.
Usage: legacy_seeds.py METHOD SOURCE_DIR OUT_DIR"""
import bz2
import os
import struct
import sys
import zipfile

LIMIT = 19000


def members(path, method):
    with open(path, "rb") as f:
        blob = f.read()
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            if info.compress_type != method or info.flag_bits & 1:
                continue
            off = info.header_offset
            n, e = struct.unpack("<HH", blob[off + 26:off + 30])
            start = off + 30 + n + e
            yield info.flag_bits, blob[start:start + info.compress_size][:LIMIT]


def main():
    method, source, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    os.makedirs(out, exist_ok=True)
    seeds = []
    for root, _, files in os.walk(os.path.join(source, "tests", "fixtures", "shared")):
        for name in sorted(files):
            if name.lower().endswith(".zip"):
                try:
                    seeds += list(members(os.path.join(root, name), method))
                except (zipfile.BadZipFile, NotImplementedError, struct.error):
                    pass
    if method == 12:
        seeds.append((0, bz2.compress(b"seed text " * 2000)))
    for i, (flags, data) in enumerate(seeds):
        # Variant bits for explode, a middle size, start 0.
        control = ((flags >> 1) & 3) | (2 << 2)
        with open(os.path.join(out, "seed%03d" % i), "wb") as f:
            f.write(bytes([control]) + data)


if __name__ == "__main__":
    main()
