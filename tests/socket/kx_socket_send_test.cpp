#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kxc/socket/kx_socket.h"
#include "tests/support/socket_peers.h"

namespace {

// A client whose first synchronous send waits at a gate, so that queued messages stay
// in the queue while a test looks at it.
class CGatedSocket : public CRecordingSocket {
public:
    bool Send(const void* data, int size, unsigned long flags) override {
        ++m_nSends;
        {
            std::unique_lock<std::mutex> lock(m_gateMutex);
            if (!m_bOpen) {
                m_bEntered = true;
                m_gateCv.notify_all();
                m_gateCv.wait_for(lock, kPeerWait, [&] { return m_bOpen; });
            }
        }
        return CKXSocket::Send(data, size, flags);
    }
    bool WaitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        return m_gateCv.wait_for(lock, kPeerWait, [&] { return m_bEntered; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_bOpen = true;
        m_gateCv.notify_all();
    }
    // The order keys and first data bytes of a queue, head first.
    static std::string Contents(CAsyncSendThread& sender) {
        CSingleLock lock(&sender.m_lock, TRUE);
        std::string text;
        POSITION pos = sender.m_queue.GetHeadPosition();
        while (pos != nullptr) {
            const ASYNC_SEND_ITEM& item = sender.m_queue.GetNext(pos);
            text += std::to_string(item.orderKey) + static_cast<char>(item.data[0]) + " ";
        }
        return text;
    }

    std::atomic<int> m_nSends{0};  // calls of the virtual Send

private:
    std::mutex m_gateMutex;
    std::condition_variable m_gateCv;
    bool m_bOpen = false;
    bool m_bEntered = false;
};

class SendTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CKXSocket::StartUp());
        CKXSocket::bTCPSendOnly = false;
        CKXSocket::forceLatency = 0;
        ASSERT_TRUE(server->Start());
    }
    void TearDown() override {
        CKXSocket::bTCPSendOnly = false;
        CKXSocket::forceLatency = 0;
        CKXSocket::bBatchAsyncSend = false;
        client->Open();
        client->Close();
        server->Close();
        CKXSocket::CleanUp();
    }
    CRecordingSocket* Connect() {
        EXPECT_TRUE(client->Connect("127.0.0.1", server->Port()));
        EXPECT_TRUE(server->WaitForAccepted(1));
        return server->Peer(0);
    }
    std::unique_ptr<CTestServer> server = std::make_unique<CTestServer>();
    std::unique_ptr<CGatedSocket> client = std::make_unique<CGatedSocket>();
};

