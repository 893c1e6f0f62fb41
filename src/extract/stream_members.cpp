// stream_members.cpp: the members of an archive read forward from a stream
// (a pipe, a FIFO, a socket), one local header after the other.
//
// On a file the central directory comes first and says where every member
// is; a stream gives the members first and the directory last.  The
// forward pass therefore takes each member's local header (APPNOTE 4.3.7)
// for its central one: take_local_entry makes the header's 42 central
// bytes from the local fields (host Unix, no attributes, no comment) and
// the ordinary admission, local header check, password, output path and
// extraction steps follow as for a file.  What only the central directory
// knows is applied when it arrives (settle_stream_members): the mode and
// owner of every file made, symbolic links (written as placeholder files
// holding their targets, then queued like the links of a file's archive),
// the mode of directories, NTFS times that some writers keep there only,
// and a warning for each member whose local and central headers disagree.
//
// Where a member ends.  With its sizes in the local header (or in a Zip64
// block there) the data end where they say, and a data descriptor that
// follows is stepped over.  A member with a data descriptor and no stated
// size ends where its decoder finds the end of its stream: deflate,
// deflate64, bzip2 and LZMA with its end marker know it; the descriptor
// is then the record that follows that point (a few bytes of slack
// allowed, none before it) whose compressed size is the distance from the
// data's start and whose CRC is the CRC of the data just decoded, with or
// without its signature.  A record of that form inside the member's own
// data is never taken: the data might otherwise hide members of their own
// that only the forward pass would see.  Nothing is guessed: a member
// whose end cannot be found that way (stored data, AES, the other
// methods, traditional encryption without the password) cannot be read
// forward, and the archive ends there with an error.
//
// What the directory may change.  Its entries are matched to the members
// by local header offset (the members are kept in the order met, which is
// the order of their offsets, so the match is a binary search).  Each
// member takes what one central entry says, the first that names its
// offset; an entry naming no member met changes nothing.  Only the file
// or directory the member itself made is touched, and only while nothing
// made later took its path: a later member of the same name (overwriting
// it, or failing half-way) ends the earlier one's claim.  A member whose
// data failed gets nothing from the directory, above all no link.  The
// local header alone never makes a link (its extra field may carry a
// mode): links are the directory's to say, as for an archive on disk.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/display_names.h"
#include "archive/zip_format.h"
#include "console/console.h"
#include "crypt/aes_zip.h"
#include "core/run_state.h"
#include "extract/extract.h"
#include "extract/extract_internal.h"
#include "util/util.h"

// What the forward pass keeps of a member until the directory arrives.
struct StreamMember {
    off64 offset;          // of its local header
    char *name;            // its name as the local header gave it
    char *path;            // the file or directory made for it, or null
    DirEntry *dir;         // the directory's record (is_directory), or null
    uint64_t compressed_size, uncompressed_size;
    uint32_t crc32;
    uint16_t method;
    uint16_t general_flags;
    int is_directory;      // path is a directory made for the entry
    int exact_times;       // its times came from its local extra field
    int restore_ids;       // -X and its local extra field gave owner_ids
    uint32_t owner_ids[2]; // user and group, for a link made at the end
    int passed;            // its data passed every check
    int visited;           // selected and admitted: tested or extracted
    int settled;           // a central entry has been applied to it
};

