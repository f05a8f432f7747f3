#include "kxc/client/client_table_map.h"

#include "kxc/platform/sync_objects.h"

CClientTableMap::CClientTableMap()
    : m_nSnapshot(0), m_eSnapshotState(snapshotNone), m_map(10), m_bIterating(false) {}

CClientTableMap::~CClientTableMap() noexcept(false) { DeleteAll(); }

CObject* CClientTableMap::Lookup(DWORD dwKey) {
    CSingleLock lock(&m_mapLock, TRUE);
    CObject* pElement = nullptr;
    m_map.Lookup(dwKey, pElement);
    return pElement;
}

void CClientTableMap::Insert(DWORD dwKey, CObject* pElement) {
    CSingleLock lock(&m_mapLock, TRUE);
    m_map.SetAt(dwKey, pElement);
    InvalidateSnapshot();
}

bool CClientTableMap::Remove(DWORD dwKey) {
    CSingleLock lock(&m_mapLock, TRUE);
    CObject* pElement = nullptr;
    if (!m_map.Lookup(dwKey, pElement)) {
        return false;
    }
    m_map.RemoveKey(dwKey);
    if (m_map.IsEmpty()) {
        m_map.RemoveAll();  // gives back the bucket array too
    }
    InvalidateSnapshot();
    delete pElement;
    return true;
}

void CClientTableMap::DeleteAll() {
    CSingleLock lock(&m_mapLock, TRUE);
    ForEach([](DWORD, CObject* pElement) { delete pElement; });
    m_map.RemoveAll();
    InvalidateSnapshot();
}

int CClientTableMap::GetCount() {
    CSingleLock lock(&m_mapLock, TRUE);
    return m_map.GetCount();
}

void CClientTableMap::InitHashTable(UINT nHashSize) {
    CSingleLock lock(&m_mapLock, TRUE);
    m_map.InitHashTable(nHashSize);
    // Rows already held may now lie in another order.
    InvalidateSnapshot();
}

void CClientTableMap::ForEach(const std::function<void(DWORD, CObject*)>& fn) {
    CSingleLock lock(&m_mapLock, TRUE);
    if (m_bIterating) {
        // A walk inside a walk reads the map and leaves the snapshot to the outer one.
        WalkMap(fn, false);
        return;
    }
    m_bIterating = true;
    // Leaves the map consistent when fn throws: no walk running, no half-built snapshot.
    struct CWalkEnd {
        CClientTableMap* pMap;
        ~CWalkEnd() {
            if (pMap->m_eSnapshotState == snapshotBuilding) {
                pMap->InvalidateSnapshot();
            }
            pMap->m_bIterating = false;
        }
    } walkEnd{this};
    if (m_eSnapshotState == snapshotValid) {
        for (int i = 0; i < m_nSnapshot; ++i) {
            fn(m_snapshot[i].dwKey, m_snapshot[i].pElement);
        }
        return;
    }
    m_eSnapshotState = snapshotBuilding;
    m_nSnapshot = 0;
    WalkMap(fn, true);
    // A table larger than the snapshot leaves it invalid: the next walk reads the map.
    if (m_eSnapshotState == snapshotBuilding && m_nSnapshot == m_map.GetCount()) {
        m_eSnapshotState = snapshotValid;
    }
}

void CClientTableMap::WalkMap(const std::function<void(DWORD, CObject*)>& fn, bool bRecord) {
    POSITION pos = m_map.GetStartPosition();
    while (pos != nullptr) {
        DWORD dwKey = 0;
        CObject* pElement = nullptr;
        m_map.GetNextAssoc(pos, dwKey, pElement);
        if (bRecord && m_nSnapshot < k_nMaxSnapshot) {
            m_snapshot[m_nSnapshot++] = {dwKey, pElement};
        }
        fn(dwKey, pElement);
    }
}

void CClientTableMap::InvalidateSnapshot() {
    m_eSnapshotState = snapshotNone;
    m_nSnapshot = 0;
}
