// engine.cpp: the parallel engine of the extract/test loop (see engine.h
// and docs/DESIGN.md).
//
// Threads.  The main thread owns everything in `run` and the members in
// flight (the `flight` queue, in archive order).  A worker owns its own
// `work` and, while it runs it, the member it took.  The one lock guards
// the queue of members not yet taken and, for every member handed to a
// worker, its state (waiting, running, done).  A member's log and results
// are written by the thread doing its data work and read by the main
// thread only once the member is done; the lock orders the two.
//
// A member's life.  open_member: its decisions start; its texts go to its
// log while anything before it is in flight.  close_member_*: the
// decisions ended; the member either has no data to work on, or its data
// are worked on at once on the main thread (after everything before it
// retired: it replaces a file, it asked, the batch is not shared), or a
// worker takes its order.  retire_front: in archive order, its texts are
// printed and its results applied exactly as the one-thread loop applies
// them; a member that ends the batch or the run has every member after it
// undone.
//
// The level.  A decision step raises the batch's level or sets it (a few
// failures do, see set_level); the member's decisions run against a level
// of their own, starting at RC_OK, and the engine remembers whether one of
// them set it.  In its turn the member's level then replaces the batch's
// (set) or raises it, which is what the steps would have done in order.
//
// A full disk.  A worker whose write fails does not ask: it stops.  In
// its turn the members after it are undone (their files removed, which
// gives their space back), its own file is made anew, and its data are
// worked on again on the main thread, which meets the disk as one thread
// would and asks the question; the members after it are then visited
// again.

#include "extract/engine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sched.h>
#include <sys/resource.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/archive.h"
#include "codecs/codecs.h"
#include "codecs/decoder_budget.h"
#include "console/console.h"
#include "core/run_state.h"
#include "crypt/aes_zip.h"
#include "crypt/key_requests.h"
#include "extract/extract.h"
#include "extract/extract_internal.h"
#include "util/crc32_paths.h"
#include "util/util.h"

namespace {

// ---- Settings ----

constexpr int MOST_WORKERS = 32;
// Below this much compressed data a batch is not shared out: starting
// and feeding workers costs more than the work they would take over.
// Measured on deflated text (4 to 64 members, 15 processors): below about
// 300 KB one thread is faster (2 ms against 3 ms at 190 KB); from 600 KB
// on the workers win (3 ms against 4 to 5 ms), and more so after.
constexpr uint64_t DEFAULT_PARALLEL_FROM = uint64_t{512} << 10;
// Members in flight per worker, and at most: each holds a directory
// descriptor, often its open file, and its texts until its turn.
constexpr size_t FLIGHT_PER_WORKER = 4;
constexpr size_t MOST_IN_FLIGHT = 128;

struct Settings {
    bool read;
    int workers;             // worker threads to start; 0 for none
    uint64_t parallel_from;  // compressed bytes from which a batch is shared
    bool hold;               // retire only when the flight is full (tests)
    size_t most_in_flight;   // MOST_IN_FLIGHT, or fewer when descriptors are few
};
Settings settings;

// A number from the environment; fallback when unset, empty or not a
// number.
uint64_t environment_number(const char *name, uint64_t fallback) {
    const char *text = std::getenv(name);
    if (text == nullptr || *text < '0' || *text > '9')
        return fallback;
    char *end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return fallback;
    return value;
}

// The processors this process may run on, at most MOST_WORKERS.
int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int count = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    if (count < 1)
        count = 1;
    return count < MOST_WORKERS ? count : MOST_WORKERS;
}

// ---- Members ----

enum JobState : int { JOB_WAITING, JOB_RUNNING, JOB_ASKING, JOB_DONE };

// What a worker's `work` takes over from the main thread's to work on a
// member's data: the state its decisions left behind.  Kept whole until
// the member retires, so that its data can be worked on again.
struct MemberOrder {
    EntryInfo *entry;
    LocalHeader local_header;
    unsigned char *extra_field;  // the order's own
    unsigned extra_field_size;
    unsigned char block[INPUT_BUFFER_SIZE];
    long input_index;
    int input_count;
    long leftover_index;
    int leftover_count;
    off64 buffer_start_offset, read_offset, extra_bytes, compressed_left, compressed_used;
    int buffer_decrypted;
    uint32_t crypt_keys[3];
    unsigned char crypt_header[12];
    unsigned char aes_header[18];
    AesState *aes_state;         // the order's own, as it stood before the data
    int claimed_fd;              // the new file the decisions made, or -1; taken by the worker
    int output_walked;
    size_t output_leaf_offset;
    int absolute_new_name;
    int times_restore_ids;
    UnixTimes times;
    uint32_t ids[2];
    int record_format_ready, record_format;
};

// Run state a member's decisions may change, put back when it is undone.
struct RunSnapshot {
    int overwrite_mode;
    off64 extra_bytes, remembered_extra_bytes;
    int have_remembered_extra;
    int backslash_warned;
    int password_pending;
    int password_fixed;
    DirEntry *dir_list_head;
    unsigned long dir_list_count;
};

// What a directory's times were before the first member of the batch
// changed its entries (access and modification, as futimens takes them),
// and that member.  Undoing members gives them back when nothing kept
// changed it: a directory that only undone members wrote into keeps its
// time, while one a kept member wrote into has the time of that change,
// as with one thread.
struct DirTimes {
    bool known;
    int first;
    struct timespec times[2];
};

// A directory made by a member's decisions, and its parent's times.
struct MadeDirectory {
    std::string path;
    DirTimes parent;
    int member;
};

// A descriptor of an output directory, shared by the members in flight
// that write there (main thread only).
struct SharedDir {
    int fd;
    dev_t device;
    ino_t inode;
    int users;
};

