// Uncontended lock and unlock of CMutex and CCriticalSection against std::recursive_mutex,
// and ping-pongs between two threads against the same ping-pong over a mutex and a
// condition variable: over two auto-reset CEvents, and with each side waiting for any of
// three events through CMultiLock (the event set in each round moves through the three).
// One ping-pong iteration is a round trip. Besides the wall time, each ping-pong reports
// cpu_both_ns: the CPU time of both threads per round trip, which a busy machine does not
// stretch (the wall time of a pinned ping-pong includes every other process on that CPU).

#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kxc/platform/sync_objects.h"

namespace {

// CPU time the calling thread has used, in ns.
int64_t ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Adds up the CPU time of the two threads of a ping-pong: the echo thread adds its own as
// it ends, the measuring thread its own over the timed loop.
class BothThreadsCpu {
public:
    void AddThisThread(int64_t sinceNs) { m_nNs += ThreadCpuNs() - sinceNs; }
    void Report(benchmark::State& state) {
        state.counters["cpu_both_ns"] =
            benchmark::Counter(static_cast<double>(m_nNs.load()), benchmark::Counter::kAvgIterations);
    }

private:
    std::atomic<int64_t> m_nNs{0};
};

// Counts the calling thread's CPU time from here to the end of the scope.
class CpuScope {
public:
    explicit CpuScope(BothThreadsCpu& cpu) : m_cpu(cpu), m_nStart(ThreadCpuNs()) {}
    ~CpuScope() { m_cpu.AddThisThread(m_nStart); }
    CpuScope(const CpuScope&) = delete;
    CpuScope& operator=(const CpuScope&) = delete;

private:
    BothThreadsCpu& m_cpu;
    const int64_t m_nStart;
};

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
    BothThreadsCpu cpu;
    std::thread echo([&] {
        CpuScope measured(cpu);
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
    const int64_t start = ThreadCpuNs();
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        turn = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return turn == 0; });
    }
    cpu.AddThisThread(start);
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    cv.notify_all();
    echo.join();
    cpu.Report(state);
}
BENCHMARK(BM_CondVarPingPong)->UseRealTime();

void BM_CEventPingPong(benchmark::State& state) {
    CEvent ping, pong;
    bool stop = false;  // written before the last ping
    BothThreadsCpu cpu;
    std::thread echo([&] {
        CpuScope measured(cpu);
        for (;;) {
            ping.Lock();
            if (stop) {
                return;
            }
            pong.SetEvent();
        }
    });
    const int64_t start = ThreadCpuNs();
    for (auto _ : state) {
        ping.SetEvent();
        pong.Lock();
    }
    cpu.AddThisThread(start);
    stop = true;
    ping.SetEvent();
    echo.join();
    cpu.Report(state);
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
    BothThreadsCpu cpu;
    std::thread echo([&] {
        CpuScope measured(cpu);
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
    const int64_t start = ThreadCpuNs();
    for (auto _ : state) {
        const DWORD i = round++ % kCount;
        ping[i].SetEvent();
        if (wait.Lock(INFINITE, FALSE) != WAIT_OBJECT_0 + i) {
            state.SkipWithError("woken by the wrong event");
            break;
        }
        wait.Unlock();
    }
    cpu.AddThisThread(start);
    stop = true;
    ping[0].SetEvent();
    echo.join();
    cpu.Report(state);
}
BENCHMARK(BM_CMultiLockPingPong)->UseRealTime();

}  // namespace
