/*
 * Tests COnceLock and COnceMultiLock, which count holds per object in the calling thread's record,
 * a map from object to count reached through KXGetThreadBlock. Only the first hold takes the
 * object and only the release of the last hold gives it back. The fixture's CKXThreadInitializer
 * supplies that record, and a thread without one gets a CKXException from Lock. Overflowing
 * counts, assignment involving a locked lock, and too many objects all throw, and the tests check
 * that the counts stay as they were. CountingSync counts the calls that reach the object, and
 * FreeForOthers probes a real mutex from another thread.
 */
#include "kxc/sync/once_lock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kxc/frame/kx_exception.h"
#include "kxc/sync/thread_block.h"
#include "kxc/sync/thread_registry.h"

namespace {

// Counts the calls a once lock makes on its object.
class CountingSync : public CSyncObject {
public:
    CountingSync() : CSyncObject(nullptr) {}
    // Never blocks; the counters show how often a once lock actually reached the object.
    BOOL Lock(DWORD) override {
        ++m_nLocks;
        return TRUE;
    }
    using CSyncObject::Unlock;
    BOOL Unlock() override {
        ++m_nUnlocks;
        return TRUE;
    }
    int m_nLocks = 0;
    int m_nUnlocks = 0;
};

// Whether another thread could take the mutex at once (a mutex is recursive, so only
// another thread can tell whether this one holds it).
bool FreeForOthers(CMutex& mutex) {
    // The probe thread's CSingleLock gives the mutex back when it goes out of scope, so probing
    // leaves the mutex free.
    bool bTaken = false;
    std::thread other([&] {
        CSingleLock lock(&mutex);
        bTaken = lock.Lock(0) != FALSE;
    });
    other.join();
    return bTaken;
}

// Runs `f`, expects it to throw CKXException*, returns the message.
template <typename F>
std::string ThrownText(F f) {
    try {
        f();
    } catch (CKXException* e) {
        // The message is copied before Delete frees the thrown object.
        std::string text = e->m_szMessage;
        e->Delete();
        return text;
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

class OnceLockTest : public ::testing::Test {
protected:
    // Lookup leaves nHolds at 0 when the object has no entry, so 0 also means "not listed".
    DWORD Holds(CSyncObject* pObject) {
        DWORD nHolds = 0;
        Record().Lookup(pObject, nHolds);
        return nHolds;
    }
    CKXThreadData& Record() { return *KXGetThreadBlock().m_pThreadData; }

    CKXThreadInitializer m_initializer;
};

TEST_F(OnceLockTest, NestedLocksTakeAndReleaseTheObjectOnce) {
    CountingSync object;
    COnceLock outer(&object, false);
    EXPECT_TRUE(outer.Lock());
    {
        // The object is already held, so the count goes from 1 to 2 and Lock is not called again;
        // Unlock brings the count back to 1 and returns false.
        COnceLock inner(&object, true);  // counts only
        EXPECT_EQ(object.m_nLocks, 1);
        EXPECT_EQ(Holds(&object), 2u);
        EXPECT_FALSE(inner.Unlock());
        EXPECT_EQ(object.m_nUnlocks, 0);
    }
    EXPECT_FALSE(outer.Lock());  // already locked: no second hold
    EXPECT_EQ(Holds(&object), 1u);
    EXPECT_TRUE(outer.Unlock());
    EXPECT_FALSE(outer.Unlock());
    EXPECT_EQ(object.m_nUnlocks, 1);
    // An entry whose count reaches zero is removed from the record.
    EXPECT_TRUE(Record().IsEmpty());
}

TEST_F(OnceLockTest, CopyOfALockedOnceLockAddsAHoldWithoutWaiting) {
    CountingSync object;
    {
        COnceLock first(&object, true);
        COnceLock copy(first);
        EXPECT_TRUE(copy.m_bLocked);
        EXPECT_EQ(Holds(&object), 2u);
        // A copy of an unlocked lock holds nothing and adds nothing to the count.
        COnceLock unlockedCopy(COnceLock(&object, false));
        EXPECT_FALSE(unlockedCopy.m_bLocked);
    }
    EXPECT_EQ(object.m_nLocks, 1);
    EXPECT_EQ(object.m_nUnlocks, 1);
    EXPECT_TRUE(Record().IsEmpty());
}

TEST_F(OnceLockTest, CountOverflowThrowsAndLeavesTheCount) {
    CountingSync object;
    // The maximum DWORD, so one more hold would wrap around to 0.
    Record().SetAt(&object, 0xFFFFFFFF);
    {
        COnceLock lock(&object, false);
        EXPECT_EQ(ThrownText([&] { lock.Lock(); }), "COnceLock count overflow!");
        EXPECT_EQ(Holds(&object), 0xFFFFFFFFu);
        EXPECT_EQ(object.m_nLocks, 0);
    }
    // Removed by hand because no lock holds this entry.
    Record().RemoveKey(&object);
}

TEST_F(OnceLockTest, AssignmentCopiesUnlockedOnceLocksAndRefusesLockedOnes) {
    CountingSync a, b;
    COnceLock lockA(&a, false);
    COnceLock lockB(&b, false);
    lockB = lockA;
    EXPECT_EQ(lockB.m_pObject, &a);

    COnceLock lockedB(&b, true);
    EXPECT_FALSE(ThrownText([&] { lockedB = lockA; }).empty());  // would lose a hold
    EXPECT_FALSE(ThrownText([&] { lockA = lockedB; }).empty());  // would copy a hold
    EXPECT_EQ(lockA.m_pObject, &a);
    EXPECT_FALSE(lockA.m_bLocked);
    EXPECT_EQ(lockedB.m_pObject, &b);
    EXPECT_EQ(Holds(&b), 1u);
}

// A plain std::thread has no thread record.
TEST(OnceLockWithoutRecord, LockThrowsAndChangesNothing) {
    std::thread bare([] {
        CountingSync object;
        COnceLock lock(&object, false);
        EXPECT_FALSE(ThrownText([&] { lock.Lock(); }).empty());
        EXPECT_FALSE(lock.m_bLocked);
        EXPECT_EQ(object.m_nLocks, 0);
        EXPECT_FALSE(lock.Unlock());
    });
    bare.join();
}

TEST_F(OnceLockTest, MultiLockWaitsOnlyForWhatTheThreadDoesNotHold) {
    CMutex m, n;
    COnceLock outer(&m, true);
    {
        CSyncObject* objects[] = {&m, &n};
        COnceMultiLock multi(objects, 2, false);
        // m is already held through outer, so only n is waited for; m's count rises to 2 and n's
        // to 1.
        EXPECT_EQ(multi.Lock(), 1u);
        EXPECT_EQ(Holds(&m), 2u);
        EXPECT_EQ(Holds(&n), 1u);
        EXPECT_FALSE(FreeForOthers(n));
        EXPECT_EQ(multi.Lock(), 0u);  // already locked

        // Gives n back and lowers m to 1. outer's hold still keeps m from other threads.
        multi.Unlock();
        EXPECT_TRUE(FreeForOthers(n));
        EXPECT_FALSE(FreeForOthers(m));
        EXPECT_EQ(Holds(&m), 1u);
        EXPECT_EQ(Holds(&n), 0u);
    }
    EXPECT_TRUE(outer.Unlock());
    EXPECT_TRUE(FreeForOthers(m));
    EXPECT_TRUE(Record().IsEmpty());
}

TEST_F(OnceLockTest, MultiLockCountsADuplicateTwiceAndWaitsOnce) {
    CMutex m;
    CSyncObject* objects[] = {&m, &m};
    {
        COnceMultiLock multi(objects, 2, true);
        EXPECT_EQ(Holds(&m), 2u);
        EXPECT_FALSE(FreeForOthers(m));
        // Every listed object is already held, so the copy only adds counts: no multi-lock object
        // and no wait.
        COnceMultiLock copy(multi);  // every object held already: no wait
        EXPECT_TRUE(copy.m_bLocked);
        EXPECT_EQ(copy.m_pMultiLock, nullptr);
        EXPECT_EQ(Holds(&m), 4u);
    }
    EXPECT_TRUE(FreeForOthers(m));
    EXPECT_TRUE(Record().IsEmpty());
}

TEST_F(OnceLockTest, MultiLockOnNoObjectsHoldsNothing) {
    COnceMultiLock multi(nullptr, 0, false);
    // With no objects, Lock returns 0 yet the lock counts as locked.
    EXPECT_EQ(multi.Lock(), 0u);
    EXPECT_TRUE(multi.m_bLocked);
    EXPECT_EQ(multi.m_pMultiLock, nullptr);
    EXPECT_TRUE(Record().IsEmpty());
}

TEST_F(OnceLockTest, MultiLockOverflowChangesNoCount) {
    CMutex m, n;
    CSyncObject* objects[] = {&n, &m, &m};
    // 0xFFFFFFFE + 1 reaches 0xFFFFFFFF and the next +1 would wrap. Because n comes first, the
    // test also checks that n's hold is rolled back.
    Record().SetAt(&m, 0xFFFFFFFE);  // the second listing of m would pass the limit
    {
        COnceMultiLock multi(objects, 3, false);
        EXPECT_EQ(ThrownText([&] { multi.Lock(); }), "COnceLock count overflow!");
        EXPECT_FALSE(multi.m_bLocked);
        EXPECT_EQ(Holds(&n), 0u);
        EXPECT_EQ(Holds(&m), 0xFFFFFFFEu);
        EXPECT_TRUE(FreeForOthers(n));
    }
    Record().RemoveKey(&m);
}

TEST_F(OnceLockTest, MultiLockTakesAtMostItsCapacity) {
    CMutex m;
    std::vector<CSyncObject*> objects(COnceMultiLock::k_nMaxObjects + 1, &m);
    // One object over capacity makes the constructor throw.
    EXPECT_FALSE(ThrownText([&] { COnceMultiLock multi(objects.data(), objects.size(), false); })
                     .empty());
    COnceMultiLock full(objects.data(), COnceMultiLock::k_nMaxObjects, true);
    EXPECT_EQ(Holds(&m), COnceMultiLock::k_nMaxObjects);
}

TEST_F(OnceLockTest, MultiLockAssignmentIsRefusedWhileEitherSideIsLocked) {
    CMutex m, n;
    CSyncObject* first[] = {&m};
    CSyncObject* second[] = {&m, &n};
    COnceMultiLock a(first, 1, false);
    COnceMultiLock b(second, 2, false);
    // Both sides are unlocked, so the whole object list is copied.
    a = b;
    EXPECT_EQ(a.m_dwCount, 2u);
    EXPECT_EQ(a.m_ppObjects[1], &n);

    COnceMultiLock locked(first, 1, true);
    EXPECT_FALSE(ThrownText([&] { b = locked; }).empty());
    EXPECT_FALSE(ThrownText([&] { locked = b; }).empty());
    EXPECT_EQ(b.m_dwCount, 2u);
    EXPECT_FALSE(b.m_bLocked);
    EXPECT_EQ(locked.m_dwCount, 1u);
    // The locked side keeps its multi-lock object after the refused assignments.
    EXPECT_NE(locked.m_pMultiLock, nullptr);
    locked.Unlock();
    EXPECT_TRUE(FreeForOthers(m));
}

}  // namespace