struct MemberJob {
    int index;
    LoopCounters counters;    // the loop's, before this member
    RunSnapshot snapshot;
    char *central_name;       // the entry's central name copy, for a second visit
    int decision_level;
    bool level_set;
    bool has_data;
    bool ends_batch;
    bool on_worker;
    bool header_checked;      // its header offset passed the overlap check
    off64 header_offset;
    off64 span_start;
    std::string name;         // entry_name after the decisions
    bool path_held;           // name is in the set of paths in flight
    bool made_file;           // its decisions made a new file at name
    SharedDir *dir;           // that file's directory; null for none
    DirTimes file_parent;     // the new file's directory, before the file was made
    DirTimes next_parent;     // noted for the entry being made now
    std::vector<MadeDirectory> made_dirs;
    MemberOrder *order;
    MemberLog log;
    size_t decision_texts;    // bytes of the log its decisions wrote
    // Results of the data work.
    int result;
    bool data_passed;
    int disk_full;
    bool write_failed;        // a worker met a write error: to be worked on again
    off64 end_position;
    DeferredLink *pending_link;
    // Between the threads (under the lock).
    JobState state;
    std::atomic<bool> cancel;
    int exit_status;
    bool answered;
};

// ---- Engine state ----

// Made once and never destroyed: the process may end (exit) while
// workers still wait on them.
std::mutex &lock = *new std::mutex;
std::condition_variable &orders_ready = *new std::condition_variable;   // workers wait here
std::condition_variable &member_changed = *new std::condition_variable; // the main thread waits here
std::deque<MemberJob *> orders;         // handed to the workers, not taken yet
std::deque<KeyRequest *> key_orders;    // keys to derive ahead, taken first
std::atomic<int> queued;                // orders and keys queued, for a worker's look
// Small members go to the workers in groups: the main thread stages their
// orders and hands them over together once they hold GROUP_BYTES of
// compressed data or GROUP_COUNT members, or before it waits; a worker
// takes up to a group at a time.  One wake-up then serves many members.
constexpr uint64_t GROUP_BYTES = 64 << 10;
constexpr size_t GROUP_COUNT = 32;
std::deque<MemberJob *> staged;         // main thread only
uint64_t staged_bytes;
void hand_over();
// How long an idle worker looks for the next order before it sleeps, and
// how many look at once.  A worker that stops looking takes the lock and
// sees what was queued before it did; what is queued after, the main
// thread wakes it for.
constexpr int WORKER_SPINS = 4000;
constexpr int MOST_SPINNING = 2;
std::atomic<int> spinning;

inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
bool stopping;
std::vector<std::thread> &workers = *new std::vector<std::thread>;

// Main thread only.
std::deque<MemberJob *> flight;          // members closed and not retired, in order
MemberJob *open_job;                     // the member whose decisions are under way
bool open_undone;                        // ... undone by a member before it
bool batch_shared;
int batch_level;
int batch_state;
bool counters_put_back;
LoopCounters put_back_counters;
RunSnapshot put_back_state;              // the run as it stood before the first member undone
int resume_index;
bool again_pending;                      // the front member is to be worked on again
bool retiring;                           // the front member's texts are being printed
std::unordered_set<std::string> paths_in_flight;
std::vector<MadeDirectory> dirs_to_remove; // made by undone members, oldest first
int batch_count;                         // entries of the batch
int keys_asked_until;                    // entries before this one had their keys asked for

// The worker's member (worker threads only).
__thread MemberJob *worker_job;
// The members of the group the worker took after worker_job, not begun
// yet (see give_back_group).
__thread MemberJob **group_rest;
__thread size_t group_rest_count;

// give_back_group: the members this worker took after its member and has
// not begun go back to the front of the queue (the lock held), because
// the worker is about to wait for the main thread: another worker may
// take them, or an undo find them there.
void give_back_group() {
    if (group_rest_count == 0)
        return;
    for (size_t i = group_rest_count; i-- > 0;) {
        group_rest[i]->state = JOB_WAITING;
        orders.push_front(group_rest[i]);
    }
    queued.fetch_add(static_cast<int>(group_rest_count), std::memory_order_relaxed);
    group_rest_count = 0;
    orders_ready.notify_all();
}

size_t flight_limit() {
    size_t limit = FLIGHT_PER_WORKER * static_cast<size_t>(settings.workers);
    return limit < settings.most_in_flight ? limit : settings.most_in_flight;
}

RunSnapshot take_snapshot() {
    RunSnapshot s;
    s.overwrite_mode = run.overwrite_mode;
    s.extra_bytes = work.extra_bytes;
    s.remembered_extra_bytes = run.remembered_extra_bytes;
    s.have_remembered_extra = run.have_remembered_extra;
    s.backslash_warned = run.backslash_warned;
    s.password_pending = run.password_pending;
    s.password_fixed = run.password_fixed;
    s.dir_list_head = run.dir_list_head;
    s.dir_list_count = run.dir_list_count;
    return s;
}

void put_back_snapshot(const RunSnapshot &s) {
    run.overwrite_mode = s.overwrite_mode;
    work.extra_bytes = s.extra_bytes;
    run.remembered_extra_bytes = s.remembered_extra_bytes;
    run.have_remembered_extra = s.have_remembered_extra;
    run.backslash_warned = s.backslash_warned;
    run.password_pending = s.password_pending;
    run.password_fixed = s.password_fixed;
    // The directories recorded since are forgotten: they are being removed.
    while (run.dir_list_head != s.dir_list_head && run.dir_list_head != nullptr) {
        DirEntry *dir = run.dir_list_head;
        run.dir_list_head = dir->next;
        std::free(dir);
    }
    run.dir_list_count = s.dir_list_count;
}

void free_order(MemberOrder *order) {
    if (order == nullptr)
        return;
    std::free(order->extra_field);
    free_aes_state(&order->aes_state);
    if (order->claimed_fd >= 0)
        close(order->claimed_fd);
    explicit_bzero(order, sizeof *order);
    delete order;
}

// The directories whose entries members of the batch changed, by device
// and inode, with their times before the first of them.
struct DirKey {
    dev_t device;
    ino_t inode;
    bool operator==(const DirKey &other) const { return device == other.device && inode == other.inode; }
};
struct DirKeyHash {
    size_t operator()(const DirKey &k) const { return std::hash<uint64_t>()(k.inode * 31 + k.device); }
};
std::unordered_map<DirKey, DirTimes, DirKeyHash> first_touches;

