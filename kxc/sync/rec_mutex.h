#ifndef KXC_SYNC_REC_MUTEX_H_
#define KXC_SYNC_REC_MUTEX_H_

// CRecMutex and CRecCriticalSection: recursive locks that know who holds them.
//
// One thread may take either lock any number of times in a row; it must give it back as
// many times before another thread gets it. Unlike the platform's own recursive locks,
// these can be asked who holds them (GetLockedThread) and how deep (GetLockCount).
// CRecMutex is built on an unnamed kernel mutex (abandoned when its holder ends),
// CRecCriticalSection on a critical section; both are CSyncObjects, so CSingleLock and the library's checking and once
// locks take them like any sync object. Their m_hObject stays null: they cannot be
// waited on through a handle and so cannot go into a CMultiLock.
//
// Owner and count are written only by the thread that holds the lock proper (and by the
// next holder after an abandonment), so the lock proper alone orders every change: the
// owner counts its own recursion in user space, and only its first Lock and last Unlock
// touch the lock proper. A waiting thread therefore never blocks the owner's Unlock or
// the queries.
//
// Thread safety: any thread may call any member. The queries read owner and count
// without a lock: IsLockedByCurrentThread is exact for the caller (only the owner
// clears an owner field that names it); the other queries are snapshots.
//
// Blocking: Lock waits without limit whatever time-out it is given.
//
// Failure: Lock and both Unlock forms return TRUE. Unlock by a thread that does not hold
// the lock changes nothing. Unlock(count, previous) changes nothing. The one FALSE result
// is a CRecMutex whose kernel mutex could not be waited for at all (it was never
// created); nothing is taken then.
//
// Abandonment: a CRecMutex whose owning thread ends while holding it, at any depth,
// passes to the next thread that waits for it, with a count of 1. A
// CRecCriticalSection left held by an ending thread stays held.
//
// Destruction does not look at the lock state; destroy a lock only when no thread holds
// it or waits for it.

#include <atomic>

#include "kxc/platform/critical_section.h"
#include "kxc/platform/export.h"
#include "kxc/platform/object.h"
#include "kxc/platform/sync_objects.h"
#include "kxc/platform/win_types.h"

class KXKernelObject;

class KXC_API CRecMutex : public CSyncObject {
    DECLARE_DYNAMIC(CRecMutex)

public:
    CRecMutex();
    ~CRecMutex() noexcept(false) override;
    CRecMutex(const CRecMutex&) = delete;
    CRecMutex& operator=(const CRecMutex&) = delete;

    // Takes the lock for the calling thread, waiting without limit (dwTimeout is
    // ignored). Returns TRUE once held.
    BOOL Lock(DWORD dwTimeout = INFINITE) override;
    // Does nothing; returns TRUE.
    BOOL Unlock(LONG lCount, LONG* lpPrevCount = nullptr) override;
    // Gives back one level of the calling thread's hold; TRUE.
    BOOL Unlock() override;

    bool IsLocked();
    bool IsLockedByCurrentThread();
    bool IsLockedByAnotherThread() const;
    // Thread id of the owner, 0 when free.
    unsigned long GetLockedThread();
    // Depth of the owner's hold, 0 when free.
    unsigned long GetLockCount();

private:
    HANDLE m_hMutex;  // the lock proper, an unnamed kernel mutex
    // The mutex behind m_hMutex, held by one reference for the object's life, so Lock and
    // Unlock skip the handle table. Null when the mutex could not be made.
    KXKernelObject* m_pMutex;
    // Written only by the holder of m_hMutex; read without a lock by the queries.
    std::atomic<DWORD> m_dwLockedThread;
    std::atomic<DWORD> m_dwLockCount;
};

class KXC_API CRecCriticalSection : public CSyncObject {
    DECLARE_DYNAMIC(CRecCriticalSection)

public:
    CRecCriticalSection();
    ~CRecCriticalSection() noexcept(false) override;
    CRecCriticalSection(const CRecCriticalSection&) = delete;
    CRecCriticalSection& operator=(const CRecCriticalSection&) = delete;

    // Takes the lock for the calling thread, waiting without limit (dwTimeout is
    // ignored). Returns TRUE.
    BOOL Lock(DWORD dwTimeout = INFINITE) override;
    // Does nothing; returns TRUE.
    BOOL Unlock(LONG lCount, LONG* lpPrevCount = nullptr) override;
    // Gives back one level of the calling thread's hold; TRUE.
    BOOL Unlock() override;

    bool IsLocked() const;
    bool IsLockedByCurrentThread() const;
    bool IsLockedByAnotherThread() const;
    unsigned long GetLockedThread() const;
    unsigned long GetLockCount() const;

private:
    CRITICAL_SECTION m_csLock;  // the lock proper
    // Written only by the holder of m_csLock; read without a lock by the queries.
    std::atomic<DWORD> m_dwLockedThread;
    std::atomic<DWORD> m_dwLockCount;
};

#endif  // KXC_SYNC_REC_MUTEX_H_
