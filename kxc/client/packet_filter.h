#ifndef KXC_CLIENT_PACKET_FILTER_H_
#define KXC_CLIENT_PACKET_FILTER_H_

// CPacketFilter: lets a thread wait, with a time-out, for the next message of chosen kinds
// under a chosen machine id while the connection's dispatch goes on.
//
// The connection calls NotifyToFilter for every message it dispatches; a host thread
// calls ReceiveFiltered to wait until one of the awaited messages has been notified and
// get a copy of it. The filter only copies: the message is dispatched as usual.
//
// A waiter registers one slot (CPacketFilterVal) per awaited kind under the key
// (machine id, kind). In a registered key, 0 means any: machine id 0 matches every
// machine id, kind 0 every kind. A notification looks up three keys, in this order: the
// exact (machine id, kind), then (0, kind), then (machine id, 0); each registered slot it
// finds gets a copy of the packet (cursor included) and its event set.
//
// Thread safety: NotifyToFilter runs on the dispatch thread, ReceiveFiltered on any other
// thread. Only one ReceiveFiltered runs at a time (m_mutex, held across its wait); a
// second caller waits for the first to return. The slot map has a lock of its own
// (m_csFilter) that is held only while slots are registered, looked up, filled or
// removed, never across a wait, so a notification never waits for a waiter.
// CancelReceiveFiltered may be called from any thread; it takes only m_csFilter.
// Lock order: m_mutex -> m_csFilter.
//
// Ownership: the slots belong to the ReceiveFiltered call that made them; they leave the
// map before they are destroyed, so a notification never reaches a destroyed slot.
//
// REQUIRES: ReceiveFiltered is not called on the thread that calls NotifyToFilter (it
// would wait for a message it is the one to deliver).

#include "kxc/packet/zt_packet.h"
#include "kxc/platform/export.h"
#include "kxc/platform/map.h"
#include "kxc/platform/sync_objects.h"
#include "kxc/sync/auto_mutex.h"

// A registration key: machine id and message kind, 0 in a field meaning any.
class KXC_API CPacketFilterKey {
public:
    CPacketFilterKey() : m_dwMachineId(0), m_dwKind(0) {}
    CPacketFilterKey(DWORD dwMachineId, DWORD dwKind)
        : m_dwMachineId(dwMachineId), m_dwKind(dwKind) {}

    bool operator==(const CPacketFilterKey& other) const {
        return m_dwMachineId == other.m_dwMachineId && m_dwKind == other.m_dwKind;
    }

    DWORD m_dwMachineId;
    DWORD m_dwKind;
};

// Keys hash as (machine id mod 23423) + (kind mod 23423); the map takes that modulo its
// bucket count.
template <>
inline UINT HashKey<const CPacketFilterKey&>(const CPacketFilterKey& key) {
    return key.m_dwMachineId % 23423u + key.m_dwKind % 23423u;
}

// One waiting slot: the event a notification sets and the copy it leaves.
class KXC_API CPacketFilterVal {
public:
    CEvent m_event;      // auto-reset, not set at start
    CZTPacket m_packet;  // the last message notified to this slot
};

class KXC_API CPacketFilter {
public:
    // The bucket count of the slot map.
    static constexpr UINT k_nFilterBuckets = 23423;
    // The most kinds one ReceiveFiltered may wait for.
    static constexpr int k_nMaxKinds = 64;

    CPacketFilter();
    // Empties the map and frees its storage.
    virtual ~CPacketFilter();

    // Offers a dispatched message to the waiters (see the class comment). dwMachineId is
    // the machine id the message came under, dwKind its kind, and packet's cursor stands
    // just after the kind. Never waits for a ReceiveFiltered.
    void NotifyToFilter(unsigned long dwMachineId, unsigned long dwKind, CZTPacket& packet);

    // Waits up to dwTimeOut milliseconds (INFINITE allowed) for a message notified under
    // dwMachineId (0 = any) whose kind is one of the nKinds values in pKinds (0 = any).
    // Returns the index in pKinds of the kind whose slot was reached, with the message
    // copied into out (its cursor just after the kind). Returns -1 (out untouched) on
    // time-out, when the wait fails, and at once when nKinds is 0 or less or more than
    // k_nMaxKinds. When pKinds holds a kind twice, the later index takes the registration.
    // Every key the call registered is gone from the map when it returns.
    // REQUIRES: pKinds holds nKinds values.
    int ReceiveFiltered(CZTPacket& out, unsigned long dwMachineId, int nKinds,
                        unsigned long* pKinds, unsigned long dwTimeOut);

    // Wakes the ReceiveFiltered call that waits now, if any: it returns -1 at once, as on
    // a time-out, with out untouched. The connection calls it when one of its receive
    // loops ends, so that no thread waits out a long time-out for a message that can no
    // longer come. A call that begins its wait afterwards is not affected.
    void CancelReceiveFiltered();

protected:
    CMimicAutoMutex m_mutex;  // serialises ReceiveFiltered calls
    // The registered slots, not owned. Guarded by m_csFilter.
    CMap<CPacketFilterKey, const CPacketFilterKey&, CPacketFilterVal*, CPacketFilterVal*>
        m_mapFilter;
    CCriticalSection m_csFilter;  // guards m_mapFilter, the slots' packets and m_dwCancels
    DWORD m_dwCancels;            // CancelReceiveFiltered calls so far
};

#endif  // KXC_CLIENT_PACKET_FILTER_H_
