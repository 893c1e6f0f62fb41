// extra_times.cpp: Unix times and owner ids from extra-field blocks: the
// extended timestamp (0x5455), the old Unix and PKWARE Unix blocks (0x5855,
// 0x000D) and the Unix id blocks (0x7855, 0x7875); and the exact times of
// the NTFS block (0x000A, APPNOTE 4.5.5) for extraction, from the local
// field or, where a writer put the block there only, from the central one
// (kept per entry of the batch).  APPNOTE 4.5 lists the IDs.
//
// Which block decides the times: an extended timestamp always does,
// wherever it stands; an old Unix block counts only when no newer block
// (extended timestamp, 0x7855 or 0x7875) stands before it; for extraction
// the NTFS block's times replace the Unix blocks' but not the extended
// timestamp's.  Negative times (before 1970) are believed only for entries
// whose DOS stamp is the earliest DOS time, the stamp an archiver writes
// for such dates.

#include <cstring>

#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/zip_format.h"
#include "core/run_state.h"
#include "util/util.h"

static int32_t get_time32(const unsigned char *p) { return static_cast<int32_t>(get_le32(p)); }

// Reads the extended timestamp block at data (data_length bytes) into
// times; returns the new flags.  *allow_negative is the permission for
// negative access and creation times, shared with later blocks.
static unsigned read_extended_timestamp(const unsigned char *data, unsigned data_length,
                                        int is_central, uint32_t dos_datetime,
                                        UnixTimes *times, bool *allow_negative) {
    if (data_length == 0)
        return 0;
    unsigned flags = data[0];
    unsigned pos = 1;
    if (flags & UT_MTIME) {
        if (data_length >= 5) {
            int32_t mtime = get_time32(data + 1);
            *allow_negative = false;
            pos = 5;
            if (mtime < 0) {
                if (dos_datetime != DOS_TIME_MINIMUM)
                    return 0;  // an unusable time: the block gives nothing
                *allow_negative = true;
            }
            times->mtime = mtime;
        } else {
            flags &= ~UT_MTIME;
        }
    }
    // A central block carries only the modification time, whatever its
    // flags say about the local one.
    if (is_central)
        return flags;
    if (flags & UT_ATIME) {
        if (data_length - pos < 4)
            return flags & ~(UT_ATIME | UT_CTIME);
        int32_t atime = get_time32(data + pos);
        pos += 4;
        if (atime < 0 && !*allow_negative)
            flags &= ~UT_ATIME;
        else
            times->atime = atime;
    }
    if (flags & UT_CTIME) {
        if (data_length - pos < 4)
            return flags & ~UT_CTIME;
        int32_t ctime = get_time32(data + pos);
        if (ctime < 0 && !*allow_negative)
            flags &= ~UT_CTIME;
        else
            times->ctime = ctime;
    }
    return flags;
}

// Reads the access and modification times of an old Unix or PKWARE Unix
// block (at least 8 data bytes); returns the new flags.
static unsigned read_old_unix_times(const unsigned char *data, unsigned flags,
                                    uint32_t dos_datetime, UnixTimes *times,
                                    bool *allow_negative) {
    *allow_negative = false;
    int32_t atime = get_time32(data);
    int32_t mtime = get_time32(data + 4);
    if (mtime < 0) {
        if (dos_datetime != DOS_TIME_MINIMUM)
            return 0;
        *allow_negative = true;
    }
    times->mtime = mtime;
    if (atime < 0 && !*allow_negative)
        return (flags | UT_MTIME) & ~UT_ATIME;
    times->atime = atime;
    return flags | UT_MTIME | UT_ATIME;
}

// scan_unix_extra: walks an extra field of length bytes for Unix times.
// is_central selects the central form of the extended timestamp.  Returns
// the UT_ flags found (with bits 0x08 to 0x80 of the last extended
// timestamp's flags byte); only the members of times named by a returned
// flag are set.  A block running past the end of the field ends the walk
// with what was found.  Untrusted: the whole field.
unsigned scan_unix_extra(const unsigned char *extra, unsigned length, int is_central,
                         uint32_t dos_datetime, UnixTimes *times) {
    if (extra == nullptr || length < EXTRA_BLOCK_HEADER_SIZE)
        return 0;
    unsigned flags = 0;
    bool newer_block_seen = false;
    bool allow_negative = false;
    unsigned pos = 0, id, data_length;
    const unsigned char *data;
    while (next_extra_block(extra, length, &pos, &id, &data, &data_length)) {
        switch (id) {
        case EXTRA_EXTENDED_TIMESTAMP:
            newer_block_seen = true;
            flags = read_extended_timestamp(data, data_length, is_central, dos_datetime, times,
                                            &allow_negative);
            break;
        case EXTRA_UNIX_OLD:
        case EXTRA_PKWARE_UNIX:
            if (!newer_block_seen && data_length >= 8)
                flags = read_old_unix_times(data, flags, dos_datetime, times, &allow_negative);
            break;
        case EXTRA_UNIX_IDS:
        case EXTRA_UNIX_NEW:
            newer_block_seen = true;
            break;
        default:
            break;
        }
    }
    return flags;
}

