// owner_ids.cpp: Unix user and group ids from an extra field (APPNOTE
// 4.5.7 PKWARE Unix block, and the Info-ZIP Unix blocks "Ux", "UX" and
// "ux" described in Info-ZIP's extrafld notes).
//
// Three kinds of block carry ids; when several are present the most
// capable one counts, wherever it stands:
//   0x7875 "ux": version 1, then a size byte and the user id, a size byte
//          and the group id (little-endian, each 1 to 8 bytes);
//   0x7855 "Ux": in a local header, 16-bit user and group ids;
//   0x5855 "UX" and 0x000D (PKWARE Unix): access and modification times,
//          then 16-bit user and group ids (offsets 8 and 10).
// Central directory copies of these blocks are short and hold no ids.

#include "archive/archive.h"

namespace {

constexpr unsigned EXTRA_UNIX_NEW = 0x7875;
constexpr unsigned EXTRA_UNIX_IDS = 0x7855;
constexpr unsigned EXTRA_UNIX_OLD = 0x5855;
constexpr unsigned EXTRA_PKWARE_UNIX = 0x000D;

// Precedence of the blocks: higher wins.
enum : int { FROM_NONE = 0, FROM_OLD = 1, FROM_IDS = 2, FROM_NEW = 3 };

// read_sized_id: a little-endian id of size bytes; false when it does not
// fit 32 bits (a size of 0 or above 8, or a value above 0xFFFFFFFF).
bool read_sized_id(const unsigned char *data, unsigned size, uint32_t *id) {
    if (size == 0 || size > 8)
        return false;
    uint64_t value = 0;
    for (unsigned i = size; i > 0; i--)
        value = (value << 8) | data[i - 1];
    if (value > UINT32_MAX)
        return false;
    *id = static_cast<uint32_t>(value);
    return true;
}

// read_new_unix_block: the ids of a 0x7875 block of size bytes.  Untrusted:
// every byte; the two sizes are checked against the block length.
bool read_new_unix_block(const unsigned char *data, unsigned size, uint32_t ids[2]) {
    // Version byte and the user id's size byte.
    if (size < 2 || data[0] != 1)
        return false;
    unsigned uid_size = data[1];
    // The user id and the group id's size byte must fit.
    if (uid_size > size - 2 || size - 2 - uid_size < 1)
        return false;
    unsigned gid_size = data[2 + uid_size];
    if (gid_size > size - 3 - uid_size)
        return false;
    uint32_t uid, gid;
    if (!read_sized_id(data + 2, uid_size, &uid) || !read_sized_id(data + 3 + uid_size, gid_size, &gid))
        return false;
    ids[0] = uid;
    ids[1] = gid;
    return true;
}

}  // namespace

// scan_unix_owner_ids: walks an extra field for owner ids.  Returns true
// and fills ids (user, group) when a block supplied them.  Untrusted: the
// whole field; a block that runs past its end ends the walk.
bool scan_unix_owner_ids(const unsigned char *extra, unsigned length, uint32_t ids[2]) {
    int found = FROM_NONE;
    while (extra != nullptr && length >= 4) {
        unsigned id = get_le16(extra);
        unsigned size = get_le16(extra + 2);
        if (size > length - 4)
            break;
        const unsigned char *data = extra + 4;
        uint32_t block_ids[2];
        if (id == EXTRA_UNIX_NEW && found < FROM_NEW) {
            if (read_new_unix_block(data, size, block_ids)) {
                ids[0] = block_ids[0];
                ids[1] = block_ids[1];
                found = FROM_NEW;
            }
        } else if (id == EXTRA_UNIX_IDS && found < FROM_IDS && size >= 4) {
            ids[0] = get_le16(data);
            ids[1] = get_le16(data + 2);
            found = FROM_IDS;
        } else if ((id == EXTRA_UNIX_OLD || id == EXTRA_PKWARE_UNIX) && found < FROM_OLD && size >= 12) {
            ids[0] = get_le16(data + 8);
            ids[1] = get_le16(data + 10);
            found = FROM_OLD;
        }
        extra += 4 + size;
        length -= 4 + size;
    }
    return found != FROM_NONE;
}
