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

// Host systems of the version-made-by byte (APPNOTE 4.4.2.2).
enum : unsigned {
    HOST_FAT = 0,
    HOST_AMIGA = 1,
    HOST_VMS = 2,
    HOST_UNIX = 3,
    HOST_VM_CMS = 4,
    HOST_ATARI = 5,
    HOST_HPFS = 6,
    HOST_NTFS = 11,
    HOST_QDOS = 12,
    HOST_ACORN = 13,
    HOST_VFAT = 14,
    HOST_MVS = 15,
    HOST_BEOS = 16,
    HOST_TANDEM = 17,
    HOST_THEOS = 18,
    HOST_ATHEOS = 30,
};

// MS-DOS attribute bits, the low byte of the external attributes.
enum : unsigned {
    DOS_READ_ONLY = 0x01,
    DOS_HIDDEN = 0x02,
    DOS_SYSTEM = 0x04,
    DOS_VOLUME_LABEL = 0x08,
    DOS_DIRECTORY = 0x10,
    DOS_ARCHIVE = 0x20,
};

// Extra-field block IDs.
enum : unsigned {
    EXTRA_ZIP64 = 0x0001,
    EXTRA_NTFS = 0x000A,  // NTFS times (FILETIME, 100 ns steps since 1601)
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
