#!/usr/bin/env python3
"""The built-in pager (-M) and its key reads, in a real 80x24 terminal."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from termlib import Terminal, run_tests  # noqa: E402


def start_long_output(build, scratch):
    # The extended help is longer than several pages.
    return Terminal(f"{build}/ortex -hhM", scratch)


def test_pages_advance_by_space_and_lines_by_enter(build, scratch):
    term = start_long_output(build, scratch)
    try:
        screen = term.wait_for("--More--(22)")
        # 22 lines of text above the prompt, then the prompt on the last rows.
        rows = screen.rstrip("\n").split("\n")
        assert rows[-1].startswith("--More--(22)"), rows[-3:]
        term.send("Space")
        term.wait_for("--More--(44)")
        term.send("Enter")
        term.wait_for("--More--(45)")
        term.send("q")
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
        term.send("x")
        term.send("7")
        term.send("Enter")
        # x and 7 changed nothing: Enter advanced exactly one line.
        term.wait_for("--More--(23)")
        term.send("Q")
        assert term.exit_status() == 0
    finally:
        term.close()


if __name__ == "__main__":
    sys.exit(run_tests([test_pages_advance_by_space_and_lines_by_enter,
                        test_other_keys_are_ignored_and_capital_q_quits]))
