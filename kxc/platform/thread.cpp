#include "kxc/platform/thread.h"

#include <limits.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "kxc/platform/internal/handle_table.h"
#include "kxc/platform/internal/kernel_object_impl.h"
#include "kxc/platform/internal/thread_id.h"
#include "kxc/platform/kernel_object.h"

namespace {

// After fork the child's only thread has a new id; forget the one copied from the parent.
struct ForkIdReset {
    ForkIdReset() {
        pthread_atfork(nullptr, nullptr, [] { g_dwKXThreadId = 0; });
    }
} g_forkIdReset;

// What a new thread needs; owned by the thread once it has started.
struct ThreadStart {
    void (*m_pfnStart)(void*) = nullptr;  // _beginthread form
    void* m_pArg = nullptr;
    CWinThread* m_pWinThread = nullptr;  // AfxBeginThread form
    AFX_THREADPROC m_pfnProc = nullptr;
    bool m_bAutoDelete = false;              // read from m_pWinThread when the thread is let run
    KXKernelObject* m_pStartGate = nullptr;  // AfxBeginThread form: one reference
    KXKernelObject* m_pStarted = nullptr;    // AfxBeginThread form: set once the id is known
    DWORD* m_pThreadId = nullptr;            // where the id goes before m_pStarted is set
    KXKernelObject* m_pThread = nullptr;     // one reference
    HANDLE m_hCloseAtEnd = nullptr;          // _beginthread form: the handle to close
};

// Marks the thread ended: abandons the mutexes it still owns, signals its thread object and
// lets go of what the start left. Runs as the thread's last piece of library code, from the
// destructor of a thread-specific key: the system calls it after the thread function has
// returned (or _endthread has unwound it) and after the thread's C++ thread-local objects
// have been destroyed, so a thread that waited for this one finds all of that done.
void EndThread(void* arg) {
    auto* start = static_cast<ThreadStart*>(arg);
    KXKernelObject::AbandonOwnedMutexes();
    CWinThread* winThread = start->m_bAutoDelete ? start->m_pWinThread : nullptr;
    start->m_pThread->Set();
    start->m_pThread->Release();
    if (start->m_hCloseAtEnd != nullptr) {
        CloseHandle(start->m_hCloseAtEnd);
    }
    if (winThread != nullptr) {
        winThread->Delete();
    }
    delete start;
}

pthread_key_t EndKey() {
    static pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, &EndThread);
        return k;
    }();
    return key;
}

// Hands the end to the key; should the system refuse to store it, ends the thread when the
// thread function returns or unwinds instead.
struct ThreadEnd {
    ThreadStart* m_pStart;
    bool m_bDeferred;
    ~ThreadEnd() {
        if (!m_bDeferred) {
            EndThread(m_pStart);
        }
    }
};

void* RunThread(void* arg) {
    auto* start = static_cast<ThreadStart*>(arg);
    ThreadEnd end{start, pthread_setspecific(EndKey(), start) == 0};
    if (start->m_pWinThread == nullptr) {
        start->m_pfnStart(start->m_pArg);
        return nullptr;
    }
    *start->m_pThreadId = GetCurrentThreadId();
    start->m_pStarted->Set();
    start->m_pStarted->Release();
    start->m_pStarted = nullptr;
    // m_pfnProc and m_pArg were copied at creation; m_bAutoDelete is read once let run.
    KXKernelObject* gate = start->m_pStartGate;
    KXWaitForObjects(&gate, 1, false, INFINITE);
    gate->Release();
    start->m_pStartGate = nullptr;
    // The creator may delete a CWinThread without auto-delete at any time from here on, so
    // nothing of it is read after this point.
    start->m_bAutoDelete = start->m_pWinThread->m_bAutoDelete != FALSE;
    start->m_pfnProc(start->m_pArg);
    return nullptr;
}

// Starts a detached native thread for start. Returns 0 or an errno value (start is freed
// then).
int StartNative(ThreadStart* start, size_t stackSize) {
    EndKey();  // made before any thread can end
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t size = std::max<size_t>(stackSize, PTHREAD_STACK_MIN);
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attr, size);
    }
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &RunThread, start);
    pthread_attr_destroy(&attr);
    return rc;
}

}  // namespace