TEST_F(SendTest, RejectedMessagesFailWithACodeAndCountNothing) {
    client->Open();
    std::vector<unsigned char> data(8191, 1);
    EXPECT_FALSE(client->AsyncSend(data.data(), 1, 1, 0, 0));  // senders not running
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    Connect();
    struct Case {
        const char* name;
        const void* data;
        int size;
        unsigned long flags;
        int error;
    } cases[] = {
        {"over 8190 bytes", data.data(), 8191, 1, WSAEMSGSIZE},
        {"over 8190 bytes as a datagram", data.data(), 8191, 2, WSAEMSGSIZE},
        {"no channel", data.data(), 1, 0, WSAEINVAL},
        {"both channels", data.data(), 1, 3, WSAEINVAL},
        {"empty datagram", data.data(), 0, 2, WSAEINVAL},
        {"negative size", data.data(), -1, 1, WSAEINVAL},
        {"no data", nullptr, 3, 1, WSAEFAULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WSASetLastError(0);
        EXPECT_FALSE(client->Send(c.data, c.size, c.flags));
        EXPECT_EQ(WSAGetLastError(), c.error);
        WSASetLastError(0);
        EXPECT_FALSE(client->AsyncSend(c.data, c.size, c.flags, 0, 0));
        EXPECT_EQ(WSAGetLastError(), c.error);
    }
    EXPECT_EQ(client->GetMessagesSent(), 0u);
    EXPECT_EQ(client->GetBytesSent(), 0u);
    EXPECT_TRUE(client->Warnings().empty());  // nothing was sent, so no send error
}

TEST_F(SendTest, TcpSendOnlyPutsDatagramsOnTheStream) {
    client->Open();
    CRecordingSocket* peer = Connect();
    CKXSocket::bTCPSendOnly = true;
    ASSERT_TRUE(client->Send("u", 1, 2));
    ASSERT_TRUE(client->AsyncSend("v", 1, 2, 0, 0));
    ASSERT_TRUE(peer->WaitForMessages(2));
    for (const auto& m : peer->Messages()) {
        EXPECT_EQ(m.flags, 1u);
    }
}

TEST_F(SendTest, ForcedLatencyIsPartOfTheSendTime) {
    client->Open();
    Connect();
    CKXSocket::forceLatency = 50;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client->Send("x", 1, 1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_GE(client->GetCurSendElapsedTick(), 50u);
    EXPECT_GE(client->GetMaxSendElapsedTick(), 50u);
    EXPECT_EQ(client->GetMinSendElapsedTick(), client->GetCurSendElapsedTick());
}

// With the sender held at its first message, queued items stay visible: order keys sort
// them, equal keys keep arrival order, and they leave in that order.
TEST_F(SendTest, QueueKeepsOrderKeysAndSendsInOrder) {
    CRecordingSocket* peer = Connect();
    ASSERT_TRUE(client->AsyncSend("g", 1, 1, 0, 0));
    ASSERT_TRUE(client->WaitUntilHeld());
    ASSERT_TRUE(client->AsyncSend("a", 1, 1, 0, 5));
    ASSERT_TRUE(client->AsyncSend("b", 1, 1, 0, 1));
    ASSERT_TRUE(client->AsyncSend("c", 1, 1, 0, 5));
    ASSERT_TRUE(client->AsyncSend("d", 1, 1, 0, 0));
    EXPECT_EQ(CGatedSocket::Contents(client->TcpSender()), "0d 1b 5a 5c ");
    client->Open();
    ASSERT_TRUE(peer->WaitForMessages(5));
    std::string order;
    for (const auto& m : peer->Messages()) {
        order += static_cast<char>(m.data[0]);
    }
    EXPECT_EQ(order, "gdbac");
}

bool MatchAll(void*, int, unsigned long, unsigned long, unsigned long) { return true; }
bool MatchOdd(void* data, int, unsigned long, unsigned long, unsigned long) {
    return (static_cast<unsigned char*>(data)[0] & 1) != 0;
}

TEST_F(SendTest, CancelByIdAndByMatchWithTheLimitRule) {
    Connect();
    ASSERT_TRUE(client->AsyncSend("g", 1, 1, 0, 0));
    ASSERT_TRUE(client->WaitUntilHeld());
    auto queue = [&](int n, unsigned long flags, unsigned long cancelId) {
        for (int i = 0; i < n; ++i) {
            unsigned char byte = static_cast<unsigned char>('0' + i);
            ASSERT_TRUE(client->AsyncSend(&byte, 1, flags, cancelId, 0));
        }
    };
    // A limit of 1 on five stream items and no datagram items: the walk stops only once
    // the count exceeds the limit, so two go.
    queue(5, 1, 7);
    EXPECT_EQ(client->CancelSend(MatchAll, 1), 2);
    EXPECT_EQ(CGatedSocket::Contents(client->TcpSender()), "02 03 04 ");
    // Without a limit every match goes.
    EXPECT_EQ(client->CancelSend(MatchOdd, 0), 1);  // '3'
    EXPECT_EQ(CGatedSocket::Contents(client->TcpSender()), "02 04 ");
    queue(2, 1, 9);
    EXPECT_EQ(client->CancelSend(7), 2);
    EXPECT_EQ(CGatedSocket::Contents(client->TcpSender()), "00 01 ");
    EXPECT_EQ(client->CancelSend(0ul), 2);
    EXPECT_EQ(CGatedSocket::Contents(client->TcpSender()), "");
    EXPECT_EQ(client->CancelSend(0ul), 0);
}

// Each channel's queue stops at its message and byte limits with WSAENOBUFS, refusing
// only the message that does not fit; room made by sending or cancelling is usable again.
TEST_F(SendTest, QueueLimitsRefuseWithNoBufsUntilThereIsRoom) {
    int maxItems = 0;
    int maxBytes = 0;
    client->GetAsyncSendQueueLimit(maxItems, maxBytes);
    EXPECT_EQ(maxItems, CKXSocket::kDefAsyncSendQueueItems);
    EXPECT_EQ(maxBytes, CKXSocket::kDefAsyncSendQueueBytes);
    client->SetAsyncSendQueueLimit(0, 0);  // an empty queue must still take any message
    client->GetAsyncSendQueueLimit(maxItems, maxBytes);
    EXPECT_EQ(maxItems, 1);
    EXPECT_EQ(maxBytes, CKXSocket::kMaxMessage);

    CRecordingSocket* peer = Connect();
    std::vector<unsigned char> data(CKXSocket::kMaxMessage, 'q');
    ASSERT_TRUE(client->AsyncSend("g", 1, 1, 0, 0));  // held in the sender, out of the queue
    ASSERT_TRUE(client->WaitUntilHeld());
    auto queued = [&](SOCKTYPE type) {
        int items = 0;
        int bytes = 0;
        client->GetAsyncSendQueued(type, items, bytes);
        return std::to_string(items) + "/" + std::to_string(bytes);
    };

    // Message limit: two stream messages; the datagram queue has limits of its own.
    client->SetAsyncSendQueueLimit(2, 1 << 20);
    ASSERT_TRUE(client->AsyncSend(data.data(), 10, 1, 7, 0));
    ASSERT_TRUE(client->AsyncSend(data.data(), 20, 1, 7, 0));
    WSASetLastError(0);
    EXPECT_FALSE(client->AsyncSend(data.data(), 1, 1, 7, 0));
    EXPECT_EQ(WSAGetLastError(), WSAENOBUFS);
    EXPECT_EQ(queued(SOCKTYPE_TCP), "2/30");
    EXPECT_TRUE(client->AsyncSend(data.data(), 5, 2, 0, 0));
    EXPECT_EQ(client->CancelSend(7), 2);
    EXPECT_EQ(queued(SOCKTYPE_TCP), "0/0");

    // Byte limit: a message that would pass it is refused, a smaller one still fits.
    client->SetAsyncSendQueueLimit(100, CKXSocket::kMaxMessage + 100);
    ASSERT_TRUE(client->AsyncSend(data.data(), CKXSocket::kMaxMessage, 1, 0, 0));
    WSASetLastError(0);
    EXPECT_FALSE(client->AsyncSend(data.data(), 101, 1, 0, 0));
    EXPECT_EQ(WSAGetLastError(), WSAENOBUFS);
    ASSERT_TRUE(client->AsyncSend(data.data(), 100, 1, 0, 0));
    EXPECT_FALSE(client->AsyncSend(data.data(), 1, 1, 0, 0));
    EXPECT_EQ(queued(SOCKTYPE_TCP), "2/" + std::to_string(CKXSocket::kMaxMessage + 100));

    // Sending empties the queue, and it takes messages again.
    client->Open();
    ASSERT_TRUE(peer->WaitForMessages(4));  // the datagram as well
    EXPECT_EQ(queued(SOCKTYPE_TCP), "0/0");
    ASSERT_TRUE(client->AsyncSend(data.data(), 101, 1, 0, 0));
    ASSERT_TRUE(peer->WaitForMessages(5));
    std::vector<size_t> sizes;
    for (const auto& m : peer->Messages()) {
        if (m.flags == 1) {
            sizes.push_back(m.data.size());
        }
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{1, CKXSocket::kMaxMessage, 100, 101}));
}

// With the batching switch on, the stream sender writes what is queued in batches (at most
// 64 KiB of frames each) without the virtual Send; the frames arrive whole and in order,
// and each message counts.
TEST_F(SendTest, BatchedSenderWritesQueuedFramesTogetherAndCountsEach) {
    CRecordingSocket* peer = Connect();
    ASSERT_NE(peer, nullptr);
    const unsigned char first = 'F';
    ASSERT_TRUE(client->AsyncSend(&first, 1, 1, 0, 0));
    ASSERT_TRUE(client->WaitUntilHeld());  // the sender is inside the virtual Send
    CKXSocket::bBatchAsyncSend = true;
    // Sizes from 1 byte to the largest message: more than one batch's worth.
    std::vector<std::vector<unsigned char>> messages;
    size_t payload = 1;
    for (int i = 0; i < 40; ++i) {
        int size = i % 4 == 3 ? CKXSocket::kMaxMessage : 1 + i * 37;
        messages.emplace_back(static_cast<size_t>(size), static_cast<unsigned char>(i));
        payload += static_cast<size_t>(size);
        ASSERT_TRUE(client->AsyncSend(messages.back().data(), size, 1, 0, 0));
    }
    client->Open();
    ASSERT_TRUE(peer->WaitForMessages(1 + messages.size()));
    std::vector<CRecordingSocket::Message> got = peer->Messages();
    ASSERT_EQ(got.size(), 1 + messages.size());
    EXPECT_EQ(got[0].data, std::vector<unsigned char>(1, first));
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[1 + i].data, messages[i]);
        EXPECT_EQ(got[1 + i].flags, 1u);
    }
    EXPECT_EQ(client->m_nSends.load(), 1);  // only the message sent before the switch
    EXPECT_EQ(client->GetMessagesSent(), 1 + messages.size());
    EXPECT_EQ(client->GetBytesSent(), payload);
}

TEST_F(SendTest, SendOnAClosedSocketFailsAndReports) {
    client->Open();
    Connect();
    client->Close();
    EXPECT_FALSE(client->Send("x", 1, 1));
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    auto warnings = client->Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "'WSAENOTSOCK(10038) :Socket operation on non-socket. ' at TCP synchronous send");
    EXPECT_FALSE(client->AsyncSend("x", 1, 1, 0, 0));
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

}  // namespace
