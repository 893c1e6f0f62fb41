"""Runs the built program in a real terminal (a tmux pane) so that the
pager and key reads can be tested as a user meets them."""

import itertools
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

_session_numbers = itertools.count()


class Terminal:
    """One detached tmux session of the given size running one command."""

    def __init__(self, command, cwd, rows=24, cols=80, env=None, survive_interrupt=False):
        """survive_interrupt: the shell around the command catches SIGINT
        (Ctrl-C reaches the whole foreground group), so that it stays to
        record the command's exit status."""
        # A fresh server name per session: id(self) can repeat once an
        # earlier Terminal is gone, and its server may still be stopping.
        self.socket = f"ortex-term-{os.getpid()}-{next(_session_numbers)}"
        self.status_file = os.path.join(cwd, ".exit-status")
        # A status left by an earlier session in the same directory is stale.
        if os.path.exists(self.status_file):
            os.remove(self.status_file)
        environment = {"LANG": "C", "TZ": "UTC"}
        environment.update(env or {})
        exports = " ".join(f"{k}={shlex.quote(v)}" for k, v in environment.items())
        # The pane stays open after the command so its last screen can be read.
        script = (("trap : INT; " if survive_interrupt else "") +
                  f"cd {shlex.quote(cwd)} && env -u ORTEX -u ORTEXOPT -u ORTVIEW -u ORTVIEWOPT "
                  f"{exports} {command}; echo $? > {shlex.quote(self.status_file)}; sleep 600")
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", "new-session", "-d",
                        "-x", str(cols), "-y", str(rows), "sh", "-c", script], check=True)

    def screen(self):
        out = subprocess.run(["tmux", "-L", self.socket, "capture-pane", "-p"],
                             stdout=subprocess.PIPE, check=True)
        return out.stdout.decode("utf-8", "replace")

    def send(self, *keys):
        subprocess.run(["tmux", "-L", self.socket, "send-keys", *keys], check=True)

    def pane_tty(self):
        out = subprocess.run(["tmux", "-L", self.socket, "display-message", "-p",
                              "#{pane_tty}"], stdout=subprocess.PIPE, check=True)
        return out.stdout.decode().strip()

    def wait_for_key_read(self, timeout=10):
        """Waits until the program reads single keys (the terminal is out of
        line mode).  The key reader discards keys typed ahead when it starts
        and ends a read, so a key sent earlier could be lost."""
        tty = self.pane_tty()
        deadline = time.time() + timeout
        while time.time() < deadline:
            out = subprocess.run(["stty", "-F", tty, "-a"], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, check=False).stdout.decode()
            if "-icanon" in out.split():
                return
            time.sleep(0.02)
        raise AssertionError(f"the program never waited for a key; screen:\n{self.screen()}")

    def press(self, key):
        """Sends one key once the program waits for it, and gives it time to
        be handled before anything else is sent."""
        self.wait_for_key_read()
        self.send(key)
        time.sleep(0.2)

    def wait_for(self, text, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            screen = self.screen()
            if text in screen:
                return screen
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {text!r}; screen:\n{self.screen()}")

    def exit_status(self, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.status_file):
                with open(self.status_file) as f:
                    content = f.read().strip()
                if content:
                    return int(content)
            time.sleep(0.05)
        raise AssertionError(f"command did not end; screen:\n{self.screen()}")

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"],
                       stderr=subprocess.DEVNULL, check=False)


def run_tests(tests):
    """Runs test functions taking (build_dir, scratch_dir); prints a summary."""
    build = None
    for i, arg in enumerate(sys.argv):
        if arg == "--build":
            build = os.path.abspath(sys.argv[i + 1])
    if shutil.which("tmux") is None:
        print("tmux is missing: scripts/setup.sh test installs it")
        return 1
    failures = 0
    for test in tests:
        scratch = tempfile.mkdtemp(prefix="ortex-term-")
        try:
            test(build, scratch)
            print(f"ok   {test.__name__}")
        except AssertionError as e:
            failures += 1
            print(f"FAIL {test.__name__}: {e}")
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    print(f"{len(tests) - failures} passed, {failures} failed")
    return 1 if failures else 0
