// release.cpp: the end of a run gives back every heap block the run still
// holds, in a fixed order, each pointer set to null afterwards.

#include <cstdlib>
#include <dirent.h>

#include "cli/cli.h"
#include "archive/names.h"
#include "core/run_state.h"
#include "codecs/codecs.h"
#include "extract/engine.h"
#include "extract/extract.h"

template <typename T> static void release(T *&pointer) {
    std::free(pointer);
    pointer = nullptr;
}

// release_run_resources: the inflate fixed tables, the library decoders,
// the extraction root and the path buffers, the CRC table, the password,
// the extra field, the output buffers, the stored-data buffer, the input buffer, the whole-name
// buffer, the name copies of the entry batch and the span list.  Safe to
// call more than once.
void release_run_resources() {
    stop_engine();
    free_inflate_fixed_tables();
    release_lzma_decoder();
    release_zstd_decoder();
    release_ppmd_model();
    release_path_buffers();
    release(run.crc_table);
    release_charset_converter();
    forget_passwords();
    release(work.extra_field);
    work.extra_field_size = 0;
    release(work.output_buffer2);
    release(work.output_buffer);
    release(work.stored_buffer);
    release(work.input_buffer);
    work.hold_area = nullptr;
    work.input_ptr = nullptr;
    release(run.full_name);
    run.full_name_size = 0;
    for (EntryInfo &entry : run.entries)
        if (entry.central_name_copy != nullptr)
            release(entry.central_name_copy);
    release(run.spans.spans);
    run.spans = {};
    if (run.wild_dir != nullptr) {
        closedir(run.wild_dir);
        run.wild_dir = nullptr;
    }
}
