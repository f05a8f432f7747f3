// A client connection whose stream goes bad under it: frames the library never sends,
// a frame stalled halfway, a server that dies or resets while threads wait on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "kxc/rpc/rpc_state.h"
#include "tests/support/bounded_thread.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/game_server_peer.h"
#include "tests/support/recording_client.h"
#include "tools/kxserver/kx_server.h"

namespace {

using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr unsigned long kEchoKind = 50;

Bytes Pattern(size_t n, unsigned char seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<unsigned char>(seed + i * 7);
    }
    return b;
}

// The client's ReceiveFiltered has registered its wait.
class CFilterClient : public CRecordingClient {
public:
    bool FilterWaiting() {
        CSingleLock lock(&m_csFilter, TRUE);
        return m_mapFilter.GetCount() > 0;
    }
};

class ConnectionFaultTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CKXSocket::StartUp());
        RpcThreadInit();
        RpcSetLastError(0);
    }
    void TearDown() override {
        client->Disconnect(true);
        if (proxy) {
            proxy->Stop();
        }
        RpcThreadUninit();
        CKXSocket::CleanUp();
    }
    // The reference server, echoing host messages, without latency probes (so that the
    // server sends nothing of its own), behind the proxy.
    void StartEchoServer() {
        KXServerOptions options;
        options.bEcho = true;
        options.bQuiet = true;
        options.dwLatencyIntervalMs = 0;
        server = std::make_unique<CKXServer>(options);
        ASSERT_TRUE(server->Start());
        StartProxy(static_cast<unsigned short>(server->GetPort()));
    }
    void StartProxy(unsigned short port) {
        proxy = std::make_unique<CFaultProxy>(port);
        ASSERT_TRUE(proxy->Start());
    }
    void Connect() {
        ASSERT_EQ(CONN_OK, client->ConnectToServer("127.0.0.1", proxy->Port(), 0));
    }
    bool Echo(const Bytes& body, unsigned long dwFlags = 1) {
        CZTPacket packet(CZTPacket::store);
        packet.Write(body.data(), static_cast<unsigned>(body.size()));
        return client->SendMessageA(1, kEchoKind, &packet, dwFlags);
    }
    // Disconnect returns within its bound.
    void DisconnectWithin(milliseconds bound) {
        BoundedThread disconnect([&] { client->Disconnect(true); });
        EXPECT_TRUE(disconnect.JoinFor(bound));
    }

    std::unique_ptr<CKXServer> server;
    std::unique_ptr<CFaultProxy> proxy;
    // Held by pointer: its destructor may throw, a fixture's may not.
    std::unique_ptr<CFilterClient> client = std::make_unique<CFilterClient>();
};

// Frames longer than any message (8191 bytes: one past the limit; 65535: the largest the
// length field can say) end the stream channel without a byte written past the receive
// buffer and without a message; what came before was delivered and Disconnect is
// prompt. (The server, seeing the stream end, drops the client.)
TEST_F(ConnectionFaultTest, OversizeFramesEndTheStreamChannelOnly) {
    StartEchoServer();
    for (int length : {8191, 65535}) {
        SCOPED_TRACE(length);
        client = std::make_unique<CFilterClient>();
        Connect();
        ASSERT_TRUE(Echo(Pattern(100, 1)));
        ASSERT_TRUE(client->WaitForHost(1));
        Bytes frame = Pattern(static_cast<size_t>(2 + length), 9);
        frame[0] = static_cast<unsigned char>(length & 0xFF);
        frame[1] = static_cast<unsigned char>(length >> 8);
        // The client may close before it has all of it: the send's result tells nothing.
        proxy->Inject(0, CFaultProxy::kToClient, frame.data(), static_cast<int>(frame.size()));
        EXPECT_TRUE(client->m_thrRecvStream.m_evEnded.Lock(10000));
        auto host = client->HostMessages();
        ASSERT_EQ(host.size(), 1u);
        EXPECT_EQ(host[0].rest, Pattern(100, 1));
        DisconnectWithin(seconds(2));
        proxy->Stop();
        StartProxy(static_cast<unsigned short>(server->GetPort()));
    }
}

