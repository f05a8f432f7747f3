// The server half of the pairing handshake against input-chosen datagrams. A server socket
// listens on loopback port 0; a raw client connects, reads the pairing record and sends
// the datagrams the input describes to the port the record names, from a socket on
// 127.0.0.1 or on 127.0.0.2, then the genuine record from a second socket on 127.0.0.1.
// One server and one connection per input.
//
// Input: byte 0: bit 0 the first socket is on 127.0.0.2 (a stranger's address). Then up
// to 16 datagrams, each one byte d (length d & 31, form d >> 5) followed by its bytes:
//   0-3  raw: the next `length` input bytes
//   4    the record with the next 12 input bytes xor-ed into it
//   5    the record itself
//   6    the record cut or padded to `length` (padding from the input)
//   7    the record with its value replaced by the next 4 input bytes
//
// Checked beyond the sanitizers: the record starts with the magic, names a nonzero port
// and ends in two zero bytes; the server accepts exactly once, and pairs the connection
// with the first socket that sent the record (12 bytes, the same magic, value and port)
// from the stream peer's address (127.0.0.1), so a stranger's copy and every other
// datagram are ignored.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "kxc/socket/internal/pairing.h"
#include "kxc/socket/kx_socket.h"
#include "kxc/sync/thread_block.h"

namespace {

constexpr auto kBound = std::chrono::seconds(10);

sockaddr_in Loopback(const char* ip, unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr(ip);
    return address;
}

unsigned short LocalPort(int s) {
    sockaddr_in address{};
    socklen_t cb = sizeof address;
    FUZZ_CHECK(getsockname(s, reinterpret_cast<sockaddr*>(&address), &cb) == 0);
    return ntohs(address.sin_port);
}

// A datagram socket bound to ip, port 0; -1 when the address cannot be bound.
int DatagramSocket(const char* ip) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    FUZZ_CHECK(s >= 0);
    sockaddr_in address = Loopback(ip, 0);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(s);
        return -1;
    }
    return s;
}

bool RecvAll(int s, unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t r = recv(s, p, n, 0);
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Records the datagram peer of the one pair it is handed, then refuses the pair (closes
// it): the client has its acceptance by then.
class CPairingServer : public CKXSocket {
public:
    unsigned short Port() {
        CKXSocketHandle::CUse tcp(m_hTcpSocket);
        return LocalPort(static_cast<int>(tcp.Get()));
    }

    // The datagram peer of the accepted pair; false when none came within the bound.
    bool WaitForAccepted(sockaddr_in& peer) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, kBound, [&] { return m_nAccepted > 0; })) {
            return false;
        }
        peer = m_peer;
        return true;
    }

    int Accepted() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nAccepted;
    }

protected:
    void OnAccepted() override {
        sockaddr_in peer{};
        socklen_t cb = sizeof peer;
        const int udp = KXGetThreadBlock().m_hConnectedUdp;
        FUZZ_CHECK(getpeername(udp, reinterpret_cast<sockaddr*>(&peer), &cb) == 0);
        AbortConnectedSocket();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_peer = peer;
        ++m_nAccepted;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    sockaddr_in m_peer{};
    int m_nAccepted = 0;
};

