/*
 * Implements CKXSocket's connection setup, reading and shutdown. Create makes the stream socket
 * with the stored keep-alive values and resets the stream reader; ClientHandshake connects it,
 * reads the pairing record, answers it from a new datagram socket and waits for the acceptance.
 * Stream reads go through CStreamReader and datagram reads go straight to recv; ReceiveMessage
 * counts both in the statistics. The receive threads start through StartSocketThread and run the
 * loops. Close closes both handles first and then joins every thread, ending with the two senders.
 */
#include "kxc/socket/kx_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <system_error>

#include "kxc/platform/clock.h"
#include "kxc/socket/internal/elapsed.h"
#include "kxc/socket/internal/pairing.h"
#include "kxc/socket/internal/stream_reader.h"
#include "kxc/sync/thread_block.h"
#include "kxc/sync/thread_registry.h"

std::atomic<DWORD> CKXSocket::TotalBytesSent{0};
std::atomic<DWORD> CKXSocket::TotalBytesReceived{0};
std::atomic<DWORD> CKXSocket::TotalMessagesSent{0};
std::atomic<DWORD> CKXSocket::TotalMessagesReceived{0};
std::atomic<DWORD> CKXSocket::forceLatency{0};
std::atomic<bool> CKXSocket::bTCPSendOnly{false};
std::atomic<bool> CKXSocket::bBatchAsyncSend{false};
int CKXSocket::DefAsyncSendBufferLen = 50;
// Read once per handshake (ClientHandshake), so a change affects only later connections.
std::atomic<DWORD> CKXSocket::HandshakeTimeOut{10000};
std::atomic<int> CKXSocket::m_nInsts{0};

namespace {

// Keeps the last failure's code across the clean-up calls that follow it.
class CKeepWSAError {
public:
    // Captures the code at construction and writes it back on destruction, so clean-up calls in
    // between cannot overwrite the failure's code.
    CKeepWSAError() : m_nError(WSAGetLastError()) {}
    ~CKeepWSAError() { WSASetLastError(m_nError); }

private:
    int m_nError;
};

void CloseKeepingError(SOCKET s) {
    if (s != INVALID_SOCKET) {
        CKeepWSAError keep;
        kxsock::closesocket(s);
    }
}

// Passes an int by address; true only when setsockopt returns 0.
bool SetIntOption(SOCKET s, int level, int name, int value) {
    return kxsock::setsockopt(s, level, name, reinterpret_cast<const char*>(&value),
                              sizeof value) == 0;
}

// Whole seconds for the system's keep-alive options: rounded up, 1 to 32767.
int KeepAliveSeconds(DWORD ms) {
    // Example: 2500 ms gives 2 + 1 = 3 s; 0 ms gives 0, raised to 1; 40,000,000 ms gives 40000,
    // lowered to 32767.
    return static_cast<int>(std::clamp<DWORD>((ms / 1000) + (ms % 1000 != 0 ? 1 : 0), 1, 32767));
}

}  // namespace

CRecvBufferPoller::CRecvBufferPoller() : m_nPolledRecvBuffer(0), m_pOwner(nullptr) {}

CRecvBufferPoller::~CRecvBufferPoller() noexcept(false) { EndThread(); }

bool CRecvBufferPoller::ThreadProc(void*, unsigned long*) {
    int count = 0;
    // Stream channel only. GetRecvBuffer sets count to 0 first, so a failed query publishes 0.
    m_pOwner->GetRecvBuffer(SOCKTYPE_TCP, count);
    m_nPolledRecvBuffer.store(count, std::memory_order_relaxed);
    return true;
}

