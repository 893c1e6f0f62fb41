// ortview_attributes.cpp: an entry's external attributes (APPNOTE 4.4.15)
// as text in the style of the system that made it: the ls-style form of a
// Unix mode, the DOS attribute letters, Amiga protection bits, VMS
// protection groups and Theos file types.
//
// The high 16 bits of the external attributes hold the host's own mode
// (Unix, Amiga, VMS, Theos); the low 8 bits hold the DOS attribute byte.

#include <cstdio>
#include <cstring>

#include "archive/zip_format.h"
#include "util/util.h"
#include "listing/ortview.h"

constexpr size_t FIELD_WIDTH = 15;
constexpr size_t VERSION_COLUMN = 12;

// Unix file types by mode & 0xF000.
static char unix_type_letter(unsigned mode) {
    switch (mode & 0xF000u) {
    case 0x4000: return 'd';
    case 0x8000: return '-';
    case 0xA000: return 'l';
    case 0x6000: return 'b';
    case 0x2000: return 'c';
    case 0x1000: return 'p';
    case 0xC000: return 's';
    default: return '?';
    }
}

void unix_mode_text(unsigned mode, char *out) {
    out[0] = unix_type_letter(mode);
    static const char LETTERS[] = "rwxrwxrwx";
    for (int i = 0; i < 9; i++)
        out[1 + i] = (mode & (0400u >> i)) ? LETTERS[i] : '-';
    // Set-user-id, set-group-id and sticky take the execute places: lower
    // case over an execute bit, upper case without one.
    if (mode & 04000u)
        out[3] = (mode & 0100u) ? 's' : 'S';
    if (mode & 02000u)
        out[6] = (mode & 0010u) ? 's' : 'S';
    if (mode & 01000u)
        out[9] = (mode & 0001u) ? 't' : 'T';
    out[10] = '\0';
}

void amiga_mode_text(unsigned mode, char *out) {
    unsigned type = mode & 0xC00u;
    out[0] = type == 0x400 ? '-' : type == 0x800 ? 'd' : '?';
    static const char LETTERS[] = "hsparwed";
    for (int i = 0; i < 8; i++)
        out[1 + i] = (mode & (0x80u >> i)) ? LETTERS[i] : '-';
    out[9] = '\0';
}

// vms_groups: the letters of the owner, group and world protection groups
// of mode, each followed by ",", into out; returns the length (at most 15).
// A group's write bit also stands for delete.
static size_t vms_groups(unsigned mode, char *out) {
    size_t length = 0;
    for (int shift = 6; shift >= 0; shift -= 3) {
        unsigned bits = (mode >> shift) & 7u;
        if (bits & 4)
            out[length++] = 'R';
        if (bits & 2)
            out[length++] = 'W';
        if (bits & 1)
            out[length++] = 'E';
        if (bits & 2)
            out[length++] = 'D';
        out[length++] = ',';
    }
    return length;
}

void vms_protection_text(unsigned mode, char *out) {
    out[0] = '(';
    size_t length = 1 + vms_groups(mode, out + 1);
    out[length - 1] = ')';
    out[length] = '\0';
}

// Theos file types by mode & 0xF000: the letter of the one-line formats
// and the 12-character name of the report.
struct TheosType {
    unsigned type;
    char letter;
    const char *name;
};
static const TheosType THEOS_TYPES[] = {
    {0xA000, 'K', "Keyed       "},   {0x8000, 'S', "Sequential  "},
    {0x9000, 'R', "Direct      "},   {0x4000, 'D', "Directory   "},
    {0x5000, 'L', "Library     "},   {0xB000, 'I', "Indexed     "},
    {0xD000, 'P', " 86 program "},   {0xE000, '2', "286 program "},
    {0xF000, '3', "386 program "},   {0x2000, 'C', nullptr},
};
static const char THEOS_UNKNOWN_NAME[] = "???         ";

static const TheosType *find_theos_type(unsigned mode) {
    for (const TheosType &t : THEOS_TYPES)
        if (t.type == (mode & 0xF000u))
            return &t;
    return nullptr;
}

