// The decoder budget: with it off a hold never waits and only records the
// thread's amount; with it on a hold waits while the budget has no room,
// except for the first member in flight and for the main thread (no cancel
// flag), and a member being undone gets nothing.  A waiting hold goes on
// when a holder releases, when its member becomes the first, or (false)
// when its member is undone.
//
// Each holder is a thread of its own (work is per thread) that runs the
// test's requests in turn.  Waiting is shown without timing: a hold that
// must wait has not returned before the event that lets it go on, and the
// test then joins it.  A fault in the accounting makes a hold that should
// go on at once wait for ever, which the suite's time limit reports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "codecs/decoder_budget.h"
#include "core/run_state.h"

namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;
constexpr uint64_t BUDGET = DECODER_BUDGET_BYTES;

// A thread that holds budget for a member (its own cancel flag) or as the
// main thread does (no cancel flag).
class Holder {
  public:
    enum Kind { MEMBER, NO_CANCEL_FLAG };
    explicit Holder(Kind kind = MEMBER) : kind_(kind), thread_([this] { loop(); }) {}
    ~Holder() {
        release();
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    std::future<bool> hold(uint64_t bytes) {
        return run([bytes] { return budget_hold(bytes); });
    }
    bool hold_now(uint64_t bytes) { return hold(bytes).get(); }
    void release() {
        run([] {
            budget_release();
            return true;
        }).get();
    }
    uint64_t held() {
        return run([] { return work.decoder_memory_held; }).get();
    }
    // The member's identity for budget_set_first.
    const void *member() const { return &cancel_; }
    void undo() { cancel_.store(true); }

  private:
    template <class F> std::future<decltype(std::declval<F>()())> run(F f) {
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(f);
        auto result = task->get_future();
        {
            std::lock_guard<std::mutex> hold(lock_);
            tasks_.push_back([task] { (*task)(); });
        }
        changed_.notify_all();
        return result;
    }
    void loop() {
        work.cancel_flag = kind_ == MEMBER ? &cancel_ : nullptr;
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [this] { return stop_ || !tasks_.empty(); });
            if (tasks_.empty())
                break;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            hold.unlock();
            task();
            hold.lock();
        }
        work.cancel_flag = nullptr;
    }

    Kind kind_;
    std::atomic<bool> cancel_{false};
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the rest is made
};

