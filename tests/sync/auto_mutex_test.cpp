/*
 * Tests CAutoMutex: the text of DumpStatus, its recursive Lock and Unlock counting, and how it
 * reports each mutex and its holding threads into a shared status area while
 * CAutoMutex::bReportStatus is on. The fixture moves shared memory into a private namespace once
 * per suite and switches reporting off after each test. Tests that use the area first assert it is
 * empty and leave it empty. Other cases cover counts a foreign writer left in the area, destroying
 * a held mutex, concurrent reporters, an area lock held or abandoned by another thread, and
 * CMimicAutoMutex as an unnamed CMutex.
 */
#include "kxc/sync/auto_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "kxc/frame/kx_exception.h"
#include "kxc/platform/kernel_object.h"
#include "kxc/platform/mem_file.h"
#include "kxc/platform/thread.h"
#include "kxc/sync/internal/status_area.h"
#include "tests/support/ipc_namespace.h"

namespace {

constexpr auto kBound = std::chrono::seconds(10);
// "없음" (none), code page 949.
const std::string kNone = "\xbe\xf8\xc0\xbd";

// The status is written into a zeroed 4096-byte block through a memory file one byte shorter than
// the block. The last byte therefore stays zero, and the block reads back as a terminated string.
std::string Dump(CAutoMutex& mutex) {
    char block[4096] = {};
    CMemFile file(reinterpret_cast<BYTE*>(block), sizeof(block) - 1);
    CDumpContext dc(&file);
    mutex.DumpStatus(dc);
    return block;
}

// Thread ids appear in the dump as lower-case hex with no prefix; id 6699 gives "1a2b".
std::string Hex(DWORD value) {
    char text[16];
    snprintf(text, sizeof(text), "%x", static_cast<unsigned>(value));
    return text;
}

// Each test starts with reporting off and, when it turns reporting on, ends with every
// one of its mutexes destroyed under reporting, so the area is empty between tests.
class AutoMutexTest : public testing::Test {
protected:
    // Runs before any mutex creates the shared block, so this suite never meets blocks of other
    // test programs.
    static void SetUpTestSuite() { UsePrivateIpcNamespace(); }
    // bReportStatus is static, so it is reset here even when a test fails partway through.
    void TearDown() override { CAutoMutex::bReportStatus = false; }

    // The status area, attached; it must hold no entries when a test starts using it.
    static AUTOMUTEX_REPORT* Area() {
        AUTOMUTEX_REPORT* pArea = StatusAreaAttach();
        EXPECT_NE(pArea, nullptr);
        return pArea;
    }
};

TEST_F(AutoMutexTest, DumpListsEachThreadOnceWithItsDepth) {
    CAutoMutex mutex("dump");
    // The header is the dump's first line, newline included. It contains the handle, so it is
    // taken from the live dump and then checked by its start and by its last 14 characters.
    const std::string header = Dump(mutex).substr(0, Dump(mutex).find('\n') + 1);
    EXPECT_EQ(header.rfind("Locked Threads of mutex(HANDLE=", 0), 0u) << header;
    EXPECT_EQ(header.substr(header.size() - 14), ",name='dump')\n");
    EXPECT_EQ(Dump(mutex), header + kNone + "\n");

    // Three Locks by one thread list it once with depth 3, not as three entries.
    mutex.Lock();
    mutex.Lock();
    mutex.Lock();
    EXPECT_EQ(Dump(mutex), header + "(" + Hex(GetCurrentThreadId()) + ",3) \n");
    // The counted form is not a release.
    LONG previous = 9;
    // Unlock with a count returns FALSE and leaves previous as it was, here 9, and the depth stays
    // 3.
    EXPECT_EQ(mutex.Unlock(5, &previous), FALSE);
    EXPECT_EQ(previous, 9);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mutex.Unlock(), TRUE);
    }
    EXPECT_EQ(Dump(mutex), header + kNone + "\n");
    // An Unlock by a thread that holds nothing is ignored.
    EXPECT_EQ(mutex.Unlock(), TRUE);
    EXPECT_EQ(Dump(mutex), header + kNone + "\n");

    // A default-constructed mutex has the empty name, which the dump shows as name=''.
    CAutoMutex unnamed;
    EXPECT_STREQ(unnamed.GetName(), "");
    EXPECT_NE(Dump(unnamed).find(",name='')\n"), std::string::npos);
    EXPECT_STREQ(mutex.GetRuntimeClass()->m_lpszClassName, "CAutoMutex");
}

