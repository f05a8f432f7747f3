#ifndef KXC_SYNC_INTERNAL_WORKER_THREAD_H_
#define KXC_SYNC_INTERNAL_WORKER_THREAD_H_

// Worker threads whose end their owner can wait for.
//
// The C run-time start closes a thread's handle as the thread ends, so nobody can wait for
// such a thread to be really gone. The library's own workers are started here instead:
// the owner keeps the thread object and, once it has told the thread to stop, waits for
// its end and frees it with KXJoinWorkerThread. No library thread outlives its owner.
//
// Thread safety: a thread object belongs to its owner; only the owner joins it, once.

#include <cxxabi.h>

#include "kxc/platform/exception.h"
#include "kxc/platform/thread.h"

// Starts proc(param) on a new thread. Returns its thread object, or null when no thread
// could start.
CWinThread* KXStartWorkerThread(AFX_THREADPROC proc, LPVOID param);

// Waits without limit until the thread has ended, frees its thread object and clears
// pThread. Does nothing when pThread is null.
// REQUIRES: not called from that thread.
void KXJoinWorkerThread(CWinThread*& pThread);

// Calls work() so that no exception escapes it: a CException is deleted, any other is
// dropped. Returns true when work returned, false when it threw. The unwinding of a thread
// that calls _endthread is let through: that thread ends either way, and stopping the
// unwinding would abort the process. (That unwinding carries no exception object, which the
// undefined-behaviour sanitizer would report at the handler below; hence the attribute.)
template <class Work>
__attribute__((no_sanitize("undefined"))) bool KXCallCatchingAll(Work&& work) {
    try {
        work();
        return true;
    } catch (CException* e) {
        e->Delete();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
    return false;
}

#endif  // KXC_SYNC_INTERNAL_WORKER_THREAD_H_
