// dir_walk.cpp: every directory of an output path is reached through
// descriptors, one component at a time, from a descriptor of the extraction
// root (or of "/" for an absolute name typed at the replace prompt).  A path
// is never handed to the kernel whole, so a directory that another user
// renames or swaps for a link while we extract cannot redirect a later step:
// each component is opened with O_NOFOLLOW relative to the descriptor of
// its parent, and files, links and backups are then made relative to the
// descriptor of their own directory.
//
// A component that is a symbolic link is followed only when it leads to a
// directory beneath the root (unless -: or a typed absolute name trusts the
// path).  The kernel decides that itself through openat2 with
// RESOLVE_BENEATH; where openat2 is missing or refuses what the rule allows
// (an absolute link that leads back inside), the link is followed and the
// directory reached is walked upwards through ".." until the root or the
// top of the file system is met.
//
// The chain: the directories of the last path walked stay open, up to
// CHAIN_LIMIT levels, with their device and inode.  The next path reuses
// the common prefix.  A held level whose parent another user may write
// (not ours, or writable by group or others) costs one fstatat that proves
// the name still leads to the very directory held, so a swap between two
// members is seen; under a parent that only we (and the superuser) can
// change, nobody else can rename the entry, and the level is taken as it
// is.  Our own changes of a held directory's mode or owner update what is
// known of it.  No level costs a lookup of the whole path.  Levels past
// the limit are walked with one descriptor at a time, so the open-file
// limit is never approached.  Levels reached through a link are looked at
// again every time.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <string>
#include <unistd.h>

#include "core/run_state.h"
#include "extract/engine.h"
#include "extract/extract.h"

// Levels held open by the chain; deeper ones are walked again each time.
constexpr int CHAIN_LIMIT = 128;
// Most ".." steps taken to find whether a directory lies beneath the root
// (a path of 4,096 bytes has fewer components).
constexpr int UPWARD_STEP_LIMIT = 4096;

struct DirLevel {
    int fd;
    dev_t device;
    ino_t inode;
    size_t name_start;   // the component's text in DirChain::names
    size_t name_length;
    bool via_link;       // reached by following a symbolic link
    bool private_dir;    // only we (and the superuser) can change its entries
};

struct DirChain {
    int base_fd;             // the root, or "/" when from_slash; -1 when not open
    bool from_slash;
    dev_t base_device;       // what base_fd is open on
    ino_t base_inode;
    bool base_private;       // only we can change the start's entries
    int held;                // levels[0..held) are open
    DirLevel levels[CHAIN_LIMIT];
    char *names;             // texts of the held components, back to back
    size_t names_length, names_capacity;
    // The path being walked now.
    int depth;               // components walked so far
    int deep_fd;             // the directory at depth when depth > held, else -1
};

