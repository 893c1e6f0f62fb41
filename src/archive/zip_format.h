// zip_format.h: sizes of the ZIP records and the extra-field block IDs the
// reader knows (PKWARE APPNOTE 4.3.12, 4.3.14-16 and 4.5); blocks outside
// the APPNOTE are named by their ID and the name the listings give them.
#pragma once

#include <cstdint>

// Record sizes, signature included, without variable-length parts.
constexpr unsigned END_RECORD_SIZE = 22;
constexpr unsigned ZIP64_LOCATOR_SIZE = 20;
constexpr unsigned ZIP64_END_RECORD_SIZE = 56;  // the part that is read
constexpr unsigned CENTRAL_HEADER_FIXED_SIZE = 42;  // after the signature
constexpr unsigned LOCAL_HEADER_FIXED_SIZE = 26;    // after the signature
constexpr unsigned CRYPT_HEADER_SIZE = 12;          // traditional encryption
constexpr uint32_t DATA_DESCRIPTOR_SIGNATURE = 0x08074B50u;  // "PK" 7 8

// General-purpose flag bits (APPNOTE 4.4.4).
enum : unsigned {
    FLAG_ENCRYPTED = 0x0001,
    FLAG_LZMA_END_MARKER = 0x0002,  // method 14: the stream ends with its marker
    FLAG_DATA_DESCRIPTOR = 0x0008,
    FLAG_UTF8 = 0x0800,
};

// Values that say "the real number is in the Zip64 record or block".
constexpr uint32_t ZIP64_ESCAPE_32 = 0xFFFFFFFFu;
constexpr uint32_t ZIP64_ESCAPE_16 = 0xFFFFu;

// Extra-field block IDs.
enum : unsigned {
    EXTRA_ZIP64 = 0x0001,
    EXTRA_PKWARE_VMS = 0x000C,
    EXTRA_PKWARE_UNIX = 0x000D,
    EXTRA_VELMORA_VMS = 0x4D49,
    EXTRA_EXTENDED_TIMESTAMP = 0x5455,
    EXTRA_UNIX_OLD = 0x5855,
    EXTRA_UNICODE_PATH = 0x7075,
    EXTRA_UNIX_IDS = 0x7855,
    EXTRA_UNIX_NEW = 0x7875,
    EXTRA_ASI_UNIX = 0x756E,
    EXTRA_AES = 0x9901,  // AES encryption: strength and the actual method
};

// Every extra-field block starts with a 2-byte ID and a 2-byte data length.
constexpr unsigned EXTRA_BLOCK_HEADER_SIZE = 4;
