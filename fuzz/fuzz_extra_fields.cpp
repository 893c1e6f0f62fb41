// fuzz_extra_fields: libFuzzer target for the extra-field readers:
// scan_unix_extra and entry_file_times over arbitrary extra-field bytes,
// and read_entry_string(STRING_EXTRA) with its Zip64 and Unicode Path
// blocks, read through the archive input after the entry's name.
//
// Input: byte 0 options (bit 0 central scan, bit 1 the field is a local
// one, bit 2 -X, bit 3 uncompressed size escaped, bit 4 compressed size
// escaped, bit 5 offset escaped, bit 6 disk number escaped, bit 7 the name
// is flagged UTF-8); byte 1 more options (bit 0 the local character set is
// UTF-8, bit 1 -U, bit 2 -UU, bit 3 the earliest DOS stamp, bit 4 -L,
// bit 5 the local header claims more than the field holds, bits 6-7 the
// host: Unix, FAT, NTFS, VMS); bytes 2-5 the DOS stamp; byte 6 the name
// length; then the name and the extra field.  Each field is copied into a
// block of exactly its size, so a read past it is caught.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "archive/zip_format.h"
#include "fuzz_support.h"

namespace {

constexpr uint64_t PLAIN_UNCOMPRESSED = 0x1234567;
constexpr uint64_t PLAIN_COMPRESSED = 0x89ABC;
constexpr uint64_t PLAIN_OFFSET = 0x4242;
constexpr uint32_t PLAIN_DISK = 7;

// The scanners over a copy of exactly length bytes.
void scan_fields(const uint8_t *extra, unsigned length, unsigned control, uint32_t dos) {
    unsigned char *copy = static_cast<unsigned char *>(std::malloc(length ? length : 1));
    if (copy == nullptr)
        std::abort();
    if (length > 0)
        std::memcpy(copy, extra, length);
    UnixTimes times;
    std::memset(&times, 0, sizeof times);
    unsigned flags = scan_unix_extra(length ? copy : nullptr, length, control & 1, dos, &times);
    // The scan reports times and flag-byte bits only, never owner ids.
    if ((flags & ~0xFFu) != 0)
        std::abort();

    // The local form, as extraction uses it after the local header.
    work.extra_field = copy;
    work.extra_field_size = length;
    work.local_header.extra_length = static_cast<uint16_t>(length);
    work.local_header.dos_datetime = dos;
    uint32_t ids[2] = {0, 0};
    entry_file_times(&times, ids);
    std::free(copy);
    work.extra_field = nullptr;
    work.extra_field_size = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 7)
        return 0;
    unsigned control = data[0];
    unsigned more = data[1];
    uint32_t dos = (more & 8) ? DOS_TIME_MINIMUM : get_le32(data + 2);
    unsigned name_length = data[6];
    const uint8_t *rest = data + 7;
    size_t left = size - 7;
    if (name_length > left)
        name_length = static_cast<unsigned>(left);
    size_t extra_size = left - name_length;
    if (extra_size > 0xFFFF)
        return 0;
    unsigned extra_length = static_cast<unsigned>(extra_size);

    fuzz::begin_run();
    run.opt.restore_owner = (control & 4) != 0;
    scan_fields(rest + name_length, extra_length, control, dos);
    // A local header that claims more than was read: the scanners keep to
    // the bytes there are.
    if (more & 32) {
        unsigned char *copy = static_cast<unsigned char *>(std::malloc(extra_length ? extra_length : 1));
        if (copy == nullptr)
            std::abort();
        std::memcpy(copy, rest + name_length, extra_length);
        work.extra_field = copy;
        work.extra_field_size = extra_length;
        work.local_header.extra_length = static_cast<uint16_t>(extra_length + 9 > 0xFFFF ? 0xFFFF : extra_length + 9);
        work.local_header.dos_datetime = dos;
        UnixTimes times;
        uint32_t ids[2] = {0, 0};
        entry_file_times(&times, ids);
        std::free(copy);
        work.extra_field = nullptr;
        work.extra_field_size = 0;
    }
    fuzz::end_run();

