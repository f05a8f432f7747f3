#ifndef KXC_FRAME_KX_LAST_ERROR_H_
#define KXC_FRAME_KX_LAST_ERROR_H_

// The library's own last error: one unsigned 32-bit value per thread, 0 in every new
// thread. It is unrelated to the system last error (GetLastError) and to the Windows
// Sockets error.
//
// Thread safety: each thread sees only its own value; no lock is needed.

#include "kxc/platform/export.h"

// Stores the low 32 bits of `value` as the calling thread's last error.
KXC_API void KXSetLastError(unsigned long value);

// The calling thread's last error. The argument is ignored.
KXC_API unsigned long KXGetLastError(unsigned long ignored = 0);

#endif  // KXC_FRAME_KX_LAST_ERROR_H_
