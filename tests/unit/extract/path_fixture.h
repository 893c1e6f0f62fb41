// Shared set-up of the path, overwrite and deferred-work tests: a scratch
// directory with an extraction root inside it, a message hook that keeps
// what is printed, and a walk of the scratch tree for containment checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/run_state.h"
#include "extract/extract.h"

namespace path_test {

inline std::string &captured() {
    static std::string text;
    return text;
}

inline int capture_message(RunState *, unsigned char *text, size_t length, unsigned) {
    captured().append(reinterpret_cast<const char *>(text), length);
    return 0;
}

inline std::vector<std::string> &walked() {
    static std::vector<std::string> paths;
    return paths;
}

inline int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}

inline int note_entry(const char *path, const struct stat *, int, struct FTW *) {
    walked().push_back(path);
    return 0;
}

// Every path below dir (links not followed), dir itself included.
inline std::vector<std::string> walk_tree(const std::string &dir) {
    walked().clear();
    nftw(dir.c_str(), note_entry, 16, FTW_PHYS);
    return walked();
}

inline bool starts_with(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A scratch directory holding "outside/" (which must stay empty) and the
// extraction root "r1/r2/root/"; run is reset and its root set.
class Scratch {
  public:
    Scratch() {
        char pattern[] = "/tmp/ortex-paths-XXXXXX";
        char *made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        top = made ? made : "/tmp";
        outside = top + "/outside";
        root = top + "/r1/r2/root/";
        mkdir(outside.c_str(), 0777);
        mkdir((top + "/r1").c_str(), 0777);
        mkdir((top + "/r1/r2").c_str(), 0777);
        mkdir(root.c_str(), 0777);
        init_run_state();
        run.message_hook = capture_message;
        captured().clear();
        root_text = strdup(root.c_str());
        run.extract_root = root_text;
        run.extract_root_length = static_cast<int>(root.size());
        work.current_entry = &run.entries[0];
        memset(work.current_entry, 0, sizeof(EntryInfo));
        work.current_entry->host_system = 3;
        work.current_entry->file_mode = 040755;
        run.archive_name = "test.zip";
    }
    ~Scratch() {
        // An output file the overwrite decision created and nobody took.
        if (work.output_stream != nullptr)
            fclose(work.output_stream);
        work.output_stream = nullptr;
        work.output_claimed = 0;
        nftw(top.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
        free(run.root_real_path);
        run.root_real_path = nullptr;
        release_dir_chain();
        release_backup_numbers();
        run.extract_root = nullptr;
        run.extract_root_length = 0;
        free(root_text);
    }

    // Problems with the tree: anything outside root except the fixed
    // directories, and anything inside outside/.
    std::vector<std::string> containment_problems() const {
        std::vector<std::string> problems;
        std::string root_dir = root.substr(0, root.size() - 1);
        for (const std::string &path : walk_tree(top)) {
            if (path == top || path == top + "/r1" || path == top + "/r1/r2" || path == outside ||
                path == root_dir || starts_with(path, root))
                continue;
            problems.push_back(path);
        }
        return problems;
    }

    std::string top, outside, root;
    char *root_text = nullptr;
};

inline void write_file(const std::string &path, const char *content) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fputs(content, f);
    fclose(f);
}

}  // namespace path_test
