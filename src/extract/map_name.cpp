// map_name.cpp: turns an entry name into a safe path below the extraction
// root, creating the directories on the way.
//
// The name is walked component by component.  "." components and (unless
// -:) ".." components are dropped, control characters are removed (unless
// -^), -j keeps only the last component, and every directory component is
// made ready before the next one is added, so that nothing is ever created
// outside the root.  A directory component that is a symbolic link is
// followed only when it resolves inside the root (unless -: trusts the
// archive's paths), because a link left by an earlier extraction would
// otherwise let a later archive write anywhere.
//
// Every directory is reached through the descriptor of its parent
// (dir_walk.cpp): nothing is looked up by its whole path, and the
// directories of the last path stay open for the next entry.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/run_state.h"
#include "console/console.h"
#include "archive/display_names.h"
#include "extract/engine.h"
#include "extract/extract.h"

// Longest directory path that may be made or entered, and longest output
// path (a path of PATH_MAX bytes includes its NUL).
constexpr size_t DIR_PATH_LIMIT = 4093;
constexpr size_t FILE_PATH_LIMIT = 4095;

// Acorn RISC OS extra block (ID 0x4341 "AC") with its "ARC0" signature.
constexpr unsigned EXTRA_ACORN = 0x4341;

// locate_in_root: where path leads with all links followed: ROOT_INSIDE
// (the extraction root or below it), ROOT_OUTSIDE, or ROOT_UNRESOLVED when
// it cannot be resolved (a part is missing).  The resolved root is computed
// once per run.
int locate_in_root(const char *path) {
    if (run.root_real_path == nullptr) {
        run.root_real_path = realpath(run.extract_root_length > 0 ? run.extract_root : ".", nullptr);
        if (run.root_real_path == nullptr)
            return ROOT_UNRESOLVED;
    }
    char *resolved = realpath(path, nullptr);
    if (resolved == nullptr)
        return ROOT_UNRESOLVED;
    const char *root = run.root_real_path;
    size_t root_length = strlen(root);
    bool inside = (root_length == 1 && root[0] == '/') ||
                  (strncmp(resolved, root, root_length) == 0 &&
                   (resolved[root_length] == '\0' || resolved[root_length] == '/'));
    free(resolved);
    return inside ? ROOT_INSIDE : ROOT_OUTSIDE;
}

// report_mkdir_failure: the message for a directory that could not be
// made (errno from mkdir).  Returns MAP_ERROR.
static unsigned report_mkdir_failure(const char *path) {
    int error = errno;
    show_message(MSG_TO_STDERR,
                 "checkdir error:  cannot create %s\n                 %s\n"
                 "                 unable to process %s.\n",
                 display_name(path, 0), strerror(error), display_name(work.entry_name, 1));
    return MAP_ERROR;
}

// make_directory_ready: makes sure that the component
// build_path[component_start..length) is a directory, creating it when it
// is missing and create_dirs allows, and takes it into the walk.  Returns
// MAP_OK, MAP_SKIP (missing, and no directories may be made), MAP_TOO_LONG
// or MAP_ERROR (both reported).  Sets created_dir.
static unsigned make_directory_ready(size_t component_start, size_t length) {
    char *path = run.build_path;
    path[length] = '\0';
    // A missing directory is the common case when one may be made: mkdir
    // is then the test itself, and only a path already taken is looked at.
    // Links met on the way are trusted only with -: or under a path the
    // user typed himself.
    bool created = false;
    int error = 0;
    int status = walk_into(path, component_start, length, run.create_dirs && length <= DIR_PATH_LIMIT,
                           run.opt.allow_dotdot || work.absolute_new_name, &created, &error);
    switch (status) {
    case WALK_OK:
        if (created) {
            note_directory_made(path, length);
            run.created_dir = 1;
            return MAP_OK;
        }
        break;
    case WALK_CREATE_FAILED:
        errno = error;
        return report_mkdir_failure(path);
    case WALK_OUTSIDE:
        show_message(MSG_TO_STDERR,
                     "checkdir error:  %s is a symbolic link leading outside the extraction directory\n"
                     "                 unable to process %s.\n",
                     display_name(path, 0), display_name(work.entry_name, 1));
        return MAP_ERROR;
    case WALK_NOT_DIR:
        show_message(MSG_TO_STDERR,
                     "checkdir error:  %s exists but is not directory\n"
                     "                 unable to process %s.\n",
                     display_name(path, 0), display_name(work.entry_name, 1));
        return MAP_ERROR;
    default:  // WALK_MISSING
        if (!run.create_dirs)
            return MAP_SKIP;
        if (length <= DIR_PATH_LIMIT) {
            errno = error;
            return report_mkdir_failure(path);
        }
        break;
    }
    if (length > DIR_PATH_LIMIT) {
        show_message(MSG_TO_STDERR, "checkdir error:  path too long: %s\n", display_name(path, 0));
        return MAP_TOO_LONG;
    }
    return MAP_OK;
}

