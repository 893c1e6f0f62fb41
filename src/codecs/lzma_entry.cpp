// lzma_entry.cpp: the LZMA method (14, APPNOTE 5.8) and the XZ method (95,
// the .xz container of the XZ file format) through liblzma's streaming
// decoders.
//
// An LZMA member starts with a 4-byte header (the encoder's version, two
// bytes, and the size of the properties, two bytes, which must be 5), then
// the 5 property bytes of the LZMA stream: lc/lp/pb packed into one byte
// and the dictionary size, little-endian.  General-purpose bit 1 says the
// stream ends with an end-of-stream marker; without it the stream simply
// stops after the entry's uncompressed size (a marker right there is
// still accepted).  An XZ member is one or more whole .xz streams, which
// carry their own integrity checks; liblzma verifies those as well.
//
// State.  One lzma_stream lives in work.lzma_decoder from the first such
// member to the end of the run, so that liblzma can keep its dictionary
// buffer from member to member when the size stays the same.  Everything
// else is local to one call.  The decoder reads spans of the input buffer
// (refilled by the byte fetch's refill) and writes straight into
// output_window, handing each full window off.

#include <cstdlib>
#include <lzma.h>

#include "archive/archive.h"
#include "archive/zip_format.h"
#include "core/run_state.h"
#include "codecs/codecs.h"
#include "codecs/decoder_budget.h"
#include "codecs/library_input.h"

namespace {

constexpr unsigned LZMA_HEADER_SIZE = 4;
constexpr unsigned LZMA_PROPERTIES_SIZE = 5;
// The packed lc/lp/pb byte is (pb * 5 + lp) * 9 + lc with each at most
// 8, 4 and 4.
constexpr unsigned LZMA_PACKED_LIMIT = 9 * 5 * 5;
// What the XZ decoder may take beyond the dictionary: its own state and
// buffers, well under this.
constexpr uint64_t XZ_DECODER_OVERHEAD = uint64_t{1} << 20;

// stream_record: the run's lzma_stream, made on first use; null when
// memory is short.
lzma_stream *stream_record() {
    if (work.lzma_decoder == nullptr) {
        lzma_stream *made = static_cast<lzma_stream *>(std::malloc(sizeof(lzma_stream)));
        if (made == nullptr)
            return nullptr;
        const lzma_stream clean = LZMA_STREAM_INIT;
        *made = clean;
        work.lzma_decoder = made;
    }
    return static_cast<lzma_stream *>(work.lzma_decoder);
}

// decode_lzma_stream: runs the initialised decoder over the rest of the
// entry's data into output_window.  Returns 0 at the stream's end, 2 for
// invalid or missing data, 3 when liblzma is short of memory,
// DECODE_TOO_LARGE when the XZ decoder met a dictionary over the limit
// (its memory need in decoder_memory_need), or a hand-off result.
int decode_lzma_stream(lzma_stream *stream) {
    bool input_end = false;
    stream->next_out = work.output_window;
    stream->avail_out = WINDOW_SIZE;
    for (;;) {
        if (!input_end && work.input_count <= 0)
            input_end = !refill_library_input();
        stream->next_in = work.input_ptr;
        stream->avail_in = input_end ? 0 : static_cast<size_t>(work.input_count);
        lzma_ret status = lzma_code(stream, input_end ? LZMA_FINISH : LZMA_RUN);
        consume_library_input(static_cast<size_t>(stream->next_in - work.input_ptr));
        if (status != LZMA_OK && status != LZMA_STREAM_END) {
            if (status == LZMA_MEM_ERROR)
                return 3;
            if (status == LZMA_MEMLIMIT_ERROR) {
                // The XZ decoder starts with the memory its thread holds
                // and asks for more at a block that needs it: granted up
                // to the limit, out of the budget.
                uint64_t need = lzma_memusage(stream);
                if (need <= DECODER_MEMORY_LIMIT + XZ_DECODER_OVERHEAD) {
                    if (!budget_hold(need))
                        return 3;
                    if (lzma_memlimit_set(stream, need) == LZMA_OK)
                        continue;
                }
                // The whole MiB are the dictionary's; the rest is state.
                work.decoder_memory_need = need & ~((uint64_t{1} << 20) - 1);
                return DECODE_TOO_LARGE;
            }
            // Data, format and options errors, and no progress possible
            // (LZMA_BUF_ERROR: the data ended early).
            return 2;
        }
        if (stream->avail_out == 0 || status == LZMA_STREAM_END) {
            int handed = hand_off_window(WINDOW_SIZE - stream->avail_out);
            if (handed != 0)
                return handed;
            stream->next_out = work.output_window;
            stream->avail_out = WINDOW_SIZE;
            if (status == LZMA_STREAM_END)
                return 0;
        }
    }
}

}  // namespace