// Half a frame that stalls keeps the receive thread waiting inside the frame: nothing is
// delivered, the rest completes the frame once it comes, and a stall does not hold up
// Disconnect.
TEST_F(ConnectionFaultTest, StalledHalfFrameWaitsAndDoesNotHoldDisconnect) {
    StartEchoServer();
    Connect();
    const Bytes body = Pattern(6000, 3);
    const long long half = 2 + 4 + 3000;  // length, kind and half the body
    proxy->StallAfter(CFaultProxy::kToClient, half);
    ASSERT_TRUE(Echo(body));
    ASSERT_TRUE(proxy->WaitForHolding(CFaultProxy::kToClient, kPeerWait));
    EXPECT_TRUE(client->HostMessages().empty());
    proxy->Resume(CFaultProxy::kToClient);
    ASSERT_TRUE(client->WaitForHost(1));
    EXPECT_EQ(client->HostMessages()[0].rest, body);

    proxy->StallAfter(CFaultProxy::kToClient, half);
    ASSERT_TRUE(Echo(body));
    ASSERT_TRUE(proxy->WaitForHolding(CFaultProxy::kToClient, kPeerWait));
    DisconnectWithin(seconds(2));
    EXPECT_EQ(client->HostMessages().size(), 1u);
}

// The server goes away while three threads wait for replies to their calls and one
// waits in ReceiveFiltered: closed (as a killed process's sockets are), or reset while a
// frame is half through. Every waiter returns within a second, and Disconnect within two.
TEST_F(ConnectionFaultTest, ServerLossWakesEveryWaiter) {
    enum Loss { kClosed, kResetMidFrame };
    for (Loss loss : {kClosed, kResetMidFrame}) {
        SCOPED_TRACE(loss == kClosed ? "closed" : "reset mid-frame");
        auto peerServer = std::make_unique<CGameServerPeer>();
        ASSERT_TRUE(peerServer->Start());
        StartProxy(peerServer->Port());
        client = std::make_unique<CFilterClient>();
        Connect();
        ASSERT_TRUE(peerServer->WaitForClients(1));
        CGameServerClient* peer = peerServer->Client(0);
        peerServer->m_eHandshake = CGameServerPeer::kSilent;

        std::atomic<long> results[3] = {{1}, {1}, {1}};
        std::atomic<int> filtered{-2};
        std::vector<std::unique_ptr<BoundedThread>> waiters;
        for (auto& result : results) {
            waiters.push_back(std::make_unique<BoundedThread>([&] {
                RpcThreadInit();
                unsigned long dwId = 0;
                result = client->MutualInitialize(0, 1, ZTVERSIONINFO(), 1, dwId, true);
                RpcThreadUninit();
            }));
        }
        waiters.push_back(std::make_unique<BoundedThread>([&] {
            unsigned long kinds[1] = {77};
            CZTPacket out(CZTPacket::load);
            filtered = client->ReceiveFiltered(out, 0, 1, kinds, 60000);
        }));
        // Every call has reached the server, and the filter waits.
        for (int i = 0; i < 2000 && (peer->m_nHandshakeCalls.load() < 4 ||
                                     !client->FilterWaiting());
             ++i) {
            ASSERT_FALSE(waiters[0]->JoinFor(milliseconds(5)));
        }
        ASSERT_EQ(peer->m_nHandshakeCalls.load(), 4);
        ASSERT_TRUE(client->FilterWaiting());

        if (loss == kClosed) {
            peerServer->Close();
            peer->Close();
        } else {
            proxy->StallAfter(CFaultProxy::kToClient, 2 + 1000);
            Bytes big = Pattern(4000, 5);
            ASSERT_TRUE(peer->Send(big.data(), static_cast<int>(big.size()), 1));
            ASSERT_TRUE(proxy->WaitForHolding(CFaultProxy::kToClient, kPeerWait));
            proxy->ResetConnections();
        }
        for (auto& waiter : waiters) {
            EXPECT_TRUE(waiter->JoinFor(seconds(1)));
        }
        for (auto& result : results) {
            EXPECT_EQ(result.load(), -2);  // cancelled
        }
        EXPECT_EQ(filtered.load(), -1);
        DisconnectWithin(seconds(2));
        EXPECT_TRUE(client->HostMessages().empty());
        proxy->Stop();
        peerServer->Close();
        peer->Close();
        for (auto& waiter : waiters) {
            waiter->JoinFor(seconds(60));  // bounded: the filter's own time-out
        }
    }
}

}  // namespace
