"""Seeds for fuzz_extra_blocks: local extra fields with blocks of every
kind the tester knows, good and damaged."""
import os
import struct
import sys
import zlib


def block(block_id, data):
    return struct.pack("<HH", block_id, len(data)) + data


def payload(data, method=8):
    if method == 8:
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        body = c.compress(data) + c.flush()
    else:
        body = data
    return struct.pack("<HI", method, zlib.crc32(data)) + body


def main():
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    attrs = b"attribute data " * 40
    head = struct.pack("<I", len(attrs))
    fields = [
        block(0x0009, head + payload(attrs)),
        block(0x4C41, head + payload(attrs, 0)),
        block(0x334D, head + b"\0" * 10 + payload(attrs)),
        block(0x6542, head + b"\0" + payload(attrs)),
        block(0x7441, head + b"\1" + payload(attrs)),
        block(0x4453, head + b"\0" + payload(attrs)),
        block(0x000C, struct.pack("<I", zlib.crc32(b"\4\0\1\0\2")) + b"\4\0\1\0\2"),
        block(0x0009, head + payload(attrs, 9)) + block(0x5455, b"\1\0\0\0\0"),
    ]
    for i, field in enumerate(fields):
        with open(os.path.join(out, "seed%03d" % i), "wb") as f:
            f.write(field)


if __name__ == "__main__":
    main()
