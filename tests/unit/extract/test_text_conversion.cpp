// Text conversion of -a/-aa as blocks arrive: CR LF, lone CR and Ctrl-Z,
// pairs split across blocks, and the VMS variable-length-record form with
// the extra-field blocks that select it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "extract/extract.h"
#include "extract/extract_internal.h"

namespace {

std::string &captured() {
    static std::string text;
    return text;
}

int capture(RunState *, unsigned char *text, size_t length, unsigned) {
    captured().append(reinterpret_cast<const char *>(text), length);
    return 0;
}

// CRC-32 of the ZIP format, bit by bit: a reference independent of the
// program's tables.
uint32_t reference_crc(const std::string &data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; k++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Runs the blocks through flush_output into a temporary file and returns
// what the file holds; the CRC must be that of the unconverted bytes.
std::string convert(const std::vector<std::string> &blocks, unsigned host = 3,
                    const std::string &local_extra = "") {
    init_run_state();
    run.message_hook = capture;
    captured().clear();
    EntryInfo *entry = &run.entries[0];
    work.current_entry = entry;
    entry->convert_text = 1;
    entry->host_system = static_cast<uint8_t>(host);
    unsigned char *extra = nullptr;
    if (!local_extra.empty()) {
        extra = static_cast<unsigned char *>(std::malloc(local_extra.size()));
        std::memcpy(extra, local_extra.data(), local_extra.size());
    }
    work.extra_field = extra;
    work.extra_field_size = static_cast<unsigned>(local_extra.size());
    work.output_stream = std::tmpfile();
    work.new_output = 1;
    work.running_crc = 0;
    std::string all;
    for (const std::string &block : blocks) {
        std::vector<unsigned char> copy(block.begin(), block.end());
        copy.push_back(0);
        EXPECT_EQ(flush_output(copy.data(), block.size(), 0), 0);
        all += block;
    }
    EXPECT_EQ(finish_text_conversion(), 0);
    EXPECT_EQ(work.running_crc, reference_crc(all));
    std::string out;
    std::rewind(work.output_stream);
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, work.output_stream)) > 0)
        out.append(buffer, n);
    std::fclose(work.output_stream);
    work.output_stream = nullptr;
    std::free(extra);
    work.extra_field = nullptr;
    std::free(work.output_buffer);
    work.output_buffer = nullptr;
    std::free(run.crc_table);
    run.crc_table = nullptr;
    return out;
}

struct PlainCase {
    const char *what;
    std::vector<std::string> blocks;
    std::string expect;
};

const PlainCase plain_cases[] = {
    {"CR LF", {"a\r\nb\r\n"}, "a\nb\n"},
    {"lone CR", {"a\rb\r"}, "a\nb\n"},
    {"LF kept", {"a\nb\n"}, "a\nb\n"},
    {"CR CR LF", {"a\r\r\nb"}, "a\n\nb"},
    {"Ctrl-Z dropped anywhere", {"\x1a" "a\x1a" "b\x1a"}, "ab"},
    {"CR, Ctrl-Z, LF is two line ends", {"a\r\x1a\nb"}, "a\n\nb"},
    {"CR LF split across blocks", {"a\r", "\nb"}, "a\nb"},
    {"the LF alone in the next block", {"a\r", "\n", "b"}, "a\nb"},
    {"CR at a block end, then CR", {"a\r", "\r\nb"}, "a\n\nb"},
    {"CR at a block end, then text", {"a\r", "b"}, "a\nb"},
    {"LF after a block without CR", {"a", "\nb"}, "a\nb"},
    {"binary bytes pass", {std::string("\0\xff\x80", 3)}, std::string("\0\xff\x80", 3)},
};

TEST(TextConversion, PlainText) {
    for (const PlainCase &c : plain_cases)
        EXPECT_EQ(convert(c.blocks), c.expect) << c.what;
}

TEST(TextConversion, FullWindowOfCrLf) {
    // 32768 CR LF pairs fill one window exactly; the next block's LF must
    // not be taken for the second half of a pair.
    std::string window;
    for (int i = 0; i < 32768; i++)
        window += "\r\n";
    std::string out = convert({window, "\nx"});
    EXPECT_EQ(out, std::string(32768, '\n') + "\nx");
}

std::string le16(unsigned v) {
    return std::string(1, static_cast<char>(v & 0xFF)) + static_cast<char>((v >> 8) & 0xFF);
}
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A PKWARE VMS block (0x000c) whose attribute tag 4 holds format.
std::string pkware_block(int format, bool good_crc = true) {
    std::string tags = le16(1) + le16(2) + "xx" + le16(4) + le16(1) + static_cast<char>(format);
    uint32_t crc = reference_crc(tags);
    if (!good_crc)
        crc ^= 1;
    std::string data = le32(crc) + tags;
    return le16(0x000c) + le16(static_cast<unsigned>(data.size())) + data;
}

