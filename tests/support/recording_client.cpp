/*
 * Wraps CZTClient so that messages its base ProcessMessage does not take are handed to m_onHost or
 * recorded for WaitForHost and HostMessages.
 */
#include "tests/support/recording_client.h"

#include "tests/support/socket_peers.h"

CRecordingClient::~CRecordingClient() { Disconnect(true); }

bool CRecordingClient::ProcessMessage(unsigned long dwMachineId, CZTPacket& packet,
                                      unsigned long dwFlags) {
    if (CZTClient::ProcessMessage(dwMachineId, packet, dwFlags)) {
        return true;
    }
    // The base may have read part of the packet. Rewinding restarts at the leading kind, so rest
    // always begins right after it.
    packet.Rewind();
    unsigned long dwKind = 0;
    packet >> dwKind;
    Host host{dwMachineId, dwKind, dwFlags,
              std::vector<unsigned char>(packet.m_data + packet.GetPoint(),
                                         packet.m_data + packet.GetSize())};
    // With m_onHost set nothing is recorded, so WaitForHost then times out. Either way the message
    // is reported as handled.
    if (m_onHost) {
        m_onHost(host);
        return true;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_host.push_back(std::move(host));
    m_cv.notify_all();
    return true;
}

bool CRecordingClient::WaitForHost(size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, kPeerWait, [&] { return m_host.size() >= n; });
}

std::vector<CRecordingClient::Host> CRecordingClient::HostMessages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_host;
}
