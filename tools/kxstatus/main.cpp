// kxstatus: shows which threads hold or wait for which auto mutex.
//
// Processes whose auto mutexes report (CAutoMutex::bReportStatus) publish them in the
// shared lock-status area. This viewer attaches to the area from outside, takes a
// snapshot under the area's own mutex, and prints every mutex with its threads and their
// lock counts. It attaches once; run it again to follow an area made after it started.
//
// Usage: kxstatus [-i MILLISECONDS] [-n COUNT]
//   -i  print a new snapshot every MILLISECONDS (default: print once)
//   -n  with -i, stop after COUNT snapshots (default: until interrupted)
// Exit status: 0 after printing, 1 when no process of the user has a status area,
// 2 for a bad command line.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kxc/platform/kernel_object.h"
#include "kxc/sync/auto_mutex_report.h"
#include "kxc/util/shared_memory.h"
#include "tools/kxstatus/status_print.h"

namespace {

// How long a snapshot waits for the area's mutex before copying without it.
constexpr DWORD kSnapshotWaitMs = 1000;

AUTOMUTEX_REPORT TakeSnapshot(CSharedMemory& area) {
    AUTOMUTEX_REPORT snapshot;
    HANDLE hSyncher = area.GetSyncher().m_hObject;
    const DWORD dwWait =
        hSyncher != nullptr ? WaitForSingleObject(hSyncher, kSnapshotWaitMs) : WAIT_FAILED;
    snapshot = *static_cast<const AUTOMUTEX_REPORT*>(area.GetMemPtr());
    if (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED) {
        ReleaseMutex(hSyncher);
    }
    return snapshot;
}

bool ParseNumber(const char* text, long* value) {
    char* end = nullptr;
    errno = 0;
    *value = strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && *value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    long intervalMs = -1;
    long count = -1;
    for (int i = 1; i < argc; ++i) {
        long* target = strcmp(argv[i], "-i") == 0   ? &intervalMs
                       : strcmp(argv[i], "-n") == 0 ? &count
                                                    : nullptr;
        if (target == nullptr || i + 1 >= argc || !ParseNumber(argv[i + 1], target)) {
            fprintf(stderr, "usage: kxstatus [-i MILLISECONDS] [-n COUNT]\n");
            return 2;
        }
        ++i;
    }

    CSharedMemory area;
    if (!area.Open(kAutoMutexStatusName, sizeof(AUTOMUTEX_REPORT))) {
        fprintf(stderr, "kxstatus: no lock-status area (no process reports its mutexes)\n");
        return 1;
    }
    for (long n = 0; intervalMs < 0 ? n < 1 : (count < 0 || n < count); ++n) {
        if (n > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
            putchar('\n');
        }
        PrintStatus(stdout, TakeSnapshot(area));
    }
    return 0;
}
