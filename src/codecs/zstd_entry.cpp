// zstd_entry.cpp: the Zstandard method (93) through libzstd's streaming
// decoder.  The member's data are one or more Zstandard frames (RFC 8878),
// skippable frames included, one after the other up to the end of the
// entry's compressed bytes; each frame may or may not state its content
// size and carry a checksum, which libzstd verifies.
//
// Memory.  Before a frame is decoded its header is read and its window
// size compared with DECODER_MEMORY_LIMIT, so that a frame asking for
// more is refused before libzstd allocates its window; the decoder's own
// window limit is set to the same bound as a second guard.
//
// State.  One ZSTD_DCtx lives in work.zstd_decoder from the first such
// member to the end of the run (libzstd keeps its buffers when the next
// frame fits them).  Everything else is local to one call.  The decoder
// reads spans of the input buffer (refilled by the byte fetch's refill)
// and writes straight into output_window, handing each full window off.

#include <zstd.h>
#include <zstd_errors.h>

#include "archive/archive.h"
#include "core/run_state.h"
#include "codecs/codecs.h"
#include "codecs/decoder_budget.h"
#include "codecs/library_input.h"

namespace {

// What the decoder holds beside its window: its block buffers and state.
constexpr uint64_t ZSTD_STATE_ALLOWANCE = uint64_t{1} << 18;
// The window limit as a power of two for ZSTD_d_windowLogMax.
constexpr int WINDOW_LOG_LIMIT = 27;
static_assert(uint64_t{1} << WINDOW_LOG_LIMIT == DECODER_MEMORY_LIMIT);
// A frame header is at most this long (magic number included).
constexpr size_t FRAME_HEADER_MOST = 18;

// decoder_context: the run's decoder, made on first use and reset for a
// new member; null when memory is short.
ZSTD_DCtx *decoder_context() {
    if (work.zstd_decoder == nullptr) {
        ZSTD_DCtx *made = ZSTD_createDCtx();
        if (made == nullptr)
            return nullptr;
        if (ZSTD_isError(ZSTD_DCtx_setParameter(made, ZSTD_d_windowLogMax, WINDOW_LOG_LIMIT))) {
            ZSTD_freeDCtx(made);
            return nullptr;
        }
        work.zstd_decoder = made;
    }
    ZSTD_DCtx *context = static_cast<ZSTD_DCtx *>(work.zstd_decoder);
    ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
    return context;
}

// Frame magic numbers: a Zstandard frame, and the sixteen skippable ones
// (low four bits free).
constexpr uint32_t FRAME_MAGIC = 0xFD2FB528;
constexpr uint32_t SKIPPABLE_MAGIC = 0x184D2A50;
constexpr uint32_t SKIPPABLE_MASK = 0xFFFFFFF0;
// Magic number and frame header descriptor byte.
constexpr size_t FRAME_HEADER_LEAST = 5;

uint64_t get_le(const unsigned char *bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = count; i > 0; i--)
        value = value << 8 | bytes[i - 1];
    return value;
}

// read_frame_window: reads the window size of the frame header at bytes
// (count bytes available), as RFC 8878 section 3.1.1.1 lays it out: a
// window descriptor byte (exponent and mantissa), or for a single-segment
// frame the content size, which then is the window.  Returns 0 with the
// size in *window (0 for a skippable frame), 1 with the header's length in
// *length when count is short of it, 2 for an invalid header.  Untrusted:
// the bytes.
int read_frame_window(const unsigned char *bytes, size_t count, uint64_t *window,
                      size_t *length) {
    if (count < FRAME_HEADER_LEAST) {
        *length = FRAME_HEADER_LEAST;
        return 1;
    }
    uint32_t magic = static_cast<uint32_t>(get_le(bytes, 4));
    if ((magic & SKIPPABLE_MASK) == SKIPPABLE_MAGIC) {
        *window = 0;
        return 0;
    }
    if (magic != FRAME_MAGIC)
        return 2;
    unsigned descriptor = bytes[4];
    // Bit 3 is reserved and must be zero.
    if (descriptor & 0x08)
        return 2;
    static const size_t DICT_ID_BYTES[4] = {0, 1, 2, 4};
    static const size_t CONTENT_SIZE_BYTES[4] = {0, 2, 4, 8};
    bool single_segment = (descriptor >> 5) & 1;
    size_t dict_id_bytes = DICT_ID_BYTES[descriptor & 3];
    size_t size_bytes = CONTENT_SIZE_BYTES[descriptor >> 6];
    if (size_bytes == 0 && single_segment)
        size_bytes = 1;
    size_t header = FRAME_HEADER_LEAST + (single_segment ? 0 : 1) + dict_id_bytes + size_bytes;
    if (count < header) {
        *length = header;
        return 1;
    }
    if (!single_segment) {
        unsigned exponent = bytes[5] >> 3;
        unsigned mantissa = bytes[5] & 7;
        uint64_t base = uint64_t{1} << (10 + exponent);
        *window = base + (base >> 3) * mantissa;
        return 0;
    }
    const unsigned char *size_field = bytes + FRAME_HEADER_LEAST + dict_id_bytes;
    *window = get_le(size_field, size_bytes) + (size_bytes == 2 ? 256 : 0);
    return 0;
}

