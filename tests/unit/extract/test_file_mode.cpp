// File modes from the host system and external attributes of a central
// entry, with the extra-field sources of a Unix mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "core/run_state.h"
#include "extract/extract.h"

namespace {

// The tests set this umask themselves, so the results do not depend on the caller's: 0666 becomes
// 0644, 0777 becomes 0755, and 0444 stays as it is.
constexpr uint32_t UMASK = 022;

// An ASi Unix block (0x756e): CRC, mode, size of link, uid, gid.
const unsigned char ASI_MODE_0755[] = {0x6e, 0x75, 14, 0, 0, 0, 0, 0, 0xed, 0x41,
                                       0, 0, 0, 0, 0, 0, 0, 0};
const unsigned char ASI_LINK[] = {0x6e, 0x75, 14, 0, 0, 0, 0, 0, 0xff, 0xa1,
                                  0, 0, 0, 0, 0, 0, 0, 0};
const unsigned char ASI_SHORT[] = {0x6e, 0x75, 5, 0, 0, 0, 0, 0, 0};
const unsigned char ASI_MODE_ZERO[] = {0x6e, 0x75, 6, 0, 0, 0, 0, 0, 0, 0};
const unsigned char PKWARE_VMS[] = {0x0c, 0x00, 4, 0, 1, 2, 3, 4};
// An unrelated block first, then the ASi block.
const unsigned char OTHER_THEN_ASI[] = {0x55, 0x54, 5, 0, 1, 0, 0, 0, 0,
                                        0x6e, 0x75, 14, 0, 0, 0, 0, 0, 0xa4, 0x81,
                                        0, 0, 0, 0, 0, 0, 0, 0};
// A block whose length runs past the field ends the walk.
const unsigned char LYING_LENGTH[] = {0x6e, 0x75, 40, 0, 0, 0, 0, 0, 0xed, 0x41};

// Bytes of an extra field with their length. It owns nothing; the table points at the constant
// arrays above, and a null pointer stands for an entry without the field.
struct Extra {
    const unsigned char *bytes;
    unsigned length;
};
// sizeof counts the bytes only when the argument is an array by name; a pointer would give the
// size of the pointer.
#define EXTRA(a) {a, sizeof a}
#define NO_EXTRA {nullptr, 0}

// One central entry and the mode expected from it. In the attributes the upper 16 bits can hold a
// Unix mode and the low byte holds the FAT bits; the name matters because a trailing slash marks a
// directory.
struct ModeCase {
    const char *what;
    unsigned host;
    uint32_t attributes;
    const char *name;
    Extra extra;
    // Has the file type bits when the mode was taken from a Unix mode, such as 0100644, but only
    // permission bits when it was built from the FAT bits, such as 0666 & ~UMASK.
    uint32_t expect_mode;
    int expect_link;
};

// A FAT host's upper half counts only when it agrees with the FAT bits. With 0100644 above and
// 0x20 below, both say a writable file and 0100644 is taken. With 0x01 below, the file is
// read-only while 0100644 lets the owner write, so the upper half is dropped and 0444 results.
const ModeCase mode_cases[] = {
    {"Unix regular file", 3, 0100644u << 16, "f", NO_EXTRA, 0100644, 0},
    {"Unix setuid file kept as stored", 3, 0104755u << 16, "f", NO_EXTRA, 0104755, 0},
    {"Unix symbolic link", 3, 0120777u << 16, "l", NO_EXTRA, 0120777, 1},
    {"VMS link bits count", 2, 0120777u << 16, "l", NO_EXTRA, 0120777, 1},
    {"Acorn link bits do not", 13, 0120777u << 16, "l", NO_EXTRA, 0120777, 0},
    {"Tandem link bits do not", 17, 0120777u << 16, "l", NO_EXTRA, 0120777, 0},
    {"QDOS link bits do not", 12, 0120777u << 16, "l", NO_EXTRA, 0120777, 0},
    {"BeOS link", 16, 0120755u << 16, "l", NO_EXTRA, 0120755, 1},
    {"FAT archive bit", 0, 0x20, "f", NO_EXTRA, 0666 & ~UMASK, 0},
    {"FAT read-only", 0, 0x21, "f", NO_EXTRA, 0444 & ~UMASK, 0},
    {"FAT directory bit", 0, 0x10, "d", NO_EXTRA, 0777 & ~UMASK, 0},
    {"FAT name ending in slash", 0, 0x00, "d/", NO_EXTRA, 0777 & ~UMASK, 0},
    {"FAT upper half agreeing with the FAT bits", 0, (0100644u << 16) | 0x20, "f", NO_EXTRA, 0100644, 0},
    {"FAT upper half of a directory agreeing", 0, (040755u << 16) | 0x10, "d/", NO_EXTRA, 040755, 0},
    {"FAT upper half disagreeing (read-only)", 0, (0100644u << 16) | 0x01, "f", NO_EXTRA,
     0444 & ~UMASK, 0},
    {"FAT upper half that is a link", 0, (0120644u << 16) | 0x20, "l", NO_EXTRA, 0120644, 1},
    {"NTFS host follows the FAT bits", 11, (0100755u << 16) | 0x20, "f", NO_EXTRA, 0666 & ~UMASK, 0},
    {"unknown host", 31, 0x01, "f", NO_EXTRA, 0444 & ~UMASK, 0},
    {"Amiga rwx", 1, 7u << 17, "f", NO_EXTRA, 0777 & ~UMASK, 0},
    {"Amiga read only", 1, 4u << 17, "f", NO_EXTRA, 0444 & ~UMASK, 0},
    {"Theos native mode", 18, 0x40000000u | (0x41EDu << 16), "f", NO_EXTRA, 0x41ED & 0x41FF, 0},
    {"Unix mode from the ASi block", 3, 0, "f", EXTRA(ASI_MODE_0755), 040755, 0},
    {"Unix link from the ASi block", 3, 0, "l", EXTRA(ASI_LINK), 0120777, 1},
    {"Unix ASi block after another block", 3, 0, "f", EXTRA(OTHER_THEN_ASI), 0100644, 0},
    {"Unix short ASi block: FAT bits", 3, 0x01, "f", EXTRA(ASI_SHORT), 0444 & ~UMASK, 0},
    {"Unix PKWARE VMS block: FAT bits", 3, 0x10, "d", EXTRA(PKWARE_VMS), 0777 & ~UMASK, 0},
    // No mode anywhere: the FAT bits, not an unreadable file with mode 0.
    {"Unix without any mode", 3, 0x00, "f", NO_EXTRA, 0666 & ~UMASK, 0},
    {"Unix without any mode, read-only", 3, 0x01, "f", NO_EXTRA, 0444 & ~UMASK, 0},
    {"Unix directory without any mode", 3, 0x00, "d/", NO_EXTRA, 0777 & ~UMASK, 0},
    {"Unix ASi block with mode 0", 3, 0x00, "f", EXTRA(ASI_MODE_ZERO), 0666 & ~UMASK, 0},
    {"Unix block running past the field", 3, 0x00, "f", EXTRA(LYING_LENGTH), 0666 & ~UMASK, 0},
};

TEST(FileMode, HostsAndAttributes) {
    // The umask belongs to the whole process, so the old one is kept and put back at the end.
    mode_t old_mask = umask(UMASK);
    for (const ModeCase &c : mode_cases) {
        init_run_state();
        EntryInfo *entry = &run.entries[0];
        work.current_entry = entry;
        entry->host_system = static_cast<uint8_t>(c.host);
        entry->symlink = 0;
        run.central_header.external_attributes = c.attributes;
        std::strcpy(work.entry_name, c.name);
        unsigned char *copy = nullptr;
        if (c.extra.bytes != nullptr) {
            // The copy is exactly as long as the field, so a memory checker can notice a read past
            // its end, which matters most for the block that claims more bytes than there are.
            copy = static_cast<unsigned char *>(std::malloc(c.extra.length));
            std::memcpy(copy, c.extra.bytes, c.extra.length);
        }
        work.extra_field = copy;
        work.extra_field_size = c.extra.length;
        map_file_mode();
        EXPECT_EQ(entry->file_mode, c.expect_mode) << c.what;
        EXPECT_EQ(static_cast<int>(entry->symlink), c.expect_link) << c.what;
        std::free(copy);
        // The copy has just been freed, so the shared state must not go on pointing at it.
        work.extra_field = nullptr;
    }
    // One call does two things: it restores the caller's umask and returns the one in force, which
    // must still be UMASK after all the rows.
    EXPECT_EQ(umask(old_mask), UMASK) << "the umask is left as it was";
}

TEST(FileMode, TheosUnixStyleIgnoresLinkBits) {
    mode_t old_mask = umask(UMASK);
    init_run_state();
    EntryInfo *entry = &run.entries[0];
    work.current_entry = entry;
    entry->host_system = 18;
    // Top four bits not 0100: the attributes are masked to 25 bits and then
    // read like a Unix host's, without the link test.
    run.central_header.external_attributes = 0x20000000u | (0120777u << 16);
    std::strcpy(work.entry_name, "l");
    map_file_mode();
    // Worked through: 0120777 << 16 is 0xA1FF0000, the mask leaves 0x01FF0000, and the shift gives
    // 0777. The mask has removed the file type bits, so neither the mode nor the symlink flag
    // shows a link.
    EXPECT_EQ(entry->file_mode, (0120777u << 16 & 0x01FFFFFFu) >> 16);
    EXPECT_EQ(entry->symlink, 0u);
    umask(old_mask);
}

}  // namespace
