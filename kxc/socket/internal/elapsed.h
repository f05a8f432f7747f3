#ifndef KXC_SOCKET_INTERNAL_ELAPSED_H_
#define KXC_SOCKET_INTERNAL_ELAPSED_H_

// Keeps a current, least and greatest elapsed time, updated from several threads.

#include <atomic>

#include "kxc/platform/win_types.h"

inline void KeepElapsed(DWORD elapsed, std::atomic<DWORD>& current, std::atomic<DWORD>& least,
                        std::atomic<DWORD>& greatest) {
    current.store(elapsed, std::memory_order_relaxed);
    DWORD old = least.load(std::memory_order_relaxed);
    while (elapsed < old && !least.compare_exchange_weak(old, elapsed, std::memory_order_relaxed)) {
    }
    old = greatest.load(std::memory_order_relaxed);
    while (elapsed > old &&
           !greatest.compare_exchange_weak(old, elapsed, std::memory_order_relaxed)) {
    }
}

// The three fields of one statistic, kept together.
struct CElapsedTicks {
    std::atomic<DWORD>& current;
    std::atomic<DWORD>& least;
    std::atomic<DWORD>& greatest;
    void Keep(DWORD elapsed) const { KeepElapsed(elapsed, current, least, greatest); }
};

#endif  // KXC_SOCKET_INTERNAL_ELAPSED_H_
