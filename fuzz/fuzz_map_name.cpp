// fuzz_map_name: libFuzzer target for prepare_output_path and
// map_entry_name with arbitrary stored names and option combinations, and
// a containment oracle over every path they give and over the whole
// scratch tree.
//
// Input: byte 0 options (bit 0 -j, bit 1 -:, bit 2 -^, bit 3 -V, bit 4 -F,
// bit 5 -L, bit 6 -f, bit 7 -q); byte 1 the entry (bits 0-1 host: Unix,
// FAT, NTFS, VMS; bit 2 a directory's mode; bit 3 a volume label; bit 4
// -K; bit 5 -X; bit 6 relative names are taken as typed new names; bit 7
// the root holds links, one leading outside); byte 2 the Acorn file type;
// then up to eight names separated by NUL bytes, mapped in order below one
// root.  Every mapped file is created as extraction would (never through
// a link), so that later names meet files and directories.
//
// Scratch layout: TOP/outside/victim must stay as it is, and nothing may
// appear outside TOP/w/x/y/z/root/ but the directories leading to it.
// With -: ".." components are allowed: names with more than eight dots
// are not mapped then, so that no name can climb above TOP/w, and only
// TOP/w as a whole and TOP/outside are checked.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "extract/extract.h"
#include "fuzz_support.h"

