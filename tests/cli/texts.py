"""Fixed texts of the program, kept in one place for the case tables:
the two usage screens, the version report and the extended help's layout."""

import ctypes
import ctypes.util
import re

from cli_support import Regex

BANNER = (
    "Ortex 1.00 of 24 Dec 2026, by Velmora.\n"
    "Please report problems through the Velmora issue tracker, with \"ortex -v\".\n\n"
)

EXTRACTOR_USAGE = BANNER + """\
Usage: ortex [-Z] [-opts[modifiers]] file[.zip] [list] [-x xlist] [-d exdir]
  Default action is to extract files in list, except those in xlist, to exdir;
  file[.zip] may be a wildcard.  -Z => Ortview mode ("ortex -Z" for usage).

  -p  extract files to pipe, no messages     -l  list files (short format)
  -f  freshen existing files, create none    -t  test compressed archive data
  -u  update files, create if necessary      -z  display archive comment only
  -v  list verbosely/show version info       -T  timestamp archive to latest
  -x  exclude files that follow (in xlist)   -d  extract files into exdir
modifiers:
  -n  never overwrite existing files         -q  quiet mode (-qq => quieter)
  -o  overwrite files WITHOUT prompting      -a  auto-convert any text files
  -j  junk paths (do not make directories)   -aa treat ALL files as text
  -U  use escapes for all non-ASCII Unicode  -UU ignore any Unicode fields
  -C  match filenames case-insensitively     -L  make (some) names lowercase
  -X  restore UID/GID info                   -V  retain VMS version numbers
  -K  keep setuid/setgid/tacky permissions   -M  pipe through "more" pager
  -O CHARSET  specify a character encoding for DOS, Windows and OS/2 archives
  -I CHARSET  specify a character encoding for UNIX and other archives

See "ortex -hh" or ortex.txt for more help.  Examples:
  ortex data1 -x joe   => extract all files except joe from zipfile data1.zip
  ortex -p foo | more  => send contents of foo.zip via pipe into program more
  ortex -fo foo ReadMe => quietly replace existing ReadMe if archive file newer
"""

ORTVIEW_USAGE = """\
Ortview 1.00 of 24 Dec 2026, by the Ortex developers and the Velmora group.

List name, date/time, attribute, size, compression method, etc., about files
in list (excluding those in xlist) contained in the specified .zip archive(s).
"file[.zip]" may be a wildcard name containing *, ?, [] (e.g., "[a-j]*.zip").

   usage:  ortview [-12smlvChMtTz] file[.zip] [list...] [-x xlist...]
      or:  ortex -Z [-12smlvChMtTz] file[.zip] [list...] [-x xlist...]

main listing-format options:             -s  short Unix "ls -l" format (def.)
  -1  filenames ONLY, one per line       -m  medium Unix "ls -l" format
  -2  just filenames but allow -h/-t/-z  -l  long Unix "ls -l" format
                                         -v  verbose, multi-page format
miscellaneous options:
  -h  print header line       -t  print totals for listed files or for all
  -z  print zipfile comment   -T  print file times in sortable decimal format
  -C  be case-insensitive     -M  page output through built-in "more"
  -x  exclude filenames that follow from listing
  -O CHARSET  specify a character encoding for DOS, Windows and OS/2 archives
  -I CHARSET  specify a character encoding for UNIX and other archives
"""

CONFLICT = "error:  -fn or any combination of -c, -l, -p, -t, -u and -v options invalid\n"


def _load_library(library):
    """The shared library of that short name ("bz2", "nettle"), or None when
    it cannot be found or loaded."""
    name = ctypes.util.find_library(library)
    if not name:
        return None
    try:
        return ctypes.CDLL(name)
    except OSError:
        return None


def _library_version(library, function):
    """A library's own version text, or None when it cannot be loaded."""
    lib = _load_library(library)
    if lib is None:
        return None
    getattr(lib, function).restype = ctypes.c_char_p
    return getattr(lib, function)().decode()


def _nettle_version():
    """Nettle's own version as "major.minor", or None when the library
    cannot be loaded."""
    lib = _load_library("nettle")
    if lib is None:
        return None
    return "%d.%d" % (lib.nettle_version_major(), lib.nettle_version_minor())


