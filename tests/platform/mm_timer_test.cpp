/*
 * Tests the multimedia-timer functions: device caps and period ranges, argument checks, periodic
 * and one-shot firing, and how timeKillEvent meets running callbacks. Each callback gets a pointer
 * to a struct owned by the test through its user value. It reports back through Flag, a mutex and
 * condition-variable latch whose waits are bounded by kWait, so a broken timer fails the test
 * instead of hanging it. After a kill, DrainTimers shows that no further callback arrives.
 */
#include "kxc/platform/mm_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(10);

// A manual-reset flag that threads meet on; every wait is bounded.
class Flag {
public:
    void Set() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSet = true;
        m_cv.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate form covers spurious wakeups and a Set made before the wait began. It
        // returns the predicate's final value, so it is false on timeout.
        return m_cv.wait_for(lock, kWait, [&] { return m_bSet; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bSet = false;
};

void SetFlag(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    reinterpret_cast<Flag*>(user)->Set();
}

// Waits until every timer due before now + delayMs has had its turn: the timer thread
// serves deadlines in order, so a one-shot timer behind them fires after them.
void DrainTimers(UINT delayMs) {
    Flag fired;
    ASSERT_NE(timeSetEvent(delayMs, 0, SetFlag, reinterpret_cast<DWORD_PTR>(&fired), TIME_ONESHOT),
              0u);
    ASSERT_TRUE(fired.Wait());
}

TEST(MmTimer, DeviceCapsAndPeriodsCheckTheirRange) {
    TIMECAPS caps{};
    ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
    // The same 1 to 1000000 bounds are checked below against timeBeginPeriod and timeSetEvent.
    EXPECT_EQ(caps.wPeriodMin, 1u);
    EXPECT_EQ(caps.wPeriodMax, 1000000u);
    // A null pointer or a size smaller than TIMECAPS is refused.
    EXPECT_EQ(timeGetDevCaps(nullptr, sizeof caps), TIMERR_NOCANDO);
    EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps - 1), TIMERR_NOCANDO);

