/*
 * Tests CZTClientTableBase through ScoreTable, whose rows hold a score and a level, against a fake
 * connection that records each message the table sends. The fixture registers the table under id
 * 9. Tests then drive SetAt, RemoveAt, RemoveAll, GetAt and Refresh and check both the local rows
 * and the bytes and flags sent. A global live-row counter shows when the base creates and destroys
 * rows. Other tests cover the vtable layout, byte counting from two threads, delivery of server
 * messages to registered tables only, and the table-name checksum.
 */
#include "kxc/client/zt_client_table_base.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kxc/client/internal/table_connection.h"
#include "tests/support/fake_table_connection.h"
#include "tests/support/vtable_slot.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Every Row constructor increments this and the destructor decrements it. Comparing the value
// before and after a call shows how many rows the table destroyed.
int g_nLiveRows = 0;

struct Row : CObject {
    Row() { ++g_nLiveRows; }
    Row(unsigned long score, short level) : Row() {
        dwScore = score;
        nLevel = level;
    }
    // Delegates to the counting constructor. Otherwise a copy would skip the increment while its
    // destructor still decrements.
    Row(const Row& other) : Row(other.dwScore, other.nLevel) {}
    Row& operator=(const Row&) = default;
    ~Row() override { --g_nLiveRows; }
    unsigned long dwScore = 0;
    short nLevel = 0;
};

// A host table: rows of a score and a level, server messages applied without echo.
class ScoreTable : public CZTClientTableBase {
public:
    // The base makes the rows it owns through this. The other overrides cast CObject* back to Row,
    // so every row the table holds must come from here.
    CObject* NewElement() override { return new Row; }
    void WriteElement(CZTPacket& packet, CObject* pElement) override {
        auto* row = static_cast<Row*>(pElement);
        // Score, then level: 4 bytes, then 2 bytes in the expected byte arrays below. ReadElement
        // must read them in the same order.
        packet << row->dwScore << row->nLevel;
    }
    void ReadElement(CZTPacket& packet, CObject* pElement) override {
        auto* row = static_cast<Row*>(pElement);
        packet >> row->dwScore >> row->nLevel;
    }
    void CopyElementTo(CObject* pElement, void* pOut) override {
        *static_cast<Row*>(pOut) = *static_cast<Row*>(pElement);
    }
    void CopyElementFrom(CObject* pElement, void* pData) override {
        *static_cast<Row*>(pElement) = *static_cast<Row*>(pData);
    }
    // Applies server messages with third argument 1. ChangesAreKeptLocal shows this value keeps a
    // change local, so the row is not sent back to the server.
    void ProcessMessage(unsigned long, unsigned long dwRowKey, unsigned long dwKind,
                        CZTPacket& packet) override {
        if (dwKind == k_dwTableRowSet) {
            Row row;
            ReadElement(packet, &row);
            SetAt(dwRowKey, &row, 1, 0);
        } else if (dwKind == k_dwTableRowRemoved) {
            RemoveAt(dwRowKey, 1, 0);
        }
    }
};

class TableTest : public ::testing::Test {
protected:
    void SetUp() override {
        CZTPacket::SetCheckType(false);
        // Type checking is turned off first so the sent bytes carry no marker bytes. Init
        // registers the table with the fake client under id 9, the id in every expected message.
        table.Init(connection.Client(), 9);
    }
    void TearDown() override { CZTPacket::SetCheckType(false); }
    // Library objects may throw from destructors; a test fixture's destructor may not.
    ~TableTest() noexcept override {}

    CFakeTableConnection connection;
    ScoreTable table;
};

