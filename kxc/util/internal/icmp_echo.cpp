/*
 * Builds, stamps and classifies ICMP echo datagrams in byte blocks the caller owns.
 * BuildEchoRequest fills the fixed parts once. StampEchoRequest then rewrites the sequence, send
 * time and checksum before each send. ParseEchoReply reads a received datagram, IP header first,
 * and checks it against the identifier and the expected sequence. Identifier, sequence and time
 * are copied in host byte order on both sides, so a reply carries them back unchanged.
 */
#include "kxc/util/internal/icmp_echo.h"

#include <cstring>

namespace {

constexpr int kChecksumOffset = 2;
constexpr int kIdOffset = 4;
constexpr int kSeqOffset = 6;
constexpr int kTimeOffset = 8;
constexpr BYTE kDataByte = 'E';

// memcpy rather than a pointer cast reads a field at any offset without alignment or aliasing
// trouble.
template <class T>
T ReadHost(const BYTE* p) {
    T value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

template <class T>
void WriteHost(BYTE* p, T value) {
    std::memcpy(p, &value, sizeof(value));
}

}  // namespace

void InternetChecksum(const BYTE* data, size_t cb, BYTE out[2]) {
    uint32_t sum = 0;
    // Sums big-endian 16-bit words; for example, the bytes 0x08 0x00 add 0x0800.
    for (size_t i = 0; i + 1 < cb; i += 2) {
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    }
    // With an odd length, the last byte becomes the high half of a word whose low half is 0.
    if (cb % 2 != 0) {
        sum += static_cast<uint32_t>(data[cb - 1] << 8);
    }
    // Folds the carries back in; for example, 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF. The loop
    // repeats because one fold can carry again.
    while (sum >> 16 != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    const uint16_t checksum = static_cast<uint16_t>(~sum);
    out[0] = static_cast<BYTE>(checksum >> 8);
    out[1] = static_cast<BYTE>(checksum & 0xFF);
}

void BuildEchoRequest(BYTE* block, int cbData, WORD wId) {
    std::memset(block, 0, kEchoHeaderSize);
    block[0] = kIcmpEchoRequest;
    WriteHost(block + kIdOffset, wId);
    std::memset(block + kEchoHeaderSize, kDataByte, static_cast<size_t>(cbData));
}

void StampEchoRequest(BYTE* block, int cbPacket, WORD wSeq, DWORD dwSendTick) {
    // The checksum field must be 0 while the sum is taken, since the sum covers that field too.
    block[kChecksumOffset] = 0;
    block[kChecksumOffset + 1] = 0;
    WriteHost(block + kTimeOffset, dwSendTick);
    WriteHost(block + kSeqOffset, wSeq);
    InternetChecksum(block, static_cast<size_t>(cbPacket), block + kChecksumOffset);
}

SEchoReply ParseEchoReply(const BYTE* data, int cbReceived, WORD wId, WORD wExpectedSeq) {
    SEchoReply reply{EEchoReply::kTooFew, 0, 0, 0};
    if (cbReceived < 1) {
        return reply;
    }
    // The header length is counted in 32-bit words, so a plain header with 5 gives 20 bytes.
    const int cbIpHeader = (data[0] & 0x0F) * 4;
    // Type, code, checksum, identifier and sequence: what every kind below looks at.
    if (cbReceived < cbIpHeader + kTimeOffset) {
        return reply;
    }
    const BYTE* icmp = data + cbIpHeader;
    reply.nType = icmp[0];
    const bool bOurs = ReadHost<WORD>(icmp + kIdOffset) == wId;
    const WORD wSeq = ReadHost<WORD>(icmp + kSeqOffset);
    // This is tested before the type check, so our own looped-back request is not reported as a
    // non-echo message.
    if (icmp[0] == kIcmpEchoRequest && bOurs) {
        reply.eKind = EEchoReply::kOwnRequest;
        return reply;
    }
    if (icmp[0] != kIcmpEchoReply) {
        reply.eKind = EEchoReply::kNotEcho;
        return reply;
    }
    if (!bOurs) {
        reply.eKind = EEchoReply::kForeign;
        return reply;
    }
    // A reply to an older sequence is skipped rather than measured, since its send time would
    // belong to another request.
    if (wSeq != wExpectedSeq) {
        reply.eKind = EEchoReply::kStale;
        return reply;
    }
    // The send time follows; a reply cut before it is too short to be measured.
    if (cbReceived < cbIpHeader + kEchoHeaderSize) {
        return reply;  // kTooFew
    }
    reply.eKind = EEchoReply::kGood;
    reply.wSeq = wSeq;
    reply.dwSendTick = ReadHost<DWORD>(icmp + kTimeOffset);
    return reply;
}
