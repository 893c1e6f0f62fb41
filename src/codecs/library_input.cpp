// library_input.cpp: input and output steps shared by the decompressors
// that run a library's stream decoder (LZMA, XZ, Zstandard).  They hand
// the library whole spans of the archive input buffer instead of single
// bytes, and let it write straight into output_window.
//
// The refill is the byte fetch's own (next_input_byte): it limits the
// buffer to the entry and decrypts the bytes of an encrypted entry as they
// come in, so these decoders see plain data exactly as the byte-at-a-time
// decoders do.

#include "archive/archive.h"
#include "core/run_state.h"
#include "codecs/codecs.h"
#include "codecs/library_input.h"

// refill_library_input: makes input_ptr/input_count hold the next bytes of
// the entry's data.  Returns true when at least one byte is there, false
// at the end of the entry's data (or in memory mode, whose input was all
// placed in the buffer beforehand).  The byte the refill returns is put
// back: it still lies in the buffer just before input_ptr.
bool refill_library_input() {
    if (work.input_count > 0)
        return true;
    if (next_input_byte() < 0)
        return false;
    work.input_ptr -= 1;
    work.input_count += 1;
    return true;
}

// consume_library_input: the library took used bytes from input_ptr.
void consume_library_input(size_t used) {
    work.input_ptr += used;
    work.input_count -= static_cast<int>(used);
}