// Dump must sit in slot 5, and each listed virtual must follow the previous one in the next slot.
// Adding, removing or reordering a virtual in the base fails here.
TEST(ZTClientTableBase, SlotsFollowCObjectInOrder) {
    using T = CZTClientTableBase;
    const std::ptrdiff_t slots[] = {
        VirtualSlot(&CObject::Dump),     VirtualSlot(&T::NewElement),
        VirtualSlot(&T::WriteElement),   VirtualSlot(&T::ReadElement),
        VirtualSlot(&T::CopyElementTo),  VirtualSlot(&T::CopyElementFrom),
        VirtualSlot(&T::InitHashTable),  VirtualSlot(&T::GetAt),
        VirtualSlot(&T::RemoveAt),       VirtualSlot(&T::SetAt),
        VirtualSlot(&T::Init),           VirtualSlot(&T::ProcessPerFrame),
        VirtualSlot(&T::ProcessMessage), VirtualSlot(&T::RemoveAll),
    };
    EXPECT_EQ(slots[0], 5);
    for (size_t i = 1; i < sizeof slots / sizeof slots[0]; ++i) {
        EXPECT_EQ(slots[i], slots[i - 1] + 1) << "slot " << i;
    }
}

// A second table initialised with the same id replaces the fixture's table in the connection's
// map. Init also stores the id and the client in the table.
TEST_F(TableTest, InitRegistersUnderTheIdReplacingAnEarlierTable) {
    ScoreTable other;
    other.Init(connection.Client(), 9);
    CZTClientTableBase* registered = nullptr;
    ASSERT_TRUE(connection.Tables().Lookup(9, registered));
    EXPECT_EQ(registered, &other);
    EXPECT_EQ(other.m_dwTableId, 9u);
    EXPECT_EQ(other.m_pClient, connection.Client());
}

TEST_F(TableTest, SetAtSendsTheRowAsARowSetMessage) {
    Row row(0x11223344, -2);
    // Plain form, each value little-endian: the row-set kind 1, key 5 and table id 9 as four bytes
    // each. Then the row: 0x11223344 in four bytes and level -2 as 0xFE 0xFF, 18 bytes.
    const Bytes plain = {0x01, 0, 0, 0,    0x05, 0,    0,    0,    0x09,
                         0,    0, 0, 0x44, 0x33, 0x22, 0x11, 0xFE, 0xFF};
    // With type checking on, each of the five values is preceded by a 0xFF marker byte: 18 + 5 =
    // 23 bytes.
    const Bytes typed = {0xFF, 0x01, 0, 0,    0,    0xFF, 0x05, 0,    0,    0,    0xFF, 0x09,
                         0,    0,    0, 0xFF, 0x44, 0x33, 0x22, 0x11, 0xFF, 0xFE, 0xFF};
    struct Case {
        const char* name;
        bool bCheckType;
        unsigned long dwFlags;
        DWORD dwDefaultFlags;
        const Bytes* expected;
        unsigned long dwExpectedFlags;
    } cases[] = {
        {"flags 0 take the default", false, 0, 1, &plain, 1},
        {"a changed default", false, 0, 2, &plain, 2},
        {"explicit flags win", false, 2, 1, &plain, 2},
        {"type markers", true, 0, 1, &typed, 1},
    };
    // A flags argument of 0 sends with m_dwDefaultFlags. A nonzero one is sent as given, whatever
    // the default is.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZTPacket::SetCheckType(c.bCheckType);
        table.m_dwDefaultFlags = c.dwDefaultFlags;
        connection.Sent().clear();
        table.SetAt(5, &row, 0, c.dwFlags);
        ASSERT_EQ(connection.Sent().size(), 1u);
        EXPECT_EQ(connection.Sent()[0].bytes, *c.expected);
        EXPECT_EQ(connection.Sent()[0].dwFlags, c.dwExpectedFlags);
    }
    // Key 5 is set four times, so the row is replaced each time, not added.
    EXPECT_EQ(table.GetCount(), 1);  // the same row each time
}

TEST_F(TableTest, ChangesAreKeptLocalWhenAskedOrWhenSendingIsOff) {
    Row row(7, 1);
    table.SetAt(1, &row, 1, 0);
    table.RemoveAt(1, 1, 0);
    // With sending off, calls with third argument 0 send nothing either. RemoveAll then empties
    // the table without any message.
    table.m_bSendChanges = false;
    table.SetAt(2, &row, 0, 0);
    table.RemoveAt(3, 0, 0);
    table.RemoveAll();
    EXPECT_TRUE(connection.Sent().empty());
    EXPECT_EQ(table.GetCount(), 0);

    // Refresh sends whatever m_bSendChanges says, but only a row that exists.
    table.m_dwDefaultFlags = 2;
    table.SetAt(4, &row, 1, 0);
    // Key 5 was never set, so Refresh(5) sends nothing. Refresh(4) sends row 4 with the default
    // flags 2, although its SetAt kept it local.
    table.Refresh(5);
    table.Refresh(4);
    ASSERT_EQ(connection.Sent().size(), 1u);
    EXPECT_EQ(connection.Sent()[0].bytes,
              (Bytes{1, 0, 0, 0, 4, 0, 0, 0, 9, 0, 0, 0, 7, 0, 0, 0, 1, 0}));
    EXPECT_EQ(connection.Sent()[0].dwFlags, 2u);
}