// The NTFS block: 4 reserved bytes, then attributes of a 2-byte tag, a
// 2-byte size and that many bytes; tag 1 holds the modification, access
// and creation times, each a FILETIME (100 ns intervals since 1601-01-01
// 00:00:00 UTC, 8 bytes).
constexpr unsigned NTFS_RESERVED_SIZE = 4;
constexpr unsigned NTFS_TIMES_TAG = 1;
constexpr unsigned NTFS_TIMES_SIZE = 24;
// FILETIME of 1970-01-01 00:00:00 UTC.
constexpr uint64_t FILETIME_OF_UNIX_EPOCH = 116444736000000000u;
constexpr uint64_t FILETIME_UNITS_PER_SECOND = 10000000;

// filetime_to_unix: seconds since 1970 (rounded down) and nanoseconds of a
// FILETIME.
static void filetime_to_unix(uint64_t filetime, time_t *seconds, long *nanoseconds) {
    uint64_t units;
    int64_t whole;
    if (filetime >= FILETIME_OF_UNIX_EPOCH) {
        units = filetime - FILETIME_OF_UNIX_EPOCH;
        whole = static_cast<int64_t>(units / FILETIME_UNITS_PER_SECOND);
        units %= FILETIME_UNITS_PER_SECOND;
    } else {
        // Before 1970: round the seconds down, so the nanoseconds count up.
        units = FILETIME_OF_UNIX_EPOCH - filetime;
        whole = -static_cast<int64_t>(units / FILETIME_UNITS_PER_SECOND);
        units %= FILETIME_UNITS_PER_SECOND;
        if (units != 0) {
            whole--;
            units = FILETIME_UNITS_PER_SECOND - units;
        }
    }
    *seconds = static_cast<time_t>(whole);
    *nanoseconds = static_cast<long>(units * 100);
}

// scan_ntfs_times: the modification and access FILETIMEs of the first NTFS
// block of the field that holds the times attribute, into filetimes[0] and
// [1].  False when there is none.  Untrusted: the whole field; a block or
// attribute running past its end ends the walk.
bool scan_ntfs_times(const unsigned char *extra, unsigned length, uint64_t filetimes[2]) {
    if (extra == nullptr)
        return false;
    unsigned pos = 0, id, data_length;
    const unsigned char *data;
    while (next_extra_block(extra, length, &pos, &id, &data, &data_length)) {
        if (id != EXTRA_NTFS || data_length < NTFS_RESERVED_SIZE)
            continue;
        unsigned at = NTFS_RESERVED_SIZE;
        while (data_length - at >= 4) {
            unsigned tag = get_le16(data + at);
            unsigned size = get_le16(data + at + 2);
            at += 4;
            if (size > data_length - at)
                break;
            if (tag == NTFS_TIMES_TAG && size >= NTFS_TIMES_SIZE) {
                filetimes[0] = get_le64(data + at);
                filetimes[1] = get_le64(data + at + 8);
                return true;
            }
            at += size;
        }
    }
    return false;
}

// has_extended_timestamp: whether the field holds an extended timestamp
// block (one whose length fits the field).
static bool has_extended_timestamp(const unsigned char *extra, unsigned length) {
    if (extra == nullptr)
        return false;
    unsigned pos = 0, id, data_length;
    const unsigned char *data;
    while (next_extra_block(extra, length, &pos, &id, &data, &data_length))
        if (id == EXTRA_EXTENDED_TIMESTAMP)
            return true;
    return false;
}

// ntfs_times_to_unix: the times of the NTFS block's modification and
// access FILETIMEs into times (with their nanoseconds), a FILETIME of 0
// standing for none and a time before 1970 believed only with the earliest
// DOS stamp.  Returns UT_MTIME, with UT_ATIME when the access time is
// usable, or 0 when the modification time is not (times then untouched).
static unsigned ntfs_times_to_unix(const uint64_t filetimes[2], uint32_t dos_datetime, UnixTimes *times) {
    if (filetimes[0] == 0)
        return 0;
    time_t mtime;
    long mtime_ns;
    filetime_to_unix(filetimes[0], &mtime, &mtime_ns);
    bool allow_negative = dos_datetime == DOS_TIME_MINIMUM;
    if (mtime < 0 && !allow_negative)
        return 0;
    times->mtime = mtime;
    times->mtime_ns = mtime_ns;
    unsigned flags = UT_MTIME;
    if (filetimes[1] != 0) {
        time_t atime;
        long atime_ns;
        filetime_to_unix(filetimes[1], &atime, &atime_ns);
        if (atime >= 0 || allow_negative) {
            times->atime = atime;
            times->atime_ns = atime_ns;
            flags |= UT_ATIME;
        }
    }
    return flags;
}

