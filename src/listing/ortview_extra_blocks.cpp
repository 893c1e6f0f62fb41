// ortview_extra_blocks.cpp: the verbose report's description of the
// central extra field, block by block (APPNOTE 4.5 for the layout of a
// block: 2-byte ID, 2-byte data length, data).
//
// Each block gets its ID, name and length, and, for the kinds known here,
// what its data say; the others (and known blocks too short for their
// details) get a dump of their first bytes.  The walk also keeps the
// expected end of the entry's local data up to date: E was computed from
// the central extra field's length, and several blocks are known to be
// longer or shorter in the local header, or to stand for data kept after
// it (E = 0 gives up the check for the next entry).

#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "archive/names.h"
#include "archive/zip_format.h"
#include "console/console.h"
#include "crypt/aes_zip.h"
#include "listing/ortview.h"

// IDs of the blocks described here besides those of zip_format.h.
enum : unsigned {
    EXTRA_OS2 = 0x0009,
    EXTRA_OLD_MACINTOSH = 0x07C8,
    EXTRA_ZIPIT_MACINTOSH = 0x2605,
    EXTRA_ZIPIT_MACINTOSH_SHORT = 0x2705,
    EXTRA_NEW_MACINTOSH = 0x334D,
    EXTRA_TANDEM = 0x4154,
    EXTRA_SECURITY_DESCRIPTOR = 0x4453,
    EXTRA_MD5 = 0x4B46,
    EXTRA_OS2_ACL = 0x4C41,
    EXTRA_SMARTZIP_MACINTOSH = 0x4D63,
    EXTRA_AOS_VS = 0x5356,
    EXTRA_UNICODE_COMMENT = 0x6375,
    EXTRA_BEOS = 0x6542,
    EXTRA_ATHEOS = 0x7441,
    EXTRA_QDOS = 0xFB4A,
};

struct BlockName {
    unsigned id;
    const char *name;
};
static const BlockName BLOCK_NAMES[] = {
    {0x0001, "PKWARE 64-bit sizes"},
    {0x0007, "PKWARE AV"},
    {0x0009, "OS/2"},
    {0x000A, "PKWARE Win32"},
    {0x000C, "PKWARE VMS"},
    {0x000D, "PKWARE Unix"},
    {0x07C8, "old Velmora Macintosh"},
    {0x2605, "ZipIt Macintosh"},
    {0x2705, "ZipIt Macintosh (short)"},
    {0x334D, "new Velmora Macintosh"},
    {0x4154, "Tandem NSK"},
    {0x4341, "Acorn SparkFS"},
    {0x4453, "Security Descriptor"},
    {0x4704, "VM/CMS"},
    {0x470F, "MVS"},
    {0x4B46, "Dorvan MD5"},
    {0x4C41, "OS/2 ACL"},
    {0x4D49, "Velmora VMS"},
    {0x4D63, "SmartZip Macintosh"},
    {0x5356, "AOS/VS"},
    {0x5455, "universal time"},
    {0x5855, "old Velmora Unix/OS2/NT"},
    {0x6375, "UTF8 entry comment"},
    {0x6542, "BeOS"},
    {0x6854, "Theos"},
    {0x7075, "UTF8 path name"},
    {0x7441, "AtheOS"},
    {0x756E, "ASi Unix"},
    {0x7855, "Unix UID/GID (16-bit)"},
    {0x7875, "Unix UID/GID (any size)"},
    {0x9901, "AES encryption"},
    {0xFB4A, "SMS/QDOS"},
};

static const char *block_name(unsigned id) {
    for (const BlockName &known : BLOCK_NAMES)
        if (known.id == id)
            return known.name;
    return "unknown";
}

