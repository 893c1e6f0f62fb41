#!/usr/bin/env python3
"""The built-in pager (-M) and its key reads, in a real 80x24 terminal."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from termlib import Terminal, run_tests  # noqa: E402


def start_long_output(build, scratch):
    # The extended help is longer than several pages.
    return Terminal(f"{build}/ortex -hhM", scratch)


def help_lines(build):
    """The lines of the extended help, as printed without the pager."""
    out = subprocess.run([f"{build}/ortex", "-hh"], stdout=subprocess.PIPE, check=True)
    return out.stdout.decode().split("\n")


def test_pages_advance_by_space_and_lines_by_enter(build, scratch):
    expected = help_lines(build)
    term = start_long_output(build, scratch)
    try:
        screen = term.wait_for("--More--(22)")
        # The first 22 lines of text, then the prompt on the next row.
        rows = screen.rstrip("\n").split("\n")
        assert rows[-1].startswith("--More--(22)"), rows[-3:]
        assert [r.rstrip() for r in rows[:-1]] == expected[:22], rows
        term.press("Space")
        screen = term.wait_for("--More--(44)")
        # The first prompt was erased before the next page was written.
        assert "--More--(22)" not in screen, screen
        rows = screen.rstrip("\n").split("\n")
        assert rows[-2].rstrip() == expected[43], rows[-3:]
        term.press("Enter")
        term.wait_for("--More--(45)")
        term.press("q")
        assert term.exit_status() == 0
        # Echo is back on: typed text appears in the pane.
        term.send("zzecho")
        term.wait_for("zzecho")
    finally:
        term.close()


def test_other_keys_are_ignored_and_capital_q_quits(build, scratch):
    term = start_long_output(build, scratch)
    try:
        term.wait_for("--More--(22)")
        term.press("x")
        term.press("7")
        term.press("Enter")
        # x and 7 changed nothing: Enter advanced exactly one line.
        term.wait_for("--More--(23)")
        term.press("Q")
        assert term.exit_status() == 0
    finally:
        term.close()


def test_no_pager_when_output_is_redirected(build, scratch):
    # Standard output is a file: the pager is off, so no prompt waits for a key.
    term = Terminal(f"{build}/ortex -hhM > help.txt", scratch)
    try:
        assert term.exit_status() == 0
        assert "--More--" not in term.screen(), term.screen()
    finally:
        term.close()
    with open(os.path.join(scratch, "help.txt")) as f:
        assert f.read().split("\n") == help_lines(build)


if __name__ == "__main__":
    sys.exit(run_tests([test_pages_advance_by_space_and_lines_by_enter,
                        test_other_keys_are_ignored_and_capital_q_quits,
                        test_no_pager_when_output_is_redirected]))
