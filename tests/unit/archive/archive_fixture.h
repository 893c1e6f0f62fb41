// archive_fixture.h: opens an archive made in the test the way the driver
// does (buffers, signatures, descriptor, size, name) and captures every
// message and pause.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "archive/archive.h"
#include "core/run_state.h"
#include "console/console.h"

namespace archive_test {

// What the program showed: the standard-output text, the error-stream text,
// and all of it in order with pauses marked as "<pause>".
struct Captured {
    std::string out;
    std::string err;
    std::string all;
    int pauses = 0;
    std::string pause_prompt;
};
inline Captured captured;

inline int capture_message(RunState *, unsigned char *text, size_t length, unsigned flags) {
    std::string piece(reinterpret_cast<char *>(text), length);
    std::string &stream = (flags & MSG_TO_STDERR) ? captured.err : captured.out;
    // The printer's "end the line unless it is ended" for an empty text.
    if ((flags & MSG_ADD_NEWLINE) && piece.empty() && !captured.all.empty() &&
        captured.all.back() != '\n')
        piece = "\n";
    stream += piece;
    captured.all += piece;
    return 0;
}

inline int capture_pause(RunState *, const char *prompt, int) {
    captured.pauses++;
    captured.pause_prompt = prompt;
    captured.all += "<pause>";
    return 0;
}

class ArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        init_run_state();
        work.input_buffer = static_cast<unsigned char *>(std::malloc(INPUT_BUFFER_SIZE));
        work.output_buffer = static_cast<unsigned char *>(std::malloc(OUTPUT_BUFFER_SIZE));
        ASSERT_NE(work.input_buffer, nullptr);
        ASSERT_NE(work.output_buffer, nullptr);
        work.hold_area = work.input_buffer + INPUT_BLOCK_SIZE;
        complete_signatures();
        run.message_hook = capture_message;
        run.pause_hook = capture_pause;
        run.native_is_utf8 = 1;
        captured = Captured();
    }

    void TearDown() override {
        close_archive();
        std::free(work.input_buffer);
        std::free(work.output_buffer);
        std::free(run.full_name);
        std::free(work.extra_field);
        std::free(run.crc_table);
        run.crc_table = nullptr;
        work.input_buffer = work.output_buffer = work.hold_area = work.extra_field = nullptr;
        run.full_name = nullptr;
        run.full_name_size = 0;
        work.extra_field_size = 0;
    }

    // A fresh run state and buffers within one test (for tables of cases).
    void restart() {
        TearDown();
        SetUp();
    }

    // Writes bytes to a new temporary file and opens it as the archive.
    void open_archive(const std::string &bytes) {
        close_archive();
        char name[] = "/tmp/ortex_reader_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        path_ = name;
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        open_path(path_, static_cast<off64>(bytes.size()));
    }

    // Opens an existing file as the archive, as the driver does.
    void open_path(const std::string &path, off64 size) {
        run.archive_fd = open(path.c_str(), O_RDONLY);
        work.read_offset = 0;
        ASSERT_GE(run.archive_fd, 0);
        run.archive_size = size;
        run.archive_name = "test.zip";
        // Nothing is buffered yet: the next read or seek goes to the file.
        work.buffer_start_offset = -INPUT_BLOCK_SIZE;
        work.input_ptr = work.input_buffer;
        work.input_count = 0;
    }

    void close_archive() {
        if (run.archive_fd >= 0)
            close(run.archive_fd);
        run.archive_fd = -1;
        if (!path_.empty())
            unlink(path_.c_str());
        path_.clear();
    }

    // The extractor's search length.
    static off64 extractor_search() { return run.archive_size < 66000 ? run.archive_size : 66000; }

    // find_end_record and, when it succeeds, check_end_record; returns the
    // result and tells whether the archive is still open for the entries.
    int open_directory(bool *go_on, off64 search_length = -1) {
        *go_on = false;
        int r = find_end_record(search_length < 0 ? extractor_search() : search_length);
        if (r > RC_WARN)
            return r;
        *go_on = check_end_record(&r);
        return r;
    }

    // Reads one central entry the way the listings do.  Returns the worst
    // result, or -1 at the end of the directory.
    int read_next_entry() {
        if (read_input_exact(run.signature, 4) != 4 ||
            std::memcmp(run.signature, CENTRAL_HEADER_SIGNATURE, 4) != 0)
            return -1;
        int r = read_central_header();
        if (r != RC_OK)
            return r;
        const CentralHeader &ch = run.central_header;
        int worst = read_entry_string(ch.name_length, STRING_NAME);
        if (worst > RC_WARN)
            return worst;
        work.current_entry->zip64_extra = 0;
        r = read_entry_string(ch.extra_length, STRING_EXTRA);
        worst = worse_result(worst, r);
        if (worst > RC_WARN)
            return worst;
        return worse_result(worst, read_entry_string(ch.comment_length, STRING_SKIP));
    }

    std::string path_;
};

}  // namespace archive_test
