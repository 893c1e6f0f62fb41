// ortview_rich_archive.h: an archive that takes Ortview down every path it
// has: entries of every host family, encrypted, text and data-descriptor
// entries, Zip64 sizes and offsets, AES, a Unicode Path name, comments, and
// a central extra field holding every block kind the verbose report
// describes, ending in a block longer than the field.
#pragma once

#include <string>
#include <vector>

#include "archive/zip_builder.h"

namespace ortview_test {

using zipbuild::extra_block;
using zipbuild::le16;
using zipbuild::le32;
using zipbuild::le64;

// Builds a Zip archive in memory whose headers cover many hosts, methods and extra fields.
// rich_archive is the entry point: it hands the members from rich_members to zipbuild::build_zip,
// with a Zip64 layout on request. The first member carries the long central extra field from
// every_block, and the later ones vary one feature or a few at a time. Everything is fixed data,
// so repeated calls describe the same members.
inline std::string mac_codes() { return "TEXTttxt"; }

// One block of each kind, with data long enough for its details.
inline std::string every_block() {
    // Filler for the fixed-size parts; substr would silently return less if a block asked for more
    // than these 64 bytes.
    std::string zero(64, '\0');
    std::string b;
    b += extra_block(0x0001, le64(7) + le64(9));
    b += extra_block(0x0007, "av");
    b += extra_block(0x0009, le32(3000) + "x");
    b += extra_block(0x000A, zero.substr(0, 32));
    b += extra_block(0x000C, "\1\2\3");
    b += extra_block(0x000D, zero.substr(0, 12));
    b += extra_block(0x07C8, "KMWO" + mac_codes() + zero.substr(0, 19) + "\1" + zero.substr(0, 8));
    // \5 is the length of the name "Fname" that follows, so the two must change together; \6
    // before "MacNam" below works the same way.
    b += extra_block(0x2605, "ZPIT\5Fname" + mac_codes());
    b += extra_block(0x2705, "ZPIT" + mac_codes());
    b += extra_block(0x334D, le32(4660) + le16(0x0D) + mac_codes());
    b += extra_block(0x4154, std::string("\0\145", 2) + zero.substr(0, 16) + "\140\0");
    b += extra_block(0x4341, "acorn");
    b += extra_block(0x4453, le32(77));
    b += extra_block(0x4704, "c");
    b += extra_block(0x470F, "m");
    b += extra_block(0x4B46, zero.substr(0, 19));
    b += extra_block(0x4C41, le32(55));
    b += extra_block(0x4D49, "VMSV" + le16(4) + le16(8) + zero.substr(0, 4) + "V7.3");
    b += extra_block(0x4D63, "dZip" + mac_codes() + zero.substr(0, 20) + "\6MacNam" + zero.substr(0, 25));
    // The length is passed explicitly because a literal starting with a NUL would otherwise give
    // an empty string.
    b += extra_block(0x5356, std::string("\0\0\0\0\27", 5));
    // Flag byte 7 announces three times but only one four-byte value follows, as is usual for this
    // block in a central directory.
    b += extra_block(0x5455, std::string("\7\1\0\0\0", 5));
    b += extra_block(0x5855, zero.substr(0, 8));
    b += extra_block(0x6375, "\1" + le32(0) + "comment");
    b += extra_block(0x6542, le32(500) + "\1");
    b += extra_block(0x6854, "th");
    b += extra_block(0x7075, "\1" + le32(0) + std::string(30, 'u'));
    b += extra_block(0x7441, le32(600) + std::string(1, '\0'));
    b += extra_block(0x756E, zero.substr(0, 10));
    b += extra_block(0x7855, "");
    // Version 1, then a user and a group id, each behind its size byte 4: 1 + 5 + 5 = 11 bytes.
    b += extra_block(0x7875, std::string("\1\4\1\0\0\0\4\2\0\0\0", 11));
    b += extra_block(0x9901, le16(2) + "AE\3" + le16(8));
    b += extra_block(0xFB4A, "abcd");
    b += extra_block(0x1234, std::string(30, 'z'));
    // Last: a block claiming more than is left.
    b += le16(0x4321) + le16(100) + "short";
    // Nothing may be appended after the short block, since further bytes would count towards the
    // 100 it claims.
    return b;
}

inline std::vector<zipbuild::Member> rich_members() {
    std::vector<zipbuild::Member> members;
    zipbuild::Member m;
    m.name = "blocks.txt";
    m.central_extra = every_block();
    m.comment = "entry comment";
    // The upper 16 bits hold a Unix mode, here a regular file with permissions 0644.
    m.external_attributes = 0100644u << 16;
    m.internal_attributes = 1;
    members.push_back(m);

    struct Host {
        unsigned host, version;
        // DOS bits sit in the low byte and host-specific bits in the upper half. Host 0 appears
        // twice for that reason: once with 0x21 alone, once with a Unix mode above 0x20.
        uint32_t attributes;
        const char *name;
    } hosts[] = {{0, 20, 0x21, "FAT.EXE"},         {0, 20, (0100644u << 16) | 0x20, "fatunix"},
                 {1, 20, 0x0C0Fu << 16, "amiga"},  {2, 20, 0x1E8u << 16, "vms"},
                 {18, 20, 0x8500u << 16, "theos"}, {13, 20, 0x10, "acorn/"},
                 {7, 20, 0120777u << 16, "maclink"}, {11, 63, 0x8027, "ntfs"},
                 {3, 30, 0xC000u | (0104755u << 16), "unixold"}, {40, 99, 0xFFFFFFFFu, "host40"}};
    for (const Host &h : hosts) {
        zipbuild::Member e;
        e.name = h.name;
        e.host = h.host;
        e.version_made = h.version;
        e.external_attributes = h.attributes;
        e.data = "";
        members.push_back(e);
    }

    zipbuild::Member crypt;
    crypt.name = "crypt";
    // Bit 0 marks the entry encrypted and bit 3 announces a data descriptor.
    crypt.flags = 0x09;
    crypt.method = 8;
    crypt.data = std::string(20, 'c');
    crypt.central_extra = extra_block(0x5455, std::string("\1\0\0\0\0", 5));
    members.push_back(crypt);

    zipbuild::Member big;
    big.name = "big";
    big.escape_sizes = true;
    big.escape_offset = true;
    // The order is fixed: uncompressed size, compressed size, offset. Both sizes exceed the 32-bit
    // limit of 4294967295, and readers take these values only for escaped fields, so the two
    // settings above belong with this block.
    big.central_extra = extra_block(0x0001, le64(5000000000ull) + le64(5000000007ull) + le64(4));
    members.push_back(big);

    zipbuild::Member aes;
    aes.name = "aes";
    // 99 only marks AES; the real method, 12, is the last value of the 0x9901 block.
    aes.method = 99;
    aes.flags = 1;
    aes.central_extra = extra_block(0x9901, le16(1) + "AE\1" + le16(12));
    members.push_back(aes);

    zipbuild::Member unicode;
    unicode.name = "plain";
    // The CRC must be that of the stored name "plain", because readers ignore the UTF-8 name when
    // it does not match.
    unicode.central_extra = extra_block(0x7075, "\1" + le32(zipbuild::crc_of("plain")) + "caf\xc3\xa9");
    members.push_back(unicode);

    zipbuild::Member implode;
    implode.name = "imploded";
    implode.method = 6;
    // For method 6, bits 1 and 2 select the 8K dictionary and three Shannon-Fano trees.
    implode.flags = 6;
    // A line break and an escape character put control characters into the comment output.
    implode.comment = "second\r\ncomment\x1b";
    members.push_back(implode);
    return members;
}

inline std::string rich_archive(bool zip64 = false) {
    zipbuild::Layout layout;
    layout.archive_comment = "archive comment";
    layout.zip64 = zip64;
    return zipbuild::build_zip(rich_members(), layout).bytes;
}

}  // namespace ortview_test
