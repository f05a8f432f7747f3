#ifndef KXC_BENCH_SUPPORT_ENET_PEER_H_
#define KXC_BENCH_SUPPORT_ENET_PEER_H_

// The ENet side of the network benchmarks: a one-client ENet server on 127.0.0.1 (port
// 0) served by its own thread, and the client the benchmark thread drives. Messages are
// the bench messages of loopback_peer.h (kind, sequence, padding) as ENet packets on
// channel 0.
//
// The server echoes every packet with its own reliability (kEcho), or counts them
// (kCount): reliable packets must come with sequences 0, 1, 2, ...; unreliable ones in
// rising order, gaps counted as lost. A packet of kind kENetBatchEnd (sent reliable
// after a batch) is answered with a reliable packet of the same kind carrying the number
// of bench messages received so far, so the client learns that the batch has arrived.
//
// Thread safety: a CENetServer is driven by its own thread (an ENet host is used by one
// thread only); a CENetClient belongs to the thread that made it. Every wait is bounded
// (kBenchWaitMs).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

struct _ENetHost;
struct _ENetPeer;

constexpr uint32_t kENetBatchEnd = 1001;

class CENetServer {
public:
    enum Mode { kEcho, kCount };
    explicit CENetServer(Mode mode);
    // Stops the thread (within a few milliseconds) and destroys the host.
    ~CENetServer();
    CENetServer(const CENetServer&) = delete;
    CENetServer& operator=(const CENetServer&) = delete;

    // 0 when the host could not be made.
    unsigned short Port() const { return m_port; }
    uint64_t Received() const { return m_received.load(); }
    uint64_t Lost() const { return m_lost.load(); }
    bool Broken() const { return m_bBroken.load(); }

private:
    void Run();
    void Count(const unsigned char* data, size_t size, bool bReliable, _ENetPeer* peer);

    Mode m_mode;
    _ENetHost* m_host = nullptr;
    unsigned short m_port = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<uint64_t> m_received{0};
    std::atomic<uint64_t> m_lost{0};
    std::atomic<bool> m_bBroken{false};
    uint32_t m_nextReliable = 0;    // server thread only
    uint32_t m_nextUnreliable = 0;  // server thread only
    std::thread m_thread;
};

class CENetClient {
public:
    CENetClient();
    ~CENetClient();
    CENetClient(const CENetClient&) = delete;
    CENetClient& operator=(const CENetClient&) = delete;

    // Connects to 127.0.0.1:port; false when no connection came within kBenchWaitMs.
    bool Connect(unsigned short port);
    // Queues one bench message (kind, sequence, `size` payload bytes).
    bool Send(uint32_t kind, uint32_t sequence, int size, bool bReliable);
    // Sends what is queued.
    void Flush();
    // Services the host until a packet arrives (true, its kind and sequence returned) or
    // kBenchWaitMs pass (false).
    bool Receive(uint32_t& kind, uint32_t& sequence);

private:
    _ENetHost* m_host = nullptr;
    _ENetPeer* m_peer = nullptr;
};

#endif  // KXC_BENCH_SUPPORT_ENET_PEER_H_
