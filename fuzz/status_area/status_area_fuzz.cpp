// A reporting auto mutex working against a lock-status area that another process has
// filled with anything. Input: byte 0 chooses an entry (low 5 bits) that is given this
// mutex's handle, so that the reporter finds "its" entry among the garbage (bit 7 off: no
// entry is given it); the rest is written over the area from its start.
//
// Checked beyond the sanitizers: nothing is written behind the area inside its mapping
// (the block is rounded up to whole pages, where a stray write would go unnoticed).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kxc/sync/auto_mutex.h"
#include "kxc/sync/internal/status_area.h"
#include "tests/support/ipc_namespace.h"
#include "fuzz/fuzz_check.h"

namespace {

// The mapping's tail behind the area, up to the end of its last page.
constexpr size_t kPage = 4096;
constexpr size_t kMapped = (sizeof(AUTOMUTEX_REPORT) + kPage - 1) / kPage * kPage;

bool TailIsClean(const AUTOMUTEX_REPORT* pArea) {
    const auto* tail = reinterpret_cast<const unsigned char*>(pArea) + sizeof(AUTOMUTEX_REPORT);
    for (size_t i = 0; i < kMapped - sizeof(AUTOMUTEX_REPORT); ++i) {
        if (tail[i] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UsePrivateIpcNamespace();  // never the user's real area
    CAutoMutex::bReportStatus = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    {
        CAutoMutex mutex("fuzz");
        AUTOMUTEX_REPORT* pArea = StatusAreaAttach();
        FUZZ_CHECK(pArea != nullptr);
        {
            StatusAreaLock lock;
            FUZZ_CHECK(lock.IsLocked());
            memset(static_cast<void*>(pArea), 0, sizeof(AUTOMUTEX_REPORT));
        }
        // On a clean area the first report takes entry 0: that is how the handle is learnt.
        FUZZ_CHECK(mutex.Lock());
        const DWORD dwHandle = pArea->aEntries[0].hMutex;
        FUZZ_CHECK(mutex.Unlock());
        {
            StatusAreaLock lock;
            FUZZ_CHECK(lock.IsLocked());
            const size_t n = size - 1 < sizeof(AUTOMUTEX_REPORT) ? size - 1 : sizeof(AUTOMUTEX_REPORT);
            memcpy(static_cast<void*>(pArea), data + 1, n);
            if (data[0] & 0x80) {
                pArea->aEntries[(data[0] & 0x1F) % AUTOMUTEX_MAX_ENTRIES].hMutex = dwHandle;
            }
        }
        FUZZ_CHECK(mutex.Lock());
        FUZZ_CHECK(mutex.Lock());
        FUZZ_CHECK(mutex.Unlock());
        FUZZ_CHECK(mutex.Unlock());
        FUZZ_CHECK(TailIsClean(pArea));
    }
    // The mutex's destructor has taken its entry out, moving the ones behind it.
    FUZZ_CHECK(TailIsClean(StatusAreaFind()));
    return 0;
}