TEST_F(AutoMutexTest, WaiterIsListedWhileItWaitsAndGetsTheMutexAfterTheHolder) {
    CAutoMutex::bReportStatus = true;
    AUTOMUTEX_REPORT* pArea = Area();
    ASSERT_EQ(pArea->nCount, 0);
    {
        CAutoMutex mutex("waited");
        mutex.Lock();
        std::atomic<bool> released{false};
        std::promise<DWORD> waiterId;
        // The waiter publishes its id first, so the test knows which dump entry to look for. It
        // then blocks in Lock until the main thread unlocks; released checks that order.
        std::thread waiter([&] {
            waiterId.set_value(GetCurrentThreadId());
            mutex.Lock(0);  // a time-out of 0 still waits
            EXPECT_TRUE(released.load());
            mutex.Unlock();
        });
        auto idFuture = waiterId.get_future();
        ASSERT_EQ(idFuture.wait_for(kBound), std::future_status::ready);
        const std::string listed = "(" + Hex(idFuture.get()) + ",1) ";

        // The waiter lists itself before it waits; look until it shows (bounded).
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        // Polled with yield and bounded by kBound, because nothing signals that the waiter has
        // listed itself.
        while (Dump(mutex).find(listed) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_NE(Dump(mutex).find(listed), std::string::npos);
        {
            StatusAreaLock lock;
            ASSERT_TRUE(lock.IsLocked());
            // Read under the area's lock: two threads, the holder and the waiter, so the waiter is
            // listed before it owns the mutex.
            EXPECT_EQ(pArea->aEntries[0].nThreads, 2);
        }
        released = true;
        mutex.Unlock();
        waiter.join();
        // After the join both threads have unlocked, so the entry lists no threads.
        EXPECT_EQ(pArea->aEntries[0].nThreads, 0);
    }
    // Leaving the scope destroys the mutex, and its entry is removed.
    EXPECT_EQ(pArea->nCount, 0);
}

TEST_F(AutoMutexTest, AreaFollowsConstructionLocksAndDestruction) {
    CAutoMutex::bReportStatus = true;
    AUTOMUTEX_REPORT* pArea = Area();
    ASSERT_EQ(pArea->nCount, 0);
    // Forty characters, compared byte for byte with memcmp below.
    const char kForty[] = "0123456789012345678901234567890123456789";
    {
        CAutoMutex first("first");
        CAutoMutex forty(kForty);
        ASSERT_EQ(pArea->nCount, 2);
        // entry refers into the shared area, so each later check reads the value left by the
        // latest Lock or Unlock.
        const AUTOMUTEX_ENTRY& entry = pArea->aEntries[0];
        EXPECT_NE(entry.hMutex, 0u);
        EXPECT_EQ(entry.nThreads, 0);
        // Shorter names are stored with their terminator: "first" plus a zero byte.
        EXPECT_EQ(std::string(entry.szName, 6), std::string("first\0", 6));
        EXPECT_EQ(memcmp(pArea->aEntries[1].szName, kForty, 40), 0);  // no zero byte fits
        EXPECT_NE(pArea->aEntries[1].hMutex, entry.hMutex);

        first.Lock();
        EXPECT_EQ(entry.nThreads, 1);
        EXPECT_EQ(entry.aThreads[0].dwThreadId, GetCurrentThreadId());
        EXPECT_EQ(entry.aThreads[0].nLockCount, 1);
        // Traced: the area shows 1 after three Locks, 2 after one Unlock (the depth still held),
        // and no thread after the last Unlock.
        first.Lock();
        first.Lock();
        EXPECT_EQ(entry.aThreads[0].nLockCount, 1) << "a repeated Lock writes nothing";
        first.Unlock();
        EXPECT_EQ(entry.aThreads[0].nLockCount, 2) << "the next Unlock catches up";
        first.Unlock();
        first.Unlock();
        EXPECT_EQ(entry.nThreads, 0);

        // Switched off, writes stop; the entry stays as it was.
        CAutoMutex::bReportStatus = false;
        // While reporting is off, Lock leaves nThreads at 0 even though this thread holds the
        // mutex.
        first.Lock();
        EXPECT_EQ(entry.nThreads, 0);
        first.Unlock();
        CAutoMutex::bReportStatus = true;
    }
    EXPECT_EQ(pArea->nCount, 0);
}

TEST_F(AutoMutexTest, AreaHoldsThirtyMutexesAndClosesGapsOnRemoval) {
    CAutoMutex::bReportStatus = true;
    AUTOMUTEX_REPORT* pArea = Area();
    ASSERT_EQ(pArea->nCount, 0);
    std::vector<std::unique_ptr<CAutoMutex>> mutexes;
    // Thirty-one mutexes with room for thirty: the last one gets no entry, and NotifyToStatus
    // reports that with false.
    for (int i = 0; i < 31; ++i) {
        mutexes.push_back(std::make_unique<CAutoMutex>("many"));
    }
    EXPECT_EQ(pArea->nCount, 30);
    EXPECT_FALSE(mutexes[30]->NotifyToStatus());
    EXPECT_TRUE(mutexes[29]->NotifyToStatus());
    // The handles are saved to check that removal shifts the later entries down by one and keeps
    // their order.
    DWORD handles[30];
    for (int i = 0; i < 30; ++i) {
        handles[i] = pArea->aEntries[i].hMutex;
    }

    // Destroying the first mutex removes entry 0, and entries 1 to 29 move to 0 to 28.
    mutexes.erase(mutexes.begin());
    ASSERT_EQ(pArea->nCount, 29);
    for (int i = 0; i < 29; ++i) {
        EXPECT_EQ(pArea->aEntries[i].hMutex, handles[i + 1]) << i;
    }
    // The 31st now finds room.
    EXPECT_TRUE(mutexes.back()->NotifyToStatus());
    EXPECT_EQ(pArea->nCount, 30);
    mutexes.clear();
    EXPECT_EQ(pArea->nCount, 0);
}

TEST_F(AutoMutexTest, CountsWrittenByAnotherProcessAreClampedBeforeUse) {
    CAutoMutex::bReportStatus = true;
    AUTOMUTEX_REPORT* pArea = Area();
    ASSERT_EQ(pArea->nCount, 0);
    CAutoMutex mutex("clamped");
    ASSERT_EQ(pArea->nCount, 1);
    const DWORD dwHandle = pArea->aEntries[0].hMutex;

    struct Case {
        int32_t nCount;       // what a foreign writer left in the area
        bool bWritten;        // whether our entry can still be written
        int32_t nCountAfter;  // the count after our write
    };
    const Case cases[] = {
        {1000, true, 1000},  // seen as 30: our entry 0 is found and rewritten in place
        {-5, true, 1},       // seen as 0: we take entry 0 again
        {INT32_MIN, true, 1},
    };
    // Each case sets nCount as a foreign writer might and has this mutex write again; its handle
    // must stay in entry 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nCount);
        pArea->nCount = c.nCount;
        EXPECT_EQ(mutex.NotifyToStatus(), c.bWritten);
        EXPECT_EQ(pArea->nCount, c.nCountAfter);
        EXPECT_EQ(pArea->aEntries[0].hMutex, dwHandle);
    }
    // A full area of strangers: no room, nothing written.
    for (AUTOMUTEX_ENTRY& entry : pArea->aEntries) {
        entry.hMutex = 0xFFFF0000u;
    }
    pArea->nCount = 1000;
    EXPECT_FALSE(mutex.NotifyToStatus());
    EXPECT_EQ(pArea->nCount, 1000);
    // Leave the area as the destructor expects to find it.
    pArea->nCount = 1;
    pArea->aEntries[0].hMutex = dwHandle;
}

