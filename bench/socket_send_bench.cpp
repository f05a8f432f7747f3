// Sending 64-byte and 1 KiB stream frames to a raw reader over loopback: CKXSocket::Send
// (synchronous) and CKXSocket::AsyncSend (queued, sent by the socket's sender thread),
// against a plain blocking send loop of the same framed bytes on a plain socket.
//
// One iteration is a batch of 64 messages and lasts until the reader has received every
// byte of it, so all three cases pay for the same delivery and the queue cannot grow
// without bound.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "kxc/socket/kx_socket.h"
#include "tests/support/loopback_address.h"

namespace {

// Messages per iteration; with 64-byte payloads one batch is 64 × 66 = 4224 bytes on the stream,
// counting the 2-byte length prefixes.
constexpr int kBatch = 64;

// Accepts one stream on loopback, optionally plays the server half of the pairing
// handshake, then reads and counts everything that arrives until the stream ends.
class CRawReader {
public:
    // The listener is bound to port 0, so the system picks a free port, and is listening before
    // the thread starts, so a client that connects as soon as the constructor returns is queued
    // rather than refused.
    explicit CRawReader(bool bPairing) {
        m_listener = kxsock::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = LoopbackAddress(0);
        kxsock::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        kxsock::listen(m_listener, SOMAXCONN);
        m_port = BoundPort(static_cast<int>(m_listener));
        m_thread = std::thread([this, bPairing] { Run(bPairing); });
    }
    // Join blocks until the stream ends, so the benchmark must close its sending socket before the
    // reader goes out of scope; the listener is closed only after the thread that accepts on it
    // has finished.
    ~CRawReader() {
        m_thread.join();
        kxsock::closesocket(m_listener);
    }
    unsigned short Port() const { return m_port; }
    // The count is cumulative over the reader's life, so callers pass the running total, not one
    // batch; the acquire load pairs with the release add in Run.
    void WaitFor(uint64_t bytes) const {
        while (m_received.load(std::memory_order_acquire) < bytes) {
            std::this_thread::yield();
        }
    }

private:
    void Run(bool bPairing) {
        // Blocks without a time-out until one client connects.
        SOCKET stream = kxsock::accept(m_listener, nullptr, nullptr);
        // Plays the server half of pairing: sends a 12-byte record that includes the port of a
        // fresh datagram socket, waits for a datagram on that socket, then sends a 4-byte reply on
        // the stream.
        if (bPairing) {
            SOCKET udp = kxsock::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a = LoopbackAddress(0);
            kxsock::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a);
            unsigned short port = BoundPort(static_cast<int>(udp));
            unsigned char record[12] = {0,
                                        0,
                                        0,
                                        0xFF,
                                        7,
                                        0,
                                        0,
                                        0,
                                        static_cast<unsigned char>(port >> 8),
                                        static_cast<unsigned char>(port),
                                        0,
                                        0};
            kxsock::send(stream, reinterpret_cast<char*>(record), 12, 0);
            char echoed[12];
            kxsock::recv(udp, echoed, sizeof echoed, 0);
            const char accepted[4] = {1, 0, 0, static_cast<char>(0xFF)};
            kxsock::send(stream, accepted, 4, 0);
            kxsock::closesocket(udp);
        }
        // Only bytes are counted, so frame boundaries need not line up with reads.
        std::vector<char> buffer(1 << 16);
        for (;;) {
            int n = kxsock::recv(stream, buffer.data(), static_cast<int>(buffer.size()), 0);
            // Zero is the peer closing and negative an error; either ends the count and the
            // thread.
            if (n <= 0) {
                break;
            }
            m_received.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
        }
        kxsock::closesocket(stream);
    }

    SOCKET m_listener;
    unsigned short m_port;
    std::atomic<uint64_t> m_received{0};
    std::thread m_thread;
};

// Bytes count payload only, not the 2-byte prefixes that WaitFor also waits for.
void Report(benchmark::State& state, int size) {
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * size);
}

void BM_PlainSend(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    CRawReader reader(false);
    SOCKET s = kxsock::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // Disables Nagle's algorithm so each small frame leaves at once rather than being held back
    // for coalescing.
    kxsock::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on), sizeof on);
    sockaddr_in a = LoopbackAddress(reader.Port());
    kxsock::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::vector<char> payload(static_cast<size_t>(size), 'x');
    uint64_t total = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            // The frame is a 2-byte length, low byte first, then the payload: 1024 gives bytes
            // 0x00, 0x04.
            char frame[2 + 8190];
            frame[0] = static_cast<char>(size);
            frame[1] = static_cast<char>(size >> 8);
            std::memcpy(frame + 2, payload.data(), static_cast<size_t>(size));
            int left = size + 2;
            for (const char* p = frame; left > 0;) {
                // Loops over partial sends; MSG_NOSIGNAL turns a closed peer into an error instead
                // of SIGPIPE.
                int n = ::send(static_cast<int>(s), p, static_cast<size_t>(left), MSG_NOSIGNAL);
                if (n <= 0) {
                    state.SkipWithError("send failed");
                    break;
                }
                p += n;
                left -= n;
            }
        }
        // Waiting for the whole batch before the next iteration makes the time include delivery,
        // not just handing bytes to the kernel.
        total += static_cast<uint64_t>(kBatch) * (size + 2);
        reader.WaitFor(total);
    }
    Report(state, size);
    kxsock::closesocket(s);
}

template <bool kAsync>
void BM_KXSocketSend(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    // StartUp comes before any CKXSocket is made and CleanUp after Close, at the end.
    CKXSocket::StartUp();
    // The reader answers the pairing handshake for this client.
    CRawReader reader(true);
    CKXSocket socket;
    if (!socket.Connect("127.0.0.1", reader.Port())) {
        state.SkipWithError("connect failed");
        return;
    }
    std::vector<unsigned char> payload(static_cast<size_t>(size), 'x');
    uint64_t total = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            // kAsync is a template parameter, so each instantiation times only one of the two
            // calls.
            bool ok = kAsync ? socket.AsyncSend(payload.data(), size, 1, 0, 0)
                             : socket.Send(payload.data(), size, 1);
            if (!ok) {
                state.SkipWithError("send failed");
                break;
            }
        }
        // Expects size + 2 bytes on the stream per message, the same framing the plain case sends.
        total += static_cast<uint64_t>(kBatch) * (size + 2);
        // For AsyncSend this wait also bounds the queue: no further batch is queued until the
        // reader holds the previous one.
        reader.WaitFor(total);
    }
    Report(state, size);
    socket.Close();
    CKXSocket::CleanUp();
}

BENCHMARK(BM_PlainSend)->Arg(64)->Arg(1024)->UseRealTime();
// Name gives each instantiation the name shown in results instead of the template form.
BENCHMARK_TEMPLATE(BM_KXSocketSend, false)
    ->Name("BM_KXSocketSend")
    ->Arg(64)
    ->Arg(1024)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_KXSocketSend, true)
    ->Name("BM_KXSocketAsyncSend")
    ->Arg(64)
    ->Arg(1024)
    ->UseRealTime();

}  // namespace
