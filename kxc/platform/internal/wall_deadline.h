#ifndef KXC_PLATFORM_INTERNAL_WALL_DEADLINE_H_
#define KXC_PLATFORM_INTERNAL_WALL_DEADLINE_H_

#include <time.h>

#include "kxc/platform/win_types.h"

// The wall-clock time timeoutMs from now, for the system's timed locks. Those take
// CLOCK_REALTIME deadlines here because their monotonic variants are not seen by the
// thread sanitizer (which then reports false races); a jump of the wall clock during such
// a wait lengthens or shortens it.
inline timespec KXWallDeadline(DWORD timeoutMs) {
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

#endif  // KXC_PLATFORM_INTERNAL_WALL_DEADLINE_H_
