/*
 * Keeps the rows of a replicated client table and sends local changes to the server. Each row
 * operation takes m_lock and works on m_elements through the derived row hooks. SetAt and Refresh
 * send through SendRow, which writes the row into a store packet with WriteElement; RemoveAt calls
 * SendChange directly. SendChange is the only path to the connection, and it sends nothing while
 * there is no client or connection. The bytes-sent counter uses its own critical section rather
 * than m_lock.
 */
#include "kxc/client/zt_client_table_base.h"

#include <vector>

#include "kxc/client/internal/table_connection.h"

CZTClientTableBase::CZTClientTableBase()
    : m_pClient(nullptr),
      m_dwTableId(0),
      m_dwDefaultFlags(1),
      m_bSendChanges(true),
      m_dwBytesSent(0) {}

CZTClientTableBase::~CZTClientTableBase() noexcept(false) {
    CSingleLock lock(&m_lock, TRUE);
    // The table owns its rows, so clearing the map destroys each one.
    m_elements.DeleteAll();
}

void CZTClientTableBase::InitHashTable(unsigned int nHashSize) {
    m_elements.InitHashTable(nHashSize);
}

bool CZTClientTableBase::GetAt(unsigned long dwKey, void* pOut) {
    CSingleLock lock(&m_lock, TRUE);
    // Keys are narrowed to DWORD, so where unsigned long is wider, keys that differ only above bit
    // 31 share a row.
    CObject* pElement = m_elements.Lookup(static_cast<DWORD>(dwKey));
    if (pElement == nullptr) {
        return false;
    }
    CopyElementTo(pElement, pOut);
    return true;
}

bool CZTClientTableBase::RemoveAt(unsigned long dwKey, unsigned long bNoSend, unsigned long) {
    CSingleLock lock(&m_lock, TRUE);
    m_elements.Remove(static_cast<DWORD>(dwKey));
    if (m_bSendChanges && bNoSend == 0) {
        // The server is told even when the row was not here: its copy may still have it.
        SendChange(k_dwTableRowRemoved, dwKey, nullptr, 1);
    }
    return false;
}

void CZTClientTableBase::SetAt(unsigned long dwKey, void* pData, unsigned long bNoSend,
                               unsigned long dwFlags) {
    CSingleLock lock(&m_lock, TRUE);
    if (dwFlags == 0) {
        // For example, SetAt(k, p, 0, 0) with m_dwDefaultFlags 1 sends on the stream channel.
        dwFlags = m_dwDefaultFlags;
    }
    CObject* pElement = m_elements.Lookup(static_cast<DWORD>(dwKey));
    if (pElement == nullptr) {
        pElement = NewElement();
        // The new row is stored before CopyElementFrom runs, so it stays in the map if that hook
        // throws.
        m_elements.Insert(static_cast<DWORD>(dwKey), pElement);
    }
    CopyElementFrom(pElement, pData);
    // The send comes after the copy so that the packet carries the new contents.
    if (m_bSendChanges && bNoSend == 0) {
        SendRow(dwKey, pElement, dwFlags);
    }
}

void CZTClientTableBase::Init(CZTClient* pClient, unsigned long dwTableId) {
    CSingleLock lock(&m_lock, TRUE);
    m_pClient = pClient;
    const KXTableConnection* pConnection = KXGetTableConnection();
    // m_pClient is recorded even when registration is skipped, so later sends can still work once
    // a connection is available.
    if (pClient != nullptr && pConnection != nullptr) {
        pConnection->pfnRegisterTable(pClient, dwTableId, this);
    }
    m_dwTableId = static_cast<DWORD>(dwTableId);
}

void CZTClientTableBase::ProcessPerFrame() {}

void CZTClientTableBase::ProcessMessage(unsigned long, unsigned long, unsigned long, CZTPacket&) {}

void CZTClientTableBase::RemoveAll() {
    CSingleLock lock(&m_lock, TRUE);
    // Keys first: RemoveAt changes the map, which a walk must not see. The list is this
    // call's own, so tables emptied at the same time do not share it.
    std::vector<DWORD> keys;
    keys.reserve(static_cast<size_t>(m_elements.GetCount()));
    // ForEach gives keys in map order, and the removals follow that order.
    m_elements.ForEach([&keys](DWORD dwKey, CObject*) { keys.push_back(dwKey); });
    for (DWORD dwKey : keys) {
        // bNoSend is 0 and the call is virtual, so a derived RemoveAt runs, and each removal is
        // sent when m_bSendChanges is true.
        RemoveAt(dwKey, 0, 0);
    }
}

int CZTClientTableBase::GetCount() {
    CSingleLock lock(&m_lock, TRUE);
    return m_elements.GetCount();
}

void CZTClientTableBase::Refresh(unsigned long dwKey) {
    CSingleLock lock(&m_lock, TRUE);
    CObject* pElement = m_elements.Lookup(static_cast<DWORD>(dwKey));
    if (pElement != nullptr) {
        SendRow(dwKey, pElement, m_dwDefaultFlags);
    }
}

void CZTClientTableBase::AddBytesSent(unsigned long cbSent) {
    CSingleLock lock(&m_csBytesSent, TRUE);
    // DWORD arithmetic wraps around to 0 once the total passes 0xFFFFFFFF.
    m_dwBytesSent += static_cast<DWORD>(cbSent);
}

unsigned long CZTClientTableBase::GetBytesSent() {
    CSingleLock lock(&m_csBytesSent, TRUE);
    return m_dwBytesSent;
}

void CZTClientTableBase::SendChange(unsigned long dwKind, unsigned long dwRowKey, CZTPacket* pBody,
                                    unsigned long dwFlags) {
    const KXTableConnection* pConnection = KXGetTableConnection();
    if (m_pClient == nullptr || pConnection == nullptr) {
        return;
    }
    // The connection takes the row key before the kind, then the table id.
    pConnection->pfnSendTableMessage(m_pClient, dwRowKey, dwKind, m_dwTableId, pBody, dwFlags);
}

void CZTClientTableBase::SendRow(unsigned long dwRowKey, CObject* pElement, unsigned long dwFlags) {
    // The body starts empty in store mode, so the row is the packet's only content.
    CZTPacket body(CZTPacket::store);
    WriteElement(body, pElement);
    SendChange(k_dwTableRowSet, dwRowKey, &body, dwFlags);
}
