#!/usr/bin/env python3
"""Time and memory of ortex against archive size, entry count and threads.

Three series, each run through bench/measure_run (median wall of a few runs,
the largest peak resident size), every run checked (exit status and the
"No errors detected" line of a test, the tree of an extraction):

  size     `ortex -tq` on archives of 10 MB, 100 MB, 1 GB and 2 GB of
           member data, once stored and once deflated.  The stored members
           are generated (a pseudo-random mebibyte, each copy marked); the
           deflated ones are the members of the mixed benchmark corpus,
           copied under new names as often as the size needs (their
           compressed data copied as they are, so no time is spent
           compressing).
  entries  `ortex -l` and `ortex -tq` on archives of 1,000 to 1,000,000
           small entries (bench/make_many_entries.py).
  threads  speedup against ORTEX_THREADS=1 with 1, 2, 4 and 8 workers and
           the default (ORTEX_THREADS unset: a worker per processor this
           process may run on, at most 32), on the workloads of
           bench/run_bench.py with most members to share out: the deflate
           corpus tested and extracted, the 50,000 small files extracted,
           the corpus in LZMA members and with AES-256 tested.  Its runs
           are interleaved (each round runs every thread count of every
           workload once, after one warm-up round), and every thread
           count's output must be the one-thread run's.

Prints the tables (Markdown), writes them with the plots' data into
OUT_DIR, and, when gnuplot is installed, draws OUT_DIR/scaling-size.svg,
OUT_DIR/scaling-entries.svg and OUT_DIR/scaling-threads.svg.  OUT_DIR's
scaling.md keeps a section of a series that was not run this time.  The
archives of the first two series (about 4 GB) are kept in
BUILD/bench-data/scaling for the next run, those of the third in
bench/run_bench.py's BUILD/bench-data; --clean removes the first ones at
the end.

Usage: scaling.py [--build BUILD] [--out OUT_DIR] [--runs N] [--quick] [--clean]
                  [--threads-only | --no-threads]
(--quick: up to 100 MB and 100,000 entries, and run_bench.py's quick sizes
for the thread series, to see that it works; --threads-only: the thread
series alone.)
"""

import argparse
import copy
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


THREAD_COUNTS = [1, 2, 4, 8, None]   # None: ORTEX_THREADS unset
THREADS_HEADING = "## Speedup against threads"


def size_and_entries(args, out_dir):
    """The size and entry series; returns their Markdown tables."""
    ctx = run_bench.Context(args.build, False)
    data = os.path.join(ctx.build, "bench-data", "scaling")
    ctx.scratch = os.path.join(data, "scratch")
    os.makedirs(ctx.scratch, exist_ok=True)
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
    if args.clean:
        shutil.rmtree(data, ignore_errors=True)
    else:
        shutil.rmtree(ctx.scratch, ignore_errors=True)
    return "\n".join(lines) + "\n"


def thread_workloads(ctx):
    """(key, title, facts, row) of the thread series: the ortex rows of
    run_bench.py's workloads, with their checks."""
    out = []
    corpus = run_bench.prepare_corpus(ctx, "zipfile")
    out.append(("deflate_test", "deflate test", corpus, run_bench.test_rows(ctx, corpus)[0]))
    out.append(("deflate_extract", "deflate extraction", corpus, run_bench.extract_rows(ctx, corpus, None)[0]))
    many = run_bench.prepare_many_files(ctx)
    out.append(("small_files", "{:,} small files".format(len(many["manifest"])), many,
                run_bench.extract_rows(ctx, many, None)[0]))
    lzma = run_bench.prepare_library(ctx, "lzma")
    out.append(("lzma_test", "LZMA test", lzma, run_bench.test_rows(ctx, lzma, python_can=False)[0]))
    aes = run_bench.prepare_aes(ctx)
    out.append(("aes_test", "AES-256 test", aes,
                run_bench.test_rows(ctx, aes, python_can=False, password=run_bench.PASSWORD)[0]))
    return out