TEST_F(TableTest, RemoveAtDestroysTheRowAndAlwaysSendsOnTheStream) {
    Row row(1, 1);
    table.SetAt(5, &row, 1, 0);
    int nLive = g_nLiveRows;
    // The row is destroyed, yet RemoveAt returns false. The message goes out with flags 1 although
    // 2 is passed.
    EXPECT_FALSE(table.RemoveAt(5, 0, 2));
    EXPECT_EQ(g_nLiveRows, nLive - 1);
    EXPECT_FALSE(table.RemoveAt(6, 0, 2));  // a key that is not there is still sent
    // A removal is 12 bytes: kind 2, the row key and table id 9, with no row data after them.
    const Bytes expected[] = {{2, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0},
                              {2, 0, 0, 0, 6, 0, 0, 0, 9, 0, 0, 0}};
    ASSERT_EQ(connection.Sent().size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(connection.Sent()[i].bytes, expected[i]);
        EXPECT_EQ(connection.Sent()[i].dwFlags, 1u);
    }
    EXPECT_EQ(table.GetCount(), 0);
}

TEST_F(TableTest, GetAtCopiesARowOrLeavesTheBufferAlone) {
    Row row(42, 3);
    table.SetAt(8, &row, 1, 0);
    Row out(99, 99);
    // A missing key returns false and leaves the caller's 99s untouched. A present key is copied
    // out through CopyElementTo.
    EXPECT_FALSE(table.GetAt(9, &out));
    EXPECT_EQ(out.dwScore, 99u);
    EXPECT_EQ(out.nLevel, 99);
    EXPECT_TRUE(table.GetAt(8, &out));
    EXPECT_EQ(out.dwScore, 42u);
    EXPECT_EQ(out.nLevel, 3);
}

TEST_F(TableTest, RemoveAllSendsARemovalPerRowInMapOrder) {
    // Buckets are (key >> 4) % 17 and a new key goes to the head of its chain: 0x11 and
    // 0x10 share bucket 1 (0x11 first), 0x20 is in bucket 2, 0x05 in bucket 0.
    Row row(1, 1);
    for (unsigned long key : {0x20ul, 0x10ul, 0x11ul, 0x05ul}) {
        table.SetAt(key, &row, 1, 0);
    }
    int nLive = g_nLiveRows;
    table.RemoveAll();
    EXPECT_EQ(g_nLiveRows, nLive - 4);
    EXPECT_EQ(table.GetCount(), 0);
    std::vector<unsigned char> keys;
    for (const auto& sent : connection.Sent()) {
        ASSERT_EQ(sent.bytes.size(), 12u);
        EXPECT_EQ(sent.bytes[0], 2);
        // Byte 4 is the low byte of the row key. That is enough here because every key is below
        // 0x100.
        keys.push_back(sent.bytes[4]);
    }
    EXPECT_EQ(keys, (std::vector<unsigned char>{0x05, 0x11, 0x10, 0x20}));
}

// Without Init the table has no client. SetAt, Refresh and RemoveAt with sending on only change
// the local rows.
TEST(ZTClientTableBase, WithoutAConnectionRowsWorkAndNothingIsSent) {
    int nLive = g_nLiveRows;
    {
        ScoreTable table;
        Row row(3, 4);
        table.SetAt(1, &row, 0, 0);
        table.SetAt(2, &row, 0, 0);
        table.Refresh(1);
        table.RemoveAt(2, 0, 0);
        EXPECT_EQ(table.GetCount(), 1);
    }
    EXPECT_EQ(g_nLiveRows, nLive);  // the destructor destroyed the row left
}

