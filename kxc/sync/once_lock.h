#ifndef KXC_SYNC_ONCE_LOCK_H_
#define KXC_SYNC_ONCE_LOCK_H_

// Once locks: take a sync object for the calling thread only if that thread does not hold
// it already through another once lock; otherwise only count the hold.
//
// Nested code can thus lock the same non-recursive object (an event, a semaphore) again
// without deadlocking on itself; the object is released when the last once lock that
// counts a hold on it lets go. COnceLock does this for one object, COnceMultiLock for a set
// of objects that it waits for together.
//
// The holds live in the calling thread's CKXThreadData record (kxc/sync/thread_registry.h):
// an object is in the record exactly while the thread holds it through once locks, with
// its number of holds.
//
// REQUIRES: the calling thread holds a CKXThreadInitializer (which gives it its record)
// for every Lock and Unlock. Without one, Lock throws CKXException* and changes nothing;
// Unlock releases what a multi-lock waited for and counts nothing off.
//
// Blocking: Lock waits without time-out for the objects that the thread does not hold yet.
//
// Failure: a hold count that would pass 4294967295 throws CKXException* with the text
// "COnceLock count overflow!". Locking a locked once lock, or unlocking one that is not
// locked, does nothing. The catcher releases an exception with Delete().
//
// Assignment copies the members of an unlocked once lock. Assigning to or from a locked
// one throws CKXException* and leaves both sides as they were: copying a hold would let
// two once locks release one hold twice (and a locked COnceMultiLock's multi-lock lives
// inside the object itself).
//
// Thread safety: a once lock object belongs to one thread at a time; distinct objects are
// safe. InitThreadData and UninitThreadData may be called from any thread at once.

#include <new>
#include <type_traits>

#include "kxc/platform/export.h"
#include "kxc/platform/sync_objects.h"
#include "kxc/platform/win_types.h"

class KXC_API COnceLock {
public:
    // Gives the calling thread a new, empty record (47 buckets); a record already there is
    // replaced, not freed. Called by CKXThreadInitializer.
    static void InitThreadData();
    // Destroys the calling thread's record, if any, and clears the thread's slot. Called
    // by CKXThreadInitializer's destructor.
    static void UninitThreadData();

    // Locks at once when bInitialLock is true.
    COnceLock(CSyncObject* pObject, bool bInitialLock);
    // Takes the source's object; locks (counting a second hold) when the source is locked.
    COnceLock(const COnceLock& other);
    // See the header comment: throws when either side is locked.
    COnceLock& operator=(const COnceLock& other);
    ~COnceLock();

    // True when this call took the object (its Lock, infinite time-out); false when this
    // once lock was already locked or the thread already held the object (only the count
    // rose).
    bool Lock();
    // True when this call released the object (its Unlock); false when this once lock was
    // not locked or the thread still holds the object through other once locks.
    bool Unlock();

    CSyncObject* m_pObject;
    bool m_bLocked;

private:
    void Init(CSyncObject* pObject);
};

class KXC_API COnceMultiLock {
public:
    // The most objects one COnceMultiLock takes.
    static constexpr unsigned long k_nMaxObjects = 100;

    // Copies the first dwCount pointers of ppObjects; locks at once when bInitialLock is
    // true. More than k_nMaxObjects objects throws CKXException*.
    COnceMultiLock(CSyncObject* const* ppObjects, unsigned long dwCount, bool bInitialLock);
    // Copies the source's objects; locks when the source is locked.
    COnceMultiLock(const COnceMultiLock& other);
    // See the header comment: throws when either side is locked.
    COnceMultiLock& operator=(const COnceMultiLock& other);
    ~COnceMultiLock();

    // Counts one hold on every object and waits, without time-out, until it holds at once
    // all those that the thread did not hold yet. Returns how many objects it waited for:
    // 0 when this once lock was already locked, has no objects, or the thread held them
    // all. An object listed twice is waited for once and counted twice.
    unsigned long Lock();
    // Releases the objects that Lock waited for and takes one hold off every object.
    void Unlock();

    CSyncObject* m_ppObjects[k_nMaxObjects];
    DWORD m_dwCount;
    // Null, or m_multiLockBuf holding the multi-lock over the objects that Lock waited for.
    CMultiLock* m_pMultiLock;
    std::aligned_storage_t<sizeof(CMultiLock), alignof(CMultiLock)> m_multiLockBuf;
    bool m_bLocked;

private:
    void Init(CSyncObject* const* ppObjects, unsigned long dwCount);
};

#endif  // KXC_SYNC_ONCE_LOCK_H_
