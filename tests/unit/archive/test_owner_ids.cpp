// Owner ids from local extra fields, as extraction gets them with -X:
// which blocks supply them, which one wins, and blocks that lie about their
// sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "core/run_state.h"

namespace {

// Spaces only group the digits for the reader and may stand anywhere. Digits are taken in pairs,
// so "7578 0b00" gives the four bytes 75 78 0b 00; an odd last digit would be dropped.
std::vector<unsigned char> from_hex(const char *hex) {
    std::vector<unsigned char> bytes;
    std::string digits;
    for (const char *p = hex; *p; p++)
        if (*p != ' ')
            digits += *p;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

struct IdCase {
    const char *what;
    const char *hex;
    bool expect_found;
    // Compared only when expect_found is true; the zeros in the other rows are placeholders.
    uint32_t expect_uid, expect_gid;
};

// A block is a two-byte tag, a two-byte little-endian size and its data. In the first row 0b00
// means 11 bytes: version, id size, four id bytes, id size, four id bytes, with e8030000 read as
// 1000. The precedence is ux, then Ux, then UX, whatever their order in the field. An unusable ux
// block does not end the search, but a size running past the field does, so nothing behind it is
// read.
const IdCase id_cases[] = {
    {"ux block, 4-byte ids", "7578 0b00 01 04 e8030000 04 e9030000", true, 1000, 1001},
    {"ux block, 1- and 2-byte ids", "7578 0600 01 01 07 02 3412", true, 7, 0x1234},
    {"ux block, 8-byte ids fitting 32 bits", "7578 1300 01 08 0100000000000000 08 0200000000000000", true, 1, 2},
    {"ux block, id above 32 bits", "7578 1300 01 08 0000000001000000 08 0200000000000000", false, 0, 0},
    {"ux block, version 2", "7578 0b00 02 04 e8030000 04 e9030000", false, 0, 0},
    {"ux block, uid size past the block", "7578 0400 01 09 0000", false, 0, 0},
    {"ux block, gid size past the block", "7578 0800 01 04 e8030000 04", false, 0, 0},
    {"ux block, zero-size id", "7578 0700 01 00 04 e9030000", false, 0, 0},
    {"Ux block, local form", "5578 0400 e803 e903", true, 1000, 1001},
    {"Ux block, central form (empty)", "5578 0000", false, 0, 0},
    {"UX block with ids", "5558 0c00 00000000 00000000 2a00 2b00", true, 42, 43},
    {"UX block without ids", "5558 0800 00000000 00000000", false, 0, 0},
    {"PKWARE Unix block with ids", "0d00 0c00 00000000 00000000 0500 0600", true, 5, 6},
    {"ux wins over an earlier Ux", "5578 0400 0100 0200 7578 0b00 01 04 0a000000 04 0b000000", true, 10, 11},
    {"ux wins over a later UX", "7578 0b00 01 04 0a000000 04 0b000000 5558 0c00 00000000 00000000 0100 0200",
     true, 10, 11},
    {"Ux wins over UX", "5558 0c00 00000000 00000000 0100 0200 5578 0400 0300 0400", true, 3, 4},
    {"bad ux falls back to Ux", "7578 0300 02 00 00 5578 0400 0300 0400", true, 3, 4},
    {"timestamp block only", "5554 0500 01 00000000", false, 0, 0},
    {"block longer than the field", "5578 0800 e803 e903", false, 0, 0},
    {"ids after a truncated block are not read", "5554 0500 01 00000000 5578 0900 e803 e903", false, 0, 0},
    {"empty field", "", false, 0, 0},
};

// entry_file_times over the field as the local extra field, with -X.
bool owner_ids_of(std::vector<unsigned char> &field, uint32_t ids[2]) {
    init_run_state();
    run.opt.restore_owner = 1;
    work.extra_field = field.empty() ? nullptr : field.data();
    work.extra_field_size = static_cast<unsigned>(field.size());
    work.local_header.extra_length = static_cast<uint16_t>(field.size());
    work.local_header.dos_datetime = 0x00210000;
    UnixTimes times;
    bool found = entry_file_times(&times, ids);
    work.extra_field = nullptr;
    work.extra_field_size = 0;
    return found;
}

TEST(OwnerIds, Table) {
    for (const IdCase &c : id_cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> field = from_hex(c.hex);
        // No row expects 99, so an id that was reported as found but never stored fails the
        // comparison.
        uint32_t ids[2] = {99, 99};
        bool found = owner_ids_of(field, ids);
        EXPECT_EQ(found, c.expect_found);
        if (c.expect_found) {
            EXPECT_EQ(ids[0], c.expect_uid);
            EXPECT_EQ(ids[1], c.expect_gid);
        }
    }
}

TEST(OwnerIds, OnlyWithRestoreOwner) {
    std::vector<unsigned char> field = from_hex("7578 0b00 01 04 e8030000 04 e9030000");
    uint32_t ids[2] = {0, 0};
    EXPECT_TRUE(owner_ids_of(field, ids));
    init_run_state();
    work.extra_field = field.data();
    work.extra_field_size = static_cast<unsigned>(field.size());
    work.local_header.extra_length = static_cast<uint16_t>(field.size());
    UnixTimes times;
    EXPECT_FALSE(entry_file_times(&times, ids));
    work.extra_field = nullptr;
}

}  // namespace
