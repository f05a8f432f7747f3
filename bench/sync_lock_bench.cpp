// Taking and giving back the library's recursive locks on one thread, without contention,
// against std::recursive_mutex. Each iteration takes the lock twice (the second time
// recursively) and gives it back twice, the usual shape of nested library calls.
//
// CAutoMutex is measured with status reporting off and on. With reporting on, the first
// Lock and the last Unlock of a hold each write the shared status area under its
// cross-process mutex; the area lives under a namespace of this run's own.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "kxc/sync/auto_mutex.h"
#include "kxc/sync/rec_mutex.h"

namespace {

template <class Lock>
void TakeTwiceGiveTwice(benchmark::State& state, Lock& lock) {
    for (auto _ : state) {
        lock.lock();
        lock.lock();
        lock.unlock();
        lock.unlock();
        benchmark::ClobberMemory();
    }
}

// The library's classes spell lock and unlock as Lock and Unlock.
template <class T>
struct Adapter {
    T object;
    void lock() { object.Lock(); }
    void unlock() { object.Unlock(); }
};

// Named apart from platform_sync_bench's single lock+unlock of the same mutex.
void BM_NestedStdRecursiveMutex(benchmark::State& state) {
    std::recursive_mutex lock;
    TakeTwiceGiveTwice(state, lock);
}
BENCHMARK(BM_NestedStdRecursiveMutex);

void BM_RecMutex(benchmark::State& state) {
    Adapter<CRecMutex> lock;
    TakeTwiceGiveTwice(state, lock);
}
BENCHMARK(BM_RecMutex);

void BM_RecCriticalSection(benchmark::State& state) {
    Adapter<CRecCriticalSection> lock;
    TakeTwiceGiveTwice(state, lock);
}
BENCHMARK(BM_RecCriticalSection);

void BM_AutoMutex(benchmark::State& state) {
    const bool bReport = state.range(0) != 0;
    if (bReport) {
        const std::string ns = "bench" + std::to_string(static_cast<long>(getpid()));
        setenv("KXC_IPC_NAMESPACE", ns.c_str(), 0);
    }
    CAutoMutex::bReportStatus = bReport;
    {
        Adapter<CAutoMutex> lock{CAutoMutex("bench")};
        TakeTwiceGiveTwice(state, lock);
    }
    CAutoMutex::bReportStatus = false;
    state.SetLabel(bReport ? "reporting on" : "reporting off");
}
BENCHMARK(BM_AutoMutex)->Arg(0)->Arg(1);

}  // namespace
