#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "kxc/socket/kx_socket.h"
#include "tests/support/process_resources.h"
#include "tests/support/socket_peers.h"

namespace {

class ServerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CKXSocket::StartUp());
        CKXSocket::HandshakeTimeOut = 10000;
    }
    void TearDown() override {
        CKXSocket::HandshakeTimeOut = 10000;
        CKXSocket::CleanUp();
    }
};

sockaddr_in Address(const char* ip, unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = kxsock::inet_addr(ip);
    return a;
}

SOCKET BoundDatagramSocket(const char* ip) {
    SOCKET s = kxsock::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Address(ip, 0);
    if (kxsock::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        kxsock::closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// The client half done by hand, so that a stranger can step in: a stream to the server,
// its pairing record, and the datagram port it names.
struct CRawClient {
    SOCKET stream = INVALID_SOCKET;
    unsigned char record[12] = {};
    unsigned short udpPort = 0;

    bool Start(unsigned short serverPort) {
        stream = kxsock::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Address("127.0.0.1", serverPort);
        if (kxsock::connect(stream, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            !RawRecvAll(stream, record, sizeof record)) {
            return false;
        }
        udpPort = static_cast<unsigned short>(record[8] << 8 | record[9]);
        return true;
    }
    ~CRawClient() {
        if (stream != INVALID_SOCKET) {
            kxsock::closesocket(stream);
        }
    }
};

bool SendDatagram(SOCKET from, const void* data, int n, unsigned short port) {
    sockaddr_in to = Address("127.0.0.1", port);
    return kxsock::sendto(from, static_cast<const char*>(data), n, 0,
                          reinterpret_cast<sockaddr*>(&to), sizeof to) == n;
}

// A stranger who knows the exact record (the worst case of guessing) sends it from
// another address first, then junk; the server pairs only with the stream peer's address.
TEST_F(ServerTest, PairingAcceptsOnlyTheStreamPeersAddress) {
    CTestServer server;
    ASSERT_TRUE(server.Start());
    CRawClient client;
    ASSERT_TRUE(client.Start(server.Port()));
    EXPECT_EQ(std::memcmp(client.record, "\x00\x00\x00\xFF", 4), 0);

    SOCKET stranger = BoundDatagramSocket("127.0.0.2");
    if (stranger == INVALID_SOCKET) {
        GTEST_SKIP() << "127.0.0.2 is not available";
    }
    SOCKET genuine = BoundDatagramSocket("127.0.0.1");
    unsigned char wrong[12];
    std::memcpy(wrong, client.record, 12);
    wrong[4] ^= 1;
    ASSERT_TRUE(SendDatagram(stranger, client.record, 12, client.udpPort));
    ASSERT_TRUE(SendDatagram(genuine, wrong, 12, client.udpPort));          // wrong value
    ASSERT_TRUE(SendDatagram(genuine, client.record, 11, client.udpPort));  // too short
    ASSERT_TRUE(SendDatagram(genuine, client.record, 12, client.udpPort));
    unsigned char accepted[4];
    ASSERT_TRUE(RawRecvAll(client.stream, accepted, 4));
    EXPECT_EQ(std::memcmp(accepted, "\x01\x00\x00\xFF", 4), 0);
    ASSERT_TRUE(server.WaitForAccepted(1));
    sockaddr_in peer{};
    ASSERT_TRUE(server.Peer(0)->DatagramPeer(peer));
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ntohs(peer.sin_port), LocalPort(genuine));
    kxsock::closesocket(stranger);
    kxsock::closesocket(genuine);
}

TEST_F(ServerTest, PairingValuesAreNotACounter) {
    CTestServer server;
    ASSERT_TRUE(server.Start());
    server.m_bRefuse = true;
    CRawClient first, second;
    ASSERT_TRUE(first.Start(server.Port()));
    ASSERT_TRUE(second.Start(server.Port()));
    DWORD a, b;
    std::memcpy(&a, first.record + 4, 4);
    std::memcpy(&b, second.record + 4, 4);
    EXPECT_NE(b - a, 1u);  // one chance in 2^32 to fail
}

// A client that never sends its datagram is dropped at the deadline, without OnAccepted.
TEST_F(ServerTest, SilentClientIsDroppedAtTheDeadline) {
    CKXSocket::HandshakeTimeOut = 200;
    CTestServer server;
    ASSERT_TRUE(server.Start());
    CRawClient client;
    ASSERT_TRUE(client.Start(server.Port()));
    char c;
    EXPECT_FALSE(RawRecvAll(client.stream, &c, 1));  // closed, well before kPeerWait
    EXPECT_EQ(server.AcceptedCount(), 0u);
}

// A pair that OnAccepted leaves alone is closed when the handshake thread ends; a
// refused one at once. Either way the client's stream reads the end.
TEST_F(ServerTest, PairsNotTakenByOnAcceptedAreClosed) {
    for (bool refuse : {true, false}) {
        SCOPED_TRACE(refuse ? "refused" : "left alone");
        CTestServer server;
        server.m_bRefuse = refuse;
        server.m_bTakeNothing = !refuse;
        ASSERT_TRUE(server.Start());
        CRecordingSocket client;
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        ASSERT_TRUE(server.WaitForAccepted(1));
        unsigned char buffer[8];
        EXPECT_EQ(client.Receive(SOCKTYPE_TCP, buffer, sizeof buffer), 0);
        EXPECT_TRUE(IsSocketDestroyedError(WSAGetLastError()));
        client.Close();
    }
}

class CThrowingServer : public CTestServer {
protected:
    void OnAccepted() override {
        CTestServer::OnAccepted();
        throw new CException();
    }
};

TEST_F(ServerTest, ExceptionFromOnAcceptedGoesToProcessException) {
    CThrowingServer server;
    ASSERT_TRUE(server.Start());
    CRecordingSocket client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(server.WaitForAccepted(1));
    client.Close();
    server.Close();  // waits for the handshake thread
    EXPECT_EQ(server.m_nExceptions.load(), 1);
}

TEST_F(ServerTest, ManyClientsConnectAtOnce) {
    CTestServer server;
    ASSERT_TRUE(server.Start());
    constexpr int kClients = 24;
    std::vector<std::unique_ptr<CRecordingSocket>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<CRecordingSocket>());
    }
    std::atomic<int> connected{0};
    std::vector<std::thread> threads;
    for (auto& client : clients) {
        threads.emplace_back([&, c = client.get()] {
            if (c->Connect("127.0.0.1", server.Port())) {
                ++connected;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(connected.load(), kClients);
    EXPECT_TRUE(server.WaitForAccepted(kClients));
    for (auto& client : clients) {
        client->Close();
    }
}

// Silent connections fill the handshake slots; one more makes the oldest silent one give
// up (the server closes its stream) and gets its own record, so silent connections cannot
// keep a real client out. Closing the server ends the waiting handshakes early.
TEST_F(ServerTest, ANewConnectionEvictsTheOldestSilentHandshake) {
    CTestServer server;
    ASSERT_TRUE(server.Start());
    std::vector<std::unique_ptr<CRawClient>> silent;
    for (int i = 0; i < CKXSocket::kMaxPendingHandshakes; ++i) {
        silent.push_back(std::make_unique<CRawClient>());
        ASSERT_TRUE(silent.back()->Start(server.Port())) << i;  // its handshake runs
    }
    CRawClient oneMore;
    EXPECT_TRUE(oneMore.Start(server.Port()));
    DWORD ms = 5000;
    ASSERT_EQ(kxsock::setsockopt(silent.front()->stream, SOL_SOCKET, SO_RCVTIMEO,
                                 reinterpret_cast<const char*>(&ms), sizeof ms),
              0);
    char byte = 0;
    EXPECT_EQ(kxsock::recv(silent.front()->stream, &byte, 1, 0), 0);  // closed by the server
    server.Close();
    EXPECT_EQ(server.AcceptedCount(), 0u);
}

TEST_F(ServerTest, StartServerFailsOnAPortInUse) {
    CTestServer first;
    ASSERT_TRUE(first.Start());
    CTestServer second;
    EXPECT_FALSE(second.StartServer(first.Port()));
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    EXPECT_TRUE(second.IsEmpty());
}

TEST_F(ServerTest, ConnectCloseCyclesLeaveNothingBehind) {
    CTestServer server;
    server.m_bRefuse = true;  // the client side is what cycles here
    ASSERT_TRUE(server.Start());
    CRecordingSocket client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));  // warm-up: lazy resources
    client.Close();
    ASSERT_TRUE(server.WaitForAccepted(1));
    const int fds = CountOpenDescriptors();
    const int threads = CountThreads();
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port())) << i;
        client.Close();
    }
    ASSERT_TRUE(server.WaitForAccepted(501));
    EXPECT_TRUE(SettlesAtMost(CountOpenDescriptors, fds)) << CountOpenDescriptors() << " " << fds;
    EXPECT_TRUE(SettlesAtMost(CountThreads, threads)) << CountThreads() << " " << threads;
}

}  // namespace
