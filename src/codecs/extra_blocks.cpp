// extra_blocks.cpp: extra-field blocks whose payload is compressed with its
// own method and CRC-32 (OS/2 extended attributes and access lists,
// Macintosh, BeOS and AtheOS attributes, Windows NT security descriptors,
// and the VMS attribute block read for text conversion), and the test of
// the local extra field that -t makes after an entry's data passed.
//
// A compressed payload, inside the block's data at an offset C that
// depends on the block ID (APPNOTE 4.6 describes the blocks):
//   data + 0      32 bits  uncompressed size U
//   data + C      16 bits  method: 0 stored, 8 deflated, 9 deflate64
//   data + C + 2  32 bits  CRC-32 of the U bytes
//   data + C + 6  ...      the compressed bytes, to the end of the block
// The payload is inflated from memory into memory: the input is pointed at
// the compressed bytes (the byte fetch answers -1 after them in memory
// mode) and the window hand-off copies into the target, which has room for
// exactly U bytes; output beyond that is refused as invalid data.
//
// U is the archive's word, up to 4 GiB, while the compressed bytes of one
// block are fewer than 64 KiB.  The tester believes U only as far as those
// bytes can expand by their method (most_block_output): a larger U is
// invalid data at once, nothing allocated; otherwise it allocates U bytes,
// and a payload that produces fewer (or, as above, more) than U bytes is
// invalid data too.

#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "core/run_state.h"
#include "codecs/codecs.h"
#include "console/console.h"
#include "archive/display_names.h"
#include "util/util.h"

namespace {

constexpr unsigned EXTRA_OS2_EA = 0x0009;
constexpr unsigned EXTRA_PKWARE_VMS_BLOCK = 0x000C;
constexpr unsigned EXTRA_MAC3 = 0x334D;
constexpr unsigned EXTRA_NTSD = 0x4453;
constexpr unsigned EXTRA_OS2_ACL = 0x4C41;
constexpr unsigned EXTRA_BEOS = 0x6542;
constexpr unsigned EXTRA_ATHEOS = 0x7441;

// Offsets of the method field (C) in the blocks that hold a payload.
constexpr unsigned OS2_PAYLOAD_AT = 4;
constexpr unsigned MAC3_PAYLOAD_AT = 14;
constexpr unsigned BEOS_PAYLOAD_AT = 5;
constexpr unsigned NTSD_PAYLOAD_AT = 5;

// The payload header behind C: method (2) and CRC-32 (4).
constexpr unsigned PAYLOAD_HEADER = 6;

// test_compressed_block results that only tell the tester which message
// to print: (method << 8) | 2, and a CRC mismatch.
constexpr int BLOCK_BAD_CRC = 0x802;

// The input and memory-mode state that an in-memory decompression borrows.
struct SavedInput {
    unsigned char *input_ptr;
    int input_count;
    off64 compressed_left;
};

void restore_input(const SavedInput &saved) {
    work.input_ptr = saved.input_ptr;
    work.input_count = saved.input_count;
    work.compressed_left = saved.compressed_left;
    work.output_to_memory = 0;
}

// The name, padded, in front of a tester message with -q.
void show_quiet_name() {
    if (run.opt.quiet)
        show_message(MSG_TO_STDERR, "%-22s ", display_name(work.entry_name, 0));
}

// uncompressed_by_flag: a Macintosh, BeOS or AtheOS block whose flag says
// the attributes are stored uncompressed, with a size that agrees; such a
// block has nothing to test.
bool uncompressed_by_flag(unsigned id, const unsigned char *data, unsigned size) {
    if (id == EXTRA_MAC3)
        return size > 13 && (data[4] & 0x04) != 0 && size - 14 == get_le32(data);
    if (id == EXTRA_BEOS || id == EXTRA_ATHEOS)
        return size > 4 && (data[4] & 0x01) != 0 && size - 5 == get_le32(data);
    return false;
}

// most_block_output: the most bytes that length compressed bytes can
// produce by method, 0 for a method that is not decoded here.
//   Stored: the bytes themselves.
//   Deflate: every symbol's code is at least one bit long, so a literal
//   costs at least 1 bit for 1 byte, a stored block 8 bits a byte, and a
//   match at least 2 bits (its length code and its distance code) for at
//   most 258 bytes: no more than 129 bytes a bit, 1032 a byte.
//   Deflate64: its length code 285 takes 16 extra bits for lengths up to
//   65538, so a match costs at least 18 bits; 65538 bytes for 18 bits is
//   29128 a byte, more than any other length code gives.
// The decoder reads missing bits after the end as zeros until more bits
// were used than the input had, so one last symbol may reach past the end:
// one longest match more covers it.
uint64_t most_block_output(unsigned method, uint32_t length) {
    constexpr uint64_t DEFLATE_MOST_PER_BYTE = 1032;   // 258 bytes per 2 bits
    constexpr uint64_t DEFLATE_LONGEST_MATCH = 258;
    constexpr uint64_t DEFLATE64_MOST_PER_BYTE = 29128; // 65538 bytes per 18 bits
    constexpr uint64_t DEFLATE64_LONGEST_MATCH = 65538;
    switch (method) {
    case 0:
        return length;
    case 8:
        return length * DEFLATE_MOST_PER_BYTE + DEFLATE_LONGEST_MATCH;
    case 9:
        return length * DEFLATE64_MOST_PER_BYTE + DEFLATE64_LONGEST_MATCH;
    default:
        return 0;
    }
}

unsigned payload_offset(unsigned id) {
    switch (id) {
    case EXTRA_MAC3:
        return MAC3_PAYLOAD_AT;
    case EXTRA_BEOS:
    case EXTRA_ATHEOS:
        return BEOS_PAYLOAD_AT;
    case EXTRA_NTSD:
        return NTSD_PAYLOAD_AT;
    default:
        return OS2_PAYLOAD_AT;
    }
}

}  // namespace

