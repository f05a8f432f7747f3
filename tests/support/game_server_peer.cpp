/*
 * Runs a fake game server for client tests. Start opens a server socket on a port the system picks
 * and reads that port back. OnAccepted wraps each accepted connection in a CGameServerClient,
 * stores it and starts its receive thread, and the test reaches it through WaitForClients and
 * Client. Each client reads the method id of every frame: a MutualInitialize request is answered
 * as the server's m_eHandshake says and followed by the m_afterReply frames, and any other frame
 * is recorded. The server's mutex guards the client list, each client's mutex guards its records
 * and m_version, and all clients of one server draw ids from the same m_dwNextId.
 */
#include "tests/support/game_server_peer.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr unsigned long k_dwMutualInitialize = 100001;
constexpr unsigned long k_dwMutualInitializeReply = 100002;

}  // namespace

// Returns false if kPeerWait passes first. The predicate is checked under m_mutex, which
// OnReceived also holds when it notifies, so a notify cannot slip between the check and the wait.
bool CGameServerClient::WaitForMessages(size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, kPeerWait, [&] { return m_messages.size() >= n; });
}

std::vector<CGameServerClient::Message> CGameServerClient::Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

// Runs on the client's receive thread. The frame is loaded into a packet only to read its leading
// method id, and handshake frames are never copied into m_messages.
void CGameServerClient::OnReceived(unsigned char* data, int size, unsigned long flags) {
    CZTPacket packet(CZTPacket::load);
    packet.Assign(data, size);
    unsigned long dwMethod = 0;
    packet >> dwMethod;
    if (dwMethod == k_dwMutualInitialize) {
        unsigned long dwSerial = 0;
        unsigned long dwChecksum = 0;
        ZTVERSIONINFO version;
        // The request carries a serial that the reply echoes back, then the version and a
        // checksum, read in that order.
        packet >> dwSerial >> version >> dwChecksum;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_version = version;
        }
        m_dwChecksum = dwChecksum;
        // Counted before the kSilent check, so a silent server still shows how many requests
        // arrived.
        ++m_nHandshakeCalls;
        CGameServerPeer::Handshake eHandshake = m_pServer->m_eHandshake;
        if (eHandshake == CGameServerPeer::kSilent) {
            return;
        }
        // Example: with kAnswer the first client gets 2 and m_dwNextId becomes 3, and the next
        // gets 3; with kRefuse the id is 0 and the counter stays put. The atomic post-increment
        // gives two clients answered at once different ids.
        unsigned long dwId = eHandshake == CGameServerPeer::kRefuse ? 0 : m_pServer->m_dwNextId++;
        m_dwMachineId = dwId;
        CZTPacket reply(CZTPacket::store);
        reply << k_dwMutualInitializeReply << dwSerial << dwId;
        Send(reply.m_data, reply.GetSize(), 1);
        // Sent after the reply with the same flag, so a client reads them only once it has its id.
        for (const auto& frame : m_pServer->m_afterReply) {
            Send(frame.data(), static_cast<int>(frame.size()), 1);
        }
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back(Message{std::vector<unsigned char>(data, data + size), flags});
    m_cv.notify_all();
}

// The server socket is closed before its clients; the unique_ptrs then destroy the clients with
// the peer.
CGameServerPeer::~CGameServerPeer() {
    Close();
    for (auto& client : m_clients) {
        client->Close();
    }
}

bool CGameServerPeer::Start() {
    if (!StartServer(0)) {
        return false;
    }
    CKXSocketHandle::CUse tcp(m_hTcpSocket);
    sockaddr_in a{};
    int cb = sizeof a;
    // A failed lookup or a zero port makes Start fail, so a test never connects to port 0.
    if (!tcp || kxsock::getsockname(tcp.Get(), reinterpret_cast<sockaddr*>(&a), &cb) != 0) {
        return false;
    }
    m_port = ntohs(a.sin_port);
    return m_port != 0;
}

bool CGameServerPeer::WaitForClients(size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, kPeerWait, [&] { return m_clients.size() >= n; });
}

CGameServerClient* CGameServerPeer::Client(size_t i) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return i < m_clients.size() ? m_clients[i].get() : nullptr;
}

void CGameServerPeer::OnAccepted() {
    auto client = std::make_unique<CGameServerClient>(this);
    // The socket is handed over before the receive thread starts. pClient stays valid after the
    // move because m_clients now owns the object.
    SetConnectedSocket(*client);
    CGameServerClient* pClient = client.get();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clients.push_back(std::move(client));
    }
    pClient->StartRecvThread();
    // Notified after the push, so a waiter woken here sees the new client.
    m_cv.notify_all();
}
