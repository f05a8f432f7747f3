#include "kxc/platform/sync_objects.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kxc/platform/last_error.h"

namespace {

const DWORD kBoundMs = 10000;  // every wait that should succeed ends well before this

// Runs fn on another thread and returns its result.
template <typename Fn>
auto OnOtherThread(Fn fn) {
    decltype(fn()) result{};
    std::thread other([&] { result = fn(); });
    other.join();
    return result;
}

// Whether another thread could take the mutex right now (it lets go of it again).
bool FreeForOthers(CMutex& mutex) {
    return OnOtherThread([&] {
               DWORD r = WaitForSingleObject(mutex.m_hObject, 0);
               if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
                   ReleaseMutex(mutex.m_hObject);
               }
               return r;
           }) == WAIT_OBJECT_0;
}

TEST(SyncObjects, ClassesKeepTheirRuntimeRecordsAndHandles) {
    CMutex mutex;
    CEvent event;
    CCriticalSection section;
    EXPECT_TRUE(mutex.IsKindOf(RUNTIME_CLASS(CSyncObject)));
    EXPECT_TRUE(event.IsKindOf(RUNTIME_CLASS(CSyncObject)));
    EXPECT_TRUE(section.IsKindOf(RUNTIME_CLASS(CSyncObject)));
    EXPECT_FALSE(section.IsKindOf(RUNTIME_CLASS(CMutex)));
    EXPECT_NE(mutex.m_hObject, nullptr);
    EXPECT_EQ(static_cast<HANDLE>(mutex), mutex.m_hObject);
    EXPECT_NE(event.m_hObject, nullptr);
    EXPECT_EQ(section.m_hObject, nullptr);
    CEvent named(FALSE, FALSE, "no named events");
    EXPECT_EQ(named.m_hObject, nullptr);
    EXPECT_FALSE(named.Lock(0));
    EXPECT_FALSE(named.SetEvent());
}

TEST(SyncObjects, SingleLockHoldsForItsScope) {
    CMutex mutex;
    {
        CSingleLock lock(&mutex, TRUE);
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_TRUE(lock.Lock(0));  // already held: no second level
        EXPECT_FALSE(FreeForOthers(mutex));
    }
    EXPECT_TRUE(FreeForOthers(mutex));

    CSingleLock lock(&mutex);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_TRUE(lock.Unlock());  // nothing held: nothing to do
    EXPECT_TRUE(lock.Lock(kBoundMs));
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_TRUE(FreeForOthers(mutex));
}

TEST(SyncObjects, CriticalSectionIsRecursiveAndHonoursTimeOuts) {
    CCriticalSection section;
    EXPECT_TRUE(section.Lock());
    EXPECT_TRUE(section.Lock(0));
    auto otherTry = [&] {
        return OnOtherThread([&] {
            if (!section.Lock(20)) {
                return FALSE;
            }
            section.Unlock();
            return TRUE;
        });
    };
    EXPECT_EQ(otherTry(), FALSE);
    section.Unlock();
    EXPECT_EQ(otherTry(), FALSE);                                      // one level still held
    EXPECT_EQ(OnOtherThread([&] { return section.Unlock(); }), TRUE);  // misuse: ignored
    EXPECT_EQ(otherTry(), FALSE);
    section.Unlock();
    EXPECT_EQ(otherTry(), TRUE);

    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    EXPECT_EQ(OnOtherThread([&] { return TryEnterCriticalSection(&cs); }), FALSE);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    EXPECT_EQ(OnOtherThread([&] {
                  BOOL in = TryEnterCriticalSection(&cs);
                  if (in) {
                      LeaveCriticalSection(&cs);
                  }
                  return in;
              }),
              TRUE);
    DeleteCriticalSection(&cs);
}

// A CMutex whose handle was replaced (as a shared-memory block does with its named mutex)
// locks and unlocks the object behind the new handle.
TEST(SyncObjects, LockFollowsAReplacedHandle) {
    CMutex mutex;
    HANDLE original = mutex.m_hObject;
    HANDLE replacement = CreateMutexA(nullptr, FALSE, nullptr);
    mutex.m_hObject = replacement;
    ASSERT_TRUE(mutex.Lock(0));
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(replacement, 0); }), WAIT_TIMEOUT);
    EXPECT_EQ(OnOtherThread([&] {
                  DWORD r = WaitForSingleObject(original, 0);
                  ReleaseMutex(original);
                  return r;
              }),
              WAIT_OBJECT_0);
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_EQ(OnOtherThread([&] {
                  DWORD r = WaitForSingleObject(replacement, 0);
                  ReleaseMutex(replacement);
                  return r;
              }),
              WAIT_OBJECT_0);
    CloseHandle(original);
    mutex.m_hObject = nullptr;  // closed by hand below, not by the destructor
    CloseHandle(replacement);
    EXPECT_FALSE(mutex.Lock(0));
}

