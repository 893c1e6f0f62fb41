"""Builds the archives of the legacy-method benchmarks, once:

    implode.zip  fourteen implode members (8 KiB dictionary, three trees, and
                 the other variants in turn), about 30 MB compressed
    shrink.zip   fourteen shrink members of the same inputs
    bzip2.zip    about 105 MB of input in bzip2 members (Python zipfile)

Inputs are generated deterministically (text, binary and mixed data, as
zipforge's generator makes them, in 5 MB members); the members are
compressed in parallel, as zipforge's encoders are slow.

--quick makes small ones (four 1 MB members; 10 MB of bzip2 input) for a
quick benchmark run.

Usage: make_legacy_archives.py OUT_DIR [--quick]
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


def member_input(index, member_size=MEMBER_SIZE):
    """Member index of the implode and shrink archives: zipforge's kinds,
    built from blocks so that the generator's speed does not matter."""
    kind = KINDS[index % len(KINDS)]
    rng = random.Random(index)
    block = zipforge.generate(kind, 250_000, index)
    out = bytearray()
    while len(out) < member_size:
        # Shift each copy a little so that copies are not all exact repeats.
        cut = rng.randrange(len(block))
        out += block[cut:] + block[:cut]
        out += rng.randbytes(rng.randrange(1, 4000))
    return bytes(out[:member_size])


def implode_member(index, member_size):
    data = member_input(index, member_size)
    dict_kb, trees = VARIANTS[index % len(VARIANTS)]
    payload, flags = zipforge.implode(data, dict_kb=dict_kb, trees=trees, chain=8)
    return zipforge.Member("m%02d.%s" % (index, KINDS[index % 3]), payload, 6, data=data,
                           flags=flags)


def shrink_member(index, member_size):
    data = member_input(index, member_size)
    return zipforge.Member("m%02d.%s" % (index, KINDS[index % 3]), zipforge.shrink(data), 1,
                           data=data)


def bzip2_input(path, members=11):
    """About 105 MB (members of 10 MB): word text, random bytes and runs,
    in 1 MB pieces."""
    rng = random.Random(12)
    words = zipforge.WORDS
    with zipfile.ZipFile(path, "w", zipfile.ZIP_BZIP2, compresslevel=9) as z:
        for member in range(members):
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
    quick = "--quick" in sys.argv[2:]
    os.makedirs(out, exist_ok=True)
    count = 4 if quick else 14
    jobs = [(index, 1_000_000 if quick else MEMBER_SIZE) for index in range(count)]
    with multiprocessing.Pool(min(6, os.cpu_count() or 1)) as pool:
        if not os.path.exists(os.path.join(out, "shrink.zip")):
            members = pool.starmap(shrink_member, jobs)
            with open(os.path.join(out, "shrink.zip"), "wb") as f:
                f.write(zipforge.write_zip(members))
        if not os.path.exists(os.path.join(out, "implode.zip")):
            members = pool.starmap(implode_member, jobs)
            with open(os.path.join(out, "implode.zip"), "wb") as f:
                f.write(zipforge.write_zip(members))
    if not os.path.exists(os.path.join(out, "bzip2.zip")):
        bzip2_input(os.path.join(out, "bzip2.zip"), 1 if quick else 11)


if __name__ == "__main__":
    main()
