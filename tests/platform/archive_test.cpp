/*
 * Checks the binary archive over an in-memory file. Each value is written little-endian in exactly
 * its own width and reads back unchanged. Closing a loading archive seeks the file back to the
 * first byte not consumed, even though the archive read ahead. A short Read returns its count, but
 * an extractor that comes up short throws endOfFile. A store archive whose buffered bytes do not
 * fit the file throws from Close and is still detached.
 */
#include "kxc/platform/archive.h"

#include <gtest/gtest.h>

#include <vector>

#include "kxc/platform/mem_file.h"

namespace {

TEST(CArchive, ValuesAreLittleEndianOfTheirOwnSize) {
    BYTE block[64] = {};
    CMemFile file(block, sizeof block);
    {
        CArchive ar(&file, CArchive::store);
        EXPECT_TRUE(ar.IsStoring());
        ar << static_cast<BYTE>(0xAB) << static_cast<WORD>(0x1234) << static_cast<LONG>(-2)
           << static_cast<DWORD>(7) << static_cast<int64_t>(0x0102030405060708);
    }  // the destructor flushes
    // 1 + 2 + 4 + 4 + 8 = 19 bytes in all; the LONG -2 becomes FE FF FF FF and the 64-bit value is
    // reversed byte by byte.
    const BYTE expected[] = {0xAB, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x00,
                             0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    ASSERT_EQ(file.GetPosition(), sizeof expected);
    EXPECT_EQ(std::vector<BYTE>(block, block + sizeof expected),
              std::vector<BYTE>(expected, expected + sizeof expected));

    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    EXPECT_TRUE(ar.IsLoading());
    BYTE b;
    WORD w;
    LONG l;
    DWORD dw;
    int64_t ll;
    ar >> b >> w >> l >> dw >> ll;
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(l, -2);
    EXPECT_EQ(dw, 7u);
    EXPECT_EQ(ll, 0x0102030405060708);
}

TEST(CArchive, CloseLeavesALoadedFileAtTheFirstUnconsumedByte) {
    // The first two bytes, 5 and 0, form the 16-bit count that ReadCount returns as 5.
    BYTE block[100] = {5, 0};
    CMemFile file(block, sizeof block);
    CArchive ar(&file, CArchive::load);
    EXPECT_EQ(ar.ReadCount(), 5u);
    EXPECT_EQ(file.GetPosition(), 100u);  // read ahead
    ar.Close();
    // Close seeks back over the buffered bytes it never handed out, so the position lands just
    // past the two count bytes.
    EXPECT_EQ(file.GetPosition(), 2u);
    EXPECT_EQ(ar.GetFile(), nullptr);
}

TEST(CArchive, ShortReadsAndRefusedWritesThrow) {
    BYTE block[3] = {1, 2, 3};
    CMemFile file(block, sizeof block);
    {
        CArchive ar(&file, CArchive::load);
        BYTE two[2];
        EXPECT_EQ(ar.Read(two, 2), 2u);
        EXPECT_EQ(ar.Read(two, 2), 1u);  // Read itself just comes up short
        DWORD dw;
        try {
            // All three bytes are used up and the extractor needs four, so it throws instead of
            // returning short as Read does.
            ar >> dw;
            ADD_FAILURE() << "no exception";
        } catch (CArchiveException* e) {
            EXPECT_EQ(e->m_cause, CArchiveException::endOfFile);
            char text[128];
            EXPECT_TRUE(e->GetErrorMessage(text, sizeof text));
            EXPECT_STREQ(text, "Archive error: the end of the file.");
            e->Delete();
        }
    }

    file.SeekToBegin();
    CArchive ar(&file, CArchive::store);
    ar << static_cast<DWORD>(1);  // buffered: nothing reaches the 3-byte file yet
    try {
        // Close flushes four buffered bytes into a three-byte file, which refuses them, so the
        // error surfaces here with cause generic.
        ar.Close();
        ADD_FAILURE() << "no exception";
    } catch (CArchiveException* e) {
        EXPECT_EQ(e->m_cause, CArchiveException::generic);
        e->Delete();
    }
    EXPECT_EQ(ar.GetFile(), nullptr);  // detached all the same
}

}  // namespace
