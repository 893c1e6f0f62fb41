"""Support for the end-to-end case tables.

Case(name, args, ...) describes one run:
    args     the argument vector; args[0] is the program name the binary is
             started under ("ortex", "ortview", "ii", "/x/ORTVIEW", ...)
    env      extra environment variables (values None remove a variable)
    stdin    bytes or str fed to standard input (default: empty)
    files    {relative path: bytes | str | callable(path)} made in the
             scratch directory before the run
    setup    callable(scratch_dir) run after files are made
    stdout, stderr
             expected text: str or bytes for an exact match, None to ignore,
             or a Matcher (Contains, Regex, Lines) for partial checks
    rc       expected exit status
    check    callable(scratch_dir, result) returning a list of problems
    cwd      directory of the run, relative to the scratch directory
             (default: the scratch directory itself)
    timeout  seconds
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

BUILD_DIR = None
HERE = os.path.dirname(os.path.abspath(__file__))
TESTS_DIR = os.path.dirname(HERE)
sys.path.insert(0, TESTS_DIR)
import skip_notice  # noqa: E402
SOURCE_DIR = os.path.dirname(TESTS_DIR)
FIXTURES = os.path.join(TESTS_DIR, "fixtures")
ZIPFORGE = os.path.join(TESTS_DIR, "tools", "zipforge.py")


class Matcher:
    def matches(self, text):
        raise NotImplementedError


class Contains(Matcher):
    def __init__(self, *parts):
        self.parts = parts

    def matches(self, text):
        return all(p in text for p in self.parts)

    def __repr__(self):
        return f"Contains{self.parts!r}"


class Regex(Matcher):
    def __init__(self, pattern, flags=re.S):
        self.pattern = re.compile(pattern, flags)

    def matches(self, text):
        return self.pattern.search(text) is not None

    def __repr__(self):
        return f"Regex({self.pattern.pattern!r})"


class Case:
    def __init__(self, name, args, env=None, stdin=b"", files=None, setup=None,
                 stdout="", stderr="", rc=0, check=None, cwd=None, timeout=60,
                 one_member_load=False):
        self.name = name
        # A long run over an archive of one member, which no worker ever
        # shares (run_cases.py --no-one-member-loads leaves it out).
        self.one_member_load = one_member_load
        self.args = list(args)
        self.env = env or {}
        self.stdin = stdin.encode() if isinstance(stdin, str) else stdin
        self.files = files or {}
        self.setup = setup
        self.stdout = stdout
        self.stderr = stderr
        self.rc = rc
        self.check = check
        self.cwd = cwd
        self.timeout = timeout


# Sanitizer settings of a sanitizer build reach the program under test.
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")
# The number of threads and the size from which they start: the same tables
# run with one thread and with the workers forced on, and every case must
# pass unchanged in both, so these reach the program as the run sets them
# and no case looks at them.
THREAD_VARIABLES = ("ORTEX_THREADS", "ORTEX_PARALLEL_FROM")


def base_environment():
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "LANG": "C",
        "TZ": "UTC",
    }
    for name in SANITIZER_VARIABLES + THREAD_VARIABLES:
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def sanitizer_report(stderr_bytes):
    """A problem when the error stream holds a sanitizer's report (a case
    expecting any exit status must still not pass with one).  Every
    sanitizer names itself in its report: "ERROR: AddressSanitizer",
    "WARNING: ThreadSanitizer: data race", "ERROR: LeakSanitizer"; the
    undefined-behaviour checks print "runtime error:"."""
    if b"Sanitizer" in stderr_bytes or b"runtime error:" in stderr_bytes:
        return ["sanitizer report:\n" + stderr_bytes.decode("utf-8", "replace")[-3000:]]
    return []


def binary_path():
    return os.path.join(BUILD_DIR, "ortex")


def shim_environment(library, **values):
    """The environment of a run under the preload library of tests/shims
    (its file name), with the library's settings as texts."""
    env = {"LD_PRELOAD": os.path.join(BUILD_DIR, "tests", library),
           "ASAN_OPTIONS": "verify_asan_link_order=0"}
    env.update({k: str(v) for k, v in values.items()})
    return env


