/*
 * Tests CRpcReplyQueue. Push copies a packet's bytes in, and Pop returns them in push order into
 * the given packet with the read position at 0. Pop on an empty queue returns false and leaves the
 * target as it was. Sizes outside 0..k_nCapacity are clamped when pushed.
 */
#include "kxc/rpc/rpc_reply_queue.h"

#include <gtest/gtest.h>

#include "kxc/packet/zt_packet.h"

namespace {

TEST(RpcReplyQueue, PopsInPushOrderAndRefusesWhenEmpty) {
    CRpcReplyQueue queue;
    for (unsigned long id : {100002ul, 0ul, 200002ul}) {
        CZTPacket packet(CZTPacket::store);
        packet << id << 7ul;
        EXPECT_TRUE(queue.Push(packet));
    }
    for (unsigned long expected : {100002ul, 0ul, 200002ul}) {
        CZTPacket packet(CZTPacket::load);
        ASSERT_TRUE(queue.Pop(packet));
        // Two longs take 8 bytes; type checking adds 2 bytes to this packet.
        EXPECT_EQ(packet.GetSize(), CZTPacket::GetCheckType() ? 10 : 8);
        EXPECT_EQ(packet.GetPoint(), 0);
        unsigned long id = 1, serial = 0;
        packet >> id >> serial;
        EXPECT_EQ(id, expected);
        EXPECT_EQ(serial, 7ul);
    }
    CZTPacket untouched(CZTPacket::load);
    // Pre-filled with 4 bytes, so an unchanged size and position show that the failed Pop left it
    // alone.
    untouched << 5;
    EXPECT_FALSE(queue.Pop(untouched));
    EXPECT_EQ(untouched.GetSize(), 4);
    EXPECT_EQ(untouched.GetPoint(), 4);
}

TEST(RpcReplyQueue, SizesOutsideTheDataAreaAreClamped) {
    CRpcReplyQueue queue;
    CZTPacket packet;
    // A negative size is stored as 0, and a size past the capacity is copied as k_nCapacity bytes
    // only.
    packet.SetSize(-5);
    queue.Push(packet);
    packet.SetSize(CZTPacket::k_nCapacity + 100);
    queue.Push(packet);  // ASan watches the copy

    CZTPacket out;
    ASSERT_TRUE(queue.Pop(out));
    EXPECT_EQ(out.GetSize(), 0);
    ASSERT_TRUE(queue.Pop(out));
    EXPECT_EQ(out.GetSize(), CZTPacket::k_nCapacity);
}

}  // namespace
