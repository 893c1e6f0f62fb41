// deferred.cpp: work held back until every entry of an archive has been
// visited: symbolic links (written first as placeholder files holding the
// target) and the owner, times and mode of directories made for their own
// directory entries.
//
// Links come last so that no entry of the archive can be written through a
// link the same archive made.  Directory attributes come after the links,
// deepest directories first, so that setting a child's times does not
// disturb its parent's and a restrictive mode cannot stop the extraction.
// Unless -: trusts the archive's paths, a path whose directories resolve
// outside the extraction root by now (an archive can make a directory of
// its own into a link with -B) is not touched.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "core/run_state.h"
#include "console/console.h"
#include "archive/display_names.h"
#include "extract/extract.h"
#include "extract/extract_internal.h"

// record_directory: queues the directory of the current entry (entry_name,
// ending with "/", just made by map_entry_name) with its times, mode and
// owner ids.  Without memory a warning is shown and *level raised to
// RC_WARN.
void record_directory(int *level) {
    size_t length = strlen(run.entry_name);
    DirEntry *dir = static_cast<DirEntry *>(malloc(sizeof(DirEntry) + length + 1));
    if (dir == nullptr) {
        show_text(MSG_TO_STDERR | MSG_ERROR, "warning:  cannot alloc memory for dir times/permissions/UID/GID\n");
        *level = worse_result(*level, RC_WARN);
        return;
    }
    dir->path = reinterpret_cast<char *>(dir + 1);
    memcpy(dir->path, run.entry_name, length + 1);
    UnixTimes times;
    uint32_t ids[2] = {0, 0};
    dir->restore_ids = entry_file_times(&times, ids) ? 1 : 0;
    dir->atime = times.atime;
    dir->mtime = times.mtime;
    dir->atime_ns = times.atime_ns;
    dir->mtime_ns = times.mtime_ns;
    dir->uid = ids[0];
    dir->gid = ids[1];
    dir->mode = run.current_entry->file_mode;
    dir->identity_known = run.made_dir_known;
    dir->device = run.made_dir_known ? run.made_dir_stat.st_dev : 0;
    dir->inode = run.made_dir_known ? run.made_dir_stat.st_ino : 0;
    dir->next = run.dir_list_head;
    run.dir_list_head = dir;
    run.dir_list_count++;
    if (run.archive_stream != nullptr)
        note_stream_output(true);
}

// parent_leads_outside: true when the directory holding path resolves
// outside the extraction root (a missing directory is left to the calls
// that follow, which then fail).
static bool parent_leads_outside(const char *path) {
    const char *slash = strrchr(path, '/');
    if (slash == nullptr)
        return locate_in_root(".") == ROOT_OUTSIDE;
    if (slash == path)
        return locate_in_root("/") == ROOT_OUTSIDE;
    size_t length = static_cast<size_t>(slash - path);
    char *parent = static_cast<char *>(malloc(length + 1));
    if (parent == nullptr)
        return true;
    memcpy(parent, path, length);
    parent[length] = '\0';
    bool outside = locate_in_root(parent) == ROOT_OUTSIDE;
    free(parent);
    return outside;
}

