#ifndef TOOLS_KXDEMO_DEMO_TABLES_H_
#define TOOLS_KXDEMO_DEMO_TABLES_H_

// The demo's two replicated tables.
//
// "players" (table id k_dwPlayersTableId): one row per client, keyed by its machine id: where
//   its player stands and the frame that put it there. Every client writes its own row
//   every frame; the server passes each change on to every other client.
// "chat" (table id k_dwChatTableId): one row per client, keyed by its machine id: the last
//   chat line it said and how many it has said.
//
// Both tables apply a row that the server sends (kind 1) with SetAt and a removal (kind 2)
// with RemoveAt, bNoSend set, so that nothing echoes back to the server. Rows are read from
// the network with bounds: a text longer than the row holds is cut, always terminated, and
// a message too short to hold a whole row is dropped and counted (GetRowsBad): a packet
// read that comes up short does not fail by itself, it returns what bytes there were.
//
// Thread safety: as CZTClientTableBase: the connection's dispatch thread applies server
// rows, so a host thread takes the connection's m_csDispatch around its own table work.
// The counters of applied messages may be read from any thread.

#include <atomic>
#include <cstring>

#include "kxc/client/zt_client_table_base.h"
#include "kxc/packet/zt_packet.h"
#include "kxc/platform/object.h"
#include "kxc/platform/win_types.h"

constexpr DWORD k_dwPlayersTableId = 1;
constexpr DWORD k_dwChatTableId = 2;
constexpr const char* k_pszPlayersTableName = "players";
constexpr const char* k_pszChatTableName = "chat";

struct PLAYERROW {
    DWORD dwMachineId;
    float x;
    float y;
    float z;
    DWORD dwFrame;  // the writer's frame count when it stood there
};

struct CHATROW {
    static constexpr int k_nTextSize = 64;
    DWORD dwMachineId;
    DWORD dwLines;             // chat lines said so far
    char szText[k_nTextSize];  // the last one, terminated
};

// Wire form of the rows (each value with its type marker while type checking is on):
//   players: unsigned long machine id, float x, y, z, unsigned long frame
//   chat:    unsigned long machine id, unsigned long lines, text with its zero byte
// ReadRow returns false, with row partly filled, when the packet holds less than a whole
// row after its cursor.
void WriteRow(CZTPacket& packet, const PLAYERROW& row);
bool ReadRow(CZTPacket& packet, PLAYERROW& row);
void WriteRow(CZTPacket& packet, const CHATROW& row);
bool ReadRow(CZTPacket& packet, CHATROW& row);

// Sets the chat row's text: at most k_nTextSize - 1 bytes of text, terminated.
void SetChatText(CHATROW& row, const char* text);

// One row object of a demo table: a plain ROW inside a CObject.
template <typename ROW>
class CDemoElement : public CObject {
public:
    CDemoElement() { std::memset(&m_row, 0, sizeof(m_row)); }
    ROW m_row;
};

// A demo table whose rows are plain ROW values (WriteRow / ReadRow give their wire form).
template <typename ROW>
class CDemoTable : public CZTClientTableBase {
public:
    CObject* NewElement() override { return new CDemoElement<ROW>(); }
    void WriteElement(CZTPacket& packet, CObject* pElement) override {
        WriteRow(packet, Row(pElement));
    }
    void ReadElement(CZTPacket& packet, CObject* pElement) override {
        (void)ReadRow(packet, Row(pElement));
    }
    void CopyElementTo(CObject* pElement, void* pOut) override {
        std::memcpy(pOut, &Row(pElement), sizeof(ROW));
    }
    void CopyElementFrom(CObject* pElement, void* pData) override {
        std::memcpy(&Row(pElement), pData, sizeof(ROW));
    }

    // Applies a row set or removal from the server without sending it back. The row is
    // read whole before the table changes; a message that does not hold a whole row
    // leaves the table as it was.
    void ProcessMessage(unsigned long dwMachineId, unsigned long dwRowKey, unsigned long dwKind,
                        CZTPacket& packet) override {
        (void)dwMachineId;
        if (dwKind == k_dwTableRowSet) {
            CDemoElement<ROW> element;
            if (!ReadRow(packet, element.m_row)) {
                m_dwRowsBad.fetch_add(1);
                return;
            }
            SetAt(dwRowKey, &element.m_row, 1, 0);
            m_dwRowsApplied.fetch_add(1);
        } else if (dwKind == k_dwTableRowRemoved) {
            RemoveAt(dwRowKey, 1, 0);
            m_dwRowsRemoved.fetch_add(1);
        }
    }

    // Server messages applied so far.
    DWORD GetRowsApplied() const { return m_dwRowsApplied.load(); }
    DWORD GetRowsRemoved() const { return m_dwRowsRemoved.load(); }
    // Row-set messages dropped because they held no whole row.
    DWORD GetRowsBad() const { return m_dwRowsBad.load(); }

private:
    static ROW& Row(CObject* pElement) { return static_cast<CDemoElement<ROW>*>(pElement)->m_row; }

    std::atomic<DWORD> m_dwRowsApplied{0};
    std::atomic<DWORD> m_dwRowsRemoved{0};
    std::atomic<DWORD> m_dwRowsBad{0};
};

typedef CDemoTable<PLAYERROW> CPlayersTable;
typedef CDemoTable<CHATROW> CChatTable;

#endif  // TOOLS_KXDEMO_DEMO_TABLES_H_
