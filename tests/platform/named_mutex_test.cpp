#include "kxc/platform/internal/named_mutex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "kxc/platform/internal/ipc_name.h"
#include "kxc/platform/kernel_object.h"
#include "kxc/platform/last_error.h"
#include "kxc/platform/sync_objects.h"

namespace {

const DWORD kBoundMs = 10000;  // every wait that should succeed ends well before this
const char kChildEnv[] = "KXC_NAMED_MUTEX_CHILD";

// A name of this test program's own, so concurrent runs never meet.
std::string UniqueName(const char* what) {
    return "named_mutex_test." + std::to_string(getpid()) + "." + what;
}

bool ShmExists(const std::string& name) {
    return access(("/dev/shm" + KXIpcName(name.c_str(), "mutex")).c_str(), F_OK) == 0;
}

// One byte over a pipe, waiting at most kBoundMs. 0 when nothing came.
char ReadByte(int fd) {
    pollfd p = {fd, POLLIN, 0};
    char c = 0;
    if (poll(&p, 1, static_cast<int>(kBoundMs)) == 1 && read(fd, &c, 1) == 1) {
        return c;
    }
    return 0;
}

void WriteByte(int fd, char c) { ASSERT_EQ(write(fd, &c, 1), 1); }

// The child process's part (this program run again with kChildEnv set): opens the mutex,
// takes it, says 'L', then on 'r' releases it and ends, on 'd' ends holding it.
TEST(NamedMutexChild, Run) {
    const char* spec = getenv(kChildEnv);
    if (spec == nullptr) {
        GTEST_SKIP() << "runs only as the child of NamedMutex.SeenAndAbandonedAcrossProcesses";
    }
    char name[200];
    int in = -1, out = -1;
    ASSERT_EQ(sscanf(spec, "%d %d %199s", &in, &out, name), 3);
    HANDLE h = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name);
    if (h == nullptr || WaitForSingleObject(h, kBoundMs) != WAIT_OBJECT_0) {
        WriteByte(out, 'E');
        _exit(1);
    }
    WriteByte(out, 'L');
    if (ReadByte(in) == 'r') {
        ReleaseMutex(h);
        CloseHandle(h);
    }
    _exit(0);  // on 'd': the process dies owning the mutex
}

struct Child {
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
};

