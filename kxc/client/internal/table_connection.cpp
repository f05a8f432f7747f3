/*
 * The installed connection is kept in an atomic pointer, so installing and reading it need no
 * lock. The other helpers work only on the maps and packets the caller passes in.
 */
#include "kxc/client/internal/table_connection.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<const KXTableConnection*> g_pTableConnection{nullptr};

}  // namespace

const KXTableConnection* KXSetTableConnection(const KXTableConnection* pConnection) {
    // The swap and the return of the earlier connection happen in one atomic step, so concurrent
    // installers each get back the exact pointer they replaced.
    return g_pTableConnection.exchange(pConnection);
}

const KXTableConnection* KXGetTableConnection() { return g_pTableConnection.load(); }

void KXWriteTableMessage(CZTPacket& out, unsigned long dwKind, unsigned long dwRowKey,
                         unsigned long dwTableId, const CZTPacket* pBody) {
    out << dwKind << dwRowKey << dwTableId;
    if (pBody != nullptr) {
        out.Append(*pBody);
    }
}

bool KXDeliverTableMessage(const CTableIdMap& tables, unsigned long dwMachineId,
                           unsigned long dwRowKey, unsigned long dwKind, unsigned long dwTableId,
                           CZTPacket& packet) {
    CZTClientTableBase* pTable = nullptr;
    // An id that is mapped to a null table is dropped in the same way as an id that is missing.
    if (!tables.Lookup(static_cast<DWORD>(dwTableId), pTable) || pTable == nullptr) {
        return false;
    }
    pTable->ProcessMessage(dwMachineId, dwRowKey, dwKind, packet);
    return true;
}

DWORD KXAddTableChecksum(DWORD dwChecksum, const CTableIdMap& tables, const CTableNameMap& names) {
    POSITION pos = tables.GetStartPosition();
    while (pos != nullptr) {
        DWORD dwTableId = 0;
        CZTClientTableBase* pTable = nullptr;
        tables.GetNextAssoc(pos, dwTableId, pTable);
        const char* pszName = nullptr;
        names.Lookup(dwTableId, pszName);
        DWORD cbName = pszName != nullptr ? static_cast<DWORD>(std::strlen(pszName)) : 0;
        // For example, the name "abc" under id 5 adds 3 × 5 = 15.
        dwChecksum += cbName * dwTableId;
    }
    return dwChecksum != 0 ? dwChecksum : 1;
}
