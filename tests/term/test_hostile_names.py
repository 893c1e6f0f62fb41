#!/usr/bin/env python3
"""What a terminal shows of an archive whose names and comments hold
controls: every line as the program prints it, nothing erased, moved or
overwritten, and the password prompt not preceded by a false one."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "cli"))
from termlib import Terminal, run_tests  # noqa: E402
from extract_archives import zipforge  # noqa: E402

UTF8 = {"LANG": "C.UTF-8"}


def write_archive(scratch, name, members, comment=b""):
    with open(os.path.join(scratch, name), "wb") as f:
        f.write(zipforge.write_zip(members, comment=comment))


def stored(name, data, **more):
    return zipforge.Member(name, data, 0, data=data, mtime="2020-01-02 03:04:06", **more)


def test_listing_shows_every_line_as_printed(build, scratch):
    # Backspaces and DEL would rub out what came before, U+009B "2K" and
    # "1A" erase a line and move up, a carriage return overwrites.
    write_archive(scratch, "h.zip", [
        stored(b"evil.sh\xc2\x9b2K\xc2\x9b1A", b"e\n",
               comment=b"note\x08\x08\x08\x08 \x7fall good\rfake"),
        stored(b"next\x1b[2K\x1b[1A.txt", b"n\n"),
    ], comment=b"zip \xc2\x9b2J\x1b[H\x07done")
    term = Terminal(f"{build}/ortex -l h.zip", scratch, env=UTF8, cols=100)
    try:
        assert term.exit_status() == 0
        rows = [r.rstrip() for r in term.wait_for("2 files").split("\n")]
    finally:
        term.close()
    expected = [
        "Archive:  h.zip",
        "zip <9B>2J^[[H^Gdone",
        "  Length      Date    Time    Name",
        "---------  ---------- -----   ----",
        "        2  2020-01-02 03:04   evil.sh<9B>2K<9B>1A",
        "note^H^H^H^H ^?all goodfake",
        "        2  2020-01-02 03:04   next^[[2K^[[1A.txt",
        "---------                     -------",
        "        4                     2 files",
    ]
    assert rows[:len(expected)] == expected, rows


def test_no_false_prompt_before_the_password_prompt(build, scratch):
    # The name ends the line and paints a prompt of its own.
    write_archive(scratch, "p.zip", [
        stored(b"x\r\xc2\x9b2KPassword for root: ", b"secret\n", password=b"right"),
    ])
    term = Terminal(f"{build}/ortex -t p.zip", scratch, env=UTF8, cols=100)
    try:
        rows = [r.rstrip() for r in term.wait_for(" password:").split("\n")]
    finally:
        term.close()
    assert rows[:2] == ["Archive:  p.zip", "[p.zip] x^M<9B>2KPassword for root:  password:"], rows


if __name__ == "__main__":
    sys.exit(run_tests([test_listing_shows_every_line_as_printed,
                        test_no_false_prompt_before_the_password_prompt]))
