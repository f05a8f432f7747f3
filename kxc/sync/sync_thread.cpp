#include "kxc/sync/sync_thread.h"

#include <algorithm>
#include <cstdint>

#include "kxc/platform/clock.h"
#include "kxc/platform/mm_timer.h"
#include "kxc/platform/thread.h"
#include "kxc/sync/internal/library_thread.h"
#include "kxc/sync/internal/worker_thread.h"

namespace {

// Process-wide timer state: the period begun by Init and the number of active objects.
std::atomic<UINT> g_uResolution{0};
std::atomic<bool> g_bPeriodBegun{false};
std::atomic<int32_t> g_nActive{0};

void SyncThreadTimerRoutine(UINT /*uTimerID*/, UINT /*uMsg*/, DWORD_PTR dwUser,
                                     DWORD_PTR /*dw1*/, DWORD_PTR /*dw2*/) {
    reinterpret_cast<CSyncThread*>(dwUser)->PulseTick();
}

}  // namespace

CSyncThread::CSyncThread()
    : m_bActive(false),
      m_evTick(FALSE, FALSE),
      m_evEnd(FALSE, FALSE),
      m_evEnded(FALSE, FALSE),
      m_pParam(nullptr),
      m_pfnProc(nullptr),
      m_dwTimerSigned(0),
      m_dwTimerSignedLimit(1),
      m_dwThreadId(0),
      m_uTimerId(0),
      m_dwPeriod(0),
      m_dwResolution(0),
      m_pThread(nullptr) {}

CSyncThread::~CSyncThread() noexcept(false) { EndThread(); }

bool CSyncThread::Init(unsigned int resolution) {
    TIMECAPS caps;
    if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) {
        return false;
    }
    UINT uResolution = std::min(std::max(resolution, caps.wPeriodMin), caps.wPeriodMax);
    g_uResolution = uResolution;
    if (timeBeginPeriod(uResolution) != TIMERR_NOERROR) {
        return false;
    }
    g_bPeriodBegun = true;
    return true;
}

bool CSyncThread::Uninit(bool wait) {
    if (!g_bPeriodBegun) {
        return true;
    }
    if (wait) {
        while (g_nActive != 0) {
            Sleep(500);
        }
    }
    if (g_nActive != 0) {
        return false;
    }
    g_bPeriodBegun = false;
    return timeEndPeriod(g_uResolution) == TIMERR_NOERROR;
}

void CSyncThread::StartThread(unsigned long period, PROC proc, void* param, bool /*useMfcThread*/,
                              unsigned long resolution) {
    CSingleLock lock(&m_cs, TRUE);
    if (m_bActive) {
        return;
    }
    m_pfnProc = proc != nullptr ? proc : &CSyncThread::SyncThread_DefaultProc;
    m_pParam = param;

    // Both start forms give the same native thread here; the one start that lets the
    // owner wait for the thread's end serves both.
    m_pThread = KXStartWorkerThread(&CSyncThread::ThreadFunc, this);
    if (m_pThread == nullptr) {
        return;  // nothing runs: stay inactive, as with a timer that cannot be made
    }

    if (resolution == 0xFFFFFFFFul) {
        resolution = period / 10;
    }
    m_dwPeriod = static_cast<DWORD>(period);
    m_dwResolution = static_cast<DWORD>(resolution);
    m_uTimerId = timeSetEvent(m_dwPeriod, m_dwResolution, &SyncThreadTimerRoutine,
                              reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC);
    if (m_uTimerId == 0) {
        m_evEnd.SetEvent();
        {
            CSingleLock ended(&m_evEnded, TRUE);
        }
        KXJoinWorkerThread(m_pThread);
        m_evEnd.ResetEvent();
        return;
    }
    m_bActive = true;
    ++g_nActive;
}

