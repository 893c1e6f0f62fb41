// member_work.h: the record of the member a thread is working on.
//
// Everything that reading, decrypting, decoding, checking and writing one
// member's data touches lives here, not in the run-wide record: the input
// block and the position of this thread's reads in the archive, the bit
// state, the decoder state and the library decoders, the CRC, the cipher,
// the text conversion, the output file and its bound, and the 64 KiB area
// that is the decoder's window and the message buffer in turn.  Each
// thread has one `work` of its own (thread-local storage, reached like a
// global: no pointer to pass, no cost over one).  The main thread's
// `work` is where it reads central and local headers and where it decodes
// a member itself; a worker's `work` is filled from the member's order
// (extract/engine.h) when it takes a member, and its buffers and decoders
// serve member after member.  The main thread never reads another thread's
// `work`, nor a worker the main thread's: what passes between them passes
// through the member's order and its log.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/buffer_sizes.h"
#include "core/records.h"

struct DeferredLink;
struct AesState;
struct MemberLog;

struct MemberWork {
    // The 64 KiB area: message buffer and decompressor window (on a cache
    // line, so that archive blocks read straight into it are aligned like
    // their source).
    union {
        alignas(64) unsigned char message_buffer[WINDOW_SIZE];
        unsigned char output_window[WINDOW_SIZE];
    };

    // The member: its summary in the batch, its name and its local header.
    EntryInfo *current_entry;
    char entry_name[ENTRY_NAME_SIZE];
    LocalHeader local_header;
    unsigned char *extra_field;
    unsigned extra_field_size;   // bytes allocated in extra_field (0 when none)
    int reading_local_header;    // the extra field being read is a local one

    // Archive input.  read_offset is where this thread's next block read
    // starts (each thread reads the archive at its own position).
    unsigned char *input_buffer;
    unsigned char *hold_area;
    unsigned char *input_ptr;
    int input_count;
    off64 buffer_start_offset;
    off64 read_offset;
    off64 extra_bytes;
    off64 compressed_left;
    off64 compressed_used;
    int leftover_count;
    unsigned char *leftover_ptr;
    int buffer_decrypted;        // input_buffer holds bytes decrypted in place
    uint64_t bit_buffer;
    int bit_count;
    int input_exhausted;
    // Inflate bit state, cleared by inflate_entry and kept from block to block.
    uint64_t inflate_bits;           // unused input bits, first bit in bit 0
    int inflate_bit_count;           // valid bits there; negative past the input's end
    unsigned inflate_window_pos;     // next write position in output_window (0..65535)

    // Memory mode (output_to_memory set): hand_off_window copies windows here.
    int output_to_memory;
    unsigned char *memory_out_ptr;   // next free byte of the memory target
    size_t memory_out_room;          // bytes still free at memory_out_ptr
    size_t output_count;             // bytes produced into the memory target

    // Output.  The entry's declared size as a bound on what it produces:
    // the bytes flush_output still takes (no bound outside an entry:
    // init_run_state sets the largest value), whether an entry whose
    // 32-bit sizes may have wrapped at 4 GiB may run on in steps of 4 GiB,
    // and how many such steps it took.
    uint32_t running_crc;
    FILE *output_stream;
    int make_symlink;
    int disk_full;
    int new_output;
    uint64_t output_room;
    int output_may_wrap;
    uint32_t output_wraps;
    int output_path_free;        // the overwrite decision found nothing there
    int output_claimed;          // ... and created the output file, open at claimed_fd
    int claimed_fd;
    // Where the output file goes: entry_name is a file path map_entry_name
    // walked (its last component starts at output_leaf_offset) and the
    // directory that holds it; a worker has a descriptor of its own for it
    // (own_output_dir), the main thread the walk's.
    int output_walked;
    size_t output_leaf_offset;
    int own_output_dir;
    int output_dir;
    int absolute_new_name;       // the typed new name begins with "/"
    // The file's times and owner, worked out by the main thread before a
    // worker takes the member (times_known); else by finish_output_file.
    int times_known;
    int times_restore_ids;
    UnixTimes known_times;
    uint32_t known_ids[2];
    DeferredLink *pending_link;  // the current entry's link, queued once its data passed
    int output_made;             // create_output_file made the output file
    unsigned char *output_buffer;
    unsigned char *output_buffer2;
    unsigned char *stored_buffer;  // long stored data: STORED_BUFFER_SIZE + 8192

    // Text conversion.
    int pending_cr;              // last block ended in CR
    int record_mode;             // -1 plain text; 0..4 VMS record state
    uint32_t record_left;        // VMS records: bytes of the record to copy
    int record_odd;              // VMS records: a pad byte follows the record
    int record_format_ready;     // record_format was found before the data
    int record_format;           // the entry's VMS record format, -1 none

    // Decryption: the traditional keys and header; for AES entries the
    // salt and password verifier read in front of the data (salt length by
    // strength, then 2 bytes; 18 bytes: the longest salt and the verifier)
    // and the cipher and MAC state, made on first use, wiped and freed at
    // each archive's end.
    uint32_t crypt_keys[3];
    unsigned char crypt_header[12];
    unsigned char aes_header[18];
    AesState *aes_state;

    // Library decoders, made on first use and kept so that their buffers
    // serve the next member.
    void *lzma_decoder;              // lzma_stream (LZMA and XZ methods)
    void *zstd_decoder;              // ZSTD_DCtx (Zstandard method)
    void *ppmd_model;                // PpmdModel with its memory (PPMd method)
    uint64_t decoder_memory_need;    // bytes a refused member's dictionary/window needs
    uint64_t decoder_memory_held;    // bytes the kept decoders hold (see decoder_budget.h)

    // Texts for messages: the number ring of format_offset (four 24-byte
    // texts and the last index) and archive_name as messages show it, made
    // by shown_archive_name (archive/display_names.h).
    char number_ring[4][24];
    int number_ring_index;
    char archive_shown[MATCH_NAME_SIZE];

    // Where this thread's messages go instead of the printer: the log of
    // the member they belong to (extract/engine.h); null to print.
    MemberLog *log;
    // A worker thread's: set for the thread's life; the flag telling that
    // its member is being undone (null between members).
    int on_worker;
    const std::atomic<bool> *cancel_flag;
    // Ends the process in a worker's member's turn (extract/engine.h);
    // returns only when the member is being undone.
    void (*exit_in_turn)(int status);
};

extern __thread MemberWork work;

// Allocates this thread's archive input buffer (with its hold area) and
// output buffer.  False when memory is short (what was had stays, for the
// release at the end).
bool allocate_work_buffers();

inline bool on_worker_thread() { return work.on_worker != 0; }
// A worker's member is being undone: its work is to stop.
inline bool work_cancelled() {
    return work.cancel_flag != nullptr && work.cancel_flag->load(std::memory_order_relaxed);
}
