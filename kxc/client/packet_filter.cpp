#include "kxc/client/packet_filter.h"

#include <memory>

namespace {

// The keys that one ReceiveFiltered call registered, removed again when the call ends
// (also when it ends by an exception), before the slots are destroyed.
class CFilterRegistration {
public:
    CFilterRegistration(
        CMap<CPacketFilterKey, const CPacketFilterKey&, CPacketFilterVal*, CPacketFilterVal*>& map,
        CCriticalSection& cs, DWORD dwMachineId, const unsigned long* pKinds)
        : m_map(map), m_cs(cs), m_dwMachineId(dwMachineId), m_pKinds(pKinds) {}
    CFilterRegistration(const CFilterRegistration&) = delete;
    CFilterRegistration& operator=(const CFilterRegistration&) = delete;
    ~CFilterRegistration() {
        CSingleLock lock(&m_cs, TRUE);
        RemoveAll();
    }

    // REQUIRES: m_cs is held (the three calls below).
    void Add(int i, CPacketFilterVal* pSlot) {
        m_map.SetAt(Key(i), pSlot);
        m_nAdded = i + 1;
    }
    void RemoveAll() {
        for (int i = 0; i < m_nAdded; ++i) {
            m_map.RemoveKey(Key(i));
        }
        m_nAdded = 0;
    }

private:
    CPacketFilterKey Key(int i) const {
        return CPacketFilterKey(m_dwMachineId, static_cast<DWORD>(m_pKinds[i]));
    }

    CMap<CPacketFilterKey, const CPacketFilterKey&, CPacketFilterVal*, CPacketFilterVal*>& m_map;
    CCriticalSection& m_cs;
    const DWORD m_dwMachineId;
    const unsigned long* const m_pKinds;
    int m_nAdded = 0;
};

}  // namespace

CPacketFilter::CPacketFilter() : m_mapFilter(10), m_dwCancels(0) {
    m_mapFilter.InitHashTable(k_nFilterBuckets);
}

CPacketFilter::~CPacketFilter() { m_mapFilter.RemoveAll(); }

void CPacketFilter::NotifyToFilter(unsigned long dwMachineId, unsigned long dwKind,
                                   CZTPacket& packet) {
    const DWORD dwMachine = static_cast<DWORD>(dwMachineId);
    const DWORD dwKindId = static_cast<DWORD>(dwKind);
    const CPacketFilterKey keys[3] = {
        {dwMachine, dwKindId},  // this kind from this machine
        {0, dwKindId},          // this kind from any machine
        {dwMachine, 0},         // any kind from this machine
    };
    CSingleLock lock(&m_csFilter, TRUE);
    for (const CPacketFilterKey& key : keys) {
        CPacketFilterVal* pSlot = nullptr;
        if (m_mapFilter.Lookup(key, pSlot)) {
            packet.CopyTo(pSlot->m_packet);
            pSlot->m_event.SetEvent();
        }
    }
}

int CPacketFilter::ReceiveFiltered(CZTPacket& out, unsigned long dwMachineId, int nKinds,
                                   unsigned long* pKinds, unsigned long dwTimeOut) {
    // The wait covers all slots at once, and one wait takes at most k_nMaxKinds objects.
    if (nKinds <= 0 || nKinds > k_nMaxKinds) {
        return -1;
    }
    std::unique_ptr<CPacketFilterVal[]> slots(new CPacketFilterVal[nKinds]);
    CSyncObject* events[k_nMaxKinds];
    for (int i = 0; i < nKinds; ++i) {
        events[i] = &slots[i].m_event;
    }

    CSingleLock serial(&m_mutex, TRUE);
    CFilterRegistration registration(m_mapFilter, m_csFilter, static_cast<DWORD>(dwMachineId),
                                     pKinds);
    DWORD dwCancels;
    {
        CSingleLock lock(&m_csFilter, TRUE);
        for (int i = 0; i < nKinds; ++i) {
            registration.Add(i, &slots[i]);
        }
        dwCancels = m_dwCancels;
    }

    CMultiLock wait(events, static_cast<DWORD>(nKinds));
    const DWORD dwResult = wait.Lock(static_cast<DWORD>(dwTimeOut), FALSE);

    int nResult = -1;
    CSingleLock lock(&m_csFilter, TRUE);
    const DWORD dwIndex = dwResult - WAIT_OBJECT_0;
    if (dwIndex < static_cast<DWORD>(nKinds) && m_dwCancels == dwCancels) {
        nResult = static_cast<int>(dwIndex);
        // Under the map lock: a notification may be filling the same slot again.
        slots[nResult].m_packet.CopyTo(out);
    }
    registration.RemoveAll();
    return nResult;
}

void CPacketFilter::CancelReceiveFiltered() {
    CSingleLock lock(&m_csFilter, TRUE);
    ++m_dwCancels;
    POSITION pos = m_mapFilter.GetStartPosition();
    while (pos != nullptr) {
        CPacketFilterKey key;
        CPacketFilterVal* pSlot = nullptr;
        m_mapFilter.GetNextAssoc(pos, key, pSlot);
        pSlot->m_event.SetEvent();
    }
}
