/*
 * Checks CKXException's runtime class, that its message keeps at most 99 characters however long
 * the formatted text is, and that GetErrorMessage stays within the caller's buffer; thrown
 * exceptions are caught as pointers through CaughtMessage, which also frees them.
 */
#include "kxc/frame/kx_exception.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Catches what `throwing` throws as CKXException*, returns its message and frees it.
template <typename F>
std::string CaughtMessage(F throwing) {
    try {
        throwing();
    } catch (CKXException* e) {
        EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CException)));
        // Room for the 99-character cap plus its terminator.
        char text[200];
        EXPECT_TRUE(e->GetErrorMessage(text, sizeof text));
        // The exception arrives as a pointer, so the catcher must Delete it once the text is
        // copied out.
        e->Delete();
        return text;
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

TEST(KXException, RuntimeClassAndDefaultMessage) {
    CKXException e;
    EXPECT_STREQ(e.GetRuntimeClass()->m_lpszClassName, "CKXException");
    EXPECT_EQ(CKXException::_GetBaseClass(), RUNTIME_CLASS(CException));
    EXPECT_STREQ(e.m_szMessage, "");
    // A null format gives the placeholder text instead of an empty message.
    EXPECT_STREQ(CKXException(nullptr).m_szMessage, "<<UNDEFINED>>");
}

TEST(KXException, MessageKeepsAtMost99Characters) {
    struct Case {
        const char* name;
        size_t length;
        size_t kept;
    } cases[] = {
        {"short", 5, 5},
        {"exactly 99", 99, 99},
        {"100 is one too many", 100, 99},
        {"150", 150, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (size_t i = 0; i < c.length; ++i) {
            text += static_cast<char>('a' + i % 26);
        }
        // The text goes through "%s" so its letters are never read as format directives.
        EXPECT_EQ(CaughtMessage([&] { KXThrowException("%s", text.c_str()); }),
                  text.substr(0, c.kept));
    }
}

TEST(KXException, FormatsArgumentsAndBoundsOverlongOnes) {
    EXPECT_EQ(CaughtMessage([] { KXThrowException("code %d in %s", 42, "Send"); }),
              "code 42 in Send");
    // Far past the 1,280-byte formatting buffer: cut, not overrun (ASan watches).
    std::string huge(5000, 'x');
    EXPECT_EQ(CaughtMessage([&] { KXThrowException("%s%s", huge.c_str(), huge.c_str()); }),
              std::string(99, 'x'));
}

TEST(KXException, GetErrorMessageRespectsSmallBuffersAndHelpContext) {
    CKXException e("abcdef");
    // Four bytes hold three characters and the terminator, so "abcdef" comes back as "abc".
    char text[4] = "zzz";
    UINT help = 77;
    EXPECT_TRUE(e.GetErrorMessage(text, sizeof text, &help));
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(help, 77u);
    EXPECT_TRUE(e.GetErrorMessage(text, 0));  // nothing written, nothing overrun
    EXPECT_STREQ(text, "abc");
}

}  // namespace