namespace {

const unsigned ERROR_FLAGS = MSG_ERROR | MSG_TO_STDERR;

// The most the member records and their names may take: they stand in
// for the central directory until it comes, and take about twice its size
// (name and path beside the fixed fields), so an archive whose directory
// can be kept is never refused here; a stream of endless empty members is.
constexpr size_t MEMBER_RECORD_LIMIT = size_t{2} << 30;

// stream_data_end of a member whose end could not be found.
constexpr off64 STREAM_END_LOST = -2;

// How far behind the position a decoder stopped at its descriptor may
// lie.  The decoders give back what they read ahead, so the descriptor
// follows at once; it never lies before that position, inside the data.
constexpr off64 DESCRIPTOR_SLACK = 8;

bool is_spanning_marker(const unsigned char *s) {
    return s[0] == 'P' && s[1] == 'K' && ((s[2] == 7 && s[3] == 8) || (s[2] == '0' && s[3] == '0'));
}

// descriptor_at: whether the bytes at position p of the archive are the
// data descriptor of a member whose data began at data_start: compressed
// size equal to p - data_start and, with check_crc, CRC equal to crc.
// The signature form is tried first.  Sets *end behind the descriptor and
// *sizes (compressed, uncompressed) and *crc_found.
bool descriptor_at(off64 p, off64 data_start, bool wide, bool check_crc, uint32_t crc, off64 *end,
                   uint64_t sizes[2], uint32_t *crc_found) {
    unsigned char bytes[28];
    ssize_t got = archive_read_at(bytes, sizeof bytes, p);
    if (got < 12)
        return false;
    uint64_t distance = static_cast<uint64_t>(p - data_start);
    unsigned size_bytes = wide ? 8 : 4;
    for (int signed_form = 1; signed_form >= 0; signed_form--) {
        unsigned at = signed_form ? 4 : 0;
        if (signed_form && get_le32(bytes) != DATA_DESCRIPTOR_SIGNATURE)
            continue;
        if (static_cast<unsigned>(got) < at + 4 + 2 * size_bytes)
            continue;
        uint32_t found_crc = get_le32(bytes + at);
        uint64_t compressed = wide ? get_le64(bytes + at + 4) : get_le32(bytes + at + 4);
        uint64_t uncompressed =
            wide ? get_le64(bytes + at + 4 + size_bytes) : get_le32(bytes + at + 4 + size_bytes);
        if (compressed != distance || (check_crc && found_crc != crc))
            continue;
        sizes[0] = compressed;
        sizes[1] = uncompressed;
        *crc_found = found_crc;
        *end = p + at + 4 + 2 * size_bytes;
        return true;
    }
    return false;
}

// empty_stored_member: whether the member taken, stored with a data
// descriptor and no size, holds no data: a descriptor of CRC 0 and sizes 0
// at the start of its data, followed by a record signature.  Sets *end
// behind the descriptor.
bool empty_stored_member(off64 *end) {
    uint64_t sizes[2] = {0, 0};
    uint32_t crc = 0;
    off64 start = run.stream_data_start;
    if (!descriptor_at(start, start, work.current_entry->zip64_extra != 0, true, 0, end, sizes,
                       &crc) ||
        sizes[1] != 0)
        return false;
    unsigned char next[4];
    return archive_read_at(next, 4, *end) == 4 && starts_zip_record(next);
}

void report_stream_cut() {
    show_message(ERROR_FLAGS, "error [%s]:  the stream ended before the central directory\n",
                 shown_archive_name());
}

void report_not_forward(const char *why) {
    show_message(ERROR_FLAGS, "error [%s]:  %s cannot be read from a stream: %s\n",
                 shown_archive_name(), display_name(work.entry_name, 0), why);
}

// decodable_without_size: the member's data end where their decoder finds
// the end of the stream, so that its size need not be known.
bool decodable_without_size() {
    const CentralHeader &header = run.central_header;
    if (header.method == 8 || header.method == 9 || header.method == 12)
        return true;
    return header.method == 14 && (header.general_flags & FLAG_LZMA_END_MARKER) != 0;
}

// grow_members: room for one more member record.  False without memory.
bool grow_members() {
    if (run.stream_member_count < run.stream_member_capacity)
        return true;
    size_t capacity = run.stream_member_capacity == 0 ? 64 : run.stream_member_capacity * 2;
    void *larger = std::realloc(run.stream_members, capacity * sizeof(StreamMember));
    if (larger == nullptr)
        return false;
    run.stream_members = static_cast<StreamMember *>(larger);
    run.stream_member_capacity = capacity;
    return true;
}

// last_member: the record of the member taken last, or null.
StreamMember *last_member() {
    return run.stream_member_count > 0 ? &run.stream_members[run.stream_member_count - 1] : nullptr;
}

}  // namespace

