// The server against the library's own client connection.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "kxc/client/zt_client.h"
#include "kxc/rpc/rpc_state.h"
#include "kxc/socket/kx_socket.h"
#include "tools/kxserver/kx_server.h"

namespace {

// Bound on each wait, in milliseconds, for a forwarded message, a latency sample or a DummyFunc
// reply.
constexpr DWORD kWaitMs = 10000;

// One forwarded message as CForwardClient records it: the sender's machine id, the host kind it
// gave, and the body's bytes.
struct Received {
    DWORD dwFrom;
    DWORD dwKind;
    std::vector<unsigned char> body;
};

// A host connection that keeps the forwarded messages it is given.
class CForwardClient : public CZTClient {
public:
    // The base class is asked first; only a message it declines is read here. Kind 3 carries the
    // sender, the host kind and an embedded packet; any other kind is left unhandled.
    bool ProcessMessage(unsigned long dwMachineId, CZTPacket& packet,
                        unsigned long dwFlags) override {
        if (CZTClient::ProcessMessage(dwMachineId, packet, dwFlags)) {
            return true;
        }
        // The base class may have read from the packet, so reading starts again from its
        // beginning.
        packet.Rewind();
        unsigned long kind = 0, from = 0, hostKind = 0;
        packet >> kind;
        if (kind != 3) {
            return false;
        }
        CZTPacket body;
        packet >> from >> hostKind >> body;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.push_back({static_cast<DWORD>(from), static_cast<DWORD>(hostKind),
                              std::vector<unsigned char>(body.m_data,
                                                         body.m_data + body.GetSize())});
        m_cv.notify_all();
        return true;
    }

    // Returns the oldest forward without removing it, so repeated calls give the same message;
    // false when none came within kWaitMs.
    bool WaitForForward(Received& out) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                           [&] { return !m_received.empty(); })) {
            return false;
        }
        out = m_received.front();
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Received> m_received;
};

class KXServerClientTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(CKXSocket::StartUp());
        RpcThreadInit();  // ConnectToServer makes a blocking call
    }
    // Undoes the suite set-up in reverse order, the RPC thread state before the socket layer.
    static void TearDownTestSuite() {
        RpcThreadUninit();
        CKXSocket::CleanUp();
    }
};

TEST_F(KXServerClientTest, ClientsJoinForwardToEachOtherAnswerProbesAndDummyFunc) {
    KXServerOptions options;
    options.bQuiet = true;
    // Probes every 20 ms, so WaitForLatencySamples below can see a sample for a.
    options.dwLatencyIntervalMs = 20;
    CKXServer server(options);
    ASSERT_TRUE(server.Start());
    CForwardClient a, b;
    ASSERT_EQ(a.ConnectToServer("127.0.0.1", server.GetPort(), 0), CONN_OK);
    ASSERT_EQ(b.ConnectToServer("127.0.0.1", server.GetPort(), 0), CONN_OK);
    DWORD idA = a.GetThisMachineId();
    DWORD idB = b.GetThisMachineId();
    // The server hands out ids from 2 upward, so both are at least 2 and differ.
    EXPECT_GE(idA, 2u);
    EXPECT_GE(idB, 2u);
    EXPECT_NE(idA, idB);

    CZTPacket body(CZTPacket::store);
    // 1234 is 0x04D2, which arrives as D2 04 00 00, as checked below.
    body << 1234;
    ASSERT_TRUE(a.SendMessageA(idB, 77, &body, 1));
    Received received;
    ASSERT_TRUE(b.WaitForForward(received));
    // The server puts the sender's id where the destination was, so b sees idA.
    EXPECT_EQ(received.dwFrom, idA);
    EXPECT_EQ(received.dwKind, 77u);
    EXPECT_EQ(received.body, (std::vector<unsigned char>{0xD2, 0x04, 0, 0}));

    EXPECT_TRUE(server.WaitForLatencySamples(idA, 1, kWaitMs));
    int result = 99;
    // The library's client answers DummyFunc with code 0 and result 0.
    EXPECT_EQ(server.CallDummyFunc(idB, 5, result, kWaitMs), 0);
    EXPECT_EQ(result, 0);

    a.Disconnect(true);
    b.Disconnect(true);
}

TEST_F(KXServerClientTest, AClientWithAnotherVersionIsRefused) {
    KXServerOptions options;
    options.bQuiet = true;
    options.dwLatencyIntervalMs = 0;
    options.bCheckVersion = true;
    options.version = ZTVERSIONINFO(1, 0, 7);
    CKXServer server(options);
    ASSERT_TRUE(server.Start());
    CForwardClient client;
    // Build 8 against the server's build 7 is refused; the same object then connects once its
    // version matches.
    client.m_versionInfo = ZTVERSIONINFO(1, 0, 8);
    EXPECT_EQ(client.ConnectToServer("127.0.0.1", server.GetPort(), 0), CONN_REFUSED);
    EXPECT_FALSE(client.IsConnected());
    client.m_versionInfo = ZTVERSIONINFO(1, 0, 7);
    EXPECT_EQ(client.ConnectToServer("127.0.0.1", server.GetPort(), 0), CONN_OK);
    client.Disconnect(true);
}

}  // namespace
