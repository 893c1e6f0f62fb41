// file_metadata.cpp: owner, permissions and times of a finished output
// file; symbolic-link entries are queued for the end of the archive instead.
//
// A link is queued only once its entry's data have passed every check
// (decompression, CRC, authentication code), which come after the close:
// the record waits in pending_link until extract_member settles it.  A
// link entry whose data failed stays the placeholder file holding the text
// it decoded, like any failed member, so that damaged or forged data (a
// changed bit of an AES counter-mode target needs no password) can never
// point a link anywhere.
//
// The order is fixed: owner, mode, then the times once every byte is
// written, and the close.  The owner goes first because changing it may
// clear set-id bits; the times wait for the last write, which a flush makes
// (or, when the flush fails, the close: the times then follow it).

#include <cerrno>
#include <cstdint>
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

// A link target longer than this cannot be made on Linux (PATH_MAX counts
// the NUL); such an entry keeps its placeholder file.
constexpr uint32_t LINK_TARGET_LIMIT = 4095;

// queue_symlink: reads the link target back from the placeholder file,
// closes it and holds a DeferredLink record in pending_link, which
// settle_pending_link queues for finish_deferred_links.  Returns the close
// result, or RC_WARN when the link cannot be queued (the placeholder then
// keeps the target text).  Untrusted: the entry's size and the data written.
static int queue_symlink(bool restore_ids, const uint32_t ids[2]) {
    uint32_t target_length = static_cast<uint32_t>(work.current_entry->uncompressed_size);
    size_t path_length = strlen(work.entry_name);
    uint32_t attr_size = restore_ids ? 12 : 4;
    uint64_t need = static_cast<uint64_t>(target_length) + path_length + attr_size + sizeof(DeferredLink) + 2;

    DeferredLink *link = nullptr;
    if (need > UINT32_MAX) {
        show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  symbolic link (%s) failed: mem alloc overflow\n",
                     display_name(work.entry_name, 0));
    } else if (target_length > LINK_TARGET_LIMIT) {
        show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  symbolic link (%s) failed\n",
                     display_name(work.entry_name, 0));
    } else if ((link = static_cast<DeferredLink *>(malloc(static_cast<size_t>(need)))) == nullptr) {
        show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  symbolic link (%s) failed: no mem\n",
                     display_name(work.entry_name, 0));
    } else {
        link->next = nullptr;
        link->target_length = target_length;
        link->attr_size = attr_size;
        link->mode = work.current_entry->file_mode;
        link->uid = restore_ids ? ids[0] : 0;
        link->gid = restore_ids ? ids[1] : 0;
        link->trusted_path = work.absolute_new_name;
        link->target = reinterpret_cast<char *>(link + 1);
        link->path = link->target + target_length + 1;
        memcpy(link->path, work.entry_name, path_length + 1);

        rewind(work.output_stream);
        if (fread(link->target, 1, target_length, work.output_stream) != target_length) {
            show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  symbolic link (%s) failed\n",
                         display_name(work.entry_name, 0));
            free(link);
            link = nullptr;
        }
    }

    int result = close_output_stream();
    work.output_stream = nullptr;
    if (link == nullptr)
        return result != 0 ? result : RC_WARN;

    link->target[target_length] = '\0';
    if (!run.opt.quiet)
        show_message(0, "-> %s ", display_name(link->target, 0));
    work.pending_link = link;
    return result;
}

// settle_pending_link: appends the current entry's held link to the queue
// of finish_deferred_links when data_passed, or drops it (the placeholder
// file stays as it is).  Nothing to do when no link is held.
void settle_pending_link(bool data_passed) {
    DeferredLink *link = work.pending_link;
    work.pending_link = nullptr;
    if (link == nullptr)
        return;
    if (!data_passed) {
        free(link);
        return;
    }
    if (run.deferred_links_tail != nullptr)
        run.deferred_links_tail->next = link;
    else
        run.deferred_links_head = link;
    run.deferred_links_tail = link;
}

