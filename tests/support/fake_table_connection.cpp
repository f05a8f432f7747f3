/*
 * Installs itself as the process's table connection for its whole lifetime and records what tables
 * do through it, restoring the previous connection on destruction. The two static callbacks
 * recover the object from the pClient handle, which is only this object's address as returned by
 * Client(). m_connection is declared before m_pPrevious, so it is built before it is installed.
 */
#include "tests/support/fake_table_connection.h"

CFakeTableConnection::CFakeTableConnection()
    : m_connection{&RegisterTable, &SendTableMessage},
      m_pPrevious(KXSetTableConnection(&m_connection)) {}

CFakeTableConnection::~CFakeTableConnection() { KXSetTableConnection(m_pPrevious); }

void CFakeTableConnection::RegisterTable(CZTClient* pClient, unsigned long dwTableId,
                                         CZTClientTableBase* pTable) {
    reinterpret_cast<CFakeTableConnection*>(pClient)->m_tables.SetAt(static_cast<DWORD>(dwTableId),
                                                                     pTable);
}

bool CFakeTableConnection::SendTableMessage(CZTClient* pClient, unsigned long dwRowKey,
                                            unsigned long dwKind, unsigned long dwTableId,
                                            CZTPacket* pBody, unsigned long dwFlags) {
    CZTPacket message(CZTPacket::store);
    // The packet is serialized into a local store and its bytes are copied out with the flags.
    // Every send reports success.
    KXWriteTableMessage(message, dwKind, dwRowKey, dwTableId, pBody);
    const unsigned char* pData = message.m_data;
    reinterpret_cast<CFakeTableConnection*>(pClient)->m_sent.push_back(
        {std::vector<unsigned char>(pData, pData + message.GetSize()), dwFlags});
    return true;
}
