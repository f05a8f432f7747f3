/*
 * Tests CRpcException and the error texts. RpcThrowException throws a heap CRpcException by
 * pointer, which the catcher frees with Delete. GetErrorMessage copies the text for the code into
 * a caller's buffer, and the two lookup functions map known codes to fixed strings, with a
 * fallback text for any other code.
 */
#include "kxc/rpc/rpc_exception.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(RpcException, ThrownByPointerWithItsCode) {
    try {
        RpcThrowException(-3);
        FAIL() << "nothing thrown";
    } catch (CRpcException* e) {
        EXPECT_STREQ(e->GetRuntimeClass()->m_lpszClassName, "CRpcException");
        // Deriving from CException lets handlers that catch CException* catch it too.
        EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CException)));
        EXPECT_EQ(e->m_lError, -3);
        char text[100];
        EXPECT_TRUE(e->GetErrorMessage(text, sizeof text));
        EXPECT_STREQ(text, "RPC exception occurred: RPC_SENDERROR");
        e->Delete();
    }
    // A default-constructed exception has code 0.
    EXPECT_EQ(CRpcException().m_lError, 0);
}

TEST(RpcException, ErrorMessageIsCutAndAlwaysTerminated) {
    CRpcException e(-1);
    char text[8];
    std::memset(text, 'x', sizeof text);
    EXPECT_TRUE(e.GetErrorMessage(text, sizeof text));
    // An 8-byte buffer holds seven characters and the terminator, so the text is cut to "RPC exc".
    EXPECT_STREQ(text, "RPC exc");
    text[0] = 'x';
    EXPECT_TRUE(e.GetErrorMessage(text, 0));  // no room: nothing written
    EXPECT_EQ(text[0], 'x');
}

TEST(RpcException, ErrorTexts) {
    struct Case {
        long code;
        const char* text;
    } messages[] = {
        {-1, "RPC exception occurred: RPC_TIMEOUT"},
        {-2, "RPC exception occurred: RPC_CANCEL"},
        {-3, "RPC exception occurred: RPC_SENDERROR"},
        {0, "Unknown ZTRPC error"},
        {-4, "Unknown ZTRPC error"},
        {1, "Unknown ZTRPC error"},
    };
    for (const Case& c : messages) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(RpcGetErrorMessage(c.code), c.text);
    }
    // 1705 lies between known codes yet gets the fallback text, so the lookup goes code by code,
    // not by range.
    Case statuses[] = {
        {0, "RPC_S_OK"},
        {14, "RPC_S_OUT_OF_MEMORY"},
        {1338, "RPC_S_INVALID_SECURITY_DESC"},
        {1703, "RPC_S_PROTSEQ_NOT_SUPPORTED"},
        {1704, "RPC_S_INVALID_RPC_PROTSEQ"},
        {1705, "UNKNOWN RPC ERROR"},
        {1706, "RPC_S_INVALID_ENDPOINT_FORMAT"},
        {1740, "RPC_S_DUPLICATE_ENDPOINT"},
        {-1, "UNKNOWN RPC ERROR"},
    };
    for (const Case& c : statuses) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(GetRPCErrorText(c.code), c.text);
    }
}

}  // namespace