// is_private_dir: nobody but us and the superuser may add, remove or
// rename entries of the directory (an access list that grants writing
// shows in the group bits).
static bool is_private_dir(const struct stat *info) {
    return info->st_uid == geteuid() && (info->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

static DirChain *chain() {
    if (run.dir_chain == nullptr) {
        DirChain *made = static_cast<DirChain *>(calloc(1, sizeof(DirChain)));
        if (made == nullptr)
            return nullptr;
        made->base_fd = -1;
        made->deep_fd = -1;
        run.dir_chain = made;
    }
    return run.dir_chain;
}

static void close_deep(DirChain *walk) {
    if (walk->deep_fd >= 0)
        close(walk->deep_fd);
    walk->deep_fd = -1;
}

// drop_levels: closes the held levels from keep on.
static void drop_levels(DirChain *walk, int keep) {
    while (walk->held > keep) {
        walk->held--;
        close(walk->levels[walk->held].fd);
    }
    walk->names_length = keep > 0 ? walk->levels[keep - 1].name_start + walk->levels[keep - 1].name_length : 0;
}

void forget_verified_dir() {
    DirChain *walk = run.dir_chain;
    if (walk == nullptr)
        return;
    close_deep(walk);
    drop_levels(walk, 0);
    if (walk->base_fd >= 0)
        close(walk->base_fd);
    walk->base_fd = -1;
    walk->depth = 0;
}

void release_dir_chain() {
    forget_verified_dir();
    if (run.dir_chain != nullptr)
        free(run.dir_chain->names);
    free(run.dir_chain);
    run.dir_chain = nullptr;
}

// open_directory_at: a directory opened relative to dir_fd, for reading
// when that is allowed, else as a path-only descriptor (enough to walk
// below it).  follow 0 refuses a link (ELOOP).
static int open_directory_at(int dir_fd, const char *name, bool follow) {
    int flags = O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    int fd = openat(dir_fd, name, O_RDONLY | O_NONBLOCK | flags);
    if (fd < 0 && errno == EACCES)
        fd = openat(dir_fd, name, O_PATH | flags);
    return fd;
}

// walk_start: the start is named by the user (the -d directory, the
// current one, or "/"), so its name is followed as given; it is looked up
// again for every path, and a start that has gone or been replaced is
// opened anew (or found missing: every step below it then fails).
int walk_start(bool from_slash) {
    DirChain *walk = chain();
    if (walk == nullptr)
        return -1;
    close_deep(walk);
    walk->depth = 0;
    const char *base = from_slash ? "/" : run.extract_root_length > 0 ? run.extract_root : ".";
    struct stat info;
    bool present = stat(base, &info) == 0;
    if (walk->base_fd >= 0 && walk->from_slash == from_slash && present && info.st_dev == walk->base_device &&
        info.st_ino == walk->base_inode)
        return walk->base_fd;
    forget_verified_dir();
    walk->from_slash = from_slash;
    if (!present)
        return -1;
    walk->base_fd = open_directory_at(AT_FDCWD, base, true);
    walk->base_private = false;
    if (walk->base_fd >= 0 && fstat(walk->base_fd, &info) == 0) {
        walk->base_device = info.st_dev;
        walk->base_inode = info.st_ino;
        walk->base_private = is_private_dir(&info);
    }
    return walk->base_fd;
}

bool walk_current_identity(dev_t *device, ino_t *inode) {
    DirChain *walk = run.dir_chain;
    if (walk == nullptr || walk->depth > walk->held)
        return false;
    if (walk->depth == 0) {
        *device = walk->base_device;
        *inode = walk->base_inode;
    } else {
        *device = walk->levels[walk->depth - 1].device;
        *inode = walk->levels[walk->depth - 1].inode;
    }
    return walk_current_fd() >= 0;
}

int walk_current_fd() {
    DirChain *walk = run.dir_chain;
    if (walk == nullptr)
        return -1;
    if (walk->depth == 0)
        return walk->base_fd;
    if (walk->depth <= walk->held)
        return walk->levels[walk->depth - 1].fd;
    return walk->deep_fd;
}

// is_beneath_root: true when the directory open at fd is the root or lies
// below it, found by walking upwards through "..".
static bool is_beneath_root(int fd) {
    DirChain *walk = run.dir_chain;
    struct stat root_info;
    if (walk == nullptr || walk->base_fd < 0 || fstat(walk->base_fd, &root_info) != 0)
        return false;
    int current = fd;
    bool inside = false;
    for (int step = 0; step < UPWARD_STEP_LIMIT; step++) {
        struct stat info;
        if (fstat(current, &info) != 0)
            break;
        if (info.st_dev == root_info.st_dev && info.st_ino == root_info.st_ino) {
            inside = true;
            break;
        }
        int up = openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat up_info;
        bool top = up < 0 || fstat(up, &up_info) != 0 ||
                   (up_info.st_dev == info.st_dev && up_info.st_ino == info.st_ino);
        if (current != fd)
            close(current);
        current = up;
        if (top)
            break;
    }
    if (current != fd && current >= 0)
        close(current);
    return inside;
}

// open_link_beneath: follows the link at component name (in the directory
// open at parent_fd; relative is the same component's path from the root,
// path the whole path as shown) when it leads to a directory beneath the
// root.  Returns WALK_OK with *fd_out, WALK_NOT_DIR (it leads to something
// else inside the root) or WALK_OUTSIDE (outside, or nowhere).
static int open_link_beneath(int parent_fd, const char *name, const char *relative, const char *path,
                             int *fd_out) {
    DirChain *walk = run.dir_chain;
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int path_only = 0; path_only < 2; path_only++) {
        how.flags = (path_only ? O_PATH : O_RDONLY | O_NONBLOCK) | O_DIRECTORY | O_CLOEXEC;
        long fd = syscall(SYS_openat2, walk->base_fd, relative, &how, sizeof how);
        if (fd >= 0) {
            *fd_out = static_cast<int>(fd);
            return WALK_OK;
        }
        if (errno == ENOTDIR)
            return WALK_NOT_DIR;
        if (errno == ENOENT)
            return WALK_OUTSIDE;
        if (errno != EACCES)
            break;
    }
    // The kernel cannot say (no openat2) or refuses a way out that may come
    // back (an absolute link, a magic link): follow the link and see where
    // the directory reached lies.
    int fd = open_directory_at(parent_fd, name, true);
    if (fd >= 0) {
        if (is_beneath_root(fd)) {
            *fd_out = fd;
            return WALK_OK;
        }
        close(fd);
        return WALK_OUTSIDE;
    }
    if (errno == ENOTDIR)
        return locate_in_root(path) == ROOT_INSIDE ? WALK_NOT_DIR : WALK_OUTSIDE;
    return WALK_OUTSIDE;
}

// hold_level: keeps fd as the directory at the next depth of the walk.
static void hold_level(DirChain *walk, int fd, const char *name, size_t name_length, bool via_link) {
    struct stat info;
    bool can_hold = walk->depth == walk->held && walk->held < CHAIN_LIMIT && fstat(fd, &info) == 0;
    if (can_hold && walk->names_length + name_length > walk->names_capacity) {
        size_t capacity = walk->names_capacity * 2 + name_length + 256;
        char *grown = static_cast<char *>(realloc(walk->names, capacity));
        if (grown == nullptr) {
            can_hold = false;
        } else {
            walk->names = grown;
            walk->names_capacity = capacity;
        }
    }
    if (can_hold) {
        DirLevel *level = &walk->levels[walk->held++];
        level->fd = fd;
        level->device = info.st_dev;
        level->inode = info.st_ino;
        level->name_start = walk->names_length;
        level->name_length = name_length;
        level->via_link = via_link;
        level->private_dir = is_private_dir(&info);
        memcpy(walk->names + walk->names_length, name, name_length);
        walk->names_length += name_length;
    } else {
        close_deep(walk);
        walk->deep_fd = fd;
    }
    walk->depth++;
}

// reuse_held_level: true when the next held level is the component name
// and the name still leads to that very directory (one fstatat).
static bool reuse_held_level(DirChain *walk, int parent_fd, const char *name, size_t name_length) {
    if (walk->depth >= walk->held)
        return false;
    const DirLevel *level = &walk->levels[walk->depth];
    if (level->via_link || level->name_length != name_length ||
        memcmp(walk->names + level->name_start, name, name_length) != 0)
        return false;
    bool parent_private = walk->depth == 0 ? walk->base_private : walk->levels[walk->depth - 1].private_dir;
    struct stat info;
    if (!parent_private &&
        (fstatat(parent_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
         info.st_dev != level->device || info.st_ino != level->inode))
        return false;
    walk->depth++;
    return true;
}

int walk_into(const char *path, size_t component_start, size_t length, bool create, bool trusted,
              bool *created, int *error) {
    *created = false;
    *error = 0;
    DirChain *walk = run.dir_chain;
    int parent_fd = walk_current_fd();
    if (walk == nullptr || parent_fd < 0) {
        *error = ENOENT;
        return WALK_MISSING;
    }
    const char *name = path + component_start;
    size_t name_length = length - component_start;
    if (reuse_held_level(walk, parent_fd, name, name_length))
        return WALK_OK;
    // A member in flight may be making a file where a directory is wanted.
    if (!wait_for_path(path, length)) {
        *error = ENOENT;
        return WALK_MISSING;
    }
    parent_fd = walk_current_fd();
    // What is held from here on belongs to another path (or changed).
    if (walk->depth < walk->held)
        drop_levels(walk, walk->depth);

    if (create) {
        before_making_entry(parent_fd);
        if (mkdirat(parent_fd, name, 0777) == 0) {
            *created = true;
        } else if (errno != EEXIST) {
            *error = errno;
            return WALK_CREATE_FAILED;
        } else {
            *error = EEXIST;
        }
    }
    int fd = open_directory_at(parent_fd, name, false);
    if (fd >= 0) {
        hold_level(walk, fd, name, name_length, false);
        return WALK_OK;
    }
    // A link refused by O_NOFOLLOW gives ELOOP, or ENOTDIR with O_DIRECTORY.
    int refused = errno;
    struct stat info;
    bool is_link = (refused == ELOOP || refused == ENOTDIR) &&
                   fstatat(parent_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    if (!is_link && refused == ENOTDIR)
        return WALK_NOT_DIR;
    if (!is_link) {
        if (*error == 0)
            *error = refused;
        return WALK_MISSING;
    }

    // A symbolic link.
    int status = WALK_OK;
    if (trusted) {
        fd = open_directory_at(parent_fd, name, true);
        if (fd < 0) {
            if (errno == ENOTDIR)
                return WALK_NOT_DIR;
            if (*error == 0)
                *error = errno;
            return WALK_MISSING;
        }
    } else {
        size_t base_length = walk->from_slash ? 1 : static_cast<size_t>(run.extract_root_length);
        status = open_link_beneath(parent_fd, name, path + base_length, path, &fd);
        if (status != WALK_OK)
            return status;
    }
    hold_level(walk, fd, name, name_length, true);
    return WALK_OK;
}

int walk_stored_path(const char *path, size_t length, bool from_slash, bool trusted, int *error) {
    *error = 0;
    if (walk_start(from_slash) < 0) {
        *error = errno != 0 ? errno : ENOENT;
        return WALK_MISSING;
    }
    // path (NUL-terminated past length) begins with the text of the start.
    size_t base_length = from_slash ? 1 : static_cast<size_t>(run.extract_root_length);
    if (base_length > 0 && strncmp(path, from_slash ? "/" : run.extract_root, base_length) != 0)
        base_length = 0;
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy == nullptr) {
        *error = ENOMEM;
        return WALK_MISSING;
    }
    memcpy(copy, path, length);
    copy[length] = '\0';
    int status = WALK_OK;
    size_t start = base_length;
    while (start < length && status == WALK_OK) {
        size_t end = start;
        while (end < length && copy[end] != '/')
            end++;
        if (end > start) {
            char kept = copy[end];
            copy[end] = '\0';
            bool created = false;
            status = walk_into(copy, start, end, false, trusted, &created, error);
            copy[end] = kept;
        }
        start = end + 1;
    }
    free(copy);
    if (status == WALK_NOT_DIR && *error == 0)
        *error = ENOTDIR;
    return status;
}

// ---- Attributes of a directory held by descriptor ----
//
// A directory that could only be opened as a path (no read permission)
// takes owner, mode and times through its entry in /proc/self/fd, which
// names the very directory open, never a path to look up again.

static void descriptor_path(int fd, char *text, size_t room) { snprintf(text, room, "/proc/self/fd/%d", fd); }

// note_dir_changed: a directory open at fd had its mode or owner changed
// by us; what the walk knows of who may change its entries is renewed.
static void note_dir_changed(int fd) {
    DirChain *walk = run.dir_chain;
    struct stat info;
    if (walk == nullptr || fstat(fd, &info) != 0)
        return;
    if (walk->base_fd >= 0 && info.st_dev == walk->base_device && info.st_ino == walk->base_inode)
        walk->base_private = is_private_dir(&info);
    for (int i = 0; i < walk->held; i++)
        if (walk->levels[i].device == info.st_dev && walk->levels[i].inode == info.st_ino)
            walk->levels[i].private_dir = is_private_dir(&info);
}

int change_dir_mode(int fd, mode_t mode) {
    int result = fchmod(fd, mode);
    if (result != 0 && errno == EBADF) {
        char text[40];
        descriptor_path(fd, text, sizeof text);
        result = chmod(text, mode);
    }
    int error = errno;
    note_dir_changed(fd);
    errno = error;
    return result;
}

int change_dir_owner(int fd, uid_t uid, gid_t gid) {
    int result = fchown(fd, uid, gid);
    if (result != 0 && errno == EBADF) {
        char text[40];
        descriptor_path(fd, text, sizeof text);
        result = chown(text, uid, gid);
    }
    int error = errno;
    note_dir_changed(fd);
    errno = error;
    return result;
}

int change_dir_times(int fd, const struct timespec stamps[2]) {
    if (futimens(fd, stamps) == 0)
        return 0;
    if (errno != EBADF)
        return -1;
    char text[40];
    descriptor_path(fd, text, sizeof text);
    return utimensat(AT_FDCWD, text, stamps, 0);
}

int open_below_root(const char *path, int flags) {
    const char *slash = strrchr(path, '/');
    size_t length = slash != nullptr ? static_cast<size_t>(slash - path) : 0;
    // An absolute path that does not begin with the root was typed at the
    // replace prompt, and is walked from "/" as the user gave it.
    size_t root_length = static_cast<size_t>(run.extract_root_length);
    bool typed = path[0] == '/' && (root_length == 0 || strncmp(path, run.extract_root, root_length) != 0);
    int error = 0;
    int status = walk_stored_path(path, length, typed, typed || run.opt.allow_dotdot != 0, &error);
    if (status != WALK_OK) {
        errno = status == WALK_OUTSIDE ? EXDEV : (error != 0 ? error : ENOENT);
        return -1;
    }
    return openat(walk_current_fd(), slash != nullptr ? slash + 1 : path, flags | O_NOFOLLOW);
}

// ---- Where the current output file goes ----

int output_dir_fd() {
    // A worker has the directory's descriptor of its own (-1 for none).
    if (work.own_output_dir)
        return work.output_walked ? work.output_dir : AT_FDCWD;
    return work.output_walked ? walk_current_fd() : AT_FDCWD;
}

bool walk_is_private() {
    DirChain *walk = run.dir_chain;
    if (walk == nullptr || !walk->base_private || walk->depth > walk->held)
        return false;
    for (int i = 0; i < walk->depth; i++)
        if (!walk->levels[i].private_dir)
            return false;
    return true;
}

// remove_made_directory: through a walk of its parents, so that nothing
// outside the root is touched; only an empty directory goes.
void remove_made_directory(const char *path, const struct timespec *parent_times) {
    size_t length = std::strlen(path);
    while (length > 0 && path[length - 1] == '/')
        length--;
    size_t leaf = length;
    while (leaf > 0 && path[leaf - 1] != '/')
        leaf--;
    if (leaf == length)
        return;
    std::string name(path + leaf, length - leaf);
    int error = 0;
    if (walk_stored_path(path, leaf > 0 ? leaf - 1 : 0, false, false, &error) != WALK_OK)
        return;
    int dir_fd = walk_current_fd();
    if (dir_fd >= 0 && unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 && parent_times != nullptr)
        futimens(dir_fd, parent_times);
}

const char *output_leaf() { return work.entry_name + (work.output_walked ? work.output_leaf_offset : 0); }
