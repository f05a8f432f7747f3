#include "kxc/rpc/rpc_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "kxc/platform/thread.h"
#include "kxc/rpc/internal/reply_hand_over.h"
#include "kxc/sync/thread_block.h"

namespace {

constexpr DWORD kBoundMs = 10000;
constexpr auto kBound = std::chrono::milliseconds(kBoundMs);

std::unique_ptr<CZTPacket> MakeReply(unsigned long serial, long value) {
    auto packet = std::make_unique<CZTPacket>(CZTPacket::load);
    *packet << 100002ul << serial << value;
    packet->Rewind();
    return packet;
}

// Pushes a reply from another thread, as a receiving thread does.
std::future<bool> PushFromAnotherThread(unsigned long serial, long value) {
    return std::async(std::launch::async, [serial, value] {
        auto packet = MakeReply(serial, value);
        return RpcReplyQueuePush(*packet);
    });
}

// The serial and value of the calling thread's reply slot.
void ExpectReply(unsigned long serial, long value) {
    CZTPacket packet(CZTPacket::load);
    ASSERT_TRUE(RpcReplyQueuePop(packet));
    unsigned long id = 0, gotSerial = 0;
    long gotValue = 0;
    packet >> id >> gotSerial >> gotValue;
    EXPECT_EQ(gotSerial, serial);
    EXPECT_EQ(gotValue, value);
}

// Makes one call whose reply another thread pushes; checks that the reply reached the
// slot and returns what the wait returned.
bool CallAnswered(long value) {
    const unsigned long serial = RpcGetRequestSerial();
    auto pushed = PushFromAnotherThread(serial, value);
    const bool bReplied = RpcWaitForReply(serial, kBoundMs);
    ExpectReply(serial, value);
    EXPECT_TRUE(pushed.get());
    return bReplied;
}

bool Ready(std::future<bool>& f, std::chrono::milliseconds within) {
    return f.wait_for(within) == std::future_status::ready;
}

// Runs first in this program: serials count from 0 for the process.
TEST(RpcSerial, StartsAtZeroAndIsUniqueAcrossThreads) {
    EXPECT_EQ(RpcGetRequestSerial(), 0ul);
    EXPECT_EQ(RpcGetRequestSerial(), 1ul);

    constexpr int kThreads = 4, kDraws = 2000;
    std::vector<std::vector<unsigned long>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (auto& mine : drawn) {
        threads.emplace_back([&mine] {
            for (int i = 0; i < kDraws; ++i) {
                mine.push_back(RpcGetRequestSerial());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::set<unsigned long> all;
    for (auto& mine : drawn) {
        all.insert(mine.begin(), mine.end());
    }
    EXPECT_EQ(all.size(), size_t{kThreads * kDraws});
    EXPECT_EQ(*all.begin(), 2ul);
    EXPECT_EQ(*all.rbegin(), 1ul + kThreads * kDraws);
}

TEST(RpcThreadState, InitAndUninitPairUpAndAStrayStateIsTakenOver) {
    EXPECT_TRUE(RpcThreadInit());
    EXPECT_FALSE(RpcThreadInit());
    // A state registered under this thread's id but missing from its slot (a thread that
    // ended without RpcThreadUninit, and whose id came back) is taken over.
    CRpcCallState* pState = KXGetThreadBlock().m_pRpcCallState;
    KXGetThreadBlock().m_pRpcCallState = nullptr;
    EXPECT_FALSE(RpcThreadInit());
    EXPECT_EQ(KXGetThreadBlock().m_pRpcCallState, pState);
    EXPECT_TRUE(RpcThreadUninit());
    EXPECT_EQ(KXGetThreadBlock().m_pRpcCallState, nullptr);
    EXPECT_FALSE(RpcThreadUninit());
}

TEST(RpcThreadState, PerThreadValuesStartClearAndStayWithTheirThread) {
    RpcSetLastError(-3);
    RpcSetLastCalledSerial(12);
    EXPECT_TRUE(RpcSetEnableCommitException(true));
    std::thread other([] {
        EXPECT_EQ(RpcGetLastError(), 0);
        EXPECT_EQ(RpcGetLastCalledSerial(), 0ul);
        EXPECT_FALSE(RpcGetEnableCommitException());
        // No call state: the wait fails at once, and there is no reply to take.
        EXPECT_FALSE(RpcWaitForReply(5, INFINITE));
        EXPECT_EQ(RpcGetLastError(), -2);
        EXPECT_TRUE(RpcReplyCancelled());
        CZTPacket packet;
        packet << 1;
        EXPECT_FALSE(RpcReplyQueuePop(packet));
        EXPECT_EQ(packet.GetSize(), 4);
    });
    other.join();
    EXPECT_EQ(RpcGetLastError(), -3);
    EXPECT_EQ(RpcGetLastCalledSerial(), 12ul);
    EXPECT_TRUE(RpcGetEnableCommitException());
    RpcSetLastError(0);
    RpcSetLastCalledSerial(0);
    RpcSetEnableCommitException(false);
}

// The calling thread has a call state and a clear error for each test.
class RpcCall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RpcThreadInit());
        RpcSetLastError(0);
    }
    void TearDown() override {
        RpcSetReplyHandOverTimeOut(kRpcReplyHandOverMs);
        EXPECT_TRUE(RpcThreadUninit());
        RpcSetLastError(0);
    }
};

TEST_F(RpcCall, ReplyPushedBeforeTheWaitIsHeldUntilTheCallerWaits) {
    const unsigned long serial = RpcGetRequestSerial();
    auto pushed = PushFromAnotherThread(serial, 77);
    ASSERT_TRUE(RpcWaitForHeldReplies(1, kBoundMs));
    EXPECT_FALSE(Ready(pushed, std::chrono::milliseconds(0)));

    EXPECT_TRUE(RpcWaitForReply(serial, kBoundMs));
    EXPECT_TRUE(Ready(pushed, kBound));
    EXPECT_TRUE(pushed.get());
    EXPECT_FALSE(RpcReplyCancelled());
    ExpectReply(serial, 77);
    EXPECT_EQ(RpcGetLastError(), 0);
}

TEST_F(RpcCall, PushKeepsTheReadPositionOfThePacket) {
    const unsigned long serial = RpcGetRequestSerial();
    auto waiter = std::async(std::launch::async, [serial] {
        RpcThreadInit();
        const bool bReplied = RpcWaitForReply(serial, kBoundMs);
        RpcThreadUninit();
        return bReplied;
    });
    auto packet = MakeReply(serial, 5);
    unsigned long id = 0;
    *packet >> id;  // the receiver has read the method id already
    EXPECT_TRUE(RpcReplyQueuePush(*packet));
    EXPECT_EQ(packet->GetPoint(), 4);
    EXPECT_TRUE(Ready(waiter, kBound));
    EXPECT_TRUE(waiter.get());
}

TEST_F(RpcCall, TimeOutGivesMinusOneAndTheErrorSticksUntilCleared) {
    EXPECT_FALSE(RpcWaitForReply(RpcGetRequestSerial(), 0));
    EXPECT_EQ(RpcGetLastError(), -1);
    EXPECT_TRUE(RpcReplyCancelled());

    // The next reply does come, but the standing error still fails the wait.
    EXPECT_FALSE(CallAnswered(2));
    EXPECT_EQ(RpcGetLastError(), -1);

    RpcSetLastError(0);
    EXPECT_TRUE(CallAnswered(3));
}

TEST_F(RpcCall, LateReplyIsDroppedAtOnceAndNeverEndsTheNextCall) {
    RpcSetReplyHandOverTimeOut(10 * 60 * 1000);  // only dropping at once ends the push in time
    const unsigned long late = RpcGetRequestSerial();
    EXPECT_FALSE(RpcWaitForReply(late, 0));
    RpcSetLastError(0);

    auto pushedLate = PushFromAnotherThread(late, 1);
    ASSERT_TRUE(Ready(pushedLate, kBound));
    EXPECT_TRUE(pushedLate.get());

    EXPECT_TRUE(CallAnswered(2));
}

TEST_F(RpcCall, ReplyForASerialNobodyDrewIsDroppedAtOnce) {
    RpcSetReplyHandOverTimeOut(10 * 60 * 1000);  // only dropping at once ends the push in time
    auto pushed = PushFromAnotherThread(0xFFFFFF00ul, 1);
    ASSERT_TRUE(Ready(pushed, kBound));
    EXPECT_TRUE(pushed.get());
}

TEST_F(RpcCall, ReplyWhoseCallerNeverWaitsIsDroppedAfterTheHandOverTime) {
    RpcSetReplyHandOverTimeOut(20);
    auto pushed = PushFromAnotherThread(RpcGetRequestSerial(), 1);
    ASSERT_TRUE(Ready(pushed, kBound));
    EXPECT_TRUE(pushed.get());

    // A packet too short to carry a serial is dropped without waiting.
    CZTPacket stub(CZTPacket::load);
    stub << 100002ul;
    EXPECT_TRUE(RpcReplyQueuePush(stub));
}

TEST(RpcHandOver, HeldRepliesOfSeveralReceivingThreadsAllReachTheirCallers) {
    const unsigned long a = RpcGetRequestSerial();
    const unsigned long b = RpcGetRequestSerial();
    auto pushedA = PushFromAnotherThread(a, 10);
    auto pushedB = PushFromAnotherThread(b, 20);
    ASSERT_TRUE(RpcWaitForHeldReplies(2, kBoundMs));

    auto call = [](unsigned long serial, long value) {
        return std::async(std::launch::async, [serial, value] {
            RpcThreadInit();
            const bool bReplied = RpcWaitForReply(serial, kBoundMs);
            ExpectReply(serial, value);
            RpcThreadUninit();
            return bReplied;
        });
    };
    auto callB = call(b, 20);
    auto callA = call(a, 10);
    EXPECT_TRUE(callA.get());
    EXPECT_TRUE(callB.get());
    EXPECT_TRUE(pushedA.get());
    EXPECT_TRUE(pushedB.get());
}

// A thread that makes one call and reports how it ended.
struct Caller {
    struct Outcome {
        bool bReplied;
        long error;
        bool bCancelled;
    };

    explicit Caller(unsigned long serial)
        : outcome(std::async(std::launch::async, [this, serial] {
              RpcThreadInit();
              threadId.set_value(GetCurrentThreadId());
              Outcome o;
              o.bReplied = RpcWaitForReply(serial, kBoundMs);
              o.error = RpcGetLastError();
              o.bCancelled = RpcReplyCancelled();
              RpcThreadUninit();
              return o;
          })) {}

    std::promise<DWORD> threadId;
    std::future<Outcome> outcome;
};

TEST(RpcCancel, CancelAllWakesEveryWaitingCallWithMinusTwo) {
    EXPECT_EQ(RpcCancelAllBlockedCall(), 0);

    Caller first(RpcGetRequestSerial());
    Caller second(RpcGetRequestSerial());
    ASSERT_TRUE(RpcWaitForWaitingCalls(2, kBoundMs));
    EXPECT_EQ(RpcCancelAllBlockedCall(), 2);
    for (Caller* c : {&first, &second}) {
        Caller::Outcome o = c->outcome.get();
        EXPECT_FALSE(o.bReplied);
        EXPECT_EQ(o.error, -2);
        EXPECT_TRUE(o.bCancelled);
    }
}

// A caller that has sent its request but not begun to wait when every call is cancelled
// (its connection was lost in between) ends at once when it begins; a later call does not.
TEST_F(RpcCall, CancelAllAlsoEndsACallThatHasNotBegunToWait) {
    const unsigned long serial = RpcGetRequestSerial();
    EXPECT_EQ(RpcCancelAllBlockedCall(), 0);
    EXPECT_FALSE(RpcWaitForReply(serial, kBoundMs));
    EXPECT_EQ(RpcGetLastError(), -2);
    EXPECT_TRUE(RpcReplyCancelled());

    RpcSetLastError(0);
    EXPECT_FALSE(RpcWaitForReply(RpcGetRequestSerial(), 0));
    EXPECT_EQ(RpcGetLastError(), -1);
}

TEST(RpcCancel, CancelOneByThreadIdAndDropItsLateReply) {
    RpcSetReplyHandOverTimeOut(10 * 60 * 1000);
    const unsigned long serial = RpcGetRequestSerial();
    Caller caller(serial);
    const DWORD dwThreadId = caller.threadId.get_future().get();
    ASSERT_TRUE(RpcWaitForWaitingCalls(1, kBoundMs));

    EXPECT_FALSE(RpcCancelBlockedCall(dwThreadId + 1));  // no such thread registered
    EXPECT_TRUE(RpcCancelBlockedCall(dwThreadId));
    Caller::Outcome o = caller.outcome.get();
    EXPECT_FALSE(o.bReplied);
    EXPECT_EQ(o.error, -2);

    auto pushedLate = PushFromAnotherThread(serial, 1);
    EXPECT_TRUE(Ready(pushedLate, kBound));
    RpcSetReplyHandOverTimeOut(kRpcReplyHandOverMs);
}

}  // namespace
