/*
 * Checks the CString text class through construction, comparison, concatenation, substring
 * clamping, Format and direct buffer access, each test on its own objects with no shared state.
 */
#include "kxc/platform/cstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(CString, ConstructCompareConcatenate) {
    CString empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_STREQ(empty, "");
    // A null char pointer is taken as empty text rather than read, so the length comes out as
    // zero.
    CString null_text(static_cast<const char*>(nullptr));
    EXPECT_EQ(null_text.GetLength(), 0);

    CString a("abc");
    CString b = a + "def" + 'g';
    EXPECT_EQ(b, "abcdefg");
    EXPECT_EQ(b.GetLength(), 7);
    EXPECT_TRUE("abc" == a);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a < b);
    // The char-and-count constructor repeats the character; the pointer-and-count one copies only
    // that many bytes of the text.
    EXPECT_EQ(CString('x', 3), "xxx");
    EXPECT_EQ(CString("abcdef", 2), "ab");
    EXPECT_EQ(a.CompareNoCase("ABC"), 0);
}

TEST(CString, CodePage949BytesPassThroughUnchanged) {
    // "번호" in code page 949: bytes above 0x7F must survive copy and concatenation.
    const char korean[] = "\xB9\xF8\xC8\xA3";
    CString text(korean);
    text += "!";
    EXPECT_EQ(text.GetLength(), 5);
    EXPECT_EQ(std::memcmp(static_cast<const char*>(text), "\xB9\xF8\xC8\xA3!", 6), 0);
}

TEST(CString, SubstringsClampToTheText) {
    CString s("hello");
    EXPECT_EQ(s.Left(2), "he");
    EXPECT_EQ(s.Left(99), "hello");
    EXPECT_EQ(s.Right(3), "llo");
    EXPECT_EQ(s.Mid(1, 3), "ell");
    // Mid clamps a count that runs past the end: from index 4 of five characters only one is left.
    EXPECT_EQ(s.Mid(4, 10), "o");
    EXPECT_EQ(s.Mid(9), "");
    EXPECT_EQ(s.Find('l'), 2);
    EXPECT_EQ(s.Find("lo"), 3);
    EXPECT_EQ(s.Find('z'), -1);
    EXPECT_EQ(s.ReverseFind('l'), 3);
}

TEST(CString, FormatHasNoLengthLimit) {
    CString s;
    s.Format("%s=%d", "x", 5);
    EXPECT_EQ(s, "x=5");
    std::string long_text(5000, 'q');
    s.Format("[%s]", long_text.c_str());
    EXPECT_EQ(s.GetLength(), 5002);
}

TEST(CString, BufferAccess) {
    CString s("ab");
    // GetBuffer(10) gives room for at least ten characters plus the terminator, so the nine-letter
    // copy fits; ReleaseBuffer with no length rescans up to the first zero byte.
    char* buffer = s.GetBuffer(10);
    EXPECT_STREQ(buffer, "ab");
    std::strcpy(buffer, "abcdefghi");
    s.ReleaseBuffer();
    EXPECT_EQ(s, "abcdefghi");

    buffer = s.GetBuffer(0);
    buffer[3] = '\0';
    s.ReleaseBuffer();
    EXPECT_EQ(s, "abc");

    buffer = s.GetBufferSetLength(2);
    EXPECT_EQ(s.GetLength(), 2);
    buffer[1] = 'Z';
    s.ReleaseBuffer(2);
    EXPECT_EQ(s, "aZ");
    s.FreeExtra();
    EXPECT_EQ(s, "aZ");
}

}  // namespace
