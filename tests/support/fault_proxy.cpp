/*
 * Forwards a client's stream and datagram traffic to a loopback server through per-connection pump
 * threads, applying the settings in m_faults, m_loss and m_duplication. For each accepted stream,
 * the accepting thread opens a stream to the server, two datagram sockets and an eventfd, then
 * starts two stream pumps and one datagram pump. The to-client pump first rewrites the pairing
 * record, which gives the datagram pump the server's port. Settings, counters and per-connection
 * flags are guarded by m_mutex, and m_cv wakes every waiter. The last pump of a connection closes
 * its sockets, and the next accept or Stop joins and frees it.
 */
#include "tests/support/fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tests/support/loopback_address.h"

namespace {

// The first four bytes a record must carry to count as a pairing record.
constexpr unsigned char kPairingMagicBytes[4] = {0x00, 0x00, 0x00, 0xFF};
constexpr int kRecordSize = 12;
// The port field is two big-endian bytes at offsets 8 and 9 of the record.
constexpr int kPortOffset = 8;

// A socket of the type bound to 127.0.0.1, port 0; -1 on failure.
int BoundLoopbackSocket(int type) {
    int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return -1;
    }
    sockaddr_in a = LoopbackAddress(0);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

void CloseIfOpen(int& s) {
    if (s >= 0) {
        close(s);
        s = -1;
    }
}

// Adds 1 to the eventfd counter. Nothing reads the counter back, so once signaled the descriptor
// stays readable and every later poll on it returns at once.
void Signal(int eventFd) {
    uint64_t one = 1;
    ssize_t n = write(eventFd, &one, sizeof one);
    (void)n;  // the counter cannot overflow with the few writes made here
}

// Only an input of exactly 12 bytes that starts with the magic matches, so shorter or longer
// datagrams never do.
bool IsPairingRecord(const unsigned char* p, int n) {
    return n == kRecordSize && std::memcmp(p, kPairingMagicBytes, 4) == 0;
}

// Example: bytes 0x1F and 0x90 at offsets 8 and 9 give 0x1F90, port 8080.
unsigned short RecordPort(const unsigned char* p) {
    return static_cast<unsigned short>(p[kPortOffset] << 8 | p[kPortOffset + 1]);
}

void SetRecordPort(unsigned char* p, unsigned short port) {
    p[kPortOffset] = static_cast<unsigned char>(port >> 8);
    p[kPortOffset + 1] = static_cast<unsigned char>(port & 0xFF);
}

}  // namespace

struct CFaultProxy::CConnection {
    // Closes whatever is still open, including wake, which EndConnection leaves open. It also
    // releases a connection that AcceptLoop refused before starting any pump.
    ~CConnection() {
        for (int* s : {&client, &server, &udpClient, &udpServer, &wake}) {
            CloseIfOpen(*s);
        }
    }
    // The socket a pump of direction d reads, and the one it writes.
    int Source(Direction d) const { return d == kToServer ? client : server; }
    int Destination(Direction d) const { return d == kToServer ? server : client; }

    // Position among admitted connections. Inject looks connections up by it, and the pumps derive
    // their seeds from it.
    size_t index = 0;
    int client = -1;                  // the accepted stream
    int server = -1;                  // the stream to the server
    int udpClient = -1;               // datagrams from and to the client
    int udpServer = -1;               // datagrams from and to the server
    int wake = -1;                    // eventfd, readable once the connection is to end
    unsigned short proxyUdpPort = 0;  // port of udpClient
    // Written once by the to-client pump. While it is 0, the datagram pump reads client datagrams
    // and discards them.
    std::atomic<unsigned short> serverUdpPort{0};  // from the pairing record
    std::mutex sendMutex[2];                       // per direction: pump sends, Inject and closing
    // Slot 0 pumps toward the server and slot 1 toward the client, matching the Direction values.
    // Slot 2 carries the datagrams.
    std::thread pumps[3];
    // Guarded by the proxy's m_mutex.
    int nStreamPumps = 2;
    // nStreamPumps counts the stream pumps still running, and the datagram pump is woken when it
    // reaches 0. nRunning counts all three pumps, and the pump that brings it to 0 closes the
    // sockets.
    int nRunning = 3;
    // bWoken means the eventfd is signaled and every pump is to stop. bReset means the streams
    // close with a reset. bClosed means the sockets are closed, so Inject refuses the connection.
    bool bWoken = false;
    bool bReset = false;
    bool bClosed = false;
};

