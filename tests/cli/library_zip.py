"""Archives with LZMA (14), XZ (95) and Zstandard (93) members for the
end-to-end cases, made at test time: by 7zz and Python's zipfile, and by
wrapping the zstd command's frames (or hand-changed streams) with
zipforge's writer.
"""

import lzma
import os
import random
import shutil
import struct
import subprocess
import zipfile
import zlib

from extract_archives import archive, zipforge  # noqa: F401 (archive for the cases)

LZMA, ZSTD, XZ = 14, 93, 95


def _contents():
    rnd = random.Random(13)
    words = ["".join(rnd.choice("etaoinshrdlucmfwyp") for _ in range(rnd.randint(1, 9)))
             for _ in range(800)]
    text = "".join(" ".join(rnd.choice(words) for _ in range(rnd.randint(3, 14))) + ".\n"
                   for _ in range(6000)).encode()
    runs = b"".join(bytes([rnd.randrange(256)]) * rnd.randint(1, 300) for _ in range(2500))
    return {
        "text.txt": text,                       # several windows of text
        "sub/random.bin": rnd.randbytes(70000),  # incompressible, one window and a bit
        "window.bin": b"0123456789abcdef" * 4096,  # exactly one window
        "runs.bin": runs,
        "empty": b"",
    }


# The members' contents, by name, in the order they are added.
CONTENTS = _contents()


def write_inputs(directory):
    for name, data in CONTENTS.items():
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def tool_zip(*command):
    """A files={} value: the archive an outside tool makes of CONTENTS
    (command with OUT standing for the archive's path)."""
    def write(path):
        inputs = path + ".in"
        write_inputs(inputs)
        argv = [path if word == "OUT" else word for word in command]
        subprocess.run(argv + list(CONTENTS), cwd=inputs, check=True, stdout=subprocess.DEVNULL)
        shutil.rmtree(inputs)
    return write


def python_lzma_zip(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_LZMA) as z:
        for name, data in CONTENTS.items():
            z.writestr(name, data)


def zstd(data, *options):
    """zstd frames of data; the command states the content size unless
    --no-content-size is given."""
    return subprocess.run(["zstd", "-q", "-c"] + list(options), input=data, check=True,
                          stdout=subprocess.PIPE).stdout


def lzma_payload(data):
    """Member data of method 14 as Python's zipfile writes them: the 4-byte
    header, the 5 property bytes and a stream with its end marker."""
    compressor = zipfile.LZMACompressor()
    return compressor.compress(data) + compressor.flush()


def xz_payload(data, dict_size=1 << 20):
    return lzma.compress(data, format=lzma.FORMAT_XZ,
                         filters=[{"id": lzma.FILTER_LZMA2, "dict_size": dict_size}])


def member(name, payload, method, data, **more):
    flags = more.pop("flags", 0x0002 if method == LZMA else 0)
    return zipforge.Member(name, payload, method, data=data, flags=flags,
                           version_needed=more.pop("need", 63), **more)


def raw_members(path):
    """(ZipInfo, member data as stored) of every member of an archive."""
    out = []
    with open(path, "rb") as f:
        blob = f.read()
    for info in zipfile.ZipFile(path).infolist():
        start = info.header_offset
        name_length, extra_length = struct.unpack("<HH", blob[start + 26:start + 30])
        data_start = start + 30 + name_length + extra_length
        out.append((info, blob[data_start:data_start + info.compress_size]))
    return out


def set_lzma_dictionary(payload, size):
    """The LZMA member data with another dictionary size in its properties;
    a larger dictionary decodes the same stream to the same bytes."""
    return payload[:5] + struct.pack("<I", size) + payload[9:]


def set_xz_dictionary(payload, code):
    """The .xz stream with the LZMA2 dictionary byte of its first block
    header set to code (size (2 | code & 1) << (code // 2 + 11)), the
    header's CRC-32 made right again."""
    header_start = 12
    header_size = (payload[header_start] + 1) * 4
    header = bytearray(payload[header_start:header_start + header_size])
    # Flags 0 (one filter, no sizes): filter ID 0x21, 1 property byte.
    assert header[1] == 0 and header[2:4] == b"\x21\x01", header.hex()
    header[4] = code
    header[-4:] = struct.pack("<I", zlib.crc32(bytes(header[:-4])))
    return payload[:header_start] + bytes(header) + payload[header_start + header_size:]


def set_zstd_window_log(frame, window_log, mantissa=0):
    """A frame without content size (so not single-segment) with its window
    descriptor set to 2^window_log plus mantissa eighths of that."""
    descriptor = frame[4]
    assert descriptor & 0x20 == 0, "single-segment frame"
    return frame[:5] + bytes([(window_log - 10) << 3 | mantissa]) + frame[6:]


def skippable_frame(data):
    return struct.pack("<II", 0x184D2A53, len(data)) + data


def flip(payload, where):
    """payload with the byte at where (negative: from the end) inverted."""
    position = where % len(payload)
    return payload[:position] + bytes([payload[position] ^ 0xFF]) + payload[position + 1:]
