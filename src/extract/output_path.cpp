// output_path.cpp: the per-entry path step of extraction: repairs of the
// stored name, the mapping below the root, the overwrite decision and the
// new names typed at the replace prompt.

#include <cstdlib>
#include <cstring>

#include "core/run_state.h"
#include "console/console.h"
#include "archive/display_names.h"
#include "extract/engine.h"
#include "extract/extract.h"

// prepare_output_path: entry_name holds the stored name (or a typed new
// name when new_name_given).  Names from FAT hosts without any "/" use
// backslashes as separators; a directory by its MS-DOS attribute gets the
// trailing "/" its name lacks; leading "/" of a stored name are removed.
// Returns the result of map_entry_name with its level raised to RC_WARN
// after either repair.  Sets backslash_warned.
unsigned prepare_output_path() {
    unsigned level = RC_OK;
    char *name = work.entry_name;

    if (work.current_entry->host_system == 0 && strchr(name, '/') == nullptr) {
        bool had_backslash = false;
        for (char *p = name; *p != '\0'; p++) {
            if (*p == '\\') {
                *p = '/';
                had_backslash = true;
            }
        }
        if (had_backslash && !run.backslash_warned) {
            show_message(MSG_TO_STDERR | MSG_FRESH_LINE,
                         "warning:  %s appears to use backslashes as path separators\n", shown_archive_name());
            run.backslash_warned = 1;
            level = RC_WARN;
        }
    }

    // A directory by its MS-DOS attribute alone is made as a directory, as
    // the trailing "/" that its name lacks would have it.
    size_t length = strlen(name);
    if (!run.new_name_given && work.current_entry->attribute_directory && length > 0 &&
        name[length - 1] != '/' && length < ENTRY_NAME_SIZE - 1) {
        name[length] = '/';
        name[length + 1] = '\0';
    }

    if (!run.new_name_given && name[0] == '/') {
        show_message(MSG_TO_STDERR | MSG_ERROR, "warning:  stripped absolute path spec from %s\n",
                     display_name(name, 0));
        level = RC_WARN;
        size_t skip = strspn(name, "/");
        memmove(name, name + skip, strlen(name + skip) + 1);
    }

    unsigned result = map_entry_name(run.new_name_given);
    if ((result & 0xFF) < level)
        result = (result & ~0xFFu) | level;
    return result;
}

// settle_output_path: maps the current entry's name and settles what exists
// at the path, again for every new name typed at the prompt.  Returns 1
// when the entry is to be extracted to entry_name, 0 when it is skipped
// (a directory entry made now is recorded for the end).  Raises *level
// with the results of mapping (RC_ERR for every mapping failure) and of the
// overwrite decision.  Clears and may set new_name_given.
int settle_output_path(int *level) {
    run.new_name_given = 0;
    for (;;) {
        unsigned result = prepare_output_path();
        *level = worse_result(*level, static_cast<int>(result & ~MAP_OUTCOME_MASK));
        switch (result & MAP_OUTCOME_MASK) {
        case MAP_OK:
            break;
        case MAP_SKIP:
            return 0;
        case MAP_DIR_CREATED:
            record_directory(level);
            return 0;
        case MAP_VOLUME_LABEL:
            show_message(MSG_TO_STDERR, "   skipping: %-22s  %svolume label\n",
                         display_name(work.entry_name, 0), "");
            return 0;
        default:  // MAP_ERROR, MAP_TOO_LONG, MAP_NO_MEMORY
            *level = worse_result(*level, RC_ERR);
            return 0;
        }
        // A member in flight may be writing this very path.
        if (!wait_for_path(work.entry_name, std::strlen(work.entry_name)))
            return 0;
        switch (decide_overwrite(level)) {
        case OVERWRITE_GO_ON:
            return 1;
        case OVERWRITE_SKIP:
            return 0;
        default:  // a new name: map it as well
            break;
        }
    }
}

// release_path_buffers: frees the root and the remembered paths (end of run).
void release_path_buffers() {
    free(run.extract_root);
    run.extract_root = nullptr;
    run.extract_root_length = 0;
    free(run.root_real_path);
    run.root_real_path = nullptr;
    release_dir_chain();
    release_backup_numbers();
    free(run.build_path);
    run.build_path = nullptr;
}
