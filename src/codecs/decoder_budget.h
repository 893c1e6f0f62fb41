// decoder_budget.h: one budget for the large memory of the library
// decoders (LZMA and XZ dictionaries, Zstandard windows, PPMd models)
// while several threads decode at once.
//
// Each thread's decoders hold work.decoder_memory_held bytes of the
// budget.  Before a decoder takes more, budget_hold waits until the budget
// has room, so that many workers never hold many large dictionaries at
// once; the oldest member in flight (budget_set_first) never waits, so
// that the members before a waiting one always finish and give theirs
// back.  A member's own limit (DECODER_MEMORY_LIMIT) is checked before and
// stays.  While no batch is shared the budget is off and holds nothing.
#pragma once

#include <cstdint>

// The budget's size (256 MiB).
constexpr uint64_t DECODER_BUDGET_BYTES = uint64_t{256} << 20;

// Turns the budget on (members are decoded on several threads) or off.
void budget_enable(bool on);
// This thread's decoders are to hold bytes in all.  Waits for room unless
// this thread's member is the first in flight; false when the member is
// being undone meanwhile (nothing more is held then).
bool budget_hold(uint64_t bytes);
// This thread's decoders hold nothing more (they were freed).
void budget_release();
// The member that is first in flight now, by its undo flag (see
// work.cancel_flag); waiters are woken, also to see an undo.
void budget_set_first(const void *member);
