#ifndef KXC_CLIENT_INTERNAL_TABLE_CONNECTION_H_
#define KXC_CLIENT_INTERNAL_TABLE_CONNECTION_H_

// The connection's side of the client tables: how a table reaches its connection, and the
// table work that the connection does (message layout, delivery, checksum).
//
// A table holds its connection as a CZTClient* and reaches it only through the two entry
// points of KXTableConnection, which the connection installs once at load with
// KXSetTableConnection. Without an installed connection a table neither registers nor
// sends; its rows work as usual.
//
// The connection's own table work, in terms of these pieces:
// - SendTableMessage(first, key, kind, id, body, flags): finds the table registered under
//   id (none: false, nothing sent), takes its m_dwDefaultFlags when flags is 0, builds the
//   message with KXWriteTableMessage, sends it asynchronously, then adds the message size
//   to its traffic counter and to the table's AddBytesSent, whether the send succeeded or
//   not.
// - ProcessMessage, for kinds 1 and 2: reads the row key and table id and, while a machine
//   id is set, hands the message on with KXDeliverTableMessage.
// - InitTableChecksum: m_dwTableChecksum = KXAddTableChecksum(m_dwTableChecksum, tables,
//   names).
//
// Thread safety: KXSetTableConnection may be called from any thread; the entry points are
// called from whatever thread runs the table operation. The helpers below are as safe as
// the maps and packets given to them.

#include "kxc/client/zt_client_table_base.h"
#include "kxc/packet/zt_packet.h"
#include "kxc/platform/win_types.h"

struct KXTableConnection {
    // Stores pTable in pClient's table map under dwTableId, replacing an earlier table.
    void (*pfnRegisterTable)(CZTClient* pClient, unsigned long dwTableId,
                             CZTClientTableBase* pTable);
    // pClient's SendTableMessage(1, dwRowKey, dwKind, dwTableId, pBody, dwFlags); pBody
    // may be null (no body).
    bool (*pfnSendTableMessage)(CZTClient* pClient, unsigned long dwRowKey, unsigned long dwKind,
                                unsigned long dwTableId, CZTPacket* pBody, unsigned long dwFlags);
};

// Installs pConnection (null: none); returns the one installed before. pConnection must
// stay valid while installed.
const KXTableConnection* KXSetTableConnection(const KXTableConnection* pConnection);
// The installed connection, or null.
const KXTableConnection* KXGetTableConnection();

// Builds a table message in out (which should be empty, made with store): dwKind,
// dwRowKey, dwTableId as unsigned long values, then pBody's bytes up to its cursor, raw
// (none when pBody is null or empty). Throws the packet's exceptions when it does not fit.
void KXWriteTableMessage(CZTPacket& out, unsigned long dwKind, unsigned long dwRowKey,
                         unsigned long dwTableId, const CZTPacket* pBody);

// Hands a table message to the table registered under dwTableId (its ProcessMessage, with
// packet's cursor where it stands, just after the table id). A message for an id without
// a registered table is dropped: returns false.
bool KXDeliverTableMessage(const CTableIdMap& tables, unsigned long dwMachineId,
                           unsigned long dwRowKey, unsigned long dwKind, unsigned long dwTableId,
                           CZTPacket& packet);

// dwChecksum plus, for every table in map order, the byte length of its name in names
// (0 when it has none) times its id, in wrapping 32-bit arithmetic; 1 when that comes to
// 0. The checksum that the handshake sends is never 0.
DWORD KXAddTableChecksum(DWORD dwChecksum, const CTableIdMap& tables, const CTableNameMap& names);

#endif  // KXC_CLIENT_INTERNAL_TABLE_CONNECTION_H_
