#include "kxc/client/zt_client_table_base.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "tests/support/vtable_slot.h"

namespace {

struct Row : CObject {
    unsigned long dwScore = 0;
    short nLevel = 0;
};

// A small table over std::map: enough to drive the interface through base pointers.
class ScoreTable : public CZTClientTableBase {
public:
    CObject* NewElement() override { return new Row; }
    void WriteElement(CZTPacket& packet, CObject* pElement) override {
        auto* row = static_cast<Row*>(pElement);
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
    void InitHashTable(unsigned int) override {}
    bool GetAt(unsigned long dwKey, void* pOut) override {
        auto it = m_rows.find(dwKey);
        if (it == m_rows.end()) {
            return false;
        }
        CopyElementTo(it->second.get(), pOut);
        return true;
    }
    bool RemoveAt(unsigned long dwKey, unsigned long, unsigned long) override {
        m_rows.erase(dwKey);
        return false;
    }
    void SetAt(unsigned long dwKey, void* pData, unsigned long, unsigned long) override {
        auto& row = m_rows[dwKey];
        if (!row) {
            row.reset(NewElement());
        }
        CopyElementFrom(row.get(), pData);
    }
    void Init(CZTClient*, unsigned long) override {}
    void ProcessPerFrame() override {}
    // Applies a row-set message with ReadElement, the way a host's table does.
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
    void RemoveAll() override { m_rows.clear(); }

private:
    std::map<unsigned long, std::unique_ptr<CObject>> m_rows;
};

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

// A row written by one table and applied from a table message by another arrives whole,
// with and without type markers.
TEST(ZTClientTableBase, ReadElementMirrorsWriteElement) {
    for (bool check : {false, true}) {
        SCOPED_TRACE(check ? "type checking on" : "type checking off");
        CZTPacket::SetCheckType(check);
        ScoreTable sender, receiver;
        CZTClientTableBase& out = sender;
        CZTClientTableBase& in = receiver;

        Row row;
        row.dwScore = 0xFEDCBA98u;
        row.nLevel = -3;
        CZTPacket packet(CZTPacket::store);
        packet << CZTClientTableBase::k_dwTableRowSet << 5ul << 9ul;
        out.WriteElement(packet, &row);

        packet.Rewind();
        unsigned long kind = 0, key = 0, table = 0;
        packet >> kind >> key >> table;
        in.ProcessMessage(2, key, kind, packet);
        EXPECT_EQ(packet.GetPoint(), packet.GetSize());

        Row got;
        ASSERT_TRUE(in.GetAt(5, &got));
        EXPECT_EQ(got.dwScore, row.dwScore);
        EXPECT_EQ(got.nLevel, row.nLevel);
    }
    CZTPacket::SetCheckType(false);
}

}  // namespace