def processors():
    """Workers the default starts: one per processor this process may run
    on, at most 32."""
    return min(32, len(os.sched_getaffinity(0)))


def threads_series(args, out_dir):
    """The thread series; returns its Markdown section (heading included)."""
    ctx = run_bench.Context(args.build, args.quick)
    os.makedirs(ctx.data, exist_ok=True)
    workloads = thread_workloads(ctx)
    plan = []   # (workload key, facts, [row per thread count])
    for key, _, facts, row in workloads:
        shared = {}
        rows = []
        for count in THREAD_COUNTS:
            one = copy.copy(row)
            one.runs, one.failures, one.twin = [], [], None
            one.same_as = shared
            one.mode = "default" if count is None else str(count)
            one.env = dict(row.env)
            if count is not None:
                one.env["ORTEX_THREADS"] = str(count)
            rows.append(one)
        plan.append((key, facts, rows))
    failed = []
    for round_number in range(args.runs + 1):
        print("threads: round %d of %d%s" % (round_number, args.runs, "" if round_number else " (warm-up)"),
              flush=True)
        for key, facts, rows in plan:
            ctx.current_facts = facts
            start = round_number % len(rows)
            for row in rows[start:] + rows[:start]:
                result, problem = run_bench.run_measured(ctx, row)
                if problem is not None:
                    failed.append("%s, %s: %s" % (key, run_bench.describe_mode(row.mode), problem))
                elif round_number:
                    row.runs.append(result)
    shutil.rmtree(ctx.scratch, ignore_errors=True)
    if failed:
        raise SystemExit("scaling: %d run(s) failed their check:\n  %s" % (len(failed), "\n  ".join(failed)))

    all_count = processors()
    walls = {(key, row.mode): statistics.median(r["wall"] for r in row.runs) for key, _, rows in plan
             for row in rows}
    peaks = {(key, row.mode): max(r["maxrss_kib"] for r in row.runs) / 1024 for key, _, rows in plan
             for row in rows}
    modes = ["default" if count is None else str(count) for count in THREAD_COUNTS]
    with open(os.path.join(out_dir, "scaling-threads.dat"), "w") as f:
        f.write("# workers, then per workload (%s): wall s, speedup over ORTEX_THREADS=1, peak MiB;\n"
                % " ".join(key for key, *_ in workloads))
        f.write("# the last line is the default (ORTEX_THREADS unset: %d processors)%s\n"
                % (all_count, " (quick sizes)" if args.quick else ""))
        for mode in modes:
            fields = [str(all_count if mode == "default" else int(mode))]
            for key, *_ in workloads:
                fields += ["%.4f" % walls[key, mode], "%.3f" % (walls[key, "1"] / walls[key, mode]),
                           "%.2f" % peaks[key, mode]]
            f.write(" ".join(fields) + "\n")

    def table(cell):
        head = "| ORTEX_THREADS | " + " | ".join(title for _, title, *_ in workloads) + " |"
        lines = [head, "|---" + "|---:" * len(workloads) + "|"]
        for mode in modes:
            name = "unset (%d)" % all_count if mode == "default" else mode
            lines.append("| %s | " % name + " | ".join(cell(key, mode) for key, *_ in workloads) + " |")
        return lines

    lines = [THREADS_HEADING, "",
             "Wall time (median of %d interleaved rounds) and speedup over ORTEX_THREADS=1%s:" % (
                 args.runs, ", quick sizes" if args.quick else ""), ""]
    lines += table(lambda key, mode: "%.3f s (%.2fx)" % (walls[key, mode], walls[key, "1"] / walls[key, mode]))
    lines += ["", "Peak resident size, MiB:", ""]
    lines += table(lambda key, mode: "%.1f" % peaks[key, mode])
    lines += ["", "![speedup against threads](scaling-threads.svg)"]
    if shutil.which("gnuplot"):
        plot_threads(out_dir, workloads, all_count)
    return "\n".join(lines) + "\n"