void release_stream_members() {
    for (size_t i = 0; i < run.stream_member_count; i++) {
        std::free(run.stream_members[i].name);
        std::free(run.stream_members[i].path);
    }
    std::free(run.stream_members);
    run.stream_members = nullptr;
    run.stream_member_count = 0;
    run.stream_member_capacity = 0;
    run.stream_member_bytes = 0;
}

int take_local_entry(int *level) {
    unsigned char signature[4];
    // (The position is taken after the read: before the first one the
    // buffer stands in front of the stream.)
    unsigned got = read_input_exact(signature, 4);
    off64 header_start = current_logical_offset() - static_cast<off64>(got);
    if (got < 4) {
        report_stream_cut();
        *level = worse_result(*level, RC_EOF);
        return STREAM_CUT;
    }
    // A set written for spanning but kept on one disk starts with a marker.
    if (header_start == 0 && is_spanning_marker(signature)) {
        header_start = 4;
        if (read_input_exact(signature, 4) < 4) {
            *level = worse_result(*level, RC_EOF);
            return STREAM_CUT;
        }
    }
    if (std::memcmp(signature, LOCAL_HEADER_SIGNATURE, 4) != 0) {
        seek_archive(header_start);
        return header_start == 0 && !starts_zip_record(signature) ? STREAM_NOT_ZIP
                                                                     : STREAM_DIRECTORY;
    }

    unsigned char local[LOCAL_HEADER_FIXED_SIZE];
    if (read_input_exact(local, LOCAL_HEADER_FIXED_SIZE) < LOCAL_HEADER_FIXED_SIZE) {
        show_message(ERROR_FLAGS, "error [%s]:  the stream ended inside a local header\n",
                     shown_archive_name());
        *level = worse_result(*level, RC_EOF);
        return STREAM_CUT;
    }
    // The central form of the local fields: made by a Unix host, no
    // attributes and no comment; the offset is set below in full width.
    unsigned char central[CENTRAL_HEADER_FIXED_SIZE] = {};
    central[0] = local[0];
    central[1] = 3;
    std::memcpy(central + 2, local, LOCAL_HEADER_FIXED_SIZE);  // version needed .. extra length
    take_central_header(central);
    run.central_header.local_header_offset = static_cast<uint64_t>(header_start);

    int result = read_entry_string(run.central_header.name_length, STRING_NAME);
    *level = worse_result(*level, result);
    if (result <= RC_WARN) {
        work.current_entry->zip64_extra = 0;
        result = read_entry_string(run.central_header.extra_length, STRING_EXTRA);
        *level = worse_result(*level, result);
    }
    // The name and the extra field must be there whole (the readers take
    // what there is of them).
    off64 header_end = header_start + static_cast<off64>(LOCAL_HEADER_FIXED_SIZE + 4) +
                       run.central_header.name_length + run.central_header.extra_length;
    if (result > RC_WARN || current_logical_offset() < header_end) {
        show_message(ERROR_FLAGS, "error [%s]:  the stream ended inside a local header\n",
                     shown_archive_name());
        *level = worse_result(*level, RC_EOF);
        return STREAM_CUT;
    }
    // A zero-length extra field leaves the last one in the buffer.
    if (run.central_header.extra_length == 0) {
        std::free(work.extra_field);
        work.extra_field = nullptr;
        work.extra_field_size = 0;
    }
    const CentralHeader &header = run.central_header;
    run.stream_data_start = current_logical_offset();
    run.stream_data_end = -1;
    // Writers that cannot seek back leave the compressed size 0 (some
    // state the uncompressed size all the same).
    run.stream_size_unknown =
        (header.general_flags & FLAG_DATA_DESCRIPTOR) != 0 && header.compressed_size == 0;
    // An empty stored member (a directory, an empty file) shows that it is
    // one at once: its descriptor, CRC 0 and sizes 0, stands where its data
    // would, and a record follows it.
    off64 empty_end = 0;
    if (run.stream_size_unknown && header.method == 0 &&
        (header.general_flags & FLAG_ENCRYPTED) == 0 && empty_stored_member(&empty_end)) {
        run.stream_size_unknown = 0;
        run.stream_data_end = empty_end;
    }

    // Kept for the comparison with the central directory (without memory
    // the member is just not compared), within the records' limit.
    run.stream_member_bytes += sizeof(StreamMember) + std::strlen(work.entry_name) + 1;
    if (run.stream_member_bytes > MEMBER_RECORD_LIMIT) {
        show_message(ERROR_FLAGS, "error [%s]:  too many members to be read from a stream\n",
                     run.archive_name);
        *level = worse_result(*level, RC_MEM);
        return STREAM_CUT;
    }
    if (grow_members()) {
        StreamMember &member = run.stream_members[run.stream_member_count++];
        member.offset = header_start;
        member.name = strdup(work.entry_name);
        member.path = nullptr;
        member.dir = nullptr;
        member.compressed_size = header.compressed_size;
        member.uncompressed_size = header.uncompressed_size;
        member.crc32 = header.crc32;
        member.method = header.method;
        member.general_flags = header.general_flags;
        member.is_directory = 0;
        member.passed = 0;
        member.visited = 0;
        member.settled = 0;
    }
    return STREAM_MEMBER;
}