def make_files(root, files):
    for rel, content in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if callable(content):
            content(path)
        else:
            with open(path, "wb") as f:
                f.write(content.encode() if isinstance(content, str) else content)


def compare(label, expected, actual_bytes):
    if expected is None:
        return []
    actual = actual_bytes.decode("utf-8", "surrogateescape")
    if isinstance(expected, Matcher):
        if expected.matches(actual):
            return []
        return [f"{label}: expected {expected!r}\n  got: {actual!r}"]
    if isinstance(expected, bytes):
        if expected == actual_bytes:
            return []
        return [f"{label}: expected {expected!r}\n  got:      {actual_bytes!r}"]
    if expected == actual:
        return []
    return [f"{label}: expected {expected!r}\n  got:      {actual!r}"]


def run_program(args, cwd, env_extra=None, stdin=b"", timeout=60):
    """Runs the built binary under the name args[0]; returns CompletedProcess."""
    env = base_environment()
    for key, value in (env_extra or {}).items():
        if value is None:
            env.pop(key, None)
        elif key in SANITIZER_VARIABLES and key in env:
            env[key] = env[key] + ":" + value  # the case's settings come last and win
        else:
            env[key] = value
    # A session of its own: the program has no controlling terminal, so a
    # password prompt (which reads /dev/tty) fails at once instead of
    # waiting for a developer's keyboard.
    return subprocess.run(args, executable=binary_path(), cwd=cwd, env=env,
                          input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout,
                          start_new_session=True)


def run_case(case):
    scratch = tempfile.mkdtemp(prefix="ortex-cli-")
    try:
        make_files(scratch, case.files)
        if case.setup:
            case.setup(scratch)
        cwd = os.path.join(scratch, case.cwd) if case.cwd else scratch
        os.makedirs(cwd, exist_ok=True)
        result = run_program(case.args, cwd, case.env, case.stdin, case.timeout)
        problems = sanitizer_report(result.stderr)
        problems += compare("stdout", case.stdout, result.stdout)
        problems += compare("stderr", case.stderr, result.stderr)
        if case.rc is not None and result.returncode != case.rc:
            problems.append(f"exit status: expected {case.rc}, got {result.returncode}")
        if case.check and not problems:
            problems += case.check(scratch, result) or []
        return problems
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def fixture(*parts):
    """Bytes of a file under tests/fixtures."""
    with open(os.path.join(FIXTURES, *parts), "rb") as f:
        return f.read()


def unavailable(name, reason):
    """Cases that cannot run on this machine: a failing case when every
    case must run (skip_notice.py), else no case and a notice."""
    failure = skip_notice.cannot_run(name, reason)
    if failure is None:
        return []
    return [Case(name + " (cannot run)", ["ortex"], stdout=None, stderr=None, rc=None,
                 check=lambda scratch, result: [failure])]


# ---- Expectations shared by the encrypted-member tables ----

def test_lines(archive, names, end=None):
    lines = [f"Archive:  {archive}\n"]
    lines += [f"    testing: {n:<22}   OK\n" for n in names]
    lines.append(end or f"No errors detected in compressed data of {archive}.\n")
    return "".join(lines)


def files_are(expected):
    def check(scratch, result):
        problems = []
        for rel, data in expected.items():
            path = os.path.join(scratch, rel)
            if data is None:
                if os.path.exists(path):
                    problems.append(f"{rel} should not exist")
            elif not os.path.isfile(path):
                problems.append(f"{rel} missing")
            elif open(path, "rb").read() != data:
                problems.append(f"{rel}: contents differ")
        return problems
    return check


def files_below(top):
    """{path relative to top: contents} of every file below top."""
    found = {}
    for root, _, files in os.walk(top):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, top)] = f.read()
    return found


def stdout_is(data):
    """Standard output equal to data (long outputs are not printed)."""
    def check(scratch, result):
        got = result.stdout
        if got == data:
            return []
        first = next((i for i, (a, b) in enumerate(zip(got, data)) if a != b),
                     min(len(got), len(data)))
        return [f"stdout: {len(got)} bytes, expected {len(data)}; first difference at {first}"]
    return check
