#ifndef KXC_TOOLS_KXSTATUS_STATUS_PRINT_H_
#define KXC_TOOLS_KXSTATUS_STATUS_PRINT_H_

// The text form of a lock-status snapshot, as kxstatus prints it:
//   AutoMutexStatus: N mutex(es)
//   mutex 0xHANDLE 'NAME': T thread(s)
//     thread ID count C
// The snapshot comes from an area that any process of the user can write, so nothing in
// it is trusted: the counts are clamped to their fields, a name stops at its first zero
// byte or at its 40th byte, and control bytes in it are shown as '?'.
// Thread safety: none needed; the snapshot is the caller's copy.

#include <cstdio>

#include "kxc/sync/auto_mutex_report.h"

// Prints the snapshot to out and flushes it.
void PrintStatus(FILE* out, const AUTOMUTEX_REPORT& report);

#endif  // KXC_TOOLS_KXSTATUS_STATUS_PRINT_H_
