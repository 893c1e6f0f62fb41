// file_mode.cpp: the Unix mode an extracted entry gets, from the host that
// made it and its 32-bit external attributes (APPNOTE 4.4.2 and 4.4.15).
//
// Hosts that keep Unix modes store them in the upper 16 bits of the
// external attributes; MS-DOS and its relatives keep only the FAT bits in
// the low byte (read-only 0x01, directory 0x10).  When a Unix-like host
// left the upper half empty, the mode may come from the ASi Unix extra
// block (0x756e); a PKWARE VMS block (0x000c) says the FAT bits apply.

#include <cstring>
#include <sys/stat.h>

#include "archive/zip_format.h"
#include "core/run_state.h"
#include "extract/extract.h"

namespace {

constexpr uint32_t TYPE_MASK = 0xF000;
constexpr uint32_t TYPE_SYMLINK = 0xA000;


bool is_unix_like(unsigned host) {
    switch (host) {
    case HOST_VMS: case HOST_UNIX: case HOST_ATARI: case HOST_QDOS:
    case HOST_ACORN: case HOST_BEOS: case HOST_TANDEM: case HOST_ATHEOS:
        return true;
    default:
        return false;
    }
}

// Hosts whose link type bits we believe; Acorn, QDOS and Tandem ports are
// known to write stray type bits.
bool honours_links(unsigned host) {
    return host == HOST_VMS || host == HOST_UNIX || host == HOST_ATARI ||
           host == HOST_BEOS || host == HOST_ATHEOS;
}

// The process umask, read by setting it and putting it back at once.
uint32_t current_umask() {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<uint32_t>(mask);
}

void test_link(EntryInfo *entry, uint32_t mode) {
    if ((mode & TYPE_MASK) == TYPE_SYMLINK && honours_links(entry->host_system))
        entry->symlink = 1;
}

// What the extra field says about the mode of a Unix-like entry whose
// upper attribute half is empty.
enum ExtraMode { EXTRA_NO_MODE, EXTRA_USE_DOS, EXTRA_GAVE_MODE };

// mode_from_extra: walks the central extra field (untrusted: block lengths
// are checked against what remains) for a block that settles the mode.
ExtraMode mode_from_extra(uint32_t *mode) {
    const unsigned char *p = work.extra_field;
    if (p == nullptr)
        return EXTRA_NO_MODE;
    unsigned left = work.extra_field_size;
    while (left >= 4) {
        unsigned id = get_le16(p);
        unsigned size = get_le16(p + 2);
        if (size > left - 4)
            break;
        if (id == EXTRA_PKWARE_VMS)
            return EXTRA_USE_DOS;
        if (id == EXTRA_ASI_UNIX) {
            if (size <= 5)
                return EXTRA_USE_DOS;
            // The mode follows the block's 4-byte checksum.
            *mode = get_le16(p + 4 + 4);
            return EXTRA_GAVE_MODE;
        }
        p += 4 + size;
        left -= 4 + size;
    }
    return EXTRA_NO_MODE;
}

// dos_mode: the mode of an entry that only has FAT attributes: read and
// write unless read-only, search bits for directories, less the umask.
// For FAT entries an upper half whose owner bits agree with the FAT bits is
// kept as it is.
void apply_dos_rule(EntryInfo *entry, uint32_t attributes, uint32_t upper) {
    bool is_dir = (attributes & DOS_DIRECTORY) != 0;
    if (!is_dir) {
        size_t length = std::strlen(work.entry_name);
        if (length > 0 && work.entry_name[length - 1] == '/')
            is_dir = true;
    }
    bool writable = (attributes & DOS_READ_ONLY) == 0;
    if (entry->host_system == HOST_FAT) {
        uint32_t owner = 0400u + (writable ? 0200u : 0u) + (is_dir ? 0100u : 0u);
        if ((upper & 0700u) == owner) {
            entry->file_mode = upper;
            if ((upper & TYPE_MASK) == TYPE_SYMLINK)
                entry->symlink = 1;
            return;
        }
    }
    uint32_t mode = 0444u;
    if (writable)
        mode |= 0222u;
    if (is_dir)
        mode |= 0111u;
    entry->file_mode = mode & ~current_umask();
}

}  // namespace

// map_file_mode: sets file_mode and, for link attributes, symlink of
// current_entry.  Untrusted: the external attributes and the extra field
// of the current central header.  Reads entry_name (a trailing "/" marks a
// directory) and the umask, which it leaves unchanged.
void map_file_mode() {
    EntryInfo *entry = work.current_entry;
    unsigned host = entry->host_system;
    uint32_t attributes = run.central_header.external_attributes;
    uint32_t upper = attributes >> 16;
    entry->file_mode = 0;

    if (host == HOST_AMIGA) {
        // Amiga keeps one rwx triple; it serves owner, group and other.
        entry->file_mode = (((attributes >> 17) & 7u) * 0111u) & ~current_umask();
        return;
    }

    bool link_test = true;
    if (host == HOST_THEOS) {
        if ((attributes & 0xF0000000u) == 0x40000000u) {
            entry->file_mode = upper & 0x41FFu;
            return;
        }
        attributes &= 0x01FFFFFFu;
        upper = attributes >> 16;
        link_test = false;
    }

    if (is_unix_like(host) || host == HOST_THEOS) {
        if (upper != 0) {
            entry->file_mode = upper;
            if (link_test)
                test_link(entry, upper);
            return;
        }
        uint32_t mode = 0;
        switch (mode_from_extra(&mode)) {
        case EXTRA_GAVE_MODE:
            // A block that gives no permission and no type is no mode at all.
            if (mode != 0) {
                entry->file_mode = mode;
                test_link(entry, mode);
                return;
            }
            break;
        case EXTRA_USE_DOS:
        case EXTRA_NO_MODE:
            break;
        }
        // Neither the attributes nor the extra field say anything: mode 0
        // would leave a file nobody can read, so take the FAT bits like
        // every other host does.
        apply_dos_rule(entry, attributes, 0);
        return;
    }

    if (host == HOST_FAT)
        entry->file_mode = upper;
    apply_dos_rule(entry, attributes, upper);
}