// theos_letters: the eight attribute places, "." for a set bit and the
// letter for a clear one, into out (no NUL).
static void theos_letters(unsigned mode, char *out) {
    static const struct {
        unsigned bit;
        char letter;
    } PLACES[8] = {{0x400, 'H'}, {0x800, 'M'}, {0x02, 'W'}, {0x04, 'R'},
                   {0x200, 'E'}, {0x40, 'X'},  {0x80, 'W'}, {0x100, 'R'}};
    for (int i = 0; i < 8; i++)
        out[i] = (mode & PLACES[i].bit) ? '.' : PLACES[i].letter;
}

void theos_attribute_text(unsigned mode, char *out) {
    const TheosType *type = find_theos_type(mode);
    const char *name = type != nullptr && type->name != nullptr ? type->name : THEOS_UNKNOWN_NAME;
    std::memcpy(out, name, 12);
    theos_letters(mode, out + 12);
    out[20] = '\0';
}

// dos_attribute_letters: the DOS style of the one-line formats in the
// first 7 places of field: type, r, w, x, archive, hidden, system.
static void dos_attribute_letters(unsigned attributes, char *field) {
    std::memcpy(field, "-r--a--", 7);
    field[2] = (attributes & DOS_READ_ONLY) ? '-' : 'w';
    field[4] = (attributes & DOS_ARCHIVE) ? 'a' : '-';
    field[5] = (attributes & DOS_HIDDEN) ? 'h' : '-';
    field[6] = (attributes & DOS_SYSTEM) ? 's' : '-';
    if (attributes & DOS_DIRECTORY) {
        field[0] = 'd';
        field[3] = 'x';
    }
    if (attributes & DOS_VOLUME_LABEL) {
        field[0] = 'V';
        return;
    }
    // Programs by their extension.
    const char *dot = std::strrchr(work.entry_name, '.');
    if (dot == nullptr)
        return;
    static const char *const PROGRAM_EXTENSIONS[] = {"com", "exe", "btm", "cmd", "bat"};
    for (const char *extension : PROGRAM_EXTENSIONS)
        if (compare_nocase_n(dot + 1, extension, 3) == 0)
            field[3] = 'x';
}

// fat_mode_is_unix: a FAT entry whose high attributes hold the owner bits
// that its DOS byte implies (read always, write unless read-only, execute
// for a directory) was made by a Unix-style writer.
static bool fat_mode_is_unix(unsigned mode, unsigned attributes) {
    unsigned implied = 0400u;
    if (!(attributes & DOS_READ_ONLY))
        implied |= 0200u;
    if (attributes & DOS_DIRECTORY)
        implied |= 0100u;
    return (mode & 0700u) == implied;
}

void attribute_field(char *out) {
    const CentralHeader &header = run.central_header;
    unsigned host = work.current_entry->host_system;
    unsigned mode = header.external_attributes >> 16;
    unsigned attributes = header.external_attributes & 0xFFu;
    std::memset(out, ' ', FIELD_WIDTH);
    out[FIELD_WIDTH] = '\0';
    bool show_version = true;

    bool dos_style = host == HOST_VM_CMS || host == HOST_HPFS || host == HOST_NTFS ||
                     host == HOST_ACORN || host == HOST_VFAT || host == HOST_MVS ||
                     (host == HOST_FAT && !fat_mode_is_unix(mode, attributes));
    if (dos_style) {
        dos_attribute_letters(attributes, out);
    } else if (host == HOST_AMIGA) {
        amiga_mode_text(mode, out);
        out[9] = ' ';
    } else if (host == HOST_VMS) {
        size_t length = vms_groups(mode, out);
        out[length - 1] = ' ';
        // The longest protection reaches into the version's place.
        show_version = length - 1 < VERSION_COLUMN;
    } else if (host == HOST_THEOS) {
        const TheosType *type = find_theos_type(mode);
        out[0] = type != nullptr ? type->letter : '?';
        theos_letters(mode, out + 1);
    } else {
        unix_mode_text(mode, out);
        out[10] = ' ';
    }
    if (show_version) {
        unsigned version = work.current_entry->host_version;
        std::snprintf(out + VERSION_COLUMN, 8, "%u.%u", version / 10, version % 10);
    }
}