// keep_name_byte: control characters (0x01-0x1F, 0x7F) and 0xFF are
// dropped from names unless -^ is given.
static bool keep_name_byte(unsigned char c) {
    return run.opt.allow_control_chars || isprint(c) || (c >= 0x80 && c <= 0xFE);
}

// acorn_file_type: the RISC OS file type of the entry from its local extra
// field, or -1 when the field holds no Acorn block.  Untrusted: the whole
// extra field; blocks that run past its end end the search.
static int acorn_file_type() {
    const unsigned char *field = work.extra_field;
    unsigned left = work.local_header.extra_length;
    if (field == nullptr || left < 4)
        return -1;
    while (left >= 4) {
        unsigned id = get_le16(field);
        unsigned size = get_le16(field + 2);
        if (size > left - 4)
            return -1;
        if (id == EXTRA_ACORN && (size == 20 || size == 24) && memcmp(field + 4, "ARC0", 4) == 0) {
            uint32_t load_address = get_le32(field + 8);
            // A load address with its top bit set carries the file type in
            // bits 8 to 19; otherwise the file is untyped (0xFFD, "data").
            return (load_address & 0x80000000u) ? static_cast<int>((load_address >> 8) & 0xFFF) : 0xFFD;
        }
        field += 4 + size;
        left -= 4 + size;
    }
    return -1;
}