// first_to_touch: whether undoing member gives the directory its times
// back: the first member to change it was this one (all after it are
// undone with it).
bool first_to_touch(const DirTimes &noted, int member) { return noted.known && noted.first >= member; }

// forget_touches_from: members from index on are undone: the directories
// they were first to change are looked at anew when changed again.
void forget_touches_from(int index) {
    for (auto it = first_touches.begin(); it != first_touches.end();)
        it = it->second.first >= index ? first_touches.erase(it) : std::next(it);
}

// The last directory shared, kept for the members that follow into it.
SharedDir *last_dir;

void release_dir(SharedDir *dir) {
    if (dir == nullptr || --dir->users > 0 || dir == last_dir)
        return;
    close(dir->fd);
    delete dir;
}

// share_output_dir: the directory the walk has reached, for a member in
// flight: one descriptor serves every member into the same directory.
SharedDir *share_output_dir() {
    dev_t device;
    ino_t inode;
    if (!walk_current_identity(&device, &inode))
        return nullptr;
    if (last_dir != nullptr && last_dir->device == device && last_dir->inode == inode) {
        last_dir->users++;
        return last_dir;
    }
    int fd = fcntl(walk_current_fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    SharedDir *old = last_dir;
    last_dir = new SharedDir{fd, device, inode, 1};
    if (old != nullptr && old->users == 0) {
        close(old->fd);
        delete old;
    }
    return last_dir;
}

void forget_last_dir() {
    SharedDir *old = last_dir;
    last_dir = nullptr;
    if (old != nullptr && old->users == 0) {
        close(old->fd);
        delete old;
    }
}

// Member records are kept for the next members: one is taken and given
// back per member, which one thread must not pay for in allocations.
constexpr size_t SPARE_JOBS = 256;
std::vector<MemberJob *> &spare_jobs = *new std::vector<MemberJob *>;

// new_job: a member record, every field in its start state (a spare's log
// keeps its memory).
MemberJob *new_job() {
    if (spare_jobs.empty())
        return new MemberJob();
    MemberJob *job = spare_jobs.back();
    spare_jobs.pop_back();
    return job;
}

void free_job(MemberJob *job) {
    if (job->path_held)
        paths_in_flight.erase(job->name);
    release_dir(job->dir);
    free_order(job->order);
    std::free(job->pending_link);
    std::free(job->central_name);
    if (spare_jobs.size() >= SPARE_JOBS) {
        clear_log(&job->log);
        delete job;
        return;
    }
    // Back to the start state of a new record.
    job->central_name = nullptr;
    job->decision_level = 0;
    job->level_set = job->has_data = job->ends_batch = job->on_worker = false;
    job->header_checked = false;
    job->header_offset = job->span_start = 0;
    job->name.clear();
    job->path_held = job->made_file = false;
    job->dir = nullptr;
    job->file_parent = job->next_parent = DirTimes{};
    job->made_dirs.clear();
    job->order = nullptr;
    job->log.length = job->log.replayed = 0;
    job->log.dropped = job->log.failed = 0;
    job->decision_texts = 0;
    job->result = 0;
    job->data_passed = job->write_failed = false;
    job->disk_full = 0;
    job->end_position = 0;
    job->pending_link = nullptr;
    job->state = JOB_DONE;
    job->cancel.store(false, std::memory_order_relaxed);
    job->exit_status = 0;
    job->answered = false;
    spare_jobs.push_back(job);
}

// The directory and name of the member's new file.
int file_dir(const MemberJob *job) {
    if (!job->order->output_walked)
        return AT_FDCWD;
    return job->dir != nullptr ? job->dir->fd : -1;
}
const char *file_leaf(const MemberJob *job) {
    return job->name.c_str() + (job->order->output_walked ? job->order->output_leaf_offset : 0);
}

// ---- Orders ----

// save_order: what the main thread's work holds for the member's data,
// into a new order.  The new file's stream and the AES state move to it.
MemberOrder *save_order() {
    MemberOrder *o = new MemberOrder;
    o->entry = work.current_entry;
    o->local_header = work.local_header;
    o->extra_field = nullptr;
    o->extra_field_size = 0;
    if (work.extra_field != nullptr && work.extra_field_size > 0) {
        o->extra_field = static_cast<unsigned char *>(std::malloc(work.extra_field_size));
        if (o->extra_field != nullptr) {
            std::memcpy(o->extra_field, work.extra_field, work.extra_field_size);
            o->extra_field_size = work.extra_field_size;
        }
    }
    std::memcpy(o->block, work.input_buffer, INPUT_BUFFER_SIZE);
    o->input_index = work.input_ptr - work.input_buffer;
    o->input_count = work.input_count;
    o->leftover_count = work.leftover_count;
    o->leftover_index = work.leftover_count > 0 ? work.leftover_ptr - work.input_buffer : 0;
    o->buffer_start_offset = work.buffer_start_offset;
    o->read_offset = work.read_offset;
    o->extra_bytes = work.extra_bytes;
    o->compressed_left = work.compressed_left;
    o->compressed_used = work.compressed_used;
    o->buffer_decrypted = work.buffer_decrypted;
    std::memcpy(o->crypt_keys, work.crypt_keys, sizeof o->crypt_keys);
    std::memcpy(o->crypt_header, work.crypt_header, sizeof o->crypt_header);
    std::memcpy(o->aes_header, work.aes_header, sizeof o->aes_header);
    o->aes_state = nullptr;
    if (work.current_entry->aes_strength != 0) {
        o->aes_state = work.aes_state;
        work.aes_state = nullptr;
    }
    o->claimed_fd = work.output_claimed ? work.claimed_fd : -1;
    work.output_claimed = 0;
    o->output_walked = work.output_walked;
    o->output_leaf_offset = work.output_leaf_offset;
    o->absolute_new_name = work.absolute_new_name;
    o->times_restore_ids = 0;
    std::memset(&o->times, 0, sizeof o->times);
    o->ids[0] = o->ids[1] = 0;
    // The zone rules are learned by the main thread only.
    if (!run.opt.test_mode)
        o->times_restore_ids = entry_file_times(&o->times, o->ids) ? 1 : 0;
    o->record_format_ready = work.record_format_ready;
    o->record_format = work.record_format;
    return o;
}

// load_order: this thread's work takes a copy of the member's order (the
// new file's stream itself); output_dir is the file's directory.
void load_order(MemberJob *job, int output_dir) {
    MemberOrder *o = job->order;
    work.current_entry = o->entry;
    std::memcpy(work.entry_name, job->name.c_str(), job->name.size() + 1);
    work.local_header = o->local_header;
    std::free(work.extra_field);
    work.extra_field = nullptr;
    work.extra_field_size = 0;
    if (o->extra_field != nullptr) {
        work.extra_field = static_cast<unsigned char *>(std::malloc(o->extra_field_size));
        if (work.extra_field != nullptr) {
            std::memcpy(work.extra_field, o->extra_field, o->extra_field_size);
            work.extra_field_size = o->extra_field_size;
        }
    }
    std::memcpy(work.input_buffer, o->block, INPUT_BUFFER_SIZE);
    work.input_ptr = work.input_buffer + o->input_index;
    work.input_count = o->input_count;
    work.leftover_count = o->leftover_count;
    work.leftover_ptr = work.input_buffer + o->leftover_index;
    work.buffer_start_offset = o->buffer_start_offset;
    work.read_offset = o->read_offset;
    work.extra_bytes = o->extra_bytes;
    work.compressed_left = o->compressed_left;
    work.compressed_used = o->compressed_used;
    work.buffer_decrypted = o->buffer_decrypted;
    std::memcpy(work.crypt_keys, o->crypt_keys, sizeof work.crypt_keys);
    std::memcpy(work.crypt_header, o->crypt_header, sizeof work.crypt_header);
    std::memcpy(work.aes_header, o->aes_header, sizeof work.aes_header);
    free_aes_state(&work.aes_state);
    work.aes_state = copy_aes_state(o->aes_state);
    work.output_stream = nullptr;
    work.claimed_fd = o->claimed_fd;
    work.output_claimed = o->claimed_fd >= 0;
    o->claimed_fd = -1;
    work.output_path_free = 0;
    work.output_walked = o->output_walked;
    work.output_leaf_offset = o->output_leaf_offset;
    work.own_output_dir = 1;
    work.output_dir = output_dir;
    work.absolute_new_name = o->absolute_new_name;
    work.times_known = 1;
    work.times_restore_ids = o->times_restore_ids;
    work.known_times = o->times;
    work.known_ids[0] = o->ids[0];
    work.known_ids[1] = o->ids[1];
    work.record_format_ready = o->record_format_ready;
    work.record_format = o->record_format;
}

// work_on_data: this thread works on the member's data (its order loaded).
void work_on_data(MemberJob *job) {
    work.disk_full = 0;
    bool passed = false;
    job->result = extract_member(&passed);
    job->data_passed = passed;
    job->disk_full = work.disk_full;
    job->end_position = work.buffer_start_offset + (work.input_ptr - work.input_buffer);
    job->pending_link = work.pending_link;
    work.pending_link = nullptr;
}

// unload_order: what the member leaves in this thread's work is gone.
void unload_order() {
    explicit_bzero(work.crypt_keys, sizeof work.crypt_keys);
    free_aes_state(&work.aes_state);
    if (work.output_stream != nullptr) {
        std::fclose(work.output_stream);
        work.output_stream = nullptr;
    }
    if (work.output_claimed)
        close(work.claimed_fd);
    work.output_claimed = 0;
    work.own_output_dir = 0;
    work.times_known = 0;
}

// ---- Workers ----

// A worker keeps its library decoders for the next member while they
// hold no more than its share of the budget; larger ones go back.
uint64_t kept_decoder_bytes() {
    return DECODER_BUDGET_BYTES / (2 * static_cast<uint64_t>(settings.workers));
}

void work_on_member(MemberJob *job) {
    worker_job = job;
    work.cancel_flag = &job->cancel;
    load_order(job, job->dir != nullptr ? job->dir->fd : -1);
    work.log = &job->log;
    work_on_data(job);
    work.log = nullptr;
    unload_order();
    if (work.decoder_memory_held > kept_decoder_bytes()) {
        release_lzma_decoder();
        release_zstd_decoder();
        release_ppmd_model();
        budget_release();
    }
    work.cancel_flag = nullptr;
    worker_job = nullptr;
}

// The buffers a worker's work needs before its first member, as the
// main thread's are made at start-up.
bool set_up_worker_buffers() {
    work.output_room = UINT64_MAX;
    return allocate_work_buffers();
}

void release_worker_buffers() {
    release_lzma_decoder();
    release_zstd_decoder();
    release_ppmd_model();
    budget_release();
    std::free(work.extra_field);
    std::free(work.input_buffer);
    std::free(work.output_buffer);
    std::free(work.output_buffer2);
    std::free(work.stored_buffer);
    free_aes_state(&work.aes_state);
    std::memset(static_cast<void *>(&work), 0, sizeof work);
}

void worker_main() {
    bool ready = set_up_worker_buffers();
    work.on_worker = 1;
    work.exit_in_turn = exit_from_worker;
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        if (!stopping && orders.empty() && key_orders.empty() &&
            spinning.load() < MOST_SPINNING) {
            // The next order usually follows within microseconds: a short
            // look before sleeping spares both threads a wake-up (the main
            // thread wakes nobody while a worker looks).
            spinning.fetch_add(1);
            hold.unlock();
            for (int spin = 0; spin < WORKER_SPINS && queued.load(std::memory_order_relaxed) == 0; spin++)
                pause_briefly();
            spinning.fetch_sub(1);
            hold.lock();
        }
        orders_ready.wait(hold, [] { return stopping || !orders.empty() || !key_orders.empty(); });
        // Keys first: the main thread may be waiting for them.
        if (!key_orders.empty()) {
            KeyRequest *request = key_orders.front();
            key_orders.pop_front();
            queued.fetch_sub(1, std::memory_order_relaxed);
            hold.unlock();
            derive_requested_keys(request);
            hold.lock();
            continue;
        }
        if (orders.empty())
            break;
        MemberJob *group[GROUP_COUNT];
        size_t taken = 0;
        uint64_t group_bytes = 0;
        while (!orders.empty() && taken < GROUP_COUNT && group_bytes < GROUP_BYTES) {
            MemberJob *job = orders.front();
            orders.pop_front();
            queued.fetch_sub(1, std::memory_order_relaxed);
            job->state = JOB_RUNNING;
            group_bytes += job->order->entry->compressed_size;
            group[taken++] = job;
        }
        hold.unlock();
        for (size_t i = 0; i < taken; i++) {
            MemberJob *job = group[i];
            group_rest = group + i + 1;
            group_rest_count = taken - i - 1;
            if (job->cancel.load(std::memory_order_relaxed)) {
                // Undone before its turn came: nothing to do.
            } else if (ready) {
                work_on_member(job);
            } else {
                // Without its buffers a worker can only have the member
                // worked on again on the main thread.
                job->write_failed = true;
            }
            hold.lock();
            job->state = JOB_DONE;
            member_changed.notify_all();
            hold.unlock();
            // The rest may have been given back meanwhile.
            taken = i + 1 + group_rest_count;
        }
        group_rest_count = 0;
        hold.lock();
    }
    hold.unlock();
    release_worker_buffers();
}

