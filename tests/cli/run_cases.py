#!/usr/bin/env python3
"""Runs a table of end-to-end cases against the built ortex/ortview.

A case file is a Python module with a list CASES of Case objects (see
cli_support.py), and optionally SKIP, a notice that its cases cannot run
here (the runner prints it and exits with status 77).  Each case runs the program once in a fresh scratch
directory with a controlled environment (LANG=C, TZ=UTC, no ORTEX/ORTVIEW
variables unless the case sets them), feeds it the case's standard input
and compares standard output, standard error and the exit status exactly.

Usage: run_cases.py --build BUILD_DIR CASE_FILE [-k SUBSTRING]
"""

import argparse
import importlib.util
import os
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_support  # noqa: E402

SKIP_STATUS = 77  # the SKIP_RETURN_CODE of the cli tests


def load_cases(path):
    """The module's CASES, and its SKIP notice (None when it runs)."""
    spec = importlib.util.spec_from_file_location("cases", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.CASES, getattr(module, "SKIP", None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("-k", default="")
    # For a ThreadSanitizer build: the rows that work through one large
    # member start no thread and take minutes there.
    parser.add_argument("--no-one-member-loads", action="store_true")
    parser.add_argument("case_file")
    args = parser.parse_args()
    cli_support.BUILD_DIR = os.path.abspath(args.build)

    all_cases, skip = load_cases(args.case_file)
    if skip:
        # ctest shows the file as skipped (SKIP_RETURN_CODE), not passed.
        print(f"SKIP {skip}")
        return SKIP_STATUS
    cases = [c for c in all_cases if args.k in c.name and
             not (args.no_one_member_loads and c.one_member_load)]
    names = set()
    failures = 0
    for case in cases:
        if case.name in names:
            print(f"DUPLICATE case name {case.name}")
            failures += 1
            continue
        names.add(case.name)
        try:
            problems = cli_support.run_case(case)
        except Exception:  # a broken case is a failure, not a crash
            problems = [traceback.format_exc()]
        if problems:
            failures += 1
            print(f"FAIL {case.name}")
            for p in problems:
                print("    " + p.replace("\n", "\n    "))
        else:
            print(f"ok   {case.name}")
    print(f"{len(cases) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
