#include "kxc/sync/rec_mutex.h"

#include "kxc/platform/internal/handle_table.h"
#include "kxc/platform/internal/kernel_object_impl.h"
#include "kxc/platform/internal/thread_id.h"
#include "kxc/platform/kernel_object.h"
#include "kxc/platform/thread.h"

IMPLEMENT_DYNAMIC(CRecMutex, CSyncObject)
IMPLEMENT_DYNAMIC(CRecCriticalSection, CSyncObject)

// Both classes keep owner and count the same way, through the functions below: only the
// holder of the lock proper writes them, so plain relaxed loads and stores suffice (the
// lock proper orders one holder's writes before the next holder's), and a thread finds
// its own id in the owner field exactly when it holds the lock.
namespace {

// Takes one more level when dwThread holds the lock already; false when it does not.
bool TakeNestedLevel(std::atomic<DWORD>& owner, std::atomic<DWORD>& count, DWORD dwThread) {
    if (owner.load(std::memory_order_relaxed) != dwThread) {
        return false;
    }
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return true;
}

// Records dwThread as the holder, one level deep, right after it took the lock proper.
void RecordFirstLevel(std::atomic<DWORD>& owner, std::atomic<DWORD>& count, DWORD dwThread) {
    count.store(1, std::memory_order_relaxed);
    owner.store(dwThread, std::memory_order_relaxed);
}

// Gives back one level of the calling thread's hold; true when that was its last one and
// the caller must now release the lock proper. False (nothing changed) for a non-holder.
bool GiveBackLevel(std::atomic<DWORD>& owner, std::atomic<DWORD>& count) {
    if (owner.load(std::memory_order_relaxed) != KXCurrentThreadId()) {
        return false;
    }
    const DWORD dwCount = count.load(std::memory_order_relaxed) - 1;
    count.store(dwCount, std::memory_order_relaxed);
    if (dwCount != 0) {
        return false;
    }
    owner.store(0, std::memory_order_relaxed);
    return true;
}

bool HeldByCaller(const std::atomic<DWORD>& owner) {
    const DWORD dwOwner = owner.load(std::memory_order_relaxed);
    return dwOwner != 0 && dwOwner == GetCurrentThreadId();
}

bool HeldByAnother(const std::atomic<DWORD>& owner) {
    const DWORD dwOwner = owner.load(std::memory_order_relaxed);
    return dwOwner != 0 && dwOwner != GetCurrentThreadId();
}

}  // namespace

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
    if (TakeNestedLevel(m_dwLockedThread, m_dwLockCount, dwThread)) {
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
    RecordFirstLevel(m_dwLockedThread, m_dwLockCount, dwThread);
    return TRUE;
}

BOOL CRecMutex::Unlock(LONG /*lCount*/, LONG* /*lpPrevCount*/) { return TRUE; }

BOOL CRecMutex::Unlock() {
    if (GiveBackLevel(m_dwLockedThread, m_dwLockCount)) {
        m_pMutex->ReleaseMutex();
    }
    return TRUE;
}

bool CRecMutex::IsLocked() { return m_dwLockedThread.load(std::memory_order_relaxed) != 0; }

bool CRecMutex::IsLockedByCurrentThread() { return HeldByCaller(m_dwLockedThread); }

bool CRecMutex::IsLockedByAnotherThread() const { return HeldByAnother(m_dwLockedThread); }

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
    if (!TakeNestedLevel(m_dwLockedThread, m_dwLockCount, dwThread)) {
        EnterCriticalSection(&m_csLock);
        RecordFirstLevel(m_dwLockedThread, m_dwLockCount, dwThread);
    }
    return TRUE;
}

BOOL CRecCriticalSection::Unlock(LONG /*lCount*/, LONG* /*lpPrevCount*/) { return TRUE; }

BOOL CRecCriticalSection::Unlock() {
    if (GiveBackLevel(m_dwLockedThread, m_dwLockCount)) {
        LeaveCriticalSection(&m_csLock);
    }
    return TRUE;
}

bool CRecCriticalSection::IsLocked() const {
    return m_dwLockedThread.load(std::memory_order_relaxed) != 0;
}

bool CRecCriticalSection::IsLockedByCurrentThread() const { return HeldByCaller(m_dwLockedThread); }

bool CRecCriticalSection::IsLockedByAnotherThread() const {
    return HeldByAnother(m_dwLockedThread);
}

unsigned long CRecCriticalSection::GetLockedThread() const {
    return m_dwLockedThread.load(std::memory_order_relaxed);
}

unsigned long CRecCriticalSection::GetLockCount() const {
    return m_dwLockCount.load(std::memory_order_relaxed);
}
