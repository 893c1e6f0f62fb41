#!/usr/bin/env python3
"""The folders of src/ form layers, read bottom-up: a file may include
headers of its own folder and of the folders in lower layers, and of the
other folders of its own layer, never of a higher layer.

    core, util                 the run-state record, shared types, helpers
    console                    messages, pager, terminal
    archive, codecs, crypt     reading archives, decompressing, decrypting
    extract, listing           the two kinds of work on an archive
    cli                        start-up, options, the driver

Exits 1 and names every include that goes upward."""
import os
import re
import sys

LAYERS = [["core", "util"], ["console"], ["archive", "codecs", "crypt"],
          ["extract", "listing"], ["cli"]]
LEVEL = {folder: i for i, layer in enumerate(LAYERS) for folder in layer}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)


def upward_includes(src):
    found = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in LEVEL:
            found.append(f"src/{folder}/: a folder outside the layers")
            continue
        for name in sorted(os.listdir(path)):
            with open(os.path.join(path, name), encoding="utf-8") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                if target not in LEVEL:
                    found.append(f"src/{folder}/{name}: includes from unknown folder {target}/")
                elif LEVEL[target] > LEVEL[folder]:
                    found.append(f"src/{folder}/{name}: includes {target}/, a higher layer")
    return found


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
    found = upward_includes(src)
    for line in found:
        print(line)
    print("layout: " + ("every include goes down or sideways" if not found
                        else f"{len(found)} upward includes"))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