TEST_F(AutoMutexTest, DestroyingAHeldMutexThrowsAndLeavesTheEntry) {
    CAutoMutex::bReportStatus = true;
    AUTOMUTEX_REPORT* pArea = Area();
    ASSERT_EQ(pArea->nCount, 0);
    // The destructor throws a CKXException pointer while a thread still holds the mutex; it is
    // caught outside the scope and freed with Delete.
    CKXException* caught = nullptr;
    try {
        CAutoMutex mutex("held");
        mutex.Lock();
    } catch (CKXException* e) {
        caught = e;
    }
    ASSERT_NE(caught, nullptr);
    // "경고. 이걸 아직 걸고 있는 스레드가 존재한다.\n", code page 949.
    EXPECT_STREQ(caught->m_szMessage,
                 "\xb0\xe6\xb0\xed. \xc0\xcc\xb0\xc9 \xbe\xc6\xc1\xf7 \xb0\xc9\xb0\xed \xc0\xd6"
                 "\xb4\xc2 \xbd\xba\xb7\xb9\xb5\xe5\xb0\xa1 \xc1\xb8\xc0\xe7\xc7\xd1\xb4\xd9.\n");
    caught->Delete();
    EXPECT_EQ(pArea->nCount, 1);
    EXPECT_STREQ(pArea->aEntries[0].szName, "held");
    // The surviving entry is dropped by setting nCount to 0, so the area is empty for the next
    // test.
    pArea->nCount = 0;
}