void before_exit();

void start_workers() {
    if (!workers.empty() || settings.workers <= 0)
        return;
    // What the workers share is made before they start: the fixed inflate
    // codes and the processor's CRC support.
    prepare_inflate_fixed_tables();
    crc32_wide_available();
    budget_enable(true);
    run.before_exit = before_exit;
    stopping = false;
    for (int i = 0; i < settings.workers; i++) {
        try {
            workers.emplace_back(worker_main);
        } catch (...) {
            break;
        }
    }
}

// wait_until_done: the worker's member is done (answering its request to
// end the process on the way, in its turn).
void wait_until_done(MemberJob *job);

// note_first_in_flight: the budget lets the first member in flight take
// what it needs.
void note_first_in_flight() {
    budget_set_first(flight.empty() ? nullptr : &flight.front()->cancel);
}

// undo_job: the member will not have happened: its worker stops, its new
// file goes, the directories its decisions made are to be removed, its
// texts are dropped.
void undo_job(MemberJob *job) {
    if (job->on_worker) {
        hand_over();
        job->cancel.store(true, std::memory_order_relaxed);
        // A worker waiting for the budget sees it.
        budget_set_first(flight.empty() ? nullptr : &flight.front()->cancel);
        std::unique_lock<std::mutex> hold(lock);
        member_changed.wait(hold, [job] {
            // One in the queue (not taken yet, or given back) leaves it at
            // once: the workers may all be waiting for this thread (members
            // ending the process in their turn), and none would come to it.
            if (job->state == JOB_WAITING) {
                auto queued_at = std::find(orders.begin(), orders.end(), job);
                if (queued_at != orders.end()) {
                    orders.erase(queued_at);
                    queued.fetch_sub(1, std::memory_order_relaxed);
                    job->state = JOB_DONE;
                }
            }
            if (job->state == JOB_ASKING && !job->answered) {
                job->answered = true;
                member_changed.notify_all();
            }
            return job->state == JOB_DONE;
        });
    }
    if (job->order != nullptr && job->order->claimed_fd >= 0) {
        close(job->order->claimed_fd);
        job->order->claimed_fd = -1;
    }
    if (job->made_file && job->order == nullptr) {
        // The open member, whose file this thread made: still its stream.
        if (work.output_stream != nullptr)
            std::fclose(work.output_stream);
        work.output_stream = nullptr;
        if (work.output_claimed)
            close(work.claimed_fd);
        work.output_claimed = 0;
        if (unlinkat(output_dir_fd(), output_leaf(), 0) == 0 && first_to_touch(job->file_parent, job->index))
            futimens(output_dir_fd(), job->file_parent.times);
    } else if (job->made_file && unlinkat(file_dir(job), file_leaf(job), 0) == 0 &&
               first_to_touch(job->file_parent, job->index)) {
        futimens(file_dir(job), job->file_parent.times);
    }
    // Newest first: a member's directories after those of the members
    // after it, in the order they are to be removed (from the back).
    dirs_to_remove.insert(dirs_to_remove.begin(), job->made_dirs.begin(), job->made_dirs.end());
    forget_touches_from(job->index);
    job->log.dropped = 1;
    // A second visit of the entry compares its local name again.
    EntryInfo *entry = &run.entries[job->index];
    if (entry->central_name_copy == nullptr) {
        entry->central_name_copy = job->central_name;
        job->central_name = nullptr;
    }
}

