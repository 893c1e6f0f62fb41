// ortview_tables.cpp: the names Ortview gives hosts and compression
// methods (APPNOTE 4.4.2 host numbers, 4.4.5 method numbers), and the AES
// block (0x9901) that hides an entry's real method under method 99.

#include <cstdio>
#include <cstring>

#include "core/records.h"
#include "archive/archive.h"
#include "archive/zip_format.h"
#include "crypt/aes_zip.h"
#include "listing/ortview.h"

constexpr unsigned HOST_COUNT = 32;

// One-line formats, three characters each; host_system is at most 31.
static const char HOST_ABBREVIATIONS[HOST_COUNT][4] = {
    "fat", "ami", "vms", "unx", "cms", "atr", "hpf", "mac", "zzz", "cpm", "t20",
    "ntf", "qds", "aco", "vft", "mvs", "be ", "nsk", "ths", "osx", "???", "???",
    "???", "???", "???", "???", "???", "???", "???", "???", "ath", "???",
};

// Verbose report; hosts 20 to 29 and 31 have no name.
static const char *const HOST_NAMES[HOST_COUNT] = {
    "MS-DOS, OS/2 or NT FAT", "Amiga", "VMS", "Unix", "VM/CMS", "Atari ST",
    "OS/2 or NT HPFS", "Macintosh HFS", "Z-System", "CP/M", "TOPS-20", "NTFS",
    "SMS/QDOS", "Acorn RISC OS", "Win32 VFAT", "MVS", "BeOS", "Tandem NSK", "Theos",
    "Mac OS/X (Darwin)", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, "AtheOS", nullptr,
};

const char *host_abbreviation(unsigned host) {
    return HOST_ABBREVIATIONS[host < HOST_COUNT ? host : HOST_COUNT - 1];
}

const char *host_name(unsigned host) { return host < HOST_COUNT ? HOST_NAMES[host] : nullptr; }

// Method codes of the one-line formats and descriptions of the verbose
// report.  In a code, "#" marks a place that the general-purpose flags
// fill: the implode dictionary and trees, the deflate level letter.
struct OrtviewMethod {
    uint16_t method;
    const char *code;
    const char *description;
};
static const OrtviewMethod METHODS[] = {
    {0, "stor", "none (stored)"},
    {1, "shrk", "shrunk"},
    {2, "re:1", "reduced (factor 1)"},
    {3, "re:2", "reduced (factor 2)"},
    {4, "re:3", "reduced (factor 3)"},
    {5, "re:4", "reduced (factor 4)"},
    {6, "i#:#", "imploded"},
    {7, "tokn", "tokenized"},
    {8, "def#", "deflated"},
    {9, "d64#", "deflated (enhanced-64k)"},
    {10, "dcli", "imploded (PK DCL)"},
    {12, "bzp2", "bzipped"},
    {14, "lzma", "LZMA-ed"},
    {18, "ters", "tersed (IBM)"},
    {19, "lz77", "LZ77-compressed (IBM)"},
    {93, "zstd", "Zstandard-compressed"},
    {95, "xz  ", "XZ-compressed"},
    {97, "wavp", "WavPacked"},
    {98, "ppmd", "PPMd-ed"},
    {99, "aes ", "AES-encrypted"},
};
// Deflate levels by general-purpose bits 1 and 2: normal, maximum, fast,
// super fast.
static const char DEFLATE_LEVELS[] = "NXFS";

static const OrtviewMethod *find_method(unsigned method) {
    for (const OrtviewMethod &known : METHODS)
        if (known.method == method)
            return &known;
    return nullptr;
}

void method_code(unsigned method, unsigned general_flags, char *out) {
    const OrtviewMethod *known = find_method(method);
    if (known == nullptr) {
        if (method < 1000)
            std::snprintf(out, 5, "u%03u", method);
        else
            std::snprintf(out, 5, "%04X", method & 0xFFFFu);
        return;
    }
    std::memcpy(out, known->code, 5);
    if (method == 6) {
        out[1] = (general_flags & 2) ? '8' : '4';  // 8 KiB or 4 KiB dictionary
        out[3] = (general_flags & 4) ? '3' : '2';  // three or two trees
    } else if (method == 8 || method == 9) {
        out[3] = DEFLATE_LEVELS[(general_flags >> 1) & 3];
    }
}

const char *method_description(unsigned method, char *scratch) {
    const OrtviewMethod *known = find_method(method);
    if (known != nullptr)
        return known->description;
    std::snprintf(scratch, 16, "unknown (%u)", method);
    return scratch;
}

unsigned shown_method() {
    const CentralHeader &header = run.central_header;
    AesBlock aes;
    if (header.method == AES_METHOD && read_aes_block(work.extra_field, central_extra_length(), &aes))
        return aes.actual_method;
    return header.method;
}

uint64_t encryption_overhead() {
    const CentralHeader &header = run.central_header;
    AesBlock aes;
    if (header.method == AES_METHOD && read_aes_block(work.extra_field, central_extra_length(), &aes) &&
        aes_salt_length(aes.strength) != 0)
        return aes_overhead_bytes(aes.strength);
    return header.general_flags & FLAG_ENCRYPTED ? CRYPT_HEADER_SIZE : 0;
}

unsigned aes_key_bits(unsigned strength) {
    return strength >= 1 && strength <= 3 ? 64 + 64 * strength : 0;
}
