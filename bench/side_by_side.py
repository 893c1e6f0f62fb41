"""Times commands side by side: each round runs every command once, in
turn, so that the machine's changing load falls on all of them alike;
prints each command's median and fastest wall time and the ratio of the
first command's median to each other's.

Usage: side_by_side.py ROUNDS LABEL=COMMAND [LABEL=COMMAND ...]
Each COMMAND is run by the shell with its output thrown away; a command
that fails is reported and left out of the ratios.
"""
import statistics
import subprocess
import sys
import time


def main():
    rounds = int(sys.argv[1])
    commands = []
    for argument in sys.argv[2:]:
        label, _, command = argument.partition("=")
        commands.append((label, command))
    times = {label: [] for label, _ in commands}
    failed = set()
    for _ in range(rounds):
        for label, command in commands:
            if label in failed:
                continue
            start = time.perf_counter()
            result = subprocess.run(command, shell=True, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            elapsed = time.perf_counter() - start
            if result.returncode != 0:
                failed.add(label)
                print(f"  {label}: failed (exit {result.returncode})")
                continue
            times[label].append(elapsed)
    medians = {label: statistics.median(t) for label, t in times.items() if t}
    print(f"  {'':34} {'median':>8} {'fastest':>8}   (rounds: {rounds})")
    for label, _ in commands:
        if label in medians:
            print(f"  {label:34} {medians[label]:7.3f}s {min(times[label]):7.3f}s")
    first = commands[0][0]
    if first in medians:
        for label, _ in commands[1:]:
            if label in medians:
                print(f"  {first} / {label}: {medians[first] / medians[label]:.2f}")


main()
