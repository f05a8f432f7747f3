#ifndef KXC_SYNC_SYNC_THREAD_H_
#define KXC_SYNC_SYNC_THREAD_H_

// CSyncCounter: a fixed-rate frame counter driven by its caller's loop.
//
// CSyncCounter. DoLoop makes the frame callbacks that are due at m_dwInterval
// milliseconds per frame on the multimedia clock (timeGetTime). The due time advances by
// exactly one interval per frame, so a caller that fell behind gets the missing frames back
// to back, at most m_dwMaxLoops per call when that is not 0. Time differences are unsigned
// 32-bit, so the clock's wrap does no harm. An interval of 0 (a rate above 1000 frames per
// second) makes one frame per call.
// Thread safety: distinct objects safe; one object belongs to one thread at a time.

#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

enum SYNCCOUNTER_RESULT {
    SYNCCOUNTER_CONTINUE = 0,
    SYNCCOUNTER_BREAK = 1,
};

class KXC_API CSyncCounter {
public:
    typedef SYNCCOUNTER_RESULT (*PROC)(CSyncCounter* counter, void* param);

    CSyncCounter() = default;
    CSyncCounter(const CSyncCounter&) = default;
    CSyncCounter& operator=(const CSyncCounter&) = default;
    virtual ~CSyncCounter() = default;

    // m_dwInterval = 1000 / fps, truncated toward zero. A rate that is not above 0, or so
    // low that the interval does not fit 32 bits, leaves the interval as it is.
    void SetFPS(float fps);

    // Makes the frame callbacks that are due now; a callback returning SYNCCOUNTER_BREAK
    // ends the call at once (that frame is not counted in m_dwFrames). The callback may
    // change m_dwInterval; the next due test uses the new value. Always returns
    // SYNCCOUNTER_CONTINUE.
    SYNCCOUNTER_RESULT DoLoop(PROC proc, void* param);

    DWORD m_dwLoops = 0;       // callbacks made in the current DoLoop call
    DWORD m_dwFrames = 0;      // callbacks made in all
    DWORD m_dwLastTime = 0;    // due time of the last frame; 0 = not yet started
    DWORD m_dwInterval = 1000; // milliseconds per frame
    DWORD m_dwMaxLoops = 0;    // most callbacks one DoLoop call may make; 0 = no limit
};

#endif  // KXC_SYNC_SYNC_THREAD_H_
