#ifndef KXC_SYNC_AUTO_MUTEX_REPORT_H_
#define KXC_SYNC_AUTO_MUTEX_REPORT_H_

// The lock-status area: the record that auto mutexes publish their holders in.
//
// The area is one shared memory block named "AutoMutexStatus" (kAutoMutexStatusName),
// exactly sizeof(AUTOMUTEX_REPORT) = 8644 bytes, little-endian, without gaps. Every
// process of the user that reports (CAutoMutex::bReportStatus) writes its mutexes into
// it; a viewer in another process attaches with CSharedMemory::Open, takes the block's
// "_syncher" mutex, and copies the area into an AUTOMUTEX_REPORT of its own
// (a snapshot) before reading it.
//
// An entry is identified by hMutex, the handle value of the reporting mutex's kernel
// mutex in the reporting process.
//
// Anything may have been written into the area by another process: a reader clamps every
// count it reads to its field's range before using it (AutoMutexClampCount).

#include <cstddef>
#include <cstdint>

#include "kxc/platform/win_types.h"

#define AUTOMUTEX_MAX_ENTRIES 30
#define AUTOMUTEX_MAX_THREADS 30
#define AUTOMUTEX_NAME_SIZE 40

// The shared memory name of the status area.
constexpr const char kAutoMutexStatusName[] = "AutoMutexStatus";

// One thread of a reported mutex: its id and its recursion depth (1 while it waits).
struct AUTOMUTEX_THREAD {
    AUTOMUTEX_THREAD() : dwThreadId(0), nLockCount(0) {}

    DWORD dwThreadId;
    int32_t nLockCount;
};

// One reported mutex. szName holds at most 40 bytes of the name: shorter names are
// followed by zero bytes, a name of 40 or more characters fills the field with no zero.
struct AUTOMUTEX_ENTRY {
    int32_t nThreads;  // valid entries of aThreads, 0 to 30
    DWORD hMutex;      // handle value of the reporting mutex, in the reporting process
    char szName[AUTOMUTEX_NAME_SIZE];
    AUTOMUTEX_THREAD aThreads[AUTOMUTEX_MAX_THREADS];
};

struct AUTOMUTEX_REPORT {
    // An empty report: no entries, and every entry's count, handle, first name byte and
    // threads zero.
    AUTOMUTEX_REPORT() : nCount(0) {
        for (AUTOMUTEX_ENTRY& entry : aEntries) {
            entry.nThreads = 0;
            entry.hMutex = 0;
            entry.szName[0] = '\0';
        }
    }
    // Copying copies all 8644 bytes.

    int32_t nCount;  // valid entries of aEntries, 0 to 30; valid entries come first
    AUTOMUTEX_ENTRY aEntries[AUTOMUTEX_MAX_ENTRIES];
};

static_assert(sizeof(AUTOMUTEX_THREAD) == 8, "thread record layout");
static_assert(offsetof(AUTOMUTEX_THREAD, dwThreadId) == 0, "thread record layout");
static_assert(offsetof(AUTOMUTEX_THREAD, nLockCount) == 4, "thread record layout");
static_assert(sizeof(AUTOMUTEX_ENTRY) == 288, "entry layout");
static_assert(offsetof(AUTOMUTEX_ENTRY, nThreads) == 0, "entry layout");
static_assert(offsetof(AUTOMUTEX_ENTRY, hMutex) == 4, "entry layout");
static_assert(offsetof(AUTOMUTEX_ENTRY, szName) == 8, "entry layout");
static_assert(offsetof(AUTOMUTEX_ENTRY, aThreads) == 48, "entry layout");
static_assert(sizeof(AUTOMUTEX_REPORT) == 8644, "report layout");
static_assert(offsetof(AUTOMUTEX_REPORT, nCount) == 0, "report layout");
static_assert(offsetof(AUTOMUTEX_REPORT, aEntries) == 4, "report layout");

// A count read from the area, clamped to 0 .. nMax.
inline int AutoMutexClampCount(int32_t nValue, int nMax) {
    return nValue < 0 ? 0 : (nValue > nMax ? nMax : static_cast<int>(nValue));
}

#endif  // KXC_SYNC_AUTO_MUTEX_REPORT_H_
