// engine.h: the parallel engine of the extract/test loop.  The design is
// told in docs/DESIGN.md; in short:
//
// The main thread visits the members of a batch in archive order and makes
// every decision as a single thread would: the local header, the password,
// the output path and the overwrite decision, the questions.  The work on
// a member's data (reading, decrypting, decoding, checking, writing its
// file) is its order: either the main thread carries it out at once, or a
// worker thread does while the main thread goes on to the next member.
// Every text a member's decisions and data produce is held in the
// member's log; members retire strictly in archive order, and retiring one
// prints its log and applies its results (the level, the symbolic link,
// the overlap account, a stop).  When a retiring member ends the batch or
// the run, the members after it are undone: their new files and the
// directories their decisions made are removed, their texts dropped, and
// the loop's counters put back, so that what is left is what one thread
// leaves.  With no worker thread (ORTEX_THREADS=1, or a batch too small
// to share out) every order is carried out at once and every member
// retires before the next one starts: the single thread is the special
// case of the same loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/records.h"

struct LoopCounters;

// ---- Settings of the run ----

// Reads ORTEX_THREADS, ORTEX_PARALLEL_FROM and ORTEX_ENGINE_HOLD once.
void configure_engine();
// Whether the members of a batch of count entries with compressed_bytes
// of data in all go to worker threads (the workers are started on the
// first such batch; never for -c/-p or an archive read from a stream).
bool engine_shares_batch(int count, uint64_t compressed_bytes);
// Stops and joins the workers (end of run).
void stop_engine();

// ---- The members of a batch, for the extract loop ----

// What the loop keeps of its own state per member, put back when the
// member is undone.
struct LoopCounters {
    unsigned long processed;
    unsigned long bad_passwords;
};

// How a batch's visit stands after a member retired.
enum : int {
    TURN_GO_ON = 0,     // go on with the next member
    TURN_END_BATCH = 1, // a member ended the batch (level set)
    TURN_STOP_RUN = 2,  // the user stopped the run after a write error
    TURN_AGAIN = 3,     // members from resume_member() on are to be visited again
};

// Starts the visit of a batch of count entries whose level stands at level.
void start_batch(int level, int count);
// Starts member index of the batch: its decisions follow, held back in
// its log while earlier members are in flight.  *level is the level its
// decisions raise or set (see set_level); counters are the loop's.
void open_member(int index, const LoopCounters &counters);
// The decisions of the open member ended without data work (skipped,
// a directory made, a bad password): it retires in its turn with its
// texts and decision level.  Returns how the batch stands.
int close_member_without_data(int decision_level, bool ends_batch);
// The decisions of the open member let its data be worked on: carried
// out now on this thread, or handed to a worker when the batch is shared
// and the member may run ahead (a test, or a new file the decisions made:
// output_claimed).  Returns how the batch stands.
int close_member_with_data(int decision_level, bool may_run_ahead);
// Retires every member still in flight, in order, and removes what undone
// members made.  Returns how the batch stands; *batch_level gets the level
// of the batch, and *counters (the loop's as they stand) are put back to
// their values before the first member undone, if any.
int finish_batch(int *batch_level, LoopCounters *counters);
// True while the open member was undone by a member before it (its
// decisions are to end at once, with nothing more done).
bool member_undone();
// After TURN_AGAIN: the index of the first member to visit again, and the
// loop's counters as they stood before it (*counters).  A member whose
// file could not be written while members after it were in flight (a
// full disk) has its data worked on again on its own, after the members
// after it were undone: they are visited again, so that each meets the
// disk as it would one at a time.
int resume_member(LoopCounters *counters);

// ---- Hooks for the decision steps ----

// The path prefix path[0..length) of the open member's output: when a
// member in flight writes a file there (or a file at a directory on the
// way), every member before the open one retires first.  False when that
// undid the open member.
bool wait_for_path(const char *path, size_t length);
// Before the open member's decisions make a directory or a file in the
// directory parent_fd: its times are noted, so that undoing the member
// can give them back (what was there before keeps its time).
void before_making_entry(int parent_fd);
// Notes a directory the open member's decisions made (path[0..length)),
// removed again if the member is undone.
void note_directory_made(const char *path, size_t length);

// ---- Hooks for the data work ----

// A worker's member met a write error (the disk-full question would
// come): its work stops here, and in its turn it is worked on again on
// the main thread, which asks then.
void write_failed_on_worker();
// Ends the process with status after a read error on a worker, in the
// member's turn (the members after it undone first).  Returns only when
// the member itself was undone meanwhile.  (A worker's work.exit_in_turn.)
void exit_from_worker(int status);
// on_worker_thread and work_cancelled: core/member_work.h.
