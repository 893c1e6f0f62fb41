#!/usr/bin/env python3
"""The password prompt in a real terminal: its texts, echo switched off
while a password is typed, retries, the empty line, over-long lines, end
of input, Ctrl-C, and SIGINT or SIGTERM sent to the program while it
waits for a password (the terminal echoes again, exit 80)."""

import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))
from termlib import Terminal, run_tests  # noqa: E402
import zipforge  # noqa: E402

PASSWORD = b"open sesame"


def write_archive(scratch, members, name="s.zip"):
    """members: (name, data, password or None); stored members."""
    forged = [zipforge.Member(n, d, 0, data=d, password=p) for n, d, p in members]
    with open(os.path.join(scratch, name), "wb") as f:
        f.write(zipforge.write_zip(forged, seed=3))


def echo_is_off(term):
    out = subprocess.run(["stty", "-F", term.pane_tty(), "-a"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=False).stdout.decode()
    return "-echo" in out.split()


def wait_for_echo_off(term, timeout=10):
    """Waits until the program reads a password (echo is off); a line typed
    earlier could be flushed away when it switches echo off."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if echo_is_off(term):
            return
        time.sleep(0.02)
    raise AssertionError(f"echo never went off; screen:\n{term.screen()}")


def type_line(term, text):
    wait_for_echo_off(term)
    if text:
        term.send("-l", text)
    term.send("Enter")


def wait_for_echo_back(term):
    deadline = time.time() + 10
    while time.time() < deadline:
        if not echo_is_off(term):
            return
        time.sleep(0.02)
    raise AssertionError("echo stayed off")


def test_prompt_hides_the_password_and_accepts_it_on_retry(build, scratch):
    write_archive(scratch, [("secret.txt", b"the secret\n", PASSWORD),
                            ("also.txt", b"shares the password\n", PASSWORD)])
    term = Terminal(f"{build}/ortex -t s.zip", scratch)
    try:
        term.wait_for("[s.zip] secret.txt password:")
        type_line(term, "not it")
        term.wait_for("password incorrect--reenter:")
        type_line(term, PASSWORD.decode())
        assert term.exit_status() == 0, term.screen()
        screen = term.screen()
        # Neither password appears; the second member needed no prompt.
        assert "not it" not in screen and PASSWORD.decode() not in screen, screen
        assert screen.count("password") == 2, screen
        assert "    testing: secret.txt               OK" in screen, screen
        assert "    testing: also.txt                 OK" in screen, screen
        assert "No errors detected in compressed data of s.zip." in screen, screen
        # The line feed written after each password starts a fresh line.
        rows = [r.rstrip() for r in screen.split("\n")]
        assert "[s.zip] secret.txt password:" in rows and \
            "password incorrect--reenter:" in rows, rows
    finally:
        term.close()


def test_aes_members_prompt_and_keep_the_password(build, scratch):
    # 7zz's AES-256 members: the verifier refuses the first try, the
    # second opens the first member and the kept password the second.
    for name, data in (("a.txt", b"first AES member\n"), ("b.txt", b"second AES member\n")):
        with open(os.path.join(scratch, name), "wb") as f:
            f.write(data)
    subprocess.run(["7zz", "a", "-tzip", "-mem=AES256", "-p" + PASSWORD.decode(), "aes.zip",
                    "a.txt", "b.txt"], cwd=scratch, check=True, stdout=subprocess.DEVNULL)
    term = Terminal(f"{build}/ortex -t aes.zip", scratch)
    try:
        term.wait_for("[aes.zip] a.txt password:")
        type_line(term, "not it")
        term.wait_for("password incorrect--reenter:")
        type_line(term, PASSWORD.decode())
        assert term.exit_status() == 0, term.screen()
        screen = term.screen()
        assert screen.count("password") == 2, screen
        assert "    testing: a.txt                    OK" in screen, screen
        assert "    testing: b.txt                    OK" in screen, screen
    finally:
        term.close()


def test_three_wrong_passwords_skip_the_member(build, scratch):
    write_archive(scratch, [("one.txt", b"one\n", PASSWORD), ("two.txt", b"two\n", b"other")])
    term = Terminal(f"{build}/ortex -t s.zip", scratch)
    try:
        term.wait_for("[s.zip] one.txt password:")
        for _ in range(3):
            type_line(term, "wrong")
        term.wait_for("skipping: one.txt                 incorrect password")
        # The next member is asked for afresh, with its own name.
        term.wait_for("[s.zip] two.txt password:")
        type_line(term, "other")
        assert term.exit_status() == 1, term.screen()
        screen = term.screen()
        assert screen.count("password incorrect--reenter:") == 2, screen
        assert "1 file skipped because of incorrect password." in screen, screen
    finally:
        term.close()


def test_empty_line_skips_the_archive_members_without_more_prompts(build, scratch):
    write_archive(scratch, [("a.txt", b"a\n", PASSWORD), ("b.txt", b"b\n", PASSWORD)])
    write_archive(scratch, [("c.txt", b"c\n", PASSWORD), ("d.txt", b"d\n", PASSWORD)],
                  name="t.zip")
    # The wildcard takes the archives in directory order, either may be first.
    term = Terminal(f"{build}/ortex -t '?.zip'", scratch)
    try:
        screen = term.wait_for(".txt password:")
        first = "s" if "[s.zip] a.txt password:" in screen else "t"
        skipped, tested = (("a", "b"), ("c", "d")) if first == "s" else (("c", "d"), ("a", "b"))
        type_line(term, "")
        # The archive's other member is tried with the empty password and
        # skipped unasked; the next archive asks again.
        second_prompt = "[%s.zip] %s.txt password:" % ("t" if first == "s" else "s", tested[0])
        screen = term.wait_for(second_prompt)
        for name in skipped:
            assert f"skipping: {name}.txt                   incorrect password" in screen, screen
        assert f"{skipped[1]}.txt password" not in screen, screen
        type_line(term, PASSWORD.decode())
        for name in tested:
            term.wait_for(f"    testing: {name}.txt                    OK")
        # The worst of the two archives' results: all skipped (82).
        assert term.exit_status() == 82, term.screen()
        assert term.screen().count("password:") == 2, term.screen()
    finally:
        term.close()


def test_over_long_line_is_asked_again(build, scratch):
    write_archive(scratch, [("x.txt", b"x\n", b"p" * 80)])
    term = Terminal(f"{build}/ortex -p s.zip > out.txt", scratch)
    try:
        term.wait_for("[s.zip] x.txt password:")
        type_line(term, "p" * 81)
        term.wait_for("(line too long--try again)")
        screen = term.screen()
        rows = [r.rstrip() for r in screen.split("\n")]
        at = rows.index("(line too long--try again)")
        assert rows[at + 1].startswith("[s.zip] x.txt password:"), rows
        # 80 characters are the most a password can have.
        type_line(term, "p" * 80)
        assert term.exit_status() == 0, term.screen()
    finally:
        term.close()
    with open(os.path.join(scratch, "out.txt"), "rb") as f:
        assert f.read() == b"x\n"


def test_end_of_input_ends_the_line(build, scratch):
    write_archive(scratch, [("a.txt", b"a\n", PASSWORD), ("b.txt", b"b\n", PASSWORD)])
    term = Terminal(f"{build}/ortex -t s.zip", scratch)
    try:
        term.wait_for("[s.zip] a.txt password:")
        wait_for_echo_off(term)
        # Ctrl-D on an empty line: the terminal has no more input, which
        # reads as an empty password; nothing is asked again.
        term.send("C-d")
        assert term.exit_status() == 82, term.screen()
        screen = term.screen()
        assert "skipping: a.txt                   incorrect password" in screen, screen
        assert "skipping: b.txt                   incorrect password" in screen, screen
        assert "reenter" not in screen, screen
    finally:
        term.close()


def test_interrupt_at_the_prompt_restores_echo(build, scratch):
    write_archive(scratch, [("a.txt", b"a\n", PASSWORD)])
    term = Terminal(f"{build}/ortex -t s.zip", scratch, survive_interrupt=True)
    try:
        term.wait_for("[s.zip] a.txt password:")
        wait_for_echo_off(term)
        term.send("-l", "half")
        term.send("C-c")
        assert term.exit_status() == 80, term.screen()
        wait_for_echo_back(term)
        # Echo is back on: typed text appears in the pane.
        term.send("-l", "zzecho")
        term.wait_for("zzecho")
        assert "half" not in term.screen(), term.screen()
    finally:
        term.close()


def program_pid(term):
    """The pid of the program the pane's shell runs (env execs into it)."""
    out = subprocess.run(["tmux", "-L", term.socket, "display-message", "-p", "#{pane_pid}"],
                         stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    with open(f"/proc/{out}/task/{out}/children") as f:
        children = f.read().split()
    assert len(children) == 1, children
    return int(children[0])


def signal_at_the_prompt(number):
    def test(build, scratch):
        write_archive(scratch, [("a.txt", b"a\n", PASSWORD), ("b.txt", b"b\n", None)])
        term = Terminal(f"{build}/ortex -d out s.zip", scratch, survive_interrupt=True)
        try:
            term.wait_for("[s.zip] a.txt password:")
            wait_for_echo_off(term)
            term.send("-l", "half")
            # Sent to the program alone, as kill(1) would, not through the
            # terminal's keys.
            os.kill(program_pid(term), number)
            assert term.exit_status() == 80, term.screen()
            wait_for_echo_back(term)
            term.send("-l", "zzecho")
            term.wait_for("zzecho")
            assert "half" not in term.screen(), term.screen()
        finally:
            term.close()
        # Nothing was written for the member asked about nor after it.
        out = os.path.join(scratch, "out")
        assert not os.path.exists(out) or os.listdir(out) == [], os.listdir(out)
    test.__name__ = f"test_{signal.Signals(number).name}_at_the_prompt_restores_echo"
    return test


if __name__ == "__main__":
    sys.exit(run_tests([test_prompt_hides_the_password_and_accepts_it_on_retry,
                        test_aes_members_prompt_and_keep_the_password,
                        test_three_wrong_passwords_skip_the_member,
                        test_empty_line_skips_the_archive_members_without_more_prompts,
                        test_over_long_line_is_asked_again,
                        test_end_of_input_ends_the_line,
                        test_interrupt_at_the_prompt_restores_echo,
                        signal_at_the_prompt(signal.SIGINT),
                        signal_at_the_prompt(signal.SIGTERM)]))
