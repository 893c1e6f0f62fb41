#!/usr/bin/env python3
"""Time and memory of ortex against archive size and entry count.

Two series, each run through bench/measure_run (median wall of a few runs,
the largest peak resident size), every run checked (exit status and the
"No errors detected" line of a test):

  size     `ortex -tq` on archives of 10 MB, 100 MB, 1 GB and 2 GB of
           member data, once stored and once deflated.  The stored members
           are generated (a pseudo-random mebibyte, each copy marked); the
           deflated ones are the members of the mixed benchmark corpus,
           copied under new names as often as the size needs (their
           compressed data copied as they are, so no time is spent
           compressing).
  entries  `ortex -l` and `ortex -tq` on archives of 1,000 to 1,000,000
           small entries (bench/make_many_entries.py).

Prints both tables (Markdown), writes them with the plots' data into
OUT_DIR, and, when gnuplot is installed, draws OUT_DIR/scaling-size.svg
and OUT_DIR/scaling-entries.svg.  The archives (about 4 GB) are kept in
BUILD/bench-data/scaling for the next run; --clean removes them at the end.

Usage: scaling.py [--build BUILD] [--out OUT_DIR] [--runs N] [--quick] [--clean]
(--quick: up to 100 MB and 100,000 entries, to see that it works.)
"""

import argparse
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_many_entries  # noqa: E402
import run_bench  # noqa: E402

MB = 1000 * 1000
SIZES = [10 * MB, 100 * MB, 1000 * MB, 2000 * MB]
ENTRIES = [1000, 10000, 100000, 1000000]
LOCAL = struct.Struct("<4sHHHHHIIIHH")
CENTRAL = struct.Struct("<4sHHHHHHIIIHHHHHII")
DOS_TIME, DOS_DATE = (12 << 11) | (34 << 5), ((2021 - 1980) << 9) | (3 << 5) | 4


def write_zip(path, members):
    """members: iterable of (name bytes, method, crc, compressed bytes,
    uncompressed size).  Plain records, no Zip64 (every archive here stays
    below 4 GiB and 65,535 members)."""
    central, offset = [], 0
    with open(path + ".part", "wb") as out:
        for name, method, crc, data, size in members:
            header = LOCAL.pack(b"PK\x03\x04", 20, 0, method, DOS_TIME, DOS_DATE, crc, len(data), size,
                                len(name), 0)
            out.write(header + name)
            out.write(data)
            central.append(CENTRAL.pack(b"PK\x01\x02", 0x031E, 20, 0, method, DOS_TIME, DOS_DATE, crc,
                                        len(data), size, len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name)
            offset += len(header) + len(name) + len(data)
        directory = b"".join(central)
        out.write(directory)
        out.write(struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, len(central), len(central), len(directory),
                              offset, 0))
    os.replace(path + ".part", path)


def stored_members(total):
    block = random.Random(7).randbytes(1 << 20)
    member_size, index, left = 10 * MB, 0, total
    while left > 0:
        size = min(member_size, left)
        data = bytearray()
        part = 0
        while len(data) < size:
            data += (index * 1000 + part).to_bytes(8, "little") + block[8:]
            part += 1
        data = bytes(data[:size])
        yield b"s%05d.bin" % index, 0, zlib.crc32(data), data, size
        index += 1
        left -= size


def deflated_members(corpus, total):
    """The corpus's members, copy after copy, until `total` bytes of
    member data (the last member may overshoot it)."""
    with zipfile.ZipFile(corpus) as z, open(corpus, "rb") as raw:
        infos = [i for i in sorted(z.infolist(), key=lambda i: i.header_offset) if not i.is_dir()]
        done, copy = 0, 0
        while done < total:
            for info in infos:
                raw.seek(info.header_offset)
                local = raw.read(30)
                skip = struct.unpack("<HH", local[26:30])
                raw.seek(info.header_offset + 30 + skip[0] + skip[1])
                data = raw.read(info.compress_size)
                yield (b"c%02d/" % copy + info.filename.encode(), info.compress_type, info.CRC, data,
                       info.file_size)
                done += info.file_size
                if done >= total:
                    return
            copy += 1