// A Velmora VMS block (0x4d49) holding a FAB of 40 bytes with the given format.
std::string vfab_block(int format, int packing) {
    std::string fab(40, '\0');
    fab[31] = static_cast<char>(format);
    fab[5] = 7;
    std::string payload;
    if (packing == 0) {
        payload = fab;
    } else {
        // Bit-packed: per byte a flag bit, then 8 bits when the byte is not 0.
        std::vector<int> bits;
        for (unsigned char c : fab) {
            bits.push_back(c != 0);
            if (c != 0)
                for (int b = 0; b < 8; b++)
                    bits.push_back((c >> b) & 1);
        }
        payload.assign((bits.size() + 7) / 8, '\0');
        for (size_t i = 0; i < bits.size(); i++)
            if (bits[i])
                payload[i / 8] = static_cast<char>(payload[i / 8] | (1 << (i % 8)));
    }
    std::string data = "VFAB" + le16(static_cast<unsigned>(packing)) +
                       le16(static_cast<unsigned>(fab.size())) + std::string(4, '\0') + payload;
    return le16(0x4d49) + le16(static_cast<unsigned>(data.size())) + data;
}

// Records "abc" (odd: one pad byte), "" and "de".
const std::string RECORDS = le16(3) + "abc" + std::string(1, '\0') + le16(0) + le16(2) + "de";
const char RECORD_LINES[] = "abc\n\nde\n";

TEST(TextConversion, VmsRecordsInOneBlock) {
    EXPECT_EQ(convert({RECORDS}, 2, pkware_block(2)), RECORD_LINES);
}

TEST(TextConversion, VmsRecordsSplitAnywhere) {
    // Every split point of the data into two blocks gives the same lines,
    // including a split between the two length bytes.
    for (size_t split = 1; split < RECORDS.size(); split++)
        EXPECT_EQ(convert({RECORDS.substr(0, split), RECORDS.substr(split)}, 2, pkware_block(2)),
                  RECORD_LINES)
            << "split at " << split;
    std::vector<std::string> single_bytes;
    for (char c : RECORDS)
        single_bytes.push_back(std::string(1, c));
    EXPECT_EQ(convert(single_bytes, 2, pkware_block(2)), RECORD_LINES);
}

TEST(TextConversion, VmsLongRecordFillsTheTarget) {
    // A record longer than a window: the target is written when it is full.
    std::string big(70000, 'x');
    std::string data = le16(60000) + big.substr(0, 60000) + le16(9990) + big.substr(0, 9990);
    std::string out = convert({data.substr(0, 65536), data.substr(65536)}, 2, pkware_block(2));
    EXPECT_EQ(out, big.substr(0, 60000) + "\n" + big.substr(0, 9990) + "\n");
}

struct FormatCase {
    const char *what;
    unsigned host;
    std::string extra;
    bool records;
    const char *message;
};

TEST(TextConversion, RecordFormatChoice) {
    const FormatCase cases[] = {
        {"PKWARE block, format 2", 2, pkware_block(2), true, ""},
        {"PKWARE block, format 1", 2, pkware_block(1), false, ""},
        {"PKWARE block, bad CRC", 2, pkware_block(2, false), false,
         "[Warning: CRC error, discarding PKWARE extra field]\n"},
        {"not a VMS host", 3, pkware_block(2), false, ""},
        {"stored FAB", 2, vfab_block(2, 0), true, ""},
        {"bit-packed FAB", 2, vfab_block(2, 1), true, ""},
        {"bit-packed FAB, format 1", 2, vfab_block(1, 1), false, ""},
        {"last block wins", 2, vfab_block(2, 0) + pkware_block(1), false, ""},
        {"last block wins, other order", 2, pkware_block(1) + vfab_block(2, 1), true, ""},
        {"truncated block ends the walk", 2, pkware_block(2).substr(0, 10), false, ""},
    };
    for (const FormatCase &c : cases) {
        std::string out = convert({RECORDS}, c.host, c.extra);
        if (c.records)
            EXPECT_EQ(out, RECORD_LINES) << c.what;
        else
            EXPECT_EQ(out, RECORDS) << c.what;  // no CR, LF or Ctrl-Z in it
        EXPECT_EQ(captured(), c.message) << c.what;
    }
}

TEST(TextConversion, BitPackedFabReadsNoFurther) {
    // A payload cut short: the missing bits read as zero bytes.
    std::string block = vfab_block(2, 1);
    std::string cut = block.substr(0, 4 + 12 + 3);
    cut[2] = static_cast<char>(12 + 3);
    EXPECT_EQ(vms_record_format(reinterpret_cast<const unsigned char *>(cut.data()),
                                static_cast<unsigned>(cut.size()), true),
              0);
}

}  // namespace
