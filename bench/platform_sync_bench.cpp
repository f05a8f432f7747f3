// Uncontended lock and unlock of CMutex and CCriticalSection against std::recursive_mutex,
// and ping-pongs between two threads against the same ping-pong over a mutex and a
// condition variable: over two auto-reset CEvents, and with each side waiting for any of
// three events through CMultiLock (the event set in each round moves through the three).
// One ping-pong iteration is a round trip.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "kxc/platform/sync_objects.h"

namespace {

void BM_StdRecursiveMutex(benchmark::State& state) {
    std::recursive_mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
}
BENCHMARK(BM_StdRecursiveMutex);

void BM_CCriticalSection(benchmark::State& state) {
    CCriticalSection section;
    for (auto _ : state) {
        section.Lock();
        section.Unlock();
    }
}
BENCHMARK(BM_CCriticalSection);

void BM_CMutex(benchmark::State& state) {
    CMutex mutex;
    for (auto _ : state) {
        mutex.Lock();
        mutex.Unlock();
    }
}
BENCHMARK(BM_CMutex);

void BM_CondVarPingPong(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cv;
    int turn = 0;  // 1: the echo thread's turn; guarded by mutex
    bool stop = false;
    std::thread echo([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return turn == 1 || stop; });
            if (stop) {
                return;
            }
            turn = 0;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        turn = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return turn == 0; });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    cv.notify_all();
    echo.join();
}
BENCHMARK(BM_CondVarPingPong)->UseRealTime();

void BM_CEventPingPong(benchmark::State& state) {
    CEvent ping, pong;
    bool stop = false;  // written before the last ping
    std::thread echo([&] {
        for (;;) {
            ping.Lock();
            if (stop) {
                return;
            }
            pong.SetEvent();
        }
    });
    for (auto _ : state) {
        ping.SetEvent();
        pong.Lock();
    }
    stop = true;
    ping.SetEvent();
    echo.join();
}
BENCHMARK(BM_CEventPingPong)->UseRealTime();

// Each side waits for any of its three events; the round's event is the round number
// modulo 3, so every position of the array is hit in turn.
void BM_CMultiLockPingPong(benchmark::State& state) {
    constexpr DWORD kCount = 3;
    CEvent ping[kCount], pong[kCount];
    CSyncObject* pingObjects[kCount] = {&ping[0], &ping[1], &ping[2]};
    CSyncObject* pongObjects[kCount] = {&pong[0], &pong[1], &pong[2]};
    bool stop = false;  // written before the last ping
    std::thread echo([&] {
        CMultiLock wait(pingObjects, kCount);
        for (;;) {
            DWORD got = wait.Lock(INFINITE, FALSE) - WAIT_OBJECT_0;
            wait.Unlock();
            if (stop || got >= kCount) {
                return;
            }
            pong[got].SetEvent();
        }
    });
    CMultiLock wait(pongObjects, kCount);
    DWORD round = 0;
    for (auto _ : state) {
        const DWORD i = round++ % kCount;
        ping[i].SetEvent();
        if (wait.Lock(INFINITE, FALSE) != WAIT_OBJECT_0 + i) {
            state.SkipWithError("woken by the wrong event");
            break;
        }
        wait.Unlock();
    }
    stop = true;
    ping[0].SetEvent();
    echo.join();
}
BENCHMARK(BM_CMultiLockPingPong)->UseRealTime();

}  // namespace
