// How a process first attaches to the lock-status area. Every step depends on this
// process not having attached yet, so this program holds one test only.
#include "kxc/sync/internal/status_area.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "kxc/sync/auto_mutex.h"
#include "kxc/util/shared_memory.h"
#include "tests/support/ipc_namespace.h"

namespace {

TEST(StatusArea, AttachesOnFirstReportOnlyToABlockOfTheRightSizeAndKeepsForeignEntries) {
    UsePrivateIpcNamespace();
    const std::string path = SharedMemoryPath(kAutoMutexStatusName);

    // A process that never reports never touches the area.
    {
        CAutoMutex quiet("quiet");
        quiet.Lock();
        quiet.Unlock();
    }
    EXPECT_EQ(StatusAreaFind(), nullptr);
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    // A block of the wrong size under the area's name is refused, not mapped short.
    auto* wrong = new CSharedMemory(kAutoMutexStatusName, 100, true);
    ASSERT_NE(wrong->GetMemPtr(), nullptr);
    CAutoMutex::bReportStatus = true;
    {
        CAutoMutex reporter("reporter");
        EXPECT_FALSE(reporter.NotifyToStatus());
        EXPECT_EQ(StatusAreaFind(), nullptr);
        delete wrong;  // its creator removes the name

        // Another process made the area and reported into it: attaching keeps its entry.
        CSharedMemory other(kAutoMutexStatusName, sizeof(AUTOMUTEX_REPORT), true);
        auto* pOther = static_cast<AUTOMUTEX_REPORT*>(other.GetMemPtr());
        ASSERT_NE(pOther, nullptr);
        pOther->nCount = 1;
        pOther->aEntries[0].hMutex = 0xABCDu;
        strcpy(pOther->aEntries[0].szName, "foreign");

        EXPECT_TRUE(reporter.NotifyToStatus());
        AUTOMUTEX_REPORT* pArea = StatusAreaFind();
        ASSERT_NE(pArea, nullptr);
        EXPECT_EQ(pArea->nCount, 2);
        EXPECT_STREQ(pArea->aEntries[0].szName, "foreign");
        EXPECT_STREQ(pArea->aEntries[1].szName, "reporter");
        EXPECT_STREQ(pOther->aEntries[1].szName, "reporter");  // one block, two views
    }
    EXPECT_EQ(StatusAreaFind()->nCount, 1);
    CAutoMutex::bReportStatus = false;
}

}  // namespace
