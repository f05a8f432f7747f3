// The reading of datagrams from the pinger's raw socket. Input: 2 bytes identifier and 2
// bytes expected sequence (host order), then the received datagram, IP header first. The
// datagram is copied into a buffer of exactly its size, so any read past it is caught.
//
// Checked beyond the sanitizers: a good reply carries the expected sequence number and
// the identifier asked for, and the request that BuildEchoRequest/StampEchoRequest make
// from the same values, put behind an IP header and turned into a reply, reads as good.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kxc/util/internal/icmp_echo.h"
#include "fuzz/fuzz_check.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > static_cast<size_t>(kEchoBlockSize) + 4) {
        return 0;
    }
    WORD wId = 0;
    WORD wSeq = 0;
    memcpy(&wId, data, 2);
    memcpy(&wSeq, data + 2, 2);
    std::vector<BYTE> datagram(data + 4, data + size);
    const int cb = static_cast<int>(datagram.size());
    SEchoReply reply = ParseEchoReply(cb == 0 ? nullptr : datagram.data(), cb, wId, wSeq);
    if (reply.eKind == EEchoReply::kGood) {
        FUZZ_CHECK(reply.wSeq == wSeq);
        const int cbIp = (datagram[0] & 0x0F) * 4;
        FUZZ_CHECK(cbIp + kEchoHeaderSize <= cb);
        WORD wGotId = 0;
        memcpy(&wGotId, datagram.data() + cbIp + 4, 2);
        FUZZ_CHECK(wGotId == wId && datagram[cbIp] == kIcmpEchoReply);
    }

    // Our own request, echoed back with the datagram's first bytes as its send time.
    const int cbData = cb % (kMaxEchoDataSize + 1);
    std::vector<BYTE> echoed(kIpHeaderSize + kEchoHeaderSize + cbData);
    echoed[0] = 0x45;
    BuildEchoRequest(echoed.data() + kIpHeaderSize, cbData, wId);
    DWORD dwTick = 0;
    if (cb > 0) {
        memcpy(&dwTick, datagram.data(), cb < 4 ? cb : 4);
    }
    StampEchoRequest(echoed.data() + kIpHeaderSize, kEchoHeaderSize + cbData, wSeq, dwTick);
    reply = ParseEchoReply(echoed.data(), static_cast<int>(echoed.size()), wId, wSeq);
    FUZZ_CHECK(reply.eKind == EEchoReply::kOwnRequest);
    echoed[kIpHeaderSize] = kIcmpEchoReply;
    reply = ParseEchoReply(echoed.data(), static_cast<int>(echoed.size()), wId, wSeq);
    FUZZ_CHECK(reply.eKind == EEchoReply::kGood && reply.wSeq == wSeq && reply.dwSendTick == dwTick);
    return 0;
}
