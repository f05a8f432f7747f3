#ifndef KXC_PLATFORM_INTERNAL_ERRNO_ERROR_H_
#define KXC_PLATFORM_INTERNAL_ERRNO_ERROR_H_

// The one place where a failed POSIX call's errno becomes the system last error.

#include "kxc/platform/win_types.h"

// The system error code for errnum: the first code of the table in last_error.h that
// stands for it, or ERROR_ERRNO_FLAG | errnum when none does. 0 gives ERROR_SUCCESS.
DWORD SystemErrorFromErrno(int errnum);

// SetLastError(SystemErrorFromErrno(errnum)).
void SetLastErrorFromErrno(int errnum);

#endif  // KXC_PLATFORM_INTERNAL_ERRNO_ERROR_H_
