"""Archives with PPMd members (method 98) for the end-to-end cases, made at
test time by 7zz (-mm=PPMd with the order, memory and level asked for),
and hand-changed member data wrapped again with zipforge's writer.

The member data start with two parameter bytes, little-endian: order - 1
in bits 0-3, memory in MiB - 1 in bits 4-11, the restoration method (0
restart, 1 cut off) in bits 12-15.
"""

import os
import random
import shutil
import struct
import subprocess
import zipfile

from library_zip import archive, raw_members, zipforge  # noqa: F401 (archive for the cases)

PPMD = 98


def _text(rnd, size):
    words = ["".join(rnd.choice("etaoinshrdlucmfwypvbgkjqxz") for _ in range(rnd.randint(1, 10)))
             for _ in range(3000)]
    out, n = [], 0
    while n < size:
        line = " ".join(rnd.choice(words) for _ in range(rnd.randint(3, 16))) + ".\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def _varied(rnd, size):
    """Text, little-endian tables, runs and noise in turn: a model fills
    its memory quickly on this."""
    parts, n = [], 0
    while n < size:
        kind = rnd.randrange(4)
        if kind == 0:
            part = _text(rnd, rnd.randint(2000, 20000))
        elif kind == 1:
            part = b"".join(struct.pack("<IH", rnd.randrange(1 << 20), i) for i in range(2000))
        elif kind == 2:
            part = bytes([rnd.randrange(256)]) * rnd.randint(1, 5000)
        else:
            part = rnd.randbytes(rnd.randint(1000, 8000))
        parts.append(part)
        n += len(part)
    return b"".join(parts)[:size]


_rnd = random.Random(98)
SMALL = {
    "text.txt": _text(_rnd, 200000),
    "sub/random.bin": _rnd.randbytes(70000),
    "window.bin": b"0123456789abcdef" * 4096,   # exactly one window
    "one": b"x",
    "empty": b"",
}
# Several MB: with 1 MiB of model memory it fills many times over.
LARGE = {"large.bin": _varied(_rnd, 3 << 20)}


def parameters(payload):
    """(order, memory MiB, restoration method) of PPMd member data."""
    value = payload[0] | payload[1] << 8
    return (value & 15) + 1, ((value >> 4) & 255) + 1, value >> 12


def set_parameters(payload, order, memory_mib, restore):
    value = (order - 1) | (memory_mib - 1) << 4 | restore << 12
    return struct.pack("<H", value) + payload[2:]


def sevenzip(contents, *switches, restore=None):
    """A files={} value: the archive 7zz makes of contents with
    -mm=PPMd and switches; restore, when given, is the restoration method
    its PPMd members must state.  Made once, copied for every case."""
    made = {}

    def write(path):
        if "bytes" not in made:
            inputs = path + ".in"
            for name, data in contents.items():
                target = os.path.join(inputs, name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(data)
            subprocess.run(["7zz", "a", "-tzip", "-mm=PPMd"] + list(switches) + [path]
                           + list(contents), cwd=inputs, check=True, stdout=subprocess.DEVNULL)
            shutil.rmtree(inputs)
            # 7zz stores what does not compress (the random bytes, the
            # empty file); the rest must be PPMd.
            ppmd = [data for info, data in raw_members(path)
                    if info.compress_type == PPMD or aes_method(info.extra) == PPMD]
            assert ppmd, "no PPMd member"
            if restore is not None:
                for data in ppmd:
                    assert parameters(data)[2] == restore, parameters(data)
            with open(path, "rb") as f:
                made["bytes"] = f.read()
        else:
            with open(path, "wb") as f:
                f.write(made["bytes"])
    return write


def aes_method(extra):
    """The method inside an AES member's 0x9901 block, or None."""
    while len(extra) >= 4:
        tag, size = struct.unpack("<HH", extra[:4])
        if tag == 0x9901 and size >= 7:
            return struct.unpack("<H", extra[9:11])[0]
        extra = extra[4 + size:]
    return None


_payloads = {}


def payload_of(data, *switches):
    """The PPMd member data 7zz makes of data (cached)."""
    key = (data, switches)
    if key not in _payloads:
        scratch = "/tmp/ortex-ppmd-%d" % os.getpid()
        os.makedirs(scratch, exist_ok=True)
        try:
            with open(os.path.join(scratch, "m"), "wb") as f:
                f.write(data)
            path = os.path.join(scratch, "m.zip")
            subprocess.run(["7zz", "a", "-tzip", "-mm=PPMd"] + list(switches) + [path, "m"],
                           cwd=scratch, check=True, stdout=subprocess.DEVNULL)
            (info, payload), = raw_members(path)
            assert info.compress_type == PPMD
            _payloads[key] = payload
        finally:
            shutil.rmtree(scratch)
    return _payloads[key]


def member(name, payload, data, **more):
    return zipforge.Member(name, payload, PPMD, data=data, version_needed=more.pop("need", 63),
                           **more)


def listed(path):
    with zipfile.ZipFile(path) as z:
        return [i.filename for i in z.infolist()]
