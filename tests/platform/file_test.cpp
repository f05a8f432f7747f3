/*
 * Tests CFile opening modes, seeking, reading, writing and sharing on one fixed file name, which
 * is removed before and after each test. Contents and WriteFile each open their own CFile, so they
 * see or change the file as it is on disk at that moment. Files opened inside a block are closed
 * when the block ends, which is what releases their sharing locks.
 */
#include "kxc/platform/file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kPath[] = "file_test.log";

std::string Contents() {
    CFile file;
    if (!file.Open(kPath, CFile::modeRead)) {
        return "<missing>";
    }
    // The string is sized from GetLength, then cut to the number of bytes Read actually returned.
    std::string text(file.GetLength(), '\0');
    text.resize(file.Read(text.data(), static_cast<UINT>(text.size())));
    return text;
}

void WriteFile(UINT nFlags, const char* text) {
    CFile file;
    ASSERT_TRUE(file.Open(kPath, nFlags));
    // Seeking to the end first makes each write append whenever the open did not truncate.
    file.SeekToEnd();
    file.Write(text, static_cast<UINT>(std::strlen(text)));
}

class CFileTest : public ::testing::Test {
protected:
    void SetUp() override { std::remove(kPath); }
    void TearDown() override { std::remove(kPath); }
};

TEST_F(CFileTest, CreateTruncatesUnlessNoTruncateAppends) {
    const UINT kAppend = CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite |
                         CFile::shareDenyWrite | CFile::typeText;
    CFile missing;
    EXPECT_FALSE(missing.Open(kPath, CFile::modeWrite));  // no modeCreate: no new file
    EXPECT_EQ(Contents(), "<missing>");

    WriteFile(kAppend, "one\n");
    WriteFile(kAppend, "two\n");
    EXPECT_EQ(Contents(), "one\ntwo\n");
    // modeCreate without modeNoTruncate empties the file, so the two earlier lines are gone.
    WriteFile(CFile::modeCreate | CFile::modeWrite, "three\n");
    EXPECT_EQ(Contents(), "three\n");
}

TEST_F(CFileTest, SeekReadWriteAndLength) {
    CFile file;
    ASSERT_TRUE(file.Open(kPath, CFile::modeCreate | CFile::modeReadWrite));
    EXPECT_FALSE(file.Open(kPath, CFile::modeRead));  // already open
    EXPECT_EQ(file.GetFilePath(), kPath);
    EXPECT_EQ(file.Write("abcdef", 6), 6u);
    EXPECT_EQ(file.GetLength(), 6u);
    EXPECT_EQ(file.Seek(2, CFile::begin), 2);
    EXPECT_EQ(file.Write("XY", 2), 2u);
    // After XY is written at offset 2 the position is 4; moving back one gives 3, and reading from
    // there returns the last three bytes.
    EXPECT_EQ(file.Seek(-1, CFile::current), 3);
    char text[8] = {};
    EXPECT_EQ(file.Read(text, sizeof text), 3u);
    EXPECT_STREQ(text, "Yef");
    // A seek before the start fails with -1 and leaves the position at 6, where the read ended.
    EXPECT_EQ(file.Seek(-1, CFile::begin), -1);
    EXPECT_EQ(file.GetPosition(), 6u);
    file.Flush();
    file.Close();
    EXPECT_EQ(file.GetFilePath(), "");
    EXPECT_EQ(file.Read(text, 1), 0u);
    EXPECT_EQ(Contents(), "abXYef");
}

TEST_F(CFileTest, ShareDenyWriteKeepsOtherWritersOut) {
    WriteFile(CFile::modeCreate | CFile::modeWrite, "kept");
    const UINT kWriter = CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite;
    {
        CFile first;
        // modeNoTruncate keeps the existing text while this writer holds the file.
        ASSERT_TRUE(first.Open(kPath, kWriter | CFile::modeNoTruncate));
        CFile second;
        // Refused at once, and the refused open did not truncate the file.
        EXPECT_FALSE(second.Open(kPath, kWriter));
        EXPECT_EQ(Contents(), "kept");
        // Readers that do not deny anything still get in.
        CFile reader;
        EXPECT_TRUE(reader.Open(kPath, CFile::modeRead | CFile::shareDenyNone));
    }
    {
        // Readers that deny writing share the file with each other but keep writers out.
        CFile reader1, reader2, writer;
        ASSERT_TRUE(reader1.Open(kPath, CFile::modeRead | CFile::shareDenyWrite));
        EXPECT_TRUE(reader2.Open(kPath, CFile::modeRead | CFile::shareDenyWrite));
        EXPECT_FALSE(writer.Open(kPath, kWriter));
    }
    CFile again;  // closing released the locks
    EXPECT_TRUE(again.Open(kPath, kWriter));
}

}  // namespace
