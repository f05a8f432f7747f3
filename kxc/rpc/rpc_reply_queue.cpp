/*
 * Push clamps a packet's size into 0..k_nCapacity and copies that many bytes into a new back
 * element, and Pop loads the front element into a packet before removing it; both hold m_cs
 * throughout.
 */
#include "kxc/rpc/rpc_reply_queue.h"

#include <cstring>

#include "kxc/packet/zt_packet.h"

static_assert(CZTPacket::k_nCapacity <= 8192, "a queue element holds any packet");

CRpcReplyQueue::CRpcReplyQueue() = default;

CRpcReplyQueue::~CRpcReplyQueue() = default;

bool CRpcReplyQueue::Push(CZTPacket& packet) {
    int size = packet.GetSize();
    // Clamping keeps the memcpy inside an element's 8192 bytes (the static_assert checks that
    // limit) even if GetSize reports a bad value.
    size = size < 0 ? 0 : (size > CZTPacket::k_nCapacity ? CZTPacket::k_nCapacity : size);
    CSingleLock lock(&m_cs, TRUE);
    m_queue.emplace_back();
    Element& element = m_queue.back();
    element.m_dwLength = static_cast<DWORD>(size);
    std::memcpy(element.m_data, packet.m_data, static_cast<size_t>(size));
    return true;
}

bool CRpcReplyQueue::Pop(CZTPacket& packet) {
    CSingleLock lock(&m_cs, TRUE);
    if (m_queue.empty()) {
        return false;
    }
    const Element& element = m_queue.front();
    packet.Assign(element.m_data, static_cast<int>(element.m_dwLength));
    m_queue.pop_front();
    return true;
}
