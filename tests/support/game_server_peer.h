#ifndef KXC_TESTS_SUPPORT_GAME_SERVER_PEER_H_
#define KXC_TESTS_SUPPORT_GAME_SERVER_PEER_H_

// CGameServerPeer: a small game server for client connection tests, on CKXSocket's server
// mode (any address, port 0). Each accepted client gets a CGameServerClient that answers
// the MutualInitialize handshake as m_eHandshake says and records every other message.
// Tests send to a client with its Send / AsyncSend. Every wait is bounded (kPeerWait).
//
// Thread safety: the recording is locked; the switches are set before clients connect.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "kxc/packet/zt_packet.h"
#include "kxc/socket/kx_socket.h"
#include "tests/support/socket_peers.h"

class CGameServerPeer;

class CGameServerClient : public CKXSocket {
public:
    struct Message {
        std::vector<unsigned char> data;
        unsigned long flags;
    };
    explicit CGameServerClient(CGameServerPeer* pServer) : m_pServer(pServer) {}
    // Waits until at least n messages (handshake calls not counted) have come.
    bool WaitForMessages(size_t n);
    std::vector<Message> Messages();
    // The machine id given in the handshake reply (0 before it).
    std::atomic<unsigned long> m_dwMachineId{0};
    // The last handshake request's version and value.
    ZTVERSIONINFO m_version;
    std::atomic<unsigned long> m_dwChecksum{0};
    std::atomic<int> m_nHandshakeCalls{0};

protected:
    void OnReceived(unsigned char* data, int size, unsigned long flags) override;

private:
    CGameServerPeer* m_pServer;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Message> m_messages;
};

class CGameServerPeer : public CKXSocket {
public:
    enum Handshake {
        kAnswer,  // reply with the next machine id (2, 3, ...)
        kRefuse,  // reply with machine id 0
        kSilent,  // never reply
    };
    ~CGameServerPeer() override;
    bool Start();
    unsigned short Port() const { return m_port; }
    bool WaitForClients(size_t n);
    CGameServerClient* Client(size_t i);

    std::atomic<Handshake> m_eHandshake{kAnswer};
    // Frames sent on the stream channel right after each handshake reply, before anything
    // else, as a server sends a new client its current table state.
    std::vector<std::vector<unsigned char>> m_afterReply;

protected:
    void OnAccepted() override;

private:
    friend class CGameServerClient;
    unsigned short m_port = 0;
    std::atomic<unsigned long> m_dwNextId{2};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::unique_ptr<CGameServerClient>> m_clients;
};

// The bytes of a packet built by fill (a CZTPacket in store mode).
template <typename F>
std::vector<unsigned char> PacketBytes(F fill) {
    CZTPacket packet(CZTPacket::store);
    fill(packet);
    return std::vector<unsigned char>(packet.m_data, packet.m_data + packet.GetSize());
}

#endif  // KXC_TESTS_SUPPORT_GAME_SERVER_PEER_H_
