#include "kxc/platform/critical_section.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <new>

#include "kxc/platform/internal/critical_section_timed.h"
#include "kxc/platform/internal/thread_id.h"
#include "kxc/platform/internal/wall_deadline.h"

namespace {

// A plain system lock, and beside it the holder's thread id and the depth of its holds:
// the holder enters again without touching the system lock, and a Leave by a thread that
// does not hold the section is refused before it reaches the system lock.
struct Layout {
    pthread_mutex_t m_mutex;
    std::atomic<DWORD> m_dwOwner;  // written only by the holder; 0 when free
    DWORD m_dwDepth;               // touched only by the holder
};

static_assert(sizeof(Layout) <= sizeof(CRITICAL_SECTION::m_opaque),
              "CRITICAL_SECTION too small for the system lock");
static_assert(alignof(Layout) <= alignof(CRITICAL_SECTION),
              "CRITICAL_SECTION under-aligned for the system lock");

Layout* Parts(CRITICAL_SECTION* cs) { return reinterpret_cast<Layout*>(cs->m_opaque); }

// Only the holder ever stores its own id, so a thread reads its own id here exactly when it
// holds the section.
bool HeldByCaller(Layout* parts, DWORD tid) {
    return parts->m_dwOwner.load(std::memory_order_relaxed) == tid;
}

// Records the calling thread as holder after it took the system lock.
void Entered(Layout* parts, DWORD tid) {
    parts->m_dwOwner.store(tid, std::memory_order_relaxed);
    parts->m_dwDepth = 1;
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    Layout* parts = new (cs->m_opaque) Layout;
    pthread_mutex_init(&parts->m_mutex, nullptr);
    parts->m_dwOwner.store(0, std::memory_order_relaxed);
    parts->m_dwDepth = 0;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
    pthread_mutex_destroy(&Parts(cs)->m_mutex);
    Parts(cs)->~Layout();
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
    Layout* parts = Parts(cs);
    DWORD tid = KXCurrentThreadId();
    if (HeldByCaller(parts, tid)) {
        ++parts->m_dwDepth;
        return;
    }
    pthread_mutex_lock(&parts->m_mutex);
    Entered(parts, tid);
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    Layout* parts = Parts(cs);
    DWORD tid = KXCurrentThreadId();
    if (HeldByCaller(parts, tid)) {
        ++parts->m_dwDepth;
        return TRUE;
    }
    if (pthread_mutex_trylock(&parts->m_mutex) != 0) {
        return FALSE;
    }
    Entered(parts, tid);
    return TRUE;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    Layout* parts = Parts(cs);
    if (!HeldByCaller(parts, KXCurrentThreadId())) {
        return;
    }
    if (--parts->m_dwDepth == 0) {
        parts->m_dwOwner.store(0, std::memory_order_relaxed);
        pthread_mutex_unlock(&parts->m_mutex);
    }
}

bool KXEnterCriticalSectionTimed(CRITICAL_SECTION* cs, DWORD timeoutMs) {
    Layout* parts = Parts(cs);
    DWORD tid = KXCurrentThreadId();
    if (timeoutMs == INFINITE || HeldByCaller(parts, tid)) {
        EnterCriticalSection(cs);
        return true;
    }
    const timespec deadline = KXWallDeadline(timeoutMs);
    if (pthread_mutex_timedlock(&parts->m_mutex, &deadline) != 0) {
        return false;
    }
    Entered(parts, tid);
    return true;
}
