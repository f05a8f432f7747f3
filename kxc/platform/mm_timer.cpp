#include "kxc/platform/mm_timer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;

using Clock = std::chrono::steady_clock;

// The timer thread and its timers. One object for the process, never destroyed: a timer
// may still be killed from a static destructor anywhere in the process.
class CTimerService {
public:
    MMRESULT Set(UINT uDelay, LPTIMECALLBACK proc, DWORD_PTR dwUser, bool bPeriodic) {
        std::lock_guard<std::mutex> lock(m_mutex);
        UINT id = NewIdLocked();
        Timer& timer = m_timers[id];
        timer.period = std::chrono::milliseconds(uDelay);
        timer.due = Clock::now() + timer.period;
        timer.bPeriodic = bPeriodic;
        timer.proc = proc;
        timer.dwUser = dwUser;
        if (!m_bThreadRunning) {
            // The thread ends by itself when the last timer is gone; it is detached so that
            // it needs nobody to join it. It touches nothing but this immortal object.
            m_bThreadRunning = true;
            std::thread thread([this] { Loop(); });
            m_threadId = thread.get_id();
            thread.detach();
        }
        m_cvWake.notify_one();
        return id;
    }

    MMRESULT Kill(UINT id) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_timers.erase(id) == 0) {
            return MMSYSERR_INVALPARAM;
        }
        m_cvWake.notify_one();
        // A callback that kills a timer runs on the timer thread: waiting there for the
        // running callback (possibly itself) would never end.
        if (std::this_thread::get_id() != m_threadId) {
            m_cvIdle.wait(lock, [&] { return m_uRunningId != id; });
        }
        return TIMERR_NOERROR;
    }

private:
    struct Timer {
        Clock::time_point due;
        Clock::duration period;
        bool bPeriodic;
        LPTIMECALLBACK proc;
        DWORD_PTR dwUser;
    };

    // REQUIRES: m_mutex held.
    UINT NewIdLocked() {
        for (;;) {
            UINT id = m_uNextId++;
            if (id != 0 && id != m_uRunningId && m_timers.count(id) == 0) {
                return id;
            }
        }
    }

    void Loop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_timers.empty()) {
            auto next = m_timers.begin();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                if (it->second.due < next->second.due) {
                    next = it;
                }
            }
            Clock::time_point due = next->second.due;
            if (Clock::now() < due) {
                m_cvWake.wait_until(lock, due);
                continue;  // timers may have come or gone meanwhile
            }
            const UINT id = next->first;
            const LPTIMECALLBACK proc = next->second.proc;
            const DWORD_PTR dwUser = next->second.dwUser;
            m_uRunningId = id;
            lock.unlock();
            proc(id, 0, dwUser, 0, 0);
            lock.lock();
            m_uRunningId = 0;
            m_cvIdle.notify_all();
            auto it = m_timers.find(id);
            if (it == m_timers.end()) {
                continue;  // killed while it ran
            }
            Timer& timer = it->second;
            if (!timer.bPeriodic) {
                m_timers.erase(it);
                continue;
            }
            timer.due += timer.period;
            Clock::time_point now = Clock::now();
            if (timer.due <= now) {
                // Whole periods were missed: skip them, keeping the phase.
                auto missed = (now - timer.due) / timer.period + 1;
                timer.due += missed * timer.period;
            }
        }
        m_bThreadRunning = false;
        m_threadId = std::thread::id();
    }

    std::mutex m_mutex;
    std::condition_variable m_cvWake;  // timers changed: the thread looks again
    std::condition_variable m_cvIdle;  // a callback returned
    // Guarded by m_mutex.
    std::map<UINT, Timer> m_timers;
    UINT m_uNextId = 1;
    UINT m_uRunningId = 0;  // the timer whose callback runs now, 0 when none
    bool m_bThreadRunning = false;
    std::thread::id m_threadId;
};

CTimerService& TimerService() {
    static CTimerService* service = new CTimerService;
    return *service;
}

bool IsValidPeriod(UINT uPeriod) { return uPeriod >= kPeriodMin && uPeriod <= kPeriodMax; }

}  // namespace

MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc) {
    if (ptc == nullptr || cbtc < sizeof(TIMECAPS)) {
        return TIMERR_NOCANDO;
    }
    ptc->wPeriodMin = kPeriodMin;
    ptc->wPeriodMax = kPeriodMax;
    return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT uPeriod) {
    return IsValidPeriod(uPeriod) ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

MMRESULT timeEndPeriod(UINT uPeriod) {
    return IsValidPeriod(uPeriod) ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

MMRESULT timeSetEvent(UINT uDelay, UINT, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser,
                      UINT fuEvent) {
    if (!IsValidPeriod(uDelay) || lpTimeProc == nullptr || (fuEvent & ~TIME_PERIODIC) != 0) {
        return 0;
    }
    return TimerService().Set(uDelay, lpTimeProc, dwUser, (fuEvent & TIME_PERIODIC) != 0);
}

MMRESULT timeKillEvent(UINT uTimerID) { return TimerService().Kill(uTimerID); }
