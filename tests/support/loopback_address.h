#ifndef KXC_TESTS_SUPPORT_LOOPBACK_ADDRESS_H_
#define KXC_TESTS_SUPPORT_LOOPBACK_ADDRESS_H_

// Addresses and ports of loopback sockets, for tests, benchmarks and fuzz targets that
// open sockets of their own. Header-only, so any of them can include it without linking
// the test support library.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

// 127.0.0.1 at port (0: any port the system picks when bound).
inline sockaddr_in LoopbackAddress(unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The local port a socket is bound to; 0 when it is not bound or not a socket.
inline unsigned short BoundPort(int s) {
    sockaddr_in a{};
    socklen_t cb = sizeof a;
    return getsockname(s, reinterpret_cast<sockaddr*>(&a), &cb) == 0 ? ntohs(a.sin_port) : 0;
}

#endif  // KXC_TESTS_SUPPORT_LOOPBACK_ADDRESS_H_
