// text_conversion.cpp: end-of-line conversion of -a/-aa, and the VMS
// variable-length-record conversion.
//
// Plain text: CR LF and lone CR become LF, Ctrl-Z (the old DOS end-of-file
// mark) is dropped.  The conversion runs block by block as the decompressor
// hands over its window, so a CR that ends one block and the LF that opens
// the next must still make one LF: pending_cr carries that across.
//
// VMS files with variable-length records (record format 2, FAB$C_VAR)
// store each record as a 16-bit little-endian length, the record bytes and
// a pad byte when the length is odd; each record becomes one line.  The
// record format is found in the local extra field: in the PKWARE VMS block
// (0x000c, attribute tag 4) or in the Velmora VMS block (0x4d49, "VFAB",
// byte 31 of the stored FAB).  record_mode is the state of the record
// walk (0 to 4, below) and survives from block to block with record_left
// and record_odd; -1 means plain text.

#include <cstdlib>
#include <cstring>

#include "archive/zip_format.h"
#include "core/run_state.h"
#include "codecs/codecs.h"
#include "console/console.h"
#include "extract/extract.h"
#include "extract/extract_internal.h"
#include "util/util.h"

namespace {

constexpr uint32_t VFAB_TAG = 0x42414656;  // "VFAB"
constexpr unsigned PKWARE_TAG_RECORD_FORMAT = 4;
constexpr unsigned FAB_RECORD_FORMAT_OFFSET = 31;
constexpr int RECORD_FORMAT_VARIABLE = 2;

constexpr unsigned char CR = 0x0D;
constexpr unsigned char LF = 0x0A;
constexpr unsigned char CTRL_Z = 0x1A;

// States of the record walk.
enum : int {
    RECORD_LENGTH = 0,       // next come the two length bytes
    RECORD_LENGTH_HIGH = 1,  // the high length byte is in the next block
    RECORD_DATA = 2,         // copying record_left more record bytes
    RECORD_END = 3,          // the record is complete: its line feed is due
    RECORD_PAD = 4,          // one pad byte follows an odd record
};

// Format from a PKWARE VMS block: its data start with a CRC-32 of the
// attribute tags that follow (each: 16-bit tag, 16-bit size, data).
int pkware_record_format(const unsigned char *data, unsigned size) {
    if (size < 4)
        return -1;
    if (crc32_update(0, data + 4, size - 4) != get_le32(data)) {
        show_text(MSG_TO_STDERR, "[Warning: CRC error, discarding PKWARE extra field]\n");
        return -1;
    }
    int format = -1;
    const unsigned char *tag = data + 4;
    unsigned left = size - 4;
    while (left > 4) {
        unsigned id = get_le16(tag);
        unsigned tag_size = get_le16(tag + 2);
        if (tag_size > left - 4)
            break;
        if (id == PKWARE_TAG_RECORD_FORMAT && tag_size != 0)
            format = tag[4] & 0x0F;
        tag += 4 + tag_size;
        left -= 4 + tag_size;
    }
    return format;
}

// Bit-packed FAB bytes: per byte one flag bit, then 8 bits when it is 1;
// bits are taken least significant first.  Bits past the payload read as
// zeros, so no byte beyond it is touched.
struct PackedBits {
    const unsigned char *data;
    size_t size;
    size_t bit_pos;
};

unsigned take_packed_bit(PackedBits *bits) {
    size_t byte = bits->bit_pos >> 3;
    unsigned value = byte < bits->size ? (bits->data[byte] >> (bits->bit_pos & 7)) & 1u : 0u;
    bits->bit_pos++;
    return value;
}

// Format from a compressed FAB: the payload (method, CRC, data) expands
// into unpacked_length bytes; failures are reported by the expansion and
// leave the block without a format.
int expanded_record_format(const unsigned char *payload, unsigned payload_size,
                           unsigned unpacked_length) {
    unsigned char *record = static_cast<unsigned char *>(std::malloc(unpacked_length + 1u));
    if (record == nullptr)
        return -1;
    int format = -1;
    if (decompress_block_in_memory(record, unpacked_length, payload, payload_size) == 0 &&
        work.output_count > FAB_RECORD_FORMAT_OFFSET)
        format = record[FAB_RECORD_FORMAT_OFFSET] & 0x0F;
    std::free(record);
    return format;
}

// Format from a Velmora VMS block (0x4d49) holding the FAB ("VFAB"): flags at data
// offset 4 (packing in the low 3 bits), its unpacked length at 6, the
// payload from 12 on.  A compressed FAB is expanded only when expand is
// set: the expansion borrows the window and the inflate state, so it is
// done before the entry's own data are decoded.
int velmora_vms_record_format(const unsigned char *data, unsigned size, bool expand) {
    if (size < 12 || get_le32(data) != VFAB_TAG)
        return -1;
    unsigned packing = get_le16(data + 4) & 7u;
    unsigned unpacked_length = get_le16(data + 6);
    const unsigned char *payload = data + 12;
    unsigned payload_size = size - 12;
    if (packing == 0) {
        if (payload_size > FAB_RECORD_FORMAT_OFFSET)
            return payload[FAB_RECORD_FORMAT_OFFSET] & 0x0F;
        return -1;
    }
    if (packing == 1) {
        if (unpacked_length <= FAB_RECORD_FORMAT_OFFSET)
            return -1;
        // Only the bytes up to the record format are needed.
        PackedBits bits = {payload, payload_size, 0};
        unsigned value = 0;
        for (unsigned i = 0; i <= FAB_RECORD_FORMAT_OFFSET; i++) {
            value = 0;
            if (take_packed_bit(&bits))
                for (unsigned b = 0; b < 8; b++)
                    value |= take_packed_bit(&bits) << b;
        }
        return static_cast<int>(value & 0x0F);
    }
    if (packing == 2 && expand)
        return expanded_record_format(payload, payload_size, unpacked_length);
    return -1;
}

// Writes the target buffer when it is full; returns 0 or 50.
int make_room(unsigned char *target, size_t *count) {
    if (*count < static_cast<size_t>(WINDOW_SIZE))
        return 0;
    size_t full = *count;
    *count = 0;
    return write_output(target, full);
}

// Plain conversion of one block; never produces more bytes than it reads.
int convert_plain(const unsigned char *data, size_t n, unsigned char *target) {
    const unsigned char *p = data;
    const unsigned char *end = data + n;
    if (work.pending_cr && *p == LF)
        p++;
    work.pending_cr = 0;
    size_t count = 0;
    while (p < end) {
        unsigned char c = *p++;
        if (c == CR) {
            target[count++] = LF;
            if (p == end)
                work.pending_cr = 1;
            else if (*p == LF)
                p++;
        } else if (c != CTRL_Z) {
            target[count++] = c;
        }
    }
    return write_output(target, count);
}

// Record conversion of one block.
int convert_records(const unsigned char *data, size_t n, unsigned char *target) {
    const unsigned char *p = data;
    const unsigned char *end = data + n;
    size_t count = 0;
    int result = 0;
    while (p < end && result == 0) {
        switch (work.record_mode) {
        case RECORD_LENGTH:
            if (end - p >= 2) {
                work.record_left = get_le16(p);
                p += 2;
                work.record_mode = RECORD_DATA;
            } else {
                work.record_left = *p++;
                work.record_mode = RECORD_LENGTH_HIGH;
            }
            work.record_odd = work.record_left & 1u;
            break;
        case RECORD_LENGTH_HIGH:
            work.record_left += static_cast<uint32_t>(*p++) << 8;
            work.record_mode = RECORD_DATA;
            break;
        case RECORD_DATA: {
            size_t available = static_cast<size_t>(end - p);
            size_t take = work.record_left < available ? work.record_left : available;
            while (take > 0 && result == 0) {
                result = make_room(target, &count);
                size_t room = static_cast<size_t>(WINDOW_SIZE) - count;
                size_t part = take < room ? take : room;
                std::memcpy(target + count, p, part);
                count += part;
                p += part;
                take -= part;
                work.record_left -= static_cast<uint32_t>(part);
            }
            if (work.record_left == 0 && p < end)
                work.record_mode = RECORD_END;
            break;
        }
        case RECORD_END:
            result = make_room(target, &count);
            target[count++] = LF;
            work.record_mode = work.record_odd ? RECORD_PAD : RECORD_LENGTH;
            break;
        default:  // RECORD_PAD
            p++;
            work.record_mode = RECORD_LENGTH;
            break;
        }
    }
    if (result != 0)
        return result;
    return write_output(target, count);
}

}  // namespace

