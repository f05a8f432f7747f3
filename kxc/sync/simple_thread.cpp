#include "kxc/sync/simple_thread.h"

#include "kxc/platform/thread.h"
#include "kxc/sync/internal/library_thread.h"
#include "kxc/sync/internal/worker_thread.h"
#include "kxc/sync/thread_block.h"

CSimpleThread::CSimpleThread()
    : m_bWorking(false),
      m_dwThreadId(0),
      m_pThreadData(nullptr),
      m_evEnded(FALSE, FALSE),
      m_evStarted(FALSE, FALSE) {}

CSimpleThread::~CSimpleThread() { WaitUntilThreadEnd(INFINITE); }

CSimpleThread::RESULT CSimpleThread::StartThread() {
    CSingleLock lock(&m_cs, TRUE);
    if (m_bWorking) {
        return RESULT_ALREADY_WORKING;
    }
    JoinEndedWorker();
    // A previous run leaves m_evEnded set (see WaitUntilThreadEnd); this run starts clean.
    m_evEnded.ResetEvent();
    m_pThread = KXStartWorkerThread(&CSimpleThread::ThreadFunc, this);
    if (m_pThread == nullptr) {
        // Waiting for m_evStarted now would wait for ever.
        return RESULT_START_FAILED;
    }
    CSingleLock started(&m_evStarted, TRUE);
    return RESULT_STARTED;
}

UINT CSimpleThread::ThreadFunc(LPVOID pThis) {
    static_cast<CSimpleThread*>(pThis)->Work();
    return 0;
}

void CSimpleThread::Work() {
    CKXLibraryThread libraryThread;

    // The starter holds m_cs and waits for m_evStarted, which orders these writes before
    // anything it or a later holder of m_cs reads.
    m_bWorking = true;
    m_dwThreadId = GetCurrentThreadId();
    m_pThreadData = KXGetThreadBlock().m_pThreadData;
    m_evStarted.SetEvent();

    // Also runs when Run ends the thread with _endthread.
    struct EndOfWork {
        CSimpleThread* self;
        ~EndOfWork() { self->EndWork(); }
    } endOfWork{this};
    KXCallCatchingAll([this] { Run(); });
}

void CSimpleThread::EndWork() {
    // The end is signalled while m_cs is held, and every waiter takes m_cs after waking, so
    // no waiter returns (and lets the object be destroyed) before this thread has let go of
    // it. Nothing after this touches the object.
    CSingleLock lock(&m_cs, TRUE);
    m_bWorking = false;
    m_dwThreadId = 0;
    m_pThreadData = nullptr;
    m_evEnded.SetEvent();
}

bool CSimpleThread::WaitUntilThreadEnd(unsigned long dwTimeOut) {
    {
        CSingleLock lock(&m_cs, TRUE);
        if (!m_bWorking) {
            JoinEndedWorker();
            return true;
        }
    }
    CSingleLock ended(&m_evEnded);
    if (!ended.Lock(static_cast<DWORD>(dwTimeOut))) {
        return false;
    }
    // The worker has let go of m_cs once this lock is ours. m_evEnded is auto-reset and this
    // wait took the signal: set it again so that every other waiter of the same run wakes
    // too; the next StartThread clears it.
    CSingleLock lock(&m_cs, TRUE);
    if (!m_bWorking) {
        m_evEnded.SetEvent();
        JoinEndedWorker();
    }
    return true;
}

void CSimpleThread::JoinEndedWorker() {
    // The worker has finished with this object; what is left of its thread (leaving the
    // registry) ends without waiting for anything of ours, so this wait is short.
    KXJoinWorkerThread(m_pThread);
}

bool CSimpleThread::GetWorking() {
    CSingleLock lock(&m_cs, TRUE);
    return m_bWorking;
}

unsigned long CSimpleThread::GetWorkingThreadId() {
    CSingleLock lock(&m_cs, TRUE);
    return m_dwThreadId;
}
