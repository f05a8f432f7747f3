#ifndef KXC_PLATFORM_MM_TIMER_H_
#define KXC_PLATFORM_MM_TIMER_H_

// The multimedia timer: periodic and one-shot callbacks with millisecond periods.
//
// All timers of the process share one timer thread, which the first timeSetEvent starts
// and which ends by itself when no timer is left. Callbacks therefore run one at a time
// on that thread and should return quickly (set an event, count a tick); a slow callback
// delays every other timer.
//
// A periodic timer keeps absolute deadlines: the n-th call is due at start + n * period,
// however long the previous calls took, so the rate does not drift. When the thread falls
// behind by whole periods (a callback slower than the period, a stalled machine), the
// missed calls are skipped rather than made back to back; the phase is kept.
//
// timeBeginPeriod/timeEndPeriod only check their argument: timers here always run at
// millisecond resolution, so there is nothing to change.
//
// Thread safety: all functions may be called from any thread, including from a callback.

#include <cstdint>

#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

typedef UINT MMRESULT;
typedef uintptr_t DWORD_PTR;

// Called on the timer thread with the timer's id and the user value given to timeSetEvent;
// uMsg, dw1 and dw2 are 0.
typedef void (*LPTIMECALLBACK)(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1,
                               DWORD_PTR dw2);

struct TIMECAPS {
    UINT wPeriodMin;  // smallest period and delay, milliseconds
    UINT wPeriodMax;  // largest period and delay, milliseconds
};
typedef TIMECAPS* LPTIMECAPS;

#define TIMERR_NOERROR 0u
#define MMSYSERR_INVALPARAM 11u
#define TIMERR_NOCANDO 97u

// timeSetEvent flags; only the function-callback form exists.
#define TIME_ONESHOT 0x0000u
#define TIME_PERIODIC 0x0001u
#define TIME_CALLBACK_FUNCTION 0x0000u

// Fills *ptc with { 1, 1000000 }. Returns TIMERR_NOERROR, or TIMERR_NOCANDO when ptc is
// null or cbtc is smaller than TIMECAPS.
KXC_API MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc);

// Return TIMERR_NOERROR when uPeriod lies within the device's periods, else TIMERR_NOCANDO.
KXC_API MMRESULT timeBeginPeriod(UINT uPeriod);
KXC_API MMRESULT timeEndPeriod(UINT uPeriod);

// Starts a timer that calls lpTimeProc after uDelay milliseconds: once (TIME_ONESHOT), or
// every uDelay milliseconds until killed (TIME_PERIODIC). uResolution is accepted and not
// used. Returns the timer's id, nonzero; 0 when uDelay lies outside the device's periods,
// lpTimeProc is null or fuEvent holds a flag other than TIME_PERIODIC.
// A one-shot timer's id stops being valid once its callback has returned.
KXC_API MMRESULT timeSetEvent(UINT uDelay, UINT uResolution, LPTIMECALLBACK lpTimeProc,
                              DWORD_PTR dwUser, UINT fuEvent);

// Cancels a timer. When its callback is running on the timer thread, waits until it has
// returned, so that after this call the callback is not running and will not run again;
// called from a callback (any timer's), it does not wait. Returns TIMERR_NOERROR, or
// MMSYSERR_INVALPARAM when uTimerID is not a live timer.
KXC_API MMRESULT timeKillEvent(UINT uTimerID);

#endif  // KXC_PLATFORM_MM_TIMER_H_