int check_stream_member() {
    if (!run.stream_size_unknown)
        return ENTRY_GO_ON;
    const CentralHeader &header = run.central_header;
    if (header.method == 0)
        report_not_forward("it is stored with a data descriptor and no size");
    else if (header.method == AES_METHOD)
        report_not_forward("it is AES-encrypted with a data descriptor and no size");
    else if (!decodable_without_size())
        report_not_forward("its method does not mark where its data end, and no size is stated");
    else
        return ENTRY_GO_ON;
    return ENTRY_END_BATCH;
}

int find_descriptor_after_data(off64 consumed, uint32_t crc, uint64_t sizes[2], uint32_t *crc_found) {
    off64 start = run.stream_data_start;
    bool wide = work.current_entry->zip64_extra != 0;
    for (off64 p = consumed; p >= start && p <= consumed + DESCRIPTOR_SLACK; p++) {
        off64 end = 0;
        if (descriptor_at(p, start, wide, true, crc, &end, sizes, crc_found)) {
            run.stream_data_end = end;
            if (StreamMember *member = last_member()) {
                member->compressed_size = sizes[0];
                member->uncompressed_size = sizes[1];
                member->crc32 = *crc_found;
            }
            return 0;
        }
    }
    // The member's end is not known: the pass cannot go on.
    run.stream_data_end = STREAM_END_LOST;
    show_message(ERROR_FLAGS, "error [%s]:  no data descriptor behind the data of %s\n",
                 shown_archive_name(), display_name(work.entry_name, 0));
    return RC_ERR;
}

// measure_stream_member: finds where the data of the member taken end by
// decoding them without output.  0, or RC_ERR (reported).
static int measure_stream_member() {
    const CentralHeader &header = run.central_header;
    if (header.general_flags & FLAG_ENCRYPTED) {
        report_not_forward("it is encrypted with a data descriptor and no size, and was not decrypted");
        return RC_ERR;
    }
    if (check_stream_member() != ENTRY_GO_ON)
        return RC_ERR;
    if (seek_archive(run.stream_data_start) != RC_OK)
        return RC_ERR;
    off64 consumed = 0;
    if (decode_without_output(&consumed) != 0) {
        report_not_forward("its data are damaged");
        return RC_ERR;
    }
    uint64_t sizes[2];
    uint32_t crc = 0;
    return find_descriptor_after_data(consumed, work.running_crc, sizes, &crc);
}

