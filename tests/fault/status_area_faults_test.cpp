// A hostile process writes garbage into the shared lock-status area while this process
// reports into it and the kxstatus viewer reads it: nothing crashes, the reporting goes
// on, and nothing is written past the area.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kxc/platform/kernel_object.h"
#include "kxc/sync/auto_mutex.h"
#include "kxc/sync/internal/status_area.h"
#include "kxc/util/shared_memory.h"
#include "tests/support/bounded_thread.h"
#include "tests/support/ipc_namespace.h"
#include "tests/support/process_resources.h"

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int kSanitizerThreads = 1;  // the thread sanitizer's background thread, if started
#else
constexpr int kSanitizerThreads = 0;
#endif

// The hostile process: attaches to the area by name and writes wrong counts, names
// without an end, random bytes anywhere inside the area; now and then it holds the
// area's mutex for longer than a writer waits. It runs until it is killed.
[[noreturn]] void WriteGarbage() {
    CSharedMemory view(kAutoMutexStatusName, sizeof(AUTOMUTEX_REPORT), false);
    auto* pArea = static_cast<AUTOMUTEX_REPORT*>(view.GetMemPtr());
    if (pArea == nullptr) {
        _exit(2);
    }
    auto* pBytes = reinterpret_cast<volatile unsigned char*>(pArea);
    const int32_t counts[] = {-1, 0, 29, 30, 31, 1000, INT_MAX, INT_MIN};
    std::mt19937 random(99);
    auto Count = [&] { return counts[random() % std::size(counts)]; };
    auto lastHold = std::chrono::steady_clock::now();
    for (unsigned long i = 0;; ++i) {
        volatile AUTOMUTEX_REPORT* p = pArea;
        AUTOMUTEX_ENTRY volatile& entry = p->aEntries[random() % AUTOMUTEX_MAX_ENTRIES];
        switch (random() % 4) {
            case 0:
                p->nCount = Count();
                break;
            case 1:
                entry.nThreads = Count();
                break;
            case 2:
                for (char volatile& c : entry.szName) {
                    c = static_cast<char>('A' + random() % 26);
                }
                break;
            default:
                pBytes[random() % sizeof(AUTOMUTEX_REPORT)] = static_cast<unsigned char>(random());
                break;
        }
        // About once a second, hold the mutex past a writer's patience.
        if (i % 4096 == 0 && std::chrono::steady_clock::now() - lastHold > std::chrono::seconds(1)) {
            HANDLE hSyncher = view.GetSyncher().m_hObject;
            if (hSyncher != nullptr && WaitForSingleObject(hSyncher, 1000) == WAIT_OBJECT_0) {
                usleep((StatusAreaLock::kWaitMs + 50) * 1000);
                ReleaseMutex(hSyncher);
            }
            lastHold = std::chrono::steady_clock::now();
        }
    }
}

// Runs kxstatus a number of times against the area; true when every run exited 0.
bool ViewerSurvives() {
#ifdef KXSTATUS_PATH
    std::string command = std::string(KXSTATUS_PATH) + " -i 5 -n 40 > /dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#else
    return true;  // tools are not built
#endif
}

TEST(StatusAreaFault, HostileWriterCrashesNothingAndNothingLandsOutside) {
    UsePrivateIpcNamespace();
    CAutoMutex::bReportStatus = true;
    auto pFirst = std::make_unique<CAutoMutex>("first");  // attaches the area
    AUTOMUTEX_REPORT* pArea = StatusAreaFind();
    ASSERT_NE(pArea, nullptr);
    // The view reaches to the end of its last page; past the area that page must stay
    // zero, whatever anyone writes.
    const size_t cbArea = sizeof(AUTOMUTEX_REPORT);
    const size_t cbPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t cbView = (cbArea + cbPage - 1) / cbPage * cbPage;
    const auto* pTail = reinterpret_cast<const unsigned char*>(pArea) + cbArea;
    ASSERT_EQ(std::vector<unsigned char>(pTail, pTail + (cbView - cbArea)),
              std::vector<unsigned char>(cbView - cbArea, 0));

    // Forked while this program has one thread of its own, so the child may use the
    // library.
    ASSERT_LE(CountThreads(), 1 + kSanitizerThreads);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        WriteGarbage();
    }

    // Reporters: nested locks, contention on one shared mutex, mutexes made and
    // destroyed (their entries removed, later ones moved down), names of 40 or more.
    CAutoMutex shared("shared by every reporter, a name longer than forty");
    std::vector<std::unique_ptr<BoundedThread>> reporters;
    for (int t = 0; t < 4; ++t) {
        reporters.push_back(std::make_unique<BoundedThread>([&, t] {
            std::string name = "reporter " + std::to_string(t) + std::string(40, '*');
            CAutoMutex own(name.c_str());
            for (int i = 0; i < 1000; ++i) {
                own.Lock();
                own.Lock();
                shared.Lock();
                {
                    CAutoMutex temporary("temporary");
                    temporary.Lock();
                    temporary.Unlock();
                }
                shared.Unlock();
                own.Unlock();
                own.Unlock();
            }
        }));
    }
    EXPECT_TRUE(ViewerSurvives());
    for (auto& reporter : reporters) {
        EXPECT_TRUE(reporter->JoinFor(std::chrono::seconds(120)));
    }
    reporters.clear();

    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the hostile process ended by itself: " << status;

    // The area's mutex works again even if the child died holding it.
    std::memset(static_cast<void*>(pArea), 0, cbArea);
    EXPECT_TRUE(pFirst->NotifyToStatus());
    EXPECT_EQ(pArea->nCount, 1);
    EXPECT_STREQ(pArea->aEntries[0].szName, "first");
    EXPECT_EQ(std::vector<unsigned char>(pTail, pTail + (cbView - cbArea)),
              std::vector<unsigned char>(cbView - cbArea, 0));
    pFirst.reset();
    CAutoMutex::bReportStatus = false;
}

}  // namespace
