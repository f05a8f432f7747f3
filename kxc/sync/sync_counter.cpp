// CSyncCounter is declared in sync_thread.h beside CSyncThread; its code needs only the
// clock.
#include "kxc/sync/sync_thread.h"

#include "kxc/platform/clock.h"
#include "kxc/sync/internal/sync_counter_loop.h"

void CSyncCounter::SetFPS(float fps) {
    const double dInterval = 1000.0 / fps;
    if (!(fps > 0) || !(dInterval < 4294967296.0)) {
        return;  // 0, negative or NaN: no interval to convert
    }
    m_dwInterval = static_cast<DWORD>(dInterval);
}

SYNCCOUNTER_RESULT CSyncCounter::DoLoop(PROC proc, void* param) {
    return KXSyncCounterLoop(*this, timeGetTime(), proc, param);
}

SYNCCOUNTER_RESULT KXSyncCounterLoop(CSyncCounter& c, DWORD dwNow, CSyncCounter::PROC proc,
                                     void* param) {
    if (c.m_dwLastTime == 0) {
        c.m_dwLastTime = dwNow;
    }
    c.m_dwLoops = 0;
    if (dwNow - c.m_dwLastTime < c.m_dwInterval) {
        return SYNCCOUNTER_CONTINUE;
    }
    do {
        ++c.m_dwLoops;
        if (c.m_dwMaxLoops != 0 && c.m_dwLoops > c.m_dwMaxLoops) {
            break;
        }
        c.m_dwLastTime += c.m_dwInterval;
        if (proc(&c, param) == SYNCCOUNTER_BREAK) {
            break;
        }
        ++c.m_dwFrames;
        // With no interval every test below says "due": one frame per call, not for ever.
        if (c.m_dwInterval == 0) {
            break;
        }
    } while (dwNow - c.m_dwLastTime >= c.m_dwInterval);
    return SYNCCOUNTER_CONTINUE;
}