static uint32_t get_be32(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

static bool is_printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// Bytes of the archive shown as characters: a byte that is not printable
// shows as "?", so that no control sequence reaches the terminal.
static char shown_char(unsigned char c) { return is_printable(c) ? static_cast<char>(c) : '?'; }

// A name from a block, control characters in their visible form as in
// every name shown; at most 255 bytes.
static void add_block_name_text(const unsigned char *bytes, unsigned count) {
    char raw[256];
    char shown[VISIBLE_FORM_EXPANSION * sizeof raw];
    if (count > sizeof raw - 1)
        count = sizeof raw - 1;
    std::memcpy(raw, bytes, count);
    raw[count] = '\0';
    filter_name_for_display(raw, shown, sizeof shown);
    listing_add(".\n    The Mac long filename is %s", shown);
}

void show_mac_type_creator(const unsigned char *codes) {
    bool printable = true;
    for (int i = 0; i < 8; i++)
        printable = printable && is_printable(codes[i]);
    if (printable)
        listing_add(".\n    The associated file has type code `%c%c%c%c' and creator code `%c%c%c%c'",
                    codes[0], codes[1], codes[2], codes[3], codes[4], codes[5], codes[6], codes[7]);
    else
        listing_add(".\n    The associated file has type code `0x%lx' and creator code `0x%lx'",
                    static_cast<unsigned long>(get_be32(codes)),
                    static_cast<unsigned long>(get_be32(codes + 4)));
}

// add_hex_bytes: " %02x" for each of count bytes.
static void add_hex_bytes(const unsigned char *data, unsigned count) {
    char text[3 * 64 + 1];
    while (count > 0) {
        unsigned piece = count < 64 ? count : 64;
        for (unsigned i = 0; i < piece; i++)
            std::snprintf(text + 3 * i, 4, " %02x", data[i]);
        listing_add_text(text);
        data += piece;
        count -= piece;
    }
}

constexpr unsigned DUMP_ALL_LIMIT = 24;
constexpr unsigned DUMP_FIRST_BYTES = 20;

static void dump_block(const unsigned char *data, unsigned length) {
    if (length == 0)
        return;
    if (length <= DUMP_ALL_LIMIT) {
        listing_add_text(":\n   ");
        add_hex_bytes(data, length);
        return;
    }
    listing_add_text(".  The first\n    20 are:  ");
    add_hex_bytes(data, DUMP_FIRST_BYTES);
}

// The state of one block's description.
struct Block {
    unsigned id;
    const unsigned char *data;
    unsigned length;
    uint64_t *expected_end;  // E; 0 means no check
};

// E moves only while the check is on.
static void move_expected_end(Block &b, int64_t change) {
    if (*b.expected_end != 0)
        *b.expected_end += static_cast<uint64_t>(change);
}
static void stop_expected_end(Block &b) { *b.expected_end = 0; }

// Blocks whose data stand for attributes kept elsewhere: "%lu bytes of
// ..." with the stored 32-bit size; E cannot follow them.
static bool describe_attribute_size(Block &b, const char *what) {
    if (b.length < 4)
        return false;
    listing_add(what, static_cast<unsigned long>(get_le32(b.data)));
    stop_expected_end(b);
    return true;
}

// BeOS and AtheOS attributes: stored uncompressed in the local block
// (E grows by their size) or compressed (E cannot follow).
static bool describe_os_attributes(Block &b, const char *system) {
    if (b.length < 5)
        return false;
    uint32_t size = get_le32(b.data);
    bool uncompressed = (b.data[4] & 1) != 0;
    listing_add(".\n    The local extra field has %lu bytes of %scompressed %s file attributes",
                static_cast<unsigned long>(size), uncompressed ? "un" : "", system);
    if (uncompressed)
        move_expected_end(b, size);
    else
        stop_expected_end(b);
    return true;
}

static bool describe_old_macintosh(Block &b) {
    if (b.length < 40 || std::memcmp(b.data, "KMWO", 4) != 0)
        return false;
    show_mac_type_creator(b.data + 4);
    listing_add(".\n    File is marked as %s", (b.data[31] & 1) ? "Data-fork" : "Resource-fork");
    return true;
}

static bool describe_zipit(Block &b) {
    if (b.length < 5 || std::memcmp(b.data, "ZPIT", 4) != 0)
        return false;
    if (b.id == EXTRA_ZIPIT_MACINTOSH_SHORT) {
        if (b.length >= 12)
            show_mac_type_creator(b.data + 4);
        return true;
    }
    unsigned name_length = b.data[4];
    if (b.length >= 13 + name_length) {
        add_block_name_text(b.data + 5, name_length);
        show_mac_type_creator(b.data + 5 + name_length);
    }
    return true;
}

static bool describe_new_macintosh(Block &b) {
    if (b.length < 14)
        return false;
    uint32_t size = get_le32(b.data);
    unsigned flags = get_le16(b.data + 4);
    bool uncompressed = (flags & 4) != 0;
    listing_add(".\n    The local extra field has %lu bytes of %scompressed Macintosh\n"
                "    finder attributes",
                static_cast<unsigned long>(size), uncompressed ? "un" : "");
    if (uncompressed)
        move_expected_end(b, size);
    else
        stop_expected_end(b);
    listing_add(".\n    File is marked as %s, File Dates are in %d Bit",
                (flags & 1) ? "Data-fork" : "Resource-fork", (flags & 8) ? 64 : 32);
    show_mac_type_creator(b.data + 6);
    return true;
}

static bool describe_smartzip(Block &b) {
    if (b.length != 64 || std::memcmp(b.data, "dZip", 4) != 0)
        return false;
    show_mac_type_creator(b.data + 4);
    unsigned name_length = b.data[32];
    // The name field holds 31 bytes.
    if (name_length > 31)
        name_length = 31;
    add_block_name_text(b.data + 33, name_length);
    return true;
}

static bool describe_tandem(Block &b) {
    if (b.length != 20)
        return false;
    static const char *const TYPES[] = {"Unstructured", "Relative", "Entry Sequenced",
                                        "Key Sequenced"};
    unsigned code = (static_cast<unsigned>(b.data[0]) << 8) | b.data[1];
    unsigned type = (b.data[18] >> 5) & 3u;
    const char *type_name = TYPES[type];
    if (type == 0 && code == 101)
        type_name = "Edit";
    else if (type == 0 && code == 100)
        type_name = "Object";
    listing_add(".\n    The file was originally a Tandem %s file, with file code %u", type_name,
                code);
    return true;
}

static bool describe_md5(Block &b) {
    if (b.length < 19)
        return false;
    char text[33];
    for (int i = 0; i < 16; i++)
        std::snprintf(text + 2 * i, 3, "%02x", b.data[15 - i]);
    listing_add(".\n    The 128-bit MD5 signature is %s", text);
    return true;
}

static bool describe_vms(Block &b) {
    if (b.length < 8)
        return false;
    static const char *const STORAGE[] = {"stored", "run-length encoded", "deflated",
                                          "compressed(?)"};
    static const struct {
        char tag[5];
        const char *name;
    } TAGS[] = {{"VFAB", "FAB"},       {"VALL", "XABALL"}, {"VFHC", "XABFHC"},
                {"VDAT", "XABDAT"},    {"VRDT", "XABRDT"}, {"VPRO", "XABPRO"},
                {"VKEY", "XABKEY"},    {"VMSV", "version"}};
    unsigned flags = get_le16(b.data + 4);
    unsigned storage = (flags & 4) ? 3 : flags & 3;
    const char *tag_name = "unknown";
    bool version_tag = false;
    for (const auto &t : TAGS) {
        if (std::memcmp(b.data, t.tag, 4) == 0) {
            tag_name = t.name;
            version_tag = std::strcmp(t.tag, "VMSV") == 0;
        }
    }
    char version[8] = "";
    if (version_tag && b.length >= 16)
        std::snprintf(version, sizeof version, " (%c%c%c%c)", shown_char(b.data[12]),
                      shown_char(b.data[13]), shown_char(b.data[14]), shown_char(b.data[15]));
    listing_add(".  The extra\n    field is %s and has %u bytes of VMS %s information%s",
                STORAGE[storage], get_le16(b.data + 6), tag_name, version);
    return true;
}

static bool describe_universal_time(Block &b) {
    if (b.length < 1)
        return false;
    unsigned flags = b.data[0];
    static const char *const KINDS[] = {"modification", "access", "creation"};
    char kinds[40] = "";
    int count = 0;
    for (int i = 0; i < 3; i++) {
        if (!(flags & (1u << i)))
            continue;
        if (count++ > 0)
            std::strcat(kinds, "/");
        std::strcat(kinds, KINDS[i]);
    }
    if (count > 0)
        listing_add(".\n    The local extra field has UTC/GMT %s time%s", kinds, count > 1 ? "s" : "");
    // The central block holds only the modification time; the local one
    // also holds the access and creation times it names.
    if (flags & 2)
        move_expected_end(b, 4);
    if (flags & 4)
        move_expected_end(b, 4);
    return true;
}

static bool describe_unicode_block(Block &b) {
    if (b.length < 5)
        return false;
    unsigned version = b.data[0];
    unsigned long crc = get_le32(b.data + 1);
    if (b.length >= 30) {
        listing_add(". The first\n    24 UTF8 bytes in the extra field (V%u, ASCII name CRC `%.8lx') are:\n   ",
                    version, crc);
        add_hex_bytes(b.data + 5, 24);
    } else {
        listing_add(".\n    The UTF8 data of the extra field (V%u, ASCII name CRC `%.8lx') are:\n   ",
                    version, crc);
        add_hex_bytes(b.data + 5, b.length - 5);
    }
    return true;
}

static bool describe_aos_vs(Block &b) {
    if (b.length < 5)
        return false;
    listing_add(".\n    The AOS/VS extra field revision is %d.%d", b.data[4] / 10, b.data[4] % 10);
    return true;
}

static bool describe_qdos(Block &b) {
    if (b.length < 4)
        return false;
    listing_add(".\n    The QDOS extra field subtype is `%c%c%c%c'", shown_char(b.data[0]),
                shown_char(b.data[1]), shown_char(b.data[2]), shown_char(b.data[3]));
    return true;
}

// AES block: vendor version (AE-1, AE-2), vendor ID, key strength and
// the method of the data under the encryption.
static bool describe_aes(Block &b) {
    if (b.length < AES_BLOCK_DATA_BYTES)
        return false;
    AesBlock aes;
    read_aes_block_data(b.data, &aes);
    char version[24];
    if (aes.vendor_version == 1 || aes.vendor_version == 2)
        std::snprintf(version, sizeof version, "AE-%u", aes.vendor_version);
    else
        std::snprintf(version, sizeof version, "vendor version %u", aes.vendor_version);
    char key[32];
    if (aes_key_bits(aes.strength) != 0)
        std::snprintf(key, sizeof key, "%u-bit key", aes_key_bits(aes.strength));
    else
        std::snprintf(key, sizeof key, "unknown key strength %u", aes.strength);
    char scratch[16];
    listing_add(".\n    The data are AES-encrypted (%s, %s, vendor ID `%c%c').\n"
                "    The actual compression method is %u, %s",
                version, key, shown_char(static_cast<unsigned char>(aes.vendor_id & 0xFF)),
                shown_char(static_cast<unsigned char>(aes.vendor_id >> 8)),
                aes.actual_method, method_description(aes.actual_method, scratch));
    return true;
}

// describe_block: the details of one block after its subfield line.
// Returns false when the block gets the generic dump instead.
static bool describe_block(Block &b) {
    switch (b.id) {
    case EXTRA_ZIP64:
        // The central block may hold the local header's offset, which the
        // local block never does: 8 bytes, or the whole block when that is
        // all it holds.
        if (run.central_header.local_header_offset >= 0x100000000ull)
            move_expected_end(b, b.length == 8 ? -12 : -8);
        return false;
    case EXTRA_OS2:
        return describe_attribute_size(
            b, ".\n    The local extra field has %lu bytes of OS/2 extended attributes.\n"
               "    (May not match OS/2 \"dir\" amount due to storage method)");
    case EXTRA_OLD_MACINTOSH: return describe_old_macintosh(b);
    case EXTRA_ZIPIT_MACINTOSH:
    case EXTRA_ZIPIT_MACINTOSH_SHORT: return describe_zipit(b);
    case EXTRA_NEW_MACINTOSH: return describe_new_macintosh(b);
    case EXTRA_TANDEM: return describe_tandem(b);
    case EXTRA_SECURITY_DESCRIPTOR:
        return describe_attribute_size(
            b, ".\n    The local extra field has %lu bytes of NT security descriptor data");
    case EXTRA_MD5: return describe_md5(b);
    case EXTRA_OS2_ACL:
        return describe_attribute_size(
            b, ".\n    The local extra field has %lu bytes of access control list information");
    case EXTRA_VELMORA_VMS: return describe_vms(b);
    case EXTRA_SMARTZIP_MACINTOSH: return describe_smartzip(b);
    case EXTRA_AOS_VS: return describe_aos_vs(b);
    case EXTRA_EXTENDED_TIMESTAMP: return describe_universal_time(b);
    case EXTRA_UNIX_OLD:
        // The local block of a Unix entry also holds the 16-bit ids.
        if (work.current_entry->host_system == 3)
            move_expected_end(b, 4);
        return false;
    case EXTRA_UNICODE_COMMENT:
    case EXTRA_UNICODE_PATH: return describe_unicode_block(b);
    case EXTRA_BEOS: return describe_os_attributes(b, "BeOS");
    case EXTRA_ATHEOS: return describe_os_attributes(b, "AtheOS");
    case EXTRA_UNIX_IDS:
        // The central block is empty; the local one holds the two ids.
        move_expected_end(b, 4);
        return false;
    case EXTRA_QDOS: return describe_qdos(b);
    case EXTRA_AES: return describe_aes(b);
    default: return false;
    }
}

void report_extra_blocks(const unsigned char *extra, unsigned length, uint64_t *expected_end) {
    unsigned pos = 0;
    while (length - pos >= EXTRA_BLOCK_HEADER_SIZE) {
        Block b;
        b.id = get_le16(extra + pos);
        b.length = get_le16(extra + pos + 2);
        b.data = extra + pos + EXTRA_BLOCK_HEADER_SIZE;
        b.expected_end = expected_end;
        unsigned space = length - pos - EXTRA_BLOCK_HEADER_SIZE;
        // A block may not claim more than the field has left.
        if (b.length > space) {
            show_message(MSG_ERROR | MSG_FRESH_LINE | MSG_TO_STDERR,
                         "\n  error: EF data block (type 0x%04x) size %u exceeds remaining extra field\n"
                         "         space %u; block length has been truncated.\n",
                         b.id, b.length, space);
            b.length = space;
        }
        listing_add("\n  - A subfield with ID 0x%04x (%s) and %u data bytes", b.id, block_name(b.id),
                    b.length);
        if (!describe_block(b))
            dump_block(b.data, b.length);
        listing_add_text(".");
        pos += EXTRA_BLOCK_HEADER_SIZE + b.length;
    }
}
