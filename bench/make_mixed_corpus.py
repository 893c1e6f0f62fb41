#!/usr/bin/env python3
"""Writes a tree of files of mixed kinds, the same on every machine.

The benchmark corpus has to be the same wherever it is made, so it is made
from a seeded generator rather than from the machine's own files.  Its
members imitate what archives hold: prose and log-like text, program
source, structured binary records (small integers that change slowly, as
in tables and object files), machine-code-like bytes (a skewed byte
distribution with recurring snippets), incompressible bytes (already
compressed data) and long runs.  Sizes spread from a few hundred bytes
to a few MiB on a logarithmic scale.  Every file gets the same fixed time.

Usage: make_mixed_corpus.py TREE_DIR [--mebibytes N] [--seed S]
"""

import argparse
import array
import math
import os
import random

FIXED_TIME = 1_600_000_000
POOL_SIZE = 4 << 20

# Share of the total per kind.
KINDS = [("text", 0.30), ("source", 0.20), ("records", 0.25), ("code", 0.12),
         ("random", 0.05), ("runs", 0.08)]


def words(rng, count, letters="etaoinshrdlucmfwypvbgkjqxz"):
    return ["".join(rng.choice(letters) for _ in range(rng.randint(1, 10))) for _ in range(count)]


def text_pool(rng):
    vocabulary = words(rng, 6000)
    out, size = [], 0
    while size < POOL_SIZE:
        if rng.random() < 0.3:
            line = "2024-%02d-%02d %02d:%02d:%02d [%s] %s\n" % (
                rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59),
                rng.randint(0, 59), rng.choice(("INFO", "WARN", "DEBUG", "ERROR")),
                " ".join(rng.choice(vocabulary) for _ in range(rng.randint(3, 12))))
        else:
            line = " ".join(rng.choice(vocabulary) for _ in range(rng.randint(4, 16))) + ".\n"
        out.append(line)
        size += len(line)
    return "".join(out).encode()[:POOL_SIZE]


def source_pool(rng):
    names = words(rng, 800, "abcdefghijklmnopqrstuvwxyz_")
    keywords = ["if", "for", "while", "return", "int", "const", "static", "struct", "else", "unsigned"]
    out, size, depth = [], 0, 1
    while size < POOL_SIZE:
        pick = rng.random()
        if pick < 0.1:
            line = "%s %s(%s) {\n" % (rng.choice(keywords), rng.choice(names), ", ".join(
                rng.choice(names) for _ in range(rng.randint(0, 3))))
            depth = min(depth + 1, 6)
        elif pick < 0.2 and depth > 1:
            line = "}\n"
            depth -= 1
        elif pick < 0.3:
            line = "// %s %s %s\n" % (rng.choice(names), rng.choice(names), rng.choice(names))
        else:
            line = "%s = %s(%s, %d);\n" % (rng.choice(names), rng.choice(names), rng.choice(names),
                                           rng.randint(0, 4096))
        line = "    " * depth + line
        out.append(line)
        size += len(line)
    return "".join(out).encode()[:POOL_SIZE]


def records_pool(rng):
    # Records of four 32-bit fields: a counter, a slowly drifting value, a
    # small code and a flag word.
    values = array.array("I")
    drift = 1000
    for i in range(POOL_SIZE // 16):
        drift = max(0, drift + rng.randint(-3, 3))
        values.extend((i, drift, rng.randint(0, 15), 1 << rng.randint(0, 7)))
    return values.tobytes()[:POOL_SIZE]


def code_pool(rng):
    common = list(range(256))
    weights = [1.0 / (1 + (b % 64)) for b in common]
    snippets = [bytes(rng.choices(common, weights, k=rng.randint(4, 24))) for _ in range(400)]
    out, size = [], 0
    while size < POOL_SIZE:
        piece = rng.choice(snippets) if rng.random() < 0.5 else bytes(rng.choices(common, weights, k=16))
        out.append(piece)
        size += len(piece)
    return b"".join(out)[:POOL_SIZE]


def random_pool(rng):
    return rng.randbytes(POOL_SIZE)


def runs_pool(rng):
    out, size = [], 0
    while size < POOL_SIZE:
        piece = bytes([rng.randint(0, 255)]) * rng.randint(1, 4000)
        out.append(piece)
        size += len(piece)
    return b"".join(out)[:POOL_SIZE]


POOLS = {"text": text_pool, "source": source_pool, "records": records_pool, "code": code_pool,
         "random": random_pool, "runs": runs_pool}


def file_size(rng, limit):
    # Log-uniform from 256 bytes to 4 MiB, never above what is left.
    return min(limit, int(math.exp(rng.uniform(math.log(256), math.log(4 << 20)))))


def make_corpus(tree, total_bytes, seed=1):
    rng = random.Random(seed)
    os.makedirs(tree, exist_ok=True)
    written = 0
    number = 0
    for kind, share in KINDS:
        pool = POOLS[kind](random.Random(f"{seed}-{kind}"))
        budget = int(total_bytes * share)
        while budget > 0:
            size = file_size(rng, budget)
            start = rng.randint(0, len(pool) - min(size, len(pool)))
            data = pool[start:start + size]
            while len(data) < size:  # files larger than the pool repeat it, shifted
                data += pool[rng.randint(0, len(pool) - 1):][:size - len(data)]
            directory = os.path.join(tree, kind, "%02d" % (number % 16))
            os.makedirs(directory, exist_ok=True)
            path = os.path.join(directory, "%s%05d.dat" % (kind, number))
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (FIXED_TIME, FIXED_TIME))
            number += 1
            budget -= size
            written += size
    return number, written


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tree")
    parser.add_argument("--mebibytes", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    count, size = make_corpus(args.tree, args.mebibytes << 20, args.seed)
    print("%s: %d files, %.1f MB" % (args.tree, count, size / 1e6))


if __name__ == "__main__":
    main()
