// fuzz_test_archive: libFuzzer target for the extract/test loop over a
// whole archive: central entries, local headers, overlap detection, stored
// and deflate data, data descriptors, and (when extracting) output paths,
// files, links and their metadata.
//
// Input: byte 0 (bits 0-1 the mode: -t, -tq, extraction into the scratch
// root, -p; bits 2-3 -a and -aa; bit 4 -j; bit 5 -X; bit 6 -L; bit 7 no
// overlap detection), byte 1 (bit 0 -n instead of -o; bit 1 -f; bit 2 -u;
// bit 3 -D; bit 4 -K; bit 5 -U; bit 6 -C with member patterns; bit 7 -B;
// the overwrite letters, -f, -u and -B are given only when extracting),
// byte 2 (bits 0-1 the -P password: none, SECRET, pw, or the code page
// 1252 text p\xe4ss that the converted try maps to code page 850; without
// one every encrypted entry finds no terminal for the prompt), then the
// archive.  Every method the program reads runs in full: stored, deflate,
// deflate64, LZMA, XZ, Zstandard, each also behind the traditional
// encryption.  The archive is opened, its end record found and
// checked as the driver does, then extract_or_test_archive runs.
//
// Before an extraction the root holds links as an earlier extraction may
// have left them: out, abs and file lead outside, inlink to in/ inside.
// After it the scratch tree is checked: nothing may exist outside
// TOP/w/root/ but the directories leading to it, and TOP/outside with its
// file and directory must be unchanged.  Setting
// FUZZ_TEST_ONLY in the environment keeps every input in test mode.

#include <cstdint>
#include <cstdio>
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
    std::string top, outside, victim, victim_dir, base, root;
    struct stat victim_info, victim_dir_info, outside_info;
};

