/*
 * Implements the cancel filter. The set keeps the two ends and the method id as 32-bit values, and
 * RpcCancelOk compares a queued packet's ends and leading method id against them.
 */
#include "kxc/rpc/rpc_cancel_request_set.h"

#include "kxc/packet/zt_packet.h"

CRpcCancelRequestSet::CRpcCancelRequestSet(unsigned long first, unsigned long second,
                                           unsigned long methodId)
    : m_dwFirst(static_cast<DWORD>(first)),
      m_dwSecond(static_cast<DWORD>(second)),
      m_dwMethodId(static_cast<DWORD>(methodId)) {}

CRpcCancelRequestSet::~CRpcCancelRequestSet() {
    m_dwFirst = 0;
    m_dwSecond = 0;
    m_dwMethodId = 0;
}

bool RpcCancelOk(CRpcCancelRequestSet& set, unsigned long first, unsigned long second,
                 void* data, int size, unsigned long, unsigned long, unsigned long) {
    // A zero end passed in for the queued packet matches any value in the set.
    if (first != 0 && static_cast<DWORD>(first) != set.m_dwFirst) {
        return false;
    }
    if (second != 0 && static_cast<DWORD>(second) != set.m_dwSecond) {
        return false;
    }
    // Read through a packet, so that the type-check marker is honoured.
    const int needed = (CZTPacket::GetCheckType() ? 1 : 0) + 4;
    if (data == nullptr || size < needed) {
        return false;
    }
    CZTPacket packet(CZTPacket::load);
    packet.Assign(static_cast<const unsigned char*>(data), size);
    unsigned long methodId = 0;
    try {
        packet >> methodId;
    } catch (CException* e) {  // a marker that is not one: not a request of ours
        e->Delete();
        return false;
    }
    return static_cast<DWORD>(methodId) == set.m_dwMethodId;
}
