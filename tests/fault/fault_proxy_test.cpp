// The fault proxy between a client socket and a listening server socket: the pairing
// handshake goes through it, and what it does to the traffic is what the other fault
// tests rely on.
#include "tests/support/fault_proxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/process_resources.h"
#include "tests/support/socket_peers.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Message i: i as 4 bytes, then a pattern that depends on i and the position.
Bytes Numbered(unsigned i, int size) {
    Bytes b(static_cast<size_t>(size));
    for (int k = 0; k < size; ++k) {
        b[static_cast<size_t>(k)] =
            k < 4 ? static_cast<unsigned char>(i >> (8 * k)) : static_cast<unsigned char>(i * 31 + k);
    }
    return b;
}

class FaultProxyTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CKXSocket::StartUp());
        CKXSocket::HandshakeTimeOut = 10000;
        ASSERT_TRUE(server.Start());
        proxy = std::make_unique<CFaultProxy>(server.Port(), 7);
        ASSERT_TRUE(proxy->Start());
    }
    void TearDown() override {
        client->Close();
        proxy->Stop();
        CKXSocket::CleanUp();
    }
    // Connects the client through the proxy; returns the server's socket for it.
    CRecordingSocket* Connect() {
        EXPECT_TRUE(client->Connect("127.0.0.1", proxy->Port()));
        EXPECT_TRUE(server.WaitForAccepted(1));
        client->StartRecvThread();
        return server.Peer(0);
    }

    // Held by pointer: socket destructors may throw, a fixture's may not.
    std::unique_ptr<CTestServer> serverSocket = std::make_unique<CTestServer>();
    CTestServer& server = *serverSocket;
    std::unique_ptr<CRecordingSocket> client = std::make_unique<CRecordingSocket>();
    std::unique_ptr<CFaultProxy> proxy;
};

// Frames of every size class arrive whole and in order in both directions, whatever
// chunks the stream is cut into on the way: one byte at a time, small random pieces,
// pieces that straddle frames, with a delay on each.
TEST_F(FaultProxyTest, FramesSurviveAnyChunking) {
    struct Case {
        int minChunk, maxChunk, delayMs;
    } cases[] = {{1, 1, 0}, {1, 7, 0}, {3, 5000, 1}};
    CRecordingSocket* peer = Connect();
    ASSERT_NE(peer, nullptr);
    const int sizes[] = {1, 2, 3, 255, 256, 257, 1000, 4096, 8189, 8190};
    size_t expected = 0;
    unsigned n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxChunk);
        for (auto d : {CFaultProxy::kToServer, CFaultProxy::kToClient}) {
            proxy->SetChunking(d, c.minChunk, c.maxChunk);
            proxy->SetDelay(d, c.delayMs);
        }
        for (int size : sizes) {
            Bytes m = Numbered(n++, size);
            ASSERT_TRUE(client->Send(m.data(), size, 1));
            ASSERT_TRUE(peer->Send(m.data(), size, 1));
        }
        expected += std::size(sizes);
        ASSERT_TRUE(peer->WaitForMessages(expected));
        ASSERT_TRUE(client->WaitForMessages(expected));
    }
    for (CRecordingSocket* side : {peer, client.get()}) {
        auto messages = side->Messages();
        ASSERT_EQ(messages.size(), expected);
        for (size_t i = 0; i < expected; ++i) {
            EXPECT_EQ(messages[i].data, Numbered(static_cast<unsigned>(i),
                                                 sizes[i % std::size(sizes)]))
                << i;
        }
    }
}

// Datagrams through a lossy, duplicating proxy: exactly the ones it passed on arrive
// (twice for a duplicate), each one whole.
TEST_F(FaultProxyTest, DatagramsAreDroppedOrDuplicatedButNeverDamaged) {
    CRecordingSocket* peer = Connect();
    ASSERT_NE(peer, nullptr);
    proxy->SetDatagramFaults(0.25, 0.25);
    const unsigned kCount = 200;
    for (unsigned i = 0; i < kCount; ++i) {
        Bytes m = Numbered(i, 16 + static_cast<int>(i % 50));
        ASSERT_TRUE(client->Send(m.data(), static_cast<int>(m.size()), 2));
    }
    ASSERT_TRUE(proxy->WaitForDatagrams(kCount, kPeerWait));
    CFaultProxy::Counters counters = proxy->GetCounters();
    ASSERT_EQ(counters.datagrams + counters.dropped, kCount);
    EXPECT_GT(counters.dropped, 0);
    EXPECT_GT(counters.duplicated, 0);
    const size_t arriving = static_cast<size_t>(counters.datagrams + counters.duplicated);
    ASSERT_TRUE(peer->WaitForMessages(arriving));
    auto messages = peer->Messages();
    EXPECT_EQ(messages.size(), arriving);
    for (const auto& m : messages) {
        ASSERT_GE(m.data.size(), 4u);
        unsigned i = m.data[0] | m.data[1] << 8 | m.data[2] << 16 | m.data[3] << 24;
        ASSERT_LT(i, kCount);
        EXPECT_EQ(m.data, Numbered(i, 16 + static_cast<int>(i % 50)));
        EXPECT_EQ(m.flags, 2u);
    }
}

// A stall holds what comes after the allowed bytes until Resume; a reset reaches the
// client as a reset; stopping the proxy leaves none of its threads or descriptors.
TEST_F(FaultProxyTest, StallResumeResetAndStop) {
    const int fds = CountOpenDescriptors();
    const int threads = CountThreads();
    CRecordingSocket* peer = Connect();
    ASSERT_NE(peer, nullptr);
    proxy->StallAfter(CFaultProxy::kToClient, 2 + 10);  // one 10-byte frame, then hold
    Bytes first = Numbered(1, 10);
    Bytes second = Numbered(2, 10);
    ASSERT_TRUE(peer->Send(first.data(), 10, 1));
    ASSERT_TRUE(peer->Send(second.data(), 10, 1));
    ASSERT_TRUE(client->WaitForMessages(1));
    ASSERT_TRUE(proxy->WaitForHolding(CFaultProxy::kToClient, kPeerWait));
    EXPECT_EQ(client->Messages().size(), 1u);
    proxy->Resume(CFaultProxy::kToClient);
    ASSERT_TRUE(client->WaitForMessages(2));
    EXPECT_EQ(client->Messages()[1].data, second);

    proxy->ResetConnections();
    ASSERT_TRUE(client->WaitForReadErrors(1));
    EXPECT_EQ(client->ReadErrors()[0].error, static_cast<unsigned long>(WSAECONNRESET));

    client->Close();
    peer->Close();
    proxy->Stop();
    // The proxy's listener, its wake-up and its accepting thread were there at the start.
    EXPECT_TRUE(SettlesAtMost(CountOpenDescriptors, fds - 2)) << CountOpenDescriptors();
    EXPECT_TRUE(SettlesAtMost(CountThreads, threads - 1)) << CountThreads();
}

}  // namespace