// undo_after: undoes every member after position `keep` of the flight
// (and the open one), newest first, and puts the run back as it stood
// before the first of them.  The open member's later texts are dropped.
void undo_after(size_t keep) {
    if (open_job != nullptr && !open_undone) {
        undo_job(open_job);
        open_undone = true;
        put_back_snapshot(open_job->snapshot);
        put_back_state = open_job->snapshot;
        put_back_counters = open_job->counters;
        counters_put_back = true;
        resume_index = open_job->index;
    }
    while (flight.size() > keep) {
        MemberJob *job = flight.back();
        undo_job(job);
        put_back_snapshot(job->snapshot);
        put_back_state = job->snapshot;
        put_back_counters = job->counters;
        counters_put_back = true;
        resume_index = job->index;
        flight.pop_back();
        free_job(job);
    }
}

void remove_undone_directories() {
    for (auto it = dirs_to_remove.rbegin(); it != dirs_to_remove.rend(); ++it)
        remove_made_directory(it->path.c_str(),
                              first_to_touch(it->parent, it->member) ? it->parent.times : nullptr);
    dirs_to_remove.clear();
}

// fold_decision_level: the member's decisions in the batch's level.
void fold_decision_level(const MemberJob *job) {
    batch_level = job->level_set ? job->decision_level : worse_result(batch_level, job->decision_level);
}