bool step_past_stream_member(int *level) {
    const CentralHeader &header = run.central_header;
    if (run.stream_data_end < 0 && !run.stream_size_unknown) {
        off64 end = add_offsets(run.stream_data_start, static_cast<off64>(header.compressed_size));
        if (header.general_flags & FLAG_DATA_DESCRIPTOR) {
            // The descriptor's form: with or without its signature, sizes
            // of 8 bytes after a Zip64 block.
            unsigned char word[4];
            bool signed_form = archive_read_at(word, 4, end) == 4 &&
                               get_le32(word) == DATA_DESCRIPTOR_SIGNATURE &&
                               header.crc32 != DATA_DESCRIPTOR_SIGNATURE;
            end += (signed_form ? 16 : 12) + (work.current_entry->zip64_extra ? 8 : 0);
        }
        run.stream_data_end = end;
    }
    if (run.stream_data_end == STREAM_END_LOST) {
        *level = worse_result(*level, RC_ERR);
        return false;
    }
    if (run.stream_data_end < 0) {
        // Not decoded (skipped, not selected): its end is found by decoding
        // it without output.
        if (measure_stream_member() != 0) {
            *level = worse_result(*level, RC_ERR);
            return false;
        }
    }
    int sought = seek_archive(run.stream_data_end);
    if (sought == RC_EOF)
        report_stream_cut();
    if (sought != RC_OK) {
        *level = worse_result(*level, sought == RC_EOF ? RC_EOF : RC_BADERR);
        return false;
    }
    return true;
}

void note_stream_visit() {
    if (StreamMember *member = last_member())
        member->visited = 1;
}

void note_stream_output(bool is_directory, bool passed) {
    StreamMember *member = last_member();
    if (member == nullptr || member->path != nullptr)
        return;
    member->path = strdup(work.entry_name);
    run.stream_member_bytes += std::strlen(work.entry_name) + 1;
    member->is_directory = is_directory;
    UnixTimes times;
    member->exact_times = (entry_exact_times(&times) & UT_MTIME) != 0;
    member->owner_ids[0] = member->owner_ids[1] = 0;
    member->restore_ids = entry_file_times(&times, member->owner_ids) ? 1 : 0;
    // The directory was recorded just now, at the head of the list.
    DirEntry *dir = run.dir_list_head;
    member->dir = is_directory && dir != nullptr && std::strcmp(dir->path, work.entry_name) == 0
                      ? dir
                      : nullptr;
    member->passed = passed;
}

// ---- The directory's turn ----

