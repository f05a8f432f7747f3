/*
 * Provides the plain-socket side of the network benchmarks: loopback listen, connect and accept
 * helpers, the bench frame (a 2-byte length, low byte first, then kind and sequence in the first 8
 * payload bytes), a reader that splits a stream into frames, and CLoopbackPeer, whose thread
 * accepts one client, can pair it, and then counts frames, echoes them or stays quiet. CCountGate
 * lets the benchmark thread block until the peer thread has counted a given number of frames, and
 * CHandOffQueue passes frames to a second thread that sends the answers. Waits on the benchmark
 * side are bounded by kBenchWaitMs, so a missing client or frame ends in failure rather than a
 * hang.
 */
#include "bench/support/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "kxc/rpc/rpc_method_ids.h"
#include "kxc/socket/internal/pairing.h"
#include "tests/support/loopback_address.h"

namespace {

// Turns off Nagle's algorithm so small frames are not held back.
void SetNoDelay(int s) {
    int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool ReadableWithin(int s, int ms) {
    pollfd p{s, POLLIN, 0};
    // False on time-out and on error alike.
    return ::poll(&p, 1, ms) == 1;
}

}  // namespace

// Returns -1 on failure, closing the socket it made.
int ConnectLoopback(unsigned short port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        return -1;
    }
    sockaddr_in a = LoopbackAddress(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    SetNoDelay(s);
    return s;
}

// Writes the system-chosen port to port; returns -1, socket closed, if bind or listen fails.
int ListenLoopback(unsigned short& port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        return -1;
    }
    sockaddr_in a = LoopbackAddress(0);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) {
        ::close(s);
        return -1;
    }
    port = BoundPort(s);
    return s;
}

// Polls first so a client that never comes gives -1 after kBenchWaitMs instead of a blocked
// accept.
int AcceptWithin(int listener) {
    if (!ReadableWithin(listener, kBenchWaitMs)) {
        return -1;
    }
    int s = ::accept(listener, nullptr, nullptr);
    if (s >= 0) {
        SetNoDelay(s);
    }
    return s;
}