// apply_data_results: the member's data work in the batch, as the loop
// of one thread applies it.  False when it ended the batch or the run.
bool apply_data_results(MemberJob *job) {
    batch_level = worse_result(batch_level, job->result);
    work.pending_link = job->pending_link;
    job->pending_link = nullptr;
    finish_member(job->data_passed);
    work.disk_full = job->disk_full;
    if (job->disk_full > 1) {
        batch_state = TURN_STOP_RUN;
        return false;
    }
    if (run.opt.zipbomb_detection &&
        record_span_to(job->span_start, job->end_position, &batch_level) == ENTRY_END_BATCH) {
        batch_state = TURN_END_BATCH;
        return false;
    }
    return true;
}

// retire_front: the first member in flight takes its turn (its data work
// done first).  Returns false when it ended the batch or the run, or when
// it is to be worked on again (again_pending).
bool retire_front() {
    MemberJob *job = flight.front();
    MemberLog *held = work.log;
    work.log = nullptr;
    if (job->on_worker)
        wait_until_done(job);
    bool go_on = true;
    if (run.opt.zipbomb_detection && job->header_checked &&
        offset_in_spans(&run.spans, job->header_offset)) {
        // One thread would have met the overlap at this member's header,
        // the members before it being accounted for by then: the member
        // did not happen, and the batch ends there.
        undo_after(0);
        put_back_counters.processed++;
        report_overlap();
        batch_level = RC_BOMB;
        batch_state = TURN_END_BATCH;
        go_on = false;
    } else if (job->write_failed) {
        // The members after it met the disk before their turn: they are
        // undone and visited again once this one's data are done anew.
        resume_index = job->index + 1;
        undo_after(1);
        again_pending = true;
        go_on = false;
    } else {
        retiring = true;
        replay_log(&job->log);
        retiring = false;
        fold_decision_level(job);
        if (job->ends_batch) {
            batch_state = TURN_END_BATCH;
            go_on = false;
        } else if (job->has_data) {
            go_on = apply_data_results(job);
        }
        flight.pop_front();
        free_job(job);
        if (!go_on)
            undo_after(0);
    }
    note_first_in_flight();
    work.log = open_job != nullptr && open_undone ? &open_job->log : held;
    return go_on;
}

// retire_members: retires the members at the front whose work is done,
// without waiting (all of them, waiting, with `all`).  Returns false when
// one ended the batch or the run, or is to be worked on again.
bool retire_members(bool all) {
    while (!flight.empty() && !again_pending) {
        MemberJob *job = flight.front();
        if (!all && job->on_worker) {
            std::lock_guard<std::mutex> hold(lock);
            if (job->state != JOB_DONE && job->state != JOB_ASKING)
                return true;
        }
        if (!retire_front())
            return false;
    }
    return !again_pending;
}

