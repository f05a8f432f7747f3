#ifndef KXC_TESTS_SUPPORT_FAKE_TABLE_CONNECTION_H_
#define KXC_TESTS_SUPPORT_FAKE_TABLE_CONNECTION_H_

// CFakeTableConnection: stands in for a client connection as the tables see it. While it
// lives it is the installed table connection; tables given Client() register in Tables()
// and their sends are recorded as the wire bytes of the table message and the send flags.
//
// Thread safety: one test thread.

#include <vector>

#include "kxc/client/internal/table_connection.h"
#include "kxc/client/zt_client_table_base.h"

class CFakeTableConnection {
public:
    struct CSent {
        std::vector<unsigned char> bytes;
        unsigned long dwFlags;
    };

    CFakeTableConnection();
    ~CFakeTableConnection();
    CFakeTableConnection(const CFakeTableConnection&) = delete;
    CFakeTableConnection& operator=(const CFakeTableConnection&) = delete;

    // The handle that tables are given; never dereferenced as a CZTClient.
    CZTClient* Client() { return reinterpret_cast<CZTClient*>(this); }
    CTableIdMap& Tables() { return m_tables; }
    std::vector<CSent>& Sent() { return m_sent; }

private:
    static void RegisterTable(CZTClient* pClient, unsigned long dwTableId,
                              CZTClientTableBase* pTable);
    static bool SendTableMessage(CZTClient* pClient, unsigned long dwRowKey, unsigned long dwKind,
                                 unsigned long dwTableId, CZTPacket* pBody, unsigned long dwFlags);

    KXTableConnection m_connection;
    const KXTableConnection* m_pPrevious;
    CTableIdMap m_tables;
    std::vector<CSent> m_sent;
};

#endif  // KXC_TESTS_SUPPORT_FAKE_TABLE_CONNECTION_H_
