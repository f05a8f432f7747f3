// Every way the pairing handshake can go wrong on the client side: Connect fails within
// its bound with the matching code, sends no datagram where it must not, and leaves no
// thread or descriptor behind.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "kxc/socket/kx_socket.h"
#include "tests/support/bounded_thread.h"
#include "tests/support/process_resources.h"
#include "tests/support/socket_peers.h"

namespace {

using std::chrono::milliseconds;

constexpr DWORD kTimeOutMs = 200;  // the handshake's time-out for these tests
constexpr DWORD kSlackMs = 3000;

// A server that plays its half of the handshake by a script, for one client.
class CScriptedServer {
public:
    enum Script {
        kBadMagic,          // a record with a wrong magic
        kPortZero,          // a record that names port 0
        kShortThenClose,    // 8 of the 12 record bytes, then a graceful close
        kShortThenSilence,  // 8 of the 12 record bytes, then nothing
        kNoAcceptance,      // a good record; datagrams are read, never answered
        kWrongAcceptance,   // a good record; the first datagram is answered wrongly
        kSilentListener,    // accepts the stream and says nothing
    };
    explicit CScriptedServer(Script script) : m_script(script) {
        pipe2(m_stop, O_CLOEXEC);
        m_listener = static_cast<int>(RawListen(m_port));
        m_thread = std::thread([this] { Run(); });
    }
    ~CScriptedServer() { Finish(); }
    unsigned short Port() const { return m_port; }
    // Ends the script (the client has given up by now) and closes every socket.
    void Finish() {
        if (m_thread.joinable()) {
            shutdown(m_listener, SHUT_RDWR);  // wakes an accept that never got a client
            if (::write(m_stop[1], "x", 1) != 1) {
                std::abort();  // the script could not be ended
            }
            m_thread.join();
        }
        for (int* s : {&m_listener, &m_stream, &m_udp, &m_stop[0], &m_stop[1]}) {
            if (*s >= 0) {
                close(*s);
                *s = -1;
            }
        }
    }
    int Datagrams() const { return m_nDatagrams; }

private:
    void Run() {
        m_stream = accept(m_listener, nullptr, nullptr);
        if (m_stream < 0) {
            return;
        }
        unsigned char record[12] = {0x00, 0x00, 0x00, 0xFF, 1, 2, 3, 4, 0, 0, 0, 0};
        m_udp = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_udp, reinterpret_cast<sockaddr*>(&a), sizeof a);
        unsigned short port = LocalPort(static_cast<SOCKET>(m_udp));
        record[8] = static_cast<unsigned char>(port >> 8);
        record[9] = static_cast<unsigned char>(port & 0xFF);
        switch (m_script) {
            case kBadMagic:
                record[3] = 0xFE;
                RawSendAll(m_stream, record, 12);
                break;
            case kPortZero:
                record[8] = record[9] = 0;
                RawSendAll(m_stream, record, 12);
                break;
            case kShortThenClose:
                RawSendAll(m_stream, record, 8);
                shutdown(m_stream, SHUT_WR);
                break;
            case kShortThenSilence:
                RawSendAll(m_stream, record, 8);
                break;
            case kNoAcceptance:
            case kWrongAcceptance:
                RawSendAll(m_stream, record, 12);
                break;
            case kSilentListener:
                break;
        }
        // Count datagrams until Finish.
        for (;;) {
            pollfd fds[2] = {{m_udp, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
                return;
            }
            unsigned char datagram[64];
            if (recv(m_udp, datagram, sizeof datagram, 0) > 0) {
                ++m_nDatagrams;
                if (m_script == kWrongAcceptance && m_nDatagrams == 1) {
                    const unsigned char wrong[4] = {0x02, 0x00, 0x00, 0xFF};
                    RawSendAll(m_stream, wrong, 4);
                }
            }
        }
    }

    Script m_script;
    int m_listener = -1;
    int m_stream = -1;
    int m_udp = -1;
    int m_stop[2] = {-1, -1};  // a pipe: a byte in it ends the script
    unsigned short m_port = 0;
    std::atomic<int> m_nDatagrams{0};
    std::thread m_thread;
};

// A listener whose accept queue is full: its next connect is never answered, as behind
// a blackhole. The fillers are connected before any client tries.
class CFullListener {
public:
    CFullListener() {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listener, 0);
        m_port = LocalPort(static_cast<SOCKET>(m_listener));
        a.sin_port = htons(m_port);
        // Connect until one is not answered within a moment: the queue is full then.
        for (int i = 0; i < 16; ++i) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            m_fillers.push_back(s);
            if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                continue;
            }
            pollfd fd{s, POLLOUT, 0};
            if (poll(&fd, 1, 200) == 0) {
                m_bFull = true;
                break;
            }
        }
    }
    ~CFullListener() {
        for (int s : m_fillers) {
            close(s);
        }
        close(m_listener);
    }
    unsigned short Port() const { return m_port; }
    bool Full() const { return m_bFull; }

