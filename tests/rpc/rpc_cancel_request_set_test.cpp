/*
 * Tests RpcCancelOk, which decides whether a queued packet falls under a cancel set built from two
 * ends and a method id. With the set (5, 7, 100001), a zero first or second argument matches any
 * end, while a non-zero one must equal the set's. The packet's leading method id must also equal
 * the set's, and data too short to hold one never matches.
 */
#include "kxc/rpc/rpc_cancel_request_set.h"

#include <gtest/gtest.h>

#include "kxc/packet/zt_packet.h"

namespace {

struct Case {
    const char* name;
    unsigned long first;
    unsigned long second;
    unsigned long queuedId;
    bool match;
};

TEST(RpcCancelOk, MatchesIdentifiersWhenGivenAndTheQueuedMethodId) {
    const Case cases[] = {
        {"any endpoints, same method", 0, 0, 100001, true},
        {"any endpoints, other method", 0, 0, 100003, false},
        {"first differs", 6, 0, 100001, false},
        {"first matches", 5, 0, 100001, true},
        {"second differs", 0, 8, 100001, false},
        {"both match", 5, 7, 100001, true},
    };
    // Type checking changes the packet layout, so every case runs in both layouts.
    for (bool bCheckType : {false, true}) {
        CZTPacket::SetCheckType(bCheckType);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            CRpcCancelRequestSet set(5, 7, 100001);
            CZTPacket queued(CZTPacket::store);
            queued << c.queuedId << 42ul;
            EXPECT_EQ(RpcCancelOk(set, c.first, c.second, queued.m_data, queued.GetSize(), 0, 0, 0),
                      c.match);
        }
    }
    CZTPacket::SetCheckType(false);
}

// Sizes 3, 0 and -1 leave no room for the 4-byte method id. Four zero bytes read as method id 0,
// which equals the set's 0.
TEST(RpcCancelOk, BytesThatCannotHoldAMethodIdNeverMatch) {
    CRpcCancelRequestSet set(0, 0, 0);
    unsigned char zeros[8] = {};
    EXPECT_FALSE(RpcCancelOk(set, 0, 0, zeros, 3, 0, 0, 0));
    EXPECT_FALSE(RpcCancelOk(set, 0, 0, nullptr, 0, 0, 0, 0));
    EXPECT_FALSE(RpcCancelOk(set, 0, 0, zeros, -1, 0, 0, 0));
    EXPECT_TRUE(RpcCancelOk(set, 0, 0, zeros, 4, 0, 0, 0));

    CZTPacket::SetCheckType(true);
    unsigned char noMarker[5] = {0x00, 0, 0, 0, 0};  // a marker byte other than 0xFF
    EXPECT_FALSE(RpcCancelOk(set, 0, 0, noMarker, 5, 0, 0, 0));
    CZTPacket::SetCheckType(false);
}

}  // namespace