def write_markdown(out_dir, size_part, threads_part):
    """OUT_DIR/scaling.md: the sections of the series run now, and those
    of the others as the file had them."""
    path = os.path.join(out_dir, "scaling.md")
    old_size, old_threads = "", ""
    if os.path.exists(path):
        with open(path) as f:
            text = f.read()
        at = text.find(THREADS_HEADING)
        old_size, old_threads = (text, "") if at < 0 else (text[:at], text[at:])
    size_part = (size_part if size_part is not None else old_size).rstrip("\n")
    threads_part = (threads_part if threads_part is not None else old_threads).rstrip("\n")
    with open(path, "w") as f:
        f.write("\n\n".join(part for part in (size_part, threads_part) if part) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--out", default=None)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--clean", action="store_true")
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--threads-only", action="store_true")
    which.add_argument("--no-threads", action="store_true")
    args = parser.parse_args()
    ctx = run_bench.Context(args.build, False)
    for program in (ctx.ortex, ctx.measure):
        if not os.access(program, os.X_OK):
            raise SystemExit("scaling: %s is missing (build with -DORTEX_BENCH=ON)" % program)
    out_dir = args.out or os.path.join(ctx.build, "bench-scaling")
    os.makedirs(out_dir, exist_ok=True)
    if not shutil.which("gnuplot"):
        print("gnuplot is not installed: no plots (scripts/setup.sh bench installs it)")
    size_part = None if args.threads_only else size_and_entries(args, out_dir)
    threads_part = None if args.no_threads else threads_series(args, out_dir)
    print()
    for part in (size_part, threads_part):
        if part:
            print(part)
    write_markdown(out_dir, size_part, threads_part)
    print("tables: %s/scaling.md" % out_dir)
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


THREADS_PLOT = """
set terminal svg size 820,360 font "sans,12" background "white" noenhanced
set output "{out}/scaling-threads.svg"
set multiplot layout 1,2 title "ortex against ORTEX_THREADS ({processors} processors: the default)"
set logscale xy 2
set xrange [0.9:{xmax}]
set xtics ({xtics})
set yrange [0.5:{xmax}]
set ytics (0.5, 1, 2, 4, 8, 16, 32)
set grid
set key top left font "sans,10"
set xlabel "workers (log)"
set ylabel "speedup over ORTEX_THREADS=1 (log)"
plot {speedups}, \\
     x with lines dt 2 lc "gray" title "linear"
unset logscale y
set ylabel "peak resident size, MiB"
set yrange [0:*]
set ytics auto
plot {peaks}, \\
     16 + 4 * x with lines dt 2 lc "red" title "16 MiB + 4 MiB a worker (deflate, stored)"
unset multiplot
"""


def plot_threads(out_dir, workloads, processors_count):
    data = '"%s/scaling-threads.dat"' % out_dir
    counts = sorted({count for count in THREAD_COUNTS if count} | {processors_count})
    speedups, peaks = [], []
    for index, (_, title, *_) in enumerate(workloads):
        column = 2 + 3 * index
        source = data if index == 0 else '""'
        speedups.append('%s using 1:%d with linespoints lw 2 pt %d title "%s"' % (source, column + 1, 5 + index,
                                                                              title))
        peaks.append('%s using 1:%d with linespoints lw 2 pt %d title "%s"' % (source, column + 2, 5 + index,
                                                                           title))
    script = THREADS_PLOT.format(out=out_dir, processors=processors_count, xmax=max(counts) * 1.1,
                                 xtics=", ".join(str(c) for c in counts),
                                 speedups=", \\\n     ".join(speedups), peaks=", \\\n     ".join(peaks))
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    print("plot: %s/scaling-threads.svg" % out_dir)


if __name__ == "__main__":
    sys.exit(main())
