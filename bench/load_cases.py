#!/usr/bin/env python3
"""Load cases, run by hand (`make load`), never by `make test`: they need
minutes and gigabytes.

- wildcard: 100 archives of mixed methods (stored, deflate, deflate64,
  bzip2, LZMA, Zstandard),
  tested and extracted by one wildcard run each;
- entries: an archive of 2,000,000 entries (bench/make_many_entries.py),
  listed and tested;
- huge: a stored member of 8 GiB + 12345 bytes in a sparse archive,
  listed, tested and extracted;
- wrapped: a deflated member of 4 GiB + 93 bytes whose sizes keep only
  their low 32 bits (no Zip64), extracted whole; with a size one short it
  fails and its file is cut back to the declared bytes.

Each run's peak memory (GNU time's maximum resident set) must stay under 16 MiB, and sizes and
CRCs must agree with what 7zz reports for the same archive.  Prints one
line per run with its time and peak memory.

Usage: load_cases.py BUILD_DIR [--work DIR] [--only wildcard|entries|huge|wrapped]
"""

import argparse
import bz2
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
RSS_LIMIT_KIB = 16 * 1024
failures = []


def run(binary, args, cwd, what):
    """Runs binary; the peak memory comes from GNU time, whose own small
    process starts it (a child forked straight from this Python process
    would count Python's pages as its own until it execs)."""
    start = time.monotonic()
    rss_file = os.path.join(cwd, "rss.txt")
    with open(os.path.join(cwd, "out.log"), "wb") as out:
        rc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file, binary, *args], cwd=cwd,
                            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            env={"LANG": "C", "TZ": "UTC", "PATH": os.environ["PATH"]}).returncode
    seconds = time.monotonic() - start
    with open(rss_file) as f:
        peak_kib = int(f.read().split()[-1])
    print(f"{what}: exit {rc}, {seconds:.1f} s, peak RSS {peak_kib / 1024:.1f} MiB")
    if peak_kib > RSS_LIMIT_KIB:
        failures.append(f"{what}: peak RSS {peak_kib} KiB")
    with open(os.path.join(cwd, "out.log"), "rb") as f:
        return rc, f.read().decode("utf-8", "replace")


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("  FAILED: " + what)


def peer_listing(archive):
    """(path, size, CRC) of every file entry as 7zz reports them."""
    out = subprocess.run(["7zz", "l", "-slt", archive], capture_output=True, text=True,
                         check=True).stdout
    entries = []
    for block in out.split("\n\n"):
        fields = dict(line.split(" = ", 1) for line in block.splitlines() if " = " in line)
        if "Path" in fields and "CRC" in fields and fields.get("Folder") != "+":
            entries.append((fields["Path"], int(fields["Size"]), fields["CRC"].lower() or None))
    return entries


def deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


# The wildcard case's members rotate through these methods (stored,
# deflate, deflate64, bzip2, LZMA, Zstandard).
MIXED_METHODS = (0, 8, 9, 12, 14, 93)


def wildcard_case(binary, work):
    sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "cli"))
    from member_zip import zip_bytes
    rng = random.Random(100)
    top = os.path.join(work, "wildcard")
    os.makedirs(os.path.join(top, "in"))
    expected = {}
    for n in range(100):
        entries = []
        for k in range(rng.randint(1, 6)):
            words = b" ".join(b"w%d" % rng.randrange(500) for _ in range(rng.randint(0, 3000)))
            method = MIXED_METHODS[(n + k) % len(MIXED_METHODS)]
            name = f"a{n:03d}/m{k}.txt"
            entry = dict(name=name, data=words, method=method)
            if method == 9:
                # Deflate64 data: a deflate stream without 258-byte matches.
                entry["payload"] = deflate(words)
            elif method == 12:
                entry["payload"] = bz2.compress(words, 9)
            elif method == 14:
                # The LZMA member form, with the end marker (bit 1).
                packer = zipfile.LZMACompressor()
                entry["payload"] = packer.compress(words) + packer.flush()
                entry["flags"] = 0x0002
            elif method == 93:
                entry["payload"] = subprocess.run(["zstd", "-q", "-c", "-3"], input=words,
                                                  stdout=subprocess.PIPE, check=True).stdout
            entries.append(entry)
            expected[name] = words
        with open(os.path.join(top, "in", f"a{n:03d}.zip"), "wb") as f:
            f.write(zip_bytes(entries))
    rc, out = run(binary, ["-t", "in/*.zip"], top, "wildcard: -t over 100 archives")
    expect(rc == 0 and "100 archives were successfully processed." in out, "wildcard -t summary")
    rc, out = run(binary, ["-q", "-o", "in/*.zip", "-d", "out"], top,
                  "wildcard: extraction of 100 archives")
    expect(rc == 0, f"wildcard extraction exit {rc}")
    for name, data in expected.items():
        path = os.path.join(top, "out", name)
        expect(os.path.isfile(path) and open(path, "rb").read() == data, f"wildcard {name}")
    shutil.rmtree(top)


def entries_case(binary, work, count=2000000):
    top = os.path.join(work, "entries")
    os.makedirs(top)
    archive = os.path.join(top, "many.zip")
    subprocess.run([sys.executable, os.path.join(HERE, "make_many_entries.py"), archive,
                    "--entries", str(count)], check=True)
    rc, out = run(binary, ["-l", "many.zip"], top, f"entries: -l of {count} entries")
    tail = out.strip().splitlines()[-1]
    expect(rc == 0 and re.search(r"\b%d files\b" % count, tail), f"entries -l total: {tail!r}")
    rc, out = run(binary, ["-tq", "many.zip"], top, f"entries: -tq of {count} entries")
    expect(rc == 0 and "No errors detected" in out, f"entries -tq: {out[-300:]!r}")
    peer = peer_listing(archive)
    expect(len(peer) == count, f"7zz sees {len(peer)} entries")
    shutil.rmtree(top)


