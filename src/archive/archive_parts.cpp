// archive_parts.cpp: the archive's bytes as one sequence, whether they lie
// in one file or in the parts of a split or a spanned set.
//
// A split set (name.zip.001, name.zip.002, ...) is one archive cut into
// pieces: its offsets run on across the parts, so the parts joined in order
// are the archive.  A spanned set (name.z01 ... name.zNN, then name.zip,
// APPNOTE 8.0) holds one disk per part and records every offset relative
// to the disk that holds it, together with that disk's number; the offset
// becomes a position in the joined sequence by adding the sizes of the
// parts before its disk (disk_start_offset).  The first part of a spanned
// set begins with the spanning signature, which the disk-relative offsets
// of disk 0 already count.  Either way the readers above see one file of
// archive_size bytes: archive_read goes on from the calling thread's position
// of the last read or seek, archive_read_at reads at a position without moving it, and
// a read that meets the end of one part goes on in the next.
//
// With one file (no set) every call goes straight to archive_fd, so the
// common case costs one test; an archive read from a stream goes through
// archive_stream.cpp instead.  A set keeps the descriptors of the parts it
// has read open, up to OPEN_PART_LIMIT; past that the others are closed
// and opened again when needed.  Nothing is copied together.
//
// A set is found from the names beside the archive: a name ending in a
// dot and three or more digits is a part of a split set, and every part
// from 001 up to the first missing number belongs to it (a part missing
// below the named one is an error naming it; a part shorter than the first
// one that is not the last, too).  A spanned set is looked for once the end
// record names a later disk than the first: the parts .z01 up to that disk
// beside the archive, in either case of the suffix.

#include <cerrno>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/display_names.h"
#include "console/console.h"
#include "util/util.h"

// Descriptors of one set kept open at once.
constexpr unsigned OPEN_PART_LIMIT = 64;
// The most parts a set may have: more than any writer makes (spanned disk
// numbers are 16-bit outside Zip64), and the bound of the name search.
constexpr unsigned PART_COUNT_LIMIT = 65535;
// Numbers after the first missing part that are looked for, to tell a gap
// in the set from its end.
constexpr unsigned GAP_SEARCH_PARTS = 16;

struct ArchivePart {
    char *name;
    off64 start;  // position of the part's first byte in the joined sequence
    off64 size;
    int fd;       // -1 while closed
};

struct ArchiveParts {
    ArchivePart *part;
    unsigned count;
    unsigned open_count;   // parts whose fd is open
    unsigned current;      // the part the position lies in (a hint)
    int spanned;           // offsets are relative to their disk
};

static const unsigned ERROR_FLAGS = MSG_ERROR | MSG_TO_STDERR;

// ---- Reading ----

// close_other_parts: closes the descriptors of every part but part i (and
// the archive's own, closed with the archive).
static void close_other_parts(ArchiveParts *set, unsigned i) {
    for (unsigned k = 0; k < set->count; k++)
        if (k != i && set->part[k].fd >= 0 && set->part[k].fd != run.archive_fd) {
            close(set->part[k].fd);
            set->part[k].fd = -1;
        }
    set->open_count = 0;
}

