// central_header.cpp: the fixed part of a central directory file header
// (PKWARE APPNOTE 4.3.12) and the per-entry flags that follow from it.

#include "archive/archive.h"
#include "archive/zip_format.h"

// Hosts whose file systems store names in upper case only, as a bit mask
// over host numbers: MS-DOS/FAT 0, VMS 2, VM/CMS 4, CP/M 9, TOPS-20 10,
// MVS 15, Tandem NSK 17.
static const uint32_t UPPERCASE_ONLY_HOSTS = 0x28615;
// Hosts that know the DOS volume-label attribute: MS-DOS/FAT 0, Atari ST 5,
// HPFS 6, NTFS 11.
static const uint32_t VOLUME_LABEL_HOSTS = 0x861;
static const uint32_t DOS_VOLUME_LABEL_ATTRIBUTE = 0x08;
// Hosts whose low attribute byte holds the MS-DOS attributes, directory bit
// included: MS-DOS/FAT 0, HPFS (OS/2) 6, NTFS 11, VFAT 14.
static const uint32_t DOS_ATTRIBUTE_HOSTS = 0x4841;
static const unsigned HOST_UNKNOWN = 31;

// read_central_header: reads the 42 bytes after a central header signature
// into CentralHeader (sizes and offset widened, high halves 0) and sets the
// host, name-case, volume-label and attribute flags of *current_entry.
// Returns RC_OK, or RC_EOF when the 42 bytes are not all there.
// Untrusted: every field.
int read_central_header() {
    unsigned char h[CENTRAL_HEADER_FIXED_SIZE];
    if (read_input_exact(h, sizeof h) != sizeof h)
        return RC_EOF;
    take_central_header(h);
    return RC_OK;
}

// take_central_header: the work of read_central_header on the 42 bytes
// at h.
void take_central_header(const unsigned char *h) {
    // Offsets below are those of the record minus the 4 signature bytes.
    CentralHeader &ch = run.central_header;
    ch.version_made_by = h[0];
    ch.host_made_by = h[1];
    ch.version_needed = h[2];
    ch.host_needed = h[3];
    ch.general_flags = get_le16(h + 4);
    ch.method = get_le16(h + 6);
    ch.dos_datetime = get_le32(h + 8);
    ch.crc32 = get_le32(h + 12);
    ch.compressed_size = get_le32(h + 16);
    ch.uncompressed_size = get_le32(h + 20);
    ch.name_length = get_le16(h + 24);
    ch.extra_length = get_le16(h + 26);
    ch.comment_length = get_le16(h + 28);
    ch.disk_number_start = get_le16(h + 30);
    ch.internal_attributes = get_le16(h + 32);
    ch.external_attributes = get_le32(h + 34);
    ch.local_header_offset = get_le32(h + 38);

    EntryInfo &entry = *work.current_entry;
    unsigned host = ch.host_made_by;
    unsigned clamped_host = host > HOST_UNKNOWN ? HOST_UNKNOWN : host;
    entry.host_version = ch.version_made_by;
    entry.host_system = static_cast<uint8_t>(clamped_host);

    int level = run.opt.lowercase_names;
    entry.lowercase_name = (level == 1 && ((UPPERCASE_ONLY_HOSTS >> clamped_host) & 1)) || level >= 2;

    bool label = (ch.external_attributes & DOS_VOLUME_LABEL_ATTRIBUTE) && host < 32 &&
                 ((VOLUME_LABEL_HOSTS >> host) & 1);
    entry.volume_label = label;
    if (label)
        entry.lowercase_name = 0;

    entry.symlink = 0;
    entry.unix_attributes = ch.external_attributes > 0xFFFF;
    entry.utf8_name = (ch.general_flags & 0x0800) != 0;
}

// has_directory_attribute: whether the current central entry (header read,
// Zip64 sizes applied) is a directory by its MS-DOS attributes alone: a
// host that keeps them, the directory bit set and no data.  Its name then
// may lack the trailing "/" that marks directories elsewhere; writers for
// those hosts leave it out at times.  Untrusted: the header's host,
// attributes and size.
bool has_directory_attribute() {
    const CentralHeader &ch = run.central_header;
    unsigned host = ch.host_made_by;
    return host < 32 && ((DOS_ATTRIBUTE_HOSTS >> host) & 1) &&
           (ch.external_attributes & DOS_DIRECTORY) != 0 && ch.uncompressed_size == 0;
}
