/*
 * Runs the server side. StartServer listens, then a listening thread accepts stream connections
 * and gives each one its own handshake thread. The handshake pairs the stream with a new datagram
 * socket. The server sends a pairing record holding a random value and the datagram port, and
 * waits for the peer to echo that record from the same address. It then connects the datagram
 * socket to the echo's sender and confirms with kPairingAccepted on the stream. A paired handshake
 * stores both handles in the block that KXGetThreadBlock returns and calls OnAccepted;
 * SetConnectedSocket moves them from the calling thread's block into a target socket.
 * m_csHandshakes guards the handshake list, the pending count and the eviction state shared by the
 * listening and handshake threads.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>

#include "kxc/platform/cstring.h"
#include "kxc/socket/internal/pairing.h"
#include "kxc/socket/internal/stream_reader.h"
#include "kxc/socket/kx_socket.h"
#include "kxc/sync/thread_block.h"
#include "kxc/sync/thread_registry.h"

namespace {

// How often a handshake waiting for its datagram looks whether its listener was closed.
constexpr DWORD kHandshakeSliceMs = 100;

}  // namespace

bool CKXSocket::StartServer(unsigned int port, unsigned int unused) {
    if (!IsEmpty()) {
        WSASetLastError(WSAEISCONN);
        return false;
    }
    if (!Create(port, unused, nullptr)) {
        return false;
    }
    // The system's largest backlog: with a small one, simultaneous connects stall and fail.
    CKXSocketHandle::CUse tcp(m_hTcpSocket);
    if (kxsock::listen(tcp.Get(), SOMAXCONN) != 0) {
        // The error is saved first, so the caller sees the listen failure even though ForceClose
        // may overwrite the last error.
        int error = WSAGetLastError();
        ForceClose();
        WSASetLastError(error);
        return false;
    }
    SetServerMode();
    return true;
}

void CKXSocket::SetServerMode() {
    std::lock_guard<std::mutex> lock(m_csThreads);
    m_nMode = 1;
    StartSocketThread(m_thrListen, m_evListenEnded, &CKXSocket::ListenThread);
}

void CKXSocket::ListenThread() {
    try {
        for (;;) {
            SOCKET accepted = INVALID_SOCKET;
            {
                CKXSocketHandle::CUse tcp(m_hTcpSocket);
                accepted = kxsock::accept(tcp.Get(), nullptr, nullptr);
                // Rewriting the error to WSAENOTSOCK, which IsSocketDestroyedError treats as
                // final, makes the loop below end.
                if (accepted == INVALID_SOCKET && !m_hTcpSocket.IsValid()) {
                    WSASetLastError(WSAENOTSOCK);  // closed under us: gone, not "invalid"
                }
            }
            // Finished handshake threads are joined on every pass, whether accept succeeded or
            // not, so completed entries do not pile up.
            ReapHandshakeThreads(false);
            if (accepted != INVALID_SOCKET) {
                std::lock_guard<std::mutex> lock(m_csHandshakes);
                // Evicted handshakes are about to give up, so they do not count against
                // kMaxPendingHandshakes. Example: with 5 pending and 1 evicted, 4 count.
                if (m_nPendingAccepts.load() - m_nEvictedHandshakes >= kMaxPendingHandshakes &&
                    !EvictOldestHandshake()) {
                    kxsock::closesocket(accepted);  // a flood of silent connects ends here
                    continue;
                }
                m_nPendingAccepts.fetch_add(1);
                m_handshakes.emplace_back();
                CHandshake& handshake = m_handshakes.back();
                try {
                    // The lambda keeps a reference to this list element, which stays in the list
                    // until the thread has been joined.
                    handshake.thread = std::thread(
                        [this, accepted, &handshake] { HandshakeThread(accepted, handshake); });
                } catch (...) {
                    // If the thread cannot start, the socket, the pending count and the list entry
                    // are all rolled back.
                    kxsock::closesocket(accepted);
                    m_nPendingAccepts.fetch_sub(1);
                    m_handshakes.pop_back();
                }
                continue;
            }
            DWORD error = static_cast<DWORD>(WSAGetLastError());
            // The loop ends if the handler asks for it or the listener is gone; any other error
            // just goes back to accept.
            if (OnServerModeError(error) || IsSocketDestroyedError(error)) {
                break;
            }
        }
    } catch (...) {
        ReapHandshakeThreads(true);  // before the end event, whatever ends the loop
        throw;
    }
    // Waits for every handshake, so none is still running once the listening thread returns.
    ReapHandshakeThreads(true);
}

void CKXSocket::ReapHandshakeThreads(bool bAll) {
    std::unique_lock<std::mutex> lock(m_csHandshakes);
    if (bAll) {
        // With bAll, the wait lasts until every handshake has lowered the count. Each handshake
        // notifies under the lock as it finishes.
        m_cvHandshakes.wait(lock, [&] { return m_nPendingAccepts.load() == 0; });
    }
    for (auto it = m_handshakes.begin(); it != m_handshakes.end();) {
        if (it->bDone) {
            // A done thread has only its return left to do.
            it->thread.join();
            it = m_handshakes.erase(it);
        } else {
            ++it;
        }
    }
}

bool CKXSocket::EvictOldestHandshake() {
    // The number of evictions granted at one time is capped at kMaxPendingHandshakes.
    if (m_nEvictedHandshakes >= kMaxPendingHandshakes) {
        return false;
    }
    for (CHandshake& handshake : m_handshakes) {
        // Only handshakes still waiting for their datagram qualify. The first match in the list is
        // the earliest accepted that is still there.
        if (!handshake.bDone && handshake.bPairing && !handshake.bEvicted.load()) {
            // Setting the flag closes nothing: the handshake sees bEvicted within one
            // kHandshakeSliceMs slice and gives up.
            handshake.bEvicted = true;
            ++m_nEvictedHandshakes;
            return true;
        }
    }
    return false;
}

void CKXSocket::HandshakeThread(SOCKET stream, CHandshake& self) {
    {
        CKXThreadInitializer initializer;
        SOCKET udp = INVALID_SOCKET;
        // On failure both sockets are closed here. udp stays INVALID_SOCKET if it was never
        // created.
        if (!ServerHandshake(stream, udp, self)) {
            kxsock::closesocket(stream);
            if (udp != INVALID_SOCKET) {
                kxsock::closesocket(udp);
            }
        } else {
            KXThreadBlock& block = KXGetThreadBlock();
            // The handles are stored as 32-bit values, with -1 meaning none, which is the form
            // SetConnectedSocket reads.
            block.m_hConnectedTcp = static_cast<int32_t>(stream);
            block.m_hConnectedUdp = static_cast<int32_t>(udp);
            try {
                OnAccepted();
            } catch (CException* e) {
                ProcessException(e);
            } catch (...) {
            }
            // A pair that OnAccepted neither took nor refused would be lost: close it.
            AbortConnectedSocket();
        }
    }
    // The listening thread created this thread while holding the lock, so self.thread is
    // assigned by now, and self stays in the list until this thread has been joined.
    std::lock_guard<std::mutex> lock(m_csHandshakes);
    self.bDone = true;
    if (self.bEvicted.load()) {
        // This handshake's share of the eviction count is given back, so EvictOldestHandshake can
        // evict again.
        --m_nEvictedHandshakes;
    }
    // The pending count and the notify let a waiting final reap go on.
    m_nPendingAccepts.fetch_sub(1);
    m_cvHandshakes.notify_all();
}

bool CKXSocket::ServerHandshake(SOCKET stream, SOCKET& udp, CHandshake& self) {
    // Turns off Nagle's algorithm, so small records are sent without delay.
    int on = 1;
    kxsock::setsockopt(stream, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                       sizeof on);
    sockaddr_in peer{};
    int cbPeer = sizeof peer;
    // The peer's address must be a full sockaddr_in, because the echo's source is compared against
    // it.
    if (kxsock::getpeername(stream, reinterpret_cast<sockaddr*>(&peer), &cbPeer) != 0 ||
        cbPeer != static_cast<int>(sizeof peer)) {
        return false;
    }
    udp = MakeBoundDatagramSocket();
    // savedTimeOut holds the datagram socket's own receive timeout, so it can be restored after
    // the short slices below.
    DWORD savedTimeOut = 0;
    sockaddr_in local{};
    int cbLocal = sizeof local;
    if (udp == INVALID_SOCKET || !GetRecvTimeOut(udp, savedTimeOut) ||
        kxsock::getsockname(udp, reinterpret_cast<sockaddr*>(&local), &cbLocal) != 0 ||
        cbLocal != static_cast<int>(sizeof local)) {
        return false;
    }
    CPairingRecord pairing;
    // The random value and the datagram port form the record that the peer must echo unchanged.
    pairing.dwValue = RandomPairingValue();
    pairing.wPort = ntohs(local.sin_port);
    unsigned char record[kPairingRecordSize];
    EncodePairing(pairing, record);
    if (!SendAll(stream, record, sizeof record)) {
        return false;
    }
    // Wait for exactly the record, from the stream peer's address; anything else is
    // ignored until the deadline. Short slices let a closed listener or an eviction end the
    // wait early.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(HandshakeTimeOut.load());
    sockaddr_in from{};
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 || !m_hTcpSocket.IsValid() || self.bEvicted.load()) {
            return false;
        }
        // Example: with 250 ms left the wait is 100 ms; with 40 ms left it is 40 ms.
        if (!SetRecvTimeOut(udp, std::min<DWORD>(static_cast<DWORD>(left), kHandshakeSliceMs))) {
            return false;
        }
        // The buffer is one byte larger than the record, so a longer datagram shows up as a wrong
        // size instead of passing as a record.
        unsigned char datagram[kPairingRecordSize + 1];
        int cbFrom = sizeof from;
        int n = kxsock::recvfrom(udp, reinterpret_cast<char*>(datagram), sizeof datagram, 0,
                                 reinterpret_cast<sockaddr*>(&from), &cbFrom);
        // A timeout or an oversized datagram just starts another slice; any other receive error
        // ends the handshake.
        if (n < 0 && WSAGetLastError() != WSAETIMEDOUT && WSAGetLastError() != WSAEMSGSIZE) {
            return false;
        }
        CPairingRecord echoed;
        // Only the address is compared, not the port. The echo may come from any port, and that
        // port becomes the connect target below.
        if (n == kPairingRecordSize && cbFrom == static_cast<int>(sizeof from) &&
            from.sin_family == AF_INET && from.sin_addr.s_addr == peer.sin_addr.s_addr &&
            DecodePairing(datagram, echoed) && echoed.dwValue == pairing.dwValue &&
            echoed.wPort == pairing.wPort) {
            break;
        }
    }
    {
        // From here on the handshake cannot be evicted: either the listening thread chose
        // it before this point, and it gives up, or it will never choose it.
        std::lock_guard<std::mutex> lock(m_csHandshakes);
        if (self.bEvicted.load()) {
            return false;
        }
        self.bPairing = false;
    }
    unsigned char accepted[4];
    EncodeU32(kPairingAccepted, accepted);
    // The saved timeout is restored and the datagram socket connected to the echo's source before
    // the acceptance goes out on the stream.
    return SetRecvTimeOut(udp, savedTimeOut) &&
           kxsock::connect(udp, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
           SendAll(stream, accepted, sizeof accepted);
}

void CKXSocket::SetConnectedSocket(CKXSocket& target) {
    KXThreadBlock& block = KXGetThreadBlock();
    // Setting the block's handles to -1 hands ownership to target. The async senders start only at
    // the end, so AsyncSend on target works once this call returns.
    target.m_pStreamReader->Reset();
    target.m_hTcpSocket.Attach(
        block.m_hConnectedTcp != -1 ? static_cast<SOCKET>(block.m_hConnectedTcp) : INVALID_SOCKET);
    target.m_hUdpSocket.Attach(
        block.m_hConnectedUdp != -1 ? static_cast<SOCKET>(block.m_hConnectedUdp) : INVALID_SOCKET);
    block.m_hConnectedTcp = -1;
    block.m_hConnectedUdp = -1;
    target.StartAsyncSendThread();
}

bool CKXSocket::GetPeerName(sockaddr* address, int* length) {
    CKXSocketHandle::CUse tcp(m_hTcpSocket);
    return kxsock::getpeername(tcp.Get(), address, length) == 0;
}

bool CKXSocket::GetPeerName(CString& address, unsigned int& port) {
    sockaddr_in peer{};
    int cb = sizeof peer;
    if (!GetPeerName(reinterpret_cast<sockaddr*>(&peer), &cb)) {
        return false;
    }
    address = kxsock::inet_ntoa(peer.sin_addr);
    port = ntohs(peer.sin_port);
    return true;
}

bool CKXSocket::SetTimeOut(int sendTimeOut, int recvTimeOut) {
    CKXSocketHandle::CUse tcp(m_hTcpSocket);
    // A value of 0 leaves that option as it is instead of setting it.
    for (auto [value, option] : {std::pair{sendTimeOut, SO_SNDTIMEO}, {recvTimeOut, SO_RCVTIMEO}}) {
        DWORD ms = static_cast<DWORD>(value);
        if (value != 0 && kxsock::setsockopt(tcp.Get(), SOL_SOCKET, option,
                                             reinterpret_cast<const char*>(&ms), sizeof ms) != 0) {
            return false;
        }
    }
    return true;
}

bool CKXSocket::GetTimeOut(int& sendTimeOut, int& recvTimeOut) {
    CKXSocketHandle::CUse tcp(m_hTcpSocket);
    DWORD send = 0;
    DWORD recv = 0;
    int cbSend = sizeof send;
    int cbRecv = sizeof recv;
    // Both values are read before either output is written, so a failure leaves the outputs
    // unchanged.
    if (kxsock::getsockopt(tcp.Get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char*>(&send),
                           &cbSend) != 0 ||
        kxsock::getsockopt(tcp.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&recv),
                           &cbRecv) != 0) {
        return false;
    }
    sendTimeOut = static_cast<int>(send);
    recvTimeOut = static_cast<int>(recv);
    return true;
}