// vms_record_format: the record format named by the blocks of a local
// extra field (the last block that names one wins), or -1; compressed
// FABs count only with expand.  Untrusted: the whole field; block and tag
// sizes are checked against what remains.
int vms_record_format(const unsigned char *extra, unsigned length, bool expand) {
    int format = -1;
    while (extra != nullptr && length >= 4) {
        unsigned id = get_le16(extra);
        unsigned size = get_le16(extra + 2);
        if (size > length - 4)
            break;
        int found = -1;
        if (id == EXTRA_PKWARE_VMS)
            found = pkware_record_format(extra + 4, size);
        else if (id == EXTRA_VELMORA_VMS)
            found = velmora_vms_record_format(extra + 4, size, expand);
        if (found >= 0)
            format = found;
        extra += 4 + size;
        length -= 4 + size;
    }
    return format;
}

// Only VMS entries with a local extra field can name a record format.
static bool may_name_record_format() {
    return work.current_entry->host_system == 2 && work.extra_field != nullptr &&
           work.extra_field_size >= 4;
}

// prepare_text_conversion: finds the record format of a VMS entry before
// its data are decoded, so that a compressed FAB can be expanded (which
// the first block's conversion, called from inside a decompressor, could
// not do without spoiling the window).  Called for every converted entry.
void prepare_text_conversion() {
    work.record_format_ready = 0;
    if (!may_name_record_format() || work.local_header.uncompressed_size == 0)
        return;
    work.record_format = vms_record_format(work.extra_field, work.extra_field_size, true);
    work.record_format_ready = 1;
}

