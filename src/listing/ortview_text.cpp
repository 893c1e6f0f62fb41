// ortview_text.cpp: Ortview's listing text (and the extractor's entry
// lines away from a terminal), gathered in run.listing_text and handed to
// the message printer in pieces of up to 64 KiB.
//
// A listing of a million entries would otherwise cost a write (and the
// printer's screen-size query) for every line.  The gathered text is
// handed over before any other message is printed: during a pass the
// message hook is a wrapper that flushes first, so the order of all output
// is that of the calls, as if every piece had been printed at once.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "archive/names.h"
#include "listing/ortview.h"

// Room kept for one entry name: 4,095 bytes, each shown in at most four
// (a control in its visible form), and the two bytes the display filter
// keeps free after a name it shows in full.
constexpr size_t NAME_ROOM = VISIBLE_FORM_EXPANSION * (ENTRY_NAME_SIZE - 1) + 2;

void listing_text_flush() {
    if (run.listing_length == 0)
        return;
    size_t length = run.listing_length;
    run.listing_length = 0;
    MessageHook hook = run.listing_next_hook != nullptr ? run.listing_next_hook : run.message_hook;
    hook(&run, reinterpret_cast<unsigned char *>(run.listing_text), length, 0);
}

// flushing_hook: the message hook during a pass; the gathered text goes
// out before the message.
static int flushing_hook(RunState *state, unsigned char *text, size_t length, unsigned flags) {
    listing_text_flush();
    return state->listing_next_hook(state, text, length, flags);
}

void listing_text_begin() {
    run.listing_length = 0;
    if (run.message_hook == flushing_hook)
        return;
    run.listing_next_hook = run.message_hook;
    run.message_hook = flushing_hook;
}

void listing_text_end() {
    listing_text_flush();
    if (run.message_hook == flushing_hook)
        run.message_hook = run.listing_next_hook;
    run.listing_next_hook = nullptr;
}

// listing_add: formats into the free room; a piece that does not fit is
// formatted again after a flush, and one longer than the whole buffer is
// cut there (no piece of Ortview comes near that).
void listing_add(const char *format, ...) {
    for (int attempt = 0; attempt < 2; attempt++) {
        size_t room = LISTING_TEXT_SIZE - run.listing_length;
        va_list args;
        va_start(args, format);
        int length = std::vsnprintf(run.listing_text + run.listing_length, room + 1, format, args);
        va_end(args);
        if (length < 0)
            return;
        if (static_cast<size_t>(length) <= room) {
            run.listing_length += static_cast<size_t>(length);
            return;
        }
        if (run.listing_length == 0) {
            run.listing_length = LISTING_TEXT_SIZE;
            return;
        }
        listing_text_flush();
    }
}

void listing_add_bytes(const char *text, size_t length) {
    while (length > 0) {
        size_t room = LISTING_TEXT_SIZE - run.listing_length;
        if (room == 0) {
            listing_text_flush();
            continue;
        }
        size_t piece = length < room ? length : room;
        std::memcpy(run.listing_text + run.listing_length, text, piece);
        run.listing_length += piece;
        text += piece;
        length -= piece;
    }
}

void listing_add_text(const char *text) { listing_add_bytes(text, std::strlen(text)); }

void listing_add_entry_name() {
    if (LISTING_TEXT_SIZE - run.listing_length < NAME_ROOM + 1)
        listing_text_flush();
    char *out = run.listing_text + run.listing_length;
    filter_name_for_display(work.entry_name, out, NAME_ROOM);
    run.listing_length += std::strlen(out);
    run.listing_text[run.listing_length++] = '\n';
}
