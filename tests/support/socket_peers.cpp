/*
 * Implements the loopback test peers. The raw helpers wrap send and recv in loops.
 * CRecordingSocket copies each delivered message, read error and warning into mutex-guarded lists
 * and wakes bounded waiters. CTestServer hands each accepted connection to a new CRecordingSocket.
 * CRawServer plays the server side of the pairing handshake on its own thread: it accepts one
 * stream, sends a 12-byte record that carries its datagram port, waits for that record to come
 * back as a datagram, and then answers on the stream as its Behaviour says.
 */
#include "socket_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "tests/support/loopback_address.h"

namespace {

// After this call, a recv on s returns an error once ms pass with no data instead of blocking.
void SetRecvTimeOutMs(SOCKET s, DWORD ms) {
    kxsock::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

}  // namespace

SOCKET RawListen(unsigned short& port) {
    SOCKET s = kxsock::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system pick a free port, which is read back into port after listen.
    sockaddr_in a = LoopbackAddress(0);
    kxsock::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    kxsock::listen(s, SOMAXCONN);
    port = LocalPort(s);
    return s;
}

unsigned short LocalPort(SOCKET s) {
    sockaddr_in a{};
    int cb = sizeof a;
    if (kxsock::getsockname(s, reinterpret_cast<sockaddr*>(&a), &cb) != 0) {
        return 0;
    }
    return ntohs(a.sin_port);
}

// send may take fewer bytes than asked, so the loop moves past what went out until all n are gone.
// A return of 0 or less ends the loop with false, so a closed or failing socket cannot spin.
bool RawSendAll(SOCKET s, const void* data, int n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        int sent = kxsock::send(s, p, n, 0);
        if (sent <= 0) {
            return false;
        }
        p += sent;
        n -= sent;
    }
    return true;
}

bool RawRecvAll(SOCKET s, void* data, int n) {
    // The time-out applies to each recv, so a peer that sends fewer than n bytes makes this fail
    // instead of hang.
    SetRecvTimeOutMs(s, std::chrono::milliseconds(kPeerWait).count());
    char* p = static_cast<char*>(data);
    while (n > 0) {
        int got = kxsock::recv(s, p, n, 0);
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= got;
    }
    return true;
}

// done is evaluated under m_mutex, the lock the overrides hold when they notify.
bool CRecordingSocket::WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, kPeerWait, done);
}

bool CRecordingSocket::WaitForMessages(size_t n) {
    return WaitFor([&] { return m_messages.size() >= n; });
}

bool CRecordingSocket::WaitForReadErrors(size_t n) {
    return WaitFor([&] { return m_readErrors.size() >= n; });
}

std::vector<CRecordingSocket::Message> CRecordingSocket::Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

std::vector<CRecordingSocket::ReadError> CRecordingSocket::ReadErrors() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readErrors;
}

std::vector<std::string> CRecordingSocket::Warnings() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_warnings;
}

unsigned short CRecordingSocket::StreamPort() {
    CKXSocketHandle::CUse tcp(m_hTcpSocket);
    return tcp ? LocalPort(tcp.Get()) : 0;
}

// getpeername succeeds only once the datagram socket is connected, so false also covers a socket
// not yet paired.
bool CRecordingSocket::DatagramPeer(sockaddr_in& peer) {
    CKXSocketHandle::CUse udp(m_hUdpSocket);
    int cb = sizeof peer;
    return kxsock::getpeername(udp.Get(), reinterpret_cast<sockaddr*>(&peer), &cb) == 0;
}

bool CRecordingSocket::SendRawDatagram(const void* data, int n) {
    CKXSocketHandle::CUse udp(m_hUdpSocket);
    // True only when the whole buffer went out as one datagram.
    return kxsock::send(udp.Get(), static_cast<const char*>(data), n, 0) == n;
}

void CRecordingSocket::OnReceived(unsigned char* data, int size, unsigned long flags) {
    Message m{std::vector<unsigned char>(data, data + size), flags};
    // The callback runs before the lock is taken, so it may call Messages without deadlocking, and
    // it sees the message before m_messages holds it.
    if (m_onReceived) {
        m_onReceived(m);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back(std::move(m));
    m_cv.notify_all();
}

bool CRecordingSocket::OnReadError(unsigned long error, SOCKTYPE type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readErrors.push_back({error, type});
    m_cv.notify_all();
    return false;
}

void CRecordingSocket::ProcessWarning(const char* text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // No notify here: no wait in this file watches warnings, and tests read them afterwards.
    m_warnings.emplace_back(text);
}

void CRecordingSocket::ProcessException(CException* e) {
    // The exception is counted and then passed to the base, so the base handling still happens.
    ++m_nExceptions;
    CKXSocket::ProcessException(e);
}

CTestServer::~CTestServer() {
    Close();
    for (auto& peer : m_peers) {
        peer->Close();
    }
}

bool CTestServer::Start() {
    if (!StartServer(0)) {
        return false;
    }
    m_port = StreamPort();
    return m_port != 0;
}

bool CTestServer::WaitForAccepted(size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, kPeerWait, [&] { return m_nAccepted >= n; });
}

