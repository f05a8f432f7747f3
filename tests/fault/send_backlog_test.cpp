// A peer that stops reading while the host keeps queueing: the send queue stays within its
// limits, AsyncSend refuses with WSAENOBUFS, and once the peer reads again every message
// that was accepted arrives in order and sending goes on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "kxc/socket/kx_socket.h"
#include "tests/support/bounded_thread.h"
#include "tests/support/socket_peers.h"

namespace {

// A message numbered n: n in its first four bytes, the rest a pattern of n.
std::vector<unsigned char> Numbered(uint32_t n, int size) {
    std::vector<unsigned char> data(static_cast<size_t>(size), static_cast<unsigned char>(n));
    std::memcpy(data.data(), &n, sizeof n);
    return data;
}

class SendBacklogTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CKXSocket::StartUp()); }
    void TearDown() override {
        client->Close();
        CKXSocket::CleanUp();
    }
    CRawServer server{CRawServer::kNormal};
    std::unique_ptr<CKXSocket> client = std::make_unique<CKXSocket>();
};

TEST_F(SendBacklogTest, QueueStopsAtItsLimitAndResumesWhenThePeerReads) {
    ASSERT_TRUE(client->Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(server.Finish());
    int maxItems = 0;
    int maxBytes = 0;
    client->GetAsyncSendQueueLimit(maxItems, maxBytes);

    // The peer reads nothing. The host offers 160 MB, far more than the kernel's buffers
    // and the queue can hold, retrying each refused message: without a limit the queue
    // would take it all.
    constexpr int kSize = CKXSocket::kMaxMessage;
    constexpr int kAttempts = 20000;
    uint32_t accepted = 0;
    int refusals = 0;
    int peakItems = 0;
    int peakBytes = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (client->AsyncSend(Numbered(accepted, kSize).data(), kSize, 1, 0, 0)) {
            ++accepted;
        } else {
            ASSERT_EQ(WSAGetLastError(), WSAENOBUFS);
            ++refusals;
        }
        int items = 0;
        int bytes = 0;
        client->GetAsyncSendQueued(SOCKTYPE_TCP, items, bytes);
        peakItems = std::max(peakItems, items);
        peakBytes = std::max(peakBytes, bytes);
    }
    EXPECT_GT(refusals, 0);
    EXPECT_LE(peakItems, maxItems);
    EXPECT_LE(peakBytes, maxBytes);
    EXPECT_GT(peakBytes, maxBytes - kSize);  // it did fill up to the limit
    RecordProperty("accepted_bytes", static_cast<int>(accepted) * kSize);
    RecordProperty("peak_queued_bytes", peakBytes);
    // Still refused while the peer does not read.
    EXPECT_FALSE(client->AsyncSend(Numbered(accepted, kSize).data(), kSize, 1, 0, 0));

    // The peer reads again: everything accepted arrives, in order and whole. Once it has,
    // the queue is empty and takes messages again, and those arrive too.
    constexpr uint32_t kAfter = 16;
    std::promise<void> drained;
    bool bAllRead = false;
    BoundedThread reader([&] {
        std::vector<unsigned char> payload(kSize);
        for (uint32_t n = 0; n < accepted + kAfter; ++n) {
            unsigned char header[2];
            if (!RawRecvAll(server.Stream(), header, 2) || (header[0] | header[1] << 8) != kSize ||
                !RawRecvAll(server.Stream(), payload.data(), kSize) ||
                payload != Numbered(n, kSize)) {
                ADD_FAILURE() << "message " << n << " lost or damaged";
                drained.set_value();
                return;
            }
            if (n + 1 == accepted) {
                drained.set_value();
            }
        }
        bAllRead = true;
    });
    ASSERT_EQ(drained.get_future().wait_for(kPeerWait), std::future_status::ready);
    for (uint32_t n = accepted; n < accepted + kAfter; ++n) {
        ASSERT_TRUE(client->AsyncSend(Numbered(n, kSize).data(), kSize, 1, 0, 0));
    }
    ASSERT_TRUE(reader.JoinFor(std::chrono::seconds(30)));
    EXPECT_TRUE(bAllRead);
}

}  // namespace