bool SendAllBytes(int s, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // Loops over partial sends; MSG_NOSIGNAL turns a closed peer into an error instead of
        // SIGPIPE.
        ssize_t sent = ::send(s, p, n, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        p += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

// out needs size + 2 bytes; the padding is filled first and then overwritten by kind and sequence,
// so size 64 gives out[0] = 64, out[1] = 0 and a return of 66.
size_t BuildFrame(uint32_t kind, uint32_t sequence, int size, unsigned char* out) {
    out[0] = static_cast<unsigned char>(size);
    out[1] = static_cast<unsigned char>(size >> 8);
    std::memset(out + 2, 0x5A, static_cast<size_t>(size));
    EncodeU32(kind, out + 2);
    EncodeU32(sequence, out + 6);
    return static_cast<size_t>(size) + 2;
}

// Frames lie back to back with sequences first, first + 1, ...; three 64-byte frames take 198
// bytes.
std::vector<unsigned char> BuildFrames(uint32_t first, int count, int size) {
    std::vector<unsigned char> frames(static_cast<size_t>(count) * (static_cast<size_t>(size) + 2));
    unsigned char* p = frames.data();
    for (int i = 0; i < count; ++i) {
        p += BuildFrame(kBenchKind, first + static_cast<uint32_t>(i), size, p);
    }
    return frames;
}

bool SendFrame(int s, uint32_t kind, uint32_t sequence, int size) {
    unsigned char frame[2 + 8190];
    return SendAllBytes(s, frame, BuildFrame(kind, sequence, size, frame));
}

// 0 for payloads too short to hold a sequence.
uint32_t SequenceOf(const unsigned char* payload, int size) {
    return size >= 8 ? DecodeU32(payload + 4) : 0;
}

// Returns the payload length with payload pointing into the internal buffer, valid only until the
// next call, and -1 once recv reports close or error; with 70 bytes buffered starting 64, 0 it
// returns 64 and leaves 4 bytes for the next frame.
int CFrameReader::Next(const unsigned char*& payload) {
    for (;;) {
        size_t have = m_end - m_begin;
        if (have >= 2) {
            size_t length = m_buffer[m_begin] | m_buffer[m_begin + 1] << 8;
            if (have >= length + 2) {
                payload = m_buffer.data() + m_begin + 2;
                m_begin += length + 2;
                return static_cast<int>(length);
            }
        }
        // Compacting before recv frees the buffer's tail for the rest of the frame.
        if (m_begin > 0) {  // keep the partial frame at the front
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, have);
            m_begin = 0;
            m_end = have;
        }
        ssize_t got = ::recv(m_s, m_buffer.data() + m_end, m_buffer.size() - m_end, 0);
        if (got <= 0) {
            return -1;
        }
        m_end += static_cast<size_t>(got);
    }
}

// Sequences must run 0, 1, 2, ...; a mismatch marks the gate broken but still counts. The relaxed
// load suffices since only the adding thread writes the count.
void CCountGate::Add(uint32_t sequence) {
    uint64_t count = m_count.load(std::memory_order_relaxed);
    if (sequence != static_cast<uint32_t>(count)) {
        m_bBroken = true;
    }
    Counted(count + 1);
}

void CCountGate::AddUnchecked() { Counted(m_count.load(std::memory_order_relaxed) + 1); }

// Notifies only when the target is met or the gate broke, so most adds skip the mutex; notifying
// under it means a waiter cannot be between its check and its sleep.
void CCountGate::Counted(uint64_t count) {
    m_count.store(count);
    // The waiter stores its target before it reads the count, the adder stores the count
    // before it reads the target: one of the two sees the other.
    if (count >= m_target.load() || m_bBroken.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cv.notify_one();
    }
}

// n is cumulative; returns false on time-out or when the gate broke.
bool CCountGate::WaitFor(uint64_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_target.store(n);
    bool done = m_cv.wait_for(lock, std::chrono::milliseconds(kBenchWaitMs),
                              [&] { return m_count.load() >= n || m_bBroken.load(); });
    return done && !m_bBroken.load();
}

// Notifies only when Pop is waiting, after unlocking so the woken thread does not block on the
// mutex.
void CHandOffQueue::Push(const unsigned char* data, int size) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_items.emplace_back();
    Item& item = m_items.back();
    std::memcpy(item.data, data, static_cast<size_t>(size));
    item.size = size;
    if (m_bWaiting) {
        lock.unlock();
        m_cv.notify_one();
    }
}

// Frames queued before Stop are still handed out; false comes on time-out, or once stopped and
// empty.
bool CHandOffQueue::Pop(Item& item) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bWaiting = true;
    bool ready = m_cv.wait_for(lock, std::chrono::milliseconds(kBenchWaitMs),
                               [&] { return !m_items.empty() || m_bStopped; });
    m_bWaiting = false;
    if (!ready || m_items.empty()) {
        return false;
    }
    item = m_items.front();
    m_items.pop_front();
    return true;
}

void CHandOffQueue::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopped = true;
    m_cv.notify_all();
}

CLoopbackPeer::CLoopbackPeer(Mode mode, bool bPairing, bool bHandOff)
    : m_mode(mode), m_bPairing(bPairing), m_bHandOff(bHandOff) {
    m_listener = ListenLoopback(m_port);
    m_thread = std::thread([this] { Run(); });
}

// Shutdown wakes the thread from a blocked accept or recv; descriptors are closed only after join,
// so the thread never uses a closed one.
CLoopbackPeer::~CLoopbackPeer() {
    int stream = m_stream.load();
    if (stream >= 0) {
        ::shutdown(stream, SHUT_RDWR);
    }
    if (m_listener >= 0) {
        ::shutdown(m_listener, SHUT_RDWR);  // wakes a wait for a client that never came
    }
    // Ends the answerer's Pop without waiting out kBenchWaitMs.
    m_handOff.Stop();
    m_thread.join();
    if (stream >= 0) {
        ::close(stream);
    }
    if (m_listener >= 0) {
        ::close(m_listener);
    }
    if (m_udp >= 0) {
        ::close(m_udp);
    }
}

// Waits at most kBenchWaitMs for Run or Serve to set m_bReady; -1 when that does not come in time.
int CLoopbackPeer::Stream() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::milliseconds(kBenchWaitMs), [&] { return m_bReady; });
    return m_bReady ? m_stream.load() : -1;
}

