// The connection's ProcessMessage over a sequence of messages, with two tables registered
// (ids 1 and 7) whose rows are a number and a text. A table applies a row-set message by
// reading the row and storing it (SetAt, not sent back) and a row-removed message by
// RemoveAt, as a host's table does. No network: the connection has a machine id and is
// not connected.
//
// Input: byte 0: bit 0 type checking on, bit 1 the machine id is 0 (table messages are
// then not delivered). Then messages, each one length byte n followed by n bytes.
//
// Checked beyond the sanitizers, against a plain reading of each message (values behind
// their 0xFF marker when checking is on; a number cut short takes the bytes left as its
// low bytes, a text without its zero byte runs to the end; nothing left, or another
// marker, throws): ProcessMessage's result and what it throws; which table gets which
// row; after every message both tables hold exactly the rows of a model, walked in full;
// the bytes received counted per table id, and none for ids without a table.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "kxc/client/zt_client.h"
#include "kxc/client/zt_client_table_base.h"
#include "kxc/frame/kx_exception.h"
#include "kxc/frame/kx_socket_exception.h"
#include "kxc/packet/zt_packet.h"

namespace {

constexpr unsigned long kSender = 1;  // the server
const DWORD kTableIds[] = {1, 7};

struct SRow {
    DWORD dwNumber = 0;
    std::string text;
    bool operator==(const SRow& other) const {
        return dwNumber == other.dwNumber && text == other.text;
    }
};

class CRowObject : public CObject {
public:
    SRow m_row;
};

class CTextTable : public CZTClientTableBase {
public:
    CObject* NewElement() override { return new CRowObject; }
    void WriteElement(CZTPacket& packet, CObject* p) override {
        const SRow& row = static_cast<CRowObject*>(p)->m_row;
        packet << static_cast<unsigned long>(row.dwNumber) << CString(row.text.c_str());
    }
    void ReadElement(CZTPacket& packet, CObject* p) override {
        SRow& row = static_cast<CRowObject*>(p)->m_row;
        unsigned long dwNumber = row.dwNumber;
        CString text;
        packet >> dwNumber >> text;
        row.dwNumber = static_cast<DWORD>(dwNumber);
        row.text.assign(static_cast<const char*>(text), static_cast<size_t>(text.GetLength()));
    }
    void CopyElementTo(CObject* p, void* pOut) override {
        *static_cast<SRow*>(pOut) = static_cast<CRowObject*>(p)->m_row;
    }
    void CopyElementFrom(CObject* p, void* pData) override {
        static_cast<CRowObject*>(p)->m_row = *static_cast<SRow*>(pData);
    }
    void ProcessMessage(unsigned long dwMachineId, unsigned long dwRowKey, unsigned long dwKind,
                        CZTPacket& packet) override {
        FUZZ_CHECK(dwMachineId == kSender);
        if (dwKind == k_dwTableRowSet) {
            CRowObject row;
            ReadElement(packet, &row);  // throws on a truncated row
            SetAt(dwRowKey, &row.m_row, 1, 0);
        } else {
            FUZZ_CHECK(dwKind == k_dwTableRowRemoved);
            RemoveAt(dwRowKey, 1, 0);
        }
    }
};

enum EThrown { kNone, kEmpty, kMarker };

// The plain reading of a message.
struct CReader {
    const uint8_t* p;
    size_t n;
    bool bMarkers;
    size_t at = 0;

