// zip_builder.h: a small ZIP writer for the reader's tests.  Every record
// is written field by field, in file order, so a test can see (and change)
// what each byte means.  Only the stored method is produced; the reader
// never looks at the data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/util.h"

namespace zipbuild {

inline void put8(std::string &s, unsigned v) { s += static_cast<char>(v & 0xFF); }
inline void put16(std::string &s, unsigned v) {
    put8(s, v);
    put8(s, v >> 8);
}
inline void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
inline void put64(std::string &s, uint64_t v) {
    put32(s, static_cast<uint32_t>(v));
    put32(s, static_cast<uint32_t>(v >> 32));
}
inline std::string le16(unsigned v) {
    std::string s;
    put16(s, v);
    return s;
}
inline std::string le32(uint32_t v) {
    std::string s;
    put32(s, v);
    return s;
}
inline std::string le64(uint64_t v) {
    std::string s;
    put64(s, v);
    return s;
}

// One extra-field block: ID, data length, data.
inline std::string extra_block(unsigned id, const std::string &data) {
    std::string s;
    put16(s, id);
    put16(s, static_cast<unsigned>(data.size()));
    return s + data;
}

inline uint32_t crc_of(const std::string &s) {
    return crc32_update(0, reinterpret_cast<const unsigned char *>(s.data()), s.size());
}

// A member as the tests describe it.  The central values default to the
// real ones; a test overrides what it wants to lie about.
struct Member {
    std::string name = "a.txt";
    std::string data = "hello";
    std::string local_extra;
    std::string central_extra;
    std::string comment;
    unsigned version_made = 20;  // version times 10
    unsigned host = 3;           // 3 = Unix
    unsigned version_needed = 20;
    unsigned flags = 0;
    unsigned method = 0;
    uint32_t dos_datetime = 0x5A214C00;  // 2025-01-01 09:32:00
    uint32_t external_attributes = 0;
    unsigned internal_attributes = 0;
    // When set, these replace the stored central values.
    bool escape_sizes = false;   // both sizes 0xFFFFFFFF
    bool escape_offset = false;  // local header offset 0xFFFFFFFF
    bool escape_disk = false;    // disk number start 0xFFFF
};

// Local file header (APPNOTE 4.3.7), 30 bytes plus name and extra field.
inline std::string local_header(const Member &m) {
    std::string s = "PK\3\4";
    put16(s, m.version_needed);
    put16(s, m.flags);
    put16(s, m.method);
    put32(s, m.dos_datetime);
    put32(s, crc_of(m.data));
    put32(s, static_cast<uint32_t>(m.data.size()));  // compressed size
    put32(s, static_cast<uint32_t>(m.data.size()));  // uncompressed size
    put16(s, static_cast<unsigned>(m.name.size()));
    put16(s, static_cast<unsigned>(m.local_extra.size()));
    return s + m.name + m.local_extra;
}

// Central directory file header (APPNOTE 4.3.12), 46 bytes plus name,
// extra field and comment.
inline std::string central_header(const Member &m, uint64_t local_offset) {
    std::string s = "PK\1\2";
    put8(s, m.version_made);
    put8(s, m.host);
    put8(s, m.version_needed);
    put8(s, 0);
    put16(s, m.flags);
    put16(s, m.method);
    put32(s, m.dos_datetime);
    put32(s, crc_of(m.data));
    uint32_t size = m.escape_sizes ? 0xFFFFFFFFu : static_cast<uint32_t>(m.data.size());
    put32(s, size);  // compressed
    put32(s, size);  // uncompressed
    put16(s, static_cast<unsigned>(m.name.size()));
    put16(s, static_cast<unsigned>(m.central_extra.size()));
    put16(s, static_cast<unsigned>(m.comment.size()));
    put16(s, m.escape_disk ? 0xFFFF : 0);
    put16(s, m.internal_attributes);
    put32(s, m.external_attributes);
    put32(s, m.escape_offset ? 0xFFFFFFFFu : static_cast<uint32_t>(local_offset));
    return s + m.name + m.central_extra + m.comment;
}

// End of central directory record (APPNOTE 4.3.16).
struct EndFields {
    unsigned this_disk = 0;
    unsigned cd_start_disk = 0;
    unsigned entries_this_disk = 0;
    unsigned total_entries = 0;
    uint32_t cd_size = 0;
    uint32_t cd_offset = 0;
    std::string comment;
    int comment_length = -1;  // stated length; -1 = the comment's size
};
inline std::string end_record(const EndFields &e) {
    std::string s = "PK\5\6";
    put16(s, e.this_disk);
    put16(s, e.cd_start_disk);
    put16(s, e.entries_this_disk);
    put16(s, e.total_entries);
    put32(s, e.cd_size);
    put32(s, e.cd_offset);
    put16(s, e.comment_length >= 0 ? static_cast<unsigned>(e.comment_length)
                                   : static_cast<unsigned>(e.comment.size()));
    return s + e.comment;
}

// Zip64 end of central directory record (APPNOTE 4.3.14), 56 bytes.
struct Zip64EndFields {
    uint64_t record_size = 44;  // counted from offset 12
    uint32_t this_disk = 0;
    uint32_t cd_start_disk = 0;
    uint64_t entries_this_disk = 0;
    uint64_t total_entries = 0;
    uint64_t cd_size = 0;
    uint64_t cd_offset = 0;
};
inline std::string zip64_end_record(const Zip64EndFields &z) {
    std::string s = "PK\6\6";
    put64(s, z.record_size);
    put16(s, 45);  // made by
    put16(s, 45);  // needed
    put32(s, z.this_disk);
    put32(s, z.cd_start_disk);
    put64(s, z.entries_this_disk);
    put64(s, z.total_entries);
    put64(s, z.cd_size);
    put64(s, z.cd_offset);
    return s;
}

// Zip64 end of central directory locator (APPNOTE 4.3.15), 20 bytes.
inline std::string zip64_locator(uint32_t record_disk, uint64_t record_offset, uint32_t total_disks) {
    std::string s = "PK\6\7";
    put32(s, record_disk);
    put64(s, record_offset);
    put32(s, total_disks);
    return s;
}

// A whole archive and where its parts lie (offsets without the prefix).
struct Archive {
    std::string bytes;
    std::vector<uint64_t> local_offsets;
    uint64_t cd_offset = 0;
    uint64_t cd_size = 0;
    uint64_t end_offset = 0;  // of the end record, in bytes (prefix included)
};

// Options of build_zip beyond the members.
struct Layout {
    std::string prefix;            // bytes before the archive (not counted in offsets)
    std::string archive_comment;
    bool zip64 = false;            // add a Zip64 end record and locator, escape the counts
    std::string after_directory;   // bytes between the directory and the end records
};

inline Archive build_zip(const std::vector<Member> &members, const Layout &layout = Layout()) {
    Archive a;
    std::string body;
    for (const Member &m : members) {
        a.local_offsets.push_back(body.size());
        body += local_header(m) + m.data;
    }
    a.cd_offset = body.size();
    std::string cd;
    for (size_t i = 0; i < members.size(); i++)
        cd += central_header(members[i], a.local_offsets[i]);
    a.cd_size = cd.size();
    body += cd + layout.after_directory;

    EndFields e;
    e.entries_this_disk = e.total_entries = static_cast<unsigned>(members.size());
    e.cd_size = static_cast<uint32_t>(a.cd_size);
    e.cd_offset = static_cast<uint32_t>(a.cd_offset);
    e.comment = layout.archive_comment;
    if (layout.zip64) {
        Zip64EndFields z;
        z.entries_this_disk = z.total_entries = members.size();
        z.cd_size = a.cd_size;
        z.cd_offset = a.cd_offset;
        uint64_t record_offset = body.size();
        body += zip64_end_record(z) + zip64_locator(0, record_offset, 1);
        e.entries_this_disk = e.total_entries = 0xFFFF;
        e.cd_size = 0xFFFFFFFFu;
        e.cd_offset = 0xFFFFFFFFu;
    }
    a.end_offset = layout.prefix.size() + body.size();
    a.bytes = layout.prefix + body + end_record(e);
    return a;
}

}  // namespace zipbuild
