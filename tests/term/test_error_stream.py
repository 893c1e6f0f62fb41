#!/usr/bin/env python3
"""Where error-stream text lands when standard output is a file and
standard error is the terminal, with and without -t."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from termlib import Terminal, run_tests  # noqa: E402


def usage_text(build, scratch):
    """The usage screen as the program prints it with no arguments."""
    term = Terminal(f"{build}/ortex > usage.txt", scratch)
    try:
        assert term.exit_status() == 0
    finally:
        term.close()
    with open(os.path.join(scratch, "usage.txt")) as f:
        return f.read()


def run_redirected(build, scratch, options):
    """Runs ortex with options, stdout to out.txt, in a 40-row terminal.
    Returns (exit status, file contents, screen)."""
    term = Terminal(f"{build}/ortex {options} > out.txt", scratch, rows=40)
    try:
        status = term.exit_status()
        screen = term.wait_for("Usage: ortex")
    finally:
        term.close()
    with open(os.path.join(scratch, "out.txt")) as f:
        return status, f.read(), screen


def test_test_mode_error_goes_to_the_file_and_the_terminal(build, scratch):
    usage = usage_text(build, scratch)
    status, out, screen = run_redirected(build, scratch, "-tx")
    assert status == 10, status
    assert out == usage, out
    # The copy on the terminal: the usage screen's last lines are there.
    for line in usage.rstrip("\n").split("\n")[-8:]:
        assert line in screen, (line, screen)


def test_without_test_mode_only_the_terminal(build, scratch):
    status, out, screen = run_redirected(build, scratch, "-x")
    assert status == 10, status
    assert out == "", out
    assert "Usage: ortex" in screen


def test_test_mode_on_a_terminal_shows_the_text_once(build, scratch):
    # Standard output is the terminal itself: no second copy.
    term = Terminal(f"{build}/ortex -tx", scratch, rows=60)
    try:
        assert term.exit_status() == 10
        screen = term.wait_for("Usage: ortex")
    finally:
        term.close()
    assert screen.count("Usage: ortex") == 1, screen


if __name__ == "__main__":
    sys.exit(run_tests([test_test_mode_error_goes_to_the_file_and_the_terminal,
                        test_without_test_mode_only_the_terminal,
                        test_test_mode_on_a_terminal_shows_the_text_once]))