// Min and current ticks start at 0xFFFFFFFF and max at 0; the end events start set because no
// thread runs yet.
CKXSocket::CKXSocket()
    : m_tcpSender(this),
      m_udpSender(this),
      m_dwMinRecvElapsedTick(0xFFFFFFFFu),
      m_dwMaxRecvElapsedTick(0),
      m_dwCurRecvElapsedTick(0xFFFFFFFFu),
      m_dwMinSendElapsedTick(0xFFFFFFFFu),
      m_dwMaxSendElapsedTick(0),
      m_dwCurSendElapsedTick(0xFFFFFFFFu),
      m_evTcpRecvEnded(TRUE, TRUE),
      m_evListenEnded(TRUE, TRUE),
      m_evUdpRecvEnded(TRUE, TRUE),
      m_nMode(0),
      m_nPendingAccepts(0),
      m_dwBytesSent(0),
      m_dwBytesReceived(0),
      m_dwMessagesSent(0),
      m_dwMessagesReceived(0),
      m_dwDroppedDatagrams(0),
      m_pStreamReader(std::make_unique<CStreamReader>()) {
    // Set before any StartThread, because ThreadProc calls through m_pOwner.
    m_recvPoller.m_pOwner = this;
    m_nInsts.fetch_add(1);
}

CKXSocket::~CKXSocket() noexcept(false) { m_nInsts.fetch_sub(1); }

bool CKXSocket::StartUp() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 0), &data) != 0) {
        return false;
    }
    // Any other granted version fails, and WSACleanup balances the successful WSAStartup.
    if (data.wVersion != MAKEWORD(2, 0)) {
        WSACleanup();
        return false;
    }
    return true;
}

void CKXSocket::CleanUp() { WSACleanup(); }

DWORD CKXSocket::SockTypeToFlags(SOCKTYPE type) {
    // Example: SOCKTYPE_UDP gives 2, and FlagsToSockType(2) gives SOCKTYPE_UDP back; flags 3 give
    // SOCKTYPE_TCP, since bit 0 is tested first.
    return type == SOCKTYPE_TCP ? 1 : type == SOCKTYPE_UDP ? 2 : 0;
}

SOCKTYPE CKXSocket::FlagsToSockType(DWORD flags) {
    return (flags & 1) != 0 ? SOCKTYPE_TCP : (flags & 2) != 0 ? SOCKTYPE_UDP : SOCKTYPE_NONE;
}

bool CKXSocket::Create(unsigned int port, unsigned int, const char* address) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<WORD>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (address != nullptr) {
        local.sin_addr.s_addr = kxsock::inet_addr(address);
        // Unparsable text is refused rather than bound to a wrong address.
        if (local.sin_addr.s_addr == INADDR_NONE) {
            WSASetLastError(WSAEINVAL);
            return false;
        }
    }
    SOCKET s = kxsock::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        return false;
    }
    // No delay: every frame goes out in one send, and Nagle's algorithm would hold a
    // request behind an unanswered one-way message for tens of milliseconds.
    if (!ApplyKeepAlive(s) || !SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, 1) ||
        kxsock::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // The socket is closed, but the caller still sees the failing setsockopt or bind code.
        CloseKeepingError(s);
        return false;
    }
    // Leftover bytes of a previous stream would otherwise be taken as frames of this one.
    m_pStreamReader->Reset();
    m_hTcpSocket.Attach(s);
    return true;
}

bool CKXSocket::ApplyKeepAlive(SOCKET s) {
    CKeepAlive values;
    {
        std::lock_guard<std::mutex> lock(m_csKeepAlive);
        // A copy is taken under the lock so the setsockopt calls run without holding it.
        values = m_keepAlive;
    }
    // The option takes an int: 0xFFFFFFFF ms becomes INT_MAX.
    const int userTimeOut = static_cast<int>(std::min<DWORD>(values.userTimeOutMs, INT_MAX));
    // Probes off, but the user time-out is still applied.
    if (values.idleMs == 0) {
        return SetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, 0) &&
               SetIntOption(s, IPPROTO_TCP, TCP_USER_TIMEOUT, userTimeOut);
    }
    // The chain stops at the first failing option and returns false; options set before it stay
    // set.
    return SetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, 1) &&
           SetIntOption(s, IPPROTO_TCP, TCP_KEEPIDLE, KeepAliveSeconds(values.idleMs)) &&
           SetIntOption(s, IPPROTO_TCP, TCP_KEEPINTVL, KeepAliveSeconds(values.intervalMs)) &&
           SetIntOption(s, IPPROTO_TCP, TCP_KEEPCNT,
                        static_cast<int>(std::clamp<DWORD>(values.probes, 1, 127))) &&
           SetIntOption(s, IPPROTO_TCP, TCP_USER_TIMEOUT, userTimeOut);
}

