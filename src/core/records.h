// records.h: the in-memory forms of the ZIP records the program reads
// (PKWARE APPNOTE 4.3.7 local header, 4.3.12 central header, 4.3.14-16
// Zip64 and end of central directory), and the per-entry summary kept for
// every admitted entry of a batch.
#pragma once

#include <cstdint>
#include <ctime>

typedef int64_t off64;

// Record signatures; the static data hold the first two bytes as zero and
// complete_signatures() writes "PK" into them at start-up, so that the
// program's own image never contains a valid signature.
extern unsigned char LOCAL_HEADER_SIGNATURE[4];
extern unsigned char CENTRAL_HEADER_SIGNATURE[4];
extern unsigned char END_RECORD_SIGNATURE[4];
extern unsigned char ZIP64_LOCATOR_SIGNATURE[4];
extern unsigned char ZIP64_END_RECORD_SIGNATURE[4];

// Little-endian field access on raw header bytes.
inline uint16_t get_le16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t get_le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t get_le64(const unsigned char *p) {
    return static_cast<uint64_t>(get_le32(p)) | (static_cast<uint64_t>(get_le32(p + 4)) << 32);
}

// Values of the end of central directory record, widened to 64 bits and
// completed from the Zip64 end record when one is accepted.
struct EndRecord {
    uint64_t cd_size;
    uint64_t cd_offset;              // logical offset of the central directory
    uint64_t cd_entries_this_disk;
    uint64_t cd_total_entries;
    uint32_t this_disk;              // 0-based
    uint32_t cd_start_disk;
    int has_zip64_end_record;
    int zip64_required;
    uint16_t archive_comment_length;
    off64 end_span_start, end_span_end;      // end record + comment (+ locator)
    off64 zip64_span_start, zip64_span_end;  // the accepted Zip64 end record
};

// The fixed part of the current central directory file header.
struct CentralHeader {
    uint64_t compressed_size;
    uint64_t uncompressed_size;
    uint64_t local_header_offset;
    uint32_t dos_datetime;           // time in the low half, date in the high
    uint32_t crc32;
    uint32_t external_attributes;
    uint32_t disk_number_start;
    uint16_t internal_attributes;
    uint8_t version_made_by, host_made_by;
    uint8_t version_needed, host_needed;
    uint16_t general_flags;
    uint16_t method;
    uint16_t name_length, extra_length, comment_length;
};

// The fixed part of the current local file header.
struct LocalHeader {
    uint64_t compressed_size;
    uint64_t uncompressed_size;
    uint32_t dos_datetime;
    uint32_t crc32;
    uint8_t version_needed, host_needed;
    uint16_t general_flags;
    uint16_t method;
    uint16_t name_length, extra_length;
};

// Summary of one entry: filled partly by the central reader and partly by
// the admission step of the extract/test loop.
struct EntryInfo {
    off64 offset;                    // local header offset as stored (logical)
    uint64_t compressed_size;
    uint64_t uncompressed_size;
    uint32_t crc32;
    uint32_t disk_number;
    uint32_t file_mode;              // Unix mode bits derived from the host
    uint8_t host_version;            // version-made-by byte
    uint8_t host_system;             // host byte, 31 for any value above 31
    // flag byte 1
    unsigned is_encrypted : 1;
    unsigned has_data_descriptor : 1;
    unsigned is_text : 1;
    unsigned convert_text : 1;
    unsigned lowercase_name : 1;
    unsigned volume_label : 1;
    unsigned symlink : 1;
    unsigned unix_attributes : 1;
    // flag byte 2
    unsigned utf8_name : 1;
    unsigned zip64_extra : 1;
    unsigned attribute_directory : 1;  // a directory by its MS-DOS attribute
    // AES encryption (method 99 with a valid 0x9901 block): the key
    // strength 1-3, or 0 for an entry without it; the vendor version (1
    // AE-1, 2 AE-2, whose CRC field is not used) and the method of the
    // decrypted data.
    uint8_t aes_strength;
    uint8_t aes_version;
    uint16_t aes_method;
    char *central_name_copy;         // copy of entry_name taken at admission
};

// Byte ranges of the archive already accounted for (overlap detection).
struct Span {
    off64 start;  // inclusive
    off64 end;    // exclusive
};
// One span as a node of a height-balanced search tree keyed by start.
struct SpanNode {
    Span span;
    int left, right;  // child nodes, 0 for none
    int height;       // of the subtree rooted here; node 0 (none) has 0
};
// The spans are disjoint and adjacent ones merged; they live in a node
// pool whose slot 0 stands for "no node", so an all-zero list is empty.
struct SpanList {
    SpanNode *spans;  // node pool, malloc'd
    int count;        // spans in the tree
    int capacity;     // slots allocated
    int used;         // slots handed out so far, slot 0 included
    int root;         // 0 when empty
    int free_node;    // released slots, chained through left; 0 for none
};

// An entry's times as the file system takes them.
struct UnixTimes {
    time_t mtime;
    time_t atime;
    time_t ctime;
    // Nanoseconds of mtime and atime, set by scan_local_times (from the
    // NTFS block) and entry_file_times, never by scan_unix_extra.
    long mtime_ns;
    long atime_ns;
};
