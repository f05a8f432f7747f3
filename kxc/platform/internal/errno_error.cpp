/*
 * Turns an errno value into a system error code and stores it as the last error.
 */
#include "kxc/platform/internal/errno_error.h"

#include "kxc/platform/last_error.h"

DWORD SystemErrorFromErrno(int errnum) {
    if (errnum == 0) {
        return ERROR_SUCCESS;
    }
// One test per table entry, in order, so the first match wins; entries with errno 0 are skipped.
#define KXC_ERRNO_CASE(name, code, errnum_of_code, text)     \
    if ((errnum_of_code) != 0 && (errnum_of_code) == errnum) \
        return code;
    KXC_SYSTEM_ERRORS(KXC_ERRNO_CASE)
#undef KXC_ERRNO_CASE
    return ERROR_ERRNO_FLAG | static_cast<DWORD>(errnum);
}

void SetLastErrorFromErrno(int errnum) { SetLastError(SystemErrorFromErrno(errnum)); }