bool CKXSocket::SetKeepAlive(DWORD idleMs, DWORD intervalMs, DWORD probes, DWORD userTimeOutMs) {
    {
        std::lock_guard<std::mutex> lock(m_csKeepAlive);
        // Stored before applying, so later sockets use the values even when applying to this one
        // fails.
        m_keepAlive = CKeepAlive{idleMs, intervalMs, probes, userTimeOutMs};
    }
    CKXSocketHandle::CUse tcp(m_hTcpSocket);
    // No open stream socket counts as success.
    return !tcp || ApplyKeepAlive(tcp.Get());
}

void CKXSocket::GetKeepAlive(DWORD& idleMs, DWORD& intervalMs, DWORD& probes,
                             DWORD& userTimeOutMs) {
    std::lock_guard<std::mutex> lock(m_csKeepAlive);
    idleMs = m_keepAlive.idleMs;
    intervalMs = m_keepAlive.intervalMs;
    probes = m_keepAlive.probes;
    userTimeOutMs = m_keepAlive.userTimeOutMs;
}

bool CKXSocket::Socket(int type, int protocol, int family) {
    SOCKET s = kxsock::socket(family, type, protocol);
    if (s == INVALID_SOCKET) {
        return false;
    }
    if (!SetIntOption(s, IPPROTO_TCP, 0x1002, kMaxMessage)) {
        // The failing setsockopt's code survives the close.
        CloseKeepingError(s);
        return false;
    }
    m_hTcpSocket.Attach(s);
    return true;
}

bool CKXSocket::Connect(const char* host, unsigned int port, unsigned int) {
    // Idle means neither channel exists; a datagram socket left alone also counts as busy.
    if (!IsEmpty() || m_hUdpSocket.IsValid()) {
        WSASetLastError(WSAEISCONN);
        return false;
    }
    if (!ClientHandshake(host, port)) {
        // Both handles close under the handshake's error, leaving the object idle for another
        // Connect.
        CKeepWSAError keep;
        m_hTcpSocket.Close();
        m_hUdpSocket.Close();
        return false;
    }
    // The senders start only after both channels are paired.
    StartAsyncSendThread();
    return true;
}

