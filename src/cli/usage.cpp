// usage.cpp: the usage screens of the extractor and of Ortview.  Each block
// is one message; on an error the screen goes to the error stream.

#include "cli/cli.h"
#include "cli/program_version.h"
#include "core/run_state.h"
#include "console/console.h"

// Builds the help text as a run of formatted messages and picks which of two screens to print from
// the mode held in the run state. The caller's error indication is turned once into output flags,
// and those flags travel unchanged through every block, so a screen never splits between two
// streams. The extractor's screen starts with the banner, which the version report also prints,
// while Ortview's formats its own heading from the same version constants. Minor and patch numbers
// are printed with no dot between them, so 1, 0, 0 reads "1.00".
void show_banner(unsigned flags) {
    show_message(flags,
                 "Ortex %d.%d%d%s of %s, by Velmora.\n"
                 "Please report problems through the Velmora issue tracker, with \"ortex -v\".\n\n",
                 VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH, VERSION_SUFFIX, RELEASE_DATE);
}

static void show_extractor_usage(unsigned flags) {
    show_banner(flags);
    // The arguments fill the two %s slots in order: the first lands directly before "[-opts", so
    // it carries its own trailing space.
    show_message(flags,
                 "Usage: ortex %s[-opts[modifiers]] file[.zip] [list] [-x xlist] [-d exdir]\n"
                 "  Default action is to extract files in list, except those in xlist, to exdir;\n"
                 "  file[.zip] may be a wildcard.  %s\n",
                 "[-Z] ", "-Z => Ortview mode (\"ortex -Z\" for usage).");
    // The %s completes the right-hand column of the -v line; its argument starts with two spaces
    // so that -T begins at offset 45, like -l and -t above it.
    show_message(flags,
                 "\n  -p  extract files to pipe, no messages     -l  list files (short format)\n"
                 "  -f  freshen existing files, create none    -t  test compressed archive data\n"
                 "  -u  update files, create if necessary      -z  display archive comment only\n"
                 "  -v  list verbosely/show version info     %s\n"
                 "  -x  exclude files that follow (in xlist)   -d  extract files into exdir\n",
                 "  -T  timestamp archive to latest");
    // The -X text is padded to 42 characters: one leading space, 42 and two more put -V at offset
    // 45, under -L. The -K and -M argument ends in its own newline, without which -O would
    // continue that line.
    show_message(flags,
                 "modifiers:\n"
                 "  -n  never overwrite existing files         -q  quiet mode (-qq => quieter)\n"
                 "  -o  overwrite files WITHOUT prompting      -a  auto-convert any text files\n"
                 "  -j  junk paths (do not make directories)   -aa treat ALL files as text\n"
                 "  -U  use escapes for all non-ASCII Unicode  -UU ignore any Unicode fields\n"
                 "  -C  match filenames case-insensitively     -L  make (some) names lowercase\n"
                 " %-42s  -V  retain VMS version numbers\n"
                 "%s  -O CHARSET  specify a character encoding for DOS, Windows and OS/2 archives\n"
                 "  -I CHARSET  specify a character encoding for UNIX and other archives\n\n",
                 " -X  restore UID/GID info",
                 "  -K  keep setuid/setgid/tacky permissions   -M  pipe through \"more\" pager\n");
    // The first argument is a whole example line with its newline, so the arguments do not follow
    // the order in which the literals appear here.
    show_message(flags,
                 "See \"ortex -hh\" or ortex.txt for more help.  Examples:\n"
                 "  ortex data1 -x joe   => extract all files except joe from zipfile data1.zip\n"
                 "%s  ortex -fo foo %-6s => quietly replace existing %s if archive file newer\n",
                 "  ortex -p foo | more  => send contents of foo.zip via pipe into program more\n",
                 "ReadMe", "ReadMe");
}

static void show_ortview_usage(unsigned flags) {
    show_message(flags,
                 "Ortview %d.%d%d%s of %s, by the Ortex developers and the Velmora group.\n\n"
                 "List name, date/time, attribute, size, compression method, etc., about files\n"
                 "in list (excluding those in xlist) contained in the specified .zip archive(s).\n"
                 "\"file[.zip]\" may be a wildcard name containing %s.\n\n"
                 "   usage:  ortview [-12smlvChMtTz] file[.zip] [list...] [-x xlist...]\n"
                 "      or:  ortex %s-Z%s [-12smlvChMtTz] file[.zip] [list...] [-x xlist...]\n",
                 VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH, VERSION_SUFFIX, RELEASE_DATE,
                 "*, ?, [] (e.g., \"[a-j]*.zip\")", "", "");
    // The -1 and -2 texts mirror settle_header_and_totals: format 1 clears header, totals and
    // comment, while format 2 takes whatever -h and -t set. Short is marked as default because a
    // negative format becomes 3 there.
    show_message(flags,
                 "\nmain listing-format options:             -s  short Unix \"ls -l\" format (def.)\n"
                 "  -1  filenames ONLY, one per line       -m  medium Unix \"ls -l\" format\n"
                 "  -2  just filenames but allow -h/-t/-z  -l  long Unix \"ls -l\" format\n"
                 "                                         -v  verbose, multi-page format\n");
    // The four single-character slots frame -T and -C; blanks keep the
    // columns of the lines around them.
    show_message(flags,
                 "miscellaneous options:\n"
                 "  -h  print header line       -t  print totals for listed files or for all\n"
                 "  -z  print zipfile comment  %c-T%c print file times in sortable decimal format\n"
                 " %c-C%c be case-insensitive   %s  -x  exclude filenames that follow from listing\n"
                 "  -O CHARSET  specify a character encoding for DOS, Windows and OS/2 archives\n"
                 "  -I CHARSET  specify a character encoding for UNIX and other archives\n",
                 ' ', ' ', ' ', ' ', "  -M  page output through built-in \"more\"\n");
}

// show_usage: the usage screen of the current personality, on the error
// stream when is_error is set.  Returns RC_PARAM for an error, else RC_OK.
int show_usage(int is_error) {
    // The literal has to stay equal to MSG_TO_STDERR; otherwise error screens would go out with a
    // different flag.
    unsigned flags = is_error ? 1u : 0u;  // MSG_TO_STDERR on an error
    if (run.opt.ortview_mode)
        show_ortview_usage(flags);
    else
        show_extractor_usage(flags);
    // parse_ortview_options hands this value straight back as its exit code: an unknown letter
    // gives RC_PARAM, a missing archive name RC_OK.
    return is_error ? RC_PARAM : RC_OK;
}
