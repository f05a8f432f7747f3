/*
 * Checks that CMemFile works inside a caller's fixed block without growing it. Writes are cut at
 * the block's end, seeks outside the block are refused and keep the position, and after Close the
 * length is zero and writes do nothing.
 */
#include "kxc/platform/mem_file.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CMemFile, WritesStopAtTheEndOfTheBlock) {
    BYTE memory[12];
    std::memset(memory, '#', sizeof memory);
    BYTE* block = memory + 2;  // 8 bytes, with 2 guard bytes on either side
    CMemFile file(block, 8);
    EXPECT_EQ(file.GetLength(), 8u);
    EXPECT_EQ(file.Write("abcde", 5), 5u);
    EXPECT_EQ(file.Write("fghij", 5), 3u);  // only "fgh" fits
    EXPECT_EQ(file.Write("k", 1), 0u);
    EXPECT_EQ(std::memcmp(memory, "##abcdefgh##", 12), 0);
    EXPECT_EQ(file.GetPosition(), 8u);

    // 8 - 3 = 5, so the read from there returns the last three bytes written.
    EXPECT_EQ(file.Seek(-3, CFile::end), 5);
    char text[8] = {};
    EXPECT_EQ(file.Read(text, sizeof text), 3u);
    EXPECT_STREQ(text, "fgh");
    EXPECT_EQ(file.Seek(1, CFile::end), -1);  // outside the block: refused
    EXPECT_EQ(file.Seek(-9, CFile::current), -1);
    EXPECT_EQ(file.GetPosition(), 8u);
    EXPECT_EQ(file.SeekToEnd(), 8u);

    file.Close();
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_EQ(file.Write("x", 1), 0u);
    EXPECT_EQ(std::memcmp(memory, "##abcdefgh##", 12), 0);
}

}  // namespace
