/*
 * Checks that KXGetThreadBlock gives each thread its own block. A new thread starts from the
 * template's values, not from the main thread's edits, and its own edits never reach the main
 * thread's block.
 */
#include "kxc/sync/thread_block.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The template's values are no pointers set, zero serial and errors, no commit exception, and both
// socket handles at -1.
void ExpectFreshBlock(const KXThreadBlock& b) {
    EXPECT_EQ(b.m_pRpcCallState, nullptr);
    EXPECT_EQ(b.m_dwLastCalledSerial, 0u);
    EXPECT_FALSE(b.m_bCommitException);
    EXPECT_EQ(b.m_nRpcLastError, 0);
    EXPECT_EQ(b.m_hConnectedTcp, -1);
    EXPECT_EQ(b.m_hConnectedUdp, -1);
    EXPECT_EQ(b.m_pThreadData, nullptr);
    EXPECT_EQ(b.m_dwLastError, 0u);
    EXPECT_EQ(b.m_pCancelSet, nullptr);
}

TEST(ThreadBlock, EachThreadStartsFromTheTemplateAndKeepsItsOwnCopy) {
    KXThreadBlock& mine = KXGetThreadBlock();
    mine.m_dwLastError = 7;
    mine.m_hConnectedTcp = 12;

    std::thread other([&] {
        KXThreadBlock& theirs = KXGetThreadBlock();
        EXPECT_NE(&theirs, &mine);
        ExpectFreshBlock(theirs);
        theirs.m_nRpcLastError = -2;
    });
    other.join();

    EXPECT_EQ(&KXGetThreadBlock(), &mine);
    EXPECT_EQ(mine.m_dwLastError, 7u);
    EXPECT_EQ(mine.m_hConnectedTcp, 12);
    EXPECT_EQ(mine.m_nRpcLastError, 0);
    mine = KXThreadBlock();  // leave the main thread as other tests expect it
}

}  // namespace
