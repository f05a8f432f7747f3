#ifndef KXC_SYNC_INTERNAL_SYNC_COUNTER_LOOP_H_
#define KXC_SYNC_INTERNAL_SYNC_COUNTER_LOOP_H_

// The body of CSyncCounter::DoLoop with the current time passed in, so that tests can run
// it at chosen times (across the clock's wrap, far behind, ...). DoLoop calls it with
// timeGetTime().

#include "kxc/platform/win_types.h"
#include "kxc/sync/sync_thread.h"

SYNCCOUNTER_RESULT KXSyncCounterLoop(CSyncCounter& counter, DWORD dwNow,
                                     CSyncCounter::PROC proc, void* param);

#endif  // KXC_SYNC_INTERNAL_SYNC_COUNTER_LOOP_H_
