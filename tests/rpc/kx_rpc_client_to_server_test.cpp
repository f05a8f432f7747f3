/*
 * Tests the client-to-server RPC stub over a loopback transport. The fixture gives the calling
 * thread a call state and, after each test, restores the reply time-out, the commit-exception
 * switch, the last error and packet type checking. MutualInitialize is driven while a
 * BoundedThread acts as the server: it waits for the request and answers it. Failures are checked
 * in both returning and throwing modes, and sent bytes are compared with Golden, which takes the
 * type-checking flag and the expected pieces.
 */
#include "kxc/rpc/kx_rpc_client_to_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kxc/rpc/kx_rpc_server_to_client.h"
#include "kxc/rpc/rpc_exception.h"
#include "kxc/rpc/rpc_method_ids.h"
#include "kxc/rpc/rpc_state.h"
#include "tests/rpc/rpc_test_transport.h"
#include "tests/support/bounded_thread.h"
#include "tests/support/vtable_slot.h"

namespace {

using std::chrono::seconds;
using Bytes = std::vector<unsigned char>;

class RpcClientToServer : public ::testing::Test {
protected:
    void SetUp() override {
        // RpcThreadInit returns true when it creates this thread's call state. MutualInitialize
        // waits on that state, and without one a wait fails at once with -2.
        ASSERT_TRUE(RpcThreadInit());
        // Saved so that TearDown can undo the 0 or INFINITE values the tests store in this shared
        // setting.
        m_dwSavedTimeOut = RpcReplyTimeOut.load();
    }
    void TearDown() override {
        RpcReplyTimeOut = m_dwSavedTimeOut;
        RpcSetEnableCommitException(false);
        RpcSetLastError(0);
        CZTPacket::SetCheckType(false);
        RpcThreadUninit();
    }
    DWORD m_dwSavedTimeOut = INFINITE;
    LoopbackTransport m_client;
};

// Pins the order of the stub's virtual functions, with the transport's ProcessClientReceive
// override in slot 4 between the LatencySign pair and Request. Reordering the declarations fails
// here.
TEST(RpcInterfaceSlots, ClientToServerSlotsInOrder) {
    using C = CKXRpcClientToServer;
    EXPECT_EQ(VirtualSlot(&C::MutualInitialize), 0);
    EXPECT_EQ(VirtualSlot(&C::CancelRequest_MutualInitialize), 1);
    EXPECT_EQ(VirtualSlot(&C::LatencySign), 2);
    EXPECT_EQ(VirtualSlot(&C::CancelRequest_LatencySign), 3);
    EXPECT_EQ(VirtualSlot(&LoopbackTransport::ProcessClientReceive), 4);
    EXPECT_EQ(VirtualSlot(&C::Request), 5);
    EXPECT_EQ(VirtualSlot(&C::CancelRequest), 6);
}

// The request goes out byte for byte with flags 1; another thread answers it, and the
// reply's result and serial come back. A reply may carry 100002 or 0.
TEST_F(RpcClientToServer, MutualInitializeIsAnsweredFromAnotherThread) {
    struct Case {
        const char* name;
        bool bCheck;
        DWORD dwReplyId;
        bool bAsync;
    };
    // Each reply id is paired once with checking off and once with checking on, and bAsync
    // alternates so both send modes are covered.
    const Case cases[] = {
        {"plain, reply 100002", false, k_dwRpcMutualInitializeReply, false},
        {"plain, reply 0", false, k_dwRpcAnyReply, true},
        {"type checking, reply 100002", true, k_dwRpcMutualInitializeReply, true},
        {"type checking, reply 0", true, k_dwRpcAnyReply, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZTPacket::SetCheckType(c.bCheck);
        // Each draw advances the counter, so the call's own serial is one past this draw. A draw
        // of 40 means the request carries 41.
        const unsigned long dwSerial = RpcGetRequestSerial() + 1;

        // Stands in for the server: it takes the queued request and pushes a reply with the case's
        // reply id and a marker result.
        BoundedThread server([&] {
            SentPacket request;
            ASSERT_TRUE(m_client.WaitForRequest(request));
            m_client.AnswerMutualInitialize(request, c.dwReplyId, 0xCAFEF00D);
        });
        unsigned long result = 0;
        EXPECT_EQ(m_client.MutualInitialize(11, 22, ZTVERSIONINFO(1, 2, 0x0304), 0xA1B2C3D4, result,
                                            c.bAsync),
                  0);
        // The join is bounded, so a call that never sends makes the test fail instead of hanging
        // the suite.
        ASSERT_TRUE(server.JoinFor(seconds(10)));

        EXPECT_EQ(result, 0xCAFEF00Du);
        EXPECT_EQ(RpcGetLastCalledSerial(), dwSerial);
        SentPacket sent = m_client.LastRequest();
        EXPECT_EQ(sent.dwFirst, 11u);
        EXPECT_EQ(sent.dwSecond, 22u);
        EXPECT_EQ(sent.dwFlags, 1u);
        EXPECT_EQ(sent.bAsync, c.bAsync);
        // The ends 11 and 22 travel as transport arguments, not in the payload. ZTVERSIONINFO(1,
        // 2, 0x0304) is written as the bytes 1 and 2, then 0x0304 low byte first as 0x04, 0x03,
        // followed by the last argument.
        EXPECT_EQ(sent.bytes, Golden(c.bCheck, {Le32(k_dwRpcMutualInitialize),
                                                Le32(dwSerial),
                                                {1},
                                                {2},
                                                {0x04, 0x03},
                                                Le32(0xA1B2C3D4)}));
    }
}

TEST_F(RpcClientToServer, LatencySignSendsOnTheDatagramChannelWithoutWaiting) {
    for (bool check : {false, true}) {
        SCOPED_TRACE(check ? "type checking on" : "type checking off");
        CZTPacket::SetCheckType(check);
        RpcReplyTimeOut = INFINITE;  // a wait would never end: LatencySign must not wait
        const unsigned long dwSerial = RpcGetRequestSerial() + 1;
        EXPECT_EQ(m_client.LatencySign(5, 6, true), 0);
        EXPECT_EQ(RpcGetLastCalledSerial(), dwSerial);
        SentPacket sent = m_client.LastRequest();
        EXPECT_EQ(sent.dwFirst, 5u);
        EXPECT_EQ(sent.dwSecond, 6u);
        EXPECT_EQ(sent.dwFlags, 2u);
        EXPECT_TRUE(sent.bAsync);
        // Only the method id and the serial are in the payload; 5 and 6 go as the transport ends.
        EXPECT_EQ(sent.bytes, Golden(check, {Le32(k_dwRpcLatencySign), Le32(dwSerial)}));
    }
}

// Each failure gives its code, or throws it while the commit-exception switch is on, and
// leaves the last called serial and the result alone.
TEST_F(RpcClientToServer, FailuresReturnOrThrowTheirCode) {
    enum Failure { kSendFails, kTimesOut, kCancelled };
    struct Case {
        const char* name;
        Failure failure;
        long lCode;
    };
    const Case cases[] = {
        {"send failure", kSendFails, -3},
        {"time-out", kTimesOut, -1},
        {"cancel", kCancelled, -2},
    };
    for (const Case& c : cases) {
        for (bool bThrow : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bThrow ? ", throwing" : ", returning"));
            RpcSetLastError(0);
            RpcSetEnableCommitException(bThrow);
            RpcSetLastCalledSerial(12345);
            // Only the send-failure case makes the transport refuse the send. The other two send
            // successfully and then fail in the wait.
            m_client.SetRequestResult(c.failure != kSendFails);
            // A zero time-out ends the wait at once. INFINITE leaves the cancel, or the send
            // failure, as the only way out.
            RpcReplyTimeOut = c.failure == kTimesOut ? 0 : INFINITE;

            // The cancel comes from another thread once the call waits.
            BoundedThread canceller([&] {
                if (c.failure == kCancelled) {
                    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
                    // RpcCancelAllBlockedCall returns how many waiting calls it woke, so the loop
                    // retries until the call has begun to wait, for at most 10 seconds.
                    while (RpcCancelAllBlockedCall() == 0 &&
                           std::chrono::steady_clock::now() < deadline) {
                        std::this_thread::yield();
                    }
                }
            });
            unsigned long result = 77;
            long lResult = 0;
            // In throwing mode the stub throws a CRpcException by pointer; the catch takes its
            // code and releases the exception with Delete.
            try {
                lResult = m_client.MutualInitialize(1, 2, ZTVERSIONINFO(), 0, result, false);
                EXPECT_FALSE(bThrow) << "expected a CRpcException";
            } catch (CRpcException* e) {
                EXPECT_TRUE(bThrow);
                lResult = e->m_lError;
                e->Delete();
            }
            ASSERT_TRUE(canceller.JoinFor(seconds(10)));
            EXPECT_EQ(lResult, c.lCode);
            EXPECT_EQ(result, 77u);
            EXPECT_EQ(RpcGetLastCalledSerial(), 12345u);
        }
    }
    m_client.SetRequestResult(true);
}

