#ifndef KXC_PLATFORM_INTERNAL_THREAD_ID_H_
#define KXC_PLATFORM_INTERNAL_THREAD_ID_H_

// GetCurrentThreadId for the lock fast paths: the id is kept per thread after the first
// call, and read inline here.

#include "kxc/platform/win_types.h"

// The calling thread's kernel id once known, 0 before (and in a child after fork).
// A plain thread-local word: no initialiser, no wrapper call on access.
extern __thread DWORD g_dwKXThreadId;

// Asks the kernel, remembers and returns the calling thread's id.
DWORD KXLoadThreadId();

inline DWORD KXCurrentThreadId() {
    DWORD id = g_dwKXThreadId;
    return id != 0 ? id : KXLoadThreadId();
}

#endif  // KXC_PLATFORM_INTERNAL_THREAD_ID_H_
