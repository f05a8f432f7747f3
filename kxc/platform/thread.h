#ifndef KXC_PLATFORM_THREAD_H_
#define KXC_PLATFORM_THREAD_H_

// Threads: the C run-time start (_beginthread), the worker-thread form of AfxBeginThread,
// and thread and process ids.
//
// Every thread started here is a native thread with a thread object: a kernel object that
// becomes signalled when the thread function has returned (or the thread called
// _endthread), the thread's thread-local objects have been destroyed and the mutexes the
// thread still owned have been abandoned: after that the thread runs no library code. Its handle can be
// waited for like any other (WaitForSingleObject, CMultiLock) while it is open:
//   - _beginthread returns the handle, and the handle is closed by the thread itself as it
//     ends, as the C run-time does: a wait that has begun before the end sees the thread
//     end; a wait begun afterwards fails (WAIT_FAILED). Wait on an event of your own, or use
//     AfxBeginThread without auto-delete, to wait for such a thread reliably.
//   - CWinThread::m_hThread is closed by the CWinThread destructor. With m_bAutoDelete
//     (the default) the thread deletes its CWinThread as it ends, so m_hThread is only
//     usable while the thread runs; start it with CREATE_SUSPENDED, clear m_bAutoDelete and
//     call ResumeThread to keep the object (and a waitable handle) until you delete it.
//     m_bAutoDelete is read when the thread is let run; change it only before that.
//
// _endthread ends the calling thread by unwinding its stack: destructors of the frames run.
// A thread function must therefore not swallow every exception with catch (...) around a
// call that may end the thread. Priorities are not applied (every thread runs at the
// normal priority); a stack size of 0 means the system default.
//
// Thread safety: all functions may be called from any thread.

#include <cstdint>

#include "kxc/platform/export.h"
#include "kxc/platform/object.h"
#include "kxc/platform/win_types.h"

class KXKernelObject;

typedef UINT (*AFX_THREADPROC)(LPVOID);

#define THREAD_PRIORITY_NORMAL 0
#define CREATE_SUSPENDED 0x00000004u

// Starts start(arg) on a new thread with the given stack size (0: default). Returns the
// thread's handle as a number, or (uintptr_t)-1 with errno set when the thread cannot start
// (EINVAL for a null start, EAGAIN when the system refuses).
KXC_API uintptr_t _beginthread(void (*start)(void*), unsigned stackSize, void* arg);

// Ends the calling thread, which must have been started by _beginthread or AfxBeginThread.
[[noreturn]] KXC_API void _endthread();

// A worker thread running m_pfnThreadProc(m_pThreadParams).
//
// Ownership: with m_bAutoDelete (TRUE after construction) the thread deletes this object
// when its function returns; do not touch it after that. Otherwise the creator deletes it,
// after the thread has ended or at any time (the thread never touches it once its function
// has returned).
class KXC_API CWinThread : public CObject {
public:
    CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam);
    // Closes m_hThread.
    ~CWinThread() override;

    // Starts the thread; with CREATE_SUSPENDED it waits for ResumeThread before running the
    // function. FALSE (errno set) when the system refuses; m_hThread stays null then.
    BOOL CreateThread(DWORD flags = 0, UINT stackSize = 0, void* security = nullptr);
    // Lets a suspended thread run. Returns the suspend count before the call (1 or 0).
    DWORD ResumeThread();
    // Deletes this object when m_bAutoDelete is set.
    virtual void Delete();

    operator HANDLE() const { return m_hThread; }

    HANDLE m_hThread;
    DWORD m_nThreadID;
    BOOL m_bAutoDelete;
    AFX_THREADPROC m_pfnThreadProc;
    LPVOID m_pThreadParams;

private:
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    KXKernelObject* m_pStartGate = nullptr;  // set while the thread may run; one reference
};

// Makes a CWinThread for proc(param) and starts it (CreateThread with flags and stackSize).
// priority and security are ignored. Returns null when the thread cannot start.
KXC_API CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param,
                                   int priority = THREAD_PRIORITY_NORMAL, UINT stackSize = 0,
                                   DWORD flags = 0, void* security = nullptr);

// The kernel's id of the calling thread: nonzero, unique among the system's live threads.
KXC_API DWORD GetCurrentThreadId();
KXC_API DWORD GetCurrentProcessId();

#endif  // KXC_PLATFORM_THREAD_H_