// part_fd: the open descriptor of part i, opening it when closed.  -1 when
// it cannot be opened (the read then fails as a read error).  A process
// allowed fewer descriptors than OPEN_PART_LIMIT gives the others back
// when it runs out.
static int part_fd(ArchiveParts *set, unsigned i) {
    ArchivePart &p = set->part[i];
    if (p.fd >= 0)
        return p.fd;
    if (set->open_count >= OPEN_PART_LIMIT)
        close_other_parts(set, i);
    // (Without blocking: a part that became a FIFO since it was found
    // must not wait for a writer.)
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    p.fd = open(p.name, flags);
    if (p.fd < 0 && (errno == EMFILE || errno == ENFILE) && set->open_count > 0) {
        close_other_parts(set, i);
        p.fd = open(p.name, flags);
    }
    if (p.fd < 0)
        return -1;
    // Still a regular file, as when the set was made.
    struct stat st;
    if (fstat(p.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(p.fd);
        p.fd = -1;
        return -1;
    }
    set->open_count++;
    return p.fd;
}

// find_part: the part holding position (count when it lies past the end).
// Reads go on in the current part or the next as a rule; any other
// position is found by binary search over the parts' starts.
static unsigned find_part(ArchiveParts *set, off64 position) {
    unsigned i = set->current < set->count ? set->current : 0;
    for (unsigned step = 0; step < 2 && i < set->count; step++, i++)
        if (position >= set->part[i].start && position - set->part[i].start < set->part[i].size)
            return i;
    const ArchivePart &last = set->part[set->count - 1];
    if (position < 0 || position - last.start >= last.size)
        return set->count;
    // The last part whose start is at or before position; empty parts
    // share their start with the next one and are passed over.
    unsigned low = 0, high = set->count - 1;
    while (low < high) {
        unsigned middle = low + (high - low + 1) / 2;
        if (set->part[middle].start <= position)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

// read_set_at: up to length bytes of the joined sequence at position.
// Returns the count (fewer only at the end of the set), -1 after a read
// error.  A part that reads shorter than its size when the set was made
// ends the sequence there.
static ssize_t read_set_at(ArchiveParts *set, unsigned char *dest, size_t length, off64 position) {
    size_t done = 0;
    while (done < length && position >= 0) {
        unsigned i = find_part(set, position);
        if (i >= set->count)
            break;
        set->current = i;
        const ArchivePart &p = set->part[i];
        off64 within = position - p.start;
        size_t want = length - done;
        if (static_cast<uint64_t>(p.size - within) < want)
            want = static_cast<size_t>(p.size - within);
        int fd = part_fd(set, i);
        if (fd < 0)
            return -1;
        ssize_t got = read_fully_at(fd, dest + done, want, within);
        if (got < 0)
            return -1;
        done += static_cast<size_t>(got);
        position += got;
        if (static_cast<size_t>(got) < want)
            break;
    }
    return static_cast<ssize_t>(done);
}

// Each thread reads at its own position (work.read_offset), so that the
// main thread's reading of headers and a worker's reading of a member's
// data never move each other; the one file descriptor is read with pread
// only.  A set's parts are found and opened under a lock: the part cache
// and its descriptors are shared.
static std::mutex set_lock;

static ssize_t read_set_locked(ArchiveParts *set, unsigned char *dest, size_t length,
                               off64 position) {
    std::lock_guard<std::mutex> hold(set_lock);
    return read_set_at(set, dest, length, position);
}

ssize_t archive_read(unsigned char *dest, size_t length) {
    if (run.archive_stream != nullptr)
        return stream_read(dest, length);
    ssize_t got = archive_read_at(dest, length, work.read_offset);
    if (got > 0)
        work.read_offset += got;
    return got;
}

ssize_t archive_read_at(unsigned char *dest, size_t length, off64 position) {
    ArchiveParts *set = run.archive_parts;
    if (set == nullptr)
        return run.archive_stream == nullptr ? read_fully_at(run.archive_fd, dest, length, position)
                                             : stream_read_at(dest, length, position);
    return read_set_locked(set, dest, length, position);
}

bool archive_seek_to(off64 position) {
    if (run.archive_stream != nullptr)
        return stream_seek(position);
    if (position < 0)
        return false;
    work.read_offset = position;
    return true;
}

off64 disk_start_offset(uint32_t disk) {
    ArchiveParts *set = run.archive_parts;
    if (set == nullptr || !set->spanned)
        return 0;
    if (disk >= set->count)
        return -1;
    return set->part[disk].start;
}

bool archive_is_spanned_set() { return run.archive_parts != nullptr && run.archive_parts->spanned; }

// ---- Making and ending a set ----

static void free_set(ArchiveParts *set) {
    for (unsigned i = 0; i < set->count; i++) {
        if (set->part[i].fd >= 0 && set->part[i].fd != run.archive_fd)
            close(set->part[i].fd);
        std::free(set->part[i].name);
    }
    std::free(set->part);
    std::free(set);
}

bool archive_is_standard_input() { return run.archive_on_stdin != 0; }

void note_archive_input() {
    struct stat archive_info, input_info;
    run.archive_on_stdin = run.archive_fd >= 0 && fstat(run.archive_fd, &archive_info) == 0 &&
                           fstat(0, &input_info) == 0 && archive_info.st_dev == input_info.st_dev &&
                           archive_info.st_ino == input_info.st_ino;
}

void close_archive_file() {
    run.archive_on_stdin = 0;
    close_archive_stream();
    if (run.archive_parts != nullptr) {
        free_set(run.archive_parts);
        run.archive_parts = nullptr;
    }
    if (run.archive_fd >= 0)
        close(run.archive_fd);
    run.archive_fd = -1;
}

// new_set: an empty set with room for count parts; null without memory.
static ArchiveParts *new_set(unsigned count) {
    ArchiveParts *set = static_cast<ArchiveParts *>(std::calloc(1, sizeof(ArchiveParts)));
    if (set == nullptr)
        return nullptr;
    set->part = static_cast<ArchivePart *>(std::calloc(count, sizeof(ArchivePart)));
    if (set->part == nullptr) {
        std::free(set);
        return nullptr;
    }
    for (unsigned i = 0; i < count; i++)
        set->part[i].fd = -1;
    return set;
}

// regular_size: the size of the regular file (or link to one) at name; -1
// when there is none.
static off64 regular_size(const char *name) {
    struct stat st;
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<off64>(st.st_size);
}

static void report_missing_part(const char *part_name) {
    show_message(ERROR_FLAGS, "error [%s]:  part %s of this multi-part archive is missing\n",
                 shown_archive_name(), display_name(part_name, 0));
}

// add_part: fills part i of set with name (taken over) and size, after the
// parts before it.
static void add_part(ArchiveParts *set, unsigned i, char *name, off64 size) {
    off64 start = i == 0 ? 0 : set->part[i - 1].start + set->part[i - 1].size;
    set->part[i].name = name;
    set->part[i].start = start;
    set->part[i].size = size;
    set->count = i + 1;
}

// split_part_name: the name of part number of the split set whose named
// part is name, its number taking digits characters from prefix_length on.
static char *split_part_name(const char *name, size_t prefix_length, unsigned digits,
                             unsigned number) {
    size_t room = prefix_length + 12 + digits;
    char *part = static_cast<char *>(std::malloc(room));
    if (part != nullptr)
        std::snprintf(part, room, "%.*s%0*u", static_cast<int>(prefix_length), name,
                      static_cast<int>(digits), number);
    return part;
}

// open_split_parts: joins the split set whose part archive_name is (see
// archive.h for the results).  Untrusted: the names and sizes of the files
// found beside it; the set is bounded by PART_COUNT_LIMIT parts.
int open_split_parts() {
    const char *name = run.archive_name;
    size_t length = std::strlen(name);
    size_t digits = 0;
    while (digits < length && name[length - 1 - digits] >= '0' && name[length - 1 - digits] <= '9')
        digits++;
    if (digits < 3 || digits > 5 || digits == length || name[length - 1 - digits] != '.')
        return RC_OK;
    size_t prefix_length = length - digits;
    unsigned named = static_cast<unsigned>(std::strtoul(name + prefix_length, nullptr, 10));
    if (named == 0)
        return RC_OK;

    // Count the parts from 1 up to the first missing number.
    unsigned count = 0;
    for (unsigned k = 1; k <= PART_COUNT_LIMIT; k++) {
        char *part = split_part_name(name, prefix_length, static_cast<unsigned>(digits), k);
        if (part == nullptr)
            return RC_MEM;
        bool present = regular_size(part) >= 0;
        if (!present && k <= named) {
            report_missing_part(part);
            std::free(part);
            return RC_NOZIP;
        }
        std::free(part);
        if (!present)
            break;
        count = k;
    }
    // A part missing between others: a later number is there.
    for (unsigned k = count + 2; k <= count + 1 + GAP_SEARCH_PARTS && count > 0; k++) {
        char *part = split_part_name(name, prefix_length, static_cast<unsigned>(digits), k);
        if (part == nullptr)
            return RC_MEM;
        bool present = regular_size(part) >= 0;
        std::free(part);
        if (present) {
            char *gap = split_part_name(name, prefix_length, static_cast<unsigned>(digits), count + 1);
            if (gap == nullptr)
                return RC_MEM;
            report_missing_part(gap);
            std::free(gap);
            return RC_NOZIP;
        }
    }
    // One part alone is just a file.
    if (count < 2)
        return RC_OK;

    ArchiveParts *set = new_set(count);
    if (set == nullptr)
        return RC_MEM;
    for (unsigned k = 1; k <= count; k++) {
        char *part = split_part_name(name, prefix_length, static_cast<unsigned>(digits), k);
        off64 size = part != nullptr ? regular_size(part) : -1;
        if (part == nullptr || size < 0) {
            std::free(part);
            free_set(set);
            return RC_MEM;
        }
        add_part(set, k - 1, part, size);
        // Every part but the last is as long as the first.
        if (k > 1 && k < count && size < set->part[0].size) {
            show_message(ERROR_FLAGS,
                         "error [%s]:  part %s of this multi-part archive is short (%s bytes,\n"
                         "  %s expected)\n",
                         shown_archive_name(), display_name(set->part[k - 1].name, 0),
                         format_offset(static_cast<uint64_t>(size), nullptr, "u"),
                         format_offset(static_cast<uint64_t>(set->part[0].size), nullptr, "u"));
            free_set(set);
            return RC_NOZIP;
        }
    }
    run.archive_parts = set;
    work.read_offset = 0;
    run.archive_size = set->part[count - 1].start + set->part[count - 1].size;
    return RC_OK;
}

void report_split_end_missing() {
    ArchiveParts *set = run.archive_parts;
    if (set == nullptr || set->spanned)
        return;
    show_message(ERROR_FLAGS, "  (the last part found is %s: a later part may be missing)\n",
                 display_name(set->part[set->count - 1].name, 0));
}

// spanned_part_name: base followed by ".zNN" (NN = disk, at least two
// digits), the z in the case given.
static char *spanned_part_name(const char *base, size_t base_length, unsigned disk, char z) {
    size_t room = base_length + 16;
    char *part = static_cast<char *>(std::malloc(room));
    if (part != nullptr)
        std::snprintf(part, room, "%.*s.%c%02u", static_cast<int>(base_length), base, z, disk);
    return part;
}

// begins_like_an_archive: the named file starts with a record signature,
// as a set joined into one file does (a local header, the spanning
// signature 0x08074b50 or the one of a set that ended up on one disk,
// 0x30304b50, or, in an archive with no member, a directory record).  The
// last part of a set starts inside some member's data instead.
static bool begins_like_an_archive() {
    unsigned char head[4];
    return read_fully_at(run.archive_fd, head, 4, 0) == 4 && starts_zip_record(head);
}

bool starts_zip_record(const unsigned char *s) {
    if (s[0] != 'P' || s[1] != 'K')
        return false;
    static const unsigned char RECORDS[][2] = {{3, 4}, {7, 8}, {'0', '0'}, {1, 2},
                                               {5, 6}, {6, 6}, {6, 7}, {5, 5}};
    for (const auto &record : RECORDS)
        if (s[2] == record[0] && s[3] == record[1])
            return true;
    return false;
}

// join_spanned_parts: joins the spanned set whose last disk is archive_fd
// (see archive.h for the results).  Untrusted: last_disk, from the end
// record (bounded by PART_COUNT_LIMIT), and the files found beside it.
int join_spanned_parts(uint32_t last_disk) {
    if (run.archive_parts != nullptr || last_disk == 0 || last_disk >= PART_COUNT_LIMIT)
        return RC_OK;
    // A stream is one sequence of bytes, read forward: whatever lies
    // beside its name is no part of it (a set joined into one stream goes
    // on as a set joined into one file).
    if (archive_is_stream())
        return RC_OK;
    // The other parts share the archive's name up to its suffix.
    const char *name = run.archive_name;
    size_t length = std::strlen(name);
    const char *slash = std::strrchr(name, '/');
    const char *dot = std::strrchr(name, '.');
    size_t base_length =
        dot != nullptr && (slash == nullptr || dot > slash) ? static_cast<size_t>(dot - name) : length;

    ArchiveParts *set = new_set(last_disk + 1);
    if (set == nullptr)
        return RC_MEM;
    set->spanned = 1;
    for (unsigned disk = 1; disk <= last_disk; disk++) {
        char *part = spanned_part_name(name, base_length, disk, 'z');
        off64 size = part != nullptr ? regular_size(part) : -1;
        if (part != nullptr && size < 0) {
            char *upper = spanned_part_name(name, base_length, disk, 'Z');
            off64 upper_size = upper != nullptr ? regular_size(upper) : -1;
            if (upper_size >= 0) {
                std::free(part);
                part = upper;
                size = upper_size;
            } else {
                std::free(upper);
            }
        }
        if (part == nullptr) {
            free_set(set);
            return RC_MEM;
        }
        if (size < 0) {
            // Without any other part the archive may be a set joined into
            // one file, which goes on as such; a lone last part cannot.
            bool joined = disk == 1 && begins_like_an_archive();
            if (!joined)
                report_missing_part(part);
            std::free(part);
            free_set(set);
            return joined ? RC_OK : RC_NOZIP;
        }
        add_part(set, disk - 1, part, size);
    }
    char *last = strdup(name);
    if (last == nullptr) {
        free_set(set);
        return RC_MEM;
    }
    add_part(set, last_disk, last, run.archive_size);
    set->part[last_disk].fd = run.archive_fd;  // closed with archive_fd
    run.archive_parts = set;
    work.read_offset = 0;
    run.archive_size = set->part[last_disk].start + set->part[last_disk].size;
    return RC_OK;
}
