#include "tools/kxdemo/demo_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A forwarded message as the server delivers it, cursor after its kind (3): sender id,
// kind, then the body as a packet in a packet.
std::unique_ptr<CZTPacket> Forwarded(unsigned long dwKind, const std::string& text) {
    CZTPacket body(CZTPacket::store);
    body.WriteString(text.c_str());
    auto packet = std::make_unique<CZTPacket>(CZTPacket::store);
    *packet << 5ul << dwKind << body;
    packet->SetSize(packet->GetPoint());
    packet->Rewind();
    return packet;
}

TEST(DemoClient, ChatLinesFromThePeerAreReadWithinBounds) {
    DWORD dwFrom = 0;
    std::string text;
    ASSERT_TRUE(CDemoClient::ReadChat(*Forwarded(k_dwChatKind, "hi"), dwFrom, text));
    EXPECT_EQ(dwFrom, 5u);
    EXPECT_EQ(text, "hi");

    // A text longer than a chat row holds is cut to it.
    ASSERT_TRUE(
        CDemoClient::ReadChat(*Forwarded(k_dwChatKind, std::string(500, 'x')), dwFrom, text));
    EXPECT_EQ(text.size(), static_cast<size_t>(CHATROW::k_nTextSize - 1));

    // Another kind is not a chat line.
    EXPECT_FALSE(CDemoClient::ReadChat(*Forwarded(k_dwChatKind + 1, "hi"), dwFrom, text));

    // Every cut of the message is refused or read inside the cut; none throws.
    const int nWhole = Forwarded(k_dwChatKind, "hello")->GetSize();
    for (int cut = 0; cut < nWhole; ++cut) {
        SCOPED_TRACE(cut);
        auto packet = Forwarded(k_dwChatKind, "hello");
        packet->SetSize(cut);
        text.clear();
        const bool bRead = CDemoClient::ReadChat(*packet, dwFrom, text);
        // What is read is a prefix of the text: nothing from beyond the cut.
        EXPECT_TRUE(!bRead || std::string("hello").compare(0, text.size(), text) == 0) << text;
    }
}

}  // namespace
