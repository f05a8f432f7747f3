#include "kxc/sync/simple_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kxc/platform/exception.h"
#include "kxc/platform/thread.h"
#include "kxc/sync/thread_block.h"
#include "kxc/sync/thread_registry.h"

namespace {

const DWORD kBound = 10000;  // every wait of these tests ends within this many ms

bool Wait(CEvent& event) { return CSingleLock(&event).Lock(kBound) != 0; }

// Run signals that it has begun, then holds until released, then ends the way the test
// chose.
class CGateThread : public CSimpleThread {
public:
    enum End { kReturn, kThrowCException, kThrowOther, kEndThread };

    ~CGateThread() override { WaitUntilThreadEnd(INFINITE); }

    CEvent m_evEntered{FALSE, FALSE};
    CEvent m_evRelease{FALSE, FALSE};
    End m_end = kReturn;
    // Written by Run before m_evEntered is set.
    DWORD m_dwRunThreadId = 0;
    bool m_bLibraryThread = false;

protected:
    void Run() override {
        m_dwRunThreadId = GetCurrentThreadId();
        const KXThreadBlock& block = KXGetThreadBlock();
        m_bLibraryThread = block.m_pThreadData != nullptr && block.m_pRpcCallState != nullptr;
        m_evEntered.SetEvent();
        CSingleLock(&m_evRelease).Lock(kBound);
        if (m_end == kThrowCException) {
            throw new CException();
        }
        if (m_end == kThrowOther) {
            throw 42;
        }
        if (m_end == kEndThread) {
            _endthread();
        }
    }
};

TEST(CSimpleThread, RunsOnceInALibraryThreadAndCanBeStartedAgain) {
    CGateThread t;
    EXPECT_FALSE(t.GetWorking());
    EXPECT_TRUE(t.WaitUntilThreadEnd(0));  // idle: nothing to wait for

    const int threadsBefore = KXGetNoofThreads();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(t.StartThread(), CSimpleThread::RESULT_STARTED);
        ASSERT_TRUE(Wait(t.m_evEntered));
        EXPECT_TRUE(t.GetWorking());
        EXPECT_NE(t.m_dwRunThreadId, GetCurrentThreadId());
        EXPECT_EQ(t.GetWorkingThreadId(), t.m_dwRunThreadId);
        EXPECT_TRUE(t.m_bLibraryThread);
        EXPECT_EQ(t.StartThread(), CSimpleThread::RESULT_ALREADY_WORKING);
        EXPECT_FALSE(t.WaitUntilThreadEnd(0));

        EXPECT_EQ(KXGetNoofThreads(), threadsBefore + 1);

        t.m_evRelease.SetEvent();
        ASSERT_TRUE(t.WaitUntilThreadEnd(kBound));
        EXPECT_FALSE(t.GetWorking());
        EXPECT_EQ(t.GetWorkingThreadId(), 0u);
        // The worker's thread is gone, not only its work: it has left the registry.
        EXPECT_EQ(KXGetNoofThreads(), threadsBefore);
    }
}

TEST(CSimpleThread, ExceptionsOrEndingTheThreadInRunEndTheWorkAndNothingElse) {
    for (CGateThread::End end :
         {CGateThread::kThrowCException, CGateThread::kThrowOther, CGateThread::kEndThread}) {
        SCOPED_TRACE(end);
        CGateThread t;
        t.m_end = end;
        ASSERT_EQ(t.StartThread(), CSimpleThread::RESULT_STARTED);
        t.m_evRelease.SetEvent();
        EXPECT_TRUE(t.WaitUntilThreadEnd(kBound));
        EXPECT_FALSE(t.GetWorking());
    }
}

// The end event is auto-reset; every thread that waits for the same run must still wake.
TEST(CSimpleThread, EveryWaiterOfARunWakes) {
    CGateThread t;
    ASSERT_EQ(t.StartThread(), CSimpleThread::RESULT_STARTED);
    ASSERT_TRUE(Wait(t.m_evEntered));
    std::atomic<int> woken{0};
    auto waiter = [&] { woken += t.WaitUntilThreadEnd(kBound) ? 1 : 0; };
    std::thread a(waiter);
    std::thread b(waiter);
    t.m_evRelease.SetEvent();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_TRUE(t.WaitUntilThreadEnd(0));
}

// Destroying the object right after the worker ends must not race with the worker's last
// steps (run under the sanitizers).
TEST(CSimpleThread, DestroyingRightAfterTheEndIsSafe) {
    for (int i = 0; i < 50; ++i) {
        CGateThread* t = new CGateThread;
        t->m_evRelease.SetEvent();
        ASSERT_EQ(t->StartThread(), CSimpleThread::RESULT_STARTED);
        delete t;
    }
}

}  // namespace
