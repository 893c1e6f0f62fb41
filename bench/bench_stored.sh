#!/bin/sh
# Stored-member speed: a 512 MiB stored member is bound by reading and the
# CRC-32.  Compares `ortex -t` with reading the archive and computing the
# CRC-32 of all of it (bench/read_crc, our own CRC, when the bench programs
# are built; Python zlib, streaming, as well), `ortex` extraction with `cp`
# of the same data, and both with `bsdtar -xOf` and `7zz t` for reference.
# Best of a few runs each, the page cache warm.
#
# Usage: bench_stored.sh BUILD_DIR [MEBIBYTES]
build=${1:-build}
mebibytes=${2:-512}
data="$build/bench-data"
mkdir -p "$data"
python3 - "$build/ortex" "$data" "$mebibytes" <<'PY'
import os, random, shutil, subprocess, sys, time, zipfile, zlib

ortex, data_dir, mebibytes = sys.argv[1], sys.argv[2], int(sys.argv[3])
RUNS = 5
member = os.path.join(data_dir, f"stored_{mebibytes}.bin")
archive = os.path.join(data_dir, f"stored_{mebibytes}.zip")
out_dir = os.path.join(data_dir, "stored_out")
copy = os.path.join(data_dir, "stored_copy.bin")

# Deterministic contents: one pseudo-random mebibyte, each copy of it
# changed in its first bytes, so that no tool can take a shortcut.
if not os.path.exists(archive):
    block = random.Random(1).randbytes(1 << 20)
    with open(member, "wb") as f:
        for i in range(mebibytes):
            f.write(i.to_bytes(4, "little") + block[4:])
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
        z.write(member, "stored.bin")

CRC_SCRIPT = ("import sys, zlib\n"
              "c = 0\n"
              "with open(sys.argv[1], 'rb', buffering=0) as f:\n"
              "    while True:\n"
              "        b = f.read(1 << 20)\n"
              "        if not b: break\n"
              "        c = zlib.crc32(b, c)\n"
              "print('%08x' % c)\n")


def clean():
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    if os.path.exists(copy):
        os.unlink(copy)


def best(cmd, before=None):
    times = []
    for _ in range(RUNS):
        if before:
            before()
        start = time.perf_counter()
        with open(os.devnull, "wb") as sink:
            rc = subprocess.run(cmd, stdout=sink, stderr=subprocess.DEVNULL).returncode
        if rc != 0:
            # A failed run is reported and never timed.
            print(f"  {cmd[0]} exited with {rc}; run not timed")
            continue
        times.append(time.perf_counter() - start)
    return min(times) if times else None


size = os.path.getsize(archive)
# Warm the page cache.
best(["cat", archive])
read_crc = os.path.join(os.path.dirname(ortex), "bench", "read_crc")
rows = [
    ("ortex -t", [ortex, "-tq", archive], None),
    ("read + CRC (zlib)", [sys.executable, "-c", CRC_SCRIPT, archive], None),
    ("ortex extract", [ortex, "-qo", archive, "-d", out_dir], clean),
    ("cp", ["cp", member, copy], clean),
    ("dd bs=64k", ["dd", f"if={member}", f"of={copy}", "bs=64k", "status=none"], clean),
]
if os.path.exists(read_crc):
    rows.insert(1, ("read + CRC (ours)", [read_crc, archive], None))
if shutil.which("bsdtar"):
    rows.append(("bsdtar -xOf", ["bsdtar", "-xOf", archive], None))
if shutil.which("7zz"):
    rows.append(("7zz t", ["7zz", "t", archive], None))

print(f"archive: {archive} ({size} bytes, one stored member of {mebibytes} MiB)")
results = {}
for label, cmd, before in rows:
    seconds = best(cmd, before)
    if seconds is None:
        print(f"  {label:<18} failed")
        continue
    results[label] = seconds
    print(f"  {label:<18} {seconds:8.3f} s  {size / seconds / (1 << 20):9.0f} MiB/s")
clean()
floor = "read + CRC (ours)" if "read + CRC (ours)" in results else "read + CRC (zlib)"
if any(k not in results for k in ("ortex -t", floor, "ortex extract", "cp", "dd bs=64k")):
    sys.exit(1)
t_ratio = results["ortex -t"] / results[floor]
x_ratio = results["ortex extract"] / results["cp"]
d_ratio = results["ortex extract"] / results["dd bs=64k"]
print(f"  ortex -t / {floor}: {t_ratio:.2f} (goal: at most 1.2)")
print(f"  ortex extract / cp:       {x_ratio:.2f} (goal: at most 1.2)")
print(f"  ortex extract / dd 64k:   {d_ratio:.2f}")
PY