CFaultProxy::CFaultProxy(unsigned short upstreamPort, unsigned seed)
    : m_upstreamPort(upstreamPort), m_seed(seed) {}

CFaultProxy::~CFaultProxy() { Stop(); }

// Returns false when already running. On failure both descriptors are closed and m_listener goes
// back to -1, so Stop stays harmless and Start may be tried again.
bool CFaultProxy::Start() {
    if (m_listener >= 0) {
        return false;
    }
    m_listener = BoundLoopbackSocket(SOCK_STREAM);
    m_wakeAccept = eventfd(0, EFD_CLOEXEC);
    if (m_listener < 0 || m_wakeAccept < 0 || listen(m_listener, SOMAXCONN) != 0) {
        CloseIfOpen(m_listener);
        CloseIfOpen(m_wakeAccept);
        return false;
    }
    m_port = BoundPort(m_listener);
    m_bStopping = false;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

// Order matters. The accept thread is joined first so no connection enters m_connections
// afterwards. Then every connection is woken and moved out under the lock. Its pumps are joined
// before the objects are destroyed, because the pumps hold raw pointers to them.
void CFaultProxy::Stop() {
    if (m_listener < 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
        Signal(m_wakeAccept);
    }
    m_acceptThread.join();
    std::list<std::unique_ptr<CConnection>> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& c : m_connections) {
            // bWoken, set under the lock, ends waits in Allowance and in the chunk delay. The
            // eventfd ends the polls in WaitReadable, SendAll and the datagram pump.
            c->bWoken = true;
            Signal(c->wake);
        }
        m_cv.notify_all();
        connections.swap(m_connections);
    }
    for (auto& c : connections) {
        for (std::thread& pump : c->pumps) {
            pump.join();
        }
    }
    // Destroying the connections closes their wake eventfds and any socket EndConnection did not
    // close.
    connections.clear();
    CloseIfOpen(m_listener);
    CloseIfOpen(m_wakeAccept);
}

// The wake eventfd is checked before accepting, so Stop ends the loop even with a connection
// pending. A failed accept is simply retried.
void CFaultProxy::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wakeAccept, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        int accepted = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            continue;
        }
        // Joins and frees connections whose pumps have all finished before a new one is admitted.
        ReapEnded();
        auto c = std::make_unique<CConnection>();
        c->client = accepted;
        c->server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        c->udpClient = BoundLoopbackSocket(SOCK_DGRAM);
        c->udpServer = BoundLoopbackSocket(SOCK_DGRAM);
        c->wake = eventfd(0, EFD_CLOEXEC);
        sockaddr_in upstream = LoopbackAddress(m_upstreamPort);
        // A refusal below (too many connections, a failed socket or eventfd, or a failed connect
        // to the server) drops c at the continue. That closes the accepted stream, so the client
        // sees it end.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_connections.size() >= kMaxConnections || c->server < 0 || c->udpClient < 0 ||
            c->udpServer < 0 || c->wake < 0 ||
            connect(c->server, reinterpret_cast<sockaddr*>(&upstream), sizeof upstream) != 0) {
            continue;  // the destructor closes what was opened
        }
        // TCP_NODELAY lets each chunk a pump writes go out without Nagle's delay, keeping the
        // chosen chunking visible to the peer.
        int on = 1;
        setsockopt(c->client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setsockopt(c->server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        c->proxyUdpPort = BoundPort(c->udpClient);
        // Only admitted connections get an index, so i names the i-th admitted connection,
        // counting from 0.
        c->index = m_nAccepted++;
        CConnection* p = c.get();
        m_connections.push_back(std::move(c));
        // The pumps start while m_mutex is held and p is already in the list, so a pump that locks
        // the mutex waits until setup is complete.
        p->pumps[0] = std::thread([this, p] { StreamPump(p, kToServer); });
        p->pumps[1] = std::thread([this, p] { StreamPump(p, kToClient); });
        p->pumps[2] = std::thread([this, p] { DatagramPump(p); });
        m_cv.notify_all();
    }
}

// A connection at nRunning 0 has already been closed by EndConnection, so joining only waits for
// its threads to return.
void CFaultProxy::ReapEnded() {
    std::list<std::unique_ptr<CConnection>> ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if ((*it)->nRunning == 0) {
                ended.push_back(std::move(*it));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : ended) {
        for (std::thread& pump : c->pumps) {
            pump.join();  // each has only its return left
        }
    }
}

