#!/usr/bin/env python3
"""Checks the manual pages in docs/.

Each page must format under groff's man macros with every warning turned
on and not one warning.  Each page must also name every option that the
program's own help offers: the option words of `ortex -hh` (the extended
help lists every extractor letter) in ortex.1, and the options of the
Ortview usage screen in ortview.1, so that a new option cannot reach the
help texts without reaching the manual.

Usage: check_manpages.py --build BUILD_DIR --docs DOCS_DIR
Exit status 0 when all is well, 1 on a finding, 77 when groff is missing
on a machine where the tests may skip (not as root, not under CI); the
skip is then named in the notice file of tests/skip_notice.py.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import skip_notice  # noqa: E402

SKIP_STATUS = 77

# An option word in a help text: blanks, a minus, one or two option
# characters, then a blank or the end of the line ("-aa", "-O CHARSET").
OPTION_WORD = re.compile(r"(?:^|\s)(-[A-Za-z0-9:^$/]{1,2})(?=\s|$)")


def option_words(text):
    return sorted(set(OPTION_WORD.findall(text)))


def page_names_option(page_text, word):
    # In the page source a minus is written "\-"; an option may appear in
    # bold as .B, .BR, .BI or inline.
    escaped = word.replace("-", r"\-")
    return escaped in page_text


def groff_findings(path):
    run = subprocess.run(["groff", "-ww", "-man", "-z", path], capture_output=True, text=True)
    findings = [f"{os.path.basename(path)}: {line}" for line in run.stderr.splitlines()]
    if run.returncode != 0 and not findings:
        findings.append(f"{os.path.basename(path)}: groff exited with {run.returncode}")
    return findings


def help_text(build, program, *args):
    run = subprocess.run([os.path.join(build, program), *args], capture_output=True, text=True,
                         env={"PATH": os.environ.get("PATH", ""), "LANG": "C"})
    return run.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--docs", required=True)
    args = parser.parse_args()

    if shutil.which("groff") is None:
        if os.geteuid() == 0 or os.environ.get("CI"):
            print("FAIL groff is missing (scripts/setup.sh test installs groff-base)")
            return 1
        failure = skip_notice.cannot_run("manual pages checked by groff", "groff is missing")
        if failure:
            print("FAIL " + failure)
            return 1
        print("SKIP manual pages not checked: groff is missing")
        return SKIP_STATUS

    pages = {name: os.path.join(args.docs, name) for name in ("ortex.1", "ortview.1")}
    findings = []
    for path in pages.values():
        findings += groff_findings(path)

    # The extended help ends with a section on the Ortview options, which
    # belong to the Ortview page.
    extended = help_text(args.build, "ortex", "-hh")
    extractor_part, _, ortview_part = extended.partition("\nortview options")
    wanted = {
        "ortex.1": option_words(extractor_part) + option_words(help_text(args.build, "ortex", "-h")),
        "ortview.1": option_words(ortview_part) + option_words(help_text(args.build, "ortview")),
    }
    if not ortview_part:
        findings.append("the extended help has no section on the Ortview options")
    for name, words in wanted.items():
        if len(words) < 10:
            findings.append(f"{name}: only {len(words)} option words found in the help text")
        with open(pages[name], encoding="utf-8") as f:
            text = f.read()
        for word in sorted(set(words)):
            if not page_names_option(text, word):
                findings.append(f"{name}: option {word} of the help text is not in the page")

    for finding in findings:
        print(finding)
    print(f"{'FAIL' if findings else 'OK'}: {len(pages)} pages checked")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
