#ifndef KXC_UTIL_INTERNAL_ICMP_ECHO_H_
#define KXC_UTIL_INTERNAL_ICMP_ECHO_H_

// The ICMP echo request that the pinger sends and the reading of what comes back.
//
// Request layout (kEchoHeaderSize bytes, then the data):
//   +0  1  type 8 (echo request)
//   +1  1  code 0
//   +2  2  Internet checksum (RFC 1071) over the whole request, computed with this field 0
//   +4  2  identifier: low 16 bits of the process id, host byte order
//   +6  2  sequence number, host byte order
//   +8  4  send time in milliseconds of GetTickCount, host byte order
//   +12 n  data: n bytes of 'E' (0x45)
// The request lives in a block of kEchoBlockSize bytes, and its reply is read, IP header
// included, into another block of that size. The data therefore holds at most
// kMaxEchoDataSize bytes: with more, the reply (a plain 20-byte IP header and the request
// echoed) would not fit the receive block, and reading it would fail.
//
// A reply is read with its IP header in front; the header's length is the low 4 bits of
// its first byte times 4, and the ICMP message follows it with the layout above (type 0
// for an echo reply). ParseEchoReply reads only the bytes received, whatever the header
// length says.

#include <cstddef>

#include "kxc/platform/win_types.h"

constexpr int kEchoBlockSize = 1024;
constexpr int kEchoHeaderSize = 12;
constexpr int kIpHeaderSize = 20;  // without options
constexpr int kMaxEchoDataSize = kEchoBlockSize - kIpHeaderSize - kEchoHeaderSize;

constexpr BYTE kIcmpEchoReply = 0;
constexpr BYTE kIcmpEchoRequest = 8;

// The Internet checksum of `cb` bytes, as the two bytes to store in the checksum field
// (the sum over big-endian words, stored big-endian). An odd last byte is padded with 0.
void InternetChecksum(const BYTE* data, size_t cb, BYTE out[2]);

// Writes the request with sequence 0, send time 0 and checksum 0 into `block`.
// REQUIRES: 0 <= cbData <= kMaxEchoDataSize; block holds kEchoHeaderSize + cbData bytes.
void BuildEchoRequest(BYTE* block, int cbData, WORD wId);

// Sets the sequence and the send time of a built request and its checksum over cbPacket
// bytes.
void StampEchoRequest(BYTE* block, int cbPacket, WORD wSeq, DWORD dwSendTick);

// What one datagram read from the raw socket turned out to be.
enum class EEchoReply {
    kTooFew,      // shorter than its IP header plus the ICMP fields that were needed
    kNotEcho,     // an ICMP message other than an echo reply (nType says which)
    kForeign,     // an echo reply meant for another process
    kOwnRequest,  // our own echo request, seen on loopback before its reply
    kStale,       // our echo reply, but to an earlier request
    kGood,        // the reply to the request with the expected sequence number
};

struct SEchoReply {
    EEchoReply eKind;
    int nType;         // ICMP type, when the kind is not kTooFew
    WORD wSeq;         // sequence number, for kGood
    DWORD dwSendTick;  // send time carried back, for kGood
};

// Classifies `cbReceived` bytes (IP header first). Reads nothing at or past cbReceived.
SEchoReply ParseEchoReply(const BYTE* data, int cbReceived, WORD wId, WORD wExpectedSeq);

#endif  // KXC_UTIL_INTERNAL_ICMP_ECHO_H_
