// Server mode under a flood of connections that never speak: a real client still gets
// in long before the silent handshakes would time out, the server's threads stay bounded,
// and everything returns to where it was.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "kxc/rpc/rpc_state.h"
#include "tests/support/process_resources.h"
#include "tests/support/recording_client.h"
#include "tools/kxserver/kx_server.h"

namespace {

constexpr int kFlood = 500;
// Long enough that no silent handshake ends by its time-out while the client connects.
constexpr DWORD kHandshakeMs = 30000;

// Opens n stream connections to port that never send a byte; returns those that
// connected.
std::vector<int> SilentConnects(unsigned short port, int n) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> sockets;
    for (int i = 0; i < n; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0) {
            break;
        }
        sockets.push_back(s);
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    std::vector<int> connected;
    for (int s : sockets) {
        pollfd fd{s, POLLOUT, 0};
        int error = 0;
        socklen_t cb = sizeof error;
        if (poll(&fd, 1, 5000) == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &cb) == 0 &&
            error == 0) {
            connected.push_back(s);
        } else {
            close(s);
        }
    }
    return connected;
}

class ServerFloodTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CKXSocket::StartUp());
        RpcThreadInit();
        RpcSetLastError(0);
        CKXSocket::HandshakeTimeOut = kHandshakeMs;
    }
    void TearDown() override {
        CKXSocket::HandshakeTimeOut = 10000;
        RpcThreadUninit();
        CKXSocket::CleanUp();
    }
};

TEST_F(ServerFloodTest, RealClientGetsInThroughSilentConnects) {
    KXServerOptions options;
    options.bQuiet = true;
    options.bEcho = true;
    options.dwLatencyIntervalMs = 0;
    {
        // Lazily created resources (and the thread sanitizer's own thread) start here, so
        // they are part of the baseline.
        CKXServer warmUp(options);
        ASSERT_TRUE(warmUp.Start());
    }
    const int fds = CountOpenDescriptors();
    const int threads = CountThreads();
    {
        CKXServer server(options);
        ASSERT_TRUE(server.Start());
        const unsigned short port = static_cast<unsigned short>(server.GetPort());
        std::vector<int> flood = SilentConnects(port, kFlood);
        ASSERT_EQ(static_cast<int>(flood.size()), kFlood);
        // Each silent connection beyond the handshake slots evicts the oldest silent one;
        // only while the evicted ones are still ending is a connection refused at once, so
        // the client tries again, as a host would, after a short pause.
        const auto start = std::chrono::steady_clock::now();
        auto client = std::make_unique<CRecordingClient>();
        CONNRESULT result = CONN_SOCKETFAIL;
        int attempts = 0;
        while (result != CONN_OK &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            if (attempts++ > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            result = client->ConnectToServer("127.0.0.1", port, 0);
        }
        ASSERT_EQ(result, CONN_OK) << attempts << " attempts";
        // Well inside the silent handshakes' time-out: they did not have to end first.
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(kHandshakeMs));
        std::printf("the client got in at attempt %d\n", attempts);
        // The server's threads stayed bounded: waiting and evicted handshakes are capped.
        EXPECT_LE(CountThreads(), threads + 2 * CKXSocket::kMaxPendingHandshakes + 16);

        CZTPacket body(CZTPacket::store);
        body << 12345ul;
        ASSERT_TRUE(client->SendMessageA(1, 50, &body, 1));
        ASSERT_TRUE(client->WaitForHost(1));
        client->Disconnect(true);
        for (int s : flood) {
            close(s);
        }
    }
    // Stopping the server ends the handshakes still waiting.
    EXPECT_TRUE(SettlesAtMost(CountOpenDescriptors, fds, std::chrono::seconds(20)))
        << CountOpenDescriptors() << " " << fds;
    EXPECT_TRUE(SettlesAtMost(CountThreads, threads, std::chrono::seconds(20)))
        << CountThreads() << " " << threads;
}

}  // namespace
