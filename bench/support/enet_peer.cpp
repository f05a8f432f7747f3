/*
 * Runs a one-client ENet host on loopback in its own thread, which either echoes each packet or
 * checks the sequence numbers of bench packets, and provides the client the benchmark thread uses
 * to connect, queue packets and wait for replies. Packets are built with BuildFrame minus its
 * 2-byte length prefix, so an ENet packet holds the kind, the sequence and padding. The server's
 * counters are atomics read by the benchmark thread while the server thread updates them; the two
 * sequence cursors are used by the server thread alone.
 */
#include "bench/support/enet_peer.h"

#include <enet/enet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "bench/support/loopback_peer.h"
#include "kxc/socket/internal/pairing.h"

namespace {

void InitializeENetOnce() {
    // A function-local static is initialised once even under concurrent first calls;
    // enet_deinitialize is registered only after a successful start, and a failed start is not
    // retried.
    static const bool s_bInitialized = [] {
        bool ok = enet_initialize() == 0;
        if (ok) {
            std::atexit(enet_deinitialize);
        }
        return ok;
    }();
    (void)s_bInitialized;
}

ENetPacket* BenchPacket(uint32_t kind, uint32_t sequence, int size, bool bReliable) {
    unsigned char frame[2 + 8190];
    BuildFrame(kind, sequence, size, frame);
    // Skips the 2-byte length prefix, so the packet is exactly size bytes; size 8 carries just
    // kind and sequence.
    return enet_packet_create(frame + 2, static_cast<size_t>(size),
                              bReliable ? ENET_PACKET_FLAG_RELIABLE : 0);
}

// Milliseconds left until deadline (at least 0).
enet_uint32 MsLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Negative remainders clamp to 0, so an expired deadline gives a zero service time-out.
    return left.count() > 0 ? static_cast<enet_uint32>(left.count()) : 0;
}

}  // namespace

CENetServer::CENetServer(Mode mode) : m_mode(mode) {
    InitializeENetOnce();
    ENetAddress address{};
    enet_address_set_host(&address, "127.0.0.1");
    // Port 0 lets the system choose; the bound port is read back below and stays 0 if that fails.
    address.port = 0;
    m_host = enet_host_create(&address, 1, 1, 0, 0);
    // Without a host no thread is started; the destructor handles both.
    if (m_host == nullptr) {
        return;
    }
    ENetAddress bound{};
    if (enet_socket_get_address(m_host->socket, &bound) == 0) {
        m_port = bound.port;
    }
    m_thread = std::thread([this] { Run(); });
}

CENetServer::~CENetServer() {
    // The flag is seen within one 5 ms service call, after which the thread exits and join
    // returns.
    m_bStop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_host != nullptr) {
        enet_host_destroy(m_host);
    }
}

void CENetServer::Run() {
    ENetEvent event;
    while (!m_bStop.load()) {
        // A short service time-out bounds how long the destructor waits.
        if (enet_host_service(m_host, &event, 5) <= 0 || event.type != ENET_EVENT_TYPE_RECEIVE) {
            continue;
        }
        ENetPacket* packet = event.packet;
        bool bReliable = (packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0;
        if (m_mode == kEcho) {
            // Echoes a copy with the same reliability and flushes so it goes out now, not at the
            // next service.
            enet_peer_send(event.peer, 0,
                           enet_packet_create(packet->data, packet->dataLength,
                                              bReliable ? ENET_PACKET_FLAG_RELIABLE : 0));
            enet_host_flush(m_host);
        } else {
            Count(packet->data, packet->dataLength, bReliable, event.peer);
        }
        // Destroyed in both modes once handled; the echo sent its own copy.
        enet_packet_destroy(packet);
    }
}

void CENetServer::Count(const unsigned char* data, size_t size, bool bReliable, ENetPeer* peer) {
    // Fewer than 8 bytes cannot hold kind and sequence.
    if (size < 8) {
        m_bBroken = true;
        return;
    }
    uint32_t kind = DecodeU32(data);
    uint32_t sequence = DecodeU32(data + 4);
    // The batch-end marker is not counted; the reply carries the count so far in its sequence
    // field.
    if (kind == kENetBatchEnd) {
        enet_peer_send(
            peer, 0, BenchPacket(kENetBatchEnd, static_cast<uint32_t>(m_received.load()), 8, true));
        enet_host_flush(m_host);
        return;
    }
    if (bReliable) {
        // Each reliable packet must carry exactly the next number; expecting 3 and getting 5 marks
        // the stream broken and the cursor moves on to 4.
        if (sequence != m_nextReliable++) {
            m_bBroken = true;
        }
    } else {
        if (sequence < m_nextUnreliable) {
            m_bBroken = true;  // out of order
        } else {
            // Gaps count as lost: expecting 5 and getting 8 adds 3 to lost and expects 9 next; a
            // later 7 then marks the stream broken.
            m_lost += sequence - m_nextUnreliable;
            m_nextUnreliable = sequence + 1;
        }
    }
    m_received.fetch_add(1);
}

CENetClient::CENetClient() {
    InitializeENetOnce();
    // A null address makes a client host with no fixed port; Connect checks for null.
    m_host = enet_host_create(nullptr, 1, 1, 0, 0);
}

CENetClient::~CENetClient() {
    if (m_peer != nullptr) {
        // enet_peer_reset drops the peer at once, without a disconnect exchange.
        enet_peer_reset(m_peer);
    }
    if (m_host != nullptr) {
        enet_host_destroy(m_host);
    }
}

bool CENetClient::Connect(unsigned short port) {
    // Port 0 is what CENetServer reports when its host could not be made.
    if (m_host == nullptr || port == 0) {
        return false;
    }
    ENetAddress address{};
    enet_address_set_host(&address, "127.0.0.1");
    address.port = port;
    m_peer = enet_host_connect(m_host, &address, 1, 0);
    if (m_peer == nullptr) {
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBenchWaitMs);
    ENetEvent event;
    // Other events are consumed and ignored; the loop re-services with the time still left.
    while (MsLeft(deadline) > 0) {
        if (enet_host_service(m_host, &event, MsLeft(deadline)) > 0 &&
            event.type == ENET_EVENT_TYPE_CONNECT) {
            return true;
        }
    }
    return false;
}

bool CENetClient::Send(uint32_t kind, uint32_t sequence, int size, bool bReliable) {
    // Only queues; the packet goes out on Flush or the next service of the host.
    return enet_peer_send(m_peer, 0, BenchPacket(kind, sequence, size, bReliable)) == 0;
}

void CENetClient::Flush() { enet_host_flush(m_host); }

bool CENetClient::Receive(uint32_t& kind, uint32_t& sequence) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBenchWaitMs);
    ENetEvent event;
    do {
        if (enet_host_service(m_host, &event, MsLeft(deadline)) <= 0) {
            continue;
        }
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            return false;
        }
        if (event.type != ENET_EVENT_TYPE_RECEIVE) {
            continue;
        }
        // A short packet gives false but is still destroyed.
        bool ok = event.packet->dataLength >= 8;
        if (ok) {
            kind = DecodeU32(event.packet->data);
            sequence = DecodeU32(event.packet->data + 4);
        }
        enet_packet_destroy(event.packet);
        return ok;
    } while (MsLeft(deadline) > 0);
    return false;
}
