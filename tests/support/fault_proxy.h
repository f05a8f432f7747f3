#ifndef KXC_TESTS_SUPPORT_FAULT_PROXY_H_
#define KXC_TESTS_SUPPORT_FAULT_PROXY_H_

// CFaultProxy: a TCP and UDP proxy on loopback that sits between a client and a server
// and damages the traffic on the test's command: it re-chunks the stream (fixed or seeded
// random chunk sizes), delays stream chunks, stalls a stream direction after a chosen
// number of bytes, drops and duplicates datagrams, injects raw bytes and resets
// connections.
//
// The client connects to Port() instead of the server's port. For each accepted stream
// the proxy connects to the server (127.0.0.1, the upstream port) and opens a pair of
// datagram sockets of its own: one that faces the client and one that faces the server.
//
// Pairing: the server's first 12 stream bytes are the pairing record, whose port field
// names the server's datagram socket. If the proxy passed it on unchanged, the client
// would send its datagrams straight to the server and the datagram channel would bypass
// the proxy. So the proxy reads those 12 bytes whole before passing anything on, and when
// the magic is right and the port nonzero it puts the port of its client-facing datagram
// socket in the record. The client echoes the record as its pairing datagram; the proxy
// puts the server's port back before passing it on, because the server accepts only the
// exact record it sent. The server then connects its datagram socket to the proxy's
// server-facing one, and the client's to the proxy's client-facing one; both stream ends
// and both datagram ends are on 127.0.0.1, so the server's address check holds. A record
// with a wrong magic or port 0 passes unchanged, and a server that sends fewer than 12
// bytes and then stays silent holds them in the proxy: test such servers without it.
// Pairing datagrams are never dropped or duplicated, so a handshake through the proxy
// does not wait for the client's retry time-out.
//
// Faults are set per direction and read before every chunk; they apply to every
// connection. Randomness comes from a seed given to the constructor, one generator per
// pump, so a run is repeatable as far as the system's own chunking allows.
//
// Threads: one accepting thread, and per connection one pump thread for each stream
// direction and one for the datagrams. Stop (and the destructor) wakes and joins them all
// and closes every socket; no call blocks without bound. A connection whose streams have
// both ended keeps its sockets until the next accepted connection or Stop.
// At most kMaxConnections connections exist at once; more are closed at once.
//
// Thread safety: every member may be called from any thread.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

class CFaultProxy {
public:
    enum Direction {
        kToServer = 0,  // client to server
        kToClient = 1,  // server to client
    };
    static constexpr int kMaxConnections = 64;
    // The most bytes a pump forwards in one chunk when no chunking is set.
    static constexpr int kMaxChunk = 65536;

    // upstreamPort: the server's stream port on 127.0.0.1.
    explicit CFaultProxy(unsigned short upstreamPort, unsigned seed = 1);
    ~CFaultProxy();
    CFaultProxy(const CFaultProxy&) = delete;
    CFaultProxy& operator=(const CFaultProxy&) = delete;

    // Listens on 127.0.0.1, port 0, and starts accepting. False when it cannot.
    bool Start();
    unsigned short Port() const { return m_port; }
    // Ends every thread and closes every socket. Harmless when not running.
    void Stop();

    // Stream faults of one direction. Chunks are minChunk..maxChunk bytes (uniform; equal
    // values give a fixed size); 0, 0 forwards what each read returns.
    void SetChunking(Direction d, int minChunk, int maxChunk);
    // Milliseconds waited before each chunk is passed on.
    void SetDelay(Direction d, int ms);
    // Passes on at most `bytes` more bytes in direction d (counted from now), then holds
    // the rest in the system's buffers until Resume.
    void StallAfter(Direction d, long long bytes);
    void Resume(Direction d);
    // Waits at most `timeout` until a pump of direction d holds bytes it may not pass on.
    bool WaitForHolding(Direction d, std::chrono::milliseconds timeout);

    // Datagram faults, both directions: each datagram is dropped with probability
    // `loss`, else sent twice with probability `duplication`.
    void SetDatagramFaults(double loss, double duplication);

    // Writes bytes straight into connection i's stream in direction d, in order with what
    // the pump passes on. False when there is no such connection or the send fails.
    bool Inject(size_t i, Direction d, const void* data, int n);
    // Resets both streams of every connection (the peers read a connection reset) and
    // closes its sockets.
    void ResetConnections();

    // Waits at most `timeout` until `n` connections have been accepted in all.
    bool WaitForConnections(size_t n, std::chrono::milliseconds timeout);

    struct Counters {
        long long streamBytes[2] = {0, 0};  // passed on, by direction
        long long datagrams = 0;            // passed on (duplicates count once)
        long long dropped = 0;
        long long duplicated = 0;
    };
    Counters GetCounters();
    // Waits at most `timeout` until n datagrams in all have been passed on or dropped.
    bool WaitForDatagrams(long long n, std::chrono::milliseconds timeout);

private:
    struct CConnection;
    struct CDirectionFaults {
        int minChunk = 0;
        int maxChunk = 0;
        int delayMs = 0;
        long long budget = -1;  // bytes still allowed; -1: no stall
        bool bHolding = false;
    };

    void AcceptLoop();
    void StreamPump(CConnection* c, Direction d);
    void DatagramPump(CConnection* c);
    bool ForwardPairingRecord(CConnection* c);
    // Sends all bytes on s unless the connection is woken (reset or stop) first.
    bool SendAll(CConnection* c, int s, const unsigned char* data, int n);
    // Waits until s is readable; false when the connection is woken first.
    bool WaitReadable(CConnection* c, int s);
    // Bytes the pump may read now: 0 while stalled (waits, holding), -1 when woken.
    int Allowance(CConnection* c, Direction d, std::mt19937& random);
    // Sends a datagram with the datagram faults applied.
    void SendDatagram(int s, const sockaddr_in* to, const unsigned char* data, int n,
                      std::mt19937& random);
    void EndConnection(CConnection* c, bool bReset);
    void ReapEnded();

    const unsigned short m_upstreamPort;
    const unsigned m_seed;
    unsigned short m_port = 0;
    int m_listener = -1;
    int m_wakeAccept = -1;  // eventfd: readable once Stop has begun
    std::thread m_acceptThread;

    std::mutex m_mutex;  // guards everything below and each connection's state
    std::condition_variable m_cv;
    bool m_bStopping = false;
    CDirectionFaults m_faults[2];
    double m_loss = 0;
    double m_duplication = 0;
    size_t m_nAccepted = 0;
    Counters m_counters;
    std::list<std::unique_ptr<CConnection>> m_connections;
};

#endif  // KXC_TESTS_SUPPORT_FAULT_PROXY_H_