    EThrown Marker() {
        if (!bMarkers) {
            return kNone;
        }
        if (at >= n) {
            return kEmpty;
        }
        return p[at++] == 0xFF ? kNone : kMarker;
    }
    EThrown U32(DWORD& v) {
        if (EThrown thrown = Marker()) {
            return thrown;
        }
        if (at >= n) {
            return kEmpty;
        }
        const size_t k = n - at < 4 ? n - at : 4;
        memcpy(&v, p + at, k);  // little-endian: the low bytes
        at += k;
        return kNone;
    }
    EThrown Text(std::string& s) {
        if (EThrown thrown = Marker()) {
            return thrown;
        }
        if (at >= n) {
            return kEmpty;
        }
        const uint8_t* end = static_cast<const uint8_t*>(memchr(p + at, 0, n - at));
        const size_t length = end != nullptr ? static_cast<size_t>(end - (p + at)) : n - at;
        s.assign(reinterpret_cast<const char*>(p + at), length);
        at += end != nullptr ? length + 1 : length;
        return kNone;
    }
};

EThrown Classify(CException* e) {
    EThrown thrown = kMarker;
    if (auto* socket = dynamic_cast<CKXSocketException*>(e)) {
        FUZZ_CHECK(socket->m_errCode == CKXSocketException::ERR_READ_EMPTY);
        thrown = kEmpty;
    } else {
        FUZZ_CHECK(dynamic_cast<CKXException*>(e) != nullptr);
    }
    e->Delete();
    return thrown;
}

struct SModel {
    std::map<DWORD, std::map<DWORD, SRow>> tables;  // table id -> rows
    std::map<DWORD, DWORD> received;                // table id -> bytes
};

// What ProcessMessage should do with one message: its result and what it throws; the
// model takes the change.
EThrown Expect(const uint8_t* p, size_t n, bool bMarkers, bool bMachineId, SModel& model,
               bool& bResult) {
    CReader reader{p, n, bMarkers};
    DWORD dwKind = 0;
    if (EThrown thrown = reader.U32(dwKind)) {
        return thrown;
    }
    bResult = dwKind == CZTClientTableBase::k_dwTableRowSet ||
              dwKind == CZTClientTableBase::k_dwTableRowRemoved;
    if (!bResult) {
        return kNone;
    }
    DWORD dwKey = 0;
    DWORD dwTableId = 0;
    EThrown thrown = reader.U32(dwKey);
    if (thrown == kNone) {
        thrown = reader.U32(dwTableId);
    }
    auto table = model.tables.find(dwTableId);
    if (thrown != kNone || !bMachineId || table == model.tables.end()) {
        return thrown;
    }
    if (dwKind == CZTClientTableBase::k_dwTableRowSet) {
        SRow row;
        if ((thrown = reader.U32(row.dwNumber)) != kNone || (thrown = reader.Text(row.text))) {
            return thrown;
        }
        table->second[dwKey] = row;
    } else {
        table->second.erase(dwKey);
    }
    model.received[dwTableId] += static_cast<DWORD>(n);
    return kNone;
}

void CheckTable(CTextTable& table, const std::map<DWORD, SRow>& rows) {
    FUZZ_CHECK(table.GetCount() == static_cast<int>(rows.size()));
    size_t walked = 0;
    table.m_elements.ForEach([&](DWORD dwKey, CObject* p) {
        auto it = rows.find(dwKey);
        FUZZ_CHECK(it != rows.end() && static_cast<CRowObject*>(p)->m_row == it->second);
        ++walked;
    });
    FUZZ_CHECK(walked == rows.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // One connection for every input (building one costs far more than an input does);
    // each input brings fresh tables and measures the traffic it adds.
    static CZTClient client;
    const bool bMarkers = (data[0] & 1) != 0;
    const bool bMachineId = (data[0] & 2) == 0;
    CZTPacket::SetCheckType(bMarkers);
    client.SetThisMachineId(bMachineId ? 2 : 0);
    DWORD before[2] = {};
    for (int i = 0; i < 2; ++i) {
        ZTTRAFFIC traffic{};
        client.GetTraffic(kTableIds[i], traffic);
        before[i] = traffic.dwBytesReceived;
    }
    {
        CTextTable tables[2];
        SModel model;
        for (int i = 0; i < 2; ++i) {
            tables[i].Init(&client, kTableIds[i]);
            model.tables[kTableIds[i]];
        }

        auto packet = std::make_unique<CZTPacket>(CZTPacket::load);
        size_t at = 1;
        while (at < size) {
            const size_t n = data[at] < size - at - 1 ? data[at] : size - at - 1;
            const uint8_t* message = data + at + 1;
            at += 1 + n;
            packet->Assign(message, static_cast<int>(n));
            bool bResult = false;
            EThrown thrown = kNone;
            try {
                bResult = client.ProcessMessage(kSender, *packet, 1);
            } catch (CException* e) {
                thrown = Classify(e);
            }
            bool bExpected = false;
            FUZZ_CHECK(thrown == Expect(message, n, bMarkers, bMachineId, model, bExpected));
            FUZZ_CHECK(thrown != kNone || bResult == bExpected);
            for (int i = 0; i < 2; ++i) {
                CheckTable(tables[i], model.tables[kTableIds[i]]);
            }
        }
        for (int i = 0; i < 2; ++i) {
            ZTTRAFFIC traffic{};
            client.GetTraffic(kTableIds[i], traffic);
            FUZZ_CHECK(traffic.dwBytesReceived - before[i] == model.received[kTableIds[i]]);
        }
        // Ids without a table are never counted: peers must not grow the traffic map.
        for (DWORD dwTableId : {0u, 3u}) {
            ZTTRAFFIC traffic{};
            FUZZ_CHECK(!client.GetTraffic(dwTableId, traffic));
        }
        // The tables go before the connection, which must not point at them any more.
        for (DWORD dwTableId : kTableIds) {
            client.m_mapTables.RemoveKey(dwTableId);
        }
    }
    CZTPacket::SetCheckType(false);
    return 0;
}