Child StartChild(const std::string& name) {
    int down[2], up[2];
    Child child;
    if (pipe(down) != 0 || pipe(up) != 0) {
        return child;
    }
    std::string spec = std::to_string(down[0]) + " " + std::to_string(up[1]) + " " + name;
    child.m_pid = fork();
    if (child.m_pid == 0) {
        close(down[1]);
        close(up[0]);
        setenv(kChildEnv, spec.c_str(), 1);
        execl("/proc/self/exe", "named_mutex_child", "--gtest_filter=NamedMutexChild.Run",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(down[0]);
    close(up[1]);
    child.m_toChild = down[1];
    child.m_fromChild = up[0];
    return child;
}

int EndChild(Child& child) {
    int status = -1;
    waitpid(child.m_pid, &status, 0);
    close(child.m_toChild);
    close(child.m_fromChild);
    return status;
}

void RunCrossProcessCase(const std::string& name, char command, bool viaMultiLock, DWORD expected);

// A named mutex taken in another process is held for this one too; when that process lets
// go, this one gets it; when it dies holding it, this one gets it abandoned, also through a
// multi-lock together with a local event (which looks at the named mutex repeatedly).
TEST(NamedMutex, SeenAndAbandonedAcrossProcesses) {
    struct Case {
        const char* name;
        char command;
        bool viaMultiLock;
        DWORD expected;
    };
    const Case cases[] = {
        {"child releases", 'r', false, WAIT_OBJECT_0},
        {"child dies holding it", 'd', true, WAIT_ABANDONED_0 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = UniqueName("cross");
        RunCrossProcessCase(name, c.command, c.viaMultiLock, c.expected);
        // The child has ended (even without closing its handle) and ours is closed.
        EXPECT_FALSE(ShmExists(name));
    }
}

void RunCrossProcessCase(const std::string& name, char command, bool viaMultiLock, DWORD expected) {
    {
        CMutex mutex(FALSE, name.c_str());
        ASSERT_NE(mutex.m_hObject, nullptr);
        Child child = StartChild(name);
        ASSERT_GT(child.m_pid, 0);
        ASSERT_EQ(ReadByte(child.m_fromChild), 'L');
        EXPECT_EQ(WaitForSingleObject(mutex.m_hObject, 0), WAIT_TIMEOUT);

        CEvent event(TRUE);
        CSyncObject* objects[] = {&event, &mutex};
        CMultiLock lock(objects, 2);
        if (viaMultiLock) {
            EXPECT_EQ(lock.Lock(20, TRUE), WAIT_TIMEOUT);  // the event is not taken alone
            EXPECT_TRUE(event.Lock(0));
            event.SetEvent();
        }
        WriteByte(child.m_toChild, command);
        DWORD result = viaMultiLock ? lock.Lock(kBoundMs, TRUE)
                                    : WaitForSingleObject(mutex.m_hObject, kBoundMs);
        EXPECT_EQ(result, expected);
        int status = EndChild(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (viaMultiLock) {
            EXPECT_TRUE(lock.IsLocked(0));
            EXPECT_FALSE(event.Lock(0));  // taken with the mutex
            EXPECT_TRUE(lock.Unlock());
        } else {
            EXPECT_TRUE(mutex.Unlock());
        }
        EXPECT_FALSE(mutex.Unlock());  // released exactly once
    }
}

TEST(NamedMutex, CreateOpensAnExistingOneAndTheLastCloseRemovesTheName) {
    const std::string name = UniqueName("same");
    SetLastError(0);
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    HANDLE first = CreateMutexA(nullptr, TRUE, name.c_str());  // owned by this thread
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE third = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(third, nullptr);
    EXPECT_NE(first, second);

    DWORD other = 0;
    std::thread([&] { other = WaitForSingleObject(third, 0); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // same mutex, recursive
    EXPECT_TRUE(ReleaseMutex(third));
    EXPECT_TRUE(ReleaseMutex(first));
    EXPECT_FALSE(ReleaseMutex(second));
    std::thread([&] {
        other = WaitForSingleObject(second, kBoundMs);
        ReleaseMutex(second);
    }).join();
    EXPECT_EQ(other, WAIT_OBJECT_0);

    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(ShmExists(name));
    EXPECT_TRUE(CloseHandle(third));
    EXPECT_FALSE(ShmExists(name));
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
}

TEST(NamedMutex, ThreadEndingWhileOwningItAbandonsIt) {
    const std::string name = UniqueName("thread");
    HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
    std::thread([&] { WaitForSingleObject(h, 0); }).join();
    EXPECT_EQ(WaitForSingleObject(h, kBoundMs), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(h));
    CloseHandle(h);
}

// An object of the mutex's name that others may read or write was not made by us: refuse it.
TEST(NamedMutex, RefusesAnObjectOthersCouldHavePlanted) {
    const std::string name = UniqueName("planted");
    const std::string posixName = KXIpcName(name.c_str(), "mutex");
    int fd = shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    close(fd);
    SetLastError(0);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    shm_unlink(posixName.c_str());
}

TEST(IpcName, EscapesNamesAndKeepsKindsApart) {
    const std::string plain = KXIpcName("a/../b", nullptr);
    EXPECT_EQ(plain.find('/', 1), std::string::npos);
    EXPECT_NE(plain.find("a%2F..%2Fb"), std::string::npos);
    EXPECT_NE(KXIpcName("x", "mutex"), KXIpcName("x", nullptr));
    EXPECT_NE(KXIpcName("mutex-x", nullptr), KXIpcName("x", "mutex"));
    const std::string longA = KXIpcName(std::string(300, 'a').c_str(), "mutex");
    const std::string longB = KXIpcName((std::string(299, 'a') + "b").c_str(), "mutex");
    EXPECT_LE(longA.size(), 200u);
    EXPECT_NE(longA, longB);
}

}  // namespace
