#include "tools/kxdemo/demo_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/support/fake_table_connection.h"

namespace {

// Packets are 8 KB: tests keep them on the heap.
std::unique_ptr<CZTPacket> NewPacket() { return std::make_unique<CZTPacket>(CZTPacket::store); }

// Builds a row-set message body as the server delivers it (cursor after the table id).
template <typename ROW>
std::unique_ptr<CZTPacket> RowBody(const ROW& row) {
    auto packet = NewPacket();
    WriteRow(*packet, row);
    packet->SetSize(packet->GetPoint());
    packet->Rewind();
    return packet;
}

TEST(DemoTables, RowsFromTheServerAreAppliedWithoutEchoAndRemovedAgain) {
    for (bool bCheckType : {false, true}) {
        SCOPED_TRACE(bCheckType ? "type check on" : "type check off");
        CZTPacket::SetCheckType(bCheckType);
        CFakeTableConnection connection;
        CPlayersTable players;
        players.Init(connection.Client(), k_dwPlayersTableId);

        const PLAYERROW sent = {7, 1.5f, 0.0f, -42.25f, 99};
        players.ProcessMessage(2, 7, CZTClientTableBase::k_dwTableRowSet, *RowBody(sent));
        PLAYERROW got = {};
        ASSERT_TRUE(players.GetAt(7, &got));
        EXPECT_EQ(std::memcmp(&got, &sent, sizeof(got)), 0);
        EXPECT_TRUE(connection.Sent().empty()) << "a server row must not go back to the server";

        auto empty = NewPacket();
        players.ProcessMessage(2, 7, CZTClientTableBase::k_dwTableRowRemoved, *empty);
        EXPECT_EQ(players.GetCount(), 0);
        EXPECT_TRUE(connection.Sent().empty());
        EXPECT_EQ(players.GetRowsApplied(), 1u);
        EXPECT_EQ(players.GetRowsRemoved(), 1u);

        // A local change, by contrast, is sent.
        players.SetAt(3, &got, 0, 0);
        EXPECT_EQ(connection.Sent().size(), 1u);
    }
    CZTPacket::SetCheckType(false);
}

TEST(DemoTables, ChatTextIsCutToTheRowAndAlwaysTerminated) {
    CFakeTableConnection connection;
    CChatTable chat;
    chat.Init(connection.Client(), k_dwChatTableId);

    // A peer may send a longer text than our row holds: it is cut, not copied past the row.
    const std::string longText(200, 'a');
    auto packet = NewPacket();
    *packet << 5ul << 3ul;
    packet->WriteString(longText.c_str());
    packet->SetSize(packet->GetPoint());
    packet->Rewind();
    chat.ProcessMessage(2, 5, CZTClientTableBase::k_dwTableRowSet, *packet);

    CHATROW got;
    std::memset(&got, 0x7F, sizeof(got));
    ASSERT_TRUE(chat.GetAt(5, &got));
    EXPECT_EQ(got.dwLines, 3u);
    EXPECT_EQ(std::strlen(got.szText), static_cast<size_t>(CHATROW::k_nTextSize - 1));

    // The same text written by us and read back round-trips exactly when it fits.
    CHATROW row = {9, 1, {}};
    SetChatText(row, "hello from 9");
    chat.ProcessMessage(2, 9, CZTClientTableBase::k_dwTableRowSet, *RowBody(row));
    ASSERT_TRUE(chat.GetAt(9, &got));
    EXPECT_STREQ(got.szText, "hello from 9");
}

TEST(DemoTables, EveryTruncatedRowIsDroppedAndLeavesTheTableAlone) {
    for (bool bCheckType : {false, true}) {
        SCOPED_TRACE(bCheckType ? "type check on" : "type check off");
        CZTPacket::SetCheckType(bCheckType);
        CFakeTableConnection connection;
        CPlayersTable players;
        CChatTable chat;
        players.Init(connection.Client(), k_dwPlayersTableId);
        chat.Init(connection.Client(), k_dwChatTableId);
        PLAYERROW before = {4, 1.0f, 2.0f, 3.0f, 10};
        players.SetAt(4, &before, 1, 0);

        // A packet read that comes up short returns the bytes there were instead of
        // failing, so every cut of a whole row must be caught by the table itself.
        const PLAYERROW after = {4, 5.0f, 6.0f, 7.0f, 11};
        auto whole = RowBody(after);
        for (int cut = 0; cut < whole->GetSize(); ++cut) {
            SCOPED_TRACE(cut);
            auto body = RowBody(after);
            body->SetSize(cut);
            players.ProcessMessage(2, 4, CZTClientTableBase::k_dwTableRowSet, *body);
            PLAYERROW got = {};
            ASSERT_TRUE(players.GetAt(4, &got));
            EXPECT_EQ(std::memcmp(&got, &before, sizeof(got)), 0);
        }
        EXPECT_EQ(players.GetRowsApplied(), 0u);

        // A chat row without even its text's zero byte is dropped; the whole row is not.
        CHATROW line = {4, 1, {}};
        auto body = RowBody(line);
        body->SetSize(body->GetSize() - 1);
        chat.ProcessMessage(2, 4, CZTClientTableBase::k_dwTableRowSet, *body);
        EXPECT_EQ(chat.GetCount(), 0);
        chat.ProcessMessage(2, 4, CZTClientTableBase::k_dwTableRowSet, *RowBody(line));
        EXPECT_EQ(chat.GetCount(), 1);
        EXPECT_EQ(players.GetRowsBad() + chat.GetRowsBad(),
                  static_cast<DWORD>(whole->GetSize() + 1));
        EXPECT_TRUE(connection.Sent().empty());
    }
    CZTPacket::SetCheckType(false);
}

}  // namespace
