#include "kxc/sync/rec_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "kxc/platform/thread.h"

namespace {

constexpr auto kBound = std::chrono::seconds(10);

// The locks' destructors may throw (as every CObject's may), so each test makes its own.
template <class T>
class RecLockTest : public testing::Test {};

using RecLockTypes = testing::Types<CRecMutex, CRecCriticalSection>;
TYPED_TEST_SUITE(RecLockTest, RecLockTypes);

TYPED_TEST(RecLockTest, RecursiveHoldBlocksOthersUntilTheLastUnlock) {
    TypeParam lock;
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_FALSE(lock.IsLockedByAnotherThread());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lock.Lock(), TRUE);
    }
    EXPECT_EQ(lock.GetLockCount(), 3u);
    EXPECT_EQ(lock.GetLockedThread(), GetCurrentThreadId());
    EXPECT_EQ(lock.Unlock(), TRUE);
    EXPECT_EQ(lock.Unlock(), TRUE);
    EXPECT_EQ(lock.GetLockCount(), 1u);
    EXPECT_TRUE(lock.IsLockedByCurrentThread());
    EXPECT_FALSE(lock.IsLockedByAnotherThread());

    // The other thread asks with a zero time-out: it must still wait, and it may only get
    // the lock after the last level has been given back.
    std::atomic<bool> released{false};
    std::promise<void> started;
    std::promise<DWORD> acquired;
    std::thread other([&] {
        started.set_value();
        lock.Lock(0);
        EXPECT_TRUE(released.load());
        EXPECT_EQ(lock.GetLockCount(), 1u);
        acquired.set_value(GetCurrentThreadId());
        lock.Unlock();
    });
    ASSERT_EQ(started.get_future().wait_for(kBound), std::future_status::ready);
    auto got = acquired.get_future();
    EXPECT_TRUE(lock.IsLockedByCurrentThread());
    released = true;
    EXPECT_EQ(lock.Unlock(), TRUE);
    ASSERT_EQ(got.wait_for(kBound), std::future_status::ready);
    EXPECT_NE(got.get(), GetCurrentThreadId());
    other.join();
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(lock.GetLockCount(), 0u);
}

TYPED_TEST(RecLockTest, MisuseIsIgnored) {
    TypeParam lock;
    // Unlock of a free lock.
    EXPECT_EQ(lock.Unlock(), TRUE);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(lock.GetLockCount(), 0u);

    lock.Lock();
    lock.Lock();
    // Unlock by a thread that is not the owner, and the counted form from the owner.
    std::thread([&] {
        EXPECT_TRUE(lock.IsLockedByAnotherThread());
        EXPECT_FALSE(lock.IsLockedByCurrentThread());
        EXPECT_EQ(lock.Unlock(), TRUE);
    }).join();
    LONG previous = -7;
    EXPECT_EQ(lock.Unlock(5, &previous), TRUE);
    EXPECT_EQ(previous, -7);
    EXPECT_EQ(lock.GetLockedThread(), GetCurrentThreadId());
    EXPECT_EQ(lock.GetLockCount(), 2u);
    lock.Unlock();
    lock.Unlock();
    EXPECT_FALSE(lock.IsLocked());
}

TYPED_TEST(RecLockTest, SingleLockGoesThroughTheVirtualLock) {
    TypeParam lock;
    EXPECT_EQ(lock.m_hObject, nullptr);
    {
        CSingleLock outer(&lock, TRUE);
        CSingleLock inner(&lock, TRUE);
        EXPECT_TRUE(outer.IsLocked());
        EXPECT_EQ(lock.GetLockCount(), 2u);
    }
    EXPECT_FALSE(lock.IsLocked());
}

// Several threads taking the lock nested: each sees itself as the only holder, at the
// depth it took, and the plain counter it guards loses no update (the thread sanitizer
// checks that the lock proper orders the holders).
TYPED_TEST(RecLockTest, NestedHoldersExcludeEachOther) {
    TypeParam lock;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    int counter = 0;  // guarded by lock
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.Lock();
                lock.Lock();
                ++counter;
                if (!lock.IsLockedByCurrentThread() || lock.GetLockCount() != 2u ||
                    lock.GetLockedThread() != GetCurrentThreadId()) {
                    ++wrong;
                }
                lock.Unlock();
                lock.Unlock();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(counter, kThreads * kRounds);
    EXPECT_FALSE(lock.IsLocked());
}

TEST(RecLock, RunTimeClasses) {
    CRecMutex m;
    CRecCriticalSection cs;
    EXPECT_STREQ(m.GetRuntimeClass()->m_lpszClassName, "CRecMutex");
    EXPECT_STREQ(cs.GetRuntimeClass()->m_lpszClassName, "CRecCriticalSection");
    EXPECT_TRUE(m.IsKindOf(RUNTIME_CLASS(CSyncObject)));
    EXPECT_TRUE(cs.IsKindOf(RUNTIME_CLASS(CSyncObject)));
}

TEST(RecMutex, HolderThatEndsPassesTheLockOnWithCountOne) {
    CRecMutex lock;
    DWORD dwDead = 0;
    std::thread holder([&] {
        dwDead = GetCurrentThreadId();
        lock.Lock();
        lock.Lock();
        lock.Lock();
    });
    holder.join();
    EXPECT_EQ(lock.GetLockedThread(), dwDead);
    EXPECT_EQ(lock.GetLockCount(), 3u);

    EXPECT_EQ(lock.Lock(), TRUE);
    EXPECT_EQ(lock.GetLockedThread(), GetCurrentThreadId());
    EXPECT_EQ(lock.GetLockCount(), 1u);
    lock.Unlock();
    EXPECT_FALSE(lock.IsLocked());
}

}  // namespace
