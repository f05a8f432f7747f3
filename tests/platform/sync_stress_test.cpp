// Several threads hammering the sync objects, bounded in rounds and in every wait. Under the
// thread sanitizer a broken exclusion shows up as a race on the plain counters.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "kxc/platform/sync_objects.h"

namespace {

const DWORD kBoundMs = 10000;  // every wait that should succeed ends well before this
const int kThreads = 4;
const int kRounds = 2000;

void RunThreads(int count, const std::function<void(int)>& body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back(body, i);
    }
    for (auto& t : threads) {
        t.join();
    }
}

// Each lock kind guards a plain counter, taken twice (both are recursive).
TEST(SyncStress, LocksExcludeEachOther) {
    CMutex mutex;
    CCriticalSection section;
    struct Case {
        const char* name;
        CSyncObject* lock;
    };
    const Case cases[] = {{"CMutex", &mutex}, {"CCriticalSection", &section}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long counter = 0;
        RunThreads(kThreads, [&](int) {
            for (int i = 0; i < kRounds; ++i) {
                CSingleLock outer(c.lock);
                if (!outer.Lock(kBoundMs)) {
                    std::abort();  // a bounded wait that failed: nothing below is guarded
                }
                CSingleLock inner(c.lock, TRUE);
                ++counter;
            }
        });
        EXPECT_EQ(counter, long{kThreads} * kRounds);
    }
}

// Wait-for-all multi-locks over {A, B} run against single locks of A and of B: whoever holds
// both may touch both counters, a single lock only its own.
TEST(SyncStress, WaitForAllAgainstSingleLocks) {
    CMutex a, b;
    long onlyA = 0, onlyB = 0, both = 0;
    RunThreads(kThreads + 2, [&](int index) {
        for (int i = 0; i < kRounds / 2; ++i) {
            if (index < kThreads) {
                CSyncObject* objects[] = {index % 2 == 0 ? &a : &b, index % 2 == 0 ? &b : &a};
                CMultiLock lock(objects, 2);
                if (lock.Lock(kBoundMs, TRUE) != WAIT_OBJECT_0) {
                    std::abort();
                }
                ++both;
                ++onlyA;
                ++onlyB;
            } else {
                CMutex& mine = index == kThreads ? a : b;
                CSingleLock lock(&mine);
                if (!lock.Lock(kBoundMs)) {
                    std::abort();
                }
                ++(index == kThreads ? onlyA : onlyB);
            }
        }
    });
    EXPECT_EQ(both, long{kThreads} * (kRounds / 2));
    EXPECT_EQ(onlyA, both + kRounds / 2);
    EXPECT_EQ(onlyB, both + kRounds / 2);
}

// A ping-pong of auto-reset events never loses a wake-up: every round's wait succeeds.
// Also through wait-any multi-locks whose other object is never set.
TEST(SyncStress, EventPingPongLosesNoWakeUp) {
    for (bool viaMultiLock : {false, true}) {
        SCOPED_TRACE(viaMultiLock ? "CMultiLock, wait for any" : "CEvent::Lock");
        CEvent ping, pong, never;
        auto wait = [&](CEvent& event) {
            if (!viaMultiLock) {
                return event.Lock(kBoundMs) == TRUE;
            }
            CSyncObject* objects[] = {&never, &event};
            CMultiLock lock(objects, 2);
            return lock.Lock(kBoundMs, FALSE) == WAIT_OBJECT_0 + 1;
        };
        int missed = 0;
        std::thread other([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (!wait(ping)) {
                    ++missed;
                    break;
                }
                pong.SetEvent();
            }
        });
        for (int i = 0; i < kRounds; ++i) {
            ping.SetEvent();
            if (!wait(pong)) {
                ADD_FAILURE() << "round " << i;
                break;
            }
        }
        ping.SetEvent();  // frees the other side if this one gave up early
        other.join();
        EXPECT_EQ(missed, 0);
    }
}

}  // namespace
