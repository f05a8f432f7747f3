/*
 * Implements once locks over a per-thread hash record that maps each sync object to its hold
 * count. InitThreadData and UninitThreadData create and free that record in the thread block,
 * serialised by one process-wide mutex. COnceLock::Lock only raises the count of an object already
 * in the record; otherwise it waits for the object and enters it with a count of 1. Unlock lowers
 * the count and releases the object when it reaches zero. COnceMultiLock checks every count before
 * raising any, then builds a CMultiLock in its own buffer over the objects not yet held, and
 * destroys it in Unlock.
 */
#include "kxc/sync/once_lock.h"

#include "kxc/frame/kx_exception.h"
#include "kxc/sync/thread_block.h"
#include "kxc/sync/thread_registry.h"

namespace {

// The largest count: one more hold on an object already at this value would wrap it to 0.
constexpr DWORD kMaxHolds = 0xFFFFFFFF;

// Serialises the creation and destruction of the per-thread records.
CMutex& OnceMutex() {
    static CMutex s_mutex(FALSE);
    return s_mutex;
}

// The calling thread's record, for Lock.
CKXThreadData& LockRecord() {
    CKXThreadData* pRecord = KXGetThreadBlock().m_pThreadData;
    if (pRecord == nullptr) {
        // Thrown before m_bLocked is set, so a Lock that fails here leaves the once lock unlocked.
        KXThrowException("once lock used on a thread without CKXThreadInitializer");
    }
    return *pRecord;
}

[[noreturn]] void ThrowOverflow() { KXThrowException("COnceLock count overflow!"); }

}  // namespace

void COnceLock::InitThreadData() {
    CSingleLock lock(&OnceMutex(), TRUE);
    KXGetThreadBlock().m_pThreadData = new CKXThreadData;
}

void COnceLock::UninitThreadData() {
    CSingleLock lock(&OnceMutex(), TRUE);
    KXThreadBlock& block = KXGetThreadBlock();
    delete block.m_pThreadData;
    block.m_pThreadData = nullptr;
}

COnceLock::COnceLock(CSyncObject* pObject, bool bInitialLock) : m_pObject(nullptr), m_bLocked(false) {
    Init(pObject);
    if (bInitialLock) {
        Lock();
    }
}

COnceLock::COnceLock(const COnceLock& other) : m_pObject(nullptr), m_bLocked(false) {
    Init(other.m_pObject);
    if (other.m_bLocked) {
        Lock();
    }
}

COnceLock& COnceLock::operator=(const COnceLock& other) {
    if (this != &other) {
        if (m_bLocked || other.m_bLocked) {
            KXThrowException("COnceLock assignment while locked");
        }
        // Only the object pointer is copied; m_bLocked is already false on both sides here.
        m_pObject = other.m_pObject;
    }
    return *this;
}

COnceLock::~COnceLock() { Unlock(); }

void COnceLock::Init(CSyncObject* pObject) { m_pObject = pObject; }

bool COnceLock::Lock() {
    if (m_bLocked) {
        return false;
    }
    CKXThreadData& record = LockRecord();
    m_bLocked = true;
    DWORD nHolds = 0;
    if (record.Lookup(m_pObject, nHolds)) {
        if (nHolds == kMaxHolds) {
            ThrowOverflow();
        }
        record.SetAt(m_pObject, nHolds + 1);
        return false;
    }
    // Waits without limit and ignores the result; the object is entered with a count of 1 either
    // way.
    m_pObject->Lock(INFINITE);
    record.SetAt(m_pObject, 1);
    return true;
}

bool COnceLock::Unlock() {
    if (!m_bLocked) {
        return false;
    }
    m_bLocked = false;
    CKXThreadData* pRecord = KXGetThreadBlock().m_pThreadData;
    DWORD nHolds = 0;
    // With no record or no entry, nothing is counted off and nothing is released, but m_bLocked is
    // already cleared.
    if (pRecord == nullptr || !pRecord->Lookup(m_pObject, nHolds)) {
        return false;
    }
    // Example: a count of 2 becomes 1 and is stored; the object stays held for the other once
    // lock.
    if (--nHolds != 0) {
        pRecord->SetAt(m_pObject, nHolds);
        return false;
    }
    pRecord->RemoveKey(m_pObject);
    m_pObject->Unlock();
    return true;
}

COnceMultiLock::COnceMultiLock(CSyncObject* const* ppObjects, unsigned long dwCount,
                               bool bInitialLock)
    : m_dwCount(0), m_pMultiLock(nullptr), m_bLocked(false) {
    Init(ppObjects, dwCount);
    if (bInitialLock) {
        Lock();
    }
}