uintptr_t _beginthread(void (*start)(void*), unsigned stackSize, void* arg) {
    if (start == nullptr) {
        errno = EINVAL;
        return static_cast<uintptr_t>(-1);
    }
    auto* info = new ThreadStart();
    info->m_pfnStart = start;
    info->m_pArg = arg;
    info->m_pThread = KXKernelObject::NewThread();
    info->m_pThread->AddRef();  // the thread's own reference
    HANDLE h = KXInsertKernelObject(info->m_pThread);
    info->m_hCloseAtEnd = h;
    int rc = StartNative(info, stackSize);
    if (rc != 0) {
        info->m_pThread->Release();
        CloseHandle(h);
        delete info;
        errno = rc;
        return static_cast<uintptr_t>(-1);
    }
    return reinterpret_cast<uintptr_t>(h);
}

void _endthread() { pthread_exit(nullptr); }

CWinThread::CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
    : m_hThread(nullptr),
      m_nThreadID(0),
      m_bAutoDelete(TRUE),
      m_pfnThreadProc(pfnThreadProc),
      m_pThreadParams(pParam) {}

CWinThread::~CWinThread() {
    if (m_hThread != nullptr) {
        CloseHandle(m_hThread);
    }
    if (m_pStartGate != nullptr) {
        m_pStartGate->Release();
    }
}

BOOL CWinThread::CreateThread(DWORD flags, UINT stackSize, void*) {
    if (m_hThread != nullptr || m_pfnThreadProc == nullptr) {
        errno = EINVAL;
        return FALSE;
    }
    auto* info = new ThreadStart();
    info->m_pWinThread = this;
    info->m_pfnProc = m_pfnThreadProc;
    info->m_pArg = m_pThreadParams;
    info->m_pThread = KXKernelObject::NewThread();
    info->m_pThread->AddRef();  // the thread's own reference
    m_pStartGate = KXKernelObject::NewEvent(true, false);
    m_pStartGate->AddRef();  // the thread's reference
    info->m_pStartGate = m_pStartGate;
    KXKernelObject* started = KXKernelObject::NewEvent(true, false);
    started->AddRef();  // the thread's reference
    info->m_pStarted = started;
    info->m_pThreadId = &m_nThreadID;
    m_hThread = KXInsertKernelObject(info->m_pThread);

    int rc = StartNative(info, stackSize);
    if (rc != 0) {
        info->m_pThread->Release();
        m_pStartGate->Release();
        m_pStartGate->Release();
        m_pStartGate = nullptr;
        started->Release();
        started->Release();
        delete info;
        CloseHandle(m_hThread);
        m_hThread = nullptr;
        errno = rc;
        return FALSE;
    }
    // The id is known only inside the new thread; it is in m_nThreadID when started is set.
    KXWaitForObjects(&started, 1, false, INFINITE);
    started->Release();
    if ((flags & CREATE_SUSPENDED) == 0) {
        ResumeThread();
    }
    return TRUE;
}

DWORD CWinThread::ResumeThread() {
    KXKernelObject* gate = m_pStartGate;
    if (gate == nullptr) {
        return 0;
    }
    // Once the gate is set an auto-deleting thread may end and delete this object at any
    // moment, so this object is not touched after that.
    m_pStartGate = nullptr;
    gate->Set();
    gate->Release();
    return 1;
}

void CWinThread::Delete() {
    if (m_bAutoDelete) {
        delete this;
    }
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int, UINT stackSize, DWORD flags,
                           void* security) {
    auto* thread = new CWinThread(proc, param);
    if (!thread->CreateThread(flags, stackSize, security)) {
        delete thread;
        return nullptr;
    }
    return thread;
}

__thread DWORD g_dwKXThreadId = 0;

DWORD KXLoadThreadId() {
    g_dwKXThreadId = static_cast<DWORD>(syscall(SYS_gettid));
    return g_dwKXThreadId;
}

DWORD GetCurrentThreadId() { return KXCurrentThreadId(); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