// lzma_entry: method 14.  Returns 0, 2 for invalid data (also a header
// that is short or names other than 5 property bytes, and properties
// liblzma does not take: lc + lp above 4), 3 out of memory,
// DECODE_TOO_LARGE for a dictionary over DECODER_MEMORY_LIMIT (the size
// in decoder_memory_need), or a hand-off result.  Untrusted: the header,
// the properties and the stream; the uncompressed size of the local
// header ends a stream without its end marker.
int lzma_entry() {
    unsigned char header[LZMA_HEADER_SIZE + LZMA_PROPERTIES_SIZE];
    for (unsigned char &byte : header) {
        int value = fetch_input_byte();
        if (value < 0)
            return 2;
        byte = static_cast<unsigned char>(value);
    }
    unsigned properties_size = header[2] | static_cast<unsigned>(header[3]) << 8;
    if (properties_size != LZMA_PROPERTIES_SIZE)
        return 2;
    const unsigned char *properties = header + LZMA_HEADER_SIZE;
    if (properties[0] >= LZMA_PACKED_LIMIT)
        return 2;
    uint32_t dict_size = properties[1] | static_cast<uint32_t>(properties[2]) << 8 |
                         static_cast<uint32_t>(properties[3]) << 16 |
                         static_cast<uint32_t>(properties[4]) << 24;
    // The dictionary is the decoder's memory: refuse before allocating.
    if (dict_size > DECODER_MEMORY_LIMIT) {
        work.decoder_memory_need = dict_size;
        return DECODE_TOO_LARGE;
    }

    lzma_options_lzma options{};
    options.dict_size = dict_size;
    options.lc = properties[0] % 9u;
    options.lp = properties[0] / 9u % 5u;
    options.pb = properties[0] / 45u;
    if (work.local_header.general_flags & FLAG_LZMA_END_MARKER) {
        // The marker ends the stream; the size is not needed.
        lzma_set_ext_size(options, UINT64_MAX);
    } else {
        options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        lzma_set_ext_size(options, work.local_header.uncompressed_size);
    }
    const lzma_filter filters[] = {
        {LZMA_FILTER_LZMA1EXT, &options},
        {LZMA_VLI_UNKNOWN, nullptr},
    };
    lzma_stream *stream = stream_record();
    if (stream == nullptr)
        return 3;
    if (!budget_hold(dict_size + XZ_DECODER_OVERHEAD))
        return 3;
    lzma_ret status = lzma_raw_decoder(stream, filters);
    if (status == LZMA_MEM_ERROR)
        return 3;
    if (status != LZMA_OK)
        return 2;
    return decode_lzma_stream(stream);
}

// xz_entry: method 95.  Returns 0, 2 for invalid data (also a failed
// integrity check of the .xz stream and data after its end), 3 out of
// memory, DECODE_TOO_LARGE for a dictionary over DECODER_MEMORY_LIMIT (in
// decoder_memory_need), or a hand-off result.  Untrusted: the stream.
int xz_entry() {
    lzma_stream *stream = stream_record();
    if (stream == nullptr)
        return 3;
    uint64_t start_limit = work.decoder_memory_held > XZ_DECODER_OVERHEAD ? work.decoder_memory_held
                                                                           : XZ_DECODER_OVERHEAD;
    lzma_ret status = lzma_stream_decoder(stream, start_limit, LZMA_CONCATENATED);
    if (status == LZMA_MEM_ERROR)
        return 3;
    if (status != LZMA_OK)
        return 2;
    return decode_lzma_stream(stream);
}

// release_lzma_decoder: frees the run's lzma_stream and what liblzma holds.
void release_lzma_decoder() {
    lzma_stream *stream = static_cast<lzma_stream *>(work.lzma_decoder);
    if (stream == nullptr)
        return;
    lzma_end(stream);
    std::free(stream);
    work.lzma_decoder = nullptr;
}
