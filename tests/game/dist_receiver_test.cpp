/*
 * Tests CDistReceiver, which queues copies of the blocks an attached CDistributor hands it and
 * returns them oldest first through Receive. Receive waits up to a time-out for a copy and copies
 * at most the buffer size, dropping the rest. It returns 0 when the wait ends empty or through
 * CancelReceive. SetDistributor moves the receiver between distributors and clears a pending
 * cancel whenever it changes anything; copies already queued survive the move.
 */
#include "kxc/game/dist_receiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "kxc/game/distributor.h"
#include "tests/support/bounded_thread.h"

namespace {

using std::chrono::seconds;

// Lets tests see whether a cancel is pending (looking consumes it).
class ProbeReceiver : public CDistReceiver {
public:
    using CDistReceiver::CDistReceiver;
    // Lock with a time-out of 0 polls the cancel event without waiting; true means a cancel was
    // pending.
    bool TakePendingCancel() {
        CSingleLock lock(&m_evCancel);
        return lock.Lock(0) != FALSE;
    }
};

// Fills n bytes counting up from first, so memcmp can tell blocks apart.
std::vector<unsigned char> Block(int n, unsigned char first) {
    std::vector<unsigned char> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        v[static_cast<size_t>(i)] = static_cast<unsigned char>(first + i);
    }
    return v;
}

TEST(DistReceiver, ReceiveMovesTheOldestCopyCutToTheBuffer) {
    CDistributor dist;
    CDistReceiver rx(&dist);
    auto big = Block(100, 1);
    auto small = Block(3, 200);
    dist.Distribute(big.data(), 100, 7);
    dist.Distribute(small.data(), 3, 8);
    EXPECT_EQ(rx.GetReceivedAmount(), 2);

    unsigned char buf[16] = {};
    unsigned long param = 0;
    EXPECT_EQ(rx.Receive(buf, 10, param, 0), 10);  // the 90 bytes beyond are lost
    EXPECT_EQ(std::memcmp(buf, big.data(), 10), 0);
    // The byte after the ten copied bytes stays 0, so Receive writes no terminator.
    EXPECT_EQ(buf[10], 0);
    EXPECT_EQ(param, 7u);
    EXPECT_EQ(rx.GetReceivedAmount(), 1);

    EXPECT_EQ(rx.Receive(buf, sizeof buf, param, 0), 3);
    EXPECT_EQ(std::memcmp(buf, small.data(), 3), 0);
    EXPECT_EQ(param, 8u);

    // Empty now: time-out 0 returns at once and leaves dwParam alone.
    param = 99;
    EXPECT_EQ(rx.Receive(buf, sizeof buf, param, 0), 0);
    EXPECT_EQ(param, 99u);
}

TEST(DistReceiver, NegativeBufferSizeTakesTheCopyAndWritesNothing) {
    CDistributor dist;
    CDistReceiver rx(&dist);
    auto block = Block(4, 1);
    dist.Distribute(block.data(), 4, 1);
    unsigned char guard = 0xAA;
    unsigned long param = 0;
    EXPECT_EQ(rx.Receive(&guard, -5, param, 0), 0);
    EXPECT_EQ(guard, 0xAA);
    EXPECT_EQ(rx.GetReceivedAmount(), 0);
}

TEST(DistReceiver, CancelEndsAnInfiniteReceive) {
    CDistReceiver rx;
    int got = -1;
    BoundedThread waiter([&] {
        unsigned char buf[4];
        unsigned long param = 0;
        got = rx.Receive(buf, sizeof buf, param, INFINITE);
    });
    rx.CancelReceive();  // before or during the wait: either way it ends it
    // JoinFor limits the wait to 10 seconds, so a lost cancel fails the test instead of hanging
    // it.
    ASSERT_TRUE(waiter.JoinFor(seconds(10)));
    EXPECT_EQ(got, 0);
}

// A queued copy beats a pending cancel; the cancel stays pending and ends the next wait.
TEST(DistReceiver, QueuedCopyWinsOverCancel) {
    CDistributor dist;
    CDistReceiver rx(&dist);
    auto block = Block(5, 1);
    dist.Distribute(block.data(), 5, 3);
    rx.CancelReceive();

    unsigned char buf[8];
    unsigned long param = 0;
    // INFINITE does not block here, because a copy is already queued.
    EXPECT_EQ(rx.Receive(buf, sizeof buf, param, INFINITE), 5);
    int second = -1;
    // The queue is now empty, so only the still-pending cancel can end this wait.
    BoundedThread waiter([&] { second = rx.Receive(buf, sizeof buf, param, INFINITE); });
    ASSERT_TRUE(waiter.JoinFor(seconds(10)));
    EXPECT_EQ(second, 0);
}

TEST(DistReceiver, SetDistributorAttachesDetachesAndClearsPendingCancel) {
    CDistributor first, second;
    ProbeReceiver rx(&first);
    auto block = Block(2, 1);

    EXPECT_EQ(rx.SetDistributor(&first), &first);  // already attached: nothing changes
    rx.CancelReceive();
    EXPECT_EQ(rx.SetDistributor(&first), &first);
    EXPECT_TRUE(rx.TakePendingCancel()) << "a no-op SetDistributor keeps the cancel";

    first.Distribute(block.data(), 2, 1);
    rx.CancelReceive();
    // Switching returns the previous distributor and clears the cancel queued just before.
    EXPECT_EQ(rx.SetDistributor(&second), &first);
    EXPECT_FALSE(rx.TakePendingCancel());
    first.Distribute(block.data(), 2, 2);  // no longer attached there
    second.Distribute(block.data(), 2, 3);
    // Blocks 1 and 3 are queued; block 2 went to the old distributor after the receiver left it.
    EXPECT_EQ(rx.GetReceivedAmount(), 2);

    rx.CancelReceive();
    // Detaching with nullptr also counts as a change, so it clears the cancel too.
    EXPECT_EQ(rx.SetDistributor(nullptr), &second);
    EXPECT_FALSE(rx.TakePendingCancel());
    second.Distribute(block.data(), 2, 4);

    // Copies queued before the detach are still there, in order.
    unsigned char buf[2];
    unsigned long param = 0;
    EXPECT_EQ(rx.Receive(buf, 2, param, 0), 2);
    EXPECT_EQ(param, 1u);
    EXPECT_EQ(rx.Receive(buf, 2, param, 0), 2);
    EXPECT_EQ(param, 3u);
    EXPECT_EQ(rx.GetReceivedAmount(), 0);
}

}  // namespace