COnceMultiLock::COnceMultiLock(const COnceMultiLock& other)
    : m_dwCount(0), m_pMultiLock(nullptr), m_bLocked(false) {
    Init(other.m_ppObjects, other.m_dwCount);
    if (other.m_bLocked) {
        Lock();
    }
}

COnceMultiLock& COnceMultiLock::operator=(const COnceMultiLock& other) {
    if (this != &other) {
        if (m_bLocked || other.m_bLocked) {
            KXThrowException("COnceMultiLock assignment while locked");
        }
        Init(other.m_ppObjects, other.m_dwCount);
    }
    return *this;
}

COnceMultiLock::~COnceMultiLock() { Unlock(); }

void COnceMultiLock::Init(CSyncObject* const* ppObjects, unsigned long dwCount) {
    if (dwCount > k_nMaxObjects) {
        KXThrowException("COnceMultiLock takes at most %lu objects, not %lu", k_nMaxObjects,
                         dwCount);
    }
    // Only the pointers are copied, so the caller's array need not outlive this once lock.
    for (unsigned long i = 0; i < dwCount; ++i) {
        m_ppObjects[i] = ppObjects[i];
    }
    m_dwCount = static_cast<DWORD>(dwCount);
}

unsigned long COnceMultiLock::Lock() {
    if (m_bLocked) {
        return 0;
    }
    // An empty set counts as locked with nothing waited for, so Unlock's loop has nothing to do.
    if (m_dwCount == 0) {
        m_bLocked = true;
        return 0;
    }
    CKXThreadData& record = LockRecord();

    // Every count is checked before any is raised, so that an overflow leaves the record
    // and this once lock as they were. An object listed k times gains k holds.
    for (DWORD i = 0; i < m_dwCount; ++i) {
        DWORD nHolds = 0;
        record.Lookup(m_ppObjects[i], nHolds);
        // nSeen is this object's position among its duplicates so far. Example: for {A, A} with A
        // at 4294967294, i=1 gives nSeen=2, and 4294967294 > 4294967293 throws. Subtracting from
        // kMaxHolds avoids the wrap of nHolds + nSeen.
        DWORD nSeen = 1;
        for (DWORD j = 0; j < i; ++j) {
            nSeen += m_ppObjects[j] == m_ppObjects[i] ? 1 : 0;
        }
        if (nHolds > kMaxHolds - nSeen) {
            ThrowOverflow();
        }
    }

    m_bLocked = true;
    CSyncObject* ppWait[k_nMaxObjects];
    DWORD nWait = 0;
    for (DWORD i = 0; i < m_dwCount; ++i) {
        CSyncObject* pObject = m_ppObjects[i];
        DWORD nHolds = 0;
        // A repeated object finds the entry made by its first occurrence, so it is counted again
        // but waited for only once.
        if (record.Lookup(pObject, nHolds)) {
            record.SetAt(pObject, nHolds + 1);
        } else {
            // Counted before the wait: the object counts as held while the thread waits.
            ppWait[nWait++] = pObject;
            record.SetAt(pObject, 1);
        }
    }
    if (nWait > 0) {
        // Placement new into m_multiLockBuf, so Unlock must call the destructor explicitly and
        // never delete.
        m_pMultiLock = new (&m_multiLockBuf) CMultiLock(ppWait, nWait, TRUE);
    }
    return nWait;
}

void COnceMultiLock::Unlock() {
    if (!m_bLocked) {
        return;
    }
    m_bLocked = false;
    if (m_pMultiLock != nullptr) {
        m_pMultiLock->~CMultiLock();  // releases exactly what it acquired
        m_pMultiLock = nullptr;
    }
    CKXThreadData* pRecord = KXGetThreadBlock().m_pThreadData;
    // The multi-lock has already been released even when the thread has no record.
    if (pRecord == nullptr) {
        return;
    }
    for (DWORD i = 0; i < m_dwCount; ++i) {
        CSyncObject* pObject = m_ppObjects[i];
        DWORD nHolds = 0;
        if (!pRecord->Lookup(pObject, nHolds)) {
            continue;
        }
        // Each listing takes off one hold, matching the one hold Lock added per listing.
        if (--nHolds == 0) {
            pRecord->RemoveKey(pObject);
        } else {
            pRecord->SetAt(pObject, nHolds);
        }
    }
}