    // The name and the extra field through the archive input.
    fuzz::begin_run();
    run.native_is_utf8 = more & 1;
    if (more & 2) {
        run.opt.unicode_level = 1;
        run.escape_all_unicode = 1;
    }
    if (more & 4)
        run.opt.unicode_level = 2;
    run.opt.lowercase_names = (more & 16) ? 2 : 0;
    static const uint8_t hosts[4] = {3, 0, 11, 2};
    EntryInfo &entry = *work.current_entry;
    entry.host_system = hosts[more >> 6];
    entry.lowercase_name = (more & 16) != 0;
    entry.utf8_name = (control & 128) != 0;

    CentralHeader &ch = run.central_header;
    LocalHeader &lh = work.local_header;
    bool local = (control & 2) != 0;
    uint64_t uncompressed = (control & 8) ? ZIP64_ESCAPE_32 : PLAIN_UNCOMPRESSED;
    uint64_t compressed = (control & 16) ? ZIP64_ESCAPE_32 : PLAIN_COMPRESSED;
    ch.name_length = static_cast<uint16_t>(name_length);
    ch.extra_length = static_cast<uint16_t>(extra_length);
    ch.dos_datetime = dos;
    ch.host_made_by = entry.host_system;
    if (local) {
        // The central record is some other entry's; this entry's own values
        // stand in the EntryInfo and the local header.
        ch.uncompressed_size = ZIP64_ESCAPE_32;
        ch.compressed_size = ZIP64_ESCAPE_32;
        ch.local_header_offset = ZIP64_ESCAPE_32;
        ch.disk_number_start = ZIP64_ESCAPE_16;
        entry.uncompressed_size = uncompressed;
        entry.compressed_size = compressed;
        lh.uncompressed_size = uncompressed;
        lh.compressed_size = compressed;
        lh.name_length = static_cast<uint16_t>(name_length);
        lh.extra_length = static_cast<uint16_t>(extra_length);
        work.reading_local_header = 1;
    } else {
        ch.uncompressed_size = uncompressed;
        ch.compressed_size = compressed;
        ch.local_header_offset = (control & 32) ? ZIP64_ESCAPE_32 : PLAIN_OFFSET;
        ch.disk_number_start = (control & 64) ? ZIP64_ESCAPE_16 : PLAIN_DISK;
        lh.uncompressed_size = 0;
        lh.compressed_size = 0;
    }
    fuzz::open_archive(rest, left);

    int result = read_entry_string(name_length, local ? STRING_LOCAL_NAME : STRING_NAME);
    fuzz::check_input_view();
    fuzz::check_entry_name();
    if (result != RC_OK && result != RC_WARN && result != RC_EOF)
        std::abort();
    if (result <= RC_WARN) {
        result = read_entry_string(extra_length, STRING_EXTRA);
        fuzz::check_input_view();
        fuzz::check_entry_name();
        if (result < RC_OK || result > RC_EOF)
            std::abort();
        if (run.unicode_name != nullptr)
            std::abort();
        // A Zip64 block replaces escaped values only.
        if (local) {
            if (ch.uncompressed_size != ZIP64_ESCAPE_32 || ch.compressed_size != ZIP64_ESCAPE_32 ||
                ch.local_header_offset != ZIP64_ESCAPE_32 || ch.disk_number_start != ZIP64_ESCAPE_16)
                std::abort();
            if (!(control & 8) && lh.uncompressed_size != PLAIN_UNCOMPRESSED)
                std::abort();
            if (!(control & 16) && lh.compressed_size != PLAIN_COMPRESSED)
                std::abort();
        } else {
            if (!(control & 8) && ch.uncompressed_size != PLAIN_UNCOMPRESSED)
                std::abort();
            if (!(control & 16) && ch.compressed_size != PLAIN_COMPRESSED)
                std::abort();
            if (!(control & 32) && ch.local_header_offset != PLAIN_OFFSET)
                std::abort();
            if (!(control & 64) && ch.disk_number_start != PLAIN_DISK)
                std::abort();
        }
        if (result != RC_EOF && extra_length > 0) {
            if (work.extra_field == nullptr || work.extra_field_size != extra_length)
                std::abort();
            // What the listings do with the central field just read.
            UnixTimes times;
            scan_unix_extra(work.extra_field, work.extra_field_size, 1, dos, &times);
        }
    }
    fuzz::end_run();
    return 0;
}