TEST(MultiLock, WaitForAnyTakesTheFirstSignalledObject) {
    CEvent first, second(TRUE), third(TRUE, TRUE);
    CSyncObject* objects[] = {&first, &second, &third};
    CMultiLock lock(objects, 3);
    EXPECT_EQ(lock.Lock(0, FALSE), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(lock.IsLocked(1));
    EXPECT_FALSE(lock.IsLocked(0));
    EXPECT_EQ(lock.Lock(0, FALSE), WAIT_OBJECT_0 + 2);  // second was auto-reset
    EXPECT_EQ(lock.Lock(0, FALSE), WAIT_OBJECT_0 + 2);  // third stays set
    third.ResetEvent();
    EXPECT_EQ(lock.Lock(30, FALSE), WAIT_TIMEOUT);

    std::thread setter([&] { first.SetEvent(); });
    EXPECT_EQ(lock.Lock(kBoundMs, FALSE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_FALSE(lock.IsLocked(3));
}

// Wait for all takes every object at once or none: a set event is not consumed while a
// mutex of the set is held elsewhere, and the whole set is taken once it is free.
TEST(MultiLock, WaitForAllTakesAllOrNone) {
    CMutex mutex;
    CEvent event(TRUE);
    HANDLE held = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE letGo = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::thread holder([&] {
        CSingleLock hold(&mutex, TRUE);
        SetEvent(held);
        WaitForSingleObject(letGo, kBoundMs);
    });
    ASSERT_EQ(WaitForSingleObject(held, kBoundMs), WAIT_OBJECT_0);

    CSyncObject* objects[] = {&event, &mutex};
    CMultiLock lock(objects, 2);
    EXPECT_EQ(lock.Lock(30, TRUE), WAIT_TIMEOUT);
    EXPECT_FALSE(lock.IsLocked(0));
    EXPECT_FALSE(lock.IsLocked(1));
    EXPECT_EQ(OnOtherThread([&] { return event.Lock(0); }), TRUE);  // still set
    event.SetEvent();

    SetEvent(letGo);
    EXPECT_EQ(lock.Lock(kBoundMs, TRUE), WAIT_OBJECT_0);
    holder.join();
    EXPECT_TRUE(lock.IsLocked(0));
    EXPECT_TRUE(lock.IsLocked(1));
    EXPECT_EQ(OnOtherThread([&] { return event.Lock(0); }), FALSE);  // consumed
    EXPECT_FALSE(FreeForOthers(mutex));
    EXPECT_TRUE(lock.Unlock());
    EXPECT_TRUE(FreeForOthers(mutex));
    CloseHandle(held);
    CloseHandle(letGo);
}

TEST(MultiLock, DestructionReleasesExactlyWhatWasTaken) {
    CMutex a, b;
    ASSERT_TRUE(b.Lock(0));  // this thread's own level on b, outside the multi-lock
    {
        CSyncObject* objects[] = {&a, &b};
        CMultiLock lock(objects, 2, TRUE);
        EXPECT_TRUE(lock.IsLocked(0));
        EXPECT_TRUE(lock.IsLocked(1));
    }
    EXPECT_TRUE(FreeForOthers(a));
    EXPECT_FALSE(FreeForOthers(b));  // the outside level remains
    EXPECT_TRUE(b.Unlock());
    EXPECT_TRUE(FreeForOthers(b));
}

TEST(MultiLock, AbandonedMutexReportsItsIndex) {
    CEvent never;
    CMutex mutex;
    std::thread([&] { mutex.Lock(0); }).join();  // ends owning it
    CSyncObject* objects[] = {&never, &mutex};
    CMultiLock any(objects, 2);
    EXPECT_EQ(any.Lock(kBoundMs, FALSE), WAIT_ABANDONED_0 + 1);
    EXPECT_TRUE(any.IsLocked(1));
    EXPECT_TRUE(any.Unlock());
    EXPECT_TRUE(FreeForOthers(mutex));

    std::thread([&] { mutex.Lock(0); }).join();
    never.SetEvent();
    CMultiLock all(objects, 2);
    EXPECT_EQ(all.Lock(kBoundMs, TRUE), WAIT_ABANDONED_0 + 1);
}

// Sets past the few objects held without allocation, and an object whose handle was
// replaced (waited for through the handle table), both pick the right object.
TEST(MultiLock, LargeSetsAndReplacedHandles) {
    constexpr DWORD kCount = 10;
    CEvent events[kCount];
    std::vector<CSyncObject*> objects;
    for (CEvent& event : events) {
        objects.push_back(&event);
    }
    HANDLE original = events[kCount - 1].m_hObject;
    HANDLE replacement = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    events[kCount - 1].m_hObject = replacement;
    CMultiLock lock(objects.data(), kCount);

    SetEvent(original);  // no longer what the last object stands for
    EXPECT_EQ(lock.Lock(0, FALSE), WAIT_TIMEOUT);
    SetEvent(replacement);
    EXPECT_EQ(lock.Lock(0, FALSE), WAIT_OBJECT_0 + kCount - 1);
    events[kCount - 2].SetEvent();
    std::thread setter([&] { SetEvent(replacement); });
    EXPECT_EQ(lock.Lock(kBoundMs, FALSE), WAIT_OBJECT_0 + kCount - 2);
    setter.join();
    EXPECT_EQ(lock.Lock(kBoundMs, FALSE), WAIT_OBJECT_0 + kCount - 1);

    events[kCount - 1].m_hObject = original;
    CloseHandle(replacement);

    std::vector<CSyncObject*> tooMany(KX_MAXIMUM_WAIT_OBJECTS + 1, &events[0]);
    CMultiLock over(tooMany.data(), static_cast<DWORD>(tooMany.size()));
    events[0].SetEvent();
    EXPECT_EQ(over.Lock(0, FALSE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(MultiLock, RejectsSetsItCannotWaitFor) {
    CMutex mutex;
    CCriticalSection section;
    CSyncObject* withSection[] = {&mutex, &section};
    CMultiLock noHandle(withSection, 2);
    EXPECT_EQ(noHandle.Lock(0, FALSE), WAIT_FAILED);
    EXPECT_FALSE(noHandle.IsLocked(0));

    CSyncObject* twice[] = {&mutex, &mutex};
    CMultiLock duplicate(twice, 2);
    EXPECT_EQ(duplicate.Lock(0, TRUE), WAIT_FAILED);
    EXPECT_EQ(duplicate.Lock(0, FALSE), WAIT_OBJECT_0);  // wait for any: takes it once
    EXPECT_TRUE(duplicate.Unlock());
    EXPECT_TRUE(FreeForOthers(mutex));
}

}  // namespace
