// window.cpp: the hand-off of produced windows, to the output or, in memory
// mode, into the caller's memory target.

#include <cstring>

#include "core/run_state.h"
#include "codecs/codecs.h"

// hand_off_window: passes the first n bytes of output_window on.  Normal
// mode: the result of flush_output (0 or 50 and above).  Memory mode: 50
// when fewer than n bytes of room are left (nothing copied), else copies
// them, advances memory_out_ptr, lowers memory_out_room, raises
// output_count and returns 0.
int hand_off_window(size_t n) {
    if (!work.output_to_memory)
        return flush_output(work.output_window, n, 0);
    if (work.memory_out_room < n)
        return RC_DISK;
    if (n > 0)
        std::memcpy(work.memory_out_ptr, work.output_window, n);
    work.memory_out_ptr += n;
    work.memory_out_room -= n;
    work.output_count += n;
    return 0;
}