// scan_local_times: the times that extraction restores from a local extra
// field of length bytes, the DOS stamp of its header being dos_datetime:
// an extended timestamp's modification time (with its access time) when
// it has one, else the NTFS block's times to the nanosecond (those of the
// local field, else central_filetimes, the central block's FILETIMEs as
// note_central_ntfs_times kept them, 0 for none), else the old Unix
// blocks'.  Returns the UT_ flags found (as scan_unix_extra); sets the
// nanoseconds of the times it fills (0 but for the NTFS block).  A
// FILETIME of 0 stands for no time; a time before 1970 is believed only
// with the earliest DOS stamp.  Untrusted: the whole field and the
// FILETIMEs.
unsigned scan_local_times(const unsigned char *extra, unsigned length, uint32_t dos_datetime,
                          const uint64_t central_filetimes[2], UnixTimes *times) {
    times->mtime_ns = 0;
    times->atime_ns = 0;
    unsigned flags = scan_unix_extra(extra, length, 0, dos_datetime, times);
    if ((flags & UT_MTIME) && has_extended_timestamp(extra, length))
        return flags;

    uint64_t filetimes[2] = {0, 0};
    if (!scan_ntfs_times(extra, length, filetimes) || filetimes[0] == 0) {
        filetimes[0] = central_filetimes[0];
        filetimes[1] = central_filetimes[1];
    }
    unsigned ntfs_flags = ntfs_times_to_unix(filetimes, dos_datetime, times);
    return ntfs_flags != 0 ? (flags & ~(UT_MTIME | UT_ATIME)) | ntfs_flags : flags;
}

// Where run.central_ntfs_times points once an archive of the run has a
// central NTFS block: kept out of the record, whose clearing at start-up
// writes every byte of it, so that runs without such blocks never touch
// these pages.
static uint64_t central_ntfs_times_storage[ENTRY_BATCH_SIZE][2];

// batch_index: the index of current_entry in the entry batch, or -1 when
// it is no batch entry (a listing's scratch entry).
static long batch_index() {
    long index = work.current_entry - run.entries;
    return index >= 0 && index < ENTRY_BATCH_SIZE ? index : -1;
}

// central_ntfs_filetimes: the FILETIMEs of the current central entry's NTFS
// block (central_header, extra_field), none (0) when the central field has
// an extended timestamp with a modification time, which takes precedence.
static void central_ntfs_filetimes(uint64_t filetimes[2]) {
    filetimes[0] = filetimes[1] = 0;
    unsigned length = central_extra_length();
    const unsigned char *extra = length != 0 ? work.extra_field : nullptr;
    UnixTimes ignored;
    if (!(scan_unix_extra(extra, length, 1, run.central_header.dos_datetime, &ignored) & UT_MTIME) ||
        !has_extended_timestamp(extra, length))
        scan_ntfs_times(extra, length, filetimes);
}

// central_ntfs_times: the times of the current central entry's NTFS block
// (see central_ntfs_filetimes) into times; returns the UT_ flags found, 0
// for none.  Untrusted: the central extra field.
unsigned central_ntfs_times(UnixTimes *times) {
    uint64_t filetimes[2];
    central_ntfs_filetimes(filetimes);
    times->mtime_ns = times->atime_ns = 0;
    unsigned flags = ntfs_times_to_unix(filetimes, run.central_header.dos_datetime, times);
    if (flags != 0 && !(flags & UT_ATIME)) {
        times->atime = times->mtime;
        times->atime_ns = times->mtime_ns;
    }
    return flags;
}

// note_central_ntfs_times: keeps the FILETIMEs of the central NTFS block of
// the current central entry (some writers put the block there only) in
// central_ntfs_times for extraction, which is taken into use when the
// first block is met; none (0) when the central field has an extended
// timestamp with a modification time, which takes precedence.  Untrusted:
// the central extra field.
void note_central_ntfs_times() {
    long index = batch_index();
    if (index < 0)
        return;
    uint64_t filetimes[2];
    central_ntfs_filetimes(filetimes);
    if (run.central_ntfs_times == nullptr) {
        if (filetimes[0] == 0 && filetimes[1] == 0)
            return;
        // The entries admitted before this one had none; every later one
        // writes its own pair.
        size_t before = static_cast<size_t>(index);
        memset(central_ntfs_times_storage, 0, before * sizeof central_ntfs_times_storage[0]);
        run.central_ntfs_times = central_ntfs_times_storage;
    }
    run.central_ntfs_times[index][0] = filetimes[0];
    run.central_ntfs_times[index][1] = filetimes[1];
}