def version_report(environment=None, char_coding="other"):
    """A matcher for the whole version report.  environment maps the four
    variable names to the values shown (default "[none]")."""
    environment = environment or {}
    bzip2 = _library_version("bz2", "BZ2_bzlibVersion")
    bzip2_pattern = re.escape(bzip2) if bzip2 else r"[^)\n]+"
    lzma_version = _library_version("lzma", "lzma_version_string")
    zstd_version = _library_version("zstd", "ZSTD_versionString")
    options = [
        "ACORN_FTYPE_NFS",
        "COPYRIGHT_CLEAN (PKZIP 0.9x unreducing method not supported)",
        "SET_DIR_ATTRIB",
        "SYMLINKS (symbolic links supported, if RTL and file system permit)",
        "TIMESTAMP",
        "UNIXBACKUP",
        "USE_EF_UT_TIME",
        "USE_UNSHRINK (unshrinking of PKZIP 1.x shrunk entries supported)",
        "USE_DEFLATE64 (PKZIP 4.x Deflate64(tm) supported)",
        "UNICODE_SUPPORT [wide-chars, char coding: %s] (handle UTF-8 paths)" % char_coding,
        "LARGE_FILE_SUPPORT (large files over 2 GiB supported)",
        "ZIP64_SUPPORT (archives using Zip64 for large files supported)",
        "\0BZIP2\0",
        "\0LZMA\0",
        "VMS_TEXT_CONV",
        "WILD_STOP_AT_DIR",
    ]
    pattern = re.escape(
        BANNER
        + "Ortex sources and ready-built executables are published by Velmora with each\n"
        "release; many systems also offer Ortex through their package collection.\n\n")
    pattern += r"Compiled with \S+ \S+ for Unix \(Linux ELF\) on \d{1,2} [A-Z][a-z]{2} \d{4}\.\n\n"
    pattern += re.escape("Ortex special compilation options:\n")
    for line in options:
        if line == "\0BZIP2\0":
            pattern += (re.escape("        USE_BZIP2 (PKZIP 4.6+, using bzip2 lib version ")
                        + bzip2_pattern + re.escape(")\n"))
        elif line == "\0LZMA\0":
            for name, library, version in (("LZMA", "liblzma", lzma_version),
                                           ("XZ", "liblzma", lzma_version),
                                           ("ZSTD", "zstd lib", zstd_version)):
                pattern += (re.escape("        USE_%s (PKZIP 6.3+, using %s version " % (name, library))
                            + (re.escape(version) if version else r"[^)\n]+") + re.escape(")\n"))
            pattern += re.escape("        USE_PPMD (APPNOTE 6.3+, PPMd variant I, own decoder version 1.0)\n")
        else:
            pattern += re.escape("        %s\n" % line)
    nettle_version = _nettle_version()
    pattern += (re.escape("        USE_AES (AE-1 and AE-2 AES encryption, using Nettle version ")
                + (re.escape(nettle_version) if nettle_version else r"\d+\.\d+")
                + re.escape(")\n"))
    pattern += re.escape("        [decryption, version 1.0 of 24 Dec 2026]\n")
    block = "\nOrtex and Ortview environment options:\n"
    for name in ("ORTEX", "ORTEXOPT", "ORTVIEW", "ORTVIEWOPT"):
        block += "%16s:  %s\n" % (name, environment.get(name, "[none]"))
    pattern += re.escape(block)
    return Regex(r"\A" + pattern + r"\Z")


SPLIT_HEADING = "Multi-part (split) archives (archives created as a set of split files):"

# Section headings of the extended help, in their order.
HELP_HEADINGS = [
    "Extended Help for Ortex",
    "Basic ortex command line:",
    "Some examples:",
    "Basic ortview command line:",
    "ortex options:",
    "ortex modifiers:",
    "Wildcards:",
    "Include and Exclude:",
    SPLIT_HEADING,
    "Testing archives:",
    "Unicode:",
    "ortview options (these are used in ortview mode (ortex -Z ...)):",
]

# The option entries each section covers, as they start their lines.
HELP_ENTRIES = {
    "ortex options:": ["-Z", "-hh", "-A", "-c", "-f", "-l", "-p", "-t", "-T", "-u", "-v",
                       "-z"],
    "ortex modifiers:": ["-a", "-b", "-B", "-C", "-D", "-DD", "-E", "-F", "-i", "-j", "-J",
                         "-K", "-L", "-LL", "-M", "-n", "-N", "-o", "-P", "-q", "-s", "-S",
                         "-U", "-UU", "-V", "-W", "-X", "-XX", "-Y", "-$", "-/", "-:", "-^",
                         "-2"],
    "ortview options (these are used in ortview mode (ortex -Z ...)):":
        ["-1", "-2", "-s", "-m", "-l", "-v", "-h", "-M", "-t", "-T", "-U", "-UU", "-z"],
}


def check_extended_help(_scratch, result):
    """Problems with the -hh text: headings out of order, missing entries,
    or a mention of anything but this program."""
    text = result.stdout.decode()
    lines = text.split("\n")
    problems = []
    for line in lines:
        if len(line) > 79:
            problems.append("wider than 79 columns: %r" % line)
    if lines[0] != HELP_HEADINGS[0]:
        problems.append("the title is not the first line")
    positions = []
    for heading in HELP_HEADINGS:
        if heading not in lines:
            problems.append("missing heading %r" % heading)
        else:
            positions.append(lines.index(heading))
    if positions != sorted(positions):
        problems.append("headings out of order")
    for heading, entries in HELP_ENTRIES.items():
        if heading not in lines:
            continue
        start = lines.index(heading) + 1
        end = start
        while end < len(lines) and lines[end] != "":
            end += 1
        firsts = [ln.split()[0] for ln in lines[start:end] if ln.startswith("  -")]
        if firsts != entries:
            problems.append("%s entries %r, expected %r" % (heading, firsts, entries))
    if "Mac OS X" not in text or "Unix Apple" not in text:
        problems.append("no note on Mac OS and Unix Apple")
    if "#U" not in text or "#L" not in text:
        problems.append("no Unicode escapes described")
    # The split-archive section tells how both kinds of set are named.
    if SPLIT_HEADING in lines:
        start = lines.index(SPLIT_HEADING) + 1
        section = "\n".join(lines[start:lines.index("", start)])
        for form in (".zip.001", ".z01"):
            if form not in section:
                problems.append("the split-archive section does not name %s" % form)
        if "cannot" in section:
            problems.append("the split-archive section says sets cannot be read")
    return problems