// start_text_conversion: chooses plain or record conversion for the entry
// at its first block.  Reads host_system and the local extra field, unless
// prepare_text_conversion found the format already.
void start_text_conversion() {
    work.new_output = 0;
    work.pending_cr = 0;
    work.record_mode = -1;
    work.record_left = 0;
    work.record_odd = 0;
    int format = -1;
    if (work.record_format_ready)
        format = work.record_format;
    else if (may_name_record_format())
        format = vms_record_format(work.extra_field, work.extra_field_size, false);
    work.record_format_ready = 0;
    if (format == RECORD_FORMAT_VARIABLE)
        work.record_mode = RECORD_LENGTH;
}

// convert_text_block: converts n bytes into target and writes them.
// Returns 0 or 50.
int convert_text_block(const unsigned char *data, size_t n, unsigned char *target) {
    if (work.record_mode < 0)
        return convert_plain(data, n, target);
    return convert_records(data, n, target);
}

// finish_text_conversion: a record file whose data end exactly where a
// record ends gets that record's line feed, which the block walk can only
// give when a further byte follows.  Returns 0 or 50.
int finish_text_conversion() {
    if (work.new_output || work.record_mode != RECORD_DATA || work.record_left != 0 ||
        work.disk_full || run.opt.test_mode)
        return 0;
    work.record_mode = work.record_odd ? RECORD_PAD : RECORD_LENGTH;
    unsigned char line_feed[2] = {LF, 0};  // room for the printer's newline
    return write_output(line_feed, 1);
}
