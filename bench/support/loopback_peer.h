#ifndef KXC_BENCH_SUPPORT_LOOPBACK_PEER_H_
#define KXC_BENCH_SUPPORT_LOOPBACK_PEER_H_

// Loopback building blocks for the network benchmarks: plain POSIX stream sockets on
// 127.0.0.1 (port 0), framed messages, a buffered frame reader, a counting gate with a
// sequence check, and CLoopbackPeer, a raw peer that benchmarks talk to.
//
// Bench messages: a stream frame (u16 length, payload) whose payload starts with a u32
// kind and a u32 sequence number (little-endian; packet type checking stays off in the
// benchmarks, so a CZTPacket writes the same bytes), padded to the message size. The
// counting sides check that sequence numbers arrive as 0, 1, 2, ... without gaps.
//
// Thread safety: CCountGate may be used from any thread; a CFrameReader and a CLoopbackPeer's
// stream belong to one thread at a time. Every wait is bounded (kBenchWaitMs).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

constexpr int kBenchWaitMs = 10000;
constexpr uint32_t kBenchKind = 1000;  // a host message kind
constexpr int kBenchMessage = 64;      // payload bytes of a bench message

// A TCP_NODELAY stream connected to 127.0.0.1:port; -1 on failure.
int ConnectLoopback(unsigned short port);
// A listening stream on 127.0.0.1:0 and its port; -1 on failure.
int ListenLoopback(unsigned short& port);
// Accepts one connection within kBenchWaitMs (TCP_NODELAY set); -1 on failure or time-out.
int AcceptWithin(int listener);
// Sends all n bytes; false on failure.
bool SendAllBytes(int s, const void* data, size_t n);
// Writes one bench message (kind, sequence, padding to `size` payload bytes) as a frame
// into out; returns the frame's length.
size_t BuildFrame(uint32_t kind, uint32_t sequence, int size, unsigned char* out);
// The frames of `count` bench messages with sequences first, first+1, ... back to back.
std::vector<unsigned char> BuildFrames(uint32_t first, int count, int size);
// Sends one bench message as one frame with one send.
bool SendFrame(int s, uint32_t kind, uint32_t sequence, int size);
// The sequence number of a bench message's payload (0 when too short).
uint32_t SequenceOf(const unsigned char* payload, int size);

// Reads frames from a stream through a 64 KiB buffer: one recv serves every frame it
// holds.
class CFrameReader {
public:
    explicit CFrameReader(int s) : m_s(s), m_buffer(1 << 16) {}
    // The next frame's payload (valid until the next call) and its length; -1 when the
    // stream ends or fails.
    int Next(const unsigned char*& payload);

private:
    int m_s;
    std::vector<unsigned char> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
};

// Counts messages and checks that their sequence numbers come in order. Add is for the
// consuming thread; WaitFor for one waiting thread.
// Memory ordering: everything the adder did before the Add that reaches n is visible to
// the thread whose WaitFor(n) returns true.
class CCountGate {
public:
    // Counts one message; a sequence other than the count so far marks the gate broken.
    void Add(uint32_t sequence);
    // Counts one message without a check.
    void AddUnchecked();
    // Waits until n messages have been counted (true) or kBenchWaitMs passed or the
    // sequence broke (false).
    bool WaitFor(uint64_t n);
    uint64_t Count() const { return m_count.load(); }
    bool Broken() const { return m_bBroken.load(); }

private:
    void Counted(uint64_t count);
    std::atomic<uint64_t> m_count{0};
    std::atomic<uint64_t> m_target{~uint64_t{0}};
    std::atomic<bool> m_bBroken{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

// A single-consumer queue of messages handed from one thread to another under a mutex
// and a condition variable: the hand-off that the anchors put where our library puts a
// thread boundary. Pop waits at most kBenchWaitMs.
class CHandOffQueue {
public:
    struct Item {
        unsigned char data[kBenchMessage + 2];
        int size;
    };
    void Push(const unsigned char* data, int size);
    // False on time-out or after Stop.
    bool Pop(Item& item);
    void Stop();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Item> m_items;
    bool m_bWaiting = false;
    bool m_bStopped = false;
};

// A raw peer on 127.0.0.1:0 that accepts one stream. With pairing it first plays the
// server half of the library's pairing handshake, so that a CKXSocket or a CZTClient can
// connect to it. Its thread then serves the stream as the mode says:
//   kEcho:  every frame goes back unchanged, except a MutualInitialize request, which is
//           answered with the reply the library expects (machine id 2). With bHandOff
//           the reading thread hands each frame to a second thread that answers it.
//   kCount: every frame is counted in Gate() with the sequence check; bench messages of
//           the library arrive as they are sent.
//   kQuiet: answers the first MutualInitialize request (if pairing) and then leaves the
//           stream to the benchmark (Stream()), which blasts or plays ping-pong itself.
// The destructor shuts the stream down and joins the threads.
class CLoopbackPeer {
public:
    enum Mode { kEcho, kCount, kQuiet };
    CLoopbackPeer(Mode mode, bool bPairing, bool bHandOff = false);
    ~CLoopbackPeer();
    CLoopbackPeer(const CLoopbackPeer&) = delete;
    CLoopbackPeer& operator=(const CLoopbackPeer&) = delete;

    unsigned short Port() const { return m_port; }
    // kQuiet: waits until the handshake (and the first MutualInitialize with pairing) is
    // done and returns the stream; -1 on failure or time-out.
    int Stream();
    CCountGate& Gate() { return m_gate; }

private:
    void Run();
    bool Pair(int stream);
    // Answers a MutualInitialize request; false when the payload is not one.
    bool AnswerHandshake(int stream, const unsigned char* payload, int size);
    void Serve(int stream);

    Mode m_mode;
    bool m_bPairing;
    bool m_bHandOff;
    int m_listener = -1;
    int m_udp = -1;
    unsigned short m_port = 0;
    std::atomic<int> m_stream{-1};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bReady = false;  // guarded by m_mutex
    CCountGate m_gate;
    CHandOffQueue m_handOff;
    std::thread m_thread;
};

#endif  // KXC_BENCH_SUPPORT_LOOPBACK_PEER_H_
