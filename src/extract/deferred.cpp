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
// its own into a link with -B) is not touched.  Every path is walked again
// from the root through directory descriptors (dir_walk.cpp), and the work
// is done relative to the descriptor of the directory that holds it.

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
    size_t length = strlen(work.entry_name);
    DirEntry *dir = static_cast<DirEntry *>(malloc(sizeof(DirEntry) + length + 1));
    if (dir == nullptr) {
        show_text(MSG_TO_STDERR | MSG_ERROR, "warning:  cannot alloc memory for dir times/permissions/UID/GID\n");
        *level = worse_result(*level, RC_WARN);
        return;
    }
    dir->path = reinterpret_cast<char *>(dir + 1);
    memcpy(dir->path, work.entry_name, length + 1);
    UnixTimes times;
    uint32_t ids[2] = {0, 0};
    dir->restore_ids = entry_file_times(&times, ids) ? 1 : 0;
    dir->atime = times.atime;
    dir->mtime = times.mtime;
    dir->atime_ns = times.atime_ns;
    dir->mtime_ns = times.mtime_ns;
    dir->uid = ids[0];
    dir->gid = ids[1];
    dir->mode = work.current_entry->file_mode;
    dir->trusted_path = work.absolute_new_name;
    dir->next = run.dir_list_head;
    run.dir_list_head = dir;
    run.dir_list_count++;
    if (run.archive_stream != nullptr)
        note_stream_output(true);
}

// open_parent: walks to the directory holding path (a path as mapped,
// typed by the user when trusted_path).  Returns its descriptor (held by
// the walk) and sets *leaf to the name in it, or -1 with *outside set when
// the way leads outside the extraction root (a missing directory gives -1
// alone: the calls that follow then fail).
static int open_parent(const char *path, int trusted_path, const char **leaf, bool *outside) {
    const char *slash = strrchr(path, '/');
    *leaf = slash != nullptr ? slash + 1 : path;
    *outside = false;
    size_t length = slash != nullptr ? static_cast<size_t>(slash - path) : 0;
    int error = 0;
    int status = walk_stored_path(path, length, trusted_path != 0, run.opt.allow_dotdot || trusted_path, &error);
    if (status == WALK_OK)
        return walk_current_fd();
    *outside = status == WALK_OUTSIDE;
    return -1;
}

// placeholder_is_valid: true when path is a regular file (not followed
// through a link) whose content is exactly the link's target.  buffer has
// room for target_length + 1 bytes.
static bool placeholder_is_valid(const DeferredLink *link, int dir_fd, const char *leaf, char *buffer) {
    int fd = dir_fd < 0 ? -1 : openat(dir_fd, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

// set_link_owner: gives the link just made at leaf (in dir_fd) the
// recorded owner, through a descriptor of the link itself: what stands at
// the name is opened without following it, and owned only when it is a
// symbolic link, so that a file another user put there since (a hard link
// to a file of someone else) keeps its owner.  Returns 0 (also when a link
// is no longer there to own), or -1 with errno set.
static int set_link_owner(const DeferredLink *link, int dir_fd, const char *leaf) {
    int fd = openat(dir_fd, leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    int result = fstat(fd, &info);
    if (result == 0 && S_ISLNK(info.st_mode))
        result = fchownat(fd, "", link->uid, link->gid, AT_EMPTY_PATH);
    int error = errno;
    close(fd);
    errno = error;
    return result;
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
        const char *leaf = link->path;
        bool outside = false;
        int dir_fd = buffer == nullptr ? -1 : open_parent(link->path, link->trusted_path, &leaf, &outside);
        if (buffer == nullptr) {
            show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  deferred symlink (%s) failed:\n          out of memory\n",
                         display_name(link->path, 0));
        } else if (outside) {
            show_message(MSG_TO_STDERR | MSG_WARNING,
                         "warning:  deferred symlink (%s) failed:\n          it leads outside the extraction directory\n",
                         display_name(link->path, 0));
        } else if (!placeholder_is_valid(link, dir_fd, leaf, buffer)) {
            show_message(MSG_TO_STDERR | MSG_WARNING,
                         "warning:  deferred symlink (%s) failed:\n          invalid placeholder file\n",
                         display_name(link->path, 0));
        } else {
            unlinkat(dir_fd, leaf, 0);
            if (!run.opt.quiet)
                show_message(0, "  %-22s -> %s\n", display_name(link->path, 0), display_name(link->target, 1));
            if (symlinkat(link->target, dir_fd, leaf) != 0)
                perror("symlink error");
            if (link->attr_size > 4 && set_link_owner(link, dir_fd, leaf) != 0) {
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

// set_dir_attributes: owner (when ids were recorded), times (unless -D) and
// mode of one recorded directory, through a descriptor of the directory
// reached by a new walk of its path; nothing is set when that way now
// leads outside the root.  Returns true when everything was set.
static bool set_dir_attributes(const DirEntry *dir) {
    bool failed = false;
    const char *shown = display_name(dir->path, 0);
    int error = 0;
    int status = walk_stored_path(dir->path, strlen(dir->path), dir->trusted_path != 0,
                                  run.opt.allow_dotdot || dir->trusted_path, &error);
    if (status == WALK_OUTSIDE) {
        show_message(MSG_TO_STDERR | MSG_WARNING,
                     "warning:  cannot set times/attribs for %s\n          it leads outside the extraction directory\n",
                     shown);
        return false;
    }
    // A directory that is not there any more fails every step with the
    // walk's error.
    int fd = status == WALK_OK ? walk_current_fd() : -1;
    if (fd < 0 && error == 0)
        error = ENOENT;
    if (dir->restore_ids && (fd >= 0 ? change_dir_owner(fd, dir->uid, dir->gid) : (errno = error, -1)) != 0) {
        int failure = errno;
        show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  cannot set UID %lu and/or GID %lu for %s\n          %s\n",
                     static_cast<unsigned long>(dir->uid), static_cast<unsigned long>(dir->gid), shown,
                     strerror(failure));
        failed = true;
    }
    if (run.opt.skip_timestamps == 0) {
        struct timespec stamps[2] = {{dir->atime, dir->atime_ns}, {dir->mtime, dir->mtime_ns}};
        if ((fd >= 0 ? change_dir_times(fd, stamps) : (errno = error, -1)) != 0) {
            int failure = errno;
            show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  cannot set modif./access times for %s\n          %s\n",
                         shown, strerror(failure));
            failed = true;
        }
    }
    mode_t mode = static_cast<mode_t>(dir->mode) & 07777;
    if ((fd >= 0 ? change_dir_mode(fd, mode) : (errno = error, -1)) != 0) {
        int failure = errno;
        show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  cannot set permissions for %s\n          %s\n", shown,
                     strerror(failure));
        failed = true;
    }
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
