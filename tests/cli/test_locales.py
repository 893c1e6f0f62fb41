"""Real UTF-8 locales for the end-to-end cases, made with localedef.

The locales are compiled from the sources of the system's locale data
(installed by scripts/setup.sh) into a private directory of the build tree,
once, and the cases point the program at them with LOCPATH, so that they do
not depend on which locales the machine happens to have generated.

prepare_locales(names) returns (LOCPATH value, None) or (None, reason).
A case file that cannot have its locales must not pass silently: as root or
under CI the locale sources are supposed to be there, so the failure is
raised; elsewhere the file is skipped with a visible notice
(skip_or_fail).
"""

import os
import shutil
import subprocess
import tempfile

import cli_support

def _locale_ready(path):
    return os.path.isfile(os.path.join(path, "LC_CTYPE"))


def prepare_locales(names):
    """names: locale names of the form "de_DE.UTF-8" or "C.UTF-8"."""
    if shutil.which("localedef") is None:
        return None, "localedef is not installed"
    top = os.path.join(cli_support.BUILD_DIR, "test-locales")
    try:
        os.makedirs(top, exist_ok=True)
    except OSError as error:
        return None, f"cannot make {top}: {error}"
    for name in names:
        target = os.path.join(top, name)
        if _locale_ready(target):
            continue
        source, _, charmap = name.partition(".")
        # Compile into a fresh directory and move it into place, so that
        # case files started in parallel never see a half-made locale.
        work = tempfile.mkdtemp(prefix="make-", dir=top)
        made = os.path.join(work, name)
        result = subprocess.run(["localedef", "-c", "-i", source, "-f", charmap, made],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if not _locale_ready(made):
            shutil.rmtree(work, ignore_errors=True)
            output = result.stdout.decode(errors="replace").strip()
            return None, f"localedef could not make {name}: {output}"
        try:
            os.rename(made, target)
        except OSError:
            if not _locale_ready(target):
                raise
        shutil.rmtree(work, ignore_errors=True)
    return top, None


def must_have_locales():
    """As root (setup installs the locale sources) or under CI a missing
    locale is a fault of the machine's setup, not a reason to skip."""
    return os.geteuid() == 0 or os.environ.get("CI", "") not in ("", "false", "0")


def skip_or_fail(reason):
    """Returns the skip notice for the case file, or raises when skipping
    is not allowed."""
    if must_have_locales():
        raise RuntimeError(f"locale cases cannot run: {reason} "
                           "(install the 'locales' package: scripts/setup.sh test)")
    return f"locale cases skipped: {reason}"