// work_again: the front member, whose write failed on a worker, has its
// data worked on anew on this thread (nothing after it is in flight any
// more): its new file made again, empty, and its texts those of its
// decisions.  Then it retires.
void work_again() {
    again_pending = false;
    remove_undone_directories();
    MemberJob *job = flight.front();
    job->on_worker = false;
    job->write_failed = false;
    job->log.length = job->decision_texts;
    job->log.failed = 0;
    work.log = nullptr;
    replay_log(&job->log);
    if (job->made_file) {
        unlinkat(file_dir(job), file_leaf(job), 0);
        job->order->claimed_fd = openat(file_dir(job), file_leaf(job),
                                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    load_order(job, job->dir != nullptr ? job->dir->fd : -1);
    // A file that cannot be made anew is reported as its creation failing.
    if (job->made_file && !work.output_claimed)
        work.output_path_free = 1;
    work_on_data(job);
    unload_order();
    fold_decision_level(job);
    bool go_on = apply_data_results(job);
    flight.pop_front();
    free_job(job);
    if (!go_on)
        undo_after(0);
    if (go_on)
        batch_state = TURN_AGAIN;
}

// at_rest: the open member's decisions are over; a member to be worked on
// again is worked on now.
void at_rest() {
    if (again_pending)
        work_again();
}

// drain: everything before the open member retires.  False when that
// undid it, or when its header turns out to lie in what they account for:
// one thread would have stopped there, at the overlap.
bool drain() {
    if (!retire_members(true) || open_undone)
        return false;
    if (open_job != nullptr && run.opt.zipbomb_detection && run.header_checked &&
        offset_in_spans(&run.spans, run.checked_header_offset)) {
        undo_after(0);
        put_back_counters.processed++;
        MemberLog *held = work.log;
        work.log = nullptr;
        report_overlap();
        work.log = held;
        batch_level = RC_BOMB;
        batch_state = TURN_END_BATCH;
        return false;
    }
    if (open_job != nullptr) {
        replay_log(&open_job->log);
        work.log = nullptr;
    }
    return true;
}

// before_exit: the user quit at the pager: one thread would end right
// there, so what the members after the one on screen did is undone.
void before_exit() {
    undo_after(retiring ? 1 : 0);
    open_job = nullptr;
    remove_undone_directories();
}

bool question_gate(RunState *) {
    if (open_undone || !drain()) {
        run.questions_refused = 1;
        return false;
    }
    return true;
}

void wait_until_done(MemberJob *job) {
    hand_over();
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        if (job->state == JOB_DONE)
            return;
        if (job->state == JOB_ASKING && !job->answered) {
            hold.unlock();
            // One thread would end the process here: the members after
            // this one were never reached.
            replay_log(&job->log);
            undo_after(1);
            open_job = nullptr;
            remove_undone_directories();
            restore_terminal_echo();
            std::fflush(nullptr);
            _exit(job->exit_status);
        }
        member_changed.wait(hold);
    }
}

// ---- Keys ahead ----

// How far ahead of the open member keys are asked for.
int keys_ahead() { return 2 * settings.workers; }

// peek_salt: the salt in front of entry's data, read straight from its
// local header without touching the input of the decisions.  False when
// it cannot be read there (the member's turn then shows what is wrong).
bool peek_salt(const EntryInfo &entry, unsigned char *salt) {
    unsigned char fixed[LOCAL_HEADER_FIXED_SIZE + 4];
    off64 at = add_offsets(entry.offset, work.extra_bytes);
    if (at < 0 || archive_read_at(fixed, sizeof fixed, at) != static_cast<ssize_t>(sizeof fixed) ||
        std::memcmp(fixed, LOCAL_HEADER_SIGNATURE, 4) != 0)
        return false;
    const unsigned char *f = fixed + 4;
    off64 salt_at = add_offsets(at, 4 + LOCAL_HEADER_FIXED_SIZE + get_le16(f + 22) + get_le16(f + 24));
    unsigned salt_bytes = aes_salt_length(entry.aes_strength);
    return archive_read_at(salt, salt_bytes, salt_at) == static_cast<ssize_t>(salt_bytes);
}

// ask_keys_ahead: the keys of the AES members up to keys_ahead() after
// index are asked for, under the -P password (the one every member of the
// archive is tried with first).
void ask_keys_ahead(int index) {
    if (!batch_shared || run.opt.password == nullptr)
        return;
    int until = index + keys_ahead();
    if (until > batch_count)
        until = batch_count;
    int first = keys_asked_until > index ? keys_asked_until : index;
    bool asked = false;
    for (int j = first; j < until; j++) {
        const EntryInfo &entry = run.entries[j];
        unsigned char salt[AES_MAX_SALT_BYTES];
        if (entry.aes_strength == 0 || !peek_salt(entry, salt))
            continue;
        KeyRequest *request = request_keys(entry.aes_strength, salt, run.opt.password);
        explicit_bzero(salt, sizeof salt);
        if (request == nullptr)
            continue;
        std::lock_guard<std::mutex> hold(lock);
        key_orders.push_back(request);
        queued.fetch_add(1, std::memory_order_relaxed);
        asked = true;
    }
    if (until > keys_asked_until)
        keys_asked_until = until;
    if (asked)
        orders_ready.notify_all();
}

// hand_over: the staged orders go to the workers.
void hand_over() {
    if (staged.empty())
        return;
    size_t count = staged.size();
    {
        std::lock_guard<std::mutex> hold(lock);
        for (MemberJob *job : staged)
            orders.push_back(job);
        queued.fetch_add(static_cast<int>(count), std::memory_order_relaxed);
    }
    staged.clear();
    staged_bytes = 0;
    // One worker takes up to a group: one is woken for each, unless one
    // is looking already.
    if (spinning.load() > 0 && count <= GROUP_COUNT)
        return;
    for (size_t woken = 0; woken < count; woken += GROUP_COUNT)
        orders_ready.notify_one();
}

// dispatch: the open member's order goes to a worker, with the next ones
// when it is small.
void dispatch(MemberJob *job) {
    job->order = save_order();
    job->on_worker = true;
    job->decision_texts = job->log.length;
    job->state = JOB_WAITING;
    staged.push_back(job);
    uint64_t size = work.current_entry->compressed_size;
    staged_bytes = size > GROUP_BYTES ? GROUP_BYTES : staged_bytes + size;
    if (staged_bytes >= GROUP_BYTES || staged.size() >= GROUP_COUNT)
        hand_over();
}

// carry_out_here: the open member's data are worked on at once on this
// thread, now that nothing is in flight before it; its texts go straight
// out.
void carry_out_here(MemberJob *job) {
    replay_log(&job->log);
    work.log = nullptr;
    work_on_data(job);
}

}  // namespace

// ---- Settings of the run ----

void configure_engine() {
    if (settings.read)
        return;
    settings.read = true;
    uint64_t threads = environment_number("ORTEX_THREADS", 0);
    if (threads == 0)
        threads = static_cast<uint64_t>(usable_processors());
    if (threads > MOST_WORKERS)
        threads = MOST_WORKERS;
    settings.workers = threads <= 1 ? 0 : static_cast<int>(threads);
    settings.parallel_from = environment_number("ORTEX_PARALLEL_FROM", DEFAULT_PARALLEL_FROM);
    settings.hold = environment_number("ORTEX_ENGINE_HOLD", 0) != 0;
    // A member in flight may hold its new file open: the flight stays well
    // inside the descriptors the process may open, so that no creation
    // fails for lack of one where one thread's would not.
    settings.most_in_flight = MOST_IN_FLIGHT;
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        rlim_t room = files.rlim_cur > 256 ? (files.rlim_cur - 256) / 2 : 0;
        if (room < settings.most_in_flight)
            settings.most_in_flight = room;
    }
    if (settings.most_in_flight < 2)
        settings.workers = 0;
}

bool engine_shares_batch(int count, uint64_t compressed_bytes) {
    configure_engine();
    batch_shared = false;
    if (settings.workers <= 0 || count < 2 || compressed_bytes < settings.parallel_from)
        return false;
    if (run.opt.to_stdout || archive_is_stream() || (!run.opt.test_mode && !run.extracting))
        return false;
    start_workers();
    batch_shared = !workers.empty();
    return batch_shared;
}

void stop_engine() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    orders_ready.notify_all();
    for (std::thread &worker : workers)
        worker.join();
    workers.clear();
}

// ---- The members of a batch ----

void start_batch(int level, int count) {
    batch_level = level;
    batch_count = count;
    keys_asked_until = 0;
    first_touches.clear();
    batch_state = TURN_GO_ON;
    counters_put_back = false;
    again_pending = false;
    dirs_to_remove.clear();
    run.question_gate = batch_shared ? question_gate : nullptr;
}

