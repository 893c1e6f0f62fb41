# Option words: conflicts, value options and their messages, argument
# lengths.  Every case ends during option handling, before any archive is
# opened.
from cli_support import Case, Regex
from texts import CONFLICT, EXTRACTOR_USAGE

NO_DIR = "error:  must specify directory to which to extract with -d option\n"
NO_PASSWORD = "error:  must give decryption password with -P option\n"
NO_OEM = "error:  a valid character encoding should follow the -O argument"
NO_ISO = "error:  a valid character encoding should follow the -I argument"
Z_LATE = "error:  -Z must be first option for Ortview mode (check ORTEX variable?)\n"


def too_long(position):
    return "error:  command line parameter #%d exceeds internal size limit\n" % position


CASES = [
    # Conflicts: message, then the usage screen as an error.
    Case("-fn conflicts", ["ortex", "-fn", "a.zip"], stderr=CONFLICT + EXTRACTOR_USAGE, rc=10),
    Case("-cu conflicts", ["ortex", "-c", "-u", "a.zip"], stderr=CONFLICT + EXTRACTOR_USAGE,
         rc=10),
    # With -t the error stream goes to standard output.
    Case("-ft conflicts", ["ortex", "-ft", "a.zip"], stdout=CONFLICT + EXTRACTOR_USAGE, rc=10),
    Case("-tu conflicts", ["ortex", "-tu", "a.zip"], stdout=CONFLICT + EXTRACTOR_USAGE, rc=10),
    Case("-ct conflicts", ["ortex", "-ct", "a.zip"], stdout=CONFLICT + EXTRACTOR_USAGE, rc=10),
    Case("-fn without archive: message and usage", ["ortex", "-fn"],
         stderr=CONFLICT + EXTRACTOR_USAGE, rc=10),
    # Accepted combinations: without an archive only the usage screen.
    Case("-fo accepted", ["ortex", "-fo"], stderr=EXTRACTOR_USAGE, rc=10),
    Case("-lc accepted", ["ortex", "-lc"], stderr=EXTRACTOR_USAGE, rc=10),
    Case("-lt accepted", ["ortex", "-lt"], stdout=EXTRACTOR_USAGE, rc=10),
    Case("-n -o caution", ["ortex", "-n", "-o"],
         stderr="caution:  both -n and -o specified; ignoring -o\n" + EXTRACTOR_USAGE, rc=10),

    # A directory while not extracting: a caution first, then the run goes on.
    Case("-d with -l: caution", ["ortex", "-l", "-d", "x", "a.zip"],
         stderr=Regex(r"\Acaution:  not extracting; -d ignored\n"), rc=None),
    Case("-d among the names with -l: caution", ["ortex", "-l", "a.zip", "-d", "x"],
         stderr=Regex(r"\Acaution:  not extracting; -d ignored\n"), rc=None),
    Case("-n -o with an archive: caution, run goes on", ["ortex", "-n", "-o", "a.zip"],
         stderr=Regex(r"\Acaution:  both -n and -o specified; ignoring -o\n(?!Ortex)"),
         rc=None),
    Case("-Z later in the words", ["ortex", "-q", "-Z", "a.zip"],
         stderr=Z_LATE + EXTRACTOR_USAGE, rc=10),
    Case("-Z later without archive", ["ortex", "-qZ"], stderr=Z_LATE + EXTRACTOR_USAGE, rc=10),
    Case("-Z twice is one message each", ["ortex", "-qZZ", "a.zip"],
         stderr=Z_LATE + Z_LATE + EXTRACTOR_USAGE, rc=10),

    # -d
    Case("-d twice", ["ortex", "-d", "x", "-dy", "a.zip"],
         stderr="error:  -d option used more than once (only one exdir allowed)\n", rc=10),
    Case("-d last", ["ortex", "-d"], stderr=NO_DIR, rc=10),
    Case("-d before an option", ["ortex", "-d", "-q", "a.zip"], stderr=NO_DIR, rc=10),
    Case("-d negated", ["ortex", "--d", "x", "a.zip"], stderr=NO_DIR, rc=10),
    Case("-d last among the names", ["ortex", "a.zip", "n", "-d"], stderr=NO_DIR, rc=10),
    # -P
    Case("-P last", ["ortex", "-P"], stderr=NO_PASSWORD, rc=10),
    Case("-P before an option", ["ortex", "-P", "-q", "a.zip"], stderr=NO_PASSWORD, rc=10),
    # A second -P is ignored, also when it has no value.
    Case("second -P without value", ["ortex", "-Pa", "-P"], stderr=EXTRACTOR_USAGE, rc=10),
    Case("second -P before an option", ["ortex", "-Pa", "-P", "-h"], stdout=EXTRACTOR_USAGE,
         rc=0),
    Case("-P negated", ["ortex", "-q-P", "pw", "a.zip"], stderr=NO_PASSWORD, rc=10),
    # -O and -I: messages without a newline
    Case("-O last", ["ortex", "-O"], stderr=NO_OEM, rc=10),
    Case("-O-", ["ortex", "-O-", "a.zip"], stderr=NO_OEM, rc=10),
    Case("-O before an option", ["ortex", "-O", "-q", "a.zip"], stderr=NO_OEM, rc=10),
    Case("-I-", ["ortex", "-I-", "a.zip"], stderr=NO_ISO, rc=10),
    Case("-I last", ["ortex", "-q", "-I"], stderr=NO_ISO, rc=10),
    Case("-O negated", ["ortex", "--O", "CP850", "a.zip"],
         stderr="error:  encodings can't be negated", rc=10),
    Case("ortview -I-", ["ortview", "-I-", "a.zip"], stderr=NO_ISO, rc=10),
    Case("-O value accepted", ["ortex", "-OCP850", "-I", "ISO-8859-1"], stderr=EXTRACTOR_USAGE,
         rc=10),

    # Argument lengths: 16,224 characters fit, 16,225 do not.
    Case("argument of 16224 characters", ["ortex", "-" + "e" * 16222 + "h"],
         stdout=EXTRACTOR_USAGE, rc=0),
    Case("argument of 16225 characters", ["ortex", "-" + "e" * 16223 + "h"],
         stderr=too_long(1), rc=10),
    Case("long argument named by position", ["ortex", "-q", "a.zip", "x" * 16225],
         stderr=too_long(3), rc=10),
    Case("very long argument", ["ortex", "-h", "y" * 100000], stderr=too_long(2), rc=10),
]