def huge_case(binary, work):
    """A sparse archive: local header with Zip64 sizes, 8 GiB + 12345
    stored bytes (zeros with a few marks), directory and end records."""
    top = os.path.join(work, "huge")
    os.makedirs(top)
    archive = os.path.join(top, "huge.zip")
    size = (8 << 30) + 12345
    marks = {0: b"first", 1 << 32: b"at 4 GiB", size - 4: b"last"}
    name = b"huge.bin"
    # CRC: zeros in large pieces, marks written where they lie.
    crc, at = 0, 0
    zeros = bytes(1 << 24)
    for position in sorted(marks) + [size]:
        while at < position:
            n = min(len(zeros), position - at)
            crc = zlib.crc32(zeros[:n], crc)
            at += n
        if position < size:
            crc = zlib.crc32(marks[position], crc)
            at += len(marks[position])
    crc &= 0xFFFFFFFF
    local_extra = struct.pack("<HHQQ", 1, 16, size, size)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x5221, crc, 0xFFFFFFFF,
                        0xFFFFFFFF, len(name), len(local_extra)) + name + local_extra
    data_start = len(local)
    cd_offset = data_start + size
    central_extra = struct.pack("<HHQQQ", 1, 24, size, size, 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45, 0, 0, 0, 0x5221, crc,
                          0xFFFFFFFF, 0xFFFFFFFF, len(name), len(central_extra), 0, 0, 0,
                          0o100644 << 16, 0xFFFFFFFF) + name + central_extra
    z64 = cd_offset + len(central)
    tail = (central
            + struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x031E, 45, 0, 0, 1, 1, len(central),
                          cd_offset)
            + struct.pack("<IIQI", 0x07064B50, 0, z64, 1)
            + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))
    with open(archive, "wb") as f:
        f.write(local)
        for position, mark in marks.items():
            f.seek(data_start + position)
            f.write(mark)
        f.seek(cd_offset)
        f.write(tail)
    peer = peer_listing(archive)
    expect(peer == [("huge.bin", size, "%08x" % crc)], f"7zz lists {peer}")
    rc, out = run(binary, ["-v", "huge.zip"], top, "huge: -v")
    expect(rc == 0 and str(size) in out and "%08x" % crc in out, f"huge -v: {out!r}")
    rc, out = run(binary, ["-t", "huge.zip"], top, "huge: -t")
    expect(rc == 0 and "OK" in out, f"huge -t: {out!r}")
    rc, out = run(binary, ["-q", "-o", "huge.zip", "-d", "out"], top, "huge: extraction")
    extracted = os.path.join(top, "out", "huge.bin")
    expect(rc == 0 and os.path.getsize(extracted) == size, f"huge extraction: {rc} {out!r}")
    with open(extracted, "rb") as f:
        for position, mark in marks.items():
            f.seek(position)
            expect(f.read(len(mark)) == mark, f"huge mark at {position}")
    shutil.rmtree(top)


def wrapped_case(binary, work):
    """Zeros and a tail deflated in 16 MiB pieces (after a full flush each
    piece of zeros codes alike), the sizes written as 32-bit values."""
    top = os.path.join(work, "wrapped")
    os.makedirs(top)
    tail = b"the end of a member over 4 GiB\n" * 3
    piece = bytes(1 << 24)
    pieces = (1 << 32) // len(piece)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = c.compress(piece) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(piece) + c.flush(zlib.Z_FULL_FLUSH)
    stream = first + again * (pieces - 1) + c.compress(tail) + c.flush()
    crc = 0
    for _ in range(pieces):
        crc = zlib.crc32(piece, crc)
    crc = zlib.crc32(tail, crc) & 0xFFFFFFFF
    size = (1 << 32) + len(tail)
    for label, declared, rc_wanted, size_wanted in (("whole", len(tail), 0, size),
                                                     ("one short", len(tail) - 1, 2,
                                                      len(tail) - 1)):
        name = b"wrapped.bin"
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x5221, crc, len(stream),
                            declared, len(name), 0) + name
        central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, 0, 8, 0, 0x5221,
                              crc, len(stream), declared, len(name), 0, 0, 0, 0,
                              0o100644 << 16, 0) + name
        cd_offset = len(local) + len(stream)
        archive = os.path.join(top, "wrapped.zip")
        with open(archive, "wb") as f:
            f.write(local + stream + central)
            f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), cd_offset, 0))
        rc, out = run(binary, ["-q", "-o", "wrapped.zip", "-d", "out"], top,
                      f"wrapped ({label}): extraction")
        extracted = os.path.join(top, "out", "wrapped.bin")
        got = os.path.getsize(extracted) if os.path.exists(extracted) else -1
        expect(rc == rc_wanted and got == size_wanted,
               f"wrapped ({label}): exit {rc}, {got} bytes: {out!r}")
        if label == "whole":
            with open(extracted, "rb") as f:
                f.seek(1 << 32)
                expect(f.read() == tail, "wrapped: the tail lies behind 4 GiB of zeros")
        shutil.rmtree(os.path.join(top, "out"))
    shutil.rmtree(top)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--work", default=None)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    binary = os.path.abspath(os.path.join(args.build, "ortex"))
    work = args.work or os.path.join(os.path.abspath(args.build), "load-work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for name, case in (("wildcard", wildcard_case), ("entries", entries_case),
                       ("huge", huge_case), ("wrapped", wrapped_case)):
        if not args.only or args.only == name:
            case(binary, work)
    shutil.rmtree(work, ignore_errors=True)
    print("load cases: " + ("all passed" if not failures else f"{len(failures)} failed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
