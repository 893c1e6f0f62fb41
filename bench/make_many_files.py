#!/usr/bin/env python3
"""Writes a tree of many small files and a ZIP archive of it.

Deterministic for a given seed: 50,000 files (by default) in three levels
of directories (10 x 10 x 21 leaves), sizes spread evenly from 0 to 6,400
bytes, contents cut from a pool of word-like text so that deflate shrinks
them about as much as ordinary text.  Every file and directory gets the
same fixed time.  The archive holds a directory entry for every directory
followed by its files, deflated (or stored with --stored), with Unix
attributes, as common archivers write them.

Usage: make_many_files.py TREE_DIR OUT.zip [--files N] [--seed S] [--stored]
"""

import argparse
import os
import random
import zipfile

FIXED_TIME = 1_600_000_000  # 2020-09-13 12:26:40 UTC
TOP, MID, LEAF = 10, 10, 21


def text_pool(rng, size):
    syllables = ["ka", "lo", "mer", "tin", "sa", "vu", "re", "dox", "pi", "an", "zu", "el"]
    words = ["".join(rng.choice(syllables) for _ in range(rng.randint(1, 4))) for _ in range(2000)]
    out = []
    length = 0
    while length < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 14))) + "\n"
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def leaf_dirs():
    for a in range(TOP):
        for b in range(MID):
            for c in range(LEAF):
                yield f"top{a:02d}/mid{b:02d}/leaf{c:02d}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tree")
    parser.add_argument("archive")
    parser.add_argument("--files", type=int, default=50000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--stored", action="store_true")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    pool = text_pool(rng, 1 << 20)
    leaves = list(leaf_dirs())
    per_leaf, extra = divmod(args.files, len(leaves))
    method = zipfile.ZIP_STORED if args.stored else zipfile.ZIP_DEFLATED
    stamp = (2020, 9, 13, 12, 26, 40)

    made_dirs = set()
    with zipfile.ZipFile(args.archive, "w", method, allowZip64=True) as archive:
        def add_dir(rel):
            if rel in made_dirs:
                return
            made_dirs.add(rel)
            os.makedirs(os.path.join(args.tree, rel), exist_ok=True)
            info = zipfile.ZipInfo(rel + "/", stamp)
            info.external_attr = (0o40755 << 16) | 0x10
            info.create_system = 3
            archive.writestr(info, b"")

        number = 0
        for index, leaf in enumerate(leaves):
            parts = leaf.split("/")
            for depth in range(1, len(parts) + 1):
                add_dir("/".join(parts[:depth]))
            for _ in range(per_leaf + (1 if index < extra else 0)):
                size = rng.randint(0, 6400)
                start = rng.randint(0, len(pool) - size)
                data = pool[start:start + size]
                rel = f"{leaf}/file{number:05d}.txt"
                number += 1
                path = os.path.join(args.tree, rel)
                with open(path, "wb") as f:
                    f.write(data)
                os.utime(path, (FIXED_TIME, FIXED_TIME))
                info = zipfile.ZipInfo(rel, stamp)
                info.external_attr = 0o100644 << 16
                info.create_system = 3
                info.compress_type = method
                archive.writestr(info, data)
    for rel in sorted(made_dirs, reverse=True):
        os.utime(os.path.join(args.tree, rel), (FIXED_TIME, FIXED_TIME))


if __name__ == "__main__":
    main()
