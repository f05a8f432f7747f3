/*
 * Tests the server-to-client dispatch. Receive loads golden bytes into a packet and passes it to
 * ProcessServerReceive, which reads the method id and calls the matching handler. The loopback
 * transport records each handler call in m_handlerCalls and each reply sent in m_replies.
 */
#include "kxc/rpc/kx_rpc_server_to_client.h"

#include <gtest/gtest.h>

#include "kxc/rpc/rpc_exception.h"
#include "kxc/rpc/rpc_method_ids.h"
#include "kxc/rpc/rpc_state.h"
#include "tests/rpc/rpc_test_transport.h"
#include "tests/support/vtable_slot.h"

namespace {

class RpcServerToClient : public ::testing::Test {
protected:
    void TearDown() override {
        RpcSetEnableCommitException(false);
        CZTPacket::SetCheckType(false);
    }
    // Feeds golden bytes in as a received packet.
    bool Receive(const Bytes& bytes, unsigned long first = 3, unsigned long second = 4) {
        CZTPacket packet(CZTPacket::load);
        packet.Assign(bytes.data(), static_cast<int>(bytes.size()));
        return m_client.ProcessServerReceive(first, second, packet);
    }
    LoopbackTransport m_client;
};

TEST(RpcInterfaceSlots, ServerToClientSlotsInOrder) {
    using S = CKXRpcServerToClient;
    EXPECT_EQ(VirtualSlot(&S::DummyFunc), 0);
    EXPECT_EQ(VirtualSlot(&S::SetLatency), 1);
    EXPECT_EQ(VirtualSlot(&LoopbackTransport::ProcessServerReceive), 2);
    EXPECT_EQ(VirtualSlot(&S::Reply), 3);
}

// DummyFunc: the handler gets the argument with result 0; the reply carries the request's
// serial and the handler's result, and goes out with the two ends exchanged.
TEST_F(RpcServerToClient, DummyFuncIsAnsweredWithTheRequestsSerial) {
    for (bool check : {false, true}) {
        SCOPED_TRACE(check ? "type checking on" : "type checking off");
        CZTPacket::SetCheckType(check);
        m_client.m_handlerCalls.clear();
        m_client.m_replies.clear();
        // A non-zero handler result shows that the reply carries the handler's value rather than
        // the initial 0.
        m_client.m_nDummyResult = -7;

        // The serial 0x01020304 and the argument -300, stored as an unsigned 32-bit value, follow
        // the method id.
        ASSERT_TRUE(Receive(Golden(check, {Le32(k_dwRpcDummyFunc), Le32(0x01020304),
                                           Le32(static_cast<unsigned long>(-300))}),
                            3, 4));
        ASSERT_EQ(m_client.m_handlerCalls.size(), 1u);
        const SentPacket& call = m_client.m_handlerCalls[0];
        EXPECT_FALSE(call.bAsync);
        EXPECT_EQ(call.dwFirst, 3u);
        EXPECT_EQ(call.dwSecond, 4u);
        // The recorded call keeps the argument in dwFlags; cast back to int, it gives -300 again.
        EXPECT_EQ(static_cast<int>(call.dwFlags), -300);
        EXPECT_EQ(call.bytes, Le32(0));  // result starts at 0

        ASSERT_EQ(m_client.m_replies.size(), 1u);
        const SentPacket& reply = m_client.m_replies[0];
        EXPECT_EQ(reply.dwFirst, 4u);
        EXPECT_EQ(reply.dwSecond, 3u);
        EXPECT_EQ(reply.bytes, Golden(check, {Le32(k_dwRpcDummyFuncReply), Le32(0x01020304),
                                              Le32(static_cast<unsigned long>(-7))}));
    }
}

// SetLatency is dispatched as an async handler call; its second argument, 250, shows up in
// dwFlags.
TEST_F(RpcServerToClient, SetLatencyCallsTheHandlerAndSendsNothing) {
    for (bool check : {false, true}) {
        SCOPED_TRACE(check ? "type checking on" : "type checking off");
        CZTPacket::SetCheckType(check);
        m_client.m_handlerCalls.clear();
        ASSERT_TRUE(Receive(Golden(check, {Le32(k_dwRpcSetLatency), Le32(17), Le32(250)})));
        ASSERT_EQ(m_client.m_handlerCalls.size(), 1u);
        EXPECT_TRUE(m_client.m_handlerCalls[0].bAsync);
        EXPECT_EQ(m_client.m_handlerCalls[0].dwFlags, 250u);
        EXPECT_TRUE(m_client.m_replies.empty());
    }
}

TEST_F(RpcServerToClient, OtherMethodsAreNotTaken) {
    // Reply ids, a client-to-server request id and the unknown id 5 all return false, and no
    // handler runs.
    for (DWORD dwMethod : {k_dwRpcDummyFuncReply, k_dwRpcMutualInitialize,
                           k_dwRpcMutualInitializeReply, k_dwRpcAnyReply, 5u}) {
        SCOPED_TRACE(dwMethod);
        EXPECT_FALSE(Receive(Golden(false, {Le32(dwMethod), Le32(1), Le32(2)})));
    }
    EXPECT_TRUE(m_client.m_handlerCalls.empty());
    EXPECT_TRUE(m_client.m_replies.empty());
}

// A reply that cannot be sent is reported only through the exception switch.
TEST_F(RpcServerToClient, FailedReplyThrowsOnlyWithTheSwitchOn) {
    // With the reply send failing and the switch off, the packet still counts as taken.
    m_client.m_bReplyOk = false;
    const Bytes request = Golden(false, {Le32(k_dwRpcDummyFunc), Le32(1), Le32(2)});
    EXPECT_TRUE(Receive(request));

    RpcSetEnableCommitException(true);
    try {
        Receive(request);
        ADD_FAILURE() << "expected a CRpcException";
    } catch (CRpcException* e) {
        EXPECT_EQ(e->m_lError, -3);
        e->Delete();
    }
    // Both receives attempted a reply, so the failure is reported only after the send is tried.
    EXPECT_EQ(m_client.m_replies.size(), 2u);
}

}  // namespace