bool returned(std::future<bool> &result) {
    return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Every test starts with the budget on, nobody first and nothing held (each
// holder releases on its own thread before it ends).
class DecoderBudget : public ::testing::Test {
  protected:
    void SetUp() override {
        budget_enable(true);
        budget_set_first(nullptr);
    }
    void TearDown() override {
        budget_set_first(nullptr);
        budget_enable(false);
    }
};

}  // namespace

TEST_F(DecoderBudget, OffHoldsNeverWaitAndRecordTheAmount) {
    budget_enable(false);
    {
        Holder a, b, main_like(Holder::NO_CANCEL_FLAG);
        // Far beyond the budget on several threads at once, then smaller.
        const uint64_t amounts[] = {2 * BUDGET, BUDGET + 1, 16 * MiB, 0, 3 * BUDGET};
        for (uint64_t bytes : amounts) {
            for (Holder *h : {&a, &b, &main_like}) {
                EXPECT_TRUE(h->hold_now(bytes)) << bytes;
                EXPECT_EQ(h->held(), bytes);
            }
        }
        for (Holder *h : {&a, &b, &main_like}) {
            h->release();
            EXPECT_EQ(h->held(), 0u);
        }
    }
    // Nothing held while it was off counts once it is on: the whole budget
    // is there for one member.
    budget_enable(true);
    Holder c;
    EXPECT_TRUE(c.hold_now(BUDGET));
    EXPECT_EQ(c.held(), BUDGET);
}

TEST_F(DecoderBudget, HoldsThatGoOnAtOnce) {
    enum Probe { MEMBER, FIRST, NO_CANCEL_FLAG, UNDONE };
    struct {
        const char *what;
        uint64_t filled;   // held by another member first
        Probe probe;
        uint64_t already;  // held by the probe before the filler (0: none)
        uint64_t bytes;
        bool result;
        uint64_t held_after;
    } cases[] = {
        {"the whole budget, nothing else held", 0, MEMBER, 0, BUDGET, true, BUDGET},
        {"what is left", BUDGET / 2, MEMBER, 0, BUDGET / 2, true, BUDGET / 2},
        {"growing within what is left", BUDGET / 2, MEMBER, 64 * MiB, BUDGET / 2, true,
         BUDGET / 2},
        {"no more than it holds, the budget full", BUDGET - 64 * MiB, MEMBER, 64 * MiB, 64 * MiB,
         true, 64 * MiB},
        {"the first member beyond the budget", BUDGET, FIRST, 0, 64 * MiB, true, 64 * MiB},
        {"the first member alone, twice the budget", 0, FIRST, 0, 2 * BUDGET, true, 2 * BUDGET},
        {"the main thread beyond the budget", BUDGET, NO_CANCEL_FLAG, 0, 64 * MiB, true,
         64 * MiB},
        {"an undone member with room", 0, UNDONE, 0, MiB, false, 0},
        {"an undone member without room", BUDGET, UNDONE, 0, MiB, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Holder probe(c.probe == NO_CANCEL_FLAG ? Holder::NO_CANCEL_FLAG : Holder::MEMBER);
        Holder filler;
        if (c.already != 0) {
            ASSERT_TRUE(probe.hold_now(c.already));
        }
        if (c.filled != 0) {
            ASSERT_TRUE(filler.hold_now(c.filled));
        }
        if (c.probe == FIRST)
            budget_set_first(probe.member());
        if (c.probe == UNDONE)
            probe.undo();
        EXPECT_EQ(probe.hold_now(c.bytes), c.result);
        EXPECT_EQ(probe.held(), c.held_after);
        EXPECT_EQ(filler.held(), c.filled);
        budget_set_first(nullptr);
    }
    // Every holder gave back what it held: the whole budget is free again.
    Holder last;
    EXPECT_TRUE(last.hold_now(BUDGET));
}

TEST_F(DecoderBudget, WaitingHoldGoesOnWhenLetGo) {
    enum Event { HOLDER_RELEASES, BECOMES_FIRST, IS_UNDONE };
    struct {
        const char *what;
        Event event;
        bool result;
        uint64_t held_after;
    } cases[] = {
        {"the holder releases", HOLDER_RELEASES, true, 64 * MiB},
        {"its member becomes the first", BECOMES_FIRST, true, 64 * MiB},
        {"its member is undone", IS_UNDONE, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Holder filler, waiter;
        ASSERT_TRUE(filler.hold_now(BUDGET - MiB));
        std::future<bool> waited = waiter.hold(64 * MiB);
        // Another holder's calls go on meanwhile.
        EXPECT_EQ(filler.held(), BUDGET - MiB);
        EXPECT_FALSE(returned(waited));
        switch (c.event) {
        case HOLDER_RELEASES:
            filler.release();
            break;
        case BECOMES_FIRST:
            budget_set_first(waiter.member());
            break;
        case IS_UNDONE:
            waiter.undo();
            budget_set_first(nullptr);  // as an undo wakes the waiters
            break;
        }
        EXPECT_EQ(waited.get(), c.result);
        EXPECT_EQ(waiter.held(), c.held_after);
        budget_set_first(nullptr);
    }
}

TEST_F(DecoderBudget, ReleaseGivesBackExactlyWhatWasHeld) {
    Holder a, b;
    ASSERT_TRUE(a.hold_now(BUDGET - 64 * MiB));
    ASSERT_TRUE(b.hold_now(64 * MiB));  // the budget is full now
    Holder c;
    std::future<bool> waited = c.hold(32 * MiB);
    EXPECT_FALSE(returned(waited));
    // b's 64 MiB come back: c takes 32 of them, and 32 are left.
    b.release();
    EXPECT_TRUE(waited.get());
    EXPECT_EQ(c.held(), 32 * MiB);
    Holder d;
    EXPECT_TRUE(d.hold_now(32 * MiB));
    // Full again: one byte more waits until a gives back its part.
    std::future<bool> one_more = b.hold(1);
    EXPECT_FALSE(returned(one_more));
    a.release();
    EXPECT_TRUE(one_more.get());
    EXPECT_EQ(b.held(), 1u);
}
