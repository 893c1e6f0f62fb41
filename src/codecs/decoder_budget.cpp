// decoder_budget.cpp: see decoder_budget.h.

#include "codecs/decoder_budget.h"

#include <condition_variable>
#include <mutex>

#include "core/run_state.h"

namespace {

// Never destroyed: the process may end while workers wait on them.
std::mutex &budget_lock = *new std::mutex;
std::condition_variable &budget_changed = *new std::condition_variable;
bool enabled;
uint64_t held_bytes;        // by all threads
const void *first_member;   // the cancel flag of the first member in flight

}  // namespace

void budget_enable(bool on) {
    std::lock_guard<std::mutex> hold(budget_lock);
    enabled = on;
}

bool budget_hold(uint64_t bytes) {
    std::unique_lock<std::mutex> hold(budget_lock);
    // With the budget off, the amount is noted for this thread only and held_bytes does not grow.
    if (!enabled) {
        work.decoder_memory_held = bytes;
        return true;
    }
    if (bytes <= work.decoder_memory_held)
        return true;
    // bytes is a new total, so only the growth is charged: going from 64 MiB to 100 MiB adds 36
    // MiB.
    uint64_t more = bytes - work.decoder_memory_held;
    // The first member passes even without room, so held_bytes can exceed DECODER_BUDGET_BYTES.
    budget_changed.wait(hold, [more] {
        return work_cancelled() || held_bytes + more <= DECODER_BUDGET_BYTES ||
               work.cancel_flag == first_member || work.cancel_flag == nullptr;
    });
    if (work_cancelled())
        return false;
    held_bytes += more;
    work.decoder_memory_held = bytes;
    return true;
}

void budget_release() {
    std::lock_guard<std::mutex> hold(budget_lock);
    if (enabled) {
        // An amount noted while the budget was off is not in held_bytes; stopping at zero keeps
        // the unsigned total from wrapping.
        held_bytes -= work.decoder_memory_held < held_bytes ? work.decoder_memory_held : held_bytes;
        // Waiters need different amounts, so all of them test again.
        budget_changed.notify_all();
    }
    work.decoder_memory_held = 0;
}

void budget_set_first(const void *member) {
    std::lock_guard<std::mutex> hold(budget_lock);
    // Changed under the lock so that a waiter between its test and its sleep cannot miss the
    // wake-up.
    first_member = member;
    budget_changed.notify_all();
}