// decompress_block_in_memory: expands a payload (starting at its method
// field, length bytes long) into target, which has room for size bytes.
// Returns 0 when it expanded and its CRC matched; 2 for invalid data, a
// stored payload longer than the target, a CRC mismatch or (outside test
// mode) an unknown method; 6 when inflating ran out of memory; in test
// mode (method << 8) | 2 for an unknown method and 0x802 for a CRC
// mismatch, which the tester turns into its messages.  Outside test mode
// the failures are reported here.  Untrusted: the whole payload.  Leaves
// the produced length in output_count; the input state of the entry is
// restored on every path.
int decompress_block_in_memory(unsigned char *target, uint32_t size, const unsigned char *payload,
                               uint32_t length) {
    // Shorter than its own header: nothing to expand.
    if (length < PAYLOAD_HEADER)
        return 2;
    unsigned method = get_le16(payload);
    uint32_t stored_crc = get_le32(payload + 2);
    uint32_t data_length = length - PAYLOAD_HEADER;

    SavedInput saved = {work.input_ptr, work.input_count, work.compressed_left};
    work.input_ptr = const_cast<unsigned char *>(payload + PAYLOAD_HEADER);
    work.input_count = static_cast<int>(data_length);
    work.compressed_left = data_length;
    work.output_to_memory = 1;
    work.memory_out_ptr = target;
    work.memory_out_room = size;
    work.output_count = 0;

    if (method == 0) {
        // The stored bytes must fit the target.
        if (data_length > size) {
            restore_input(saved);
            return 2;
        }
        std::memcpy(target, payload + PAYLOAD_HEADER, data_length);
        work.output_count = data_length;
    } else if (method == 8 || method == 9) {
        int rc = inflate_entry(method == 9);
        if (rc != 0) {
            restore_input(saved);
            if (!run.opt.test_mode)
                show_message(MSG_ERROR | MSG_TO_STDERR, "\n  error:  %s%s\n",
                             rc == 3 ? "not enough memory to " : "invalid compressed data to ",
                             "inflate");
            return rc == 3 ? RC_MEM3 : 2;
        }
    } else {
        restore_input(saved);
        if (run.opt.test_mode)
            return static_cast<int>((method << 8) | 2);
        show_message(MSG_ERROR | MSG_TO_STDERR,
                     "\nerror:  unsupported extra-field compression type (%u)--skipping\n", method);
        return 2;
    }

    restore_input(saved);
    uint32_t crc = crc32_update(0, target, work.output_count);
    if (crc == stored_crc)
        return 0;
    if (run.opt.test_mode)
        return BLOCK_BAD_CRC;
    show_message(MSG_ERROR | MSG_TO_STDERR, "error [%s]:  bad extra-field CRC %08lx (should be %08lx)\n",
                 shown_archive_name(), static_cast<unsigned long>(crc),
                 static_cast<unsigned long>(stored_crc));
    return 2;
}

