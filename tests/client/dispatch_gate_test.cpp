// The dispatch queue's bound: datagrams are dropped when it is full, the stream waits for
// room, a waiting call lets the stream read on up to twice the limit, Stop frees a waiter.

#include "kxc/client/dispatch_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "kxc/platform/thread.h"
#include "kxc/rpc/rpc_state.h"
#include "tests/support/bounded_thread.h"

namespace {

constexpr DWORD kWaitMs = 10000;

class DispatchGateTest : public testing::Test {
protected:
    // Takes one message out of the queue, as the dispatch thread does.
    void TakeOne() {
        unsigned char buffer[8];
        unsigned long dwFlags = 0;
        ASSERT_EQ(1, receiver.Receive(buffer, sizeof buffer, dwFlags, 0));
        gate.Taken();
    }
    bool Pass(bool bWait) { return gate.Pass(&m_byte, 1, bWait ? 1 : 2, bWait); }

    // By pointer: their destructors may throw, the fixture's may not.
    std::unique_ptr<CDistributor> m_pDistributor = std::make_unique<CDistributor>();
    std::unique_ptr<CDistReceiver> m_pReceiver = std::make_unique<CDistReceiver>(m_pDistributor.get());
    CDispatchGate gate{*m_pDistributor, *m_pReceiver};
    CDistReceiver& receiver = *m_pReceiver;
    unsigned char m_byte = 'm';
};

TEST_F(DispatchGateTest, DatagramsAreDroppedWhenTheQueueIsFull) {
    EXPECT_EQ(CDispatchGate::k_nDefaultLimit, gate.GetLimit());
    gate.SetLimit(0);
    EXPECT_EQ(1, gate.GetLimit());
    gate.SetLimit(3);
    int nPassed = 0;
    for (int i = 0; i < 5; ++i) {
        nPassed += Pass(false) ? 1 : 0;
    }
    EXPECT_EQ(3, nPassed);
    EXPECT_EQ(2u, gate.GetDropped());
    EXPECT_EQ(3, receiver.GetReceivedAmount());
    TakeOne();
    EXPECT_TRUE(Pass(false));
    gate.Stop();
    TakeOne();
    EXPECT_FALSE(Pass(false));  // stopped: nothing more reaches the queue
    EXPECT_EQ(3u, gate.GetDropped());
}

TEST_F(DispatchGateTest, StreamWaitsForRoomAndStopEndsTheWait) {
    gate.SetLimit(2);
    ASSERT_TRUE(Pass(true));
    ASSERT_TRUE(Pass(true));
    std::atomic<bool> bPassed{false};
    {
        BoundedThread receive([&] { bPassed = Pass(true); });
        ASSERT_TRUE(gate.WaitUntilHeldBack(2, kWaitMs));
        EXPECT_EQ(2, receiver.GetReceivedAmount());
        TakeOne();
        ASSERT_TRUE(receive.JoinFor(std::chrono::milliseconds(kWaitMs)));
        EXPECT_TRUE(bPassed.load());
        EXPECT_EQ(2, receiver.GetReceivedAmount());
    }
    BoundedThread receive([&] { bPassed = Pass(true); });
    ASSERT_TRUE(gate.WaitUntilHeldBack(2, kWaitMs));
    gate.Stop();
    ASSERT_TRUE(receive.JoinFor(std::chrono::milliseconds(kWaitMs)));
    EXPECT_FALSE(bPassed.load());
    EXPECT_EQ(2, receiver.GetReceivedAmount());
    gate.Restart();
    TakeOne();
    EXPECT_TRUE(Pass(true));
}

// A thread that begins to wait for a reply frees a held stream at once, up to twice the
// limit: the reply may lie behind messages that do not fit.
TEST_F(DispatchGateTest, AWaitingCallLetsTheStreamReadOnUpToTwiceTheLimit) {
    gate.SetLimit(2);
    ASSERT_TRUE(Pass(true));
    ASSERT_TRUE(Pass(true));
    std::atomic<int> nPassed{0};
    BoundedThread receive([&] {
        for (int i = 0; i < 3; ++i) {
            nPassed += Pass(true) ? 1 : 0;
        }
    });
    ASSERT_TRUE(gate.WaitUntilHeldBack(2, kWaitMs));
    EXPECT_EQ(0, nPassed.load());

    RpcThreadInit();
    RpcSetLastError(0);
    const unsigned long dwSerial = RpcGetRequestSerial();
    const DWORD dwCaller = GetCurrentThreadId();
    BoundedThread canceller([&] {
        // The third message must wait again, with the queue at twice the limit.
        if (gate.WaitUntilHeldBack(4, kWaitMs)) {
            RpcCancelBlockedCall(dwCaller);
        }
    });
    EXPECT_FALSE(RpcWaitForReply(dwSerial, kWaitMs));
    EXPECT_EQ(-2, RpcGetLastError());  // cancelled, not timed out
    ASSERT_TRUE(canceller.JoinFor(std::chrono::milliseconds(kWaitMs)));
    EXPECT_EQ(2, nPassed.load());
    EXPECT_EQ(4, receiver.GetReceivedAmount());
    RpcSetLastError(0);
    RpcThreadUninit();

    // With no call waiting, room below the limit is needed again.
    TakeOne();
    TakeOne();
    EXPECT_EQ(2, nPassed.load());
    TakeOne();
    ASSERT_TRUE(receive.JoinFor(std::chrono::milliseconds(kWaitMs)));
    EXPECT_EQ(3, nPassed.load());
}

}  // namespace
