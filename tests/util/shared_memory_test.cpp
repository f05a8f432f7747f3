/*
 * Tests CSharedMemory, which attaches to a named, zero-filled block either as creator (Create, or
 * the constructor with true) or as opener (Open, or the constructor with false). It pairs the
 * block with a mutex returned by GetSyncher. SharedMemoryPath maps each name to a file, and the
 * tests inspect that file directly. A failed call leaves a null pointer and size 0. The creator's
 * Close removes the name, while an opener's Close leaves it.
 */
#include "kxc/util/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "kxc/platform/kernel_object.h"
#include "tests/support/ipc_namespace.h"

namespace {

class SharedMemoryTest : public testing::Test {
protected:
    static void SetUpTestSuite() { UsePrivateIpcNamespace(); }

    // True while the file behind a block name exists. This is how the tests see whether Create,
    // Close and failed calls left the name behind.
    static bool Exists(const char* name) {
        return access(SharedMemoryPath(name).c_str(), F_OK) == 0;
    }
};

TEST_F(SharedMemoryTest, CreatedAndOpenedObjectsShareTheBlock) {
    CSharedMemory creator;
    ASSERT_TRUE(creator.Create("Block.Shared", 8644));
    EXPECT_EQ(creator.GetSize(), 8644);
    EXPECT_NE(creator.GetSyncher().m_hObject, nullptr);
    const char* created = static_cast<const char*>(creator.GetMemPtr());
    for (int i = 0; i < 8644; ++i) {
        ASSERT_EQ(created[i], 0) << "a new block is zero-filled, byte " << i;
    }

    // The opener maps fewer bytes than the block has; that is allowed.
    CSharedMemory opener("Block.Shared", 100, false);
    ASSERT_NE(opener.GetMemPtr(), nullptr);
    EXPECT_EQ(opener.GetSize(), 100);
    EXPECT_NE(opener.GetSyncher().m_hObject, nullptr);
    strcpy(static_cast<char*>(opener.GetMemPtr()), "from the opener");
    EXPECT_STREQ(created, "from the opener");
    static_cast<char*>(creator.GetMemPtr())[50] = 'x';
    EXPECT_EQ(static_cast<char*>(opener.GetMemPtr())[50], 'x');

    // The syncher is one mutex: the opener's handle sees the creator's hold.
    ASSERT_EQ(WaitForSingleObject(creator.GetSyncher().m_hObject, 0), WAIT_OBJECT_0);
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(opener.GetSyncher().m_hObject, 0), WAIT_TIMEOUT);
    }).join();
    ReleaseMutex(creator.GetSyncher().m_hObject);

    // A second Create of an existing name attaches to the same block.
    CSharedMemory second("Block.Shared", 8644, true);
    ASSERT_NE(second.GetMemPtr(), nullptr);
    EXPECT_STREQ(static_cast<const char*>(second.GetMemPtr()), "from the opener");
}

TEST_F(SharedMemoryTest, BlocksArePrivateToTheUser) {
    CSharedMemory memory;
    ASSERT_TRUE(memory.Create("Block.Private", 64));
    struct stat st;
    ASSERT_EQ(stat(SharedMemoryPath("Block.Private").c_str(), &st), 0);
    // Only the owner may read or write the block. Masking with 0777 drops the file-type bits of
    // st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());

    // A name may not reach outside the namespace: separators are escaped.
    CSharedMemory sneaky;
    ASSERT_TRUE(sneaky.Create("../Block.Sneaky", 64));
    // The slash is stored as %2F, so the block stays inside the namespace and Close still removes
    // it.
    EXPECT_TRUE(Exists("..%2FBlock.Sneaky"));
    sneaky.Close();
    EXPECT_FALSE(Exists("..%2FBlock.Sneaky"));

    // A block under our name that others may write was not made by us: refused.
    const std::string planted = SharedMemoryPath("Block.Planted");
    // The file is made with mode 0600 and then widened by fchmod, because the mode given to open
    // is narrowed by the umask. Both Open and Create must turn it down.
    const int fd = open(planted.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    close(fd);
    CSharedMemory opener;
    EXPECT_FALSE(opener.Open("Block.Planted", 64));
    EXPECT_FALSE(opener.Create("Block.Planted", 64));
    EXPECT_EQ(opener.GetMemPtr(), nullptr);
    unlink(planted.c_str());
}

TEST_F(SharedMemoryTest, FailuresLeaveTheObjectDetached) {
    CSharedMemory small;
    ASSERT_TRUE(small.Create("Block.Small", 100));

    struct Case {
        const char* what;
        const char* name;
        int size;
        bool create;
    };
    const Case cases[] = {
        {"open of a name nobody created", "Block.Nobody", 16, false},
        {"null name", nullptr, 16, true},
        {"zero size", "Block.Zero", 0, true},
        {"negative size", "Block.Negative", -1, true},
        {"open larger than the block", "Block.Small", 101, false},
        {"create larger than the existing block", "Block.Small", 8644, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSharedMemory memory;
        // Each case uses a fresh object. The 100-byte block can be neither opened nor created at a
        // larger size.
        EXPECT_FALSE(c.create ? memory.Create(c.name, c.size) : memory.Open(c.name, c.size));
        EXPECT_EQ(memory.GetMemPtr(), nullptr);
        EXPECT_EQ(memory.GetSize(), 0);
    }
    // Neither the failed open nor the zero-size create leaves a file behind.
    EXPECT_FALSE(Exists("Block.Nobody"));
    EXPECT_FALSE(Exists("Block.Zero"));
}

TEST_F(SharedMemoryTest, CreatorCloseRemovesTheNameButViewsStayValid) {
    auto* creator = new CSharedMemory("Block.Closed", 4096, true);
    CSharedMemory opener("Block.Closed", 4096, false);
    char* view = static_cast<char*>(creator->GetMemPtr());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(Exists("Block.Closed"));

    creator->Close();
    EXPECT_EQ(creator->GetMemPtr(), nullptr);
    EXPECT_EQ(creator->GetSize(), 0);
    EXPECT_EQ(creator->GetSyncher().m_hObject, nullptr);
    delete creator;
    // Once the creator is gone its name no longer exists. The later Open therefore fails, even
    // though the opener still maps the memory.
    EXPECT_FALSE(Exists("Block.Closed"));

    // The old view and the opener's view are still the same memory.
    strcpy(view, "after close");
    EXPECT_STREQ(static_cast<const char*>(opener.GetMemPtr()), "after close");
    CSharedMemory late;
    EXPECT_FALSE(late.Open("Block.Closed", 16));

    // An opener's close leaves the name alone; Close twice and on a fresh object is safe.
    CSharedMemory again("Block.Again", 64, true);
    CSharedMemory user("Block.Again", 64, false);
    user.Close();
    user.Close();
    EXPECT_TRUE(Exists("Block.Again"));
    CSharedMemory never;
    never.Close();
    EXPECT_EQ(never.GetSyncher().m_hObject, nullptr);
}

// Create on an object that already holds a block detaches from that block first. Because this
// object created the first block, its name is removed too.
TEST_F(SharedMemoryTest, CreateOnAnAttachedObjectReleasesTheOldBlock) {
    CSharedMemory memory("Block.First", 64, true);
    ASSERT_TRUE(memory.Create("Block.Second", 64));
    EXPECT_FALSE(Exists("Block.First"));
    EXPECT_TRUE(Exists("Block.Second"));
    memory.Close();
    EXPECT_FALSE(Exists("Block.Second"));
}

}  // namespace