    struct Case {
        UINT period;
        MMRESULT result;
    } cases[] = {{0, TIMERR_NOCANDO},
                 {1, TIMERR_NOERROR},
                 {1000000, TIMERR_NOERROR},
                 {1000001, TIMERR_NOCANDO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        // Begin and end get the same value and must agree on whether it is in range.
        EXPECT_EQ(timeBeginPeriod(c.period), c.result);
        EXPECT_EQ(timeEndPeriod(c.period), c.result);
    }
}

TEST(MmTimer, RejectsBadArgumentsAndUnknownIds) {
    Flag flag;
    DWORD_PTR user = reinterpret_cast<DWORD_PTR>(&flag);
    // A zero delay, a delay above the maximum, and a missing callback each give id 0.
    EXPECT_EQ(timeSetEvent(0, 0, SetFlag, user, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetEvent(1000001, 0, SetFlag, user, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetEvent(10, 0, nullptr, user, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(10, 0, SetFlag, user, 0x0010), 0u);  // event-setting form: absent
    // Id 0 and an id never issued are both refused.
    EXPECT_EQ(timeKillEvent(0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(timeKillEvent(0xFFFFFF), MMSYSERR_INVALPARAM);
}

// Shared between a test and RecordTick. times and id are touched only under mutex, and enough is
// set when the wanted number of ticks has been recorded.
struct Ticks {
    std::mutex mutex;
    std::vector<Clock::time_point> times;
    UINT id = 0;  // as seen by the callback
    Flag enough;
    size_t wanted = 0;
};

void RecordTick(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    Ticks* ticks = reinterpret_cast<Ticks*>(user);
    std::lock_guard<std::mutex> lock(ticks->mutex);
    ticks->id = id;
    ticks->times.push_back(Clock::now());
    // Using == rather than >= sets the flag exactly once even if more ticks come before the kill.
    if (ticks->times.size() == ticks->wanted) {
        ticks->enough.Set();
    }
}

// The n-th call is due at start + n * period: never earlier, whatever the earlier calls
// took. After timeKillEvent returns no further call is made.
TEST(MmTimer, PeriodicCallsFollowAbsoluteDeadlinesUntilKilled) {
    const auto period = std::chrono::milliseconds(5);
    Ticks ticks;
    ticks.wanted = 10;
    auto start = Clock::now();
    UINT id = timeSetEvent(5, 1, RecordTick, reinterpret_cast<DWORD_PTR>(&ticks), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(ticks.enough.Wait());
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    // The count at kill time, kept so the count after draining can be compared with it.
    size_t seen;
    {
        std::lock_guard<std::mutex> lock(ticks.mutex);
        seen = ticks.times.size();
        EXPECT_EQ(ticks.id, id);
        for (size_t n = 0; n < seen; ++n) {
            // With a 5 ms period, tick n counted from 0 is checked to come at least (n+1)*5 ms
            // after start, so the tenth comes at 50 ms or later.
            EXPECT_GE(ticks.times[n] - start, period * static_cast<int>(n + 1)) << n;
        }
    }
    // A tick due within 20 ms after the kill would come before this one-shot, so the count must
    // not have grown.
    DrainTimers(20);
    std::lock_guard<std::mutex> lock(ticks.mutex);
    EXPECT_EQ(ticks.times.size(), seen);
    // Once killed, the id is unknown.
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST(MmTimer, OneShotFiresOnce) {
    Ticks ticks;
    ticks.wanted = 1;
    UINT id = timeSetEvent(2, 0, RecordTick, reinterpret_cast<DWORD_PTR>(&ticks), TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(ticks.enough.Wait());
    DrainTimers(20);
    std::lock_guard<std::mutex> lock(ticks.mutex);
    EXPECT_EQ(ticks.times.size(), 1u);
}

// entered tells the test the callback is running, release lets it return, and finished records
// that it did.
struct Blocking {
    Flag entered;
    Flag release;
    std::atomic<bool> finished{false};
};

void BlockInCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    Blocking* b = reinterpret_cast<Blocking*>(user);
    if (b->finished.load()) {
        return;  // later ticks, if any, before the kill
    }
    b->entered.Set();
    b->release.Wait();
    b->finished.store(true);
}

TEST(MmTimer, KillWaitsForTheRunningCallback) {
    Blocking b;
    UINT id = timeSetEvent(1, 0, BlockInCallback, reinterpret_cast<DWORD_PTR>(&b), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(b.entered.Wait());
    Flag killing;
    bool finishedWhenKillReturned = false;
    // The kill runs on its own thread because it must wait for the blocked callback, and only the
    // test thread can set release.
    std::thread killer([&] {
        killing.Set();
        EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
        finishedWhenKillReturned = b.finished.load();
    });
    ASSERT_TRUE(killing.Wait());
    b.release.Set();
    killer.join();
    // This can only be true if the callback had returned before timeKillEvent did.
    EXPECT_TRUE(finishedWhenKillReturned);
}

struct SelfKill {
    std::atomic<int> calls{0};
    std::atomic<MMRESULT> result{0xFFFF};
    Flag done;
};

void KillSelf(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    SelfKill* s = reinterpret_cast<SelfKill*>(user);
    // fetch_add returns the previous count, so only the first call kills. Any later call still
    // raises the count that is checked below.
    if (s->calls.fetch_add(1) == 0) {
        s->result.store(timeKillEvent(id));
        s->done.Set();
    }
}

TEST(MmTimer, CallbackMayKillItsOwnTimer) {
    SelfKill s;
    ASSERT_NE(timeSetEvent(1, 0, KillSelf, reinterpret_cast<DWORD_PTR>(&s), TIME_PERIODIC), 0u);
    ASSERT_TRUE(s.done.Wait());
    EXPECT_EQ(s.result.load(), TIMERR_NOERROR);
    DrainTimers(10);
    // Exactly one call: no tick ran after the callback killed its own timer.
    EXPECT_EQ(s.calls.load(), 1);
}

// Many timers set and killed from several threads at once: every one fires and every
// kill succeeds (run under tsan for the locking).
TEST(MmTimer, ConcurrentTimersFromSeveralThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // 4 threads each run 20 set, wait and kill cycles, 80 timers in all. Each Ticks is destroyed
    // at the end of its iteration, just after its kill.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                Ticks ticks;
                ticks.wanted = 2;
                UINT id = timeSetEvent(1, 0, RecordTick, reinterpret_cast<DWORD_PTR>(&ticks),
                                       TIME_PERIODIC);
                // Short-circuiting means a failed set skips the wait and kill, and a timed-out
                // wait skips the kill. Each counts as one failure.
                if (id == 0 || !ticks.enough.Wait() || timeKillEvent(id) != TIMERR_NOERROR) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
