/*
 * Renders a lock-status snapshot as text. PrintStatus clamps the mutex count and each entry's
 * thread count with AutoMutexClampCount before indexing the arrays. It passes each name to
 * PrintName, which stops at a zero byte or the array's end.
 */
#include "tools/kxstatus/status_print.h"

#include <cctype>

namespace {

// The name field: at most 40 bytes, not always terminated; control bytes shown as '?'.
void PrintName(FILE* out, const char (&szName)[AUTOMUTEX_NAME_SIZE]) {
    for (char c : szName) {
        if (c == '\0') {
            break;
        }
        // The cast matters because passing a negative char other than EOF to iscntrl is undefined.
        fputc(iscntrl(static_cast<unsigned char>(c)) ? '?' : c, out);
    }
}

}  // namespace

void PrintStatus(FILE* out, const AUTOMUTEX_REPORT& report) {
    const int nCount = AutoMutexClampCount(report.nCount, AUTOMUTEX_MAX_ENTRIES);
    fprintf(out, "AutoMutexStatus: %d mutex(es)\n", nCount);
    for (int i = 0; i < nCount; ++i) {
        const AUTOMUTEX_ENTRY& entry = report.aEntries[i];
        const int nThreads = AutoMutexClampCount(entry.nThreads, AUTOMUTEX_MAX_THREADS);
        fprintf(out, "mutex 0x%x '", static_cast<unsigned>(entry.hMutex));
        PrintName(out, entry.szName);
        fprintf(out, "': %d thread(s)\n", nThreads);
        for (int t = 0; t < nThreads; ++t) {
            fprintf(out, "  thread %u count %d\n",
                    static_cast<unsigned>(entry.aThreads[t].dwThreadId),
                    static_cast<int>(entry.aThreads[t].nLockCount));
        }
    }
    fflush(out);
}
