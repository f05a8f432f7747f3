#include "kxc/platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Added to the monotonic milliseconds; only tests change it. The first reading of a
// fresh process is near 0 plus the time since boot, as on the original platform.
std::atomic<DWORD> g_dwTickOffset{0};

DWORD MonotonicMs() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    // Truncating to 32 bits is the wrap.
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

DWORD GetTickCount() { return MonotonicMs() + g_dwTickOffset.load(std::memory_order_relaxed); }

DWORD timeGetTime() { return GetTickCount(); }

void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    if (dwMilliseconds == INFINITE) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

void KXSetTickCountForTest(DWORD now) {
    g_dwTickOffset.store(now - MonotonicMs(), std::memory_order_relaxed);
}
