// A server that sends faster than the host's handlers take: the dispatch queue stays at its
// bound while the transport holds the server back, nothing is lost once the handler goes
// on, and a handler that makes a blocking call while the queue is full still gets its
// reply.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "kxc/client/zt_client.h"
#include "kxc/rpc/rpc_state.h"
#include "tests/support/bounded_thread.h"
#include "tests/support/game_server_peer.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned long kCallKind = 1001;   // the handler makes a blocking call
constexpr unsigned long kFloodKind = 1002;  // numbered, padded to the given size
constexpr int kLimit = 8;

Bytes Message(unsigned long dwKind, unsigned long n, int padding) {
    return PacketBytes([&](CZTPacket& p) {
        p << dwKind << n;
        Bytes pad(static_cast<size_t>(padding), static_cast<unsigned char>(n));
        if (padding > 0) {
            p.Write(pad.data(), static_cast<unsigned int>(padding));
        }
    });
}

// A host whose handler is held at its first message until Release, records the numbers of
// the flood messages and the queue's depth behind each, and makes a blocking call when
// told to.
class CSlowClient : public CZTClient {
public:
    ~CSlowClient() override { Disconnect(true); }

    bool ProcessMessage(unsigned long dwMachineId, CZTPacket& packet,
                        unsigned long dwFlags) override {
        if (CZTClient::ProcessMessage(dwMachineId, packet, dwFlags)) {
            return true;
        }
        packet.Rewind();
        unsigned long dwKind = 0;
        unsigned long n = 0;
        packet >> dwKind >> n;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait_for(lock, kPeerWait, [&] { return m_bReleased; });
        }
        long result = 1;
        if (dwKind == kCallKind) {
            unsigned long dwId = 0;
            result = MutualInitialize(0, 1, ZTVERSIONINFO(), 0, dwId, true);
        }
        const int nDepth = m_thrDispatch.m_receiver.GetReceivedAmount();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (dwKind == kCallKind) {
            m_nCallResult = result;
        } else {
            m_numbers.push_back(n);
        }
        m_nMaxDepth = std::max(m_nMaxDepth, nDepth);
        m_cv.notify_all();
        return true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bReleased = true;
        m_cv.notify_all();
    }
    // Waits until n flood messages have been handled; returns their numbers.
    std::vector<unsigned long> WaitForFlood(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_numbers.size() >= n; });
        return m_numbers;
    }
    long CallResult() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nCallResult;
    }
    int MaxDepth() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nMaxDepth;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bReleased = false;
    std::vector<unsigned long> m_numbers;
    long m_nCallResult = 1;
    int m_nMaxDepth = 0;
};

std::vector<unsigned long> Sequence(unsigned long n) {
    std::vector<unsigned long> numbers(n);
    for (unsigned long i = 0; i < n; ++i) {
        numbers[i] = i;
    }
    return numbers;
}

class DispatchBacklogTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CKXSocket::StartUp());
        RpcThreadInit();
        RpcSetLastError(0);
        ASSERT_TRUE(server->Start());
        client->SetDispatchQueueLimit(kLimit);
        ASSERT_EQ(CONN_OK, client->ConnectToServer("127.0.0.1", server->Port(), 0));
        ASSERT_TRUE(server->WaitForClients(1));
        peer = server->Client(0);
    }
    void TearDown() override {
        client->Release();
        client->Disconnect(true);
        RpcThreadUninit();
    }
    void SendFrame(const Bytes& frame) {
        ASSERT_TRUE(peer->Send(frame.data(), static_cast<int>(frame.size()), 1));
    }

    std::unique_ptr<CGameServerPeer> server = std::make_unique<CGameServerPeer>();
    std::unique_ptr<CSlowClient> client = std::make_unique<CSlowClient>();
    CGameServerClient* peer = nullptr;
};

// 32 MB of large frames against a held handler: far more than the socket buffers and
// the queue hold, so the server's sends must stall while the queue stays at its bound.
TEST_F(DispatchBacklogTest, FloodAgainstASlowHandlerStaysAtTheBound) {
    constexpr unsigned long kFrames = 4000;
    bool bFloodSent = false;
    BoundedThread flood([&] {
        for (unsigned long n = 0; n < kFrames; ++n) {
            const Bytes frame = Message(kFloodKind, n, 8000);
            if (!peer->Send(frame.data(), static_cast<int>(frame.size()), 1)) {
                return;
            }
        }
        bFloodSent = true;
    });
    ASSERT_TRUE(client->m_thrDispatch.m_gate.WaitUntilHeldBack(kLimit, 10000));
    EXPECT_EQ(kLimit, client->m_thrDispatch.m_receiver.GetReceivedAmount());
    EXPECT_FALSE(flood.JoinFor(std::chrono::milliseconds(0)));  // held back by the transport

    client->Release();
    EXPECT_EQ(Sequence(kFrames), client->WaitForFlood(kFrames));
    ASSERT_TRUE(flood.JoinFor(std::chrono::seconds(30)));
    EXPECT_TRUE(bFloodSent);
    EXPECT_LE(client->MaxDepth(), kLimit);
}

// The handler's call goes out while the queue is full and more messages wait in the
// socket: its reply comes behind them and must still reach it.
TEST_F(DispatchBacklogTest, BlockingCallFromAHandlerGetsItsReplyWhileTheQueueIsFull) {
    const DWORD dwSavedTimeOut = RpcReplyTimeOut.exchange(10000);
    constexpr unsigned long kBehind = kLimit + 4;
    SendFrame(Message(kCallKind, 0, 0));
    for (unsigned long n = 0; n < kBehind; ++n) {
        SendFrame(Message(kFloodKind, n, 100));
    }
    ASSERT_TRUE(client->m_thrDispatch.m_gate.WaitUntilHeldBack(kLimit, 10000));
    client->Release();
    EXPECT_EQ(Sequence(kBehind), client->WaitForFlood(kBehind));
    EXPECT_EQ(0, client->CallResult());
    EXPECT_EQ(2, peer->m_nHandshakeCalls.load());  // the connect's and the handler's
    RpcReplyTimeOut = dwSavedTimeOut;
}

}  // namespace
