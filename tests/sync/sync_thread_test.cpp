#include "kxc/sync/sync_thread.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kxc/platform/exception.h"
#include "kxc/platform/thread.h"
#include "kxc/sync/thread_block.h"
#include "kxc/sync/thread_registry.h"

namespace {

const DWORD kBound = 10000;  // every wait of these tests ends within this many ms
// A period no test outlives: ticks come only from PulseTick by hand, so every test that
// uses it is exact.
const unsigned long kNoTimerTicks = 1000000;

bool Wait(CEvent& event) { return CSingleLock(&event).Lock(kBound) != 0; }

// A callback that records each call, then holds until released. It handles every tick it
// was given, or ends the worker at the call numbered m_nStopAt.
struct Recorder {
    CEvent m_evEntered{FALSE, FALSE};
    CEvent m_evRelease{FALSE, FALSE};
    CEvent m_evStopped{FALSE, TRUE};  // set when the callback ends the worker
    bool m_bHold = true;
    size_t m_nStopAt = 0;
    bool m_bThrow = false;
    bool m_bEndThread = false;
    // Written by the worker before m_evEntered is set.
    std::vector<unsigned long> m_signedOnEntry;
    DWORD m_dwThreadId = 0;
    bool m_bLibraryThread = false;

    static bool Proc(CSyncThread* thread, void* param, unsigned long* pdwSigned) {
        Recorder* self = static_cast<Recorder*>(param);
        self->m_signedOnEntry.push_back(*pdwSigned);
        self->m_dwThreadId = GetCurrentThreadId();
        EXPECT_EQ(thread->GetWorkingThreadId(), self->m_dwThreadId);
        const KXThreadBlock& block = KXGetThreadBlock();
        self->m_bLibraryThread =
            block.m_pThreadData != nullptr && block.m_pRpcCallState != nullptr;
        self->m_evEntered.SetEvent();
        if (self->m_bHold) {
            CSingleLock(&self->m_evRelease).Lock(kBound);
        }
        if (self->m_bThrow) {
            throw new CException();
        }
        if (self->m_bEndThread) {
            _endthread();
        }
        *pdwSigned = 0;
        if (self->m_signedOnEntry.size() == self->m_nStopAt) {
            self->m_evStopped.SetEvent();
            return false;
        }
        return true;
    }
};

class SyncThreadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CSyncThread::Init(1)); }
    void TearDown() override { EXPECT_TRUE(CSyncThread::Uninit(false)); }
};

TEST_F(SyncThreadTest, BothStartFormsRunTheCallbackInALibraryThreadUntilEndThread) {
    for (bool useMfcThread : {false, true}) {
        SCOPED_TRACE(useMfcThread);
        const int threadsBefore = KXGetNoofThreads();
        CSyncThread t;
        Recorder r;
        r.m_bHold = false;
        t.StartThread(kNoTimerTicks, &Recorder::Proc, &r, useMfcThread, 0xFFFFFFFF);
        ASSERT_TRUE(t.GetActive());
        t.PulseTick();
        ASSERT_TRUE(Wait(r.m_evEntered));
        EXPECT_NE(r.m_dwThreadId, GetCurrentThreadId());
        EXPECT_TRUE(r.m_bLibraryThread);
        EXPECT_EQ(r.m_signedOnEntry, std::vector<unsigned long>{1});

        // Starting an active object changes nothing.
        t.StartThread(kNoTimerTicks, &Recorder::Proc, nullptr, useMfcThread, 0xFFFFFFFF);
        t.PulseTick();
        ASSERT_TRUE(Wait(r.m_evEntered));  // still the first callback and parameter
        EXPECT_FALSE(CSyncThread::Uninit(false));  // an object is active

        t.EndThread();
        EXPECT_FALSE(t.GetActive());
        EXPECT_EQ(t.GetWorkingThreadId(), 0u);
        EXPECT_EQ(KXGetNoofThreads(), threadsBefore);  // the worker's thread is gone
        EXPECT_EQ(r.m_signedOnEntry.size(), 2u);
        t.EndThread();  // a second end does nothing
    }
}