bool CLoopbackPeer::Pair(int stream) {
    // The datagram socket stays open for the peer's life: closing it would make the
    // client's datagram channel fail.
    int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (udp < 0) {
        return false;
    }
    // Stored before bind, so the destructor closes it even when a later step fails.
    m_udp = udp;
    sockaddr_in a = LoopbackAddress(0);
    if (::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        return false;
    }
    CPairingRecord pairing;
    pairing.dwValue = 7;
    pairing.wPort = BoundPort(udp);
    unsigned char record[kPairingRecordSize];
    EncodePairing(pairing, record);
    unsigned char echoed[kPairingRecordSize];
    // Sends the record with the datagram port, then needs a full-size datagram back within
    // kBenchWaitMs before sending the acceptance.
    if (!SendAllBytes(stream, record, sizeof record) || !ReadableWithin(udp, kBenchWaitMs) ||
        ::recv(udp, echoed, sizeof echoed, 0) != kPairingRecordSize) {
        return false;
    }
    unsigned char accepted[4];
    EncodeU32(kPairingAccepted, accepted);
    return SendAllBytes(stream, accepted, sizeof accepted);
}

// Recognises the initialize request by its first word; the reply is a 12-byte payload of reply id,
// the request's serial and machine id 2. Returns true once recognised even if the send fails;
// false tells callers to treat the frame as an ordinary one.
bool CLoopbackPeer::AnswerHandshake(int stream, const unsigned char* payload, int size) {
    if (size < 8 || DecodeU32(payload) != k_dwRpcMutualInitialize) {
        return false;
    }
    unsigned char reply[2 + 12];
    reply[0] = 12;
    reply[1] = 0;
    EncodeU32(k_dwRpcMutualInitializeReply, reply + 2);
    std::memcpy(reply + 6, payload + 4, 4);  // the serial
    EncodeU32(2, reply + 10);                // the machine id
    SendAllBytes(stream, reply, sizeof reply);
    return true;
}

void CLoopbackPeer::Run() {
    int stream = m_listener >= 0 ? AcceptWithin(m_listener) : -1;
    if (stream >= 0) {
        m_stream = stream;
        // A failed pairing shuts the stream down, so Serve's first read fails and it ends quickly.
        if (m_bPairing && !Pair(stream)) {
            ::shutdown(stream, SHUT_RDWR);
        }
    }
    // Serve runs even after a failed pairing so quiet mode still sets m_bReady.
    if (stream >= 0) {
        Serve(stream);
    } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bReady = true;  // Stream() reports the failure
        m_cv.notify_all();
    }
}

void CLoopbackPeer::Serve(int stream) {
    CFrameReader reader(stream);
    const unsigned char* payload = nullptr;
    // Quiet mode answers at most the handshake, sets m_bReady and reads nothing more; the stream
    // stays open until the destructor.
    if (m_mode == kQuiet) {
        if (m_bPairing) {
            int n = reader.Next(payload);
            if (n < 0 || !AnswerHandshake(stream, payload, n)) {
                ::shutdown(stream, SHUT_RDWR);
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bReady = true;
        m_cv.notify_all();
        return;
    }
    std::thread answerer;
    if (m_bHandOff) {
        // Answers a handshake, otherwise echoes the whole frame with its prefix; ends when Pop
        // returns false.
        answerer = std::thread([this, stream] {
            CHandOffQueue::Item item;
            while (m_handOff.Pop(item)) {
                if (!AnswerHandshake(stream, item.data + 2, item.size - 2)) {
                    SendAllBytes(stream, item.data, static_cast<size_t>(item.size));
                }
            }
        });
    }
    for (;;) {
        int n = reader.Next(payload);
        if (n < 0) {
            break;
        }
        // In kCount every frame is counted, with no handshake check.
        if (m_mode == kCount) {
            m_gate.Add(SequenceOf(payload, n));
        } else if (m_bHandOff && n <= kBenchMessage) {
            // payload - 2 is the frame's length prefix in the reader's buffer; Push copies it
            // before the next Next can overwrite it.
            m_handOff.Push(payload - 2, n + 2);
        } else if (!AnswerHandshake(stream, payload, n)) {
            SendAllBytes(stream, payload - 2, static_cast<size_t>(n) + 2);
        }
    }
    if (answerer.joinable()) {
        // Stopping before join lets the answerer drain what is queued and then return.
        m_handOff.Stop();
        answerer.join();
    }
}
