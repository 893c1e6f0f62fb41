"""Builds the archives of the legacy-method benchmarks, once:

    implode.zip  fourteen implode members (8 KiB dictionary, three trees, and
                 the other variants in turn), about 30 MB compressed
    shrink.zip   fourteen shrink members of the same inputs
    bzip2.zip    about 105 MB of input in bzip2 members (Python zipfile)

Inputs are generated deterministically (text, binary and mixed data, as
zipforge's generator makes them, in 5 MB members); the members are
compressed in parallel, as zipforge's encoders are slow.

Usage: make_legacy_archives.py OUT_DIR
"""
import multiprocessing
import os
import random
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools"))
import zipforge  # noqa: E402

MEMBER_SIZE = 5_000_000
KINDS = ["text", "binary", "lzw"]
VARIANTS = [(8, 3), (4, 2), (8, 2), (4, 3)]


def member_input(index):
    """Member index of the implode and shrink archives: zipforge's kinds,
    built from blocks so that the generator's speed does not matter."""
    kind = KINDS[index % len(KINDS)]
    rng = random.Random(index)
    block = zipforge.generate(kind, 250_000, index)
    out = bytearray()
    while len(out) < MEMBER_SIZE:
        # Shift each copy a little so that copies are not all exact repeats.
        cut = rng.randrange(len(block))
        out += block[cut:] + block[:cut]
        out += rng.randbytes(rng.randrange(1, 4000))
    return bytes(out[:MEMBER_SIZE])


def implode_member(index):
    data = member_input(index)
    dict_kb, trees = VARIANTS[index % len(VARIANTS)]
    payload, flags = zipforge.implode(data, dict_kb=dict_kb, trees=trees, chain=8)
    return zipforge.Member("m%02d.%s" % (index, KINDS[index % 3]), payload, 6, data=data,
                           flags=flags)


def shrink_member(index):
    data = member_input(index)
    return zipforge.Member("m%02d.%s" % (index, KINDS[index % 3]), zipforge.shrink(data), 1,
                           data=data)


def bzip2_input(path):
    """About 105 MB: word text, random bytes and runs, in 1 MB pieces."""
    rng = random.Random(12)
    words = zipforge.WORDS
    with zipfile.ZipFile(path, "w", zipfile.ZIP_BZIP2, compresslevel=9) as z:
        for member in range(11):
            pieces = []
            for piece in range(10):
                kind = (member + piece) % 3
                if kind == 0:
                    text = " ".join(rng.choice(words) for _ in range(190_000))
                    pieces.append(text.encode()[:1_000_000])
                elif kind == 1:
                    pieces.append(rng.randbytes(1_000_000))
                else:
                    pieces.append(b"".join(bytes([rng.randrange(256)]) * rng.randrange(1, 300)
                                           for _ in range(7000))[:1_000_000])
            z.writestr("b%02d.bin" % member, b"".join(pieces))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    count = 14
    with multiprocessing.Pool(min(6, os.cpu_count() or 1)) as pool:
        if not os.path.exists(os.path.join(out, "shrink.zip")):
            members = pool.map(shrink_member, range(count))
            with open(os.path.join(out, "shrink.zip"), "wb") as f:
                f.write(zipforge.write_zip(members))
        if not os.path.exists(os.path.join(out, "implode.zip")):
            members = pool.map(implode_member, range(count))
            with open(os.path.join(out, "implode.zip"), "wb") as f:
                f.write(zipforge.write_zip(members))
    if not os.path.exists(os.path.join(out, "bzip2.zip")):
        bzip2_input(os.path.join(out, "bzip2.zip"))


if __name__ == "__main__":
    main()