// placeholder_is_valid: true when path is a regular file (not followed
// through a link) whose content is exactly the link's target.  buffer has
// room for target_length + 1 bytes.
static bool placeholder_is_valid(const DeferredLink *link, char *buffer) {
    int fd = open(link->path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool valid = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    size_t want = static_cast<size_t>(link->target_length) + 1;
    size_t got = 0;
    while (valid && got < want) {
        ssize_t n = read(fd, buffer + got, want - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return valid && got == link->target_length && memcmp(buffer, link->target, link->target_length) == 0;
}

// finish_deferred_links: replaces each queued placeholder by its link, in
// extraction order, and empties the queue.  Every failure is a warning (or
// a perror text for the link itself); none changes the level.
void finish_deferred_links() {
    forget_verified_dir();
    if (run.deferred_links_head == nullptr)
        return;
    if (!run.opt.quiet)
        show_text(0, "finishing deferred symbolic links:\n");

    while (run.deferred_links_head != nullptr) {
        DeferredLink *link = run.deferred_links_head;
        char *buffer = static_cast<char *>(malloc(static_cast<size_t>(link->target_length) + 1));
        if (buffer == nullptr) {
            show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  deferred symlink (%s) failed:\n          out of memory\n",
                         display_name(link->path, 0));
        } else if (!run.opt.allow_dotdot && !link->trusted_path && parent_leads_outside(link->path)) {
            show_message(MSG_TO_STDERR | MSG_WARNING,
                         "warning:  deferred symlink (%s) failed:\n          it leads outside the extraction directory\n",
                         display_name(link->path, 0));
        } else if (!placeholder_is_valid(link, buffer)) {
            show_message(MSG_TO_STDERR | MSG_WARNING,
                         "warning:  deferred symlink (%s) failed:\n          invalid placeholder file\n",
                         display_name(link->path, 0));
        } else {
            unlink(link->path);
            if (!run.opt.quiet)
                show_message(0, "  %-22s -> %s\n", display_name(link->path, 0), display_name(link->target, 1));
            if (symlink(link->target, link->path) != 0)
                perror("symlink error");
            if (link->attr_size > 4 && lchown(link->path, link->uid, link->gid) != 0) {
                int error = errno;
                show_message(MSG_TO_STDERR | MSG_WARNING,
                             "warning:  cannot set UID %lu and/or GID %lu for %s\n          %s\n",
                             static_cast<unsigned long>(link->uid), static_cast<unsigned long>(link->gid),
                             display_name(link->path, 0), strerror(error));
            }
        }
        free(buffer);
        run.deferred_links_head = link->next;
        free(link);
    }
    run.deferred_links_tail = nullptr;
}

int compare_dir_paths(const void *a, const void *b) {
    const DirEntry *left = *static_cast<const DirEntry *const *>(a);
    const DirEntry *right = *static_cast<const DirEntry *const *>(b);
    return strcmp(right->path, left->path);
}

// release_dir_list: frees every recorded directory and empties the list.
static void release_dir_list() {
    while (run.dir_list_head != nullptr) {
        DirEntry *next = run.dir_list_head->next;
        free(run.dir_list_head);
        run.dir_list_head = next;
    }
    run.dir_list_count = 0;
}

// open_made_directory: the recorded directory opened, when the path still
// leads to the very directory made for it (same device and inode), else
// -1.  That one was made inside the root, so it needs no new walk of its
// path, and through the descriptor nothing can be redirected any more.
static int open_made_directory(const DirEntry *dir) {
    if (!dir->identity_known)
        return -1;
    int fd = open(dir->path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_dev != dir->device || info.st_ino != dir->inode) {
        close(fd);
        return -1;
    }
    return fd;
}

// set_dir_attributes: owner (when ids were recorded), times (unless -D) and
// mode of one recorded directory, through a descriptor of the directory
// when it is still the one made, else by its path once that is found not
// to lead outside the root.  Returns true when everything was set.
static bool set_dir_attributes(const DirEntry *dir) {
    bool failed = false;
    const char *shown = display_name(dir->path, 0);
    int fd = open_made_directory(dir);
    if (fd < 0 && !run.opt.allow_dotdot && locate_in_root(dir->path) == ROOT_OUTSIDE) {
        show_message(MSG_TO_STDERR | MSG_WARNING,
                     "warning:  cannot set times/attribs for %s\n          it leads outside the extraction directory\n",
                     shown);
        return false;
    }
    if (dir->restore_ids &&
        (fd >= 0 ? fchown(fd, dir->uid, dir->gid) : chown(dir->path, dir->uid, dir->gid)) != 0) {
        int error = errno;
        show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  cannot set UID %lu and/or GID %lu for %s\n          %s\n",
                     static_cast<unsigned long>(dir->uid), static_cast<unsigned long>(dir->gid), shown,
                     strerror(error));
        failed = true;
    }
    if (run.opt.skip_timestamps == 0) {
        struct timespec stamps[2] = {{dir->atime, dir->atime_ns}, {dir->mtime, dir->mtime_ns}};
        if ((fd >= 0 ? futimens(fd, stamps) : utimensat(AT_FDCWD, dir->path, stamps, 0)) != 0) {
            int error = errno;
            show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  cannot set modif./access times for %s\n          %s\n",
                         shown, strerror(error));
            failed = true;
        }
    }
    mode_t mode = static_cast<mode_t>(dir->mode) & 07777;
    if ((fd >= 0 ? fchmod(fd, mode) : chmod(dir->path, mode)) != 0) {
        int error = errno;
        show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  cannot set permissions for %s\n          %s\n", shown,
                     strerror(error));
        failed = true;
    }
    if (fd >= 0)
        close(fd);
    return !failed;
}

// apply_directory_attributes: finishes every recorded directory, deepest
// first (descending byte order of the paths puts a/b/ before a/), and
// empties the list.  Returns RC_WARN when any directory failed, else RC_OK.
int apply_directory_attributes() {
    forget_verified_dir();
    if (run.dir_list_head == nullptr)
        return RC_OK;

    unsigned long count = run.dir_list_count;
    DirEntry **sorted = static_cast<DirEntry **>(calloc(count, sizeof(DirEntry *)));
    if (sorted == nullptr) {
        show_text(MSG_TO_STDERR | MSG_ERROR, "warning:  cannot alloc memory to sort dir times/perms/etc.\n");
        release_dir_list();
        return RC_OK;
    }
    unsigned long filled = 0;
    for (DirEntry *dir = run.dir_list_head; dir != nullptr && filled < count; dir = dir->next)
        sorted[filled++] = dir;
    if (filled > 1)
        qsort(sorted, filled, sizeof(DirEntry *), compare_dir_paths);

    int level = RC_OK;
    unsigned long failures = 0;
    for (unsigned long i = 0; i < filled; i++) {
        if (!set_dir_attributes(sorted[i])) {
            failures++;
            show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  set times/attribs failed for %s\n",
                         display_name(sorted[i]->path, 0));
            level = RC_WARN;
        }
    }
    free(sorted);
    release_dir_list();
    if (!run.opt.test_mode && !run.opt.quiet && failures > 0)
        show_message(0, "     failed setting times/attribs for %lu dir entries", failures);
    return level;
}