void queue_placeholder_link(const char *path, uint32_t target_length, uint32_t mode,
                            const uint32_t *owner_ids) {
    size_t path_length = strlen(path);
    if (target_length > LINK_TARGET_LIMIT) {
        show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  symbolic link (%s) failed\n",
                     display_name(path, 0));
        return;
    }
    size_t need = sizeof(DeferredLink) + target_length + path_length + 2;
    DeferredLink *link = static_cast<DeferredLink *>(malloc(need));
    if (link == nullptr) {
        show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  symbolic link (%s) failed: no mem\n",
                     display_name(path, 0));
        return;
    }
    link->next = nullptr;
    link->target_length = target_length;
    link->attr_size = owner_ids != nullptr ? 12 : 4;
    link->mode = mode;
    link->uid = owner_ids != nullptr ? owner_ids[0] : 0;
    link->gid = owner_ids != nullptr ? owner_ids[1] : 0;
    link->trusted_path = 0;
    link->target = reinterpret_cast<char *>(link + 1);
    link->path = link->target + target_length + 1;
    memcpy(link->path, path, path_length + 1);
    // The target is the placeholder's content, read without following a
    // link; finish_deferred_links checks it again before it acts.
    FILE *placeholder = nullptr;
    int fd = open_below_root(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        placeholder = fdopen(fd, "rb");
    bool read_whole = placeholder != nullptr &&
                      fread(link->target, 1, target_length, placeholder) == target_length;
    if (placeholder != nullptr)
        fclose(placeholder);
    else if (fd >= 0)
        close(fd);
    if (!read_whole) {
        show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  symbolic link (%s) failed\n",
                     display_name(path, 0));
        free(link);
        return;
    }
    link->target[target_length] = '\0';
    if (run.deferred_links_tail != nullptr)
        run.deferred_links_tail->next = link;
    else
        run.deferred_links_head = link;
    run.deferred_links_tail = link;
}

// set_output_times: gives the file open at fd (the output file, already
// closed as a stream, so that no later write moves its times) the access
// and modification times of stamps, to the nanosecond where the file
// system keeps them.  Through the descriptor, never by name: whatever
// another user may have put at the name since it was created is not
// touched.  Returns 0, or -1 with errno set.
static int set_output_times(int fd, const struct timespec stamps[2]) { return futimens(fd, stamps); }

// finish_output_file: completes the output file of the current entry at
// entry_name (output_stream open): owner with -X (when the extra field gave
// ids), the mode without set-id and sticky bits unless -K, the close, and
// the times unless -DD.  Returns the close result: 0, 1, or 50 after the
// disk-full question; a symbolic link gives the result of queue_symlink.
// Failures to set owner, mode or times are warnings only.
int finish_output_file() {
    UnixTimes times;
    uint32_t ids[2] = {0, 0};
    bool restore_ids = false;
    if (work.times_known) {
        times = work.known_times;
        ids[0] = work.known_ids[0];
        ids[1] = work.known_ids[1];
        restore_ids = work.times_restore_ids != 0;
    } else {
        restore_ids = entry_file_times(&times, ids);
    }
    if (work.make_symlink)
        return queue_symlink(restore_ids, ids);

    int fd = fileno(work.output_stream);
    if (restore_ids && fchown(fd, ids[0], ids[1]) != 0) {
        int error = errno;
        if (run.opt.quiet)
            show_message(MSG_TO_STDERR | MSG_WARNING,
                         "warning:  cannot set UID %lu and/or GID %lu for %s\n          %s\n",
                         static_cast<unsigned long>(ids[0]), static_cast<unsigned long>(ids[1]),
                         display_name(work.entry_name, 0), strerror(error));
        else
            show_message(MSG_TO_STDERR | MSG_WARNING, " (warning) cannot set UID %lu and/or GID %lu\n          %s",
                         static_cast<unsigned long>(ids[0]), static_cast<unsigned long>(ids[1]),
                         strerror(error));
    }

    uint32_t mode = work.current_entry->file_mode;
    if (!run.opt.keep_setid_bits)
        mode &= ~static_cast<uint32_t>(S_ISUID | S_ISGID | S_ISVTX);
    if (fchmod(fd, static_cast<mode_t>(mode & 0xFFFF) & 07777) != 0)
        show_system_error("fchmod (file attributes) error");

    // The times are set once the stream's last write is done: after a
    // flush that wrote everything (the close then writes nothing more),
    // else through a second descriptor of the same file after the close.
    bool set_times = run.opt.skip_timestamps <= 1;
    struct timespec stamps[2] = {{times.atime, times.atime_ns}, {times.mtime, times.mtime_ns}};
    int set = 0;
    int set_error = 0;
    int times_fd = -1;
    bool flushed = set_times && std::fflush(work.output_stream) == 0;
    if (flushed) {
        set = set_output_times(fd, stamps);
        set_error = errno;
    } else if (set_times) {
        times_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        set_error = errno;
    }
    int result = close_output_stream();
    work.output_stream = nullptr;

    if (set_times) {
        if (!flushed) {
            set = times_fd >= 0 ? set_output_times(times_fd, stamps) : -1;
            if (times_fd >= 0) {
                set_error = errno;
                close(times_fd);
            }
        }
        if (set != 0) {
            int error = set_error;
            if (run.opt.quiet)
                show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  cannot set modif./access times for %s\n          %s\n",
                             display_name(work.entry_name, 0), strerror(error));
            else
                show_message(MSG_TO_STDERR | MSG_WARNING, " (warning) cannot set modif./access times\n          %s",
                             strerror(error));
        }
    }
    return result;
}
