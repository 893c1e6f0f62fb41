// extract_root.cpp: the extraction root, the -d directory every output path
// is built under.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/run_state.h"
#include "console/console.h"
#include "archive/display_names.h"
#include "extract/extract.h"

// prepare_extract_root: tests the -d directory and creates it when it is
// missing, then keeps it with one trailing "/" in extract_root for the rest of
// the run.  Returns RC_OK (also when there is no root), RC_ERR when the
// directory cannot be created (reported; no root is kept), RC_MEM.  Sets
// create_dirs for the run (0 with -f).
//
// With -f and a missing directory nothing can be freshened below it: the
// root is kept as named but not created, so that every entry finds no file
// to replace and is skipped; files elsewhere are never touched.
int prepare_extract_root() {
    run.create_dirs = run.opt.freshen ? 0 : 1;
    if (run.extract_root_length > 0)
        return RC_OK;
    const char *dir = run.opt.extract_dir;
    if (dir == nullptr || dir[0] == '\0')
        return RC_OK;

    size_t length = strlen(dir);
    char *root = static_cast<char *>(malloc(length + 2));
    if (root == nullptr)
        return RC_MEM;
    memcpy(root, dir, length + 1);

    if (root[length - 1] == '/')
        root[--length] = '\0';
    if (length == 0) {
        // "-d /": the root is the file system's root itself.
        root[0] = '/';
        root[1] = '\0';
        run.extract_root = root;
        run.extract_root_length = 1;
        return RC_OK;
    }

    struct stat info;
    if ((stat(root, &info) != 0 || !S_ISDIR(info.st_mode)) && run.create_dirs) {
        if (mkdir(root, 0777) != 0) {
            int error = errno;
            show_message(MSG_TO_STDERR, "checkdir:  cannot create extraction directory: %s\n           %s\n",
                         display_name(root, 0), strerror(error));
            free(root);
            return RC_ERR;
        }
    }

    root[length] = '/';
    root[length + 1] = '\0';
    run.extract_root = root;
    run.extract_root_length = static_cast<int>(length + 1);
    return RC_OK;
}
