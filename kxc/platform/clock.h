#ifndef KXC_PLATFORM_CLOCK_H_
#define KXC_PLATFORM_CLOCK_H_

// The millisecond tick count and Sleep.
//
// GetTickCount and timeGetTime read one clock: milliseconds from a monotonic source (it
// never steps back when the wall clock is changed), as a DWORD that wraps from 0xFFFFFFFF
// to 0 about every 49.7 days. Code that compares ticks must subtract them as DWORDs
// ("now - then < interval"), never compare them with < directly; KXSetTickCountForTest
// lets a test put the wrap a moment ahead to prove that it does.
//
// Thread safety: all functions may be called from any thread.

#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

// Milliseconds of the process's monotonic clock, wrapping at 2^32.
KXC_API DWORD GetTickCount();

// The same clock as GetTickCount (the multimedia time has no finer grain here).
KXC_API DWORD timeGetTime();

// Blocks the calling thread for at least dwMilliseconds. 0 only yields the processor;
// INFINITE never returns.
KXC_API void Sleep(DWORD dwMilliseconds);

// For tests: shifts the clock so that it reads `now` at this moment and runs on from there
// at the normal rate (for example 0xFFFFFFFF - 500 to cross the wrap half a second later).
// Affects every thread of the process; Sleep and timers are not affected.
KXC_API void KXSetTickCountForTest(DWORD now);

#endif  // KXC_PLATFORM_CLOCK_H_