// The datagrams an input describes, built around the record the server sent.
std::vector<std::vector<unsigned char>> Datagrams(const uint8_t* p, size_t n,
                                                  const unsigned char* record) {
    std::vector<std::vector<unsigned char>> datagrams;
    size_t at = 0;
    auto take = [&](size_t count) {
        count = count < n - at ? count : n - at;
        const uint8_t* q = p + at;
        at += count;
        return std::vector<unsigned char>(q, q + count);
    };
    while (at < n && datagrams.size() < 16) {
        const uint8_t d = p[at++];
        const size_t length = d & 31;
        std::vector<unsigned char> datagram(record, record + kPairingRecordSize);
        switch (d >> 5) {
            case 4: {
                const std::vector<unsigned char> mask = take(kPairingRecordSize);
                for (size_t i = 0; i < mask.size(); ++i) {
                    datagram[i] ^= mask[i];
                }
                break;
            }
            case 5:
                break;
            case 6: {
                datagram.resize(length < datagram.size() ? length : datagram.size());
                const std::vector<unsigned char> padding =
                    take(length > kPairingRecordSize ? length - kPairingRecordSize : 0);
                datagram.insert(datagram.end(), padding.begin(), padding.end());
                break;
            }
            case 7: {
                const std::vector<unsigned char> value = take(4);
                std::copy(value.begin(), value.end(), datagram.begin() + 4);
                break;
            }
            default:
                datagram = take(length);
                break;
        }
        datagrams.push_back(datagram);
    }
    return datagrams;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CKXSocket::StartUp();
    // Bounds a handshake that would wait; every input here ends with the genuine record.
    CKXSocket::HandshakeTimeOut = 10000;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    CPairingServer server;
    FUZZ_CHECK(server.StartServer(0));

    const int stream = socket(AF_INET, SOCK_STREAM, 0);
    FUZZ_CHECK(stream >= 0);
    const timeval bound{10, 0};
    setsockopt(stream, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    const sockaddr_in serverAddress = Loopback("127.0.0.1", server.Port());
    FUZZ_CHECK(connect(stream, reinterpret_cast<const sockaddr*>(&serverAddress),
                       sizeof serverAddress) == 0);
    unsigned char record[kPairingRecordSize];
    FUZZ_CHECK(RecvAll(stream, record, sizeof record));
    CPairingRecord decoded;
    FUZZ_CHECK(DecodePairing(record, decoded));
    FUZZ_CHECK(decoded.wPort != 0 && record[10] == 0 && record[11] == 0);
    const sockaddr_in pairingAddress = Loopback("127.0.0.1", decoded.wPort);

    bool bStranger = (data[0] & 1) != 0;
    int first = bStranger ? DatagramSocket("127.0.0.2") : -1;
    if (first < 0) {
        bStranger = false;  // no second loopback address here
        first = DatagramSocket("127.0.0.1");
    }
    const int genuine = DatagramSocket("127.0.0.1");
    FUZZ_CHECK(first >= 0 && genuine >= 0);

    // The server reads its datagrams in the order they were sent: on loopback each send
    // lands in its receive queue before the call returns.
    unsigned short expectedPort = 0;
    for (const auto& datagram : Datagrams(data + 1, size - 1, record)) {
        if (sendto(first, datagram.data(), datagram.size(), 0,
                   reinterpret_cast<const sockaddr*>(&pairingAddress), sizeof pairingAddress) < 0) {
            continue;
        }
        // The server compares the magic, the value and the port; the two bytes after the
        // port are not looked at.
        const bool bExact = datagram.size() == kPairingRecordSize &&
                            memcmp(datagram.data(), record, kPairingRecordSize - 2) == 0;
        if (bExact && !bStranger && expectedPort == 0) {
            expectedPort = LocalPort(first);
        }
    }
    FUZZ_CHECK(sendto(genuine, record, sizeof record, 0,
                      reinterpret_cast<const sockaddr*>(&pairingAddress),
                      sizeof pairingAddress) == static_cast<ssize_t>(sizeof record));
    if (expectedPort == 0) {
        expectedPort = LocalPort(genuine);
    }

    unsigned char accepted[4];
    FUZZ_CHECK(RecvAll(stream, accepted, sizeof accepted));
    FUZZ_CHECK(DecodeU32(accepted) == kPairingAccepted);
    sockaddr_in peer{};
    FUZZ_CHECK(server.WaitForAccepted(peer));
    FUZZ_CHECK(peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK));
    FUZZ_CHECK(ntohs(peer.sin_port) == expectedPort);

    close(stream);
    close(first);
    close(genuine);
    server.Close();
    FUZZ_CHECK(server.Accepted() == 1);
    return 0;
}