void open_member(int index, const LoopCounters &counters) {
    MemberJob *job = new_job();
    job->index = index;
    job->counters = counters;
    job->snapshot = take_snapshot();
    job->dir = nullptr;
    job->state = JOB_DONE;
    job->cancel.store(false, std::memory_order_relaxed);
    const char *central = run.entries[index].central_name_copy;
    job->central_name = batch_shared && central != nullptr ? strdup(central) : nullptr;
    open_job = job;
    open_undone = false;
    ask_keys_ahead(index);
    run.level_was_set = 0;
    run.questions_refused = 0;
    run.header_checked = 0;
    work.log = flight.empty() ? nullptr : &job->log;
}

// close_open: the open member's decisions ended; false when it was undone
// (its record is gone then).
static bool close_open(int decision_level) {
    MemberJob *job = open_job;
    if (open_undone) {
        // What its decisions did after it was undone (an answer at the end
        // of input, a directory recorded) is put back too.
        put_back_snapshot(put_back_state);
        open_job = nullptr;
        open_undone = false;
        work.log = nullptr;
        run.questions_refused = 0;
        free_job(job);
        return false;
    }
    job->decision_level = decision_level;
    job->level_set = run.level_was_set != 0;
    job->header_checked = run.header_checked != 0;
    job->header_offset = run.checked_header_offset;
    job->span_start = run.entry_span_start;
    if (batch_shared)
        job->name = work.entry_name;
    return true;
}

// keep_flight_short: retires what is done (unless held), and waits for the
// front member while the flight is full.
static void keep_flight_short() {
    if (!settings.hold)
        retire_members(false);
    while (batch_state == TURN_GO_ON && !again_pending && flight.size() >= flight_limit())
        if (!retire_front())
            break;
}

int close_member_without_data(int decision_level, bool ends_batch) {
    if (!close_open(decision_level)) {
        at_rest();
        return batch_state;
    }
    MemberJob *job = open_job;
    job->ends_batch = ends_batch;
    open_job = nullptr;
    work.log = nullptr;
    flight.push_back(job);
    if (ends_batch || !batch_shared)
        retire_members(true);
    else
        keep_flight_short();
    at_rest();
    return batch_state;
}

int close_member_with_data(int decision_level, bool may_run_ahead) {
    if (!close_open(decision_level)) {
        at_rest();
        return batch_state;
    }
    MemberJob *job = open_job;
    job->has_data = true;
    job->made_file = work.output_claimed != 0;
    if (job->made_file)
        job->file_parent = job->next_parent;
    if (!batch_shared || !may_run_ahead) {
        // Everything before it retires first; that may undo it.
        if (!drain()) {
            open_job = nullptr;
            open_undone = false;
            work.log = nullptr;
            free_job(job);
            at_rest();
            return batch_state;
        }
        carry_out_here(job);
        open_job = nullptr;
        flight.push_back(job);
        retire_members(true);
        at_rest();
        return batch_state;
    }
    open_job = nullptr;
    work.log = nullptr;
    if (!run.opt.test_mode) {
        // -1 when the walk has no directory: the file was not made then.
        job->dir = work.output_walked ? share_output_dir() : nullptr;
        job->path_held = paths_in_flight.insert(job->name).second;
    }
    dispatch(job);
    flight.push_back(job);
    note_first_in_flight();
    keep_flight_short();
    at_rest();
    return batch_state;
}

int resume_member(LoopCounters *counters) {
    if (counters_put_back)
        *counters = put_back_counters;
    counters_put_back = false;
    batch_state = TURN_GO_ON;
    return resume_index;
}

int finish_batch(int *level, LoopCounters *counters) {
    retire_members(true);
    if (again_pending) {
        work_again();
        if (batch_state == TURN_AGAIN) {
            *level = batch_level;
            return TURN_AGAIN;
        }
    }
    remove_undone_directories();
    forget_last_dir();
    run.question_gate = nullptr;
    *level = batch_level;
    if (counters_put_back)
        *counters = put_back_counters;
    return batch_state;
}

bool member_undone() { return open_undone; }

// ---- Hooks for the decision steps ----

bool wait_for_path(const char *path, size_t length) {
    // An undone member's decisions make nothing more.
    if (open_job == nullptr)
        return true;
    if (open_undone)
        return false;
    if (!batch_shared || paths_in_flight.empty())
        return true;
    std::string prefix(path, length);
    if (paths_in_flight.count(prefix) == 0)
        return true;
    return drain();
}

// note_times: what dir_fd's times are now.
DirTimes note_times(int dir_fd) {
    DirTimes noted{};
    noted.first = open_job != nullptr ? open_job->index : 0;
    struct stat info;
    if (dir_fd >= 0 && fstat(dir_fd, &info) == 0) {
        noted.known = true;
        noted.times[0] = info.st_atim;
        noted.times[1] = info.st_mtim;
    }
    return noted;
}

void before_making_entry(int parent_fd) {
    if (!batch_shared || open_job == nullptr)
        return;
    // The walk knows the directory: one look per directory and batch.
    DirKey key;
    if (!walk_current_identity(&key.device, &key.inode) || walk_current_fd() != parent_fd) {
        open_job->next_parent = note_times(parent_fd);
        return;
    }
    auto found = first_touches.find(key);
    if (found == first_touches.end())
        found = first_touches.emplace(key, note_times(parent_fd)).first;
    open_job->next_parent = found->second;
}

void note_directory_made(const char *path, size_t length) {
    if (batch_shared && open_job != nullptr) {
        open_job->made_dirs.push_back({std::string(path, length), open_job->next_parent, open_job->index});
        open_job->next_parent = DirTimes{};
    }
}

// ---- Hooks for the data work ----

void write_failed_on_worker() { worker_job->write_failed = true; }

void exit_from_worker(int status) {
    MemberJob *job = worker_job;
    std::unique_lock<std::mutex> hold(lock);
    if (job->cancel.load(std::memory_order_relaxed))
        return;
    job->exit_status = status;
    job->answered = false;
    job->state = JOB_ASKING;
    give_back_group();
    member_changed.notify_all();
    // The main thread ends the process in this member's turn, or the
    // member is undone and its work ends with the data it has.
    member_changed.wait(hold, [job] { return job->answered; });
    job->state = JOB_RUNNING;
}