void CSyncThread::EndThread() {
    CSingleLock lock(&m_cs, TRUE);
    if (!m_bActive) {
        return;
    }
    // Once timeKillEvent returns no tick runs any more, so nothing touches the object from
    // the timer's thread after this.
    timeKillEvent(m_uTimerId);
    m_uTimerId = 0;
    m_evEnd.SetEvent();
    {
        CSingleLock ended(&m_evEnded, TRUE);
    }
    KXJoinWorkerThread(m_pThread);
    m_evEnd.ResetEvent();
    --g_nActive;
    m_bActive = false;
}

bool CSyncThread::GetActive() {
    CSingleLock lock(&m_cs, TRUE);
    return m_bActive;
}

void CSyncThread::SetTimerSigned(unsigned long dwSigned) {
    m_dwTimerSigned = static_cast<DWORD>(dwSigned);
}

void CSyncThread::SetTimerSignedLimit(unsigned long limit) {
    const DWORD dwLimit = static_cast<DWORD>(limit);
    m_dwTimerSignedLimit = dwLimit;
    DWORD dwSigned = m_dwTimerSigned.load();
    while (dwSigned > dwLimit && !m_dwTimerSigned.compare_exchange_weak(dwSigned, dwLimit)) {
    }
}

void CSyncThread::PulseTick() {
    // Compare and add in one step, so concurrent ticks never count past the limit.
    DWORD dwSigned = m_dwTimerSigned.load();
    while (dwSigned < m_dwTimerSignedLimit.load() &&
           !m_dwTimerSigned.compare_exchange_weak(dwSigned, dwSigned + 1)) {
    }
    m_evTick.SetEvent();
}

bool CSyncThread::ThreadProc(void* /*param*/, unsigned long* /*pdwSigned*/) { return false; }

bool CSyncThread::SyncThread_DefaultProc(CSyncThread* thread, void* param,
                                         unsigned long* pdwSigned) {
    return thread->ThreadProc(param, pdwSigned);
}

UINT CSyncThread::ThreadFunc(LPVOID pThis) {
    static_cast<CSyncThread*>(pThis)->Work();
    return 0;
}

void CSyncThread::AddToTimerSigned(DWORD dwDelta) {
    const DWORD dwDecrease = 0u - dwDelta;
    const bool bLower = static_cast<int32_t>(dwDelta) < 0;
    DWORD dwSigned = m_dwTimerSigned.load();
    DWORD dwNew;
    do {
        // A callback may have handled more ticks than are still pending (someone called
        // SetTimerSigned meanwhile); the count stops at 0 rather than wrap to 4 billion.
        dwNew = bLower && dwDecrease > dwSigned ? 0 : dwSigned + dwDelta;
    } while (!m_dwTimerSigned.compare_exchange_weak(dwSigned, dwNew));
}

void CSyncThread::Work() {
    CKXLibraryThread libraryThread;
    m_dwThreadId = GetCurrentThreadId();
    // Also runs when a callback ends the thread with _endthread, so EndThread never waits
    // for a worker that is gone.
    struct EndOfWork {
        CSyncThread* self;
        ~EndOfWork() {
            self->m_dwThreadId = 0;
            self->m_evEnded.SetEvent();
        }
    } endOfWork{this};

    CSyncObject* objects[] = {&m_evTick, &m_evEnd};
    CMultiLock wait(objects, 2);
    for (;;) {
        const DWORD dwResult = wait.Lock(INFINITE, FALSE);
        if (dwResult == WAIT_OBJECT_0 + 1) {
            break;
        }
        if (dwResult != WAIT_OBJECT_0) {
            continue;
        }
        unsigned long n = m_dwTimerSigned.load();
        const unsigned long before = n;
        bool bGoOn = false;
        // A callback that throws ends the worker like one that returns false.
        if (!KXCallCatchingAll([&] { bGoOn = m_pfnProc(this, m_pParam, &n); }) || !bGoOn) {
            break;
        }
        AddToTimerSigned(static_cast<DWORD>(n - before));
    }
}