def measure(ctx, argv, runs, want_text=None):
    walls, rss = [], 0
    tail = os.path.join(ctx.scratch, "tail")
    err = os.path.join(ctx.scratch, "err")
    for _ in range(runs + 1):      # the first is a warm-up
        line = subprocess.run([ctx.measure, "digest", tail, err, *argv], stdout=subprocess.PIPE,
                              check=True).stdout.decode()
        result = dict(run_bench.RESULT_FIELDS.findall(line))
        if int(result["status"]) != 0:
            raise SystemExit("scaling: %s failed with %s" % (" ".join(argv), result["status"]))
        if want_text:
            with open(tail, "rb") as f:
                if want_text.encode() not in f.read():
                    raise SystemExit("scaling: %s did not print %r" % (" ".join(argv), want_text))
        walls.append(float(result["wall"]))
        rss = max(rss, int(result["maxrss_kib"]))
    return statistics.median(walls[1:]), rss / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--out", default=None)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--clean", action="store_true")
    args = parser.parse_args()
    ctx = run_bench.Context(args.build, False)
    data = os.path.join(ctx.build, "bench-data", "scaling")
    ctx.scratch = os.path.join(data, "scratch")
    os.makedirs(ctx.scratch, exist_ok=True)
    out_dir = args.out or os.path.join(ctx.build, "bench-scaling")
    os.makedirs(out_dir, exist_ok=True)
    sizes = SIZES[:2] if args.quick else SIZES
    entries = ENTRIES[:3] if args.quick else ENTRIES
    free = shutil.disk_usage(data).free
    if free < 2 * sum(sizes) * 1.5:
        raise SystemExit("scaling: %d GB free in %s, about %d GB wanted" % (free // 10**9, data,
                                                                          2 * sum(sizes) * 1.5 // 10**9))
    corpus = run_bench.prepare_corpus(ctx, "zipfile")["archive"]

    size_rows = []
    for size in sizes:
        row = [size]
        for kind in ("stored", "deflate"):
            archive = os.path.join(data, "%s_%d.zip" % (kind, size // MB))
            if not os.path.exists(archive):
                print("making %s ..." % archive, flush=True)
                write_zip(archive, stored_members(size) if kind == "stored" else deflated_members(corpus, size))
            wall, rss = measure(ctx, [ctx.ortex, "-tq", archive], args.runs, "No errors detected")
            row += [wall, rss, os.path.getsize(archive)]
        size_rows.append(row)
        print("size %5d MB: stored %.3f s %.1f MiB, deflate %.3f s %.1f MiB" % (
            size // MB, row[1], row[2], row[4], row[5]), flush=True)

    entry_rows = []
    for count in entries:
        archive = os.path.join(data, "entries_%d.zip" % count)
        if not os.path.exists(archive):
            print("making %s ..." % archive, flush=True)
            make_many_entries.write_archive(archive + ".part", count)
            os.replace(archive + ".part", archive)
        list_wall, list_rss = measure(ctx, [ctx.ortex, "-l", archive], args.runs, "%d files" % count)
        test_wall, test_rss = measure(ctx, [ctx.ortex, "-tq", archive], args.runs, "No errors detected")
        entry_rows.append([count, list_wall, list_rss, test_wall, test_rss])
        print("entries %7d: -l %.3f s %.1f MiB, -tq %.3f s %.1f MiB" % (
            count, list_wall, list_rss, test_wall, test_rss), flush=True)

    lines = ["| member data | stored: wall s | MB/s | peak MiB | deflate: wall s | MB/s | peak MiB |",
             "|---:|---:|---:|---:|---:|---:|---:|"]
    for size, sw, sr, _, dw, dr, _ in size_rows:
        lines.append("| %d MB | %.3f | %.0f | %.1f | %.3f | %.0f | %.1f |" % (
            size // MB, sw, size / MB / sw, sr, dw, size / MB / dw, dr))
    lines += ["", "| entries | ortex -l: wall s | µs/entry | peak MiB | ortex -tq: wall s | µs/entry | peak MiB |",
              "|---:|---:|---:|---:|---:|---:|---:|"]
    for count, lw, lr, tw, tr in entry_rows:
        lines.append("| %d | %.3f | %.2f | %.1f | %.3f | %.2f | %.1f |" % (
            count, lw, lw / count * 1e6, lr, tw, tw / count * 1e6, tr))
    table = "\n".join(lines) + "\n"
    print()
    print(table)
    with open(os.path.join(out_dir, "scaling.md"), "w") as f:
        f.write(table)
    with open(os.path.join(out_dir, "scaling-size.dat"), "w") as f:
        f.write("# MB stored_wall stored_rss deflate_wall deflate_rss\n")
        for size, sw, sr, _, dw, dr, _ in size_rows:
            f.write("%d %.4f %.2f %.4f %.2f\n" % (size // MB, sw, sr, dw, dr))
    with open(os.path.join(out_dir, "scaling-entries.dat"), "w") as f:
        f.write("# entries list_wall list_rss test_wall test_rss\n")
        for row in entry_rows:
            f.write("%d %.4f %.2f %.4f %.2f\n" % tuple(row))
    if shutil.which("gnuplot"):
        plot(out_dir)
    else:
        print("gnuplot is not installed: no plots (scripts/setup.sh bench installs it)")
    if args.clean:
        shutil.rmtree(data, ignore_errors=True)
    else:
        shutil.rmtree(ctx.scratch, ignore_errors=True)
    return 0


PLOT = """
set terminal svg size 820,360 font "sans,12" background "white"
set output "{out}/scaling-{name}.svg"
set multiplot layout 1,2 title "{title}"
set logscale xy
set grid
set key top left
set xlabel "{xlabel}"
set ylabel "wall time, s (log)"
plot "{out}/scaling-{name}.dat" using 1:2 with linespoints lw 2 pt 7 title "{a}", \\
     "" using 1:4 with linespoints lw 2 pt 5 title "{b}", \\
     "" using 1:($1*{slope}) with lines dt 2 lc "gray" title "linear"
unset logscale y
set yrange [0:20]
set ylabel "peak resident size, MiB"
set key top right
plot "{out}/scaling-{name}.dat" using 1:3 with linespoints lw 2 pt 7 title "{a}", \\
     "" using 1:5 with linespoints lw 2 pt 5 title "{b}", \\
     16 with lines dt 2 lc "red" title "16 MiB"
unset multiplot
"""


def plot(out_dir):
    with open(os.path.join(out_dir, "scaling-size.dat")) as f:
        rows = [line.split() for line in f if not line.startswith("#")]
    size_slope = float(rows[-1][3]) / float(rows[-1][0])
    with open(os.path.join(out_dir, "scaling-entries.dat")) as f:
        rows = [line.split() for line in f if not line.startswith("#")]
    entry_slope = float(rows[-1][1]) / float(rows[-1][0])
    script = (PLOT.format(out=out_dir, name="size", title="ortex -tq against the size of the member data",
                          xlabel="member data, MB (log)", a="stored", b="deflate", slope=size_slope)
              + PLOT.format(out=out_dir, name="entries", title="ortex against the number of entries",
                            xlabel="entries (log)", a="ortex -l", b="ortex -tq", slope=entry_slope))
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    print("plots: %s/scaling-size.svg, %s/scaling-entries.svg" % (out_dir, out_dir))


if __name__ == "__main__":
    sys.exit(main())
