#ifndef KXC_PLATFORM_INTERNAL_WSA_ERRNO_H_
#define KXC_PLATFORM_INTERNAL_WSA_ERRNO_H_

// The one place where a failed POSIX socket call's errno becomes the Windows Sockets error.

// The Windows Sockets code for errnum: the code of KXC_WSA_ERRORS that names it; EBADF as
// WSAENOTSOCK (a handle that is no open descriptor), ENFILE as WSAEMFILE, EPIPE as
// WSAESHUTDOWN (writing after the connection was shut down or lost); 0 for 0; any other
// errno as WSASYSCALLFAILURE. EAGAIN gives WSAEWOULDBLOCK: a caller that knows the
// socket blocks uses WSASetLastErrorFromSocketErrno instead.
int WSAErrorFromErrno(int errnum);

// WSASetLastError(WSAErrorFromErrno(errnum)), except that EAGAIN on a blocking socket
// (its SO_RCVTIMEO or SO_SNDTIMEO ran out) becomes WSAETIMEDOUT.
void WSASetLastErrorFromSocketErrno(int fd, int errnum);

// The Windows Sockets code for a getaddrinfo result (EAI_*): WSAHOST_NOT_FOUND,
// WSATRY_AGAIN, WSANO_DATA, or WSANO_RECOVERY for the rest.
int WSAErrorFromAddrInfo(int eai);

#endif  // KXC_PLATFORM_INTERNAL_WSA_ERRNO_H_