TEST_F(RpcClientToServer, LatencySignSendFailure) {
    m_client.SetRequestResult(false);
    RpcSetLastCalledSerial(9);
    EXPECT_EQ(m_client.LatencySign(1, 2, false), -3);
    EXPECT_EQ(RpcGetLastCalledSerial(), 9u);

    RpcSetEnableCommitException(true);
    try {
        m_client.LatencySign(1, 2, false);
        ADD_FAILURE() << "expected a CRpcException";
    } catch (CRpcException* e) {
        EXPECT_EQ(e->m_lError, -3);
        e->Delete();
    }
}

// The stub passes the ends, its own method id and the count to the transport, and returns the
// transport's result unchanged.
TEST_F(RpcClientToServer, CancelRequestsNameTheCallAndTheMethod) {
    m_client.SetCancelResult(4);
    EXPECT_EQ(m_client.CancelRequest_MutualInitialize(3, 4, 10), 4);
    EXPECT_EQ(m_client.LastCancel().dwFirst, 3u);
    EXPECT_EQ(m_client.LastCancel().dwSecond, 4u);
    EXPECT_EQ(m_client.LastCancel().dwMethodId, k_dwRpcMutualInitialize);
    EXPECT_EQ(m_client.LastCancel().nCount, 10);

    m_client.SetCancelResult(0);
    EXPECT_EQ(m_client.CancelRequest_LatencySign(5, 6, 1), 0);
    EXPECT_EQ(m_client.LastCancel().dwMethodId, k_dwRpcLatencySign);
    EXPECT_EQ(m_client.LastCancel().nCount, 1);
    EXPECT_EQ(m_client.RequestCount(), 0) << "cancelling sends nothing";
}

// Only replies are taken in: every other method id is left to the caller.
TEST_F(RpcClientToServer, ClientReceiveLeavesOtherMethodsAlone) {
    for (DWORD dwMethod :
         {k_dwRpcMutualInitialize, k_dwRpcLatencySign, k_dwRpcDummyFunc, k_dwRpcSetLatency, 42u}) {
        SCOPED_TRACE(dwMethod);
        CZTPacket packet(CZTPacket::load);
        // The method id comes first, as ProcessClientReceive reads it.
        packet << static_cast<unsigned long>(dwMethod) << 1ul << 2ul;
        EXPECT_FALSE(m_client.ProcessClientReceive(0, 0, packet));
    }
}

}  // namespace