TEST_F(AutoMutexTest, ConcurrentReportersKeepTheAreaConsistent) {
    CAutoMutex::bReportStatus = true;
    AUTOMUTEX_REPORT* pArea = Area();
    ASSERT_EQ(pArea->nCount, 0);
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // Eight threads each build, lock twice, unlock twice and destroy 20 mutexes at the same time.
    // An empty area after the joins shows that no add or remove was lost.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int round = 0; round < 20; ++round) {
                CAutoMutex mutex("racer");
                mutex.Lock();
                mutex.Lock();
                mutex.Unlock();
                mutex.Unlock();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(pArea->nCount, 0);
}

TEST_F(AutoMutexTest, AreaMutexHeldElsewhereDelaysWritesOnlyBriefly) {
    CAutoMutex::bReportStatus = true;
    AUTOMUTEX_REPORT* pArea = Area();
    ASSERT_EQ(pArea->nCount, 0);
    CAutoMutex mutex("patient");
    ASSERT_EQ(pArea->nCount, 1);

    // A live holder that never lets go (as another process might): the write gives up.
    std::promise<void> holding;
    std::promise<void> letGo;
    // This thread holds the area's lock until letGo or kBound, as another process might.
    std::thread holder([&] {
        StatusAreaLock lock;
        EXPECT_TRUE(lock.IsLocked());
        holding.set_value();
        letGo.get_future().wait_for(kBound);
    });
    ASSERT_EQ(holding.get_future().wait_for(kBound), std::future_status::ready);
    // Lock itself succeeds, but its area write gives up, so nThreads stays 0.
    mutex.Lock();
    EXPECT_EQ(pArea->aEntries[0].nThreads, 0) << "written without the area's mutex";
    EXPECT_FALSE(mutex.NotifyToStatus());
    letGo.set_value();
    holder.join();

    // A holder that ended while holding it: the next writer takes it over.
    alignas(StatusAreaLock) unsigned char storage[sizeof(StatusAreaLock)];
    // Placement new means this StatusAreaLock is never destroyed, so its thread exits while still
    // holding the area's mutex.
    std::thread([&] { EXPECT_TRUE((new (storage) StatusAreaLock())->IsLocked()); }).join();
    // The next write takes over the abandoned mutex and succeeds.
    EXPECT_TRUE(mutex.NotifyToStatus());
    EXPECT_EQ(pArea->aEntries[0].nThreads, 1);
    // Unlocked before the scope ends, so the destructor finds no holder and removes the entry.
    mutex.Unlock();
}

TEST(MimicAutoMutex, IsAnUnnamedMutex) {
    // No named object is created, so opening the name fails, yet the mutex locks like a CMutex.
    CMimicAutoMutex mutex("MimicName");
    EXPECT_NE(mutex.m_hObject, nullptr);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "MimicName"), nullptr);
    EXPECT_TRUE(mutex.IsKindOf(RUNTIME_CLASS(CMutex)));
    {
        CSingleLock lock(&mutex, TRUE);
        EXPECT_TRUE(lock.IsLocked());
        // While the CSingleLock holds the mutex, Lock(0) from another thread fails at once.
        std::thread([&] { EXPECT_FALSE(mutex.Lock(0)); }).join();
    }
    // After the CSingleLock scope ends the mutex is free, so another thread gets it at once.
    std::thread([&] {
        EXPECT_TRUE(mutex.Lock(0));
        mutex.Unlock();
    }).join();
}

}  // namespace