private:
    int m_listener = -1;
    unsigned short m_port = 0;
    bool m_bFull = false;
    std::vector<int> m_fillers;
};

class HandshakeFaultTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CKXSocket::StartUp());
        CKXSocket::HandshakeTimeOut = kTimeOutMs;
        // One failed handshake first, so that what lives for the process (a sanitizer's
        // own thread, for one) is there before the baselines are taken.
        CScriptedServer server(CScriptedServer::kBadMagic);
        auto pClient = std::make_unique<CRecordingSocket>();
        EXPECT_FALSE(pClient->Connect("127.0.0.1", server.Port()));
    }
    void TearDown() override {
        CKXSocket::HandshakeTimeOut = 10000;
        CKXSocket::CleanUp();
    }
    // Connects in a bounded thread; true when Connect returned within the bound. result
    // and error receive what it returned.
    bool ConnectWithin(CKXSocket& client, unsigned short port, milliseconds bound, bool& result,
                       int& error) {
        BoundedThread connect([&] {
            result = client.Connect("127.0.0.1", port);
            error = WSAGetLastError();
        });
        return connect.JoinFor(bound);
    }
};

TEST_F(HandshakeFaultTest, EveryScriptedFailureEndsInTimeAndLeavesNothing) {
    struct Case {
        const char* name;
        CScriptedServer::Script script;
        int error;      // WSAGetLastError after Connect
        int timeOuts;   // handshake time-outs the failure may take
        int datagrams;  // datagrams the server must see
    } cases[] = {
        {"bad magic", CScriptedServer::kBadMagic, WSAEINVAL, 0, 0},
        {"port 0", CScriptedServer::kPortZero, WSAEINVAL, 0, 0},
        {"short record, then closed", CScriptedServer::kShortThenClose, 0, 0, 0},
        {"short record, then silence", CScriptedServer::kShortThenSilence, WSAETIMEDOUT, 1, 0},
        {"no acceptance", CScriptedServer::kNoAcceptance, WSAETIMEDOUT, 5, 5},
        {"wrong acceptance", CScriptedServer::kWrongAcceptance, WSAEINVAL, 0, 1},
        {"silent listener", CScriptedServer::kSilentListener, WSAETIMEDOUT, 1, 0},
    };
    auto pClient = std::make_unique<CRecordingSocket>();
    const int fds = CountOpenDescriptors();
    const int threads = CountThreads();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedServer server(c.script);
        bool result = true;
        int error = -1;
        // The bound: the time-outs the case may take, and slack for a loaded machine
        // (still well below the default time-out of a single step).
        const milliseconds bound(kTimeOutMs * c.timeOuts + kSlackMs);
        ASSERT_TRUE(ConnectWithin(*pClient, server.Port(), bound, result, error));
        EXPECT_FALSE(result);
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(pClient->IsEmpty());
        server.Finish();
        EXPECT_EQ(server.Datagrams(), c.datagrams);
        EXPECT_TRUE(SettlesAtMost(CountOpenDescriptors, fds)) << CountOpenDescriptors();
        EXPECT_TRUE(SettlesAtMost(CountThreads, threads)) << CountThreads();
    }
}

// A connect that nobody answers (the listener's queue is full, as behind a blackhole)
// ends at the handshake time-out.
TEST_F(HandshakeFaultTest, UnansweredConnectEndsAtTheTimeOut) {
    auto pClient = std::make_unique<CRecordingSocket>();
    const int fds = CountOpenDescriptors();
    const int threads = CountThreads();
    {
        CFullListener listener;
        if (!listener.Full()) {
            GTEST_SKIP() << "the system answers connects beyond the listen queue";
        }
        bool result = true;
        int error = -1;
        ASSERT_TRUE(ConnectWithin(*pClient, listener.Port(), milliseconds(kTimeOutMs + kSlackMs),
                                  result, error));
        EXPECT_FALSE(result);
        EXPECT_EQ(error, WSAETIMEDOUT);
        EXPECT_TRUE(pClient->IsEmpty());
    }
    EXPECT_TRUE(SettlesAtMost(CountOpenDescriptors, fds)) << CountOpenDescriptors();
    EXPECT_TRUE(SettlesAtMost(CountThreads, threads)) << CountThreads();
}

}  // namespace