// Reads an unsigned little-endian id of size bytes (1 to 8); false when it
// does not fit in 32 bits.
static bool get_owner_id(const unsigned char *p, unsigned size, uint32_t *id) {
    uint64_t value = 0;
    for (unsigned i = size; i > 0; i--)
        value = (value << 8) | p[i - 1];
    if (value > 0xFFFFFFFFu)
        return false;
    *id = static_cast<uint32_t>(value);
    return true;
}

// scan_owner_ids: the user and group id of a local extra field.  Sources,
// best first: the 0x7875 block (version 1, ids of 1 to 8 bytes that fit in
// 32 bits), the 0x7855 block (16-bit ids), the optional 16-bit ids after
// the times of an old Unix or PKWARE Unix block (12 data bytes or more).
// Returns true and fills ids when one of them holds ids.  Untrusted: the
// whole field; a block running past its end ends the walk.
static bool scan_owner_ids(const unsigned char *extra, unsigned length, uint32_t ids[2]) {
    int best = 0;  // 0 none, 1 old Unix, 2 0x7855, 3 0x7875
    unsigned pos = 0, id, data_length;
    const unsigned char *data;
    while (next_extra_block(extra, length, &pos, &id, &data, &data_length)) {
        if (id == EXTRA_UNIX_NEW && best < 3 && data_length >= 3 && data[0] == 1) {
            unsigned uid_size = data[1];
            // Version, uid size, uid, gid size, gid.
            if (uid_size < 1 || uid_size > 8 || data_length < 3u + uid_size)
                continue;
            unsigned gid_size = data[2 + uid_size];
            if (gid_size < 1 || gid_size > 8 || data_length - 3u - uid_size < gid_size)
                continue;
            uint32_t uid = 0, gid = 0;
            if (get_owner_id(data + 2, uid_size, &uid) &&
                get_owner_id(data + 3 + uid_size, gid_size, &gid)) {
                ids[0] = uid;
                ids[1] = gid;
                best = 3;
            }
        } else if (id == EXTRA_UNIX_IDS && best < 2 && data_length >= 4) {
            ids[0] = get_le16(data);
            ids[1] = get_le16(data + 2);
            best = 2;
        } else if ((id == EXTRA_UNIX_OLD || id == EXTRA_PKWARE_UNIX) && best < 1 &&
                   data_length >= 12) {
            ids[0] = get_le16(data + 8);
            ids[1] = get_le16(data + 10);
            best = 1;
        }
    }
    return best > 0;
}

// entry_exact_times: scan_local_times over the current entry's local extra
// field (extra_field, read with the local header) and the central NTFS
// times kept for current_entry.
unsigned entry_exact_times(UnixTimes *times) {
    const LocalHeader &lh = work.local_header;
    // The buffer may be shorter than the header says when it was cut short.
    unsigned length = lh.extra_length < work.extra_field_size ? lh.extra_length : work.extra_field_size;
    uint64_t central_filetimes[2] = {0, 0};
    long index = batch_index();
    if (run.central_ntfs_times != nullptr && index >= 0) {
        central_filetimes[0] = run.central_ntfs_times[index][0];
        central_filetimes[1] = run.central_ntfs_times[index][1];
    }
    return scan_local_times(length != 0 ? work.extra_field : nullptr, length, lh.dos_datetime,
                            central_filetimes, times);
}

// entry_file_times: the times extraction restores for the current entry,
// from its local extra field (extra_field, read with the local header) or
// else from the local header's DOS stamp, and its owner ids.  Returns true
// when owner ids were found and -X asks for them to be restored.  ids is
// filled whenever the field holds them.
bool entry_file_times(UnixTimes *times, uint32_t owner_ids[2]) {
    const LocalHeader &lh = work.local_header;
    unsigned flags = entry_exact_times(times);
    unsigned length = lh.extra_length < work.extra_field_size ? lh.extra_length : work.extra_field_size;
    if (work.extra_field != nullptr && length != 0 && scan_owner_ids(work.extra_field, length, owner_ids))
        flags |= UX_OWNER_IDS;
    if (!(flags & UT_MTIME)) {
        times->mtime = dos_to_unix_time(lh.dos_datetime);
        times->mtime_ns = 0;
    }
    if (!(flags & UT_ATIME)) {
        times->atime = times->mtime;
        times->atime_ns = times->mtime_ns;
    }
    return run.opt.restore_owner && (flags & UX_OWNER_IDS);
}