size_t CTestServer::AcceptedCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nAccepted;
}

CRecordingSocket* CTestServer::Peer(size_t i) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return i < m_peers.size() ? m_peers[i].get() : nullptr;
}

void CTestServer::OnAccepted() {
    // m_bRefuse wins over m_bTakeNothing. In every branch the accept is counted, so
    // WaitForAccepted also sees refused and ignored connections.
    if (m_bRefuse) {
        AbortConnectedSocket();
    } else if (!m_bTakeNothing) {
        auto peer = std::make_unique<CRecordingSocket>();
        // The peer's receive threads start before it is listed, so Peer(i) can briefly return
        // nullptr while its messages are already arriving.
        SetConnectedSocket(*peer);
        peer->StartRecvThread();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_peers.push_back(std::move(peer));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nAccepted;
    m_cv.notify_all();
}

CRawServer::CRawServer(Behaviour behaviour) : m_behaviour(behaviour) {
    // The listener is opened and m_port set before the thread starts, so Port() is valid at once
    // and a client may connect before Run reaches accept.
    m_listener = RawListen(m_port);
    m_thread = std::thread([this] { Run(); });
}

CRawServer::~CRawServer() {
    // The thread is joined first so that no socket is closed while Run is still using it.
    Finish();
    for (SOCKET s : {m_listener, m_stream, m_udp}) {
        if (s != INVALID_SOCKET) {
            kxsock::closesocket(s);
        }
    }
}

bool CRawServer::Finish() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // True when the thread accepted a stream; false when accept timed out or failed.
    return m_stream != INVALID_SOCKET;
}

void CRawServer::Reset() {
    // SO_LINGER on with a zero time-out makes closesocket reset the connection instead of closing
    // it gracefully.
    linger hard{1, 0};
    kxsock::setsockopt(m_stream, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
                       sizeof hard);
    kxsock::closesocket(m_stream);
    m_stream = INVALID_SOCKET;
}

void CRawServer::Run() {
    // Without this time-out, a client that never connects would leave accept, and with it Finish
    // and the destructor, waiting forever.
    SetRecvTimeOutMs(m_listener, std::chrono::milliseconds(kPeerWait).count());
    m_stream = kxsock::accept(m_listener, nullptr, nullptr);
    if (m_stream == INVALID_SOCKET) {
        return;
    }
    m_udp = kxsock::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = LoopbackAddress(0);
    kxsock::bind(m_udp, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // kBadMagic alters byte 3. Bytes 8 and 9 get the datagram port, high byte first, so port 40000
    // (0x9C40) gives 0x9C then 0x40. Only a datagram equal to the whole record counts below.
    unsigned char record[12] = {0x00, 0x00, 0x00, 0xFF, 0x2A, 0, 0, 0, 0, 0, 0, 0};
    if (m_behaviour == kBadMagic) {
        record[3] = 0xFE;
    }
    unsigned short udpPort = LocalPort(m_udp);
    record[8] = static_cast<unsigned char>(udpPort >> 8);
    record[9] = static_cast<unsigned char>(udpPort);
    RawSendAll(m_stream, record, sizeof record);
    // With a bad record the thread stops right after sending it and leaves the stream open for the
    // test.
    if (m_behaviour == kBadMagic) {
        return;
    }
    // The client sends a datagram per attempt; a silent server reads them until the
    // client gives up and closes its stream.
    SetRecvTimeOutMs(m_udp, 50);
    // The 50 ms datagram time-out makes each empty pass fall through to the stream check below, so
    // the loop notices the client's close.
    for (;;) {
        unsigned char echoed[16];
        int n = kxsock::recv(m_udp, reinterpret_cast<char*>(echoed), sizeof echoed, 0);
        // Only an exact 12-byte copy counts. A longer datagram fills more of the 16-byte buffer
        // and fails the size test.
        if (n == 12 && std::memcmp(echoed, record, 12) == 0) {
            ++m_nDatagrams;
            unsigned char accepted[4] = {0x01, 0x00, 0x00, 0xFF};
            if (m_behaviour == kNormal) {
                RawSendAll(m_stream, accepted, sizeof accepted);
                return;
            }
            // kStalling sends the first 2 of the 4 acceptance bytes once, then keeps reading
            // datagrams without answering.
            if (m_behaviour == kStalling && m_nDatagrams == 1) {
                RawSendAll(m_stream, accepted, 2);
            }
            continue;
        }
        // Silent: stop once the client has closed its stream.
        char c;
        unsigned long on = 1, off = 0;
        // The stream is made non-blocking for a single read. A result of 0 means the client
        // closed, and WSAEWOULDBLOCK means it is still open, so the loop goes on.
        kxsock::ioctlsocket(m_stream, FIONBIO, &on);
        int r = kxsock::recv(m_stream, &c, 1, 0);
        kxsock::ioctlsocket(m_stream, FIONBIO, &off);
        // Any other stream error also ends the thread.
        if (r == 0 || (r < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) {
            return;
        }
    }
}
