#include "kxc/sync/auto_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kxc/frame/kx_exception.h"
#include "kxc/platform/kernel_object.h"
#include "kxc/platform/mem_file.h"
#include "kxc/platform/thread.h"

namespace {

constexpr auto kBound = std::chrono::seconds(10);
// "없음" (none), code page 949.
const std::string kNone = "\xbe\xf8\xc0\xbd";

std::string Dump(CAutoMutex& mutex) {
    char block[4096] = {};
    CMemFile file(reinterpret_cast<BYTE*>(block), sizeof(block) - 1);
    CDumpContext dc(&file);
    mutex.DumpStatus(dc);
    return block;
}

std::string Hex(DWORD value) {
    char text[16];
    snprintf(text, sizeof(text), "%x", static_cast<unsigned>(value));
    return text;
}

// Each test starts with reporting off and, when it turns reporting on, ends with every
// one of its mutexes destroyed under reporting, so the area is empty between tests.
class AutoMutexTest : public testing::Test {
protected:
    void TearDown() override { CAutoMutex::bReportStatus = false; }
};

TEST_F(AutoMutexTest, DumpListsEachThreadOnceWithItsDepth) {
    CAutoMutex mutex("dump");
    const std::string header = Dump(mutex).substr(0, Dump(mutex).find('\n') + 1);
    EXPECT_EQ(header.rfind("Locked Threads of mutex(HANDLE=", 0), 0u) << header;
    EXPECT_EQ(header.substr(header.size() - 14), ",name='dump')\n");
    EXPECT_EQ(Dump(mutex), header + kNone + "\n");

    mutex.Lock();
    mutex.Lock();
    mutex.Lock();
    EXPECT_EQ(Dump(mutex), header + "(" + Hex(GetCurrentThreadId()) + ",3) \n");
    // The counted form is not a release.
    LONG previous = 9;
    EXPECT_EQ(mutex.Unlock(5, &previous), FALSE);
    EXPECT_EQ(previous, 9);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mutex.Unlock(), TRUE);
    }
    EXPECT_EQ(Dump(mutex), header + kNone + "\n");
    // An Unlock by a thread that holds nothing is ignored.
    EXPECT_EQ(mutex.Unlock(), TRUE);
    EXPECT_EQ(Dump(mutex), header + kNone + "\n");

    CAutoMutex unnamed;
    EXPECT_STREQ(unnamed.GetName(), "");
    EXPECT_NE(Dump(unnamed).find(",name='')\n"), std::string::npos);
    EXPECT_STREQ(mutex.GetRuntimeClass()->m_lpszClassName, "CAutoMutex");
}

TEST(MimicAutoMutex, IsAnUnnamedMutex) {
    CMimicAutoMutex mutex("MimicName");
    EXPECT_NE(mutex.m_hObject, nullptr);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "MimicName"), nullptr);
    EXPECT_TRUE(mutex.IsKindOf(RUNTIME_CLASS(CMutex)));
    {
        CSingleLock lock(&mutex, TRUE);
        EXPECT_TRUE(lock.IsLocked());
        std::thread([&] { EXPECT_FALSE(mutex.Lock(0)); }).join();
    }
    std::thread([&] {
        EXPECT_TRUE(mutex.Lock(0));
        mutex.Unlock();
    }).join();
}

}  // namespace
