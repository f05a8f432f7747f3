#include "kxc/util/unique_number_factory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "kxc/frame/kx_exception.h"

namespace {

// "번호가 꽉찼음" (the numbers are full)
const char kFull[] = "\xb9\xf8\xc8\xa3\xb0\xa1\x20\xb2\xcb\xc3\xa1\xc0\xbd";

// True when CreateNew raises the exhaustion exception.
bool CreateNewRaisesFull(CUniqueNumberFactory& factory) {
    try {
        factory.CreateNew();
    } catch (CKXException* e) {
        const bool bFull = std::strcmp(e->m_szMessage, kFull) == 0;
        e->Delete();
        return bFull;
    }
    return false;
}

TEST(UniqueNumberFactory, NewFactoryHandsOutZeroOnceThenIsFull) {
    CUniqueNumberFactory factory;
    EXPECT_EQ(factory.CreateNew(), 0);
    EXPECT_TRUE(CreateNewRaisesFull(factory));
    EXPECT_TRUE(factory.ReleaseNumber(0));
    EXPECT_EQ(factory.CreateNew(), 0);
}

TEST(UniqueNumberFactory, HandsOutFromTheCursorAndReusesAfterTheWrap) {
    CUniqueNumberFactory factory;
    factory.Initialize(1, 5, 1);
    for (long expected : {1, 2, 3, 4}) {
        EXPECT_EQ(factory.CreateNew(), expected);
    }
    EXPECT_TRUE(factory.ReleaseNumber(2));
    // The cursor wraps to 1, which is in use, and moves on to 2.
    EXPECT_EQ(factory.CreateNew(), 2);
}

// The upper bound is never handed out, so the range 1..5 holds four numbers; the fifth
// request must raise rather than search for ever, and leave the factory usable.
TEST(UniqueNumberFactory, ExhaustionRaisesAndLeavesTheFactoryUnchanged) {
    CUniqueNumberFactory factory;
    factory.Initialize(1, 5, 3);
    EXPECT_EQ(factory.CreateNew(), 3);
    EXPECT_EQ(factory.CreateNew(), 4);
    EXPECT_EQ(factory.CreateNew(), 1);
    EXPECT_EQ(factory.CreateNew(), 2);
    EXPECT_TRUE(CreateNewRaisesFull(factory));
    EXPECT_TRUE(CreateNewRaisesFull(factory));
    EXPECT_EQ(factory.m_listUsed.GetCount(), 4);
    EXPECT_EQ(factory.m_nNext, 3);

    EXPECT_TRUE(factory.ReleaseNumber(4));
    EXPECT_EQ(factory.CreateNew(), 4);
}

TEST(UniqueNumberFactory, ReleaseOfANumberNotInUseChangesNothing) {
    CUniqueNumberFactory factory;
    factory.Initialize(0, 10, 0);
    EXPECT_EQ(factory.CreateNew(), 0);
    EXPECT_FALSE(factory.ReleaseNumber(7));
    EXPECT_TRUE(factory.ReleaseNumber(0));
    EXPECT_FALSE(factory.ReleaseNumber(0));
    EXPECT_TRUE(factory.m_listUsed.IsEmpty());
}

// Ranges at the edges of int and cursors outside the range all end in a number or the
// exhaustion exception.
TEST(UniqueNumberFactory, OddRangesEndInANumberOrFull) {
    struct Case {
        const char* name;
        int min, max, start;
        std::vector<long> handedOut;  // then full
    };
    const Case cases[] = {
        {"start below min runs up before the wrap", 5, 8, 3, {3, 4, 5, 6, 7}},
        {"start above max wraps at once", 5, 8, 100, {5, 6, 7}},
        {"empty range at INT_MAX", INT_MAX, INT_MAX, INT_MAX, {INT_MAX}},
        {"reversed range hands out min", 9, 2, 9, {9}},
        {"top of int", INT_MAX - 2, INT_MAX, INT_MAX - 2, {INT_MAX - 2, INT_MAX - 1}},
        {"bottom of int", INT_MIN, INT_MIN + 2, INT_MIN, {INT_MIN, INT_MIN + 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUniqueNumberFactory factory;
        factory.Initialize(c.min, c.max, c.start);
        for (long expected : c.handedOut) {
            EXPECT_EQ(factory.CreateNew(), expected);
        }
        EXPECT_TRUE(CreateNewRaisesFull(factory));
    }
}

// Numbers from an earlier range stay in use and are skipped, not counted against the new one.
TEST(UniqueNumberFactory, ReinitializeKeepsNumbersInUse) {
    CUniqueNumberFactory factory;
    factory.Initialize(0, 4, 0);
    EXPECT_EQ(factory.CreateNew(), 0);
    EXPECT_EQ(factory.CreateNew(), 1);
    factory.Initialize(100, 103, 100);
    EXPECT_EQ(factory.CreateNew(), 100);
    EXPECT_EQ(factory.CreateNew(), 101);
    EXPECT_EQ(factory.CreateNew(), 102);
    EXPECT_TRUE(CreateNewRaisesFull(factory));
    factory.Initialize(0, 4, 0);
    EXPECT_EQ(factory.CreateNew(), 2);
}

// Threads sharing one factory never get the same number.
TEST(UniqueNumberFactory, ThreadsGetDistinctNumbers) {
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    CUniqueNumberFactory factory;
    factory.Initialize(0, kThreads * kEach, 0);
    std::vector<std::vector<long>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&factory, &got, t] {
            for (int i = 0; i < kEach; ++i) {
                got[t].push_back(factory.CreateNew());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<bool> seen(kThreads * kEach, false);
    for (const std::vector<long>& numbers : got) {
        for (long n : numbers) {
            ASSERT_FALSE(seen[n]) << n;
            seen[n] = true;
        }
    }
    EXPECT_TRUE(CreateNewRaisesFull(factory));
}

}  // namespace
