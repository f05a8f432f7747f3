/*
 * Tests CKXSocketException: its runtime-class data and default state, and both
 * KXThrowSocketException forms. Each form throws a heap-allocated exception by pointer, and the
 * catcher releases it with Delete. GetErrorMessage copies the stored text into a caller buffer,
 * cut and terminated to fit.
 */
#include "kxc/frame/kx_socket_exception.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs `thrower`, which must throw a CKXSocketException*, and returns it (caller deletes).
template <typename F>
CKXSocketException* Catch(F thrower) {
    try {
        thrower();
    } catch (CKXSocketException* e) {
        return e;
    }
    // Reached only when thrower returns normally; the caller then gets nullptr and its ASSERT_NE
    // stops the test.
    ADD_FAILURE() << "nothing thrown";
    return nullptr;
}

TEST(KXSocketException, RuntimeClassAndDefaultState) {
    CKXSocketException e;
    EXPECT_STREQ(e.GetRuntimeClass()->m_lpszClassName, "CKXSocketException");
    EXPECT_EQ(CKXSocketException::_GetBaseClass(), RUNTIME_CLASS(CException));
    EXPECT_TRUE(e.IsKindOf(RUNTIME_CLASS(CException)));
    EXPECT_EQ(e.m_errCode, CKXSocketException::ERR_SOCKET);
    EXPECT_EQ(e.m_dwError, 0u);
    // Pre-filled so that the empty result proves GetErrorMessage writes a terminator instead of
    // leaving the buffer alone.
    char text[8] = "junk";
    EXPECT_TRUE(e.GetErrorMessage(text, sizeof text));
    EXPECT_STREQ(text, "");
}

TEST(KXSocketException, CodeFormHasEmptyText) {
    CKXSocketException* e =
        Catch([] { KXThrowSocketException(CKXSocketException::ERR_READ_EMPTY); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_errCode, CKXSocketException::ERR_READ_EMPTY);
    EXPECT_EQ(e->m_dwError, 0u);
    char text[16] = "junk";
    EXPECT_TRUE(e->GetErrorMessage(text, sizeof text));
    EXPECT_STREQ(text, "");
    e->Delete();
}

TEST(KXSocketException, TextFormKeepsFirst99Characters) {
    const std::string longText(150, 'x');
    CKXSocketException* e = Catch([&] { KXThrowSocketException(10054, longText.c_str()); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_errCode, CKXSocketException::ERR_SOCKET);
    EXPECT_EQ(e->m_dwError, 10054u);
    char text[500];
    EXPECT_TRUE(e->GetErrorMessage(text, sizeof text));
    EXPECT_EQ(std::string(text), longText.substr(0, 99));

    // A buffer shorter than the message gets a cut, terminated text; size 0 writes nothing.
    char small[6] = "abcde";
    UINT help = 7;
    // Size 4 leaves room for three characters and the terminator, so small becomes "xxx" and its
    // fifth byte keeps its 'e'; the help-context value stays at 7.
    EXPECT_TRUE(e->GetErrorMessage(small, 4, &help));
    EXPECT_STREQ(small, "xxx");
    EXPECT_EQ(small[4], 'e');
    EXPECT_EQ(help, 7u);
    EXPECT_TRUE(e->GetErrorMessage(small, 0));
    EXPECT_STREQ(small, "xxx");
    e->Delete();
}

}  // namespace
