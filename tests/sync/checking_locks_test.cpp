/*
 * Checks that CCheckingSingleLock keeps, for each thread, the list of sync objects it has locked,
 * and writes that list to the clipboard as text. The tests compare the whole clipboard text with a
 * header, one line per thread and one line per held object. The clipboard sequence number shows
 * whether any write happened at all. Among the checked cases are exempt classes, recursive locks,
 * switching checking off, thread order, a waiting locker and text too long for the clipboard
 * block.
 */
#include "kxc/sync/checking_locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "kxc/platform/clipboard.h"
#include "kxc/platform/thread.h"
#include "kxc/sync/auto_mutex.h"

namespace {

// Every expectation compares this whole string, so any stray line in the status text makes a test
// fail.
std::string Clipboard() { return static_cast<LPCTSTR>(KXGetClipboardText()); }

// The thread id is printed in lowercase hex with no prefix, e.g. id 0x1a4 gives "Synched Objects
// for thread 1a4..\n".
std::string ThreadLine(DWORD dwThreadId) {
    char text[64];
    std::snprintf(text, sizeof text, "Synched Objects for thread %x..\n", dwThreadId);
    return text;
}

// The expected object line pairs the object's address, in the runtime's %p form, with the run-time
// class name the lock reports for it.
std::string ObjectLine(const void* pObject, const char* className) {
    char text[128];
    std::snprintf(text, sizeof text, "  %p(%s)\n", pObject, className);
    return text;
}

// The text is exactly this header when no thread holds anything, as the end of the first test
// checks.
const std::string kHeader = "<<SynchLock Status>>\n";

// A class of its own derived from CSyncRecurseChecker: only the exact class is exempt.
class CDerivedRecurseChecker : public CSyncRecurseChecker {
    DECLARE_DYNAMIC(CDerivedRecurseChecker)
};
// Gives the derived class its own run-time class name, which is the name the listing shows at the
// end of the second test.
IMPLEMENT_DYNAMIC(CDerivedRecurseChecker, CSyncRecurseChecker)

TEST(CCheckingSingleLock, ListsWhatEachThreadHoldsInOrderAndForgetsItOnUnlock) {
    CMutex x;
    CSyncChecker y;
    const DWORD me = GetCurrentThreadId();
    {
        CCheckingSingleLock lockX(&x, TRUE);
        CCheckingSingleLock lockY(&y, TRUE);
        EXPECT_TRUE(lockX.IsLocked());
        // Objects are listed in the order they were locked, under this thread's line.
        EXPECT_EQ(Clipboard(), kHeader + ThreadLine(me) + ObjectLine(&x, "CMutex") +
                                   ObjectLine(&y, "CSyncChecker"));
        lockX.Unlock();
        EXPECT_FALSE(lockX.IsLocked());
        EXPECT_EQ(Clipboard(), kHeader + ThreadLine(me) + ObjectLine(&y, "CSyncChecker"));

        // A second Unlock (and the destructor after it) finds nothing left to remove.
        const DWORD sequence = GetClipboardSequenceNumber();
        lockX.Unlock();
        EXPECT_EQ(GetClipboardSequenceNumber(), sequence);
    }
    // Once both locks are destroyed, the thread line goes too: a thread with no objects is not
    // listed.
    EXPECT_EQ(Clipboard(), kHeader);
}

TEST(CCheckingSingleLock, ExemptClassesAndUnknownUnlocksLeaveTheClipboardAlone) {
    CSyncRecurseChecker recurse;
    CAutoMutex autoMutex;
    const DWORD sequence = GetClipboardSequenceNumber();
    {
        CCheckingSingleLock a(&recurse, TRUE);
        CCheckingSingleLock b(&autoMutex, TRUE);
        EXPECT_TRUE(b.IsLocked());
    }
    {
        CSyncChecker never;
        // FALSE leaves the object unlocked, so the Unlock below has no entry to remove for this
        // thread.
        CCheckingSingleLock c(&never, FALSE);
        c.Unlock();  // this thread registered nothing
    }
    // An unchanged sequence number means no clipboard write happened for the exempt objects or for
    // the unknown unlock.
    EXPECT_EQ(GetClipboardSequenceNumber(), sequence);

    CDerivedRecurseChecker derived;
    CCheckingSingleLock d(&derived, TRUE);
    EXPECT_EQ(Clipboard(), kHeader + ThreadLine(GetCurrentThreadId()) +
                               ObjectLine(&derived, "CDerivedRecurseChecker"));
}

TEST(CCheckingSingleLock, ARecursiveLockIsListedOncePerLock) {
    CMutex m;
    const std::string line = ObjectLine(&m, "CMutex");
    const std::string thread = ThreadLine(GetCurrentThreadId());
    CCheckingSingleLock outer(&m, TRUE);
    {
        CCheckingSingleLock inner(&m, TRUE);
        // Each lock of the same mutex adds its own line, and the inner destructor removes only one
        // of them.
        EXPECT_EQ(Clipboard(), kHeader + thread + line + line);
    }
    EXPECT_EQ(Clipboard(), kHeader + thread + line);
}

TEST(CCheckingSingleLock, SwitchedOffNeitherAddsNorRemoves) {
    CSyncChecker a;
    CSyncChecker b;
    const std::string thread = ThreadLine(GetCurrentThreadId());
    CCheckingSingleLock lockA(&a, TRUE);
    CheckingLock_SetEnableChecking(false);
    EXPECT_FALSE(CheckingLock_GetEnableChecking());
    {
        CCheckingSingleLock lockB(&b, TRUE);
        // While checking is off, lockB is never listed and this Unlock leaves a's line in place.
        lockA.Unlock();
    }
    CheckingLock_SetEnableChecking(true);
    EXPECT_EQ(Clipboard(), kHeader + thread + ObjectLine(&a, "CSyncChecker"));
    // This second Unlock, with checking back on, is the one that removes a's line.
    lockA.Unlock();
    EXPECT_EQ(Clipboard(), kHeader);
}

// Threads are listed in the registry map's order: bucket (id >> 4) % 17 from 0, and within a
// bucket the thread registered last first.
TEST(CCheckingSingleLock, ThreadsAreListedInMapOrder) {
    CSyncChecker mine;
    CSyncChecker theirs;
    const DWORD me = GetCurrentThreadId();
    CCheckingSingleLock lockMine(&mine, TRUE);
    DWORD other = 0;
    std::string seen;
    std::thread t([&] {
        other = GetCurrentThreadId();
        CCheckingSingleLock lockTheirs(&theirs, TRUE);
        // Read while both threads hold their objects, before lockTheirs is destroyed.
        seen = Clipboard();
    });
    t.join();
    const std::string meText = ThreadLine(me) + ObjectLine(&mine, "CSyncChecker");
    const std::string otherText = ThreadLine(other) + ObjectLine(&theirs, "CSyncChecker");
    // For example, me = 0x1a4 gives (0x1a>>0)=26, and 26 % 17 = 9. other = 0x2b0 gives 43 % 17 =
    // 9. The buckets tie, so the thread registered later (other) comes first, which is why the
    // test uses <=.
    const bool otherFirst = (other >> 4) % 17 <= (me >> 4) % 17;
    EXPECT_EQ(seen, kHeader + (otherFirst ? otherText + meText : meText + otherText));
    // When the other thread ended, lockTheirs removed its entry, and with it the thread's line.
    EXPECT_EQ(Clipboard(), kHeader + meText);
}

// Lock(0) still waits for the object, and the waiter is listed before it waits: the holder
// lets go only once the clipboard shows the waiter.
TEST(CCheckingSingleLock, ATimeOutOfZeroStillWaitsAndTheWaiterIsListedFirst) {
    CMutex m;
    // A plain CSingleLock registers nothing, so only the waiter can appear in the text.
    CSingleLock holder(&m, TRUE);
    DWORD waiterId = 0;
    int locked = -1;
    // A manual-reset event that starts unsignaled; once set, it stays set for the wait below.
    CEvent waiterKnown(FALSE, TRUE);
    std::thread waiter([&] {
        waiterId = GetCurrentThreadId();
        waiterKnown.SetEvent();
        CCheckingSingleLock lock(&m, FALSE);
        EXPECT_EQ(lock.Lock(0), 1);
        locked = lock.IsLocked();
    });
    ASSERT_TRUE(CSingleLock(&waiterKnown).Lock(10000));
    const std::string listed = kHeader + ThreadLine(waiterId) + ObjectLine(&m, "CMutex");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The waiter is listed before it blocks, so this polls until that line shows up or ten seconds
    // pass.
    while (Clipboard() != listed && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(Clipboard(), listed);
    holder.Unlock();
    waiter.join();
    EXPECT_EQ(locked, 1);
    EXPECT_EQ(Clipboard(), kHeader);
}

// A run-time class with a name longer than the clipboard block.
class CHugeNameChecker : public CSyncChecker {
public:
    CRuntimeClass* GetRuntimeClass() const override { return &s_class; }
    static std::string s_name;
    static CRuntimeClass s_class;
};
std::string CHugeNameChecker::s_name(70000, 'N');
// Only the class name shows in the listing, and at 70000 characters it is longer than the
// clipboard block.
CRuntimeClass CHugeNameChecker::s_class = {CHugeNameChecker::s_name.c_str(), 0, 0xFFFF,
                                           nullptr, nullptr};

TEST(CCheckingSingleLock, TextLongerThanTheBlockIsCutAndTerminated) {
    CHugeNameChecker huge;
    CCheckingSingleLock lock(&huge, TRUE);
    const std::string text = Clipboard();
    // 65535 characters plus the terminator fill the block. The header and thread line fit, and the
    // name is cut partway.
    ASSERT_EQ(text.size(), 65535u);  // the block's last byte is the terminator
    const std::string start = kHeader + ThreadLine(GetCurrentThreadId());
    EXPECT_EQ(text.compare(0, start.size(), start), 0);
    EXPECT_EQ(text.back(), 'N');
}

// Both checker classes return 1 from any Lock and from plain Unlock. The counted Unlock returns 0
// and leaves the previous count as it was.
TEST(CSyncChecker, LockingNeverWaitsAndChangesNothing) {
    CSyncChecker checker;
    CSyncRecurseChecker recurse;
    for (CSyncObject* object : {static_cast<CSyncObject*>(&checker),
                                static_cast<CSyncObject*>(&recurse)}) {
        EXPECT_EQ(object->Lock(INFINITE), 1);
        EXPECT_EQ(object->Lock(INFINITE), 1);
        EXPECT_EQ(object->Unlock(), 1);
        LONG previous = 7;
        EXPECT_EQ(object->Unlock(1, &previous), 0);
        EXPECT_EQ(previous, 7);
    }
    EXPECT_STREQ(checker.GetRuntimeClass()->m_lpszClassName, "CSyncChecker");
    EXPECT_STREQ(recurse.GetRuntimeClass()->m_lpszClassName, "CSyncRecurseChecker");
    EXPECT_TRUE(recurse.IsKindOf(RUNTIME_CLASS(CSyncObject)));
    // Checking for this class is on by default.
    EXPECT_TRUE(CSyncRecurseChecker::bEnableCheck);
}

TEST(CSyncRecurseChecker, MakeErrTextNamesTheThread) {
    // "이미 다른 스레드(THREAD ID=0x1a4) 에서 Sync를 걸었음\n"
    EXPECT_STREQ(CSyncRecurseChecker::MakeErrText(0x1a4),
                 "\xC0\xCC\xB9\xCC \xB4\xD9\xB8\xA5 \xBD\xBA\xB7\xB9\xB5\xE5(THREAD ID=0x1a4) "
                 "\xBF\xA1\xBC\xAD Sync\xB8\xA6 \xB0\xC9\xBE\xFA\xC0\xBD\n");
}

}  // namespace