namespace {

struct Tree {
    std::string top, outside, victim, base, root;
    struct stat victim_info;
};

bool starts_with(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void make_tree(Tree *t, bool links) {
    t->top = fuzz::scratch_top();
    t->outside = t->top + "/outside";
    t->victim = t->outside + "/victim";
    t->base = t->top + "/w";
    t->root = t->base + "/x/y/z/root/";
    fuzz::remove_tree(t->outside);
    fuzz::remove_tree(t->base);
    if (mkdir(t->outside.c_str(), 0700) != 0 || mkdir(t->base.c_str(), 0700) != 0 ||
        mkdir((t->base + "/x").c_str(), 0700) != 0 || mkdir((t->base + "/x/y").c_str(), 0700) != 0 ||
        mkdir((t->base + "/x/y/z").c_str(), 0700) != 0 || mkdir(t->root.c_str(), 0700) != 0)
        std::abort();
    int fd = open(t->victim.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0 || write(fd, "keep", 4) != 4)
        std::abort();
    close(fd);
    if (links) {
        // An earlier extraction's links: one out of the root, one within.
        if (symlink("../../../../../outside", (t->root + "out").c_str()) != 0 ||
            mkdir((t->root + "in").c_str(), 0700) != 0 ||
            symlink("in", (t->root + "inlink").c_str()) != 0)
            std::abort();
    }
    if (lstat(t->victim.c_str(), &t->victim_info) != 0)
        std::abort();
}

// Every path in the tree (links not followed) must be one that is allowed.
void check_tree(const Tree &t, const std::string &path, bool dotdot) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return;
    bool allowed = path == t.top || path == t.outside || path == t.victim ||
                   starts_with(t.root, path + "/") || starts_with(path, t.root) ||
                   (dotdot && starts_with(path, t.base + "/"));
    if (!allowed) {
        std::fprintf(stderr, "escaped: %s\n", path.c_str());
        std::abort();
    }
    if (!S_ISDIR(info.st_mode))
        return;
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return;
    while (struct dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            check_tree(t, path + "/" + entry->d_name, dotdot);
    }
    closedir(dir);
}

void check_victim(const Tree &t) {
    struct stat info;
    if (lstat(t.victim.c_str(), &info) != 0 || info.st_ino != t.victim_info.st_ino ||
        info.st_size != t.victim_info.st_size || info.st_mode != t.victim_info.st_mode ||
        info.st_mtim.tv_sec != t.victim_info.st_mtim.tv_sec ||
        info.st_mtim.tv_nsec != t.victim_info.st_mtim.tv_nsec) {
        std::fprintf(stderr, "victim changed\n");
        std::abort();
    }
}

// The path of a mapped name: below the root, no component climbing out,
// and its directory really inside the root.
void check_mapped_path(const Tree &t, const std::string &path, bool dotdot) {
    if (!starts_with(path, t.root)) {
        std::fprintf(stderr, "not below the root: %s\n", path.c_str());
        std::abort();
    }
    if (dotdot)
        return;
    if (("/" + path + "/").find("/../") != std::string::npos) {
        std::fprintf(stderr, "climbs: %s\n", path.c_str());
        std::abort();
    }
    std::string dir = path.substr(0, path.rfind('/'));
    char *resolved = realpath(dir.c_str(), nullptr);
    char *root = realpath(t.root.c_str(), nullptr);
    if (resolved != nullptr && root != nullptr) {
        std::string r = resolved, base = root;
        if (r != base && !starts_with(r, base + "/")) {
            std::fprintf(stderr, "leads outside: %s -> %s\n", path.c_str(), resolved);
            std::abort();
        }
    }
    std::free(resolved);
    std::free(root);
}

// The Acorn RISC OS block that -F reads from the local extra field.
void put_acorn_block(unsigned file_type) {
    unsigned char *block = static_cast<unsigned char *>(std::malloc(24));
    if (block == nullptr)
        std::abort();
    std::memset(block, 0, 24);
    block[0] = 0x41;
    block[1] = 0x43;
    block[2] = 20;
    std::memcpy(block + 4, "ARC0", 4);
    uint32_t load = 0xFFF00000u | ((file_type & 0xFFu) << 8) | ((file_type & 0x0Fu) << 16);
    if (file_type & 0x80)
        load &= 0x7FFFFFFFu;
    for (int i = 0; i < 4; i++)
        block[8 + i] = static_cast<unsigned char>(load >> (8 * i));
    work.extra_field = block;
    work.extra_field_size = 24;
    work.local_header.extra_length = 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    unsigned options = data[0];
    unsigned entry_bits = data[1];
    bool dotdot = (options & 2) != 0;
    Tree tree;
    make_tree(&tree, (entry_bits & 128) && !dotdot);
    fuzz::watch_input(data, size);

    fuzz::begin_run();
    const char *words[20];
    int count = 0;
    words[count++] = "ortex";
    static const char *const letters[8] = {"-j", "-:", "-^", "-V", "-F", "-L", "-f", "-q"};
    for (int bit = 0; bit < 8; bit++)
        if (options & (1u << bit))
            words[count++] = letters[bit];
    if (entry_bits & 16)
        words[count++] = "-K";
    if (entry_bits & 32)
        words[count++] = "-X";
    words[count++] = "-o";
    words[count++] = "fuzz.zip";
    words[count++] = "-d";
    words[count++] = tree.root.c_str();
    if (!fuzz::parse_words(words, count))
        std::abort();
    if (prepare_extract_root() != RC_OK)
        std::abort();
    run.archive_name = "fuzz.zip";
    if (options & 16)
        put_acorn_block(data[2]);

    static const uint8_t hosts[4] = {3, 0, 11, 2};
    const char *at = reinterpret_cast<const char *>(data + 3);
    const char *end = reinterpret_cast<const char *>(data + size);
    for (int n = 0; n < 8 && at < end; n++) {
        const char *stop = static_cast<const char *>(std::memchr(at, 0, static_cast<size_t>(end - at)));
        if (stop == nullptr)
            stop = end;
        size_t length = static_cast<size_t>(stop - at);
        if (length > ENTRY_NAME_SIZE - 1)
            length = ENTRY_NAME_SIZE - 1;
        std::string name(at, length);
        at = stop + 1;
        if (dotdot && std::count(name.begin(), name.end(), '.') > 8)
            continue;

        EntryInfo &entry = run.entries[0];
        std::memset(&entry, 0, sizeof entry);
        work.current_entry = &entry;
        entry.host_system = hosts[entry_bits & 3];
        entry.file_mode = (entry_bits & 4) ? 040755 : 0100644;
        entry.volume_label = (entry_bits & 8) != 0;
        std::memcpy(work.entry_name, name.data(), length);
        work.entry_name[length] = '\0';
        // A typed name may be absolute (the user's own choice): only
        // relative ones are tried.
        run.new_name_given = (entry_bits & 64) && length > 0 && name[0] != '/' && name[0] != '\\';

        unsigned result = prepare_output_path();
        fuzz::check_entry_name();
        if (run.build_path != nullptr)
            std::abort();
        unsigned outcome = result & MAP_OUTCOME_MASK;
        unsigned level = result & ~MAP_OUTCOME_MASK;
        if (level > RC_WARN)
            std::abort();
        std::string path = work.entry_name;
        if (outcome == MAP_OK) {
            check_mapped_path(tree, path, dotdot);
            // Made as extraction makes it, never through a link.
            int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW, 0600);
            if (fd >= 0)
                close(fd);
        } else if (outcome == MAP_DIR_CREATED) {
            check_mapped_path(tree, path, dotdot);
            struct stat info;
            if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                std::abort();
        } else if (outcome != MAP_SKIP && outcome != MAP_ERROR && outcome != MAP_TOO_LONG &&
                   outcome != MAP_VOLUME_LABEL) {
            std::abort();
        }
        check_tree(tree, tree.top, dotdot);
        check_victim(tree);
    }
    fuzz::end_run();
    return 0;
}