TEST(ZTClientTableBase, BytesSentCountsEveryAddFromAnyThread) {
    ScoreTable table;
    constexpr int kAdds = 20000;
    auto add = [&table] {
        for (int i = 0; i < kAdds; ++i) {
            table.AddBytesSent(3);
        }
    };
    std::thread a(add), b(add);
    a.join();
    b.join();
    // Two threads each add 3 twenty thousand times. Any lost update would leave the total below
    // 120000.
    EXPECT_EQ(table.GetBytesSent(), 2ul * kAdds * 3);
}

// The server's row reaches the registered table, which applies it with ReadElement and
// does not send it back; a message for an id nobody registered is dropped.
TEST_F(TableTest, DeliveredMessagesReachOnlyRegisteredTables) {
    for (bool check : {false, true}) {
        SCOPED_TRACE(check ? "type checking on" : "type checking off");
        CZTPacket::SetCheckType(check);
        ScoreTable sender;
        Row row(0xFEDCBA98u, -3);
        CZTPacket body(CZTPacket::store);
        sender.WriteElement(body, &row);
        CZTPacket message(CZTPacket::store);
        // Row set for key 5 in table 9, with the row written by WriteElement as its body.
        KXWriteTableMessage(message, CZTClientTableBase::k_dwTableRowSet, 5, 9, &body);

        for (unsigned long dwTableId : {8ul, 9ul}) {
            // Each pass rewinds and rereads the header, so both deliveries start with the cursor
            // at the row body. Only the table id read is replaced.
            message.Rewind();
            unsigned long kind = 0, key = 0, id = 0;
            message >> kind >> key >> id;
            id = dwTableId;
            bool delivered = KXDeliverTableMessage(connection.Tables(), 2, key, kind, id, message);
            // No table is registered under id 8, so delivery returns false. Id 9 reaches the
            // fixture's table.
            EXPECT_EQ(delivered, dwTableId == 9);
        }
        // The cursor at the end shows the table's ProcessMessage read the whole row.
        EXPECT_EQ(message.GetPoint(), message.GetSize());
        Row got;
        ASSERT_TRUE(table.GetAt(5, &got));
        EXPECT_EQ(got.dwScore, row.dwScore);
        EXPECT_EQ(got.nLevel, row.nLevel);
        EXPECT_TRUE(connection.Sent().empty());
        // Removed locally so the pass with type checking on starts without row 5 and still sends
        // nothing.
        table.RemoveAt(5, 1, 0);
    }
}

TEST(TableChecksum, SumsNameLengthTimesIdAndIsNeverZero) {
    ScoreTable a, b;
    struct Case {
        const char* name;
        DWORD dwStart;
        std::vector<std::pair<DWORD, const char*>> tables;
        DWORD dwExpected;
    } cases[] = {
        {"two named tables", 0, {{2, "ab"}, {3, "abc"}}, 13},
        {"no tables", 0, {}, 1},
        {"a table without a name counts 0", 0, {{2, "ab"}, {3, nullptr}}, 4},
        {"added to the value held", 100, {{2, "ab"}}, 104},
        {"wraps, and 0 becomes 1", 0, {{0x80000000u, "ab"}}, 1},
        {"the length is in bytes", 0, {{1, "\xC7\xD1"}}, 2},  // 한, code page 949
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both maps are built fresh for each case. Every id maps to the same table a, so only the
        // ids and names differ between cases.
        CTableIdMap tables(10);
        tables.InitHashTable(43);
        CTableNameMap names(10);
        names.InitHashTable(43);
        for (const auto& [id, name] : c.tables) {
            tables.SetAt(id, &a);
            if (name != nullptr) {
                names.SetAt(id, name);
            }
        }
        // Each named table adds strlen(name) times its id to dwStart. For example, 2*2 + 3*3 = 13.
        // A nameless table adds 0. 2 * 0x80000000 wraps to 0, which is returned as 1.
        EXPECT_EQ(KXAddTableChecksum(c.dwStart, tables, names), c.dwExpected);
    }
}

}  // namespace
