// The client half of a stream connection against a server that says what the input says:
// the pairing record, the acceptance, then stream bytes cut into input-chosen chunks, then
// the end of the stream. Runs over loopback on port 0, one connection per input.
//
// Input: byte 0 flags: bit 0 the record carries the right magic, bit 1 the acceptance is
// the right one, bit 2 the record names the server's real datagram port (each overriding
// the bytes below), bits 3-4 the receive buffer size (8190, 8191, 100, 0); bytes 1..12 the
// record; 13..16 the acceptance; 17 the chunk pattern; the rest is the stream.
//
// Checked beyond the sanitizers: Connect succeeds exactly when the record and acceptance
// are right, and ReceiveMessage returns exactly the frames a plain reading of the stream
// gives: each whole frame that fits the buffer, then -1 (WSAEMSGSIZE for a frame longer
// than the buffer, 0 for a stream that ends, inside a frame or not).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "kxc/packet/zt_packet.h"
#include "kxc/socket/internal/pairing.h"
#include "kxc/socket/kx_socket.h"
#include "fuzz/fuzz_check.h"

namespace {

// A bound loopback socket of the given type on port 0; its port in `port`.
int BoundLoopback(int type, unsigned short& port) {
    int s = socket(AF_INET, type, 0);
    FUZZ_CHECK(s >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t cb = sizeof address;
    FUZZ_CHECK(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    FUZZ_CHECK(getsockname(s, reinterpret_cast<sockaddr*>(&address), &cb) == 0);
    port = ntohs(address.sin_port);
    return s;
}

// Sends what it can; the client may close first (a frame too long for it), which ends
// the sending quietly.
bool SendQuietly(int s, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t r = send(s, p, n, MSG_NOSIGNAL);
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

struct SExpected {
    std::vector<std::vector<unsigned char>> frames;
    int nEndError;  // the error after the last frame
};

SExpected ReadFrames(const unsigned char* p, size_t n, int size) {
    SExpected expected{{}, 0};
    size_t at = 0;
    while (n - at >= 2) {
        const int length = p[at] | p[at + 1] << 8;
        if (length > size) {
            expected.nEndError = WSAEMSGSIZE;
            return expected;
        }
        if (n - at - 2 < static_cast<size_t>(length)) {
            return expected;
        }
        expected.frames.emplace_back(p + at + 2, p + at + 2 + length);
        at += 2 + static_cast<size_t>(length);
    }
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CKXSocket::StartUp();
    // A bound for a server that would stall; this one never does.
    CKXSocket::HandshakeTimeOut = 5000;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 18) {
        return 0;
    }
    const uint8_t flags = data[0];
    static const int kSizes[] = {CZTPacket::k_nCapacity, CZTPacket::k_nCapacity + 1, 100, 0};
    const int cbBuffer = kSizes[(flags >> 3) & 3];
    const unsigned pattern = data[17];
    const unsigned char* stream = data + 18;
    const size_t cbStream = size - 18;

    unsigned short tcpPort = 0;
    unsigned short udpPort = 0;
    const int listener = BoundLoopback(SOCK_STREAM, tcpPort);
    FUZZ_CHECK(listen(listener, 1) == 0);
    // Every blocking step of the server is bounded: accept when the client never comes,
    // send when it stops reading without closing.
    const timeval bound{10, 0};
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    const int udp = BoundLoopback(SOCK_DGRAM, udpPort);

    unsigned char record[kPairingRecordSize];
    memcpy(record, data + 1, sizeof record);
    if (flags & 1) {
        EncodeU32(kPairingMagic, record);
    }
    if (flags & 4) {
        record[8] = static_cast<unsigned char>(udpPort >> 8);
        record[9] = static_cast<unsigned char>(udpPort);
    }
    unsigned char accepted[4];
    memcpy(accepted, data + 13, sizeof accepted);
    if (flags & 2) {
        EncodeU32(kPairingAccepted, accepted);
    }
    CPairingRecord decoded;
    const bool bShouldConnect = DecodePairing(record, decoded) && decoded.wPort != 0 &&
                                DecodeU32(accepted) == kPairingAccepted;

    std::thread server([&] {
        int s = accept(listener, nullptr, nullptr);
        if (s < 0) {
            return;  // the client's checks below report it
        }
        int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        if (SendQuietly(s, record, sizeof record) && SendQuietly(s, accepted, sizeof accepted)) {
            size_t at = 0;
            for (unsigned i = 0; at < cbStream; ++i) {
                size_t chunk = 1 + (pattern * (i + 1)) % 701;
                chunk = chunk < cbStream - at ? chunk : cbStream - at;
                if (!SendQuietly(s, stream + at, chunk)) {
                    break;
                }
                at += chunk;
            }
        }
        close(s);
    });

    CKXSocket client;
    const bool bConnected = client.Connect("127.0.0.1", tcpPort);
    FUZZ_CHECK(bConnected == bShouldConnect);
    if (bConnected) {
        const SExpected expected = ReadFrames(stream, cbStream, cbBuffer);
        std::vector<unsigned char> buffer(static_cast<size_t>(cbBuffer) + 1);
        unsigned char* p = cbBuffer > 0 ? buffer.data() : nullptr;
        for (const auto& frame : expected.frames) {
            const int n = client.ReceiveMessage(SOCKTYPE_TCP, p, cbBuffer);
            FUZZ_CHECK(n == static_cast<int>(frame.size()));
            FUZZ_CHECK(n == 0 || memcmp(p, frame.data(), frame.size()) == 0);
        }
        FUZZ_CHECK(client.ReceiveMessage(SOCKTYPE_TCP, p, cbBuffer) == -1);
        FUZZ_CHECK(WSAGetLastError() == expected.nEndError);
    }
    client.Close();
    server.join();
    close(udp);
    close(listener);
    return 0;
}
