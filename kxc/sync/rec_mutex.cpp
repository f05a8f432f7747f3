#include "kxc/sync/rec_mutex.h"

#include "kxc/platform/kernel_object.h"
#include "kxc/platform/thread.h"

IMPLEMENT_DYNAMIC(CRecMutex, CSyncObject)
IMPLEMENT_DYNAMIC(CRecCriticalSection, CSyncObject)

namespace {

// The guard is only ever held for a few instructions by a live thread, so a wait for it
// ends; an abandoned guard (its holder died between two instructions) is still ours.
void TakeGuard(HANDLE hGuard) { WaitForSingleObject(hGuard, INFINITE); }

}  // namespace

CRecMutex::CRecMutex()
    : CSyncObject(nullptr),
      m_hMutex(CreateMutexA(nullptr, FALSE, nullptr)),
      m_hGuard(CreateMutexA(nullptr, FALSE, nullptr)),
      m_dwLockedThread(0),
      m_dwLockCount(0) {}

CRecMutex::~CRecMutex() noexcept(false) {
    CloseHandle(m_hMutex);
    CloseHandle(m_hGuard);
}

BOOL CRecMutex::Lock(DWORD /*dwTimeout*/) {
    const DWORD dwThread = GetCurrentThreadId();
    TakeGuard(m_hGuard);
    if (m_dwLockedThread.load(std::memory_order_relaxed) == dwThread) {
        m_dwLockCount.fetch_add(1, std::memory_order_relaxed);
        ReleaseMutex(m_hGuard);
        return TRUE;
    }
    ReleaseMutex(m_hGuard);

    const DWORD dwResult = WaitForSingleObject(m_hMutex, INFINITE);
    if (dwResult != WAIT_OBJECT_0 && dwResult != WAIT_ABANDONED) {
        return FALSE;  // no mutex to wait for: nothing was taken
    }
    TakeGuard(m_hGuard);
    if (dwResult == WAIT_ABANDONED) {
        // The previous owner ended holding the lock at whatever depth; its count dies
        // with it.
        m_dwLockCount.store(0, std::memory_order_relaxed);
    }
    m_dwLockedThread.store(dwThread, std::memory_order_relaxed);
    m_dwLockCount.fetch_add(1, std::memory_order_relaxed);
    ReleaseMutex(m_hGuard);
    return TRUE;
}

BOOL CRecMutex::Unlock(LONG /*lCount*/, LONG* /*lpPrevCount*/) { return TRUE; }

BOOL CRecMutex::Unlock() {
    TakeGuard(m_hGuard);
    if (m_dwLockedThread.load(std::memory_order_relaxed) == GetCurrentThreadId()) {
        if (m_dwLockCount.fetch_sub(1, std::memory_order_relaxed) == 1) {
            m_dwLockedThread.store(0, std::memory_order_relaxed);
            ReleaseMutex(m_hMutex);
        }
    }
    ReleaseMutex(m_hGuard);
    return TRUE;
}

bool CRecMutex::IsLocked() { return m_dwLockedThread.load(std::memory_order_relaxed) != 0; }

bool CRecMutex::IsLockedByCurrentThread() {
    const DWORD dwOwner = m_dwLockedThread.load(std::memory_order_relaxed);
    return dwOwner != 0 && dwOwner == GetCurrentThreadId();
}

bool CRecMutex::IsLockedByAnotherThread() const {
    const DWORD dwOwner = m_dwLockedThread.load(std::memory_order_relaxed);
    return dwOwner != 0 && dwOwner != GetCurrentThreadId();
}

unsigned long CRecMutex::GetLockedThread() {
    return m_dwLockedThread.load(std::memory_order_relaxed);
}

unsigned long CRecMutex::GetLockCount() { return m_dwLockCount.load(std::memory_order_relaxed); }

CRecCriticalSection::CRecCriticalSection()
    : CSyncObject(nullptr), m_dwLockedThread(0), m_dwLockCount(0) {
    InitializeCriticalSection(&m_csLock);
    InitializeCriticalSection(&m_csGuard);
}

CRecCriticalSection::~CRecCriticalSection() noexcept(false) {
    DeleteCriticalSection(&m_csLock);
    DeleteCriticalSection(&m_csGuard);
}

BOOL CRecCriticalSection::Lock(DWORD /*dwTimeout*/) {
    const DWORD dwThread = GetCurrentThreadId();
    EnterCriticalSection(&m_csGuard);
    if (m_dwLockedThread.load(std::memory_order_relaxed) == dwThread) {
        m_dwLockCount.fetch_add(1, std::memory_order_relaxed);
        LeaveCriticalSection(&m_csGuard);
        return TRUE;
    }
    LeaveCriticalSection(&m_csGuard);

    EnterCriticalSection(&m_csLock);
    EnterCriticalSection(&m_csGuard);
    m_dwLockedThread.store(dwThread, std::memory_order_relaxed);
    m_dwLockCount.fetch_add(1, std::memory_order_relaxed);
    LeaveCriticalSection(&m_csGuard);
    return TRUE;
}

BOOL CRecCriticalSection::Unlock(LONG /*lCount*/, LONG* /*lpPrevCount*/) { return TRUE; }

BOOL CRecCriticalSection::Unlock() {
    EnterCriticalSection(&m_csGuard);
    if (m_dwLockedThread.load(std::memory_order_relaxed) == GetCurrentThreadId()) {
        if (m_dwLockCount.fetch_sub(1, std::memory_order_relaxed) == 1) {
            m_dwLockedThread.store(0, std::memory_order_relaxed);
            LeaveCriticalSection(&m_csLock);
        }
    }
    LeaveCriticalSection(&m_csGuard);
    return TRUE;
}

bool CRecCriticalSection::IsLocked() const {
    return m_dwLockedThread.load(std::memory_order_relaxed) != 0;
}

bool CRecCriticalSection::IsLockedByCurrentThread() const {
    const DWORD dwOwner = m_dwLockedThread.load(std::memory_order_relaxed);
    return dwOwner != 0 && dwOwner == GetCurrentThreadId();
}

bool CRecCriticalSection::IsLockedByAnotherThread() const {
    const DWORD dwOwner = m_dwLockedThread.load(std::memory_order_relaxed);
    return dwOwner != 0 && dwOwner != GetCurrentThreadId();
}

unsigned long CRecCriticalSection::GetLockedThread() const {
    return m_dwLockedThread.load(std::memory_order_relaxed);
}

unsigned long CRecCriticalSection::GetLockCount() const {
    return m_dwLockCount.load(std::memory_order_relaxed);
}
