#include "kxc/sync/internal/worker_thread.h"

#include "kxc/platform/kernel_object.h"

CWinThread* KXStartWorkerThread(AFX_THREADPROC proc, LPVOID param) {
    // Suspended first, so that the thread object is ours (no auto-delete) before the thread
    // can end and free it.
    CWinThread* pThread = AfxBeginThread(proc, param, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (pThread == nullptr) {
        return nullptr;
    }
    pThread->m_bAutoDelete = FALSE;
    pThread->ResumeThread();
    return pThread;
}

void KXJoinWorkerThread(CWinThread*& pThread) {
    if (pThread == nullptr) {
        return;
    }
    WaitForSingleObject(pThread->m_hThread, INFINITE);
    delete pThread;
    pThread = nullptr;
}
