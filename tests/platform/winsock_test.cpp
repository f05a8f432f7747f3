/*
 * Exercises the kxsock socket wrappers and the errno-to-WSA error mapping over real loopback
 * sockets. Small helpers build IPv4 loopback addresses, read back a socket's bound port and open a
 * listener on a port the system picks. StreamPair combines them so a test gets a connected client
 * and accepted server, and it closes whichever side is still valid on destruction. Each test
 * drives a wrapper call and then checks both its return value and the code WSAGetLastError
 * reports, covering time-outs, resets, refused and unanswered connects, datagram truncation,
 * startup version negotiation and address parsing.
 */
#include "kxc/platform/winsock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kxc/platform/internal/wsa_errno.h"

namespace {

// Port 0 lets bind pick any free port; port and address go into network byte order, as sockaddr_in
// requires.
sockaddr_in Loopback(unsigned short port = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

sockaddr* Sa(sockaddr_in& a) { return reinterpret_cast<sockaddr*>(&a); }

// Returns the port the system assigned at bind or connect, in host order; a failing getsockname is
// reported as a test failure and yields 0 from the zeroed address.
unsigned short PortOf(SOCKET s) {
    sockaddr_in a{};
    int cb = sizeof a;
    EXPECT_EQ(kxsock::getsockname(s, Sa(a), &cb), 0);
    return ntohs(a.sin_port);
}

// A stream socket listening on a free loopback port.
SOCKET Listener(int backlog) {
    SOCKET listener = kxsock::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback();
    EXPECT_EQ(kxsock::bind(listener, Sa(a), sizeof a), 0);
    // The backlog is passed through unchanged; the unanswered-connect test passes 0 so that the
    // accept queue is soon full.
    EXPECT_EQ(kxsock::listen(listener, backlog), 0);
    return listener;
}

// A connected loopback stream pair: client and the accepted server side.
struct StreamPair {
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    // connect returns once the listener has queued the connection, so accept can take it at once;
    // closing the listener afterwards leaves the accepted socket open.
    StreamPair() {
        SOCKET listener = Listener(SOMAXCONN);
        sockaddr_in a = Loopback(PortOf(listener));
        client = kxsock::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(kxsock::connect(client, Sa(a), sizeof a), 0);
        server = kxsock::accept(listener, nullptr, nullptr);
        EXPECT_NE(server, INVALID_SOCKET);
        kxsock::closesocket(listener);
    }
    // A test that closes a side itself sets it to INVALID_SOCKET, so that side is not closed a
    // second time here.
    ~StreamPair() {
        if (client != INVALID_SOCKET)
            kxsock::closesocket(client);
        if (server != INVALID_SOCKET)
            kxsock::closesocket(server);
    }
};

// Each errno goes through WSAErrorFromErrno and must give the listed code; several errnos share a
// code, as EBADF does with ENOTSOCK and EPIPE with ESHUTDOWN.
TEST(Winsock, ErrnoBecomesTheMatchingCode) {
    struct Case {
        int errnum;
        int code;
    } cases[] = {
        {0, 0},
        {ECONNRESET, WSAECONNRESET},
        {ENOTSOCK, WSAENOTSOCK},
        {EBADF, WSAENOTSOCK},  // a handle that is no descriptor
        {ECONNABORTED, WSAECONNABORTED},
        {ESHUTDOWN, WSAESHUTDOWN},
        {EPIPE, WSAESHUTDOWN},  // writing after the connection is gone
        {ECONNREFUSED, WSAECONNREFUSED},
        {ETIMEDOUT, WSAETIMEDOUT},
        {EWOULDBLOCK, WSAEWOULDBLOCK},
        {EMSGSIZE, WSAEMSGSIZE},
        {EINVAL, WSAEINVAL},
        {ENFILE, WSAEMFILE},
        {ENOMEM, WSA_NOT_ENOUGH_MEMORY},
        {EDOM, WSASYSCALLFAILURE},  // no socket meaning
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errnum);
        EXPECT_EQ(WSAErrorFromErrno(c.errnum), c.code);
    }
    // getaddrinfo failures use their own EAI_ codes, so they are mapped by the separate
    // WSAErrorFromAddrInfo.
    EXPECT_EQ(WSAErrorFromAddrInfo(EAI_NONAME), WSAHOST_NOT_FOUND);
    EXPECT_EQ(WSAErrorFromAddrInfo(EAI_AGAIN), WSATRY_AGAIN);
    EXPECT_EQ(WSAErrorFromAddrInfo(EAI_FAIL), WSANO_RECOVERY);
}

// Requests of 2.0, 1.1 and 2.2 are granted as asked, 3.0 is lowered to 2.2, and 0.9 fails with
// WSAVERNOTSUPPORTED.
TEST(Winsock, StartupNegotiatesAndCleanupPairsWithIt) {
    struct Case {
        WORD requested;
        int result;
        WORD granted;
    } cases[] = {
        {MAKEWORD(2, 0), 0, MAKEWORD(2, 0)},     {MAKEWORD(1, 1), 0, MAKEWORD(1, 1)},
        {MAKEWORD(2, 2), 0, MAKEWORD(2, 2)},     {MAKEWORD(3, 0), 0, MAKEWORD(2, 2)},
        {MAKEWORD(0, 9), WSAVERNOTSUPPORTED, 0},
    };
    // Only successful startups are counted, since each needs one matching WSACleanup before the
    // extra cleanup below can fail.
    int started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        WSADATA data{};
        EXPECT_EQ(WSAStartup(c.requested, &data), c.result);
        if (c.result == 0) {
            ++started;
            EXPECT_EQ(data.wVersion, c.granted);
            EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
        }
    }
    // A null WSADATA fails with WSAEFAULT and is not counted: the cleanup after the counted ones
    // must already fail.
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 0), nullptr), WSAEFAULT);
    for (int i = 0; i < started; ++i) {
        EXPECT_EQ(WSACleanup(), 0);
    }
    // The code is cleared first, so the check below proves that WSACleanup itself set
    // WSANOTINITIALISED.
    WSASetLastError(0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(Winsock, StreamRoundTripAndGracefulClose) {
    StreamPair p;
    ASSERT_EQ(kxsock::send(p.client, "hello", 5, 0), 5);
    char buf[16] = {};
    // Reading only 2 of the 5 bytes leaves 3 queued, which FIONREAD must report before the rest is
    // read.
    ASSERT_EQ(kxsock::recv(p.server, buf, 2, 0), 2);
    unsigned long waiting = 0;
    EXPECT_EQ(kxsock::ioctlsocket(p.server, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 3u);
    ASSERT_EQ(kxsock::recv(p.server, buf + 2, sizeof buf - 2, 0), 3);
    EXPECT_STREQ(buf, "hello");

    sockaddr_in peer{};
    int cb = sizeof peer;
    ASSERT_EQ(kxsock::getpeername(p.server, Sa(peer), &cb), 0);
    // 16 is the size of a sockaddr_in, the length the peer's IPv4 address is written back with.
    EXPECT_EQ(cb, 16);
    EXPECT_STREQ(kxsock::inet_ntoa(peer.sin_addr), "127.0.0.1");
    EXPECT_EQ(ntohs(peer.sin_port), PortOf(p.client));

    // Only the client's send direction is shut down, which ends the stream as the server sees it.
    ASSERT_EQ(kxsock::shutdown(p.client, SD_SEND), 0);
    WSASetLastError(0);
    EXPECT_EQ(kxsock::recv(p.server, buf, sizeof buf, 0), 0);  // graceful: 0, no error
    EXPECT_EQ(WSAGetLastError(), 0);
}

TEST(Winsock, ReceiveTimeOutIsMillisecondsAndReportsTimedOut) {
    StreamPair p;
    DWORD ms = 40;  // a whole number of kernel ticks at 100, 250 and 1000 Hz
    ASSERT_EQ(kxsock::setsockopt(p.server, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&ms),
                                 sizeof ms),
              0);
    DWORD readBack = 0;
    int cb = sizeof readBack;
    ASSERT_EQ(kxsock::getsockopt(p.server, SOL_SOCKET, SO_RCVTIMEO,
                                 reinterpret_cast<char*>(&readBack), &cb),
              0);
    EXPECT_EQ(readBack, 40u);
    // The time-out reads back as a 4-byte DWORD of milliseconds, the same form it was set in.
    EXPECT_EQ(cb, 4);
    char c;
    // Nothing was sent, so recv waits out the 40 ms time-out and must report it as WSAETIMEDOUT.
    EXPECT_EQ(kxsock::recv(p.server, &c, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);

    unsigned long on = 1;  // non-blocking: "would block" instead
    ASSERT_EQ(kxsock::ioctlsocket(p.server, FIONBIO, &on), 0);
    EXPECT_EQ(kxsock::recv(p.server, &c, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

// A reset peer: the reader sees 10054; writing afterwards fails instead of raising
// SIGPIPE (which would end this test program).
TEST(Winsock, ResetPeerFailsReadsAndWritesWithoutSignal) {
    StreamPair p;
    // Linger on with a zero time makes closesocket abort the connection, so the client gets a
    // reset instead of an orderly end.
    linger hard{1, 0};
    ASSERT_EQ(kxsock::setsockopt(p.server, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&hard),
                                 sizeof hard),
              0);
    kxsock::closesocket(p.server);
    // Marked invalid so that StreamPair's destructor does not close it again.
    p.server = INVALID_SOCKET;
    char c;
    EXPECT_EQ(kxsock::recv(p.client, &c, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    // The write after the reset must report WSAESHUTDOWN, not the WSAECONNRESET the read gave.
    EXPECT_EQ(kxsock::send(p.client, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
}

TEST(Winsock, BadHandlesAndRefusedConnections) {
    char c;
    // INVALID_SOCKET is rejected with WSAENOTSOCK by both recv and closesocket.
    EXPECT_EQ(kxsock::recv(INVALID_SOCKET, &c, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(kxsock::closesocket(INVALID_SOCKET), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    unsigned long arg = 0;
    SOCKET s = kxsock::socket(AF_INET, SOCK_STREAM, 0);
    // A command other than FIONREAD or FIONBIO, the two used elsewhere here, fails with WSAEINVAL.
    EXPECT_EQ(kxsock::ioctlsocket(s, 0x1234, &arg), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    // A bound port that nobody listens on refuses.
    SOCKET holder = kxsock::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback();
    // holder keeps the port bound without listening, so no other socket takes it while the
    // connects below are refused.
    ASSERT_EQ(kxsock::bind(holder, Sa(a), sizeof a), 0);
    a = Loopback(PortOf(holder));
    EXPECT_EQ(kxsock::connect(s, Sa(a), sizeof a), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    SOCKET s2 = kxsock::socket(AF_INET, SOCK_STREAM, 0);
    // ConnectWithTimeout must pass the refusal code through, not wait out its bound and report a
    // time-out.
    EXPECT_EQ(kxsock::ConnectWithTimeout(s2, Sa(a), sizeof a, 5000), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    kxsock::closesocket(s2);
    kxsock::closesocket(s);
    kxsock::closesocket(holder);
}

TEST(Winsock, ConnectWithTimeoutConnectsAndStaysBlocking) {
    SOCKET listener = Listener(SOMAXCONN);
    sockaddr_in a = Loopback(PortOf(listener));
    SOCKET s = kxsock::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(kxsock::ConnectWithTimeout(s, Sa(a), sizeof a, 5000), 0);
    SOCKET accepted = kxsock::accept(listener, nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);
    DWORD ms = 20;
    // A short receive time-out makes the recv below end soon, since the accepted side never sends.
    kxsock::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&ms), sizeof ms);
    char c;
    EXPECT_EQ(kxsock::recv(s, &c, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);  // blocking again: a time-out, not 10035
    kxsock::closesocket(accepted);
    kxsock::closesocket(s);
    kxsock::closesocket(listener);
}

// A listener whose accept queue is full drops further connection requests, so a connect
// to it never completes: the bound must end it.
TEST(Winsock, ConnectWithTimeoutEndsAnUnansweredConnect) {
    SOCKET listener = Listener(0);
    sockaddr_in a = Loopback(PortOf(listener));
    SOCKET filler[4];
    for (SOCKET& f : filler) {  // more than a backlog of 0 holds
        f = kxsock::socket(AF_INET, SOCK_STREAM, 0);
        unsigned long on = 1;
        // Non-blocking, so each filler's connect returns at once instead of waiting on the full
        // queue; their results are not checked.
        kxsock::ioctlsocket(f, FIONBIO, &on);
        kxsock::connect(f, Sa(a), sizeof a);
    }
    SOCKET s = kxsock::socket(AF_INET, SOCK_STREAM, 0);
    // With the queue full the handshake gets no answer, so only the bound of 200 ends the call,
    // reporting WSAETIMEDOUT.
    EXPECT_EQ(kxsock::ConnectWithTimeout(s, Sa(a), sizeof a, 200), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    kxsock::closesocket(s);
    for (SOCKET f : filler) {
        kxsock::closesocket(f);
    }
    kxsock::closesocket(listener);
}

TEST(Winsock, DatagramsKeepBoundariesAndOversizeFailsWithMsgSize) {
    SOCKET rx = kxsock::socket(AF_INET, SOCK_DGRAM, 0);
    SOCKET tx = kxsock::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback();
    ASSERT_EQ(kxsock::bind(rx, Sa(a), sizeof a), 0);
    // Binding tx as well gives it a fixed source port, which the check on the sender address below
    // compares against.
    ASSERT_EQ(kxsock::bind(tx, Sa(a), sizeof a), 0);
    a = Loopback(PortOf(rx));
    ASSERT_EQ(kxsock::sendto(tx, "abcdef", 6, 0, Sa(a), sizeof a), 6);
    // A zero-length datagram still takes its own place in the queue between the other two.
    ASSERT_EQ(kxsock::sendto(tx, "", 0, 0, Sa(a), sizeof a), 0);
    ASSERT_EQ(kxsock::sendto(tx, "xy", 2, 0, Sa(a), sizeof a), 2);

    char buf[8] = {};
    sockaddr_in from{};
    int cb = sizeof from;
    // A 4-byte buffer is too small for the first, 6-byte datagram, so the call fails with
    // WSAEMSGSIZE even though it copies data.
    EXPECT_EQ(kxsock::recvfrom(rx, buf, 4, 0, Sa(from), &cb), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(std::string(buf, 4), "abcd");  // the beginning; the rest is gone
    EXPECT_EQ(kxsock::recvfrom(rx, buf, sizeof buf, 0, Sa(from), &cb), 0);  // empty datagram
    // The empty datagram still fills in its sender address, with the full sockaddr_in length.
    EXPECT_EQ(cb, 16);
    EXPECT_EQ(ntohs(from.sin_port), PortOf(tx));
    // recv without an address takes the last datagram whole, which shows the three datagrams were
    // kept apart.
    EXPECT_EQ(kxsock::recv(rx, buf, sizeof buf, 0), 2);
    kxsock::closesocket(rx);
    kxsock::closesocket(tx);
}

TEST(Winsock, AddressTexts) {
    struct Case {
        const char* text;
        DWORD address;  // network order
    } cases[] = {
        {"127.0.0.1", htonl(0x7F000001)},
        {"10.1.2.3", htonl(0x0A010203)},
        {"1.2.3", htonl(0x01020003)},  // short form: the last part fills the rest
        {"256.1.1.1", INADDR_NONE},
        {"host.example", INADDR_NONE},
        {"", INADDR_NONE},
        {nullptr, INADDR_NONE},
    };
    // Each text goes through inet_addr and is compared in network byte order; a part over 255, a
    // host name, the empty string and null all give INADDR_NONE.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        EXPECT_EQ(kxsock::inet_addr(c.text), c.address);
    }
    in_addr in{};
    in.s_addr = htonl(0xC0A80001);
    EXPECT_STREQ(kxsock::inet_ntoa(in), "192.168.0.1");

    // gethostbyname given a dotted text returns that same address as one 4-byte IPv4 entry, while
    // a null name fails with WSAEFAULT.
    hostent* host = kxsock::gethostbyname("127.0.0.1");
    ASSERT_NE(host, nullptr);
    ASSERT_NE(host->h_addr_list[0], nullptr);
    EXPECT_EQ(host->h_length, 4);
    EXPECT_EQ(reinterpret_cast<in_addr*>(host->h_addr_list[0])->s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(kxsock::gethostbyname(nullptr), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

}  // namespace
