// The receiving side of calls: a reply handed to RpcReplyQueuePush while one thread waits
// for a serial, and the cancel test RpcCancelOk over a queued request.
//
// Input: byte 0: bit 0 type checking on, bits 1 and 2 whether the cancel names the first
// and second endpoint; bytes 1..4 the serial the waiting thread waits for; bytes 5..8 the
// method id to cancel; the rest is the message (reply and queued request alike).
//
// Checked beyond the sanitizers: the waiter gets the reply exactly when the message's
// serial is its own, and then gets the message's bytes unchanged; Push keeps the packet's
// read position; the cancel matches exactly when the message starts with the method id.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "kxc/packet/zt_packet.h"
#include "kxc/rpc/internal/reply_hand_over.h"
#include "kxc/rpc/rpc_cancel_request_set.h"
#include "kxc/rpc/rpc_state.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr DWORD kBoundMs = 10000;

DWORD LoadU32(const uint8_t* p) {
    DWORD v = 0;
    memcpy(&v, p, 4);
    return v;
}

// The serial a receiver would read from the message, as the wire carries it: the method
// id and then the serial, each 4 bytes, each behind a marker when checking is on.
bool WireSerial(const uint8_t* p, size_t n, bool bMarkers, DWORD& serial) {
    const size_t field = bMarkers ? 5 : 4;
    if (n < 2 * field) {
        return false;
    }
    if (bMarkers && (p[0] != 0xFF || p[field] != 0xFF)) {
        return false;
    }
    serial = LoadU32(p + 2 * field - 4);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A reply that nobody waits for is dropped at once instead of being held.
    RpcSetReplyHandOverTimeOut(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9 || size - 9 > static_cast<size_t>(CZTPacket::k_nCapacity)) {
        return 0;
    }
    const bool bMarkers = (data[0] & 1) != 0;
    const DWORD dwWaitSerial = LoadU32(data + 1);
    const DWORD dwMethodId = LoadU32(data + 5);
    const uint8_t* message = data + 9;
    const size_t cbMessage = size - 9;
    CZTPacket::SetCheckType(bMarkers);

    // Cancel test.
    CRpcCancelRequestSet set(11, 22, dwMethodId);
    std::unique_ptr<uint8_t[]> request(new uint8_t[cbMessage + 1]);
    memcpy(request.get(), message, cbMessage);
    const bool bCancel = RpcCancelOk(set, (data[0] & 2) ? 11 : 0, (data[0] & 4) ? 22 : 0,
                                     request.get(), static_cast<int>(cbMessage), 0, 0, 0);
    const size_t field = bMarkers ? 5 : 4;
    const bool bExpectCancel = cbMessage >= field && (!bMarkers || message[0] == 0xFF) &&
                               LoadU32(message + field - 4) == dwMethodId;
    FUZZ_CHECK(bCancel == bExpectCancel);

    // Reply hand-over to a thread that waits for dwWaitSerial.
    bool bReplied = false;
    auto reply = std::make_unique<CZTPacket>();
    std::thread waiter([&] {
        RpcThreadInit();
        CZTPacket::SetCheckType(bMarkers);
        bReplied = RpcWaitForReply(dwWaitSerial, kBoundMs);
        RpcReplyQueuePop(*reply);
        RpcThreadUninit();
    });
    FUZZ_CHECK(RpcWaitForWaitingCalls(1, kBoundMs));
    auto packet = std::make_unique<CZTPacket>(CZTPacket::load);
    packet->Assign(message, static_cast<int>(cbMessage));
    packet->SetPoint(static_cast<int>(cbMessage / 2));
    FUZZ_CHECK(RpcReplyQueuePush(*packet));
    FUZZ_CHECK(packet->GetPoint() == static_cast<int>(cbMessage / 2));
    DWORD dwSerial = 0;
    const bool bOwn = WireSerial(message, cbMessage, bMarkers, dwSerial) && dwSerial == dwWaitSerial;
    if (!bOwn) {
        RpcCancelAllBlockedCall();
    }
    waiter.join();
    FUZZ_CHECK(bReplied == bOwn);
    if (bOwn) {
        FUZZ_CHECK(reply->GetSize() == static_cast<int>(cbMessage) && reply->GetPoint() == 0 &&
              memcmp(reply->m_data, message, cbMessage) == 0);
    }
    CZTPacket::SetCheckType(false);
    return 0;
}
