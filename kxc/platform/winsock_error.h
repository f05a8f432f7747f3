#ifndef KXC_PLATFORM_WINSOCK_ERROR_H_
#define KXC_PLATFORM_WINSOCK_ERROR_H_

// The Windows Sockets error codes and the per-thread Windows Sockets error.
//
// WSAGetLastError returns the code of the calling thread's last failed socket call (0 in
// a new thread); the socket calls of kxc/platform/winsock.h set it from errno when they
// fail, and WSASetLastError sets it by hand. It is independent of the system last error
// (GetLastError) and of the library's last error (KXGetLastError).
//
// KXC_WSA_ERRORS is the one list of the codes: name, code, the errno that becomes this
// code (0: none; a few more errno values are folded in by the conversion, see
// internal/wsa_errno.h) and the code's descriptive text. The list generates the constants
// below and the texts of CKXSocket::GetErrorString; the texts stand exactly as hosts know
// them, including their spacing and the "(10094)" in the row of WSAEDISCON.
//
// Thread safety: all functions may be called from any thread; each thread has its own value.

#include <cerrno>

#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

#define KXC_WSA_ERRORS(X)                                                                         \
    X(WSA_INVALID_HANDLE, 6, 0,                                                                   \
      "WSA_INVALID_HANDLE(OS dependent) :Specified event object handle is invalid. ")             \
    X(WSA_NOT_ENOUGH_MEMORY, 8, ENOMEM,                                                           \
      "WSA_NOT_ENOUGH_MEMORY(OS dependent) :Insufficient memory available. ")                     \
    X(WSA_INVALID_PARAMETER, 87, 0,                                                               \
      "WSA_INVALID_PARAMETER(OS dependent) :One or more parameters are invalid. ")                \
    X(WSA_OPERATION_ABORTED, 995, 0,                                                              \
      "WSA_OPERATION_ABORTED(OS dependent) :Overlapped operation aborted. ")                      \
    X(WSA_IO_INCOMPLETE, 996, 0,                                                                  \
      "WSA_IO_INCOMPLETE(OS dependent) :Overlapped I/O event object not in signaled state. ")     \
    X(WSA_IO_PENDING, 997, 0,                                                                     \
      "WSA_IO_PENDING(OS dependent) :Overlapped operations will complete later. ")                \
    X(WSAEINTR, 10004, EINTR, "WSAEINTR(10004) :Interrupted function call. ")                     \
    X(WSAEACCES, 10013, EACCES, "WSAEACCES(10013):Permission denied. ")                           \
    X(WSAEFAULT, 10014, EFAULT, "WSAEFAULT(10014) :Bad address. ")                                \
    X(WSAEINVAL, 10022, EINVAL, "WSAEINVAL(10022) :Invalid argument. ")                           \
    X(WSAEMFILE, 10024, EMFILE, "WSAEMFILE(10024) :Too many open files. ")                        \
    X(WSAEWOULDBLOCK, 10035, EWOULDBLOCK,                                                         \
      "WSAEWOULDBLOCK(10035) :Resource temporarily unavailable. ")                                \
    X(WSAEINPROGRESS, 10036, EINPROGRESS, "WSAEINPROGRESS(10036) :Operation now in progress. ")   \
    X(WSAEALREADY, 10037, EALREADY, "WSAEALREADY(10037) :Operation already in progress. ")        \
    X(WSAENOTSOCK, 10038, ENOTSOCK, "WSAENOTSOCK(10038) :Socket operation on non-socket. ")       \
    X(WSAEDESTADDRREQ, 10039, EDESTADDRREQ,                                                       \
      "WSAEDESTADDRREQ(10039) :Destination address required. ")                                   \
    X(WSAEMSGSIZE, 10040, EMSGSIZE, "WSAEMSGSIZE(10040) :Message too long. ")                     \
    X(WSAEPROTOTYPE, 10041, EPROTOTYPE, "WSAEPROTOTYPE(10041) :Protocol wrong type for socket. ") \
    X(WSAENOPROTOOPT, 10042, ENOPROTOOPT, "WSAENOPROTOOPT(10042) :Bad protocol option. ")         \
    X(WSAEPROTONOSUPPORT, 10043, EPROTONOSUPPORT,                                                 \
      "WSAEPROTONOSUPPORT(10043) :Protocol not supported. ")                                      \
    X(WSAESOCKTNOSUPPORT, 10044, ESOCKTNOSUPPORT,                                                 \
      "WSAESOCKTNOSUPPORT(10044) :Socket type not supported. ")                                   \
    X(WSAEOPNOTSUPP, 10045, EOPNOTSUPP, "WSAEOPNOTSUPP(10045) :Operation not supported. ")        \
    X(WSAEPFNOSUPPORT, 10046, EPFNOSUPPORT,                                                       \
      "WSAEPFNOSUPPORT(10046) :Protocol family not supported. ")                                  \
    X(WSAEAFNOSUPPORT, 10047, EAFNOSUPPORT,                                                       \
      "WSAEAFNOSUPPORT(10047):Address family not supported by protocol family. ")                 \
    X(WSAEADDRINUSE, 10048, EADDRINUSE, "WSAEADDRINUSE(10048):Address already in use. ")          \
    X(WSAEADDRNOTAVAIL, 10049, EADDRNOTAVAIL,                                                     \
      "WSAEADDRNOTAVAIL(10049):Cannot assign requested address. ")                                \
    X(WSAENETDOWN, 10050, ENETDOWN, "WSAENETDOWN(10050) :Network is down. ")                      \
    X(WSAENETUNREACH, 10051, ENETUNREACH, "WSAENETUNREACH(10051) :Network is unreachable. ")      \
    X(WSAENETRESET, 10052, ENETRESET,                                                             \
      "WSAENETRESET(10052) :Network dropped connection on reset. ")                               \
    X(WSAECONNABORTED, 10053, ECONNABORTED,                                                       \
      "WSAECONNABORTED(10053) :Software caused connection abort. ")                               \
    X(WSAECONNRESET, 10054, ECONNRESET, "WSAECONNRESET(10054) :Connection reset by peer. ")       \
    X(WSAENOBUFS, 10055, ENOBUFS, "WSAENOBUFS(10055) :No buffer space available. ")               \
    X(WSAEISCONN, 10056, EISCONN, "WSAEISCONN(10056) :Socket is already connected. ")             \
    X(WSAENOTCONN, 10057, ENOTCONN, "WSAENOTCONN(10057) :Socket is not connected. ")              \
    X(WSAESHUTDOWN, 10058, ESHUTDOWN, "WSAESHUTDOWN(10058) :Cannot send after socket shutdown. ") \
    X(WSAETIMEDOUT, 10060, ETIMEDOUT, "WSAETIMEDOUT(10060) :Connection timed out. ")              \
    X(WSAECONNREFUSED, 10061, ECONNREFUSED, "WSAECONNREFUSED(10061) :Connection refused. ")       \
    X(WSAEHOSTDOWN, 10064, EHOSTDOWN, "WSAEHOSTDOWN(10064) :Host is down. ")                      \
    X(WSAEHOSTUNREACH, 10065, EHOSTUNREACH, "WSAEHOSTUNREACH(10065) :No route to host. ")         \
    X(WSAEPROCLIM, 10067, 0, "WSAEPROCLIM(10067) :Too many processes. ")                          \
    X(WSASYSNOTREADY, 10091, 0, "WSASYSNOTREADY(10091) :Network subsystem is unavailable. ")      \
    X(WSAVERNOTSUPPORTED, 10092, 0,                                                               \
      "WSAVERNOTSUPPORTED(10092) :WINSOCK.DLL version out of range. ")                            \
    X(WSANOTINITIALISED, 10093, 0,                                                                \
      "WSANOTINITIALISED(10093) :Successful WSAStartup not yet performed. ")                      \
    X(WSAEDISCON, 10101, 0, "WSAEDISCON(10094) :Graceful shutdown in progress. ")                 \
    X(WSASYSCALLFAILURE, 10107, 0, "WSASYSCALLFAILURE(OS dependent) :System call failure. ")      \
    X(WSAHOST_NOT_FOUND, 11001, 0, "WSAHOST_NOT_FOUND(11001) :Host not found. ")                  \
    X(WSATRY_AGAIN, 11002, 0, "WSATRY_AGAIN(11002) :Non-authoritative host not found. ")          \
    X(WSANO_RECOVERY, 11003, 0, "WSANO_RECOVERY(11003) :This is a non-recoverable error. ")       \
    X(WSANO_DATA, 11004, 0, "WSANO_DATA(11004) :Valid name, no data record of requested type. ")

#define KXC_WSA_ERROR_ENUM(name, code, errnum, text) name = code,
enum : int { KXC_WSA_ERRORS(KXC_WSA_ERROR_ENUM) };
#undef KXC_WSA_ERROR_ENUM

KXC_API int WSAGetLastError();
KXC_API void WSASetLastError(int iError);

#endif  // KXC_PLATFORM_WINSOCK_ERROR_H_