// map_entry_name: maps entry_name (the stored name, or a name typed at the
// replace prompt when new_name_given) to the output path and leaves it in
// entry_name.  Returns an outcome (MAP_*) in bits 8 to 14 and a result code
// (RC_OK, or RC_WARN after dropped ".." components) in the low byte.
// Untrusted: entry_name and the local extra field.  Sets create_dirs,
// created_dir, absolute_new_name; a directory entry made now gets its mode
// adjusted in current_entry->file_mode.
unsigned map_entry_name(int new_name_given) {
    EntryInfo *entry = work.current_entry;
    if (entry->volume_label)
        return MAP_VOLUME_LABEL;

    run.create_dirs = (run.opt.freshen && !new_name_given) ? 0 : 1;
    run.created_dir = 0;
    run.made_dir_known = 0;
    work.output_walked = 0;
    work.absolute_new_name = new_name_given && work.entry_name[0] == '/';

    const char *name = work.entry_name;
    size_t name_length = strnlen(name, ENTRY_NAME_SIZE - 1);
    size_t prefix_length = work.absolute_new_name ? 1 : static_cast<size_t>(run.extract_root_length);
    // Every name byte gives at most one path byte; -F may add ",xxx".
    size_t capacity = prefix_length + name_length + 1 + (run.opt.acorn_filetype ? 4 : 0) + 1;
    char *build = static_cast<char *>(malloc(capacity));
    if (build == nullptr)
        return MAP_NO_MEMORY;
    run.build_path = build;

    walk_start(work.absolute_new_name != 0);
    size_t length = 0;
    if (work.absolute_new_name) {
        build[length++] = '/';
    } else if (run.extract_root_length > 0) {
        memcpy(build, run.extract_root, prefix_length);
        length = prefix_length;
    }

    bool is_directory_entry = name_length > 0 && name[name_length - 1] == '/';
    const char *walk = name;
    const char *end = name + name_length;
    if (run.opt.junk_paths) {
        const char *slash = static_cast<const char *>(memrchr(name, '/', name_length));
        if (slash != nullptr)
            walk = slash + 1;
    }

    char component[ENTRY_NAME_SIZE + 8];  // room for a ",xxx" type suffix
    size_t component_length = 0;
    long semicolon_at = -1, comma_at = -1;
    bool dropped_dotdot = false;
    unsigned outcome = MAP_OK;

    for (; walk < end; walk++) {
        unsigned char c = static_cast<unsigned char>(*walk);
        if (c == '/') {
            bool is_dot = component_length == 1 && component[0] == '.';
            bool is_dotdot = component_length == 2 && component[0] == '.' && component[1] == '.';
            if (is_dotdot && !run.opt.allow_dotdot) {
                dropped_dotdot = true;
            } else if (!is_dot && component_length > 0) {
                memcpy(build + length, component, component_length);
                length += component_length;
                outcome = make_directory_ready(length - component_length, length);
                if (outcome != MAP_OK)
                    break;
                build[length++] = '/';
            }
            component_length = 0;
            semicolon_at = comma_at = -1;
            continue;
        }
        if (c == ';')
            semicolon_at = static_cast<long>(component_length);
        else if (c == ',')
            comma_at = static_cast<long>(component_length);
        else if (!keep_name_byte(c))
            continue;
        component[component_length++] = static_cast<char>(c);
    }
    if (outcome != MAP_OK) {
        free(build);
        run.build_path = nullptr;
        return outcome;
    }
    build[length] = '\0';

    unsigned level = RC_OK;
    if (dropped_dotdot && !run.opt.quiet) {
        show_message(0, "warning:  skipped \"../\" path component(s) in %s\n", display_name(work.entry_name, 0));
        level = RC_WARN;
    }

    if (is_directory_entry) {
        size_t copied = length < ENTRY_NAME_SIZE - 1 ? length : ENTRY_NAME_SIZE - 1;
        memcpy(work.entry_name, build, copied);
        work.entry_name[copied] = '\0';
        free(build);
        run.build_path = nullptr;
        if (!run.created_dir)
            return level | MAP_SKIP;
        if (!run.opt.quiet)
            show_message(0, "   creating: %s\n", display_name(work.entry_name, 0));

        // Set-id and sticky bits only with -K; a directory inherits its
        // parent's set-group-id bit unless the archive's own Unix owner and
        // bits are to be restored.
        // The same stat identifies the directory for the end of the archive.
        uint32_t mode = run.opt.keep_setid_bits ? (entry->file_mode & 0xFFFF) : (entry->file_mode & 0xF1FF);
        struct stat *info = &run.made_dir_stat;
        int dir_fd = walk_current_fd();
        run.made_dir_known = dir_fd >= 0 && fstat(dir_fd, info) == 0;
        if (!(entry->host_system == 3 && (run.opt.keep_setid_bits || run.opt.restore_owner))) {
            if (run.made_dir_known)
                mode |= info->st_mode & S_ISGID;
            else
                show_system_error("Could not read directory attributes");
        }
        entry->file_mode = mode;
        // Owner rights first, so that the entries that follow can go in; the
        // stored mode is applied at the end.
        if (change_dir_mode(dir_fd, (mode | 0700) & 07777) != 0)
            show_system_error("chmod (directory attributes) error");
        return level | MAP_DIR_CREATED;
    }

    // The last component names the file.  A VMS version suffix (";" and
    // digits only) goes unless -V.
    if (!run.opt.keep_vms_versions && semicolon_at >= 0) {
        size_t at = static_cast<size_t>(semicolon_at);
        bool digits_only = true;
        for (size_t i = at + 1; i < component_length; i++)
            if (component[i] < '0' || component[i] > '9')
                digits_only = false;
        if (digits_only)
            component_length = at;
    }
    if (component_length == 1 && component[0] == '.') {
        component[0] = '_';
    } else if (component_length == 2 && component[0] == '.' && component[1] == '.') {
        component[0] = component[1] = '_';
    }
    if (run.opt.acorn_filetype) {
        int file_type = acorn_file_type();
        if (file_type >= 0) {
            // A ",xxx" type suffix already in the name is replaced.
            if (comma_at >= 0 && static_cast<size_t>(comma_at) + 4 == component_length &&
                isxdigit(static_cast<unsigned char>(component[comma_at + 1])) &&
                isxdigit(static_cast<unsigned char>(component[comma_at + 2])) &&
                isxdigit(static_cast<unsigned char>(component[comma_at + 3])))
                component_length = static_cast<size_t>(comma_at);
            snprintf(component + component_length, 5, ",%03x", static_cast<unsigned>(file_type));
            component_length += 4;
        }
    }

    if (component_length == 0) {
        show_message(MSG_TO_STDERR, "mapname:  conversion of %s failed\n", display_name(work.entry_name, 0));
        free(build);
        run.build_path = nullptr;
        return level | MAP_ERROR;
    }

    size_t leaf_start = length;
    if (length + component_length > FILE_PATH_LIMIT) {
        // The cut must leave part of the file's own name: a cut into the
        // directories would name another place.
        if (length >= FILE_PATH_LIMIT) {
            show_message(MSG_TO_STDERR, "checkdir error:  path too long: %s\n", display_name(build, 0));
            free(build);
            run.build_path = nullptr;
            return level | MAP_TOO_LONG;
        }
        memcpy(build + length, component, FILE_PATH_LIMIT - length);
        build[FILE_PATH_LIMIT] = '\0';
        show_message(MSG_TO_STDERR | MSG_WARNING,
                     "checkdir warning:  path too long; truncating\n                   %s\n"
                     "                -> %s\n",
                     display_name(work.entry_name, 0), display_name(build, 1));
        length = FILE_PATH_LIMIT;
    } else {
        memcpy(build + length, component, component_length);
        length += component_length;
        build[length] = '\0';
    }

    memcpy(work.entry_name, build, length + 1);
    free(build);
    run.build_path = nullptr;
    work.output_walked = 1;
    work.output_leaf_offset = leaf_start;
    return level;
}
