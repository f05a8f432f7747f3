/*
 * Tests the thread registry. Each live CKXThreadInitializer adds one to the count read by
 * KXGetNoofThreads, and the event behind KXWaitForNoThreadActive is reset on entering and set on
 * every leave. RegisteredThread keeps an initializer alive on its own thread from Enter to Leave,
 * so a test can hold the count at a chosen value. All tests share the one process-wide registry,
 * so each must end with every thread gone.
 */
#include "kxc/sync/thread_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "kxc/sync/thread_block.h"

namespace {

constexpr auto kBound = std::chrono::seconds(10);
constexpr unsigned long kBoundMs = 10000;

// A thread that holds an initializer from Enter() until Leave().
class RegisteredThread {
public:
    // Blocks until the new thread has built its initializer, so the count is already raised when
    // Enter returns. The thread waits at most kBound for Leave, so a failing test cannot hang it.
    void Enter() {
        m_thread = std::thread([this] {
            CKXThreadInitializer initializer;
            m_entered.set_value();
            m_leave.get_future().wait_for(kBound);
        });
        ASSERT_EQ(m_entered.get_future().wait_for(kBound), std::future_status::ready);
    }
    void Leave() { m_leave.set_value(); }
    void Join() { m_thread.join(); }

private:
    std::thread m_thread;
    std::promise<void> m_entered;
    std::promise<void> m_leave;
};

// Runs first: the registry's state at load.
TEST(ThreadRegistry, BeforeAnyThreadEntersTheEventIsSignalledAndTheCountZero) {
    EXPECT_TRUE(KXWaitForNoThreadActive(0));
    EXPECT_EQ(KXGetNoofThreads(), 0);
}

TEST(ThreadRegistry, EnteringResetsTheEventAndLeavingSetsItForEveryWaiter) {
    RegisteredThread a;
    a.Enter();
    EXPECT_EQ(KXGetNoofThreads(), 1);
    EXPECT_FALSE(KXWaitForNoThreadActive(0));
    EXPECT_FALSE(KXWaitForNoThreadActive(1));  // a short wait runs out

    // A waiter blocked on the event is woken by the leave; waits consume nothing.
    auto waiter = std::async(std::launch::async, [] { return KXWaitForNoThreadActive(kBoundMs); });
    a.Leave();
    EXPECT_TRUE(waiter.get());
    a.Join();
    EXPECT_EQ(KXGetNoofThreads(), 0);
    EXPECT_TRUE(KXWaitForNoThreadActive(0));
    EXPECT_TRUE(KXWaitForNoThreadActive(0));
}

TEST(ThreadRegistry, OneOfTwoLeavingSignalsWhileTheCountStaysAboveZero) {
    RegisteredThread a, b, c;
    a.Enter();
    b.Enter();
    EXPECT_EQ(KXGetNoofThreads(), 2);
    b.Leave();
    b.Join();
    EXPECT_EQ(KXGetNoofThreads(), 1);
    // b's leave set the event even though a is still registered, so a zero-time wait succeeds
    // here.
    EXPECT_TRUE(KXWaitForNoThreadActive(0));  // a thread left: not "no thread active"

    c.Enter();
    EXPECT_EQ(KXGetNoofThreads(), 2);
    EXPECT_FALSE(KXWaitForNoThreadActive(0));

    a.Leave();
    c.Leave();
    a.Join();
    c.Join();
    EXPECT_EQ(KXGetNoofThreads(), 0);
}

TEST(ThreadRegistry, TheInitializerGivesTheThreadAnEmptyRecordForItsLifetime) {
    KXThreadBlock& block = KXGetThreadBlock();
    ASSERT_EQ(block.m_pThreadData, nullptr);
    {
        CKXThreadInitializer initializer;
        ASSERT_NE(block.m_pThreadData, nullptr);
        EXPECT_EQ(block.m_pThreadData->GetHashTableSize(), 47u);
        EXPECT_TRUE(block.m_pThreadData->IsEmpty());
        EXPECT_EQ(KXGetNoofThreads(), 1);
    }
    EXPECT_EQ(block.m_pThreadData, nullptr);
    EXPECT_EQ(KXGetNoofThreads(), 0);
}

}  // namespace
