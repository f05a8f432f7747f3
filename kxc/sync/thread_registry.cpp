#include "kxc/sync/thread_registry.h"

#include <atomic>

#include "kxc/platform/sync_objects.h"
#include "kxc/sync/once_lock.h"

namespace {

std::atomic<int> g_nThreads{0};

// Manual-reset, signalled from the start: no thread has entered yet. Built on first use,
// so it is never used before the kernel objects it rests on exist.
CEvent& ThreadLeftEvent() {
    static CEvent s_event(TRUE, TRUE);
    return s_event;
}

}  // namespace

CKXThreadInitializer::CKXThreadInitializer() {
    g_nThreads.fetch_add(1);
    ThreadLeftEvent().ResetEvent();
    COnceLock::InitThreadData();
}

CKXThreadInitializer::~CKXThreadInitializer() {
    g_nThreads.fetch_sub(1);
    ThreadLeftEvent().SetEvent();
    COnceLock::UninitThreadData();
}

CKXThreadInitializer& CKXThreadInitializer::operator=(const CKXThreadInitializer&) {
    return *this;
}

bool KXWaitForNoThreadActive(unsigned long dwTimeOut) {
    CSingleLock lock(&ThreadLeftEvent(), FALSE);
    const bool bSignalled = lock.Lock(static_cast<DWORD>(dwTimeOut)) != FALSE;
    if (bSignalled) {
        lock.Unlock();
    }
    return bSignalled;
}

int KXGetNoofThreads() { return g_nThreads.load(std::memory_order_relaxed); }

CKXThreadData::CKXThreadData() : CMap(10) { InitHashTable(47, TRUE); }

CKXThreadData::~CKXThreadData() noexcept(false) { RemoveAll(); }
