/*
 * Checks the clipboard and global memory block calls within one process. Text stored as CF_TEXT
 * through a locked block reads back through KXGetClipboardText, and once stored the block belongs
 * to the clipboard. Opening is tied to a thread: the opening thread may open again, and other
 * threads fail with ERROR_ACCESS_DENIED until it closes. Block calls signal refused handles, zero
 * sizes and repeated frees through their return values and the last error.
 */
#include "kxc/platform/clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "kxc/platform/last_error.h"

namespace {

// Writes text as CF_TEXT the way every writer of the library does.
void PutText(const char* text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    HGLOBAL block = GlobalAlloc(GMEM_DDESHARE, std::strlen(text) + 1);
    ASSERT_NE(block, nullptr);
    char* memory = static_cast<char*>(GlobalLock(block));
    ASSERT_NE(memory, nullptr);
    std::strcpy(memory, text);
    // GlobalUnlock returns false when the lock count drops to zero, the expected result of one
    // lock and one unlock.
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(SetClipboardData(CF_TEXT, block), block);
    ASSERT_TRUE(CloseClipboard());
}

TEST(Clipboard, TextWrittenThroughABlockReadsBackAndReplacesTheLastOne) {
    const DWORD before = GetClipboardSequenceNumber();
    PutText("first\n");
    EXPECT_STREQ(KXGetClipboardText(), "first\n");
    PutText("second");
    EXPECT_STREQ(KXGetClipboardText(), "second");
    EXPECT_EQ(GetClipboardSequenceNumber() - before, 4u);  // two empties, two sets

    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE stored = GetClipboardData(CF_TEXT);
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(stored)), "second");
    GlobalUnlock(stored);
    // The store owns the block now: the writer can no longer free or re-store it.
    EXPECT_EQ(GlobalFree(stored), stored);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SetClipboardData(CF_TEXT, stored), nullptr);
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
    // The emptied block is gone; its old handle is refused instead of touched.
    EXPECT_EQ(GlobalLock(stored), nullptr);
    EXPECT_EQ(GlobalSize(stored), 0u);
    ASSERT_TRUE(CloseClipboard());
    // With the clipboard emptied, the reader gives an empty string rather than a null pointer.
    EXPECT_STREQ(KXGetClipboardText(), "");
}

TEST(Clipboard, TextWithoutTerminatorEndsAtTheBlock) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    // GHND zero-fills the block, but all four bytes are then overwritten, leaving no terminator;
    // the reader must stop at the block size.
    HGLOBAL block = GlobalAlloc(GHND, 4);
    std::memcpy(GlobalLock(block), "abcd", 4);
    GlobalUnlock(block);
    ASSERT_EQ(SetClipboardData(CF_TEXT, block), block);
    ASSERT_TRUE(CloseClipboard());
    EXPECT_STREQ(KXGetClipboardText(), "abcd");
}

TEST(Clipboard, OnlyTheOpeningThreadMayWriteAndOthersFailAtOnce) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(OpenClipboard(nullptr));  // again from the same thread
    std::thread other([] {
        EXPECT_FALSE(OpenClipboard(nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(EmptyClipboard());
        EXPECT_FALSE(CloseClipboard());
        HGLOBAL block = GlobalAlloc(GMEM_DDESHARE, 8);
        EXPECT_EQ(SetClipboardData(CF_TEXT, block), nullptr);
        EXPECT_EQ(GlobalFree(block), nullptr);  // still the caller's after the failure
    });
    other.join();
    ASSERT_TRUE(CloseClipboard());
    // One close ends ownership despite the two opens, so the second close fails.
    EXPECT_FALSE(CloseClipboard());

    std::thread later([] {
        // Once the owner has closed, a different thread can open.
        EXPECT_TRUE(OpenClipboard(nullptr));
        EXPECT_TRUE(CloseClipboard());
    });
    later.join();
}

TEST(Clipboard, BlockCallsRefuseBadArguments) {
    // A zero-size allocation fails.
    EXPECT_EQ(GlobalAlloc(GMEM_DDESHARE, 0), nullptr);
    int notABlock = 0;
    EXPECT_EQ(GlobalLock(&notABlock), nullptr);
    EXPECT_FALSE(GlobalUnlock(&notABlock));
    // GlobalFree returns the handle it could not free and nullptr on success, as the frees below
    // show.
    EXPECT_EQ(GlobalFree(&notABlock), &notABlock);

    HGLOBAL block = GlobalAlloc(GMEM_DDESHARE, 16);
    EXPECT_EQ(GlobalSize(block), 16u);
    GlobalLock(block);
    GlobalLock(block);
    // After two locks the first unlock returns true because one lock remains; the second reaches
    // zero and returns false.
    EXPECT_TRUE(GlobalUnlock(block));
    EXPECT_FALSE(GlobalUnlock(block));
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Format 0 is refused, so the block stays the caller's and the first free below succeeds.
    EXPECT_EQ(SetClipboardData(0, block), nullptr);
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalFree(block), block);  // a second free is refused
}

}  // namespace
