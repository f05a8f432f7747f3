/*
 * Exercises the echo helpers. BuildEchoRequest lays out the header and 'E' data for a data size
 * and identifier. StampEchoRequest then writes the sequence, send tick and checksum over a packet
 * length. ParseEchoReply classifies a received IP datagram against the expected identifier and
 * sequence.
 */
#include "kxc/util/internal/icmp_echo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(IcmpEcho, RequestBytesAndChecksum) {
    std::vector<BYTE> block(kEchoBlockSize, 0xCC);
    BuildEchoRequest(block.data(), 32, 0x1234);
    const int cbPacket = kEchoHeaderSize + 32;  // 44 bytes for a data size of 32
    StampEchoRequest(block.data(), cbPacket, 1, 0x01020304);

    // Type 8 and code 0 come first, then the checksum, then identifier, sequence and tick stored
    // low byte first. The checksum adds the big-endian words 0x0800 + 0x3412 + 0x0100 + 0x0403 +
    // 0x0201 + 16 × 0x4545 = 0x49766, folds that to 0x976A and inverts it to 0x6895.
    std::vector<BYTE> expected = {0x08, 0x00, 0x68, 0x95, 0x34, 0x12,
                                  0x01, 0x00, 0x04, 0x03, 0x02, 0x01};
    expected.insert(expected.end(), 32, 'E');
    EXPECT_EQ(std::vector<BYTE>(block.begin(), block.begin() + cbPacket), expected);
    EXPECT_EQ(block[cbPacket], 0xCC);  // nothing written past the request

    // A receiver's check: the checksum over the stamped request, field included, is 0.
    BYTE check[2];
    InternetChecksum(block.data(), cbPacket, check);
    EXPECT_EQ(check[0], 0);
    EXPECT_EQ(check[1], 0);

    // Restamping clears the old checksum first.
    StampEchoRequest(block.data(), cbPacket, 2, 0x01020304);
    // Sequence 2 makes that word 0x0200, so the folded sum rises to 0x986A and its complement is
    // 0x6795. Summing the old checksum along with it would give another value.
    EXPECT_EQ(block[2], 0x67);  // the sequence word rose by 0x0100
    EXPECT_EQ(block[3], 0x95);
}

TEST(IcmpEcho, ChecksumPadsAnOddLastByte) {
    const BYTE data[] = {0x01, 0x02, 0x03};
    BYTE out[2];
    InternetChecksum(data, sizeof(data), out);  // ~(0x0102 + 0x0300)
    EXPECT_EQ(out[0], 0xFB);
    EXPECT_EQ(out[1], 0xFD);
}

// An IP header of `cbIpHeader` bytes and an ICMP message, cut to `cbKeep` bytes.
std::vector<BYTE> Datagram(int cbIpHeader, BYTE type, WORD wId, WORD wSeq, DWORD dwTick,
                           int cbKeep) {
    // The IP header is zeroed except its first byte, 0x40 plus the header length in 32-bit words
    // (0x45 for 20 bytes, 0x4F for 60). The ICMP fields are copied in host byte order, and
    // everything after them is 'E'.
    std::vector<BYTE> bytes(static_cast<size_t>(cbIpHeader) + kEchoHeaderSize + 32, 'E');
    std::memset(bytes.data(), 0, static_cast<size_t>(cbIpHeader));
    bytes[0] = static_cast<BYTE>(0x40 | cbIpHeader / 4);
    BYTE* icmp = bytes.data() + cbIpHeader;
    icmp[0] = type;
    icmp[1] = 0;
    std::memcpy(icmp + 4, &wId, 2);
    std::memcpy(icmp + 6, &wSeq, 2);
    std::memcpy(icmp + 8, &dwTick, 4);
    bytes.resize(static_cast<size_t>(cbKeep));
    return bytes;
}

TEST(IcmpEcho, ParsesRepliesAndNeverReadsPastTheBytesReceived) {
    constexpr WORD kId = 0x4242;
    constexpr WORD kSeq = 7;
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        EEchoReply eKind;
        int nType;
    };
    // The cases turn on byte counts. 27 bytes leave 7 of the 8 ICMP header bytes, and 28 bytes
    // reach the sequence but not the 4-byte send tick. Even so, a type-3 message of 28 bytes is
    // already classified. 24 + 12 shows header options moving the start of the ICMP message.
    const Case cases[] = {
        {"nothing", {}, EEchoReply::kTooFew, 0},
        {"header length beyond the bytes", Datagram(60, 0, kId, kSeq, 0, 40), EEchoReply::kTooFew,
         0},
        {"IP header plus 7", Datagram(20, 0, kId, kSeq, 0, 27), EEchoReply::kTooFew, 0},
        {"good reply cut before its send time", Datagram(20, 0, kId, kSeq, 0, 28),
         EEchoReply::kTooFew, 0},
        {"another ICMP message", Datagram(20, 3, kId, kSeq, 0, 28), EEchoReply::kNotEcho, 3},
        {"another pinger's request", Datagram(20, 8, 1, kSeq, 0, 64), EEchoReply::kNotEcho, 8},
        {"our own request", Datagram(20, 8, kId, kSeq, 0, 64), EEchoReply::kOwnRequest, 8},
        {"someone else's reply", Datagram(20, 0, 1, kSeq, 0, 64), EEchoReply::kForeign, 0},
        {"our reply to an earlier request", Datagram(20, 0, kId, kSeq - 1, 0, 64),
         EEchoReply::kStale, 0},
        {"header with options", Datagram(24, 0, kId, kSeq, 0, 36), EEchoReply::kGood, 0},
        {"good reply", Datagram(20, 0, kId, kSeq, 0, 64), EEchoReply::kGood, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A heap block of exactly the bytes received, so the address sanitizer sees an
        // over-read.
        std::vector<BYTE> received(c.bytes);
        // The empty case gives the parser a null pointer and a length of zero, which it must
        // reject without reading.
        const SEchoReply reply = ParseEchoReply(received.empty() ? nullptr : received.data(),
                                                static_cast<int>(received.size()), kId, kSeq);
        EXPECT_EQ(reply.eKind, c.eKind);
        EXPECT_EQ(reply.nType, c.nType);
    }

    // A send tick near the top of the DWORD range checks that the 4-byte field comes back whole.
    const std::vector<BYTE> good = Datagram(20, 0, kId, kSeq, 0xFFFFFFF0, 64);
    const SEchoReply reply = ParseEchoReply(good.data(), 64, kId, kSeq);
    EXPECT_EQ(reply.wSeq, kSeq);
    EXPECT_EQ(reply.dwSendTick, 0xFFFFFFF0u);
}

}  // namespace