// test_compressed_block: expands the payload of one block (data, size
// bytes, method field at payload_at) to check it.  Returns 0; RC_EF when
// the block is too short or declares no data; 2 for a stored payload whose
// sizes disagree, a stated size that the compressed bytes cannot produce
// or that they do not produce, or as decompress_block_in_memory; RC_MEM4
// when the target cannot be allocated.  Untrusted: the block.
int test_compressed_block(const unsigned char *data, unsigned size, unsigned payload_at) {
    if (size <= 3)
        return RC_EF;
    uint32_t expanded = get_le32(data);
    if (expanded == 0 || payload_at + PAYLOAD_HEADER >= size)
        return RC_EF;
    unsigned method = get_le16(data + payload_at);
    if (method == 0 &&
        static_cast<uint64_t>(size) != uint64_t(payload_at) + expanded + PAYLOAD_HEADER)
        return 2;
    // An unknown method decodes nothing (the expansion only names it), so
    // its target needs no room.
    uint64_t most = most_block_output(method, size - payload_at - PAYLOAD_HEADER);
    bool decoded = method == 0 || method == 8 || method == 9;
    if (decoded && expanded > most)
        return 2;
    uint32_t room = decoded ? expanded : 0;
    unsigned char *target = static_cast<unsigned char *>(std::malloc(room > 0 ? room : 1));
    if (target == nullptr)
        return RC_MEM4;
    int rc = decompress_block_in_memory(target, room, data + payload_at, size - payload_at);
    if (rc == 0 && work.output_count != expanded)
        rc = 2;
    std::free(target);
    return rc;
}

// test_extra_field_blocks: the -t check of an entry's local extra field
// (length bytes), after its data passed the CRC check.  Tests every block
// that carries a compressed payload and prints " OK\n" (unless -q) when
// all pass, else the block's message.  Returns 0, RC_WARN, RC_ERR,
// RC_MEM3, RC_MEM4 or RC_EF.  Untrusted: the whole field.
int test_extra_field_blocks(const unsigned char *extra, unsigned length) {
    int result = 0;
    while (length >= 4) {
        unsigned id = get_le16(extra);
        unsigned size = get_le16(extra + 2);
        if (size > length - 4) {
            show_quiet_name();
            show_message(MSG_TO_STDERR,
                         "bad extra-field entry:\n      EF block length (%u bytes) exceeds "
                         "remaining EF data (%u bytes)\n",
                         size, length - 4);
            return RC_ERR;
        }
        const unsigned char *data = extra + 4;
        unsigned payload_at = payload_offset(id);
        int r = 0;
        switch (id) {
        case EXTRA_PKWARE_VMS_BLOCK:
            // Checked by its CRC alone; a fault is shown and the walk goes on.
            if (size < 4)
                show_message(MSG_TO_STDERR,
                             "bad extra-field entry:\n      EF block length (%u bytes) invalid (< %d)\n",
                             size, 4);
            else if (crc32_update(0, data + 4, size - 4) != get_le32(data))
                show_text(MSG_TO_STDERR, " bad CRC for extended attributes\n");
            break;
        case EXTRA_NTSD:
            if (size <= 4) {
                show_quiet_name();
                show_message(MSG_TO_STDERR, " compressed WinNT security data missing (%d bytes)%s",
                             static_cast<int>(size) - 11, "\n");
                return RC_EF;
            }
            if (data[4] != 0) {
                show_quiet_name();
                show_message(MSG_TO_STDERR, " unsupported NTSD EAs version %d\n", data[4]);
                return result > RC_WARN ? result : RC_WARN;
            }
            r = test_compressed_block(data, size, payload_at);
            break;
        case EXTRA_OS2_EA:
        case EXTRA_OS2_ACL:
        case EXTRA_MAC3:
        case EXTRA_BEOS:
        case EXTRA_ATHEOS:
            if (!uncompressed_by_flag(id, data, size))
                r = test_compressed_block(data, size, payload_at);
            break;
        default:
            break;
        }
        if (r != 0) {
            show_quiet_name();
            if (r == RC_EF) {
                if (id == EXTRA_NTSD)
                    show_message(MSG_TO_STDERR, " compressed WinNT security data missing (%d bytes)%s",
                                 static_cast<int>(size) - 11, "\n");
                else
                    show_message(MSG_TO_STDERR, " compressed EA data missing (%d bytes)%s",
                                 static_cast<int>(size) - static_cast<int>(payload_at) - 6, "\n");
                return RC_EF;
            }
            if (r == 2) {
                show_text(MSG_TO_STDERR, " invalid compressed data for EAs\n");
                return RC_ERR;
            }
            if (r == RC_MEM3 || r == RC_MEM4) {
                show_text(MSG_TO_STDERR, " out of memory while inflating EAs\n");
                return r;
            }
            if ((r & 0xFF) == 2 && (r >> 8) == 8) {
                show_text(MSG_TO_STDERR, " bad CRC for extended attributes\n");
                return RC_ERR;
            }
            if ((r & 0xFF) == 2) {
                show_message(MSG_TO_STDERR, " unknown compression method for EAs (%u)\n",
                             static_cast<unsigned>(r >> 8));
                return RC_ERR;
            }
            show_text(MSG_TO_STDERR, " unknown error on extended attributes\n");
            return result > r ? result : r;
        }
        extra += 4 + size;
        length -= 4 + size;
    }
    if (!run.opt.quiet)
        show_text(0, " OK\n");
    return result;
}
