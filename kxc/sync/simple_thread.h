#ifndef KXC_SYNC_SIMPLE_THREAD_H_
#define KXC_SYNC_SIMPLE_THREAD_H_

// CSimpleThread: an abstract one-shot worker thread.
//
// A derived class puts its work in Run. StartThread starts a new thread that calls Run
// once and ends when Run returns; the object can be started again afterwards. While the
// worker runs it is a library thread: it is entered in the thread registry and has an RPC
// call state for its whole life. A CException that escapes Run is caught and deleted;
// any other exception is caught too, so nothing escapes the thread function.
//
// Thread safety: StartThread, WaitUntilThreadEnd, GetWorking and GetWorkingThreadId may be
// called from any thread, concurrently. WaitUntilThreadEnd and the destructor must not be
// called from the worker itself (they would wait for themselves).
//
// Ownership and lifetime: the owner of the object is the owner of its worker. The
// destructor waits without limit for the worker to finish; once WaitUntilThreadEnd has
// returned true (or the destructor has returned), the worker's thread is gone, not just
// its work routine. Because Run is virtual, a
// derived class MUST make Run return and wait for it (WaitUntilThreadEnd) in its own
// destructor: by the time this base destructor runs, the derived part is gone.
//
// Blocking: StartThread blocks until the new thread has started (not until Run returns).
// WaitUntilThreadEnd blocks for at most its time-out.
//
// Memory ordering: everything the starter wrote before StartThread is visible to Run;
// everything Run wrote is visible to a caller once WaitUntilThreadEnd has returned true.

#include "kxc/platform/export.h"
#include "kxc/platform/sync_objects.h"
#include "kxc/platform/win_types.h"

class CKXThreadData;
class CWinThread;

class KXC_API CSimpleThread {
public:
    enum RESULT {
        RESULT_STARTED = 0,          // a new thread was started
        RESULT_ALREADY_WORKING = 1,  // a thread is already working; nothing was started
        RESULT_START_FAILED = 2,     // the system could not start a thread; nothing runs
    };

    CSimpleThread();
    CSimpleThread(const CSimpleThread&) = delete;
    CSimpleThread& operator=(const CSimpleThread&) = delete;
    // Waits without limit for the worker (WaitUntilThreadEnd(INFINITE)).
    virtual ~CSimpleThread();

    // Starts the worker unless one is working. Returns RESULT_STARTED once the new thread
    // runs, RESULT_ALREADY_WORKING when a worker is still working, RESULT_START_FAILED when
    // no thread could be created (the object stays idle).
    RESULT StartThread();

    // Waits until the work routine has returned, for at most dwTimeOut milliseconds
    // (INFINITE: no limit). Returns true when it has returned (or nothing was working),
    // false on time-out. After true, the worker no longer touches this object.
    // REQUIRES: not called from the worker.
    bool WaitUntilThreadEnd(unsigned long dwTimeOut);

    bool GetWorking();
    // The worker's thread id while it works, else 0.
    unsigned long GetWorkingThreadId();

protected:
    // The work, called once in the new thread.
    virtual void Run() = 0;

private:
    static UINT ThreadFunc(LPVOID pThis);
    void Work();
    // Marks the work over and wakes the waiters; the worker's last touch of the object.
    void EndWork();
    // Waits for the ended worker's thread to be gone and frees it. REQUIRES: m_cs held,
    // m_bWorking false.
    void JoinEndedWorker();

    // Guarded by m_cs (written by the worker before m_evStarted is set, while the starter
    // holds m_cs and waits for that event).
    bool m_bWorking;
    DWORD m_dwThreadId;
    CKXThreadData* m_pThreadData;

    // Set (under m_cs) when the work routine has returned; reset by StartThread.
    CEvent m_evEnded;
    // Set when the new thread has started.
    CEvent m_evStarted;
    CCriticalSection m_cs;
    // The worker's thread, kept until it is known to be gone. Guarded by m_cs.
    CWinThread* m_pThread = nullptr;
};

#endif  // KXC_SYNC_SIMPLE_THREAD_H_