// Returns true when s is ready, including on hang-up or error, so the following recv reports
// those. It returns false when the wake eventfd is readable, even if s is too, or when poll fails.
bool CFaultProxy::WaitReadable(CConnection* c, int s) {
    for (;;) {
        pollfd fds[2] = {{s, POLLIN, 0}, {c->wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        return fds[1].revents == 0;
    }
}

// Uses non-blocking sends with a poll between them, so a send waiting for room still ends when the
// connection is woken. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A
// zero-byte send or any other error returns false, and n of 0 returns true at once.
bool CFaultProxy::SendAll(CConnection* c, int s, const unsigned char* data, int n) {
    while (n > 0) {
        ssize_t sent = send(s, data, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data += sent;
            n -= static_cast<int>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd fds[2] = {{s, POLLOUT, 0}, {c->wake, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) {
                return false;
            }
            if (fds[1].revents != 0) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

// A budget of -1 means no stall. A budget of 0 holds the pump here, with bHolding set for
// WaitForHolding, until StallAfter, Resume or a wake. Example: budget 100 with no chunking gives
// want 65536, cut to 100 and reserved, leaving 0; if the recv takes 40, StreamPump gives back 60.
int CFaultProxy::Allowance(CConnection* c, Direction d, std::mt19937& random) {
    std::unique_lock<std::mutex> lock(m_mutex);
    CDirectionFaults& f = m_faults[d];
    while (!c->bWoken && f.budget == 0) {
        f.bHolding = true;
        m_cv.notify_all();
        m_cv.wait(lock);
    }
    if (c->bWoken) {
        return -1;
    }
    f.bHolding = false;
    // With maxChunk 0 the whole kMaxChunk is offered, so the read's own size decides the chunk. A
    // minChunk of 0 still draws at least 1.
    int want = kMaxChunk;
    if (f.maxChunk > 0) {
        want = std::uniform_int_distribution<int>(std::max(1, f.minChunk), f.maxChunk)(random);
    }
    if (f.budget > 0 && want > f.budget) {
        want = static_cast<int>(f.budget);
    }
    if (f.budget > 0) {
        f.budget -= want;  // reserved; what the read does not take is given back
    }
    return want;
}

// Collects the whole 12-byte record before forwarding any server byte, so the port can be
// rewritten in one piece. These bytes skip the stall budget, the chunking, the delay and the
// streamBytes counter.
bool CFaultProxy::ForwardPairingRecord(CConnection* c) {
    unsigned char record[kRecordSize];
    int got = 0;
    while (got < kRecordSize) {
        if (!WaitReadable(c, c->server)) {
            return false;
        }
        ssize_t n = recv(c->server, record + got, static_cast<size_t>(kRecordSize - got), 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Pass on what came, then let the pump's own read see the end.
            std::lock_guard<std::mutex> lock(c->sendMutex[kToClient]);
            return SendAll(c, c->client, record, got);
        }
        got += static_cast<int>(n);
    }
    unsigned short port = RecordPort(record);
    // Example: a record with the magic and port 40000 stores 40000 for the datagram pump and
    // leaves with proxyUdpPort in the field. A record with port 0 or another magic passes exactly
    // as received.
    if (IsPairingRecord(record, got) && port != 0) {
        c->serverUdpPort = port;
        SetRecordPort(record, c->proxyUdpPort);
    }
    std::lock_guard<std::mutex> lock(c->sendMutex[kToClient]);
    return SendAll(c, c->client, record, got);
}

void CFaultProxy::StreamPump(CConnection* c, Direction d) {
    // Seeds are m_seed plus 3 per connection index plus the slot, so every pump of every
    // connection gets its own seed; connection 1 uses m_seed+3, +4 and +5.
    std::mt19937 random(m_seed + static_cast<unsigned>(c->index) * 3 + d);
    std::vector<unsigned char> buffer(kMaxChunk);
    const int src = c->Source(d);
    const int dst = c->Destination(d);
    bool bReset = false;
    // Only the to-client pump handles the pairing record, which the server sends first. A false
    // return, from a wake or a failed send, skips the loop.
    bool bOk = d == kToServer || ForwardPairingRecord(c);
    while (bOk) {
        if (!WaitReadable(c, src)) {
            break;
        }
        int want = Allowance(c, d, random);
        if (want < 0) {
            break;
        }
        // MSG_DONTWAIT keeps a read that finds no data from blocking. EAGAIN goes back through
        // WaitReadable and Allowance.
        ssize_t n = recv(src, buffer.data(), static_cast<size_t>(want), MSG_DONTWAIT);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Returns the unread part of the reservation. This is skipped while the budget is -1,
            // meaning no stall.
            if (m_faults[d].budget >= 0) {
                m_faults[d].budget += want - std::max<ssize_t>(n, 0);
            }
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n == 0) {
            shutdown(dst, SHUT_WR);  // pass the graceful end on
            break;
        }
        if (n < 0) {
            bReset = true;  // pass the reset on
            break;
        }
        int delayMs;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            delayMs = m_faults[d].delayMs;
            // The wait releases m_mutex while it sleeps and ends early once the connection is
            // woken.
            if (delayMs > 0) {
                m_cv.wait_for(lock, std::chrono::milliseconds(delayMs), [&] { return c->bWoken; });
            }
        }
        bool bSent;
        {
            // The per-direction send lock keeps Inject's bytes from landing inside this chunk and
            // keeps EndConnection from closing dst mid-send.
            std::lock_guard<std::mutex> lock(c->sendMutex[d]);
            bSent = SendAll(c, dst, buffer.data(), static_cast<int>(n));
        }
        if (!bSent) {
            bReset = true;
            break;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_counters.streamBytes[d] += n;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // A failure that follows a wake, from Stop or an earlier reset, is not turned into a reset
    // here.
    if (bReset && !c->bWoken) {
        c->bReset = true;
    }
    // One stream ending gracefully leaves the other running as a half-close. Both ended, or any
    // reset, wakes the remaining pumps.
    if (--c->nStreamPumps == 0 || c->bReset) {
        c->bWoken = true;  // the datagram pump (and the other stream pump) end too
        Signal(c->wake);
        m_cv.notify_all();
    }
    // Whichever of the three pumps finishes last closes the sockets, so none of them is still
    // using one.
    if (--c->nRunning == 0) {
        EndConnection(c, c->bReset);
    }
}

// Loss is drawn first, and duplication only for datagrams that survive, under m_mutex because the
// rates and counters are shared. Example: loss 0.2 with duplication 0.5 drops about 20% and sends
// about 40% of all datagrams twice. Send results are ignored.
void CFaultProxy::SendDatagram(int s, const sockaddr_in* to, const unsigned char* data, int n,
                               std::mt19937& random) {
    int copies = 1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        if (chance(random) < m_loss) {
            copies = 0;
            m_counters.dropped++;
        } else {
            if (chance(random) < m_duplication) {
                copies = 2;
                m_counters.duplicated++;
            }
            m_counters.datagrams++;
        }
        m_cv.notify_all();
    }
    for (int i = 0; i < copies; ++i) {
        sendto(s, data, static_cast<size_t>(n), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to),
               sizeof *to);
    }
}

// Client datagrams are forwarded only once the server's datagram port is known. Server datagrams
// are forwarded only after a client datagram has shown its address, and earlier ones are read and
// discarded. The 65536-byte buffer holds any datagram payload.
void CFaultProxy::DatagramPump(CConnection* c) {
    std::mt19937 random(m_seed + static_cast<unsigned>(c->index) * 3 + 2);
    std::vector<unsigned char> buffer(65536);
    sockaddr_in clientAddr{};
    bool bClientKnown = false;
    for (;;) {
        pollfd fds[3] = {
            {c->udpClient, POLLIN, 0}, {c->udpServer, POLLIN, 0}, {c->wake, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[2].revents != 0) {
            break;
        }
        if (fds[0].revents != 0) {
            sockaddr_in from{};
            socklen_t cbFrom = sizeof from;
            ssize_t n = recvfrom(c->udpClient, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &cbFrom);
            unsigned short serverPort = c->serverUdpPort.load();
            if (n >= 0 && serverPort != 0) {
                // The sender of the latest forwarded client datagram becomes the reply address.
                clientAddr = from;
                bClientKnown = true;
                sockaddr_in to = LoopbackAddress(serverPort);
                // The client's echo of the rewritten record gets the server's port back and is
                // sent directly, outside SendDatagram, so it is never dropped, duplicated or
                // counted.
                if (IsPairingRecord(buffer.data(), static_cast<int>(n)) &&
                    RecordPort(buffer.data()) == c->proxyUdpPort) {
                    SetRecordPort(buffer.data(), serverPort);
                    sendto(c->udpServer, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL,
                           reinterpret_cast<sockaddr*>(&to), sizeof to);
                } else {
                    SendDatagram(c->udpServer, &to, buffer.data(), static_cast<int>(n), random);
                }
            }
        }
        if (fds[1].revents != 0) {
            ssize_t n = recv(c->udpServer, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n >= 0 && bClientKnown) {
                SendDatagram(c->udpClient, &clientAddr, buffer.data(), static_cast<int>(n), random);
            }
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--c->nRunning == 0) {
        EndConnection(c, c->bReset);
    }
}

// Takes both send locks so that no Inject or pump send is in progress on a socket being closed.
// Taking m_mutex before a send lock matches the order Inject uses.
void CFaultProxy::EndConnection(CConnection* c, bool bReset) {
    // REQUIRES: m_mutex held, and no pump of c uses its sockets any more.
    std::lock_guard<std::mutex> toServer(c->sendMutex[kToServer]);
    std::lock_guard<std::mutex> toClient(c->sendMutex[kToClient]);
    if (bReset) {
        linger hard{1, 0};  // close with a reset instead of a graceful end
        for (int s : {c->client, c->server}) {
            setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
    }
    for (int* s : {&c->client, &c->server, &c->udpClient, &c->udpServer}) {
        CloseIfOpen(*s);
    }
    // bClosed makes Inject refuse the connection, which stays in m_connections until ReapEnded or
    // Stop removes it.
    c->bClosed = true;
    m_cv.notify_all();
}

// maxChunk is clamped first, then minChunk to 0..maxChunk. So (50, 10) gives a fixed 10, and (-5,
// 100000) gives 0..65536.
void CFaultProxy::SetChunking(Direction d, int minChunk, int maxChunk) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[d].maxChunk = std::clamp(maxChunk, 0, kMaxChunk);
    m_faults[d].minChunk = std::clamp(minChunk, 0, m_faults[d].maxChunk);
}

void CFaultProxy::SetDelay(Direction d, int ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[d].delayMs = std::max(ms, 0);
}

// A value of 0 holds the next read at once. The notify lets a pump waiting at budget 0 see new
// room.
void CFaultProxy::StallAfter(Direction d, long long bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[d].budget = std::max(bytes, 0LL);
    m_cv.notify_all();
}

// Clearing bHolding keeps WaitForHolding from reporting the previous stall.
void CFaultProxy::Resume(Direction d) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[d].budget = -1;
    m_faults[d].bHolding = false;
    m_cv.notify_all();
}

// bHolding is set only by a pump that has already found its source readable, so true means bytes
// are waiting unread.
bool CFaultProxy::WaitForHolding(Direction d, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_faults[d].bHolding; });
}

// Both are compared with a draw in [0, 1): 0 never applies the fault and 1 or more always does.
void CFaultProxy::SetDatagramFaults(double loss, double duplication) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loss = loss;
    m_duplication = duplication;
}

// The send lock is taken before m_mutex is released, so EndConnection, which needs both, cannot
// close the socket during this send. A wake still ends the send through SendAll.
bool CFaultProxy::Inject(size_t i, Direction d, const void* data, int n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto& c : m_connections) {
        if (c->index != i) {
            continue;
        }
        if (c->bClosed) {
            return false;
        }
        std::lock_guard<std::mutex> send(c->sendMutex[d]);
        lock.unlock();  // the pumps may go on while this send waits for room
        return SendAll(c.get(), c->Destination(d), static_cast<const unsigned char*>(data), n);
    }
    return false;
}

// Only sets the flags and signals. The pumps then end, and the last one closes both streams with a
// reset through EndConnection. Connections already woken are left as they are.
void CFaultProxy::ResetConnections() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& c : m_connections) {
        if (!c->bWoken) {
            c->bWoken = true;
            c->bReset = true;
            Signal(c->wake);
        }
    }
    m_cv.notify_all();
}

// m_nAccepted counts every connection admitted since construction, not those still open. Refused
// connections are not counted.
bool CFaultProxy::WaitForConnections(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_nAccepted >= n; });
}

CFaultProxy::Counters CFaultProxy::GetCounters() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counters;
}

// Pairing datagrams bypass SendDatagram, so they never count toward n.
bool CFaultProxy::WaitForDatagrams(long long n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout,
                         [&] { return m_counters.datagrams + m_counters.dropped >= n; });
}