namespace {

// find_member: the kept member whose local header is at offset, or null.
// The members are kept in the order met, that is by ascending offset.
StreamMember *find_member(off64 offset) {
    size_t low = 0, high = run.stream_member_count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        off64 at = run.stream_members[middle].offset;
        if (at == offset)
            return &run.stream_members[middle];
        if (at < offset)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

// compare_claims: orders members by path, then by offset (qsort).
int compare_claims(const void *a, const void *b) {
    const StreamMember *left = *static_cast<const StreamMember *const *>(a);
    const StreamMember *right = *static_cast<const StreamMember *const *>(b);
    int by_path = std::strcmp(left->path, right->path);
    if (by_path != 0)
        return by_path;
    return left->offset < right->offset ? -1 : left->offset > right->offset;
}

// drop_superseded_claims: of the members that made the same path, only
// the last one met keeps it: what stands there now is its output, not
// theirs.  Without memory for the sort no member keeps a path (nothing is
// then applied: better no mode than one on the wrong file).
void drop_superseded_claims() {
    size_t claims = 0;
    for (size_t i = 0; i < run.stream_member_count; i++)
        if (run.stream_members[i].path != nullptr)
            claims++;
    if (claims < 2)
        return;
    StreamMember **sorted =
        static_cast<StreamMember **>(std::malloc(claims * sizeof(StreamMember *)));
    size_t filled = 0;
    for (size_t i = 0; i < run.stream_member_count; i++) {
        StreamMember &member = run.stream_members[i];
        if (member.path == nullptr)
            continue;
        if (sorted == nullptr) {
            std::free(member.path);
            member.path = nullptr;
            continue;
        }
        sorted[filled++] = &member;
    }
    if (sorted == nullptr)
        return;
    std::qsort(sorted, filled, sizeof(StreamMember *), compare_claims);
    for (size_t k = 0; k + 1 < filled; k++)
        if (std::strcmp(sorted[k]->path, sorted[k + 1]->path) == 0) {
            std::free(sorted[k]->path);
            sorted[k]->path = nullptr;
        }
    std::free(sorted);
}

// apply_file_mode: gives the regular file made at path the mode and type
// the directory gives its entry (current_entry, mapped), and its NTFS times
// when the local header had no exact ones (unless -DD), or queues it as a
// symbolic link (with -X owned as the local extra field said, like a link
// from a file).  Untrusted: the mode.  Raises *level to RC_WARN when the
// file is not the one made.
void apply_file_mode(const StreamMember &member, int *level) {
    const EntryInfo &entry = *work.current_entry;
    int fd = open_below_root(member.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            close(fd);
        show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  cannot set the mode of %s\n",
                     display_name(member.path, 0));
        *level = worse_result(*level, RC_WARN);
        return;
    }
    if (entry.symlink && info.st_size > 0) {
        close(fd);
        // (A size past 32 bits stays one past the longest target.)
        off64 size = info.st_size;
        queue_placeholder_link(member.path, size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size),
                               entry.file_mode, member.restore_ids ? member.owner_ids : nullptr);
        return;
    }
    uint32_t mode = entry.file_mode;
    if (!run.opt.keep_setid_bits)
        mode &= ~static_cast<uint32_t>(S_ISUID | S_ISGID | S_ISVTX);
    if (fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0)
        perror("fchmod (file attributes) error");
    // Exact times that only the directory holds replace the DOS stamp's.
    UnixTimes times;
    if (!member.exact_times && run.opt.skip_timestamps <= 1 && central_ntfs_times(&times) != 0) {
        struct timespec stamps[2] = {{times.atime, times.atime_ns}, {times.mtime, times.mtime_ns}};
        if (futimens(fd, stamps) != 0)
            show_message(MSG_TO_STDERR | MSG_WARNING, "warning:  cannot set modif./access times for %s\n          %s\n",
                         display_name(member.path, 0), strerror(errno));
    }
    close(fd);
}

// apply_directory_mode: the member's recorded directory takes the mode the
// directory gives its entry, and its NTFS times when the local header had
// no exact ones, for the end of the archive.
void apply_directory_mode(const StreamMember &member) {
    DirEntry *dir = member.dir;
    if (dir == nullptr)
        return;
    dir->mode = work.current_entry->file_mode;
    UnixTimes times;
    if (!member.exact_times && central_ntfs_times(&times) != 0) {
        dir->atime = times.atime;
        dir->atime_ns = times.atime_ns;
        dir->mtime = times.mtime;
        dir->mtime_ns = times.mtime_ns;
    }
}

// report_unnamed_members: warns of each member tested or extracted that
// no central entry named: the archive read from a file would not hold it.
// Raises *level to RC_WARN.
void report_unnamed_members(int *level) {
    for (size_t i = 0; i < run.stream_member_count; i++) {
        const StreamMember &member = run.stream_members[i];
        if (!member.visited || member.settled || member.name == nullptr)
            continue;
        show_message(ERROR_FLAGS,
                     "%s:  not in the central directory;\n"
                     "         the member was read by its local header\n",
                     display_name(member.name, 0));
        *level = worse_result(*level, RC_WARN);
    }
}

