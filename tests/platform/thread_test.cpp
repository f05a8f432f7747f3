#include "kxc/platform/thread.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "kxc/platform/kernel_object.h"
#include "kxc/platform/sync_objects.h"

namespace {

const DWORD kBoundMs = 10000;  // every wait that should succeed ends well before this

std::atomic<bool> g_bProbeDestroyed{false};

// A thread-local object of the thread under test; its end is seen by whoever waited for the
// thread.
struct TlsProbe {
    ~TlsProbe() { g_bProbeDestroyed = true; }
};
thread_local TlsProbe t_probe;

struct Shared {
    CEvent m_evRunning;
    CEvent m_evGo;
    CEvent m_evDone;
    DWORD m_dwThreadId = 0;
    bool m_bUnwound = false;
};

TEST(Thread, BeginThreadRunsTheFunctionOnANewThread) {
    Shared shared;
    uintptr_t h = _beginthread(
        [](void* arg) {
            auto* s = static_cast<Shared*>(arg);
            s->m_dwThreadId = GetCurrentThreadId();
            s->m_evRunning.SetEvent();
            s->m_evGo.Lock(kBoundMs);
            s->m_evDone.SetEvent();
        },
        0, &shared);
    ASSERT_NE(h, static_cast<uintptr_t>(-1));
    ASSERT_TRUE(shared.m_evRunning.Lock(kBoundMs));
    // The thread's handle is a thread object, not signalled while the thread runs.
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(h), 0), WAIT_TIMEOUT);
    EXPECT_NE(shared.m_dwThreadId, 0u);
    EXPECT_NE(shared.m_dwThreadId, GetCurrentThreadId());
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    shared.m_evGo.SetEvent();
    EXPECT_TRUE(shared.m_evDone.Lock(kBoundMs));

    EXPECT_EQ(_beginthread(nullptr, 0, nullptr), static_cast<uintptr_t>(-1));
}

// A kept CWinThread's handle is signalled when the thread ends, also through _endthread,
// which unwinds the thread's frames; its thread-local objects are gone and a mutex it owned
// is abandoned by then.
TEST(Thread, KeptWinThreadCanBeWaitedForAndAbandonsItsMutexesFirst) {
    struct Frame {
        Shared* m_pShared;
        ~Frame() { m_pShared->m_bUnwound = true; }
    };
    static CMutex s_mutex;
    Shared shared;
    CWinThread* thread = AfxBeginThread(
        [](LPVOID arg) -> UINT {
            auto* s = static_cast<Shared*>(arg);
            Frame frame{s};
            static_cast<void>(&t_probe);  // constructs this thread's probe
            s->m_dwThreadId = GetCurrentThreadId();
            s_mutex.Lock(0);
            s->m_evGo.Lock(kBoundMs);
            _endthread();
        },
        &shared, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    ASSERT_NE(thread->m_hThread, nullptr);
    EXPECT_NE(thread->m_nThreadID, 0u);
    thread->m_bAutoDelete = FALSE;
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 0), WAIT_TIMEOUT);
    EXPECT_EQ(thread->ResumeThread(), 1u);
    EXPECT_EQ(thread->ResumeThread(), 0u);
    shared.m_evGo.SetEvent();

    ASSERT_EQ(WaitForSingleObject(thread->m_hThread, kBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_EQ(shared.m_dwThreadId, thread->m_nThreadID);
    EXPECT_TRUE(shared.m_bUnwound);
    EXPECT_TRUE(g_bProbeDestroyed);
    EXPECT_EQ(WaitForSingleObject(s_mutex.m_hObject, 0), WAIT_ABANDONED);
    s_mutex.Unlock();
    delete thread;
}

TEST(Thread, AutoDeletedWinThreadRunsAndCleansUp) {
    Shared shared;
    CWinThread* thread = AfxBeginThread(
        [](LPVOID arg) -> UINT {
            static_cast<Shared*>(arg)->m_evRunning.SetEvent();
            return 0;
        },
        &shared);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(shared.m_evRunning.Lock(kBoundMs));
}

// After fork the child's thread has the child's id, not the parent thread's remembered one.
TEST(Thread, ThreadIdIsFreshAfterFork) {
    DWORD parentId = GetCurrentThreadId();
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        _exit(GetCurrentThreadId() == static_cast<DWORD>(getpid()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(GetCurrentThreadId(), parentId);
}

}  // namespace