bool CKXSocket::ClientHandshake(const char* host, unsigned int port) {
    if (host == nullptr) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    // Port 0 and no address: any local port and address; Create also resets the stream reader.
    if (!Create(0, 0, nullptr)) {
        return false;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<WORD>(port));
    // Dotted text is tried first, then a name lookup, whose first address is used.
    server.sin_addr.s_addr = kxsock::inet_addr(host);
    if (server.sin_addr.s_addr == INADDR_NONE) {
        hostent* entry = kxsock::gethostbyname(host);
        if (entry == nullptr || entry->h_addr_list[0] == nullptr) {
            WSASetLastError(WSAEINVAL);
            return false;
        }
        std::memcpy(&server.sin_addr, entry->h_addr_list[0], sizeof server.sin_addr);
    }
    // Each step gets this time-out: the connection, the pairing record and up to five acceptance
    // reads, so with 10000 ms Connect waits about 70 s at most.
    const DWORD timeOut = HandshakeTimeOut.load();
    CKXSocketHandle::CUse tcp(m_hTcpSocket);
    if (!tcp) {  // closed by another thread meanwhile
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    DWORD savedTimeOut = 0;
    // The old receive time-out is saved, then replaced by the handshake's for the reads below.
    if (kxsock::ConnectWithTimeout(tcp.Get(), reinterpret_cast<const sockaddr*>(&server),
                                   sizeof server, timeOut) != 0 ||
        !GetRecvTimeOut(tcp.Get(), savedTimeOut) || !SetRecvTimeOut(tcp.Get(), timeOut)) {
        return false;
    }
    unsigned char record[kPairingRecordSize];
    // Exact reads: frames may follow the acceptance at once, and belong to the reader.
    if (!CStreamReader::ReadExactly(tcp.Get(), record, sizeof record, RecvTicks())) {
        return false;
    }
    CPairingRecord pairing;
    // A port of 0 leaves no datagram port to connect to.
    if (!DecodePairing(record, pairing) || pairing.wPort == 0) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    SOCKET udp = MakeBoundDatagramSocket();
    if (udp == INVALID_SOCKET) {
        return false;
    }
    // Attached at once, so Connect's failure path closes it too.
    m_hUdpSocket.Attach(udp);
    sockaddr_in serverUdp = server;
    // Same server address as the stream, with the port from the record.
    serverUdp.sin_port = htons(pairing.wPort);
    // A connected datagram socket sends to and receives from that one address, so send and recv
    // need no address.
    if (kxsock::connect(udp, reinterpret_cast<const sockaddr*>(&serverUdp), sizeof serverUdp) !=
        0) {
        return false;
    }
    // Each time-out of the acceptance read counts as one attempt; an attempt that has
    // read nothing sends the record again, one that has read part of the acceptance keeps
    // reading. Five time-outs end the handshake, so a server that stalls cannot hold
    // Connect without bound.
    unsigned char reply[4];
    int got = 0;
    bool bSend = true;
    for (int attempt = 0; attempt < 5;) {
        if (bSend && kxsock::send(udp, reinterpret_cast<const char*>(record), sizeof record, 0) !=
                         static_cast<int>(sizeof record)) {
            return false;
        }
        int n = kxsock::recv(tcp.Get(), reinterpret_cast<char*>(reply) + got, 4 - got, 0);
        // The server closed the stream; reported as a reset, since a 0 error would not say why.
        if (n == 0) {
            WSASetLastError(WSAECONNRESET);
            return false;
        }
        if (n < 0) {
            if (WSAGetLastError() != WSAETIMEDOUT) {
                return false;
            }
            ++attempt;
            // Example: a time-out after 2 of the 4 bytes keeps bSend false and reads the last 2; a
            // time-out with nothing read sends the record again.
            bSend = got == 0;
            continue;
        }
        // Bytes have arrived, so the record must not be sent again.
        bSend = false;
        got += n;
        if (got < 4) {
            continue;
        }
        if (DecodeU32(reply) != kPairingAccepted) {
            WSASetLastError(WSAEINVAL);
            return false;
        }
        // The handshake's result is whether the old receive time-out could be restored.
        return SetRecvTimeOut(tcp.Get(), savedTimeOut);
    }
    // Reached only after five time-outs.
    WSASetLastError(WSAETIMEDOUT);
    return false;
}

void CKXSocket::StartRecvThread() {
    // StartSocketThread requires m_csThreads, which WaitForThreadClose also takes to join.
    std::lock_guard<std::mutex> lock(m_csThreads);
    StartSocketThread(m_thrTcpRecv, m_evTcpRecvEnded, &CKXSocket::TcpRecvThread);
    StartSocketThread(m_thrUdpRecv, m_evUdpRecvEnded, &CKXSocket::UdpRecvThread);
    m_recvPoller.StartThread(100, nullptr, nullptr, false, 0xFFFFFFFFu);
    // Mode 2 records that the receive threads run.
    m_nMode = 2;
}

void CKXSocket::StartSocketThread(std::thread& thread, CEvent& evEnded, void (CKXSocket::*body)()) {
    // Reset before the thread exists, so a waiter sees it as running from the start.
    evEnded.ResetEvent();
    try {
        thread = std::thread([this, &evEnded, body] {
            CKXThreadInitializer initializer;
            try {
                (this->*body)();
            } catch (CException* e) {
                // The end event is set before the exception is handled, as on a normal return.
                evEnded.SetEvent();
                ProcessException(e);
                return;
            } catch (...) {
                // Nothing else may leave a thread; there is nobody to hand it to.
            }
            evEnded.SetEvent();
        });
    } catch (const std::system_error&) {
        // std::thread reports a failed start by throwing std::system_error.
        evEnded.SetEvent();  // no thread: nothing runs, nothing to wait for
    }
}

CElapsedTicks CKXSocket::RecvTicks() {
    return {m_dwCurRecvElapsedTick, m_dwMinRecvElapsedTick, m_dwMaxRecvElapsedTick};
}

int CKXSocket::ReceiveFrame(unsigned char* buffer, int size) {
    // The handle is held for the whole read.
    CKXSocketHandle::CUse tcp(m_hTcpSocket);
    if (!tcp) {
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    int length = m_pStreamReader->ReadFrame(tcp.Get(), buffer, size, RecvTicks());
    if (length == CStreamReader::k_nTooLong) {
        // The frame cannot be taken whole; skipping it would need reading it anyway, and
        // a peer that sends it does not speak our protocol. End the stream.
        m_hTcpSocket.Close();
        WSASetLastError(WSAEMSGSIZE);
        return -1;
    }
    return length;
}

int CKXSocket::ReceiveMessage(SOCKTYPE type, unsigned char* buffer, int size) {
    int n;
    if (type == SOCKTYPE_TCP) {
        n = ReceiveFrame(buffer, size);
    } else if (type == SOCKTYPE_UDP) {
        CKXSocketHandle::CUse udp(m_hUdpSocket);
        if (!udp) {
            WSASetLastError(WSAENOTSOCK);
            return -1;
        }
        n = kxsock::recv(udp.Get(), reinterpret_cast<char*>(buffer), size, 0);
    } else {
        return 0;
    }
    // Only successful reads are counted, including empty messages (n 0).
    if (n >= 0) {
        m_dwBytesReceived.fetch_add(static_cast<DWORD>(n), std::memory_order_relaxed);
        TotalBytesReceived.fetch_add(static_cast<DWORD>(n), std::memory_order_relaxed);
        m_dwMessagesReceived.fetch_add(1, std::memory_order_relaxed);
        TotalMessagesReceived.fetch_add(1, std::memory_order_relaxed);
    }
    return n;
}

int CKXSocket::Receive(SOCKTYPE type, unsigned char* buffer, int size) {
    int n = ReceiveMessage(type, buffer, size);
    // Stream failures become 0, so Receive cannot tell an empty frame from a failure; datagram
    // failures stay -1.
    return (n < 0 && type == SOCKTYPE_TCP) ? 0 : n;
}

void CKXSocket::TcpRecvThread() {
    unsigned char buffer[kMaxMessage];
    for (;;) {
        int n = ReceiveMessage(SOCKTYPE_TCP, buffer, sizeof buffer);
        if (n > 0) {
            OnReceived(buffer, n, 1);
            continue;
        }
        if (n == 0) {
            continue;  // an empty frame carries nothing
        }
        DWORD error = static_cast<DWORD>(WSAGetLastError());
        // Other errors, such as a time-out, loop and read again unless OnReadError asks to end.
        if (OnReadError(error, SOCKTYPE_TCP) || IsSocketDestroyedError(error)) {
            break;
        }
    }
}

void CKXSocket::UdpRecvThread() {
    unsigned char buffer[kMaxMessage];
    for (;;) {
        int n = ReceiveMessage(SOCKTYPE_UDP, buffer, sizeof buffer);
        if (n > 0) {
            OnReceived(buffer, n, 2);
            continue;
        }
        // With the handle gone, a 0 result is treated as closed and reported as WSAENOTSOCK.
        if (n == 0 && m_hUdpSocket.IsValid()) {
            continue;  // an empty datagram carries nothing
        }
        DWORD error = static_cast<DWORD>(n == 0 ? int{WSAENOTSOCK} : WSAGetLastError());
        // An oversized datagram is counted and dropped; the thread goes on.
        if (error == WSAEMSGSIZE) {
            m_dwDroppedDatagrams.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // Every other error ends the thread, whatever OnReadError returns.
        OnReadError(error, SOCKTYPE_UDP);
        break;
    }
}

bool CKXSocket::GetRecvBuffer(SOCKTYPE type, int& count) {
    // Set first, so other types and a failed query both leave 0.
    count = 0;
    if (type != SOCKTYPE_TCP) {
        return true;
    }
    CKXSocketHandle::CUse tcp(m_hTcpSocket);
    unsigned long waiting = 0;
    if (kxsock::ioctlsocket(tcp.Get(), FIONREAD, &waiting) != 0) {
        return false;
    }
    // The reader's bytes have already left the socket: 100 in the system plus 300 buffered gives
    // 400.
    count = static_cast<int>(waiting) + m_pStreamReader->Buffered();
    return true;
}

namespace {

bool GetRecvBufferSize(const CKXSocketHandle& handle, int& size) {
    CKXSocketHandle::CUse use(handle);
    int cb = sizeof size;
    return kxsock::getsockopt(use.Get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size),
                              &cb) == 0;
}

}  // namespace

bool CKXSocket::GetRecvBufferRemaining(SOCKTYPE type, int& remaining) {
    int size = 0;
    int waiting = 0;
    // Size comes from the stream socket; waiting is 0 for types other than SOCKTYPE_TCP.
    if (!GetRecvBufferSize(m_hTcpSocket, size) || !GetRecvBuffer(type, waiting)) {
        return false;
    }
    remaining = size - waiting;
    return true;
}

bool CKXSocket::GetUDPRecvBufferRemaining(int& remaining) {
    int size = 0;
    // A failed size query leaves size 0; the result follows only FIONREAD.
    GetRecvBufferSize(m_hUdpSocket, size);
    CKXSocketHandle::CUse udp(m_hUdpSocket);
    unsigned long waiting = 0;
    if (kxsock::ioctlsocket(udp.Get(), FIONREAD, &waiting) != 0) {
        return false;
    }
    remaining = size - static_cast<int>(waiting);
    return true;
}

bool CKXSocket::AsyncGetRecvBuffer(SOCKTYPE, int& count) {
    // When the poller is inactive, it reports 0 and false.
    if (!m_recvPoller.GetActive()) {
        count = 0;
        return false;
    }
    count = m_recvPoller.m_nPolledRecvBuffer.load(std::memory_order_relaxed);
    return true;
}

bool CKXSocket::IsEmpty() { return !m_hTcpSocket.IsValid(); }

void CKXSocket::Close() {
    // Sockets close first, so threads blocked in recv or accept fail and can end before the joins.
    ForceClose();
    m_nMode = 0;
    WaitForThreadClose();
}

void CKXSocket::ForceClose() {
    // In listening mode, the calling thread's handed-over pair is closed as well.
    if (m_nMode == 1) {
        AbortConnectedSocket();
    }
    m_hTcpSocket.Close();
    m_hUdpSocket.Close();
}

void CKXSocket::WaitForThreadClose() {
    // The poller ends first; then the socket threads are joined under m_csThreads, and last the
    // senders are told to stop and waited for without a time limit.
    m_recvPoller.EndThread();
    {
        std::lock_guard<std::mutex> lock(m_csThreads);
        for (std::thread* thread : {&m_thrListen, &m_thrTcpRecv, &m_thrUdpRecv}) {
            if (thread->joinable()) {
                thread->join();
            }
        }
    }
    m_tcpSender.m_evStop.SetEvent();
    m_udpSender.m_evStop.SetEvent();
    m_tcpSender.WaitUntilThreadEnd(INFINITE);
    m_udpSender.WaitUntilThreadEnd(INFINITE);
}

bool CKXSocket::AbortConnectedSocket() {
    KXThreadBlock& block = KXGetThreadBlock();
    for (int32_t* handed : {&block.m_hConnectedTcp, &block.m_hConnectedUdp}) {
        // -1 marks no handed socket; it is set again after closing, so a second call closes
        // nothing.
        if (*handed != -1) {
            kxsock::closesocket(static_cast<SOCKET>(*handed));
            *handed = -1;
        }
    }
    return true;
}
