#include "kxc/platform/kernel_object.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "kxc/platform/last_error.h"

namespace {

const DWORD kBoundMs = 10000;  // every wait that should succeed ends well before this

TEST(KernelObject, HandlesAreDistinctNonzero32BitValuesAndCloseOnce) {
    std::set<DWORD> values;
    HANDLE handles[] = {CreateMutexA(nullptr, FALSE, nullptr),
                        CreateEventA(nullptr, FALSE, FALSE, nullptr),
                        CreateEventA(nullptr, TRUE, TRUE, nullptr)};
    for (HANDLE h : handles) {
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(h), HandleValue(h));
        values.insert(HandleValue(h));
    }
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(values.count(0), 0u);

    for (HANDLE h : handles) {
        EXPECT_TRUE(CloseHandle(h));
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    }
}

TEST(KernelObject, CallsOnTheWrongKindOfHandleFail) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(mutex));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ResetEvent(mutex));
    EXPECT_FALSE(ReleaseMutex(event));
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(uintptr_t{1} << 40), 0), WAIT_FAILED);
    // The failed calls changed nothing: the mutex is free, the event not set.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
    CloseHandle(event);
}

TEST(KernelObject, MutexIsRecursiveAndOwnedByOneThread) {
    HANDLE h = CreateMutexA(nullptr, TRUE, nullptr);      // owned once by this thread
    ASSERT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // owned twice

    auto otherWait = [h](DWORD ms) {
        DWORD result = 0;
        BOOL released = FALSE;
        std::thread other([&] {
            result = WaitForSingleObject(h, ms);
            if (result == WAIT_OBJECT_0) {
                released = ReleaseMutex(h);
            }
        });
        other.join();
        return result == WAIT_OBJECT_0 && released ? WAIT_OBJECT_0 : result;
    };
    std::thread intruder([h] {
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(h));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    });
    intruder.join();

    EXPECT_EQ(otherWait(0), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_EQ(otherWait(20), WAIT_TIMEOUT);  // one level is still held
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_EQ(otherWait(kBoundMs), WAIT_OBJECT_0);
    EXPECT_FALSE(ReleaseMutex(h));  // free again: nothing to release
    CloseHandle(h);
}

// A thread that ends owning a mutex leaves it abandoned, whether the next thread was already
// waiting or comes later; the one after that sees a normal mutex again.
TEST(KernelObject, MutexOfAnEndedOwnerIsAbandonedOnce) {
    for (bool waitBeforeEnd : {false, true}) {
        SCOPED_TRACE(waitBeforeEnd ? "waiting before the owner ends" : "waiting after");
        HANDLE h = CreateMutexA(nullptr, FALSE, nullptr);
        HANDLE owned = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        HANDLE end = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        std::thread owner([&] {
            EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
            EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // two levels, both lost
            SetEvent(owned);
            WaitForSingleObject(end, kBoundMs);
        });
        ASSERT_EQ(WaitForSingleObject(owned, kBoundMs), WAIT_OBJECT_0);
        if (waitBeforeEnd) {
            std::thread ender([&] { SetEvent(end); });
            EXPECT_EQ(WaitForSingleObject(h, kBoundMs), WAIT_ABANDONED);
            ender.join();
            owner.join();
        } else {
            SetEvent(end);
            owner.join();
            EXPECT_EQ(WaitForSingleObject(h, kBoundMs), WAIT_ABANDONED);
        }
        EXPECT_TRUE(ReleaseMutex(h));
        EXPECT_FALSE(ReleaseMutex(h));  // the dead owner's levels did not carry over
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(h));
        CloseHandle(h);
        CloseHandle(owned);
        CloseHandle(end);
    }
}

// The last handle of a mutex may be closed while a thread owns it; the mutex then lives
// until its owner ends (the address sanitizer checks that it is freed, once).
TEST(KernelObject, MutexClosedWhileOwnedGoesWithItsOwner) {
    std::thread([] {
        HANDLE h = CreateMutexA(nullptr, TRUE, nullptr);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(CloseHandle(h));
    }).join();
}

TEST(KernelObject, EventsAutoResetOrStaySet) {
    struct Case {
        const char* name;
        BOOL manualReset;
        BOOL initialState;
        DWORD firstWait;
        DWORD secondWait;
    };
    const Case cases[] = {
        {"auto, unset", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {"auto, set: one waiter passes", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {"manual, unset", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {"manual, set: a gate that stays open", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE h = CreateEventA(nullptr, c.manualReset, c.initialState, nullptr);
        EXPECT_EQ(WaitForSingleObject(h, 0), c.firstWait);
        EXPECT_EQ(WaitForSingleObject(h, 0), c.secondWait);
        EXPECT_TRUE(SetEvent(h));
        EXPECT_TRUE(SetEvent(h));  // sets do not count up
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(h, 0), c.manualReset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        EXPECT_TRUE(ResetEvent(h));
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
        CloseHandle(h);
    }
}

TEST(KernelObject, TimedWaitEndsAfterItsTimeOut) {
    HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(h, 60), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    CloseHandle(h);
}

// One set of an auto-reset event lets exactly one of several blocked waiters through.
TEST(KernelObject, AutoResetEventWakesOneWaiterPerSet) {
    HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE passed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const int kWaiters = 3;
    std::thread waiters[kWaiters];
    for (auto& t : waiters) {
        t = std::thread([&] {
            if (WaitForSingleObject(h, kBoundMs) == WAIT_OBJECT_0) {
                SetEvent(passed);
            }
        });
    }
    for (int i = 0; i < kWaiters; ++i) {
        SetEvent(h);
        EXPECT_EQ(WaitForSingleObject(passed, kBoundMs), WAIT_OBJECT_0);
    }
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);  // every set was used once
    CloseHandle(h);
    CloseHandle(passed);
}

}  // namespace