// compare_member: warns when the central entry (central_header,
// entry_name) says something else of the member than its local header did.
void compare_member(const StreamMember &member, int *level) {
    const CentralHeader &header = run.central_header;
    const char *what = nullptr;
    if (member.name == nullptr || std::strcmp(member.name, work.entry_name) != 0)
        what = "name";
    else if (member.method != header.method)
        what = "method";
    else if (member.crc32 != header.crc32 && header.method != AES_METHOD)
        what = "CRC";
    else if (member.compressed_size != header.compressed_size ||
             member.uncompressed_size != header.uncompressed_size)
        what = "sizes";
    if (what == nullptr)
        return;
    show_message(ERROR_FLAGS,
                 "%s:  the central directory and the local header disagree (%s);\n"
                 "         the member was read by its local header\n",
                 display_name(member.name != nullptr ? member.name : work.entry_name, 0), what);
    *level = worse_result(*level, RC_WARN);
}

}  // namespace

int settle_stream_members() {
    int level = RC_OK;
    drop_superseded_claims();
    EntryInfo scratch = {};
    unsigned long entry_number = 0;
    for (;;) {
        work.current_entry = &scratch;
        unsigned char signature[4];
        if (read_input_exact(signature, 4) < 4 ||
            std::memcmp(signature, CENTRAL_HEADER_SIGNATURE, 4) != 0)
            break;
        if (read_central_header() != RC_OK)
            break;
        int result = read_entry_string(run.central_header.name_length, STRING_NAME);
        if (result > RC_WARN)
            break;
        result = read_entry_string(run.central_header.extra_length, STRING_EXTRA);
        if (result > RC_WARN)
            break;
        if (run.central_header.comment_length != 0)
            seek_archive(current_logical_offset() + run.central_header.comment_length);
        entry_number++;

        // Where the local header lies in the stream: the recorded offset
        // and the leading bytes found with the end record, or, as the
        // re-compensation of a file's reading tries, the recorded offset
        // alone.  (No archive holds 2^63 bytes: a larger offset names no
        // member.)
        uint64_t recorded = run.central_header.local_header_offset;
        const uint64_t offsets[2] = {recorded + static_cast<uint64_t>(work.extra_bytes), recorded};
        StreamMember *member = nullptr;
        for (uint64_t offset : offsets)
            if (member == nullptr && offset <= static_cast<uint64_t>(INT64_MAX))
                member = find_member(static_cast<off64>(offset));
        if (member == nullptr) {
            // An entry of the archive that the stream did not hold there
            // (nothing was made for it): reported as reading the archive
            // from a file would, when every entry was asked for.
            if (run.process_all_files) {
                show_message(ERROR_FLAGS, "file #%lu:  bad zipfile offset (%s):  %ld\n", entry_number,
                             "local header sig", static_cast<long>(recorded));
                level = worse_result(level, RC_ERR);
            }
            continue;
        }
        compare_member(*member, &level);
        // One central entry per member; a second naming the same offset
        // changes nothing.
        if (member->settled)
            continue;
        member->settled = 1;
        if (member->path == nullptr || !member->passed)
            continue;
        map_file_mode();
        if (member->is_directory)
            apply_directory_mode(*member);
        else
            apply_file_mode(*member, &level);
    }
    report_unnamed_members(&level);
    release_stream_members();
    return level;
}

int report_stream_not_zip() {
    show_message(ERROR_FLAGS,
                 "error [%s]:  the stream does not begin with a member of a ZIP archive\n"
                 "  (an archive read from a pipe must begin with its first member; one with\n"
                 "  bytes in front of it can only be read from a file)\n",
                 shown_archive_name());
    run.archive_unusable = 1;
    return RC_NOZIP;
}

int read_stream_to_directory() {
    int level = RC_OK;
    for (;;) {
        work.current_entry = &run.entries[0];
        int found = take_local_entry(&level);
        if (found == STREAM_DIRECTORY)
            break;
        if (found == STREAM_NOT_ZIP) {
            release_stream_members();
            return report_stream_not_zip();
        }
        if (found != STREAM_MEMBER || !step_past_stream_member(&level)) {
            release_stream_members();
            return worse_result(level, RC_ERR);
        }
    }
    release_stream_members();
    int kept = keep_stream_tail(current_logical_offset());
    if (kept == RC_BADERR)
        report_read_error();
    return worse_result(level, kept);
}