// A frame header being gathered when it straddles two input blocks.
struct FrameHead {
    unsigned char bytes[FRAME_HEADER_MOST];
    size_t count;
};

// check_frame_window: looks at the header of the frame that starts at the
// input position, taking the bytes into head when the buffer holds only
// part of it.  Returns 0 when the frame may be decoded (head->count bytes
// of it are then in head, to be given to the decoder first), 2 when the
// header is invalid or cut short, DECODE_TOO_LARGE (the window size in
// decoder_memory_need) when its window is over the limit.
int check_frame_window(FrameHead *head) {
    uint64_t window = 0;
    size_t wanted = 0;
    head->count = 0;
    int status = read_frame_window(work.input_ptr, static_cast<size_t>(work.input_count), &window,
                                   &wanted);
    // Gather a header the buffer holds only part of from the next blocks.
    while (status == 1) {
        while (head->count < wanted && work.input_count > 0) {
            head->bytes[head->count++] = *work.input_ptr;
            consume_library_input(1);
        }
        if (head->count < wanted) {
            if (!refill_library_input())
                return 2;
            continue;
        }
        status = read_frame_window(head->bytes, head->count, &window, &wanted);
    }
    if (status != 0)
        return 2;
    if (window > DECODER_MEMORY_LIMIT) {
        work.decoder_memory_need = window;
        return DECODE_TOO_LARGE;
    }
    // The window and the decoder's block buffers.
    if (!budget_hold(window + ZSTD_STATE_ALLOWANCE))
        return 3;
    return 0;
}

// decode_span: gives the decoder the bytes of input, handing off every
// window it fills, until they are all taken and the decoder has nothing
// more to write for them.  *left receives the decoder's hint (0 at the end
// of a frame).  Returns 0, 2 invalid data, 3 out of memory,
// DECODE_TOO_LARGE, or a hand-off result.
int decode_span(ZSTD_DCtx *context, ZSTD_inBuffer *input, ZSTD_outBuffer *output, size_t *left) {
    for (;;) {
        size_t hint = ZSTD_decompressStream(context, output, input);
        if (ZSTD_isError(hint)) {
            ZSTD_ErrorCode error = ZSTD_getErrorCode(hint);
            if (error == ZSTD_error_memory_allocation)
                return 3;
            if (error == ZSTD_error_frameParameter_windowTooLarge) {
                work.decoder_memory_need = DECODER_MEMORY_LIMIT + 1;
                return DECODE_TOO_LARGE;
            }
            return 2;
        }
        *left = hint;
        if (output->pos == output->size) {
            int handed = hand_off_window(output->pos);
            if (handed != 0)
                return handed;
            output->pos = 0;
            // A full window may leave more to write for the same input;
            // at a frame's end the next frame's header is checked first.
            if (hint == 0)
                return 0;
            continue;
        }
        if (input->pos == input->size || hint == 0)
            return 0;
    }
}

}  // namespace

// zstd_entry: method 93.  Returns 0, 2 for invalid data (a bad frame, a
// failed checksum, no frame at all, data ending inside a frame), 3 out of
// memory, DECODE_TOO_LARGE for a window over DECODER_MEMORY_LIMIT (its
// size in decoder_memory_need), or a hand-off result.  Untrusted: every
// frame.
int zstd_entry() {
    ZSTD_DCtx *context = decoder_context();
    if (context == nullptr)
        return 3;
    ZSTD_outBuffer output = {work.output_window, WINDOW_SIZE, 0};
    bool frame_start = true;
    bool any_frame = false;
    size_t left = 0;
    for (;;) {
        if (work.input_count <= 0 && !refill_library_input())
            break;
        if (frame_start) {
            FrameHead head;
            int checked = check_frame_window(&head);
            if (checked != 0)
                return checked;
            frame_start = false;
            any_frame = true;
            if (head.count > 0) {
                ZSTD_inBuffer gathered = {head.bytes, head.count, 0};
                int result = decode_span(context, &gathered, &output, &left);
                if (result != 0)
                    return result;
            }
            if (work.input_count <= 0)
                continue;
        }
        ZSTD_inBuffer input = {work.input_ptr, static_cast<size_t>(work.input_count), 0};
        int result = decode_span(context, &input, &output, &left);
        consume_library_input(input.pos);
        if (result != 0)
            return result;
        // The decoder stops taking input at a frame's end; what follows is
        // the next frame.
        if (left == 0)
            frame_start = true;
    }
    // The data must end with a whole frame.
    if (!any_frame || !frame_start)
        return 2;
    return hand_off_window(output.pos);
}

// release_zstd_decoder: frees the run's decoder and its buffers.
void release_zstd_decoder() {
    ZSTD_freeDCtx(static_cast<ZSTD_DCtx *>(work.zstd_decoder));
    work.zstd_decoder = nullptr;
}
