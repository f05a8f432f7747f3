/*
 * Maps the Windows Sockets calls onto POSIX ones. Each call turns its SOCKET into a descriptor
 * with Fd, checks the lengths and pointers it can, calls the system, and on failure stores the
 * converted errno through Fail or WSASetLastError before returning SOCKET_ERROR or INVALID_SOCKET.
 * recv and recvfrom share Receive, send and sendto share Send, and the two name queries share
 * GetName. Calls that a signal may interrupt are retried, and FinishConnect waits by poll for a
 * connect under way. WSAStartup and WSACleanup only move a shared counter.
 */
#include "kxc/platform/winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "kxc/platform/internal/wsa_errno.h"

namespace {

// Successful WSAStartup calls not yet undone; WSACleanup never takes it below zero.
std::atomic<int> g_nStartups{0};

// The descriptor of a handle, or -1 with WSAENOTSOCK when it cannot be one.
int Fd(SOCKET s) {
    // Catches INVALID_SOCKET (all bits set) and any value too large for an int; a value in range
    // that names no open descriptor is left for the system call to reject.
    if (s > static_cast<SOCKET>(INT_MAX)) {
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    return static_cast<int>(s);
}

// Returns SOCKET_ERROR so that callers can return its result directly.
int Fail(int fd, int errnum) {
    WSASetLastErrorFromSocketErrno(fd, errnum);
    return SOCKET_ERROR;
}

bool IsTimeOption(int level, int optname) {
    return level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO);
}

// recv and recvfrom in one: a datagram cut to fit the buffer fails with WSAEMSGSIZE.
int Receive(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
    int fd = Fd(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    // A negative length would become a huge size_t in the casts below, so it is refused before any
    // system call.
    if (len < 0 || (from != nullptr && (fromlen == nullptr || *fromlen < 0))) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    // recvmsg rather than recvfrom, because only msg_flags reports MSG_TRUNC. Example: a 100-byte
    // datagram into a 64-byte buffer copies 64 bytes, sets MSG_TRUNC and fails with WSAEMSGSIZE.
    iovec iov{buf, static_cast<size_t>(len)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (from != nullptr) {
        msg.msg_name = from;
        msg.msg_namelen = static_cast<socklen_t>(*fromlen);
    }
    ssize_t n;
    // Resumed on EINTR, so WSAEINTR never comes from here.
    do {
        n = ::recvmsg(fd, &msg, flags);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return Fail(fd, errno);
    }
    if ((msg.msg_flags & MSG_TRUNC) != 0) {
        WSASetLastError(WSAEMSGSIZE);
        return SOCKET_ERROR;
    }
    if (from != nullptr) {
        *fromlen = static_cast<int>(msg.msg_namelen);
    }
    return static_cast<int>(n);
}

int Send(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
    int fd = Fd(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    if (len < 0) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of SIGPIPE; with no
        // destination the length is forced to 0, so send behaves as plain send on a connected
        // socket.
        n = ::sendto(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL, to,
                     static_cast<socklen_t>(to != nullptr ? tolen : 0));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? Fail(fd, errno) : static_cast<int>(n);
}

// getpeername and getsockname in one.
int GetName(int (*call)(int, sockaddr*, socklen_t*), SOCKET s, sockaddr* name, int* namelen) {
    int fd = Fd(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    if (name == nullptr || namelen == nullptr || *namelen < 0) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    // cb goes in as the buffer's size and comes back as the address's length, which the system may
    // report larger than the buffer when the address was cut.
    socklen_t cb = static_cast<socklen_t>(*namelen);
    if (call(fd, name, &cb) != 0) {
        return Fail(fd, errno);
    }
    *namelen = static_cast<int>(cb);
    return 0;
}

// Waits until a non-blocking connect has finished and returns its result (0 or an errno);
// ETIMEDOUT when the deadline passes first.
int FinishConnect(int fd, std::chrono::steady_clock::time_point deadline, bool bBounded) {
    for (;;) {
        // -1 makes poll wait without limit when the wait is unbounded.
        int timeoutMs = -1;
        if (bBounded) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Checked before each poll, so a wait cut short by a signal or a poll time-out never
            // stretches past the deadline.
            if (left.count() <= 0) {
                return ETIMEDOUT;
            }
            // poll takes int milliseconds: a DWORD time-out of 4294967295 ms is cut to 2147483647,
            // and the loop polls again for the rest.
            timeoutMs = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
        }
        pollfd p{fd, POLLOUT, 0};
        int rc = ::poll(&p, 1, timeoutMs);
        // EINTR and a poll time-out (rc 0) both fall through and loop.
        if (rc < 0 && errno != EINTR) {
            return errno;
        }
        if (rc > 0) {
            int error = 0;
            socklen_t cb = sizeof error;
            // Once writable, SO_ERROR holds the connect's outcome: 0 when connected, else its
            // errno.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &cb) != 0) {
                return errno;
            }
            return error;
        }
    }
}

}  // namespace

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    if (lpWSAData == nullptr) {
        return WSAEFAULT;
    }
    // Low byte major, high byte minor. Example: a request of 1.1 is granted 1.1, 2.1 is granted
    // 2.1, and 3.0 is granted 2.2.
    const BYTE major = LOBYTE(wVersionRequested);
    const BYTE minor = HIBYTE(wVersionRequested);
    if (major == 0) {
        return WSAVERNOTSUPPORTED;
    }
    const WORD highest = MAKEWORD(2, 2);
    // The zeroing gives iMaxSockets and iMaxUdpDg 0 and lpVendorInfo null.
    std::memset(lpWSAData, 0, sizeof *lpWSAData);
    lpWSAData->wVersion = (major > 2 || (major == 2 && minor >= 2)) ? highest : wVersionRequested;
    lpWSAData->wHighVersion = highest;
    std::strcpy(lpWSAData->szDescription, "POSIX sockets");
    std::strcpy(lpWSAData->szSystemStatus, "Running");
    // Counted only once the request is accepted, so a refused start-up needs no WSACleanup.
    g_nStartups.fetch_add(1);
    return 0;
}

int WSACleanup() {
    int count = g_nStartups.load();
    // compare_exchange_weak reloads count when another thread got in first, so two cleanups racing
    // for a count of 1 leave one failing with WSANOTINITIALISED.
    while (count > 0 && !g_nStartups.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 0) {
        WSASetLastError(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    return 0;
}

namespace kxsock {

SOCKET socket(int af, int type, int protocol) {
    // SOCK_CLOEXEC sets close-on-exec in the same call that creates the descriptor.
    int fd = ::socket(af, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        WSASetLastError(WSAErrorFromErrno(errno));
        return INVALID_SOCKET;
    }
    return static_cast<SOCKET>(fd);
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
    int fd = Fd(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    return ::bind(fd, name, static_cast<socklen_t>(namelen)) == 0 ? 0 : Fail(fd, errno);
}

int listen(SOCKET s, int backlog) {
    int fd = Fd(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    return ::listen(fd, backlog) == 0 ? 0 : Fail(fd, errno);
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
    int fd = Fd(s);
    if (fd < 0) {
        return INVALID_SOCKET;
    }
    // cb is 0 unless both pointers are given, so an addr without addrlen gets nothing written.
    socklen_t cb = (addr != nullptr && addrlen != nullptr) ? static_cast<socklen_t>(*addrlen) : 0;
    int accepted;
    do {
        accepted = ::accept4(fd, addr != nullptr ? addr : nullptr, addr != nullptr ? &cb : nullptr,
                             SOCK_CLOEXEC);
    } while (accepted < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (accepted < 0) {
        Fail(fd, errno);
        return INVALID_SOCKET;
    }
    if (addr != nullptr && addrlen != nullptr) {
        *addrlen = static_cast<int>(cb);
    }
    return static_cast<SOCKET>(accepted);
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
    int fd = Fd(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    if (::connect(fd, name, static_cast<socklen_t>(namelen)) == 0) {
        return 0;
    }
    int error = errno;
    // A blocking connect broken by a signal keeps going in the system, so the unbounded wait
    // collects its result.
    if (error == EINTR) {
        // The connection goes on in the background; wait for its outcome.
        error = FinishConnect(fd, {}, false);
    } else if (error == EINPROGRESS) {
        // Mapped as would-block, the result a non-blocking Windows Sockets connect gives.
        error = EWOULDBLOCK;  // a non-blocking connect under way
    }
    return error == 0 ? 0 : Fail(fd, error);
}

int ConnectWithTimeout(SOCKET s, const sockaddr* name, int namelen, DWORD dwTimeoutMs) {
    int fd = Fd(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    // The original flags are put back after the connect whatever its outcome.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return Fail(fd, errno);
    }
    // The deadline is fixed before connect, so the whole call, setup included, stays within
    // dwTimeoutMs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwTimeoutMs);
    int error = 0;
    if (::connect(fd, name, static_cast<socklen_t>(namelen)) != 0) {
        error = errno;
        // Any other connect failure is reported at once without waiting.
        if (error == EINPROGRESS || error == EINTR) {
            error = FinishConnect(fd, deadline, true);
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    if (error != 0) {
        WSASetLastError(WSAErrorFromErrno(error));
        return SOCKET_ERROR;
    }
    return 0;
}

int send(SOCKET s, const char* buf, int len, int flags) {
    return Send(s, buf, len, flags, nullptr, 0);
}

int recv(SOCKET s, char* buf, int len, int flags) {
    return Receive(s, buf, len, flags, nullptr, nullptr);
}

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
    return Send(s, buf, len, flags, to, tolen);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
    return Receive(s, buf, len, flags, from, fromlen);
}

int shutdown(SOCKET s, int how) {
    int fd = Fd(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    return ::shutdown(fd, how) == 0 ? 0 : Fail(fd, errno);
}

int closesocket(SOCKET s) {
    int fd = Fd(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    // The descriptor is gone after close even when it reports EINTR; never retry.
    if (::close(fd) != 0 && errno != EINTR) {
        WSASetLastError(WSAErrorFromErrno(errno));
        return SOCKET_ERROR;
    }
    return 0;
}

int ioctlsocket(SOCKET s, long cmd, unsigned long* argp) {
    int fd = Fd(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    if (argp == nullptr) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    // The system reports the count as an int, widened here to the caller's unsigned long.
    if (cmd == FIONREAD) {
        int count = 0;
        if (::ioctl(fd, FIONREAD, &count) != 0) {
            return Fail(fd, errno);
        }
        *argp = static_cast<unsigned long>(count);
        return 0;
    }
    if (cmd == FIONBIO) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0) {
            return Fail(fd, errno);
        }
        // Only O_NONBLOCK changes; every other file flag is kept.
        flags = *argp != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return ::fcntl(fd, F_SETFL, flags) == 0 ? 0 : Fail(fd, errno);
    }
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    int fd = Fd(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    if (optval == nullptr || optlen < 0) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    if (IsTimeOption(level, optname)) {
        // optval must hold a DWORD; bytes past the first four are ignored.
        if (optlen < static_cast<int>(sizeof(DWORD))) {
            WSASetLastError(WSAEFAULT);
            return SOCKET_ERROR;
        }
        DWORD ms;
        std::memcpy(&ms, optval, sizeof ms);
        // Example: 2500 ms becomes 2 s and 500000 us; 0 becomes 0 and 0, no time-out.
        timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000) * 1000};
        return ::setsockopt(fd, level, optname, &tv, sizeof tv) == 0 ? 0 : Fail(fd, errno);
    }
    return ::setsockopt(fd, level, optname, optval, static_cast<socklen_t>(optlen)) == 0
               ? 0
               : Fail(fd, errno);
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    int fd = Fd(s);
    if (fd < 0) {
        return SOCKET_ERROR;
    }
    if (optval == nullptr || optlen == nullptr || *optlen < 0) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    if (IsTimeOption(level, optname)) {
        if (*optlen < static_cast<int>(sizeof(DWORD))) {
            WSASetLastError(WSAEFAULT);
            return SOCKET_ERROR;
        }
        timeval tv{};
        socklen_t cb = sizeof tv;
        if (::getsockopt(fd, level, optname, &tv, &cb) != 0) {
            return Fail(fd, errno);
        }
        // Example: 2 s and 500000 us reads back as 2500, and *optlen becomes 4.
        DWORD ms = static_cast<DWORD>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
        std::memcpy(optval, &ms, sizeof ms);
        *optlen = sizeof ms;
        return 0;
    }
    // Every other option passes through, with the length in and out as the system gives it.
    socklen_t cb = static_cast<socklen_t>(*optlen);
    if (::getsockopt(fd, level, optname, optval, &cb) != 0) {
        return Fail(fd, errno);
    }
    *optlen = static_cast<int>(cb);
    return 0;
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
    return GetName(::getpeername, s, name, namelen);
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
    return GetName(::getsockname, s, name, namelen);
}

hostent* gethostbyname(const char* name) {
    constexpr int kMaxAddresses = 16;
    // Holds everything the returned hostent points at, so no allocation is needed; thread_local so
    // that threads never overwrite each other's result.
    struct HostStorage {
        hostent host;
        char szName[256];
        in_addr addresses[kMaxAddresses];
        char* addressList[kMaxAddresses + 1];
        char* aliasList[1];
    };
    thread_local HostStorage t_storage;

    if (name == nullptr) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With SOCK_STREAM set, getaddrinfo lists each address once for that socket type rather than
    // once per socket type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    int rc = ::getaddrinfo(name, nullptr, &hints, &result);
    if (rc != 0) {
        WSASetLastError(rc == EAI_SYSTEM ? WSAErrorFromErrno(errno) : WSAErrorFromAddrInfo(rc));
        return nullptr;
    }
    HostStorage& st = t_storage;
    const char* canonical = result->ai_canonname != nullptr ? result->ai_canonname : name;
    // The name is cut to 255 bytes and terminated.
    std::snprintf(st.szName, sizeof st.szName, "%s", canonical);
    int count = 0;
    // At most 16 distinct addresses, kept in the order first seen.
    for (addrinfo* ai = result; ai != nullptr && count < kMaxAddresses; ai = ai->ai_next) {
        // Skips any entry not IPv4 or too short to hold a sockaddr_in.
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) {
            continue;
        }
        in_addr address = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
        bool seen = false;
        for (int i = 0; i < count; ++i) {
            seen = seen || st.addresses[i].s_addr == address.s_addr;
        }
        if (!seen) {
            st.addresses[count++] = address;
        }
    }
    ::freeaddrinfo(result);
    if (count == 0) {
        WSASetLastError(WSANO_DATA);
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        // Each h_addr_list entry points at an in_addr of storage, as char* the way hostent
        // declares it.
        st.addressList[i] = reinterpret_cast<char*>(&st.addresses[i]);
    }
    st.addressList[count] = nullptr;
    // An empty, null-terminated alias list.
    st.aliasList[0] = nullptr;
    st.host.h_name = st.szName;
    st.host.h_aliases = st.aliasList;
    st.host.h_addrtype = AF_INET;
    st.host.h_length = sizeof(in_addr);
    st.host.h_addr_list = st.addressList;
    return &st.host;
}

DWORD inet_addr(const char* cp) {
    in_addr address{};
    // inet_aton accepts the short and octal/hex forms too; a null or unparsable text gives
    // INADDR_NONE.
    if (cp == nullptr || ::inet_aton(cp, &address) == 0) {
        return INADDR_NONE;
    }
    return address.s_addr;
}

char* inet_ntoa(in_addr in) {
    // INET_ADDRSTRLEN holds the longest dotted address and its terminator.
    thread_local char t_szText[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &in, t_szText, sizeof t_szText);
    return t_szText;
}

}  // namespace kxsock
