/*
 * Maps errno values and getaddrinfo results to Windows Sockets codes. A few errno values are
 * mapped explicitly, then the KXC_WSA_ERRORS rows are searched in order, and WSASYSCALLFAILURE
 * covers the rest.
 */
#include "kxc/platform/internal/wsa_errno.h"

#include <fcntl.h>
#include <netdb.h>

#include <cerrno>

#include "kxc/platform/winsock_error.h"

int WSAErrorFromErrno(int errnum) {
    // These cases are decided before the table, so they win over any table row for the same errno.
    switch (errnum) {
        case 0:
            return 0;
        case EBADF:
            return WSAENOTSOCK;
        case ENFILE:
            return WSAEMFILE;
        case EPIPE:
            return WSAESHUTDOWN;
        default:
            break;
    }
#define KXC_WSA_ERRNO_CASE(name, code, errnum_of_code, text)   \
    if ((errnum_of_code) != 0 && (errnum_of_code) == errnum) { \
        return code;                                           \
    }
    KXC_WSA_ERRORS(KXC_WSA_ERRNO_CASE)
#undef KXC_WSA_ERRNO_CASE
    return WSASYSCALLFAILURE;
}

void WSASetLastErrorFromSocketErrno(int fd, int errnum) {
    if (errnum == EAGAIN || errnum == EWOULDBLOCK) {
        // A blocking socket only says "would block" when its time-out ran out.
        int flags = fcntl(fd, F_GETFL);
        // If fcntl fails, the error takes the generic mapping below.
        if (flags != -1 && (flags & O_NONBLOCK) == 0) {
            WSASetLastError(WSAETIMEDOUT);
            return;
        }
    }
    WSASetLastError(WSAErrorFromErrno(errnum));
}

int WSAErrorFromAddrInfo(int eai) {
    switch (eai) {
        case EAI_NONAME:
            return WSAHOST_NOT_FOUND;
        case EAI_AGAIN:
            return WSATRY_AGAIN;
#ifdef EAI_NODATA
        case EAI_NODATA:
            return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
            return WSANO_DATA;
#endif
        default:
            return WSANO_RECOVERY;
    }
}