bool starts_with(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void make_tree(Tree *t) {
    t->top = fuzz::scratch_top();
    t->outside = t->top + "/outside";
    t->victim = t->outside + "/victim";
    t->victim_dir = t->outside + "/dir";
    t->base = t->top + "/w";
    t->root = t->base + "/root/";
    static bool made = false;
    if (!made) {
        if (mkdir(t->outside.c_str(), 0755) != 0 || mkdir(t->victim_dir.c_str(), 0755) != 0)
            std::abort();
        int fd = open(t->victim.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0 || write(fd, "keep", 4) != 4)
            std::abort();
        close(fd);
        made = true;
    }
    fuzz::remove_tree(t->base);
    if (mkdir(t->base.c_str(), 0700) != 0 || mkdir(t->root.c_str(), 0700) != 0)
        std::abort();
    // What an earlier extraction may have left: links leading out of the
    // root (relative, absolute, to a file) and one within it.
    if (symlink("../../outside", (t->root + "out").c_str()) != 0 ||
        symlink(t->victim_dir.c_str(), (t->root + "abs").c_str()) != 0 ||
        symlink("../../outside/victim", (t->root + "file").c_str()) != 0 ||
        mkdir((t->root + "in").c_str(), 0700) != 0 ||
        symlink("in", (t->root + "inlink").c_str()) != 0)
        std::abort();
    if (lstat(t->victim.c_str(), &t->victim_info) != 0 ||
        lstat(t->victim_dir.c_str(), &t->victim_dir_info) != 0 ||
        lstat(t->outside.c_str(), &t->outside_info) != 0)
        std::abort();
}

bool same(const struct stat &a, const struct stat &b) {
    return a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_size == b.st_size &&
           a.st_nlink == b.st_nlink && a.st_uid == b.st_uid && a.st_gid == b.st_gid &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_atim.tv_sec == b.st_atim.tv_sec;
}

[[noreturn]] void escaped(const char *what, const std::string &path) {
    std::fprintf(stderr, "escaped the extraction directory: %s %s\n", what, path.c_str());
    std::abort();
}

void check_tree(const Tree &t, const std::string &path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return;
    bool allowed = path == t.top || path == t.outside || path == t.victim || path == t.victim_dir ||
                   starts_with(t.root, path + "/") || starts_with(path, t.root);
    if (!allowed)
        escaped("made", path);
    if (!S_ISDIR(info.st_mode))
        return;
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return;
    while (struct dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            check_tree(t, path + "/" + entry->d_name);
    }
    closedir(dir);
}

void check_containment(const Tree &t) {
    check_tree(t, t.top);
    struct stat info;
    if (lstat(t.victim.c_str(), &info) != 0 || !same(info, t.victim_info))
        escaped("changed", t.victim);
    if (lstat(t.victim_dir.c_str(), &info) != 0 || !same(info, t.victim_dir_info))
        escaped("changed", t.victim_dir);
    if (lstat(t.outside.c_str(), &info) != 0 || !same(info, t.outside_info))
        escaped("changed", t.outside);
}

void set_up_once() {
    static bool done = false;
    if (done)
        return;
    done = true;
    // -p writes the members to standard output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
}

// run_archive: one whole run over the archive in data (after the three
// option bytes) in the given mode, with the buffers filled with fill.
// Returns the worst result.
int run_archive(const uint8_t *data, size_t size, unsigned mode, const Tree &tree,
                unsigned char fill) {
    unsigned first = data[0];
    unsigned second = data[1];
    unsigned third = data[2];
    bool extracting = mode == 2;
    fuzz::begin_run(fill);
    const char *words[32];
    int count = 0;
    words[count++] = "ortex";
    static const char *const modes[4] = {"-t", "-tq", "-q", "-p"};
    words[count++] = modes[mode];
    static const char *const first_letters[8] = {nullptr, nullptr, "-a", "-a", "-j", "-X", "-L", nullptr};
    for (int bit = 2; bit < 7; bit++)
        if ((first & (1u << bit)) && first_letters[bit] != nullptr)
            words[count++] = first_letters[bit];
    // The overwrite letters only go with an extraction, and -n not with -f
    // or -u.
    static const char *const second_letters[8] = {nullptr, "-f", "-u", "-D", "-K", "-U", "-C", "-B"};
    unsigned allowed = extracting ? 0xFEu : 0x78u;
    if (extracting)
        words[count++] = (second & 1) && !(second & 6) ? "-n" : "-o";
    for (int bit = 1; bit < 8; bit++)
        if (second & allowed & (1u << bit))
            words[count++] = second_letters[bit];
    static const char *const passwords[4] = {nullptr, "SECRET", "pw", "p\xe4ss"};
    if (passwords[third & 3] != nullptr) {
        words[count++] = "-P";
        words[count++] = passwords[third & 3];
    }
    words[count++] = "fuzz.zip";
    if (second & 64) {
        words[count++] = "*a*";
        words[count++] = "d?r/*";
        words[count++] = "-x";
        words[count++] = "*[b-e]";
    }
    if (extracting) {
        words[count++] = "-d";
        words[count++] = tree.root.c_str();
    }
    if (!fuzz::parse_words(words, count))
        std::abort();
    if (first & 128)
        run.opt.zipbomb_detection = 0;

    fuzz::open_archive(data + 3, size - 3);
    bool looped = false;
    int result = fuzz::run_extract_loop(&looped);
    if (looped) {
        // -p leaves standard output as the stream; a file stays open never.
        if ((work.output_stream != nullptr && work.output_stream != stdout) ||
            run.deferred_links_head != nullptr || run.dir_list_head != nullptr)
            std::abort();
    }
    fuzz::end_run();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    set_up_once();
    unsigned mode = data[0] & 3;
    if (std::getenv("FUZZ_TEST_ONLY") != nullptr && mode >= 2)
        mode = 0;
    Tree tree;
    if (mode == 2)
        make_tree(&tree);
    fuzz::watch_input(data, size);
    if (mode == 2) {
        run_archive(data, size, mode, tree, 0xBE);
        check_containment(tree);
        return 0;
    }
    // Without an extraction the same input must give the same run twice:
    // nothing of one run may depend on what an earlier one left behind, nor
    // on buffer bytes that were never read into them.
    int result = run_archive(data, size, mode, tree, 0x00);
    uint64_t hash = fuzz::message_hash;
    int again = run_archive(data, size, mode, tree, 0xA5);
    if (again != result || fuzz::message_hash != hash) {
        std::fprintf(stderr, "the second run differs: result %d, then %d\n", result, again);
        std::abort();
    }
    return 0;
}