// Ticks that come while the callback runs are counted up to the limit and kept: the
// callback's own change (it handled the one tick it was given) is all that is taken off.
TEST_F(SyncThreadTest, TicksDuringACallbackAreKeptUpToTheLimit) {
    struct Case {
        unsigned long limit;
        unsigned long duringCallback;
        unsigned long onNextCall;
    } const cases[] = {{1, 1, 0}, {5, 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        CSyncThread t;
        t.SetTimerSignedLimit(c.limit);
        Recorder r;
        r.m_nStopAt = 2;
        t.StartThread(kNoTimerTicks, &Recorder::Proc, &r, false, 0xFFFFFFFF);
        t.PulseTick();
        ASSERT_TRUE(Wait(r.m_evEntered));
        t.PulseTick();
        t.PulseTick();
        t.PulseTick();
        EXPECT_EQ(t.GetTimerSigned(), c.duringCallback);
        r.m_evRelease.SetEvent();
        // The ticks woke the worker again at once.
        ASSERT_TRUE(Wait(r.m_evEntered));
        EXPECT_EQ(r.m_signedOnEntry[1], c.onNextCall);
        r.m_evRelease.SetEvent();
        t.EndThread();
    }
}

TEST(CSyncThread, TickCountStopsAtTheLimitUnderConcurrentTicks) {
    CSyncThread t;  // never started: PulseTick only counts and sets the event
    EXPECT_EQ(t.GetTimerSigned(), 0u);
    EXPECT_EQ(t.GetTimerSignedLimit(), 1u);
    t.SetTimerSigned(4);
    t.SetTimerSignedLimit(2);
    EXPECT_EQ(t.GetTimerSigned(), 2u);
    t.SetTimerSignedLimit(10);
    EXPECT_EQ(t.GetTimerSigned(), 2u);  // raising the limit leaves the count alone

    struct Case {
        unsigned long limit;
        unsigned long expected;
    } const cases[] = {{1000, 1000}, {100000, 40000}};
    for (const Case& c : cases) {
        t.SetTimerSigned(0);
        t.SetTimerSignedLimit(c.limit);
        std::vector<std::thread> tickers;
        for (int i = 0; i < 4; ++i) {
            tickers.emplace_back([&t] {
                for (int n = 0; n < 10000; ++n) {
                    t.PulseTick();
                }
            });
        }
        for (std::thread& ticker : tickers) {
            ticker.join();
        }
        EXPECT_EQ(t.GetTimerSigned(), c.expected);
    }
}

TEST_F(SyncThreadTest, TheTimerDrivesTheWorker) {
    CSyncThread t;
    Recorder r;
    r.m_bHold = false;
    r.m_nStopAt = 3;  // the worker ends itself on the third tick
    t.StartThread(5, &Recorder::Proc, &r, false, 1);
    ASSERT_TRUE(Wait(r.m_evStopped));
    EXPECT_TRUE(t.GetActive());  // ended by itself, but active until EndThread
    t.EndThread();
    EXPECT_EQ(r.m_signedOnEntry.size(), 3u);
}

// With no callback the virtual ThreadProc does the work; a callback that throws or ends its
// thread ends the worker like a false result.
class CCountingThread : public CSyncThread {
public:
    ~CCountingThread() noexcept(false) override { EndThread(); }
    bool ThreadProc(void* param, unsigned long* pdwSigned) override {
        return Recorder::Proc(this, param, pdwSigned);
    }
};

TEST_F(SyncThreadTest, WithoutACallbackThreadProcWorksAndExceptionsEndTheWorker) {
    for (bool endThread : {false, true}) {
        SCOPED_TRACE(endThread);
        CCountingThread t;
        Recorder r;
        r.m_bHold = false;
        r.m_bThrow = !endThread;
        r.m_bEndThread = endThread;
        t.StartThread(kNoTimerTicks, nullptr, &r, false, 0xFFFFFFFF);
        t.PulseTick();
        ASSERT_TRUE(Wait(r.m_evEntered));
        t.PulseTick();  // the worker has ended: nobody answers this tick
        t.EndThread();
        EXPECT_EQ(r.m_signedOnEntry.size(), 1u);
    }

    CSyncThread base;  // the base ThreadProc ends the worker at the first tick
    base.StartThread(kNoTimerTicks, nullptr, nullptr, false, 0xFFFFFFFF);
    base.PulseTick();
    base.EndThread();
}

TEST_F(SyncThreadTest, ATimerThatCannotBeMadeLeavesTheObjectInactive) {
    CSyncThread t;
    Recorder r;
    t.StartThread(0, &Recorder::Proc, &r, false, 0xFFFFFFFF);  // no timer has period 0
    EXPECT_FALSE(t.GetActive());
    EXPECT_EQ(t.GetWorkingThreadId(), 0u);
    EXPECT_TRUE(r.m_signedOnEntry.empty());
    EXPECT_TRUE(CSyncThread::Uninit(false));  // not counted as active
    ASSERT_TRUE(CSyncThread::Init(1));
}

TEST(CSyncThreadInit, ResolutionIsClampedToTheDevice) {
    EXPECT_TRUE(CSyncThread::Uninit(false));  // nothing begun: nothing to end
    for (unsigned int resolution : {0u, 1u, 100000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(resolution);
        // Out of range, the period could be neither begun nor ended unless clamped.
        EXPECT_TRUE(CSyncThread::Init(resolution));
        EXPECT_TRUE(CSyncThread::Uninit(true));
    }
}

}  // namespace
