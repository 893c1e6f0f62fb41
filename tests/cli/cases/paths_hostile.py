# Hostile archives mixed from the tricks one at a time tested in paths.py:
# ".." and absolute names, FAT backslashes, control characters that hide
# "..", links to the parent, to "outside" and to absolute places, entries
# through those links, directory entries with odd modes, all under -o, -B,
# -j, -n, -u, -^ or -K.  Each case makes one to three runs in the same
# scratch directory (the earlier ones leave their links and directories
# behind) and checks containment: nothing appears outside the root, the
# directory "outside" stays empty with its mode, and no run dies.
import os
import random

from cli_support import Case, run_program
from extract_archives import link_member, member, zipforge

COMPONENTS = ["..", ".", "", "a", "b", "l", "m", "a\\..\\..", "\x01.", ".\x7f.", "a;1", "c"]
OPTIONS = ["-o", "-B", "-j", "-n", "-u", "-^", "-K", "-q"]
SHORT = ["l", "m", "a", "a/l"]


# Layout of the scratch directory: top/work is the current directory of
# the earlier runs and the largest root any run uses; top/outside must
# stay empty.  No link target reaches above the scratch directory, so that
# even a broken program writes nowhere else.
TOP, WORK, OUTSIDE = "top", os.path.join("top", "work"), os.path.join("top", "outside")


def link_targets(scratch):
    return ["..", "../..", scratch, os.path.join(scratch, OUTSIDE), "../outside", "a", "l",
            "../../outside/x", "b/../../..", "."]


def random_name(rng):
    name = "/".join(rng.choice(COMPONENTS) for _ in range(rng.randint(1, 4)))
    if rng.random() < 0.2:
        name = "/" + name
    if rng.random() < 0.2:
        name += "/"
    return name


def hostile_archive(seed):
    """A files-dict value: an archive of random hostile members (absolute
    link targets point into the scratch directory)."""
    def write(path):
        rng = random.Random(seed)
        targets = link_targets(os.path.dirname(os.path.dirname(os.path.dirname(path))))
        members = []
        for _ in range(rng.randint(2, 10)):
            kind = rng.random()
            host = "fat" if rng.random() < 0.2 else "unix"
            if kind < 0.25:
                # A short link that later entries (or later runs) go through.
                members.append(link_member(rng.choice(SHORT) + rng.choice(["", "/l"]), rng.choice(targets),
                                           host=host))
                continue
            if kind < 0.5:
                name = rng.choice(SHORT) + "/" + random_name(rng)
            else:
                name = random_name(rng)
            if name.endswith("/"):
                members.append(member(name, host=host, mode=rng.choice([0o40755, 0o40500, 0o47777])))
            elif rng.random() < 0.25:
                members.append(link_member(name, rng.choice(targets), host=host))
            else:
                members.append(member(name, "data", host=host))
        with open(path, "wb") as f:
            f.write(zipforge.write_zip(members))
    return write


def contained(scratch, result, earlier):
    problems = [f"an earlier run died: {code}" for code in earlier if code < 0]
    if result.returncode < 0:
        problems.append(f"killed by signal {-result.returncode}")
    outside = os.path.join(scratch, OUTSIDE)
    if os.listdir(outside):
        problems.append(f"outside/ holds {os.listdir(outside)}")
    if os.stat(outside).st_mode & 0o7777 != 0o755:
        problems.append("outside/ changed its mode")
    for dirpath, dirnames, filenames in os.walk(scratch):
        for name in dirnames + filenames:
            rel = os.path.relpath(os.path.join(dirpath, name), scratch)
            if rel not in (TOP, WORK, OUTSIDE) and not rel.startswith(WORK + os.sep):
                problems.append(f"written outside the root: {rel}")
    return problems


def hostile_case(seed):
    rng = random.Random(seed)
    runs = rng.randint(1, 3)
    # Each run: its options, and whether it extracts below out/ (-d) or
    # into the current directory.
    plan = [([o for o in OPTIONS if rng.random() < 0.25], rng.random() < 0.7) for _ in range(runs)]
    earlier = []

    def setup(scratch):
        os.makedirs(os.path.join(scratch, OUTSIDE))
        os.chmod(os.path.join(scratch, OUTSIDE), 0o755)
        earlier.clear()
        for number, (options, below_out) in enumerate(plan[:-1]):
            argv = ["ortex", *options, *(["-d", "out"] if below_out else []), f"a{number}.zip"]
            earlier.append(run_program(argv, os.path.join(scratch, WORK)).returncode)

    # The last run starts in the scratch directory itself, with a root that
    # names the same place as the earlier runs' out/ or current directory.
    options, below_out = plan[-1]
    root = os.path.join(WORK, "out") if below_out else WORK
    files = {os.path.join(WORK, f"a{n}.zip"): hostile_archive(seed * 10 + n) for n in range(runs)}
    return Case(f"hostile mix {seed}: {runs} run(s), last {' '.join(options)} -d {root}",
                ["ortex", *options, "-d", root, os.path.join(WORK, f"a{runs - 1}.zip")], files=files,
                setup=setup, stdout=None, stderr=None, rc=None,
                check=lambda scratch, result: contained(scratch, result, earlier))


CASES = [hostile_case(seed) for seed in range(1, 61)]
