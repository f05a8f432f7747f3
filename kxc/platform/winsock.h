#ifndef KXC_PLATFORM_WINSOCK_H_
#define KXC_PLATFORM_WINSOCK_H_

// Windows Sockets calls over POSIX sockets.
//
// The calls keep their Windows Sockets names, arguments and results (SOCKET handles,
// int lengths, SOCKET_ERROR / INVALID_SOCKET on failure) and leave the Windows Sockets
// code of every failure in WSAGetLastError (kxc/platform/winsock_error.h), converted from
// errno in one place. Where a name is also a POSIX function (socket, recv, ...), the call
// lives in namespace kxsock, so that `kxsock::recv` is always ours and `::recv` the
// system's. A successful call leaves WSAGetLastError unchanged.
//
// Address families, socket types, levels and option names are the system's own
// (AF_INET, SOCK_STREAM, SOL_SOCKET, SO_RCVTIMEO, ... from <sys/socket.h> and
// <netinet/in.h>, which callers include where they build addresses); the structures
// (sockaddr, sockaddr_in, in_addr, hostent) are the system's too. This header includes
// none of them.
//
// How the calls differ from plain POSIX, as a Windows Sockets program expects:
//   - send and sendto never raise SIGPIPE: writing to a closed connection fails with
//     WSAESHUTDOWN or WSAECONNRESET.
//   - SO_RCVTIMEO and SO_SNDTIMEO are set and read as a DWORD of milliseconds (0: none).
//     The system keeps them in its own clock ticks, so a value reads back rounded up to
//     a whole tick (30 reads 32 with a 4 ms tick; multiples of 20 ms read back unchanged
//     at 100, 250 and 1000 Hz).
//     A blocking call that runs out of its time-out fails with WSAETIMEDOUT; on a socket
//     made non-blocking with FIONBIO a call that would block fails with WSAEWOULDBLOCK.
//   - recv and recvfrom of a datagram larger than the buffer fill the buffer with its
//     beginning, drop the rest and fail with WSAEMSGSIZE.
//   - A call interrupted by a signal is resumed; WSAEINTR is never reported.
//   - Sockets are not inherited by programs the process starts (close-on-exec).
//   - WSAStartup is not required before the other calls (POSIX needs no start-up); it
//     only negotiates the version and counts, so that WSACleanup can pair with it.
//
// Thread safety: every call may be made from any thread. Closing a socket that another
// thread is using is the caller's to prevent: on Linux closesocket does not wake a thread
// blocked on the socket, and the number may be reused at once by the next socket opened.
// shutdown(SD_BOTH) does wake blocked calls (see kxc/socket for the handle discipline).

#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"
#include "kxc/platform/winsock_error.h"

struct sockaddr;
struct in_addr;
struct hostent;

typedef UINT_PTR SOCKET;

#define INVALID_SOCKET (~static_cast<SOCKET>(0))
#define SOCKET_ERROR (-1)

// shutdown directions.
#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

// ioctlsocket commands (the system's numbers, so that <sys/ioctl.h> may be included too).
#ifndef FIONREAD
#define FIONREAD 0x541B
#endif
#ifndef FIONBIO
#define FIONBIO 0x5421
#endif

#ifndef MAKEWORD
#define MAKEWORD(low, high) \
    static_cast<WORD>(static_cast<BYTE>(low) | (static_cast<WORD>(static_cast<BYTE>(high)) << 8))
#endif
#ifndef LOBYTE
#define LOBYTE(w) static_cast<BYTE>(static_cast<WORD>(w) & 0xFF)
#endif
#ifndef HIBYTE
#define HIBYTE(w) static_cast<BYTE>((static_cast<WORD>(w) >> 8) & 0xFF)
#endif

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

struct WSADATA {
    WORD wVersion;      // the version granted: low byte major, high byte minor
    WORD wHighVersion;  // the highest version offered: 2.2
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;  // 0: no fixed limit
    unsigned short iMaxUdpDg;    // 0: no fixed limit
    char* lpVendorInfo;          // always null
};
typedef WSADATA* LPWSADATA;

// Negotiates the version: versions 1.0 to 2.2 are offered; a request for 2.2 or above is
// granted 2.2, a request below it is granted as asked. Returns 0, or the error itself (not
// through WSAGetLastError): WSAVERNOTSUPPORTED for a major version of 0 (nothing is
// counted), WSAEFAULT for a null lpWSAData.
KXC_API int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);

// Undoes one successful WSAStartup. Returns 0, or SOCKET_ERROR with WSANOTINITIALISED
// when there is none to undo.
KXC_API int WSACleanup();

namespace kxsock {

// Each call returns as its Windows Sockets namesake: SOCKET_ERROR (or INVALID_SOCKET, or
// null) on failure, with the reason in WSAGetLastError. A SOCKET that does not name an
// open descriptor fails with WSAENOTSOCK.

KXC_API SOCKET socket(int af, int type, int protocol);
KXC_API int bind(SOCKET s, const sockaddr* name, int namelen);
KXC_API int listen(SOCKET s, int backlog);
// addr and addrlen may be null.
KXC_API SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);
KXC_API int connect(SOCKET s, const sockaddr* name, int namelen);
KXC_API int send(SOCKET s, const char* buf, int len, int flags);
KXC_API int recv(SOCKET s, char* buf, int len, int flags);
KXC_API int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);
// from and fromlen may be null.
KXC_API int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);
KXC_API int shutdown(SOCKET s, int how);
KXC_API int closesocket(SOCKET s);
// FIONREAD: *argp = bytes waiting to be read. FIONBIO: *argp nonzero makes the socket
// non-blocking, zero blocking. Other commands fail with WSAEINVAL.
KXC_API int ioctlsocket(SOCKET s, long cmd, unsigned long* argp);
// SO_RCVTIMEO / SO_SNDTIMEO at SOL_SOCKET take and give a DWORD of milliseconds; every
// other option is passed to the system as it is.
KXC_API int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
KXC_API int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
KXC_API int getpeername(SOCKET s, sockaddr* name, int* namelen);
KXC_API int getsockname(SOCKET s, sockaddr* name, int* namelen);

// The IPv4 addresses of a host name or dotted address. The result lives in storage of the
// calling thread, valid until its next gethostbyname. Null on failure, with
// WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY or WSANO_DATA.
KXC_API hostent* gethostbyname(const char* name);

// A dotted IPv4 text ("a.b.c.d", also the short and octal/hex forms) as an address in
// network order; INADDR_NONE (all bits set) when it does not parse or name is null.
KXC_API DWORD inet_addr(const char* cp);

// The dotted text of an address, in storage of the calling thread, valid until its next
// inet_ntoa.
KXC_API char* inet_ntoa(in_addr in);

// connect bounded in time: fails with WSAETIMEDOUT when the connection is not made within
// dwTimeoutMs milliseconds (the system's own bound otherwise is about two minutes). The
// socket is left blocking as it was.
KXC_API int ConnectWithTimeout(SOCKET s, const sockaddr* name, int namelen, DWORD dwTimeoutMs);

}  // namespace kxsock

#endif  // KXC_PLATFORM_WINSOCK_H_
