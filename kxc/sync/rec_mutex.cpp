#include "kxc/sync/rec_mutex.h"

#include "kxc/platform/internal/handle_table.h"
#include "kxc/platform/internal/kernel_object_impl.h"
#include "kxc/platform/internal/thread_id.h"
#include "kxc/platform/kernel_object.h"
#include "kxc/platform/thread.h"

IMPLEMENT_DYNAMIC(CRecMutex, CSyncObject)
IMPLEMENT_DYNAMIC(CRecCriticalSection, CSyncObject)

// Both classes keep owner and count the same way: only the holder of the lock proper
// writes them, so plain relaxed loads and stores suffice (the lock proper orders one
// holder's writes before the next holder's), and a thread finds its own id in the owner
// field exactly when it holds the lock.

CRecMutex::CRecMutex()
    : CSyncObject(nullptr),
      m_hMutex(CreateMutexA(nullptr, FALSE, nullptr)),
      m_pMutex(m_hMutex != nullptr ? KXLookupKernelObject(m_hMutex) : nullptr),
      m_dwLockedThread(0),
      m_dwLockCount(0) {}

CRecMutex::~CRecMutex() noexcept(false) {
    CloseHandle(m_hMutex);
    if (m_pMutex != nullptr) {
        m_pMutex->Release();
    }
}

BOOL CRecMutex::Lock(DWORD /*dwTimeout*/) {
    const DWORD dwThread = KXCurrentThreadId();
    if (m_dwLockedThread.load(std::memory_order_relaxed) == dwThread) {
        m_dwLockCount.store(m_dwLockCount.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
        return TRUE;
    }
    if (m_pMutex == nullptr) {
        return FALSE;  // no mutex to wait for: nothing was taken
    }
    KXKernelObject* mutex = m_pMutex;
    const DWORD dwResult = KXWaitForObjects(&mutex, 1, false, INFINITE);
    if (dwResult != WAIT_OBJECT_0 && dwResult != WAIT_ABANDONED) {
        return FALSE;
    }
    // After an abandonment the previous owner's depth dies with it: the count restarts.
    m_dwLockCount.store(1, std::memory_order_relaxed);
    m_dwLockedThread.store(dwThread, std::memory_order_relaxed);
    return TRUE;
}

BOOL CRecMutex::Unlock(LONG /*lCount*/, LONG* /*lpPrevCount*/) { return TRUE; }

BOOL CRecMutex::Unlock() {
    if (m_dwLockedThread.load(std::memory_order_relaxed) != KXCurrentThreadId()) {
        return TRUE;
    }
    const DWORD dwCount = m_dwLockCount.load(std::memory_order_relaxed) - 1;
    m_dwLockCount.store(dwCount, std::memory_order_relaxed);
    if (dwCount == 0) {
        m_dwLockedThread.store(0, std::memory_order_relaxed);
        m_pMutex->ReleaseMutex();
    }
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
}

CRecCriticalSection::~CRecCriticalSection() noexcept(false) { DeleteCriticalSection(&m_csLock); }

BOOL CRecCriticalSection::Lock(DWORD /*dwTimeout*/) {
    const DWORD dwThread = KXCurrentThreadId();
    if (m_dwLockedThread.load(std::memory_order_relaxed) == dwThread) {
        m_dwLockCount.store(m_dwLockCount.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
        return TRUE;
    }
    EnterCriticalSection(&m_csLock);
    m_dwLockCount.store(1, std::memory_order_relaxed);
    m_dwLockedThread.store(dwThread, std::memory_order_relaxed);
    return TRUE;
}

BOOL CRecCriticalSection::Unlock(LONG /*lCount*/, LONG* /*lpPrevCount*/) { return TRUE; }

BOOL CRecCriticalSection::Unlock() {
    if (m_dwLockedThread.load(std::memory_order_relaxed) != KXCurrentThreadId()) {
        return TRUE;
    }
    const DWORD dwCount = m_dwLockCount.load(std::memory_order_relaxed) - 1;
    m_dwLockCount.store(dwCount, std::memory_order_relaxed);
    if (dwCount == 0) {
        m_dwLockedThread.store(0, std::memory_order_relaxed);
        LeaveCriticalSection(&m_csLock);
    }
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
